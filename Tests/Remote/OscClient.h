#pragma once

#include <juce_osc/juce_osc.h>

#include <functional>
#include <optional>

/** A remote client on loopback built from JUCE's own OSC classes, as a tablet app would be: it
    sends from the port it listens on, and keeps every message it is sent. */
class OscClient : private juce::OSCReceiver::Listener<juce::OSCReceiver::MessageLoopCallback>
{
public:
    explicit OscClient (int panelPort);
    ~OscClient() override;

    int getPort() const { return socket.getBoundPort(); }

    bool send (const juce::OSCMessage& message) { return sender.send (message); }
    /** Bytes that need not be OSC at all. */
    void sendRaw (const void* data, int size) { socket.write ("127.0.0.1", panelPort, data, size); }

    /** Runs the message loop until a message to this address arrives whose first argument
        satisfies the check (or any, without one); that message. */
    std::optional<juce::OSCMessage> waitFor (const juce::String& address, std::function<bool (const juce::OSCArgument&)> check = {});

    /** The latest message to this address among those received so far; null for none. */
    const juce::OSCMessage* latest (const juce::String& address) const;

    std::vector<juce::OSCMessage> received;

private:
    void oscMessageReceived (const juce::OSCMessage& message) override { received.push_back (message); }

    int panelPort;
    juce::DatagramSocket socket;
    juce::OSCSender sender;
    juce::OSCReceiver receiver;
};

/** A UDP port on 127.0.0.1 that nothing was bound to a moment ago. */
int freeLoopbackPort();
