#include "CustomScaledFader.h"

#include <cmath>

CustomScaledFader::CustomScaledFader (const juce::String& componentName)
    : SteppedSlider (componentName)
{
}

CustomScaledFader::CustomScaledFader (const juce::String& componentName, const juce::Array<double>* newScale)
    : SteppedSlider (componentName)
    , scale (newScale)
{
}

void CustomScaledFader::setScale (const juce::Array<double>* newScale)
{
    scale = newScale;
}

double CustomScaledFader::proportionOfLengthToValue (double proportion)
{
    if (scale == nullptr || scale->isEmpty())
        return 0.0;

    // No interpolation: the fader steps from entry to entry, and only the very top reaches the last.
    // An entry's own proportion (i / last) times last may come out a hair below i: it must still
    // give entry i, or a click that does not move the fader would step it down.
    const auto last = scale->size() - 1;
    const auto index = juce::jlimit (0, last, (int) std::floor (last * proportion + 1.0e-9));
    return scale->getUnchecked (index);
}

double CustomScaledFader::valueToProportionOfLength (double value)
{
    if (scale == nullptr || scale->size() < 2)
        return 0.0;

    // A value between two entries is drawn at the higher one.
    const auto last = scale->size() - 1;
    int i = 0;

    while (i < last && scale->getUnchecked (i) < value)
        ++i;

    return (double) i / last;
}

double CustomScaledFader::valueSteppedFrom (double value, int notches)
{
    if (scale == nullptr || scale->isEmpty())
        return value;

    // From the entry the fader is drawn at, so a step from a value between entries lands on one.
    const auto last = scale->size() - 1;
    const auto index = (int) std::lround (valueToProportionOfLength (value) * last);
    return scale->getUnchecked (juce::jlimit (0, last, index + notches));
}
