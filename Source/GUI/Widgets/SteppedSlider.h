#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A slider the mouse wheel moves by whole steps: one notch, one step, one change, announced as
    a drag of its own so that it is one step of the undo history too. A sideways wheel, or Shift
    held, goes on to the parent, which may scroll. */
class SteppedSlider : public juce::Slider
{
public:
    using juce::Slider::Slider;

    /** How far one notch moves a plain slider (pans 1% of their travel). */
    void setWheelStep (double step) { wheelStep = step; }

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    /** +1 for a notch away from the user, -1 towards, 0 for one that is not this slider's. */
    static int notchesOf (const juce::MouseEvent&, const juce::MouseWheelDetails&);

protected:
    /** The value `notches` steps away, within the range. */
    virtual double valueSteppedFrom (double value, int notches);

private:
    double wheelStep = 0.01;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SteppedSlider)
};
