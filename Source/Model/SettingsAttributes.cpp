#include "SettingsAttributes.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace SettingsAttributes
{
void setDecimal (juce::XmlElement& element, const juce::Identifier& name, double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", value);
    element.setAttribute (name, juce::String (text));
}

void setBool (juce::XmlElement& element, const juce::Identifier& name, bool value)
{
    element.setAttribute (name, value ? "1" : "0");
}

double getDecimal (const juce::XmlElement& element, const juce::Identifier& name, double defaultValue)
{
    if (! element.hasAttribute (name))
        return defaultValue;

    const auto value = element.getStringAttribute (name).getDoubleValue();
    return std::isfinite (value) ? value : defaultValue;
}

int getInt (const juce::XmlElement& element, const juce::Identifier& name, int defaultValue)
{
    if (! element.hasAttribute (name))
        return defaultValue;

    // Read wide, so that a huge number cannot wrap round into a valid-looking one.
    const auto value = element.getStringAttribute (name).getDoubleValue();

    if (! std::isfinite (value)
        || value < (double) std::numeric_limits<int>::min()
        || value > (double) std::numeric_limits<int>::max())
        return defaultValue;

    return (int) value;
}
} // namespace SettingsAttributes
