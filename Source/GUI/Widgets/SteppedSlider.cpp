#include "SteppedSlider.h"

int SteppedSlider::notchesOf (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (e.mods.isShiftDown() || wheel.isInertial || wheel.deltaY == 0.0f || std::abs (wheel.deltaX) > std::abs (wheel.deltaY))
        return 0;

    const auto up = (wheel.deltaY > 0.0f) != wheel.isReversed;
    return up ? 1 : -1;
}

double SteppedSlider::valueSteppedFrom (double value, int notches)
{
    // On the grid of steps, so that a notch up and one down come back to the same value; divided
    // rather than multiplied, so that 35 hundredths is exactly what 0.35 reads as.
    const auto stepsPerUnit = 1.0 / wheelStep;
    return juce::jlimit (getMinimum(), getMaximum(), (std::round (value * stepsPerUnit) + notches) / stepsPerUnit);
}

void SteppedSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto notches = notchesOf (e, wheel);
    if (notches == 0 || ! isEnabled() || e.mods.isAnyMouseButtonDown())
    {
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }

    const auto value = valueSteppedFrom (getValue(), notches);
    if (value == getValue())
        return;

    const ScopedDragNotification drag (*this);
    setValue (value, juce::sendNotificationSync);
}
