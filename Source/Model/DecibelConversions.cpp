#include "DecibelConversions.h"

#include <cmath>

namespace DecibelConversions
{
double meterIntToDB (int word)
{
    const auto t = std::trunc (20.0 * std::log10 (word / 65535.0));
    if (std::isnan (t) || t < minimumLevelDB)
        return minimumLevelDB;
    return t == 0.0 ? 0.0 : t; // truncating a level just below full scale gives -0, printed "-0"
}

double gainToDecibels (double gain)
{
    return gain > 0.0 ? juce::jmax (minimumLevelDB, 20.0 * std::log10 (gain)) : minimumLevelDB;
}
} // namespace DecibelConversions

namespace
{
// The entries are the written decimals, not running sums, so each value is exact as printed.
juce::Array<double> buildLongFaderScale()
{
    juce::Array<double> scale;

    for (int dB = -128; dB <= -50; dB += 6)
        scale.add (dB);

    for (int dB = -49; dB <= -40; ++dB)
        scale.add (dB);

    for (int halves = -79; halves <= -40; ++halves)
        scale.add (halves / 2.0);

    for (int quarters = -79; quarters <= -20; ++quarters)
        scale.add (quarters / 4.0);

    // Fifths are not exact in binary; dividing the whole tenths gives the nearest double to
    // each written decimal (-4.8, -4.6, ...).
    for (int tenths = -48; tenths <= 60; tenths += 2)
        scale.add (tenths / 10.0);

    return scale;
}

const double cueVolumeScaleData[] = { -128, -60, -56, -52, -48, -44, -40, -38, -36, -34, -32, -30, -28, -26, -24, -23, -22, -21, -20, -19, -18.5, -18, -17.5, -17, -16.5, -16, -15.5, -15, -14.5, -14, -13.5, -13, -12.5, -12, -11.5, -11, -10.5, -10, -9.66, -9.33, -9, -8.66, -8.33, -8, -7.66, -7.33, -7, -6.66, -6.33, -6, -5.66, -5.33, -5, -4.66, -4.33, -4, -3.66, -3.33, -3, -2.66, -2.33, -2, -1.66, -1.33, -1, -0.66, -0.33, 0 };
} // namespace

const juce::Array<double> longFaderScale = buildLongFaderScale();
const juce::Array<double> cueVolumeScale (cueVolumeScaleData, (int) std::size (cueVolumeScaleData));
