#pragma once

#include "GUI/Widgets/SteppedSlider.h"

/** A slider whose travel follows a table of values (one of the fader laws) in discrete steps;
    a wheel notch moves it one entry. The table is not copied and must outlive the fader. */
class CustomScaledFader : public SteppedSlider
{
public:
    explicit CustomScaledFader (const juce::String& componentName);
    CustomScaledFader (const juce::String& componentName, const juce::Array<double>* scale);

    void setScale (const juce::Array<double>* newScale);

    double proportionOfLengthToValue (double proportion) override;
    double valueToProportionOfLength (double value) override;

protected:
    double valueSteppedFrom (double value, int notches) override;

private:
    const juce::Array<double>* scale = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomScaledFader)
};
