#pragma once

#include <juce_osc/juce_osc.h>

#include <functional>
#include <optional>

/** A remote client on loopback built from JUCE's own OSC classes, as a tablet app would be: it
    sends from the port it listens on, and keeps every message it is sent. */
class OscClient : private juce::OSCReceiver::Listener<juce::OSCReceiver::MessageLoopCallback>
{
public:
    /** Sends and listens on a port of its own at `address`, any of 127/8 on loopback. */
    explicit OscClient (int panelPort, const juce::String& address = "127.0.0.1");
    ~OscClient() override;

    int getPort() const { return socket.getBoundPort(); }

    bool send (const juce::OSCMessage& message) { return sender.send (message); }
    bool send (const juce::OSCBundle& bundle) { return sender.send (bundle); }
    /** Bytes that need not be OSC at all. */
    void sendRaw (const void* data, int size) { socket.write ("127.0.0.1", panelPort, data, size); }
    /** How many messages to this address have come so far. */
    int count (const juce::String& address) const;

    /** Runs the message loop until a message to this address arrives whose first argument
        satisfies the check (or any, without one); that message. */
    std::optional<juce::OSCMessage> waitFor (const juce::String& address, std::function<bool (const juce::OSCArgument&)> check = {});

    /** The latest message to this address among those received so far; null for none. */
    const juce::OSCMessage* latest (const juce::String& address) const;

    std::vector<juce::OSCMessage> received;
    /** Sends every message it gets back where it sends, as some applications do. */
    bool echoes = false;

private:
    void oscMessageReceived (const juce::OSCMessage& message) override
    {
        received.push_back (message);
        if (echoes)
            sender.send (message);
    }

    int panelPort;
    juce::DatagramSocket socket;
    juce::OSCSender sender;
    juce::OSCReceiver receiver;
};

/** A UDP port on 127.0.0.1 that nothing was bound to a moment ago. */
int freeLoopbackPort();

/** Sends a datagram to 127.0.0.1 that claims to come from `fromAddress`:`fromPort`, as anyone
    on a network can; false when this process may not forge (no CAP_NET_RAW). */
bool sendForged (const juce::String& fromAddress, int fromPort, int toPort, const std::vector<char>& payload);
