#include "SettingsAttributes.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

namespace SettingsAttributes
{
namespace
{
    /** The attribute as a number, only if the whole text is one. */
    std::optional<double> readNumber (const juce::XmlElement& element, const juce::Identifier& name)
    {
        if (! element.hasAttribute (name))
            return std::nullopt;

        // JUCE's reader lets a long exponent overflow its counter, so the standard one reads it.
        const auto text = element.getStringAttribute (name).trim().toStdString();
        const auto* first = text.data() + (text.size() > 1 && text[0] == '+' && text[1] != '-' ? 1 : 0);
        const auto* last = text.data() + text.size();

        double value = 0;
        const auto [end, error] = std::from_chars (first, last, value);

        if (first == last || error != std::errc() || end != last || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }
} // namespace

juce::String formatDecimal (double value)
{
    char text[32];
    const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::general, 9);
    return juce::String (text, (size_t) (result.ptr - text));
}

void setDecimal (juce::XmlElement& element, const juce::Identifier& name, double value)
{
    element.setAttribute (name, formatDecimal (value));
}

void setBool (juce::XmlElement& element, const juce::Identifier& name, bool value)
{
    element.setAttribute (name, value ? "1" : "0");
}

double getDecimal (const juce::XmlElement& element, const juce::Identifier& name, double defaultValue, double minimum, double maximum)
{
    const auto value = readNumber (element, name);
    return value && *value >= minimum && *value <= maximum ? *value : defaultValue;
}

int getInt (const juce::XmlElement& element, const juce::Identifier& name, int defaultValue, int minimum, int maximum)
{
    // Read wide, so that a huge number cannot wrap round into a valid-looking one.
    const auto value = readNumber (element, name);

    if (! value || *value != std::floor (*value) || *value < minimum || *value > maximum)
        return defaultValue;

    return (int) *value;
}
} // namespace SettingsAttributes
