#include "PanelTimer.h"

#include <utility>

PanelClock::PanelClock()
    : startMs (juce::Time::getMillisecondCounter())
{
}

PanelClock::~PanelClock() { stopTimer(); }

juce::int64 PanelClock::tickNow() const
{
    // Rounded: a callback may come a millisecond before its tick as well as after it.
    return ((juce::int64) (juce::Time::getMillisecondCounter() - startMs) + tickMs / 2) / tickMs;
}

void PanelClock::add (PanelTimer& timer)
{
    if (timers.contains (&timer))
        return;

    if (timer.stage == PanelTimer::Stage::reading)
    {
        auto firstShowing = 0;
        while (firstShowing < timers.size() && timers.getUnchecked (firstShowing)->stage == PanelTimer::Stage::reading)
            ++firstShowing;
        timers.insert (firstShowing, &timer);
    }
    else
    {
        timers.add (&timer);
    }
}

void PanelClock::remove (PanelTimer& timer)
{
    timers.removeFirstMatchingValue (&timer);
}

void PanelClock::schedule() { arm (false); }

void PanelClock::arm (bool justFired)
{
    if (timers.isEmpty())
    {
        stopTimer();
        armedTick = -1;
        return;
    }

    auto next = timers.getFirst()->dueTick;
    for (auto* timer : timers)
        next = juce::jmin (next, timer->dueTick);

    const auto previous = std::exchange (armedTick, next);
    if (isTimerRunning() && previous == next)
        return;

    // A timer that has just fired comes again after its interval: restarting it for a wake-up as
    // far ahead would cost the timer thread a wake-up of its own.
    if (justFired && isTimerRunning() && getTimerInterval() == (int) (next - previous) * tickMs)
        return;

    const auto dueMs = (juce::int64) startMs + next * tickMs;
    startTimer ((int) juce::jmax ((juce::int64) 1, dueMs - (juce::int64) juce::Time::getMillisecondCounter()));
}

void PanelClock::timerCallback()
{
    const auto now = tickNow();
    armedTick = now;

    // A callback may stop, start or delete timers; each is looked up again before it runs.
    const auto due = timers;
    for (auto* timer : due)
    {
        if (! timers.contains (timer) || timer->dueTick > now)
            continue;

        timer->dueTick = (now / timer->ticksPerCall + 1) * timer->ticksPerCall;
        timer->timerCallback();
    }

    arm (true);
}

//==============================================================================
PanelTimer::PanelTimer (Stage stageToUse)
    : stage (stageToUse)
{
}

PanelTimer::~PanelTimer() { stopTimer(); }

void PanelTimer::startTimer (int intervalMs)
{
    ticksPerCall = juce::jmax (1, juce::roundToInt ((double) intervalMs / PanelClock::tickMs));
    dueTick = (clock->tickNow() / ticksPerCall + 1) * ticksPerCall;
    clock->add (*this);
    clock->schedule();
}

void PanelTimer::stopTimer()
{
    if (ticksPerCall == 0)
        return;

    ticksPerCall = 0;
    clock->remove (*this);
    clock->schedule();
}
