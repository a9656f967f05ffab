#include "GUI/LayoutConstants.h"
#include "GUI/Meters/CombinedMeterComponent.h"
#include "RenderHelpers.h"
#include "TestHelpers.h"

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

/** The bar as it was first drawn: both 34 x 326 pictures resampled in every paint, the lit one
    from a sub-image of its bottom rows. Kept as the reference the cheaper drawing must match. The
    bar is opaque, so it is drawn over black, as into a fresh window: resampling leaves its edges
    a little transparent. */
juce::Image referenceBar (double displayed)
{
    const auto background = juce::ImageCache::getFromMemory (MeterComponent::meters_off_34x326with_background_png, MeterComponent::meters_off_34x326with_background_pngSize);
    const auto litImage = juce::ImageCache::getFromMemory (MeterComponent::masterMeters_on_34x326_80x350y_png, MeterComponent::masterMeters_on_34x326_80x350y_pngSize);
    const auto w = Layout::Meter::bar.w, h = Layout::Meter::bar.h;

    juce::Image image (juce::Image::RGB, w, h, true);
    juce::Graphics g (image);
    g.drawImage (background, 0, 0, w, h, 0, 0, background.getWidth(), background.getHeight());
    const auto lit = Layout::Meter::litHeight (displayed);
    if (lit > 0)
        g.drawImage (litImage, 0, h - lit, w, lit, 0, litImage.getHeight() - 2 * lit, litImage.getWidth(), 2 * lit);
    return image;
}

juce::Image referenceLamp (bool lit)
{
    const auto picture = lit ? juce::ImageCache::getFromMemory (MeterPeakComponent::peakHold_on_34x22_png, MeterPeakComponent::peakHold_on_34x22_pngSize)
                             : juce::ImageCache::getFromMemory (MeterPeakComponent::peakHold_off_34x22_png, MeterPeakComponent::peakHold_off_34x22_pngSize);
    juce::Image image (juce::Image::ARGB, Layout::Meter::peak.w, Layout::Meter::peak.h, true);
    juce::Graphics g (image);
    g.drawImage (picture, 0, 0, Layout::Meter::peak.w, Layout::Meter::peak.h, 0, 0, picture.getWidth(), picture.getHeight());
    return image;
}

/** A part of a meter that reports the area each of its paints covers. */
template <typename Part>
struct Recorded : public Part
{
    using Part::Part;

    void paint (juce::Graphics& g) override
    {
        onPaint (g.getClipBounds());
        Part::paint (g);
    }

    std::function<void (juce::Rectangle<int>)> onPaint = [] (juce::Rectangle<int>) {};
};

/** What a part drew of its own accord after a change. */
struct Drawn
{
    juce::RectangleList<int> area;
    int paints = 0;
};

/** A part of a meter on screen, in a window a little larger than itself. The window system
    repaints a window whole at times of its own (a new one more than once); such a pass paints the
    margin around the part too, which tells it apart from the part's own repaints. */
template <typename Part>
class OnScreen : public juce::Component
{
public:
    template <typename... Args>
    explicit OnScreen (Args&&... args)
        : part (std::forward<Args> (args)...)
    {
        part.onPaint = [this] (juce::Rectangle<int> area)
        {
            if (std::exchange (inWindowPass, false))
                return;
            drawn.area.add (area);
            ++drawn.paints;
        };
        addAndMakeVisible (part);
        part.setTopLeftPosition (margin, margin);
        setSize (part.getWidth() + 2 * margin, part.getHeight() + 2 * margin);
        addToDesktop (0);
        setVisible (true);
        EXPECT_TRUE (TestHelpers::pumpUntil ([this]
                                             { return windowPasses > 0; }));
    }

    void paint (juce::Graphics& g) override
    {
        if (! part.getBounds().contains (g.getClipBounds()))
        {
            inWindowPass = true;
            ++windowPasses;
        }
    }

    /** Runs `prepare` and `change`, each followed by the message loop until `settled` and a little
        longer for the repaints, and returns what the part drew after `change`. A pass of the
        window system in the meantime makes it try again. */
    Drawn drawnAfter (const std::function<void()>& prepare, const std::function<void()>& change, const std::function<bool()>& settled)
    {
        const auto run = [&settled] (const std::function<void()>& step)
        {
            step();
            EXPECT_TRUE (TestHelpers::pumpUntil (settled));
            TestHelpers::pumpFor (80);
        };

        for (int attempt = 0; attempt < 5; ++attempt)
        {
            run (prepare);
            drawn = {};
            const auto passesBefore = windowPasses;
            run (change);
            if (windowPasses == passesBefore)
                return drawn;
        }
        ADD_FAILURE() << "the window system repainted the window at every attempt";
        return {};
    }

    Recorded<Part> part;

private:
    static constexpr int margin = 10;
    Drawn drawn;
    bool inWindowPass = false;
    int windowPasses = 0;
};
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

TEST (Meter, DrawsTheSamePixelsAsResamplingThePicturesInEveryPaint)
{
    std::vector<double> levels { 6.0, 0.0, -0.5, -128.0, -200.0 };
    for (int dB = -1; dB >= -70; --dB)
        levels.push_back (dB);

    for (auto dB : levels)
    {
        SCOPED_TRACE (dB);
        MeterComponent meter;
        meter.setValue (dB);
        meter.timerCallback();
        EXPECT_TRUE (RenderHelpers::sameImages (RenderHelpers::render (meter), referenceBar (dB)));
    }

    CombinedMeterComponent combined;
    for (auto value : { 1, -1 })
    {
        combined.setPeak (value);
        EXPECT_TRUE (RenderHelpers::sameImages (RenderHelpers::render (combined.getPeak()), referenceLamp (value > 0))) << value;
    }
}

TEST (Meter, RisesAtOnceAndFallsTwoDecibelsEvery30Milliseconds)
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
    // 0 to -128 dB at 2 dB every 30 ms, in ticks of the panel's clock.
    EXPECT_EQ (MeterClock::tickMs, 50);
    EXPECT_EQ (darkAfter, 20); // below -66 dB
    EXPECT_EQ (ticks, 39);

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

TEST (Meter, TicksOnlyWhileTheShownLevelMovesTowardTheTarget)
{
    MeterComponent meter;
    EXPECT_FALSE (meter.isTimerRunning()); // silence shown, silence wanted

    meter.setValue (-128.0);
    EXPECT_FALSE (meter.isTimerRunning());

    meter.setValue (-6.0);
    EXPECT_TRUE (meter.isTimerRunning());
    EXPECT_TRUE (TestHelpers::pumpUntil ([&meter]
                                         { return ! meter.isTimerRunning(); }));
    EXPECT_EQ (meter.getDisplayedLevel(), -6.0);

    // A fall ticks until it lands on the target, then stops there.
    meter.setValue (-16.0);
    EXPECT_TRUE (meter.isTimerRunning());
    EXPECT_TRUE (TestHelpers::pumpUntil ([&meter]
                                         { return ! meter.isTimerRunning(); }));
    EXPECT_EQ (meter.getDisplayedLevel(), -16.0);

    // The same level again starts nothing; a new one during a fall keeps the fall going to it.
    meter.setValue (-16.0);
    EXPECT_FALSE (meter.isTimerRunning());
    meter.setValue (-128.0);
    meter.timerCallback();
    EXPECT_DOUBLE_EQ (meter.getDisplayedLevel(), -16.0 - 2.0 * MeterClock::tickMs / 30.0);
    meter.setValue (-30.0);
    EXPECT_TRUE (meter.isTimerRunning());
    EXPECT_TRUE (TestHelpers::pumpUntil ([&meter]
                                         { return ! meter.isTimerRunning(); }));
    EXPECT_EQ (meter.getDisplayedLevel(), -30.0);

    // Below the lowest step nothing shows, so a noise floor moves no timer; nor does the dark end
    // of a fall once the next level arrives.
    meter.setValue (-128.0);
    EXPECT_TRUE (TestHelpers::pumpUntil ([&meter]
                                         { return Layout::Meter::litHeight (meter.getDisplayedLevel()) == 0; }));
    meter.setValue (-128.0);
    EXPECT_FALSE (meter.isTimerRunning());
    for (auto floor : { -80.0, -72.0, -90.0, -67.0 })
    {
        meter.setValue (floor);
        EXPECT_FALSE (meter.isTimerRunning()) << floor;
    }
    meter.setValue (-66.0); // the lowest step lights at once
    EXPECT_TRUE (meter.isTimerRunning());
    meter.timerCallback();
    EXPECT_EQ (Layout::Meter::litHeight (meter.getDisplayedLevel()), 5);

    // Bars share one clock: a bar deleted while it moves leaves it, and the others go on.
    {
        auto gone = std::make_unique<MeterComponent>();
        gone->setValue (-3.0);
        meter.setValue (-3.0);
        EXPECT_TRUE (gone->isTimerRunning());
        gone->timerCallback();
        EXPECT_EQ (gone->getDisplayedLevel(), -3.0);
        gone->setValue (-40.0);
    }
    EXPECT_TRUE (TestHelpers::pumpUntil ([&meter]
                                         { return ! meter.isTimerRunning(); }));
    EXPECT_EQ (meter.getDisplayedLevel(), -3.0);

    // A level that is not a number falls to silence instead of ticking for ever.
    meter.setValue (std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE (TestHelpers::pumpUntil ([&meter]
                                         { return ! meter.isTimerRunning(); }));
    EXPECT_EQ (meter.getDisplayedLevel(), -128.0);
}

TEST (Meter, RepaintsOnlyTheRowsWhoseLightingChanges)
{
    OnScreen<MeterComponent> window;
    auto& bar = window.part;
    const auto h = Layout::Meter::bar.h, w = Layout::Meter::bar.w;

    struct Case
    {
        double from, to;
        juce::Rectangle<int> rows; // empty: nothing is drawn
    };
    const Case cases[] {
        { -128.0, -12.0, { 0, h - 125, w, 125 } }, // a rise lights its rows at once
        { -12.0, -20.0, { 0, h - 125, w, 20 } }, // a fall darkens the rows it passes
        { -20.0, 0.0, { 0, 0, w, h - 105 } },
        { -13.0, -13.5, {} }, // the same step stays lit: nothing to draw
        { -13.0, -13.0, {} }, // the level the last poll read too
        { -70.0, -128.0, {} }, // below the lowest step
        { -66.0, -67.0, { 0, h - 5, w, 5 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to));
        const auto drawn = window.drawnAfter ([&]
                                              { bar.setValue (c.from); },
                                              [&]
                                              { bar.setValue (c.to); },
                                              [&]
                                              { return ! bar.isTimerRunning(); });
        EXPECT_EQ (bar.getDisplayedLevel(), c.to);
        EXPECT_EQ (drawn.area.getBounds(), c.rows);
    }
}

namespace
{
/** A window's pixels as the X server holds them, read by another program over its own
    connection: what a user sees, whatever is still waiting in this program's. */
juce::Image asTheServerHasIt (juce::Component& window)
{
    const TestHelpers::TemporaryFolder folder;
    const auto file = folder.getFile().getChildFile ("window.png");
    const auto id = "0x" + juce::String::toHexString ((juce::pointer_sized_int) window.getPeer()->getNativeHandle());
    juce::ChildProcess grab;
    if (! grab.start (juce::StringArray { "import", "-window", id, file.getFullPathName() }) || ! grab.waitForProcessToFinish (10000))
        return {};
    return juce::ImageFileFormat::loadFrom (file);
}
} // namespace

TEST (Meter, AStepPaintedOnTheClockReachesTheScreenWithNothingElseGoingOn)
{
    // The clock's paint is made outside the handling of any X event; a small one, a few rows of
    // a bar, would otherwise wait in Xlib's buffer until something else used the connection.
    OnScreen<MeterComponent> window;
    auto& bar = window.part;
    const auto settled = [&bar]
    { return ! bar.isTimerRunning(); };

    for (auto dB : { -128.0, -66.0, -128.0 }) // the lowest step: five rows, lit and dark again
    {
        SCOPED_TRACE (dB);
        bar.setValue (dB);
        EXPECT_TRUE (TestHelpers::pumpUntil (settled));
        TestHelpers::pumpFor (200);

        const auto shown = asTheServerHasIt (window);
        ASSERT_TRUE (shown.isValid());
        const auto expected = RenderHelpers::render (bar);
        const auto at = bar.getPosition();
        auto differing = 0;
        for (int y = 0; y < expected.getHeight(); ++y)
            for (int x = 0; x < expected.getWidth(); ++x)
                if (shown.getPixelAt (at.x + x, at.y + y).getPixelARGB().getNativeARGB() != expected.getPixelAt (x, y).getPixelARGB().getNativeARGB())
                    ++differing;
        EXPECT_EQ (differing, 0);
    }
}

TEST (MeterPeak, DrawsOnlyWhenTheLampChanges)
{
    OnScreen<MeterPeakComponent> window (nullptr);
    auto& lamp = window.part;

    const auto click = [&lamp]
    {
        const auto now = juce::Time::getCurrentTime();
        lamp.mouseDown ({ juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &lamp, &lamp, now, {}, now, 1, false });
    };
    constexpr int clickIt = 100;

    // The device repeats its flags at every poll, so the same flag arrives again and again.
    struct Case
    {
        bool litBefore;
        int flag;
        int paints;
        bool litAfter;
    };
    const Case cases[] {
        { false, 1, 1, true },
        { true, 1, 0, true }, // the same flag a second time
        { true, 0, 0, true },
        { true, 5, 0, true },
        { true, -1, 1, false },
        { false, -1, 0, false },
        { false, 0, 0, false },
        { true, clickIt, 1, false },
        { false, clickIt, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.litBefore) + ", " + juce::String (c.flag));
        const auto drawn = window.drawnAfter ([&]
                                              { lamp.setValue (c.litBefore ? 1 : -1); },
                                              [&]
                                              {
                                                  if (c.flag == clickIt)
                                                      click();
                                                  else
                                                      lamp.setValue (c.flag);
                                              },
                                              []
                                              { return true; });
        EXPECT_EQ (drawn.paints, c.paints);
        EXPECT_EQ (lamp.isLit(), c.litAfter);
        if (c.paints > 0)
            EXPECT_EQ (drawn.area.getBounds(), lamp.getLocalBounds());
    }
}

TEST (CombinedMeter, ReadOutTicksOnlyWhileThereIsALevelToShowOrToClear)
{
    CombinedMeterComponent meter;
    EXPECT_FALSE (meter.isTimerRunning());
    meter.setMeterValue (-128.0);
    EXPECT_FALSE (meter.isTimerRunning());

    // Levels fed as the device is polled: the read-out shows each half second's highest.
    meter.setMeterValue (-12.0);
    EXPECT_TRUE (meter.isTimerRunning());
    meter.setMeterValue (-3.0);
    meter.setMeterValue (-20.0);
    EXPECT_EQ (meter.getReadoutText(), "-128"); // held until the half second is over
    EXPECT_TRUE (TestHelpers::pumpUntil ([&meter]
                                         { return meter.getReadoutText() == "-3"; }));
    EXPECT_TRUE (meter.isTimerRunning()); // "-3" must still be cleared

    // Silence: the next tick shows it and the timer rests.
    meter.setMeterValue (-128.0);
    EXPECT_TRUE (TestHelpers::pumpUntil ([&meter]
                                         { return ! meter.isTimerRunning(); }));
    EXPECT_EQ (meter.getReadoutText(), "-128");

    // And wakes at the next level.
    meter.setMeterValue (-40.0);
    EXPECT_TRUE (meter.isTimerRunning());
    EXPECT_TRUE (TestHelpers::pumpUntil ([&meter]
                                         { return meter.getReadoutText() == "-40"; }));
}
