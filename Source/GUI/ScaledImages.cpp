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

void drawWhole (juce::Graphics& g, const juce::Image& source, int x, int y, int width, int height)
{
    g.drawImageAt (atSize (source, width, height), x, y);
}

void drawFrame (juce::Graphics& g, const juce::Image& strip, int frame, int x, int y, int width, int height)
{
    const auto side = strip.getWidth();
    if (side <= 0)
        return;

    const auto frames = strip.getHeight() / side;
    const auto scaled = atSize (strip, width, height * frames);
    g.drawImage (scaled, x, y, width, height, 0, frame * height, width, height);
}
} // namespace ScaledImages
