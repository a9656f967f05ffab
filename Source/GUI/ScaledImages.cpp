#include "ScaledImages.h"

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
} // namespace

juce::Image atSize (const juce::Image& source, int width, int height)
{
    if (! source.isValid() || width <= 0 || height <= 0 || (source.getWidth() == width && source.getHeight() == height))
        return source;

    const Key key { source.getPixelData(), width, height };
    auto& entries = cache();

    if (const auto found = entries.find (key); found != entries.end())
        return found->second.image;

    auto image = source.rescaled (width, height, juce::Graphics::highResamplingQuality);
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
