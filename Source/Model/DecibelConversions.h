#pragma once

#include <juce_core/juce_core.h>

/** The level conversions every part of the mixer state shares. Levels are doubles in dB, and
    -128 dB is the floor: it stands for silence, there is no separate minus infinity. */
namespace DecibelConversions
{
constexpr double minimumLevelDB = -128.0;

/** A 16-bit meter word from the device as a whole number of dB: 0 at full scale, truncated
        toward zero below it, -128 for silence. */
double meterIntToDB (int word);

/** A linear gain in dB, floored at -128 (a gain of zero or less is silence). */
double gainToDecibels (double gain);
} // namespace DecibelConversions

/** The channel volume fader law: 179 entries from -128 to +6 dB, fine near unity gain. */
extern const juce::Array<double> longFaderScale;

/** The cue send and cue master fader law: 68 entries from -128 to 0 dB. */
extern const juce::Array<double> cueVolumeScale;
