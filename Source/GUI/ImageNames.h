#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ImageNames
{
/** The pixel size a picture's name gives: the first WxH after the picture's own name
        (mute_normal_90x90_140x670y_png is 90 x 90); {0, 0} when the name gives none. */
inline juce::Point<int> pixelSize (const juce::String& name)
{
    for (const auto& token : juce::StringArray::fromTokens (name, "_", ""))
    {
        for (int x = token.indexOfChar ('x'); x > 0; x = token.indexOfChar (x + 1, 'x'))
        {
            auto start = x;
            while (start > 0 && juce::CharacterFunctions::isDigit (token[start - 1]))
                --start;
            const auto w = token.substring (start, x).getIntValue();
            const auto h = token.substring (x + 1).initialSectionContainingOnly ("0123456789").getIntValue();
            if (w > 0 && h > 0)
                return { w, h };
        }
    }
    return {};
}
} // namespace ImageNames
