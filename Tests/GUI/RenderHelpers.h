#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace RenderHelpers
{
/** The component painted on its own into a transparent image of its size. */
inline juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

inline bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

inline bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

/** The first and last rows that hold any visible pixel, or {-1, -1}. */
inline juce::Range<int> visibleRows (const juce::Image& image)
{
    int first = -1, last = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 40)
            {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return { first, last };
}

/** A picture drawn the way a control draws it: whole, scaled into a rectangle of a transparent image. */
inline juce::Image drawnAlone (const char* data, int size, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    const auto picture = juce::ImageCache::getFromMemory (data, size);
    g.drawImage (picture, 0, 0, width, height, 0, 0, picture.getWidth(), picture.getHeight());
    return image;
}
} // namespace RenderHelpers
