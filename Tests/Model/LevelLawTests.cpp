/*
 * Checks the level laws against fixed numbers. It covers both fader tables and how
 * CustomScaledFader maps positions to entries and back, the meter-word and gain conversions, the
 * pan law and the node levels it yields, and the decibel-to-wire conversion. FaderCase and
 * DrawCase are rows for the table-driven fader tests, each naming its table by pointer, or by null
 * for none.
 */
#include "Model/ChannelStripModel.h"
#include "Model/CustomScaledFader.h"
#include "Model/DecibelConversions.h"
#include "USB/UsbMixer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct FaderCase
{
    const juce::Array<double>* scale;
    double proportion;
    double expectedValue;
};

struct DrawCase
{
    const juce::Array<double>* scale;
    double value;
    int expectedEntry;
};
} // namespace

TEST (LevelLaws, LongFaderTableHasTheWrittenDecimals)
{
    ASSERT_EQ (longFaderScale.size(), 179);

    // The spot checks sit where the step size changes. Entries 13→14 step by 1 dB, 23→24 by 0.5,
    // 63→64 by 0.25, 123→125 by 0.2, and 147→149 cross 0 dB in 0.2 steps.
    const std::pair<int, double> entries[] = {
        { 0, -128.0 },
        { 1, -122.0 },
        { 13, -50.0 },
        { 14, -49.0 },
        { 23, -40.0 },
        { 24, -39.5 },
        { 63, -20.0 },
        { 64, -19.75 },
        { 89, -13.5 },
        { 123, -5.0 },
        { 124, -4.8 },
        { 125, -4.6 },
        { 132, -3.2 },
        { 147, -0.2 },
        { 148, 0.0 },
        { 149, 0.2 },
        { 178, 6.0 },
    };

    for (const auto& [index, value] : entries)
        EXPECT_EQ (longFaderScale[index], value) << "entry " << index;

    for (int i = 1; i < longFaderScale.size(); ++i)
        EXPECT_LT (longFaderScale[i - 1], longFaderScale[i]) << "entry " << i;
}

TEST (LevelLaws, CueFaderTableCutsTheThirdsOff)
{
    ASSERT_EQ (cueVolumeScale.size(), 68);

    // Thirds are written with two decimals cut off, not rounded: −10, −9.66, −9.33, and near the
    // top −0.66, −0.33, 0.
    const std::pair<int, double> entries[] = {
        { 0, -128.0 },
        { 1, -60.0 },
        { 14, -24.0 },
        { 19, -19.0 },
        { 20, -18.5 },
        { 37, -10.0 },
        { 38, -9.66 },
        { 39, -9.33 },
        { 65, -0.66 },
        { 66, -0.33 },
        { 67, 0.0 },
    };

    for (const auto& [index, value] : entries)
        EXPECT_EQ (cueVolumeScale[index], value) << "entry " << index;

    for (int i = 1; i < cueVolumeScale.size(); ++i)
        EXPECT_LT (cueVolumeScale[i - 1], cueVolumeScale[i]) << "entry " << i;
}

TEST (LevelLaws, FaderPositionStepsThroughTheTable)
{
    // A position selects entry floor(proportion × (size − 1)). For example, 0.5 × 178 = 89 gives
    // −13.5, and 0.9999 × 178 = 177.98 gives entry 177, 5.8. For the cue table, just under 1/67 ×
    // 67 stays at entry 0. With no table, the result is 0.0.
    const FaderCase cases[] = {
        { &longFaderScale, 0.0, -128.0 },
        { &longFaderScale, 0.5, -13.5 },
        { &longFaderScale, 148.0 / 178.0, 0.0 },
        { &longFaderScale, 0.9999, 5.8 }, // only the very top reaches the last entry
        { &longFaderScale, 1.0, 6.0 },
        { &cueVolumeScale, 0.0, -128.0 },
        { &cueVolumeScale, 1.0 / 67.0 - 1.0e-9, -128.0 },
        { &cueVolumeScale, 1.0 / 67.0, -60.0 },
        { &cueVolumeScale, 1.0, 0.0 },
        { nullptr, 0.7, 0.0 },
    };

    for (const auto& c : cases)
    {
        CustomScaledFader fader ("fader", c.scale);
        EXPECT_EQ (fader.proportionOfLengthToValue (c.proportion), c.expectedValue) << "proportion " << c.proportion;
    }
}

TEST (LevelLaws, EveryEntryOfBothLawsSurvivesTheRoundTripThroughTheFader)
{
    // What a click that does not move the fader does: value to proportion and back.
    for (const auto* scale : { &longFaderScale, &cueVolumeScale })
    {
        CustomScaledFader fader ("fader", scale);
        for (const auto entry : *scale)
            EXPECT_EQ (fader.proportionOfLengthToValue (fader.valueToProportionOfLength (entry)), entry);
    }
}

TEST (LevelLaws, ValueIsDrawnAtTheNextEntryUp)
{
    // The expected entry is the first one not below the value. −3.3 lies between −3.4 and −3.2, so
    // it gives entry 132. −9.7 gives 38 (−9.66), and −59 lies above entry 1 (−60), so it gives 2.
    // Values outside the table clamp to the first or last entry. The proportion is entry / (size −
    // 1).
    const DrawCase cases[] = {
        { &longFaderScale, -128.0, 0 },
        { &longFaderScale, -200.0, 0 },
        { &longFaderScale, -3.3, 132 },
        { &longFaderScale, 0.0, 148 },
        { &longFaderScale, 6.0, 178 },
        { &longFaderScale, 9.0, 178 },
        { &cueVolumeScale, -9.7, 38 },
        { &cueVolumeScale, -129.0, 0 },
        { &cueVolumeScale, -59.0, 2 },
        { &cueVolumeScale, 0.0, 67 },
    };

    for (const auto& c : cases)
    {
        CustomScaledFader fader ("fader", c.scale);
        EXPECT_DOUBLE_EQ (fader.valueToProportionOfLength (c.value), c.expectedEntry / (double) (c.scale->size() - 1))
            << "value " << c.value;
    }

    // Without a table every value is drawn at 0. A table set afterwards applies at once, so −9.7
    // gives 38/67.
    CustomScaledFader unscaled ("fader");
    EXPECT_EQ (unscaled.valueToProportionOfLength (-10.0), 0.0);
    unscaled.setScale (&cueVolumeScale);
    EXPECT_EQ (unscaled.valueToProportionOfLength (-9.7), 38.0 / 67.0);
}

TEST (LevelLaws, MeterWordsAreWholeDecibels)
{
    // Each expected value is 20·log10(word / 65535) rounded up to a whole decibel. 6554 gives
    // −19.9996, so −19; 32767 gives −6.02, so −6; 1 gives −96.3, so −96. Word 0 alone maps to
    // −128.
    const std::pair<int, double> cases[] = {
        { 65535, 0.0 },
        { 60000, 0.0 },
        { 58000, -1.0 },
        { 32767, -6.0 },
        { 6554, -19.0 },
        { 1, -96.0 },
        { 0, -128.0 },
    };

    for (const auto& [word, dB] : cases)
        EXPECT_EQ (DecibelConversions::meterIntToDB (word), dB) << "word " << word;

    // Zero is +0: a -0 would be printed as "-0" by every read-out.
    for (int word : { 65535, 65000, 60000 })
        EXPECT_FALSE (std::signbit (DecibelConversions::meterIntToDB (word))) << "word " << word;
}

TEST (LevelLaws, GainToDecibelsFloorsAtSilence)
{
    // Any gain whose decibels fall below −128 gives −128, as do zero and negative gains. 3.99e−7
    // is about −127.98 and passes, while 3.9e−7 is about −128.18 and floors.
    const std::pair<double, double> cases[] = {
        { 1.0, 0.0 },
        { 0.5, 20.0 * std::log10 (0.5) },
        { 3.99e-7, 20.0 * std::log10 (3.99e-7) },
        { 3.9e-7, -128.0 },
        { 0.0, -128.0 },
        { -1.0, -128.0 },
    };

    for (const auto& [gain, dB] : cases)
        EXPECT_DOUBLE_EQ (DecibelConversions::gainToDecibels (gain), dB) << "gain " << gain;
}

TEST (LevelLaws, PanLawGivesMinusThreeDecibelsAtTheCentre)
{
    struct PanCase
    {
        double pan, gainL, gainR;
    };

    // The listed gains fit g = x(a·x + 1 − a), with x = 1 − pan for left and pan for right. At pan
    // 0.25, left is 0.75 × (−0.6238 + 1.8318) ≈ 0.90596.
    const PanCase cases[] = {
        { 0.0, 1.0, 0.0 },
        { 0.25, 0.90596, 0.40596 },
        { 0.5, 0.7079458, 0.7079458 },
        { 1.0, 0.0, 1.0 },
    };

    for (const auto& c : cases)
    {
        double gainL, gainR;
        ChannelStripModel::calculatePanAttenuation (c.pan, gainL, gainR);
        EXPECT_NEAR (gainL, c.gainL, 1.0e-4) << "pan " << c.pan;
        EXPECT_NEAR (gainR, c.gainR, 1.0e-4) << "pan " << c.pan;
    }

    // The curve's constant is the single-precision one.
    double gainL, gainR;
    ChannelStripModel::calculatePanAttenuation (0.5, gainL, gainR);
    // a is computed in float and then widened. At the centre, 0.5 × (1 − a/2) ≈ 0.70795, about −3
    // dB. EXPECT_EQ therefore needs the same float constant.
    const auto a = (double) (2.0f - 4.0f * std::pow (10.0f, -0.15f));
    EXPECT_EQ (gainL, 0.5 * (a * 0.5 + 1.0 - a));
    EXPECT_NEAR (a, -0.8317831, 1.0e-7);
}

TEST (LevelLaws, NodeLevelsFollowThePanLawAndClamp)
{
    struct NodeCase
    {
        double level, pan, left, right;
    };

    // Each node is level + 20·log10(pan gain), floored at −128. At pan 0.25, −10 gives left −10 −
    // 0.858 and right −10 − 7.830, while −127 on the right would reach −134.8 and clamps.
    const NodeCase cases[] = {
        { 0.0, 0.5, -3.0, -3.0 },
        { 0.0, 0.0, 0.0, -128.0 },
        { 0.0, 1.0, -128.0, 0.0 },
        { 6.0, 0.5, 3.0, 3.0 },
        { -127.0, 0.25, -127.858, -128.0 }, // only the right node reaches the floor
        { -10.0, 0.25, -10.858, -17.830 },
        { -128.0, 0.5, -128.0, -128.0 },
    };

    for (const auto& c : cases)
    {
        double left, right;
        ChannelStripModel::calculateNodeLevels (c.level, c.pan, left, right);
        EXPECT_NEAR (left, c.left, 0.01) << "level " << c.level << " pan " << c.pan;
        EXPECT_NEAR (right, c.right, 0.01) << "level " << c.level << " pan " << c.pan;
    }
}

TEST (LevelLaws, LevelsOnTheWireAreTruncatedSixteenthsOfADecibel)
{
    // Each expected word is dB × 256 truncated toward zero. −3.0103 × 256 = −770.64 gives −770, 6
    // × 256 gives 1536, and −128 × 256 gives −32768.
    const std::pair<double, int> cases[] = {
        { -128.0, -32768 },
        { 0.0, 0 },
        { 6.0, 1536 },
        { -0.5, -128 },
        { -3.0103, -770 },
    };

    for (const auto& [dB, expected] : cases)
    {
        int16_t wire = 0;
        ASSERT_TRUE (usb_db_to_wire (dB, &wire)) << dB;
        EXPECT_EQ (wire, expected) << dB;
    }
}
