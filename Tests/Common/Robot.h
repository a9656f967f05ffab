#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

/** Acts from the message loop whenever its next step's condition holds: the way into a dialog
    that runs a loop of its own. A step's action must not run a loop itself. */
class Robot : private juce::Timer
{
public:
    struct Step
    {
        std::function<bool()> ready;
        std::function<void()> act;
    };

    explicit Robot (std::vector<Step> stepsToTake)
        : steps (std::move (stepsToTake))
    {
        startTimer (20);
    }

    bool isDone() const { return next >= steps.size(); }

private:
    void timerCallback() override
    {
        if (next < steps.size() && steps[next].ready())
            steps[next++].act();
    }

    std::vector<Step> steps;
    size_t next = 0;
};
