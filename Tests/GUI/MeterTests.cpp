#include "GUI/LayoutConstants.h"
#include "GUI/Meters/CombinedMeterComponent.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

namespace
{
/** Rows of the bar that differ from a silent bar. */
juce::Range<int> rowsLitAt (double dB)
{
    MeterComponent silent, meter;
    meter.setValue (dB);
    meter.timerCallback();
    const auto dark = RenderHelpers::render (silent);
    const auto lit = RenderHelpers::render (meter);
    int first = -1, last = -1;
    for (int y = 0; y < lit.getHeight(); ++y)
        for (int x = 0; x < lit.getWidth(); ++x)
            if (lit.getPixelAt (x, y) != dark.getPixelAt (x, y))
            {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return { first, last };
}
} // namespace

TEST (Meter, LightsOneFivePixelStepPerThresholdPassed)
{
    struct Case
    {
        double dB;
        int litHeight;
    };
    for (const auto& c : { Case { 6.0, 163 }, Case { 0.0, 163 }, Case { -0.5, 160 }, Case { -1.0, 160 }, Case { -4.0, 145 }, Case { -5.0, 140 }, Case { -18.0, 110 }, Case { -66.0, 5 }, Case { -67.0, 0 }, Case { -128.0, 0 } })
    {
        SCOPED_TRACE (c.dB);
        EXPECT_EQ (Layout::Meter::litHeight (c.dB), c.litHeight);

        // Drawn: only the bottom rows change, starting within the top step of the lit part.
        const auto rows = rowsLitAt (c.dB);
        if (c.litHeight == 0)
        {
            EXPECT_EQ (rows.getStart(), -1);
            continue;
        }
        EXPECT_GE (rows.getStart(), 163 - c.litHeight);
        EXPECT_LT (rows.getStart(), 163 - c.litHeight + Layout::Meter::segmentPitch);
        EXPECT_EQ (rows.getEnd(), 162);
    }
}

TEST (Meter, RisesAtOnceAndFallsTwoDecibelsPerTick)
{
    MeterComponent meter;
    meter.setValue (0.0);
    EXPECT_EQ (meter.getDisplayedLevel(), -128.0); // nothing moves before the next tick
    meter.timerCallback();
    EXPECT_EQ (meter.getDisplayedLevel(), 0.0);

    meter.setValue (-128.0);
    int ticks = 0, darkAfter = 0;
    while (meter.getDisplayedLevel() > -128.0 && ticks < 1000)
    {
        meter.timerCallback();
        ++ticks;
        if (darkAfter == 0 && Layout::Meter::litHeight (meter.getDisplayedLevel()) == 0)
            darkAfter = ticks;
    }
    EXPECT_EQ (darkAfter, 34);
    EXPECT_EQ (ticks, 64);

    // A fall stops at the target, not below it.
    meter.setValue (-3.0);
    meter.timerCallback();
    meter.setValue (-4.0);
    meter.timerCallback();
    EXPECT_EQ (meter.getDisplayedLevel(), -4.0);
}

TEST (CombinedMeter, ReadOutHoldsTheHighestLevelOfEachHalfSecond)
{
    CombinedMeterComponent meter;
    EXPECT_EQ (meter.getReadoutText(), "-128");
    EXPECT_EQ (meter.getWidth(), 27);
    EXPECT_EQ (meter.getHeight(), 200);

    for (auto level : { -12.0, -3.0, -20.0 })
        meter.setMeterValue (level);
    meter.timerCallback();
    EXPECT_EQ (meter.getReadoutText(), "-3");

    meter.setMeterValue (-128.0);
    meter.timerCallback();
    EXPECT_EQ (meter.getReadoutText(), "-128");
}

TEST (CombinedMeter, PeakLampLatchesUntilClearedAndAltClickClearsTheMixer)
{
    CombinedMeterComponent meter;
    struct Clearer : CombinedMeterComponent::Listener
    {
        int calls = 0;
        void clearPeaks() override { ++calls; }
    } clearer;
    meter.addListener (&clearer);
    auto& lamp = meter.getPeak();

    const std::pair<int, bool> sequence[] { { 1, true }, { 0, true }, { -7, true }, { -1, false }, { 0, false }, { 3, true } };
    for (const auto& [value, lit] : sequence)
    {
        meter.setPeak (value);
        EXPECT_EQ (lamp.isLit(), lit) << value;
    }

    const auto click = [&lamp] (juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        lamp.mouseDown ({ juce::Desktop::getInstance().getMainMouseSource(), {}, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &lamp, &lamp, now, {}, now, 1, false });
    };

    click (juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (clearer.calls, 1);
    EXPECT_TRUE (lamp.isLit()); // the whole mixer is cleared by the device's answer, not here

    click (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    EXPECT_FALSE (lamp.isLit());
    EXPECT_EQ (clearer.calls, 1);
    meter.removeListener (&clearer);
}
