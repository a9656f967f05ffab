#include "ScreenMouse.h"

void ScreenMouse::move (juce::Component& window, juce::Point<float> position, juce::ModifierKeys mods)
{
    eventTime += 10;
    // JUCE asks the display where the pointer is, so the pointer really moves too.
    juce::Desktop::setMousePosition (window.localPointToGlobal (position.roundToInt()));
    window.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, eventTime);
}

juce::Point<float> ScreenMouse::centreIn (juce::Component& window, juce::Component& target)
{
    return window.getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();
}

void ScreenMouse::wheel (juce::Component& target, int notch)
{
    auto& window = *target.getTopLevelComponent();
    const auto at = centreIn (window, target);
    move (window, at);
    eventTime += 50;
    // A notch as X11 reports it: a button press JUCE turns into 50/256 of a wheel turn.
    const juce::MouseWheelDetails details { 0.0f, (float) notch * 50.0f / 256.0f, false, false, false };
    window.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, eventTime, details);
}

void ScreenMouse::click (juce::Component& target, int button, int keys, int clicks)
{
    auto& window = *target.getTopLevelComponent();
    startGesture();

    // JUCE takes the keys held from its record of the keyboard, the buttons from the event.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (keys);
    const auto at = centreIn (window, target);
    move (window, at, juce::ModifierKeys (keys));

    for (int i = 0; i < clicks; ++i)
    {
        move (window, at, juce::ModifierKeys (keys | button));
        move (window, at, juce::ModifierKeys (keys));
    }

    juce::ModifierKeys::currentModifiers = {};
}
