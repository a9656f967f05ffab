#include "TestHelpers.h"

#include "Model/PanelTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace
{
struct Call
{
    std::string timer;
    int pass;
};

/** A timer that writes down each of its calls and the clock's pass it came in, counted by the
    timer that runs last in every pass. */
struct Recorded : public PanelTimer
{
    Recorded (Stage stage, std::string nameToUse, std::vector<Call>& callsToUse)
        : PanelTimer (stage)
        , name (std::move (nameToUse))
        , calls (callsToUse)
    {
    }

    void timerCallback() override
    {
        calls.push_back ({ name, pass });
        if (onCall)
            onCall();
    }

    std::string name;
    std::vector<Call>& calls;
    std::function<void()> onCall;
    static inline int pass = 0;
};
} // namespace

TEST (PanelTimer, ATickRunsTheReadingTimersFirstAndSlowTimersFallOnTheFastOnesTicks)
{
    std::vector<Call> calls;
    Recorded meters (PanelTimer::Stage::showing, "meters", calls);
    Recorded poll (PanelTimer::Stage::reading, "poll", calls);
    Recorded system (PanelTimer::Stage::reading, "system", calls);
    Recorded save (PanelTimer::Stage::reading, "save", calls);
    meters.onCall = []
    { ++Recorded::pass; };

    // Started in the wrong order on purpose: the meters step after the poll all the same.
    meters.startTimer (30); // rounded to one tick
    poll.startTimer (50);
    system.startTimer (200);
    save.startTimer (1000);
    EXPECT_EQ (meters.getTimerInterval(), 50);
    EXPECT_EQ (save.getTimerInterval(), 1000);

    const auto callsOf = [&calls] (const std::string& name)
    { return std::count_if (calls.begin(), calls.end(), [&] (auto& c)
                            { return c.timer == name; }); };
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return callsOf ("save") >= 2; }));
    for (auto* timer : { &meters, &poll, &system, &save })
        timer->stopTimer();

    std::map<int, std::vector<std::string>> byPass;
    for (const auto& call : calls)
        byPass[call.pass].push_back (call.timer);

    // The slower timers come on ticks where the fast ones run too: one wake-up for all.
    for (const auto& [pass, timers] : byPass)
    {
        SCOPED_TRACE (pass);
        EXPECT_EQ (timers.front(), "poll");
        EXPECT_EQ (timers.back(), "meters");
    }
    EXPECT_GE (callsOf ("poll"), 20);
    EXPECT_LE (callsOf ("system"), callsOf ("poll") / 4 + 1);
}

TEST (PanelTimer, ATimerStoppedEarlierInTheSameTickDoesNotRun)
{
    std::vector<Call> calls;
    Recorded first (PanelTimer::Stage::reading, "first", calls);
    Recorded second (PanelTimer::Stage::showing, "second", calls);
    first.onCall = [&]
    {
        first.stopTimer();
        second.stopTimer();
    };
    second.startTimer (50);
    first.startTimer (50);

    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return ! calls.empty(); }));
    TestHelpers::pumpFor (200);
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].timer, "first");
    EXPECT_FALSE (first.isTimerRunning());
    EXPECT_FALSE (second.isTimerRunning());
}
