#pragma once

#include <juce_core/juce_core.h>

/** How the models write and read their attributes in the state and preset documents. A number
    that is missing, not a number from end to end, not finite, or outside the range the reader
    gives reads as missing, so the caller's default applies and no such value can reach a model
    or the device. */
namespace SettingsAttributes
{
/** Up to nine significant digits, as "%.9g" writes them in the C locale: -128 is written
    "-128", 0.5 "0.5", whatever the user's locale. */
juce::String formatDecimal (double value);

void setDecimal (juce::XmlElement& element, const juce::Identifier& name, double value);
void setBool (juce::XmlElement& element, const juce::Identifier& name, bool value);

double getDecimal (const juce::XmlElement& element, const juce::Identifier& name, double defaultValue, double minimum, double maximum);
/** A whole number from minimum to maximum. */
int getInt (const juce::XmlElement& element, const juce::Identifier& name, int defaultValue, int minimum, int maximum);
} // namespace SettingsAttributes
