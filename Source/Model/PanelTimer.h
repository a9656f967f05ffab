#pragma once

#include <juce_events/juce_events.h>

#include <chrono>

class PanelTimer;

/** The panel's one clock. Every periodic task of the panel (the Ko40's meter, monitor-controller
    and system polls, the meters' fall and read-outs, the state's save) runs on its 20 Hz tick, so
    the message thread wakes once for all of them instead of once for each timer at a moment of
    its own. It wakes only on the ticks where some timer is due, and not at all while none runs.

    The tick comes from a timer descriptor that the message loop itself waits on: a juce::Timer
    would wake JUCE's timer thread to post each tick, and again when the tick is done. */
class PanelClock
{
public:
    static constexpr int tickMs = 50;

    PanelClock();
    ~PanelClock();

    /** The tick that is due now, counted from the clock's start. */
    juce::int64 tickNow() const;

    void add (PanelTimer&);
    void remove (PanelTimer&);
    /** Sets the clock to wake at the first tick at which a timer is due. */
    void schedule();

    /** Told when the timers of a tick have run. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void tickEnded() = 0;
    };

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

private:
    void tick();
    void arm (juce::int64 tickToWakeAt);
    void disarm();

    const std::chrono::steady_clock::time_point start;
    const int descriptor;
    bool watched = false;
    juce::Array<PanelTimer*> timers; // the reading ones before the showing ones
    juce::int64 armedTick = -1;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (PanelClock)
};

/** A timer on the panel's clock, used as a juce::Timer is. Its interval is rounded to whole ticks
    and its callbacks fall on the ticks that are multiples of it, so that timers of related
    intervals share their wake-ups. Within a tick the reading timers run before the showing ones:
    a meter steps toward the level that was just read, in the same tick. */
class PanelTimer
{
public:
    enum class Stage
    {
        reading,
        showing
    };

    explicit PanelTimer (Stage = Stage::reading);
    virtual ~PanelTimer();

    virtual void timerCallback() = 0;

    /** Starts the timer, or starts it again with this interval. */
    void startTimer (int intervalMs);
    void stopTimer();
    bool isTimerRunning() const noexcept { return ticksPerCall > 0; }
    int getTimerInterval() const noexcept { return ticksPerCall * PanelClock::tickMs; }

private:
    friend class PanelClock;

    const Stage stage;
    int ticksPerCall = 0;
    juce::int64 dueTick = 0;
    juce::SharedResourcePointer<PanelClock> clock;

    JUCE_DECLARE_NON_COPYABLE (PanelTimer)
};
