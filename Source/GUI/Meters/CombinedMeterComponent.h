#pragma once

#include "GUI/EmbeddedResources.h"
#include "Model/PanelTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

class CombinedMeterComponent;

/** The meter's pictures, resampled once for each scale they are drawn at (the zoom times the
    display's scale), so that a bar is only ever copied. */
struct MeterImages
{
    struct AtScale
    {
        juce::Image background, lit, peakOff, peakOn;
    };

    /** The pictures for a graphics context, at its number of pixels per unit. */
    static AtScale at (juce::Graphics&);
};

class MeterComponent;

/** The tick of every bar that is moving, on the panel's clock right after the meters are read:
    the bars step together. It runs only while some bar moves. At the end of each tick of the
    clock, whatever the tick changed (bars, read-outs, lamps) is painted in the same wake-up,
    instead of at the window's next refresh. */
class MeterClock : private PanelTimer,
                   private PanelClock::Listener
{
public:
    static constexpr int tickMs = PanelClock::tickMs;

    MeterClock();
    ~MeterClock() override;

    void add (MeterComponent&);
    void remove (MeterComponent&);
    bool contains (const MeterComponent& bar) const { return moving.contains (const_cast<MeterComponent*> (&bar)); }

private:
    void timerCallback() override;
    void tickEnded() override;

    juce::Array<MeterComponent*> moving;
    juce::SharedResourcePointer<PanelClock> clock;
};

/** The segmented bar: rises at once to a new level and falls 2 dB every 30 ms, in steps of the
    panel's tick. It ticks only while the shown level moves toward the target, and it repaints only
    the rows whose lighting changes: a level that did not move draws nothing. */
class MeterComponent : public juce::Component
{
public:
    MeterComponent();
    ~MeterComponent() override;

    /** Stores the level to show; the bar follows on the next tick. */
    void setValue (double dB);
    double getDisplayedLevel() const { return displayed; }

    /** One tick of the clock: the shown level steps toward the target. */
    void timerCallback();
    /** Whether the bar is on the clock, that is, still moving. */
    bool isTimerRunning() const { return clock->contains (*this); }

    void paint (juce::Graphics&) override;
    void resized() override {}

    KO40_IMAGE (meters_off_34x326with_background_png)
    KO40_IMAGE (masterMeters_on_34x326_80x350y_png)

private:
    double target = -128.0, displayed = -128.0;
    juce::SharedResourcePointer<MeterClock> clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};

/** The peak lamp: latches on a peak report until it is cleared by the device or by a click. */
class MeterPeakComponent : public juce::Component
{
public:
    explicit MeterPeakComponent (CombinedMeterComponent* owner);

    /** 1 or more lights the lamp, -1 puts it out, anything else leaves it as it is. */
    void setValue (int);
    bool isLit() const { return lit; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void resized() override {}

    KO40_IMAGE (peakHold_off_34x22_png)
    KO40_IMAGE (peakHold_on_34x22_png)

private:
    void setLit (bool shouldBeLit);

    bool lit = false;
    CombinedMeterComponent* owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterPeakComponent)
};

/** A level meter of 27 x 200: peak lamp, bar, and a read-out of the highest level of the last half
    second. The read-out's timer, on the panel's clock, runs only while there is a level to show or
    one to clear. */
class CombinedMeterComponent : public juce::Component, public PanelTimer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Alt-click on a lamp: clear the peak holds of the whole mixer. */
        virtual void clearPeaks() = 0;
    };

    CombinedMeterComponent();

    void setMeterValue (double dB);
    void setPeak (int value);

    void addListener (Listener*);
    void removeListener (Listener*);
    void clearAllPeaks();

    MeterComponent& getMeter() { return meter; }
    MeterPeakComponent& getPeak() { return peak; }
    juce::String getReadoutText() const { return readout.getText(); }

    void timerCallback() override;
    void paint (juce::Graphics&) override {}
    void resized() override;

private:
    juce::ListenerList<Listener> listeners;
    MeterComponent meter;
    MeterPeakComponent peak { this };
    juce::Label readout { "Level Label", "-128" };
    double heldMaximum = -128.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CombinedMeterComponent)
};
