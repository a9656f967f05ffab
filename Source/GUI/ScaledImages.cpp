#include "ScaledImages.h"

#include "Artwork/Art.h"
#include "Artwork/Pictures.h"
#include "GUI/EmbeddedResources.h"
#include "GUI/ImageInventory.h"

#include <map>
#include <tuple>

namespace ScaledImages
{
namespace
{
    struct Scaled
    {
        juce::Image source; // kept, so that its pixels cannot be freed and their address reused
        juce::Image image;
    };

    using Key = std::tuple<const juce::ImagePixelData*, int, int>;

    std::map<Key, Scaled>& cache()
    {
        static std::map<Key, Scaled> scaled;
        return scaled;
    }

    /** The bytes a picture loaded by picture() was decoded from, kept with its pixels. */
    const juce::Identifier embeddedBytes { "embeddedBytes" };

    /** The artwork generator's painting of the embedded picture with these bytes, if it has one. */
    const Picture* paintingOf (const void* bytes)
    {
        static const auto paintings = []
        {
            // The captions are drawn with the very glyphs that the program embeds.
            juce::MemoryInputStream stream (ZurichBdExBTFont::zurichbdedbt, (size_t) ZurichBdExBTFont::zurichbdedbtSize, false);
            Art::setCaptionTypeface (new juce::CustomTypeface (stream));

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

    /** The picture drawn afresh at width x height; invalid when its painting is not known. */
    juce::Image painted (const juce::Image& source, int width, int height)
    {
        const auto bytes = static_cast<juce::int64> (source.getProperties()->getWithDefault (embeddedBytes, 0));
        const auto* painting = bytes != 0 ? paintingOf (reinterpret_cast<const void*> ((juce::pointer_sized_int) bytes)) : nullptr;
        if (painting == nullptr || painting->width != source.getWidth() || painting->height != source.getHeight())
            return {};

        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) width / (float) painting->width, (float) height / (float) painting->height));
        painting->paint (g, painting->width, painting->height);
        return image;
    }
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

    const Key key { source.getPixelData(), width, height };
    auto& entries = cache();

    if (const auto found = entries.find (key); found != entries.end())
        return found->second.image;

    // Enlarging would blur: a picture the generator can paint is drawn afresh at the size instead.
    auto image = width > source.getWidth() || height > source.getHeight() ? painted (source, width, height) : juce::Image();
    if (! image.isValid())
        image = source.rescaled (width, height, juce::Graphics::highResamplingQuality);
    entries.emplace (key, Scaled { source, image });
    return image;
}

namespace
{
    /** Pixels per unit of the context: the zoom times the display's scale. */
    float pixelsPerUnit (juce::Graphics& g) { return g.getInternalContext().getPhysicalPixelScaleFactor(); }
} // namespace

void drawWhole (juce::Graphics& g, const juce::Image& source, int x, int y, int width, int height)
{
    const auto scale = pixelsPerUnit (g);
    if (scale == 1.0f)
    {
        g.drawImageAt (atSize (source, width, height), x, y);
        return;
    }

    // Resampled to the pixels it covers, then drawn over its rectangle pixel for pixel.
    const auto pixelWidth = juce::roundToInt ((float) width * scale), pixelHeight = juce::roundToInt ((float) height * scale);
    g.drawImage (atSize (source, pixelWidth, pixelHeight), x, y, width, height, 0, 0, pixelWidth, pixelHeight);
}

void drawComposed (juce::Graphics& g, std::string_view kind, int variant, int x, int y, int width, int height, juce::Colour base, const std::function<void (juce::Graphics&)>& paintLayers)
{
    const auto scale = pixelsPerUnit (g);
    const auto pixelWidth = juce::roundToInt ((float) width * scale), pixelHeight = juce::roundToInt ((float) height * scale);
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return;

    static std::map<std::tuple<std::string_view, int, int, int>, juce::Image> composed;
    auto& image = composed[{ kind, variant, pixelWidth, pixelHeight }];
    if (! image.isValid())
    {
        // RGB: copied row by row onto an opaque window, where a picture with alpha is blended.
        image = juce::Image (base.isOpaque() ? juce::Image::RGB : juce::Image::ARGB, pixelWidth, pixelHeight, true);
        juce::Graphics layers (image);
        layers.addTransform (juce::AffineTransform::scale ((float) pixelWidth / (float) width, (float) pixelHeight / (float) height));
        layers.fillAll (base);
        paintLayers (layers);
    }

    if (pixelWidth == width && pixelHeight == height)
        g.drawImageAt (image, x, y);
    else
        g.drawImage (image, x, y, width, height, 0, 0, pixelWidth, pixelHeight);
}

void drawFrame (juce::Graphics& g, const juce::Image& strip, int frame, int x, int y, int width, int height)
{
    const auto side = strip.getWidth();
    if (side <= 0)
        return;

    const auto frames = strip.getHeight() / side;
    const auto scale = pixelsPerUnit (g);
    const auto pixelWidth = juce::roundToInt ((float) width * scale), pixelHeight = juce::roundToInt ((float) height * scale);
    const auto scaled = atSize (strip, pixelWidth, pixelHeight * frames);
    g.drawImage (scaled, x, y, width, height, 0, frame * pixelHeight, pixelWidth, pixelHeight);
}
} // namespace ScaledImages
