#pragma once

#include <juce_core/juce_core.h>

/** How the models write and read their attributes in the state and preset documents. A number
    that is missing, not finite, or an integer beyond the int range reads as missing, so the
    caller's default applies and no such value can reach the device. */
namespace SettingsAttributes
{
/** Up to nine significant digits ("%.9g"): -128 is written "-128", 0.5 "0.5". */
void setDecimal (juce::XmlElement& element, const juce::Identifier& name, double value);
void setBool (juce::XmlElement& element, const juce::Identifier& name, bool value);

double getDecimal (const juce::XmlElement& element, const juce::Identifier& name, double defaultValue);
int getInt (const juce::XmlElement& element, const juce::Identifier& name, int defaultValue);
} // namespace SettingsAttributes
