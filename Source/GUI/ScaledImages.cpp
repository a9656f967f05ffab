#include "ScaledImages.h"

#include "Artwork/Art.h"
#include "Artwork/Pictures.h"
#include "GUI/EmbeddedResources.h"
#include "GUI/ImageInventory.h"
#include "Model/PanelTimer.h"

#include <map>
#include <tuple>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ScaledImages
{
namespace
{
    /** A picture made for the paints to come. */
    struct Kept
    {
        juce::Image image;
        float scale = 0.0f; // the pixels per unit it was made for; 0 when not known
        bool whileDrawn = false; // a frame of a strip, or a picture over a backdrop: only those being drawn are worth keeping
        bool forComposing = false; // so far only a layer of a composed picture, which holds its pixels
        bool used = true; // since the last sweep

        bool isTransient() const { return whileDrawn || forComposing; }
    };

    /** A part of a picture (all of it, or one frame of a strip) resampled to a size. */
    struct Resized
    {
        juce::Image source; // kept, so that its pixels cannot be freed and their address reused
        Kept kept;
    };

    /** A picture composed over a backdrop. */
    struct Over
    {
        juce::Image backdrop, source; // kept, so that their pixels' addresses cannot be reused
        Kept kept;
    };

    bool sameScale (float a, float b)
    {
        // A window's size in pixels is rounded, so its scale is the zoom's give or take a little.
        return std::abs (a - b) <= 0.01f * b;
    }

    /** Every picture kept, by what it was made from and its size in pixels. A picture is kept
        while a window shows the program at the scale it was made for; one of another scale (a
        zoom left behind, a snapshot), a layer used only to compose a picture and a frame of a
        knob strip are let go once a sweep finds them unused since the sweep before. The sweeps
        are on the panel's clock, so that they share its wake-ups. */
    class Store : public juce::DeletedAtShutdown,
                  private PanelTimer
    {
    public:
        ~Store() override
        {
            // The caption face goes when JUCE shuts down, as JUCE's font caches do, not after
            // JUCE's leak check at exit.
            if (captionFaceSet)
                Art::setCaptionTypeface (nullptr);
            clearSingletonInstance();
        }

        /** The captions of pictures drawn afresh use the very glyphs that the program embeds. */
        void setCaptionFace()
        {
            if (std::exchange (captionFaceSet, true))
                return;
            juce::MemoryInputStream stream (ZurichBdExBTFont::zurichbdedbt, (size_t) ZurichBdExBTFont::zurichbdedbtSize, false);
            Art::setCaptionTypeface (new juce::CustomTypeface (stream));
        }

        using ResizedKey = std::tuple<const juce::ImagePixelData*, int, int, int>; // pixels, frame (-1: all), width, height
        using MadeKey = std::tuple<std::string_view, int, int, int>; // kind, variant, width, height
        using OverKey = std::tuple<const juce::ImagePixelData*, const juce::ImagePixelData*, int, int, int, int, int>; // backdrop, picture, x, y, width, height on the backdrop, alpha

        juce::Image find (const ResizedKey& key)
        {
            const auto found = resizedPictures.find (key);
            return found != resizedPictures.end() ? use (found->second.kept) : juce::Image();
        }

        juce::Image find (const MadeKey& key)
        {
            const auto found = madePictures.find (key);
            return found != madePictures.end() ? use (found->second) : juce::Image();
        }

        juce::Image find (const OverKey& key)
        {
            const auto found = overPictures.find (key);
            return found != overPictures.end() ? use (found->second.kept) : juce::Image();
        }

        void add (const ResizedKey& key, const juce::Image& source, const juce::Image& image, float scale)
        {
            resizedPictures[key] = { source, newlyKept (image, scale, std::get<1> (key) >= 0) };
        }

        void add (const MadeKey& key, const juce::Image& image, float scale) { madePictures[key] = newlyKept (image, scale, false); }

        void add (const OverKey& key, const juce::Image& backdrop, const juce::Image& source, const juce::Image& image, float scale)
        {
            overPictures[key] = { backdrop, source, newlyKept (image, scale, true) };
        }

        /** Counts the layers of a composed picture being painted. */
        struct Composing
        {
            explicit Composing (Store& s)
                : store (s) { ++store.composing; }
            ~Composing() { --store.composing; }
            Store& store;
        };

        size_t bytes() const
        {
            size_t total = 0;
            const auto count = [&total] (const juce::Image& image)
            {
                if (image.isValid())
                    total += (size_t) image.getWidth() * (size_t) image.getHeight() * (image.getFormat() == juce::Image::RGB ? 3u : 4u);
            };
            for (const auto& entry : resizedPictures)
                count (entry.second.kept.image);
            for (const auto& entry : madePictures)
                count (entry.second.image);
            for (const auto& entry : overPictures)
                count (entry.second.kept.image);
            return total;
        }

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (Store)

    private:
        juce::Image use (Kept& kept)
        {
            kept.used = true;
            kept.forComposing = kept.forComposing && composing > 0;
            return kept.image;
        }

        Kept newlyKept (const juce::Image& image, float scale, bool whileDrawn)
        {
            if (! isTimerRunning())
                startTimer (sweepIntervalMs);
            return { image, scale, whileDrawn, composing > 0, true };
        }

        /** The pixels per unit that the program's windows paint at now. */
        static std::vector<float> windowScales()
        {
            std::vector<float> scales;
            for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
                if (auto* peer = juce::ComponentPeer::getPeer (i))
                    scales.push_back ((float) peer->getPlatformScaleFactor() * peer->getComponent().getDesktopScaleFactor());
            return scales;
        }

        void timerCallback() override
        {
            const auto scales = windowScales();
            bool droppedAny = false, mayDropLater = false;

            const auto dropped = [&] (Kept& kept)
            {
                const auto shown = std::any_of (scales.begin(), scales.end(), [&kept] (float scale)
                                                { return sameScale (kept.scale, scale); });
                const auto droppable = kept.isTransient() || ! shown;
                if (droppable && ! kept.used)
                    return droppedAny = true;

                kept.used = false;
                mayDropLater = mayDropLater || droppable;
                return false;
            };
            for (auto it = resizedPictures.begin(); it != resizedPictures.end();)
                it = dropped (it->second.kept) ? resizedPictures.erase (it) : std::next (it);
            for (auto it = madePictures.begin(); it != madePictures.end();)
                it = dropped (it->second) ? madePictures.erase (it) : std::next (it);
            for (auto it = overPictures.begin(); it != overPictures.end();)
                it = dropped (it->second.kept) ? overPictures.erase (it) : std::next (it);

            if (! mayDropLater)
                stopTimer();

#if defined(__GLIBC__)
            // Pictures are large: freed ones would otherwise stay in the heap as holes that the
            // process still holds.
            if (droppedAny)
                malloc_trim (0);
#endif
        }

        static constexpr int sweepIntervalMs = 1000;

        std::map<ResizedKey, Resized> resizedPictures;
        std::map<MadeKey, Kept> madePictures;
        std::map<OverKey, Over> overPictures;
        int composing = 0;
        bool captionFaceSet = false;
    };

    JUCE_IMPLEMENT_SINGLETON (Store)

    /** The bytes a picture loaded by picture() was decoded from, kept with its pixels. */
    const juce::Identifier embeddedBytes { "embeddedBytes" };

    /** The artwork generator's painting of the embedded picture with these bytes, if it has one. */
    const Picture* paintingOf (const void* bytes)
    {
        static const auto paintings = []
        {
            std::map<std::pair<juce::String, juce::String>, Picture> byName;
            for (auto& picture : makePictures())
                byName.emplace (std::pair (picture.owner, picture.name), picture);

            std::map<const void*, Picture> byBytes;
            for (const auto& embedded : getEmbeddedImages())
                if (const auto found = byName.find ({ embedded.owner, embedded.name }); found != byName.end())
                    byBytes.emplace (embedded.data, found->second);
            return byBytes;
        }();

        const auto found = paintings.find (bytes);
        return found != paintings.end() ? &found->second : nullptr;
    }

    /** The area of the picture drawn afresh at width x height; invalid when its painting is not
        known. */
    juce::Image painted (const juce::Image& source, juce::Rectangle<int> area, int width, int height)
    {
        const auto bytes = static_cast<juce::int64> (source.getProperties()->getWithDefault (embeddedBytes, 0));
        const auto* painting = bytes != 0 ? paintingOf (reinterpret_cast<const void*> ((juce::pointer_sized_int) bytes)) : nullptr;
        if (painting == nullptr || painting->width != source.getWidth() || painting->height != source.getHeight())
            return {};

        Store::getInstance()->setCaptionFace();

        // The rest of the painting falls outside the image.
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY())
                            .scaled ((float) width / (float) area.getWidth(), (float) height / (float) area.getHeight()));
        painting->paint (g, painting->width, painting->height);
        return image;
    }

    /** An area of the picture (all of it, or frame `frame` of a strip) at width x height, made
        once for paints at `scale`. */
    juce::Image resized (const juce::Image& source, juce::Rectangle<int> area, int frame, int width, int height, float scale)
    {
        auto& store = *Store::getInstance();
        const Store::ResizedKey key { source.getPixelData(), frame, width, height };
        if (auto image = store.find (key); image.isValid())
            return image;

        // Enlarging would blur: a picture the generator can paint is drawn afresh at the size instead.
        auto image = width > area.getWidth() || height > area.getHeight() ? painted (source, area, width, height) : juce::Image();
        if (! image.isValid())
            image = (area == source.getBounds() ? source : source.getClippedImage (area)).rescaled (width, height, juce::Graphics::highResamplingQuality);
        store.add (key, source, image, scale);
        return image;
    }

    /** Pixels per unit of the context: the zoom times the display's scale. */
    float pixelsPerUnit (juce::Graphics& g) { return g.getInternalContext().getPhysicalPixelScaleFactor(); }
} // namespace

juce::Image picture (const char* data, int size)
{
    auto image = juce::ImageCache::getFromMemory (data, size);
    if (image.isValid())
        image.getProperties()->set (embeddedBytes, (juce::int64) (juce::pointer_sized_int) data);
    return image;
}

juce::Image atSize (const juce::Image& source, int width, int height)
{
    if (! source.isValid() || width <= 0 || height <= 0 || (source.getWidth() == width && source.getHeight() == height))
        return source;

    return resized (source, source.getBounds(), -1, width, height, 0.0f);
}

void drawWhole (juce::Graphics& g, const juce::Image& source, int x, int y, int width, int height)
{
    const auto scale = pixelsPerUnit (g);
    const auto pixelWidth = juce::roundToInt ((float) width * scale), pixelHeight = juce::roundToInt ((float) height * scale);
    if (! source.isValid() || pixelWidth <= 0 || pixelHeight <= 0)
        return;

    // Resampled to the pixels it covers, then drawn over its rectangle pixel for pixel.
    const auto image = source.getWidth() == pixelWidth && source.getHeight() == pixelHeight ? source : resized (source, source.getBounds(), -1, pixelWidth, pixelHeight, scale);
    if (scale == 1.0f)
        g.drawImageAt (image, x, y);
    else
        g.drawImage (image, x, y, width, height, 0, 0, pixelWidth, pixelHeight);
}

juce::Image made (juce::Graphics& g, std::string_view kind, int variant, int pixelWidth, int pixelHeight, const std::function<juce::Image()>& make)
{
    auto& store = *Store::getInstance();
    const Store::MadeKey key { kind, variant, pixelWidth, pixelHeight };
    if (auto image = store.find (key); image.isValid())
        return image;

    juce::Image image;
    {
        const Store::Composing composing (store);
        image = make();
    }
    store.add (key, image, pixelsPerUnit (g));
    return image;
}

juce::Image composed (juce::Graphics& g, std::string_view kind, int variant, int width, int height, juce::Colour base, const std::function<void (juce::Graphics&)>& paintLayers)
{
    const auto scale = pixelsPerUnit (g);
    const auto pixelWidth = juce::roundToInt ((float) width * scale), pixelHeight = juce::roundToInt ((float) height * scale);
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return {};

    return made (g, kind, variant, pixelWidth, pixelHeight, [&]
                 {
                     // RGB: copied row by row onto an opaque window, where a picture with alpha is blended.
                     juce::Image image (base.isOpaque() ? juce::Image::RGB : juce::Image::ARGB, pixelWidth, pixelHeight, true);
                     juce::Graphics layers (image);
                     layers.addTransform (juce::AffineTransform::scale ((float) pixelWidth / (float) width, (float) pixelHeight / (float) height));
                     layers.fillAll (base);
                     paintLayers (layers);
                     return image; });
}

void drawComposed (juce::Graphics& g, std::string_view kind, int variant, int x, int y, int width, int height, juce::Colour base, const std::function<void (juce::Graphics&)>& paintLayers)
{
    // Made at the pixels it covers, so drawn without resampling.
    drawWhole (g, composed (g, kind, variant, width, height, base, paintLayers), x, y, width, height);
}

void drawOnBackdrop (juce::Graphics& g, const juce::Component& component, const juce::Image& source, int x, int y, int width, int height, float opacity)
{
    const auto blend = [&] (juce::Graphics& target)
    {
        target.setOpacity (opacity);
        drawWhole (target, source, x, y, width, height);
    };

    auto* parent = component.getParentComponent();
    auto* backdrop = dynamic_cast<Backdrop*> (parent);
    const auto scale = pixelsPerUnit (g);
    const auto pixelWidth = juce::roundToInt ((float) width * scale), pixelHeight = juce::roundToInt ((float) height * scale);
    if (backdrop == nullptr || ! source.isValid() || pixelWidth <= 0 || pixelHeight <= 0)
        return blend (g);

    // Siblings below that reach into the rectangle have painted there: over them it is blended.
    const juce::Rectangle<int> area { x, y, width, height };
    const auto onParent = area + component.getPosition();
    juce::RectangleList<int> overSiblings;
    for (auto* sibling : parent->getChildren())
    {
        if (sibling == &component)
            break;
        if (sibling->isVisible())
            overSiblings.add (sibling->getBounds().getIntersection (onParent) - component.getPosition());
    }
    if (overSiblings.containsRectangle (area))
        return blend (g);

    const auto backdropImage = backdrop->getBackdrop (g);
    const juce::Rectangle<int> pixelArea { juce::roundToInt ((float) onParent.getX() * scale), juce::roundToInt ((float) onParent.getY() * scale), pixelWidth, pixelHeight };
    if (backdropImage.getFormat() != juce::Image::RGB || ! backdropImage.getBounds().contains (pixelArea))
        return blend (g);

    auto& store = *Store::getInstance();
    const Store::OverKey key { backdropImage.getPixelData(), source.getPixelData(), pixelArea.getX(), pixelArea.getY(), pixelWidth, pixelHeight, juce::roundToInt (opacity * 255.0f) };
    auto image = store.find (key);
    if (! image.isValid())
    {
        const Store::Composing composing (store);
        image = juce::Image (juce::Image::RGB, pixelWidth, pixelHeight, false);
        juce::Graphics layers (image);
        layers.drawImageAt (backdropImage, -pixelArea.getX(), -pixelArea.getY());
        layers.addTransform (juce::AffineTransform::translation ((float) -x, (float) -y).scaled ((float) pixelWidth / (float) width, (float) pixelHeight / (float) height));
        blend (layers);
        store.add (key, backdropImage, source, image, scale);
    }

    {
        const juce::Graphics::ScopedSaveState state (g);
        for (const auto& r : overSiblings)
            g.excludeClipRegion (r);
        g.setOpacity (1.0f);
        drawWhole (g, image, x, y, width, height);
    }
    for (const auto& r : overSiblings)
    {
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (r);
        blend (g);
    }
}

void drawFrame (juce::Graphics& g, const juce::Image& strip, int frame, int x, int y, int width, int height)
{
    const auto side = strip.getWidth();
    if (side <= 0)
        return;

    const auto scale = pixelsPerUnit (g);
    const auto pixelWidth = juce::roundToInt ((float) width * scale), pixelHeight = juce::roundToInt ((float) height * scale);
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return;

    // Only the frame drawn is resampled: a whole strip at a high zoom is tens of megabytes.
    const juce::Rectangle<int> area { 0, frame * side, side, side };
    if (! strip.getBounds().contains (area))
        return;
    if (pixelWidth == side && pixelHeight == side)
        g.drawImage (strip, x, y, width, height, area.getX(), area.getY(), side, side);
    else
        g.drawImage (resized (strip, area, frame, pixelWidth, pixelHeight, scale), x, y, width, height, 0, 0, pixelWidth, pixelHeight);
}

size_t getKeptBytes()
{
    return Store::getInstance()->bytes();
}
} // namespace ScaledImages
