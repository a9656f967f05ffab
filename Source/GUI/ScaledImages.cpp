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

void drawComposed (juce::Graphics& g, const juce::String& key, int width, int height, juce::Colour base, const std::function<void (juce::Graphics&)>& paintLayers)
{
    const auto scale = pixelsPerUnit (g);
    const auto pixelWidth = juce::roundToInt ((float) width * scale), pixelHeight = juce::roundToInt ((float) height * scale);
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return;

    static std::map<std::tuple<juce::String, int, int>, juce::Image> composed;
    auto& image = composed[{ key, pixelWidth, pixelHeight }];
    if (! image.isValid())
    {
        // RGB: copied row by row onto an opaque window, where a picture with alpha is blended.
        image = juce::Image (juce::Image::RGB, pixelWidth, pixelHeight, false);
        juce::Graphics layers (image);
        layers.addTransform (juce::AffineTransform::scale ((float) pixelWidth / (float) width, (float) pixelHeight / (float) height));
        layers.fillAll (base);
        paintLayers (layers);
    }

    if (pixelWidth == width && pixelHeight == height)
        g.drawImageAt (image, 0, 0);
    else
        g.drawImage (image, 0, 0, width, height, 0, 0, pixelWidth, pixelHeight);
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
