#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The mouse as a user moves it over windows on the test display: events go through the
    window's own peer, so JUCE hit-tests, grabs and counts multiple clicks as it does for real
    input, and the pointer moves on the display too. */
class ScreenMouse
{
public:
    /** The pointer at a position in a window, with these buttons and keys down. */
    void move (juce::Component& window, juce::Point<float> position, juce::ModifierKeys mods = {});

    /** A press and release on the target's centre (several count as one multiple click), with
        keys held, in whatever window holds the target. */
    void click (juce::Component& target, int button = juce::ModifierKeys::leftButtonModifier, int keys = 0, int clicks = 1);

    /** One notch of the wheel over the target's centre (+1 away from the user, -1 towards). */
    void wheel (juce::Component& target, int notch);

    /** Starts a new gesture, which a later click cannot count as part of the previous one. */
    void startGesture() { eventTime += 2000; }

    static juce::Point<float> centreIn (juce::Component& window, juce::Component& target);

private:
    juce::int64 eventTime = juce::Time::currentTimeMillis();
};
