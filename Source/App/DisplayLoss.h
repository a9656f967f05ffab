#pragma once

#include <functional>

/** Xlib ends the program as soon as its handler for a lost display connection returns (a logout
    that takes the X server down, a crashed server, a dropped ssh -X): no quit path can run, and
    no window may be touched. The handler installed here first runs `lastWords`, which must
    touch no window either. One at a time; destroying it puts the previous handler back. */
class DisplayLoss
{
public:
    /** Install once the first window exists: JUCE installs its own handler with its display. */
    explicit DisplayLoss (std::function<void()> lastWords);
    ~DisplayLoss();

private:
    DisplayLoss (const DisplayLoss&) = delete;
    DisplayLoss& operator= (const DisplayLoss&) = delete;
};
