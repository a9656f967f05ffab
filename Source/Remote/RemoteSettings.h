#pragma once

#include <juce_core/juce_core.h>

/** Whether and where the panel takes remote control, as the user chose it. */
struct RemoteSettings
{
    bool enabled = false;
    int port = defaultPort;
    /** The IPv4 address of the network interface to listen on; empty for this computer only. */
    juce::String networkAddress;
    /** The senders allowed when listening on a network; empty allows none. */
    juce::StringArray allowed;

    bool isThisComputerOnly() const { return networkAddress.isEmpty(); }
    bool operator== (const RemoteSettings& other) const;
    bool operator!= (const RemoteSettings& other) const { return ! operator== (other); }

    /** A port, the interface's address and every allowed address that can be used; on a network
        at most maximumAllowed senders. */
    bool isValid() const;

    /** An IPv4 address one interface can have: none of 0.x (0.0.0.0 is every interface), no
        multicast group, no reserved one such as the broadcast 255.255.255.255. Whether this
        computer has it is known only when listening starts. */
    static bool isInterfaceAddress (const juce::String& text);

    /** Four decimal numbers from 0 to 255 with dots between, as the socket takes them. */
    static bool isIPv4Address (const juce::String& text);
    /** Such an address as the socket names a sender: "010.0.0.5" is "10.0.0.5". */
    static juce::String canonicalIPv4Address (const juce::String& text);

    static constexpr int defaultPort = 9040;
    static constexpr int maximumAllowed = 64;
};
