/*
 * Runs every panel timer from one timer descriptor that JUCE's Linux message loop watches.
 * startTimer turns an interval into whole 50 ms ticks, sets the timer's next due tick and hands it
 * to the shared clock, which arms the descriptor for the earliest due tick or disarms it when none
 * is left. On each wake, tick runs every due timer, re-arms and tells listeners the tick is over.
 * stopTimer, which the destructor also calls, takes the timer out, so the clock never keeps a
 * pointer to a destroyed timer.
 */
#include "PanelTimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

PanelClock::PanelClock()
    : start (std::chrono::steady_clock::now()),
      descriptor (::timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
}

PanelClock::~PanelClock()
{
    if (watched)
        juce::LinuxEventLoop::unregisterFdCallback (descriptor);
    if (descriptor >= 0)
        ::close (descriptor);
}

juce::int64 PanelClock::tickNow() const
{
    const auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    // Rounded, as a tick is due from the moment it starts.
    return ((juce::int64) sinceStart + tickMs / 2) / tickMs;
}

void PanelClock::add (PanelTimer& timer)
{
    // A timer that is started again keeps its place in the list; only its due tick changes.
    if (timers.contains (&timer))
        return;

    if (timer.stage == PanelTimer::Stage::reading)
    {
        auto firstShowing = 0;
        // This keeps every reading timer ahead of every showing one, so a new reading timer goes
        // after the last reading timer.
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

void PanelClock::schedule()
{
    if (timers.isEmpty())
    {
        disarm();
        return;
    }

    auto next = timers.getFirst()->dueTick;
    for (auto* timer : timers)
        next = juce::jmin (next, timer->dueTick);

    // This avoids a system call when the descriptor is already set for that tick.
    if (next != armedTick)
        arm (next);
}

void PanelClock::arm (juce::int64 tickToWakeAt)
{
    // The message loop's descriptors exist once JUCE's message manager does.
    if (! watched && descriptor >= 0 && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        juce::LinuxEventLoop::registerFdCallback (descriptor, [this] (int)
                                                  { tick(); });
        watched = true;
    }

    // Assumes steady_clock counts from the same epoch as CLOCK_MONOTONIC, as the descriptor's
    // absolute time is given on that clock.
    const auto due = start.time_since_epoch() + std::chrono::milliseconds (tickToWakeAt * tickMs);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds> (due);

    itimerspec when {};
    when.it_value.tv_sec = (time_t) seconds.count();
    when.it_value.tv_nsec = (long) std::chrono::duration_cast<std::chrono::nanoseconds> (due - seconds).count();
    // armedTick is recorded only on success, so a failed set is tried again at the next schedule.
    if (::timerfd_settime (descriptor, TFD_TIMER_ABSTIME, &when, nullptr) == 0)
        armedTick = tickToWakeAt;
}

void PanelClock::disarm()
{
    // A zero value disarms a timer descriptor.
    const itimerspec never {};
    ::timerfd_settime (descriptor, 0, &never, nullptr);
    armedTick = -1;
}

void PanelClock::tick()
{
    uint64_t expirations = 0;
    // A wake with nothing to read runs no timer.
    if (::read (descriptor, &expirations, sizeof (expirations)) != (ssize_t) sizeof (expirations))
        return;

    const auto now = tickNow();
    // The expiry has disarmed the descriptor, so this forces schedule to set it again even for the
    // same tick.
    armedTick = -1;

    // A callback may stop, start or delete timers, so the list is searched afresh after each: a
    // timer that has run, or was started meanwhile, is due at a later tick and is passed over.
    for (int i = 0; i < timers.size();)
    {
        auto* timer = timers.getUnchecked (i);
        if (timer->dueTick > now)
        {
            ++i;
            continue;
        }

        // The next due tick is the next multiple after now, and missed ticks are dropped rather
        // than made up: with now = 7 and 4 ticks per call, the next is tick 8.
        timer->dueTick = (now / timer->ticksPerCall + 1) * timer->ticksPerCall;
        timer->timerCallback();
        i = 0;
    }

    schedule();
    listeners.call ([] (Listener& l)
                    { l.tickEnded(); });
}

//==============================================================================
PanelTimer::PanelTimer (Stage stageToUse)
    : stage (stageToUse)
{
}

PanelTimer::~PanelTimer() { stopTimer(); }

void PanelTimer::startTimer (int intervalMs)
{
    // An interval of 120 ms becomes round(2.4) = 2 ticks; 10 ms rounds to 0 and is raised to 1.
    ticksPerCall = juce::jmax (1, juce::roundToInt ((double) intervalMs / PanelClock::tickMs));
    dueTick = (clock->tickNow() / ticksPerCall + 1) * ticksPerCall;
    clock->add (*this);
    clock->schedule();
}

void PanelTimer::stopTimer()
{
    // Zero ticks per call marks a stopped timer, so stopping twice is harmless.
    if (ticksPerCall == 0)
        return;

    ticksPerCall = 0;
    clock->remove (*this);
    clock->schedule();
}
