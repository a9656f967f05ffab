#include "OscClient.h"

#include "TestHelpers.h"

OscClient::OscClient (int port)
    : panelPort (port)
{
    socket.bindToPort (0, "127.0.0.1");
    sender.connectToSocket (socket, "127.0.0.1", panelPort);
    receiver.connectToSocket (socket);
    receiver.addListener (this);
}

OscClient::~OscClient()
{
    receiver.removeListener (this);
    receiver.disconnect();
}

std::optional<juce::OSCMessage> OscClient::waitFor (const juce::String& address, std::function<bool (const juce::OSCArgument&)> check)
{
    size_t seen = 0;
    std::optional<juce::OSCMessage> found;

    TestHelpers::pumpUntil ([&]
                            {
                                for (; seen < received.size() && ! found; ++seen)
                                {
                                    const auto& message = received[seen];
                                    if (message.getAddressPattern().toString() == address
                                        && (! check || (! message.isEmpty() && check (message[0]))))
                                        found = message;
                                }
                                return found.has_value(); },
                            20000);
    return found;
}

const juce::OSCMessage* OscClient::latest (const juce::String& address) const
{
    for (auto it = received.rbegin(); it != received.rend(); ++it)
        if (it->getAddressPattern().toString() == address)
            return &*it;
    return nullptr;
}

int freeLoopbackPort()
{
    juce::DatagramSocket probe;
    probe.bindToPort (0, "127.0.0.1");
    return probe.getBoundPort();
}
