/*
 * Checks the remote-control settings and the IPv4 text in them: isValid applies the port and count
 * limits, isInterfaceAddress to a network listening address and isIPv4Address to each allowed
 * sender, and canonicalIPv4Address rewrites accepted text as the socket names senders.
 */
#include "RemoteSettings.h"

bool RemoteSettings::operator== (const RemoteSettings& other) const
{
    return enabled == other.enabled && port == other.port && networkAddress == other.networkAddress && allowed == other.allowed;
}

bool RemoteSettings::isValid() const
{
    if (port < 1 || port > 65535 || allowed.size() > maximumAllowed)
        return false;
    if (! isThisComputerOnly() && ! isInterfaceAddress (networkAddress))
        return false;
    // The allowed addresses are checked whether or not the panel listens on a network.
    for (const auto& address : allowed)
        if (! isIPv4Address (address))
            return false;
    return true;
}

bool RemoteSettings::isIPv4Address (const juce::String& text)
{
    const auto parts = juce::StringArray::fromTokens (text, ".", {});
    if (parts.size() != 4)
        return false;

    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789") || part.getIntValue() > 255)
            return false;
    return true;
}

bool RemoteSettings::isInterfaceAddress (const juce::String& text)
{
    if (! isIPv4Address (text))
        return false;

    // 0 is "this network" (0.0.0.0 binds every interface); from 224 on, multicast groups, then
    // reserved addresses, the broadcast address among them.
    const auto first = text.upToFirstOccurrenceOf (".", false, false).getIntValue();
    return first != 0 && first < 224;
}

juce::String RemoteSettings::canonicalIPv4Address (const juce::String& text)
{
    juce::StringArray parts;
    // Each part is reread as a number, which drops leading zeros; the text is expected to have
    // passed isIPv4Address.
    for (const auto& part : juce::StringArray::fromTokens (text, ".", {}))
        parts.add (juce::String (part.getIntValue()));
    return parts.joinIntoString (".");
}
