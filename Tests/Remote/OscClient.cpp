/*
 * A loopback OSC client for tests, plus two free helpers. The client sends and receives through a
 * single datagram socket, so the panel sees each message come from the same port it answers to.
 * The receiver's listener appends every incoming message to received; waitFor, latest and count
 * only read that vector. freeLoopbackPort picks a port to hand to the panel. sendForged builds an
 * IPv4 and UDP datagram by hand on a raw socket, so its source address and port are whatever the
 * caller names.
 */
#include "OscClient.h"

#include "TestHelpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

OscClient::OscClient (int port, const juce::String& address)
    : panelPort (port)
{
    // Port 0 lets the system choose a free port, and getPort reports which one. The address may be
    // any 127/8 address, which gives a test a second sender on loopback.
    socket.bindToPort (0, address);
    // The sender and receiver are bound to this one socket, so the panel's replies to the source
    // port come back into received.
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
    // seen persists between polls, so each message is tested once however often the pump calls the
    // lambda, and scanning stops at the first match. When 20000 ms pass with no match, the result
    // is nullopt.
    size_t seen = 0;
    std::optional<juce::OSCMessage> found;

    TestHelpers::pumpUntil ([&]
                            {
                                for (; seen < received.size() && ! found; ++seen)
                                {
                                    const auto& message = received[seen];
                                    // With a check given, a message that has no arguments can
                                    // never match.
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
    // Searching backwards gives the newest match. The pointer points into received, so a later
    // clear or push_back can invalidate it.
    for (auto it = received.rbegin(); it != received.rend(); ++it)
        if (it->getAddressPattern().toString() == address)
            return &*it;
    return nullptr;
}

int OscClient::count (const juce::String& address) const
{
    return (int) std::count_if (received.begin(), received.end(), [&] (const juce::OSCMessage& message)
                                { return message.getAddressPattern().toString() == address; });
}

int freeLoopbackPort()
{
    // The probe socket is destroyed on return, which releases the port for the caller to bind
    // afterwards.
    juce::DatagramSocket probe;
    probe.bindToPort (0, "127.0.0.1");
    return probe.getBoundPort();
}

bool sendForged (const juce::String& fromAddress, int fromPort, int toPort, const std::vector<char>& payload)
{
    const int raw = ::socket (AF_INET, SOCK_RAW, IPPROTO_RAW);
    // Opening a raw socket needs CAP_NET_RAW. Without it, this returns false before anything is
    // built.
    if (raw < 0)
        return false;

    // IPv4 header (the kernel fills in its checksum), then UDP without a checksum.
    std::vector<uint8_t> packet (28 + payload.size());
    // Writes a 16-bit value big-endian. The packet is a 20-byte IPv4 header and an 8-byte UDP
    // header (28 bytes) followed by the payload.
    const auto put16 = [&packet] (size_t at, int value)
    {
        packet[at] = (uint8_t) (value >> 8);
        packet[at + 1] = (uint8_t) value;
    };
    packet[0] = 0x45; // version 4, five words
    // The IP total length counts both headers and the payload; a 16-byte payload gives 44.
    put16 (2, (int) packet.size());
    packet[8] = 64; // time to live
    packet[9] = IPPROTO_UDP;
    in_addr from {}, to {};
    inet_pton (AF_INET, fromAddress.toRawUTF8(), &from);
    inet_pton (AF_INET, "127.0.0.1", &to);
    // IPv4 carries its source address in bytes 12–15 and its destination in bytes 16–19. The
    // source is the claimed one, not this host's.
    std::memcpy (&packet[12], &from, 4);
    std::memcpy (&packet[16], &to, 4);
    put16 (20, fromPort);
    put16 (22, toPort);
    // The UDP length covers its own 8 header bytes plus the payload. Bytes 26–27 stay zero, which
    // means no UDP checksum.
    put16 (24, 8 + (int) payload.size());
    std::memcpy (&packet[28], payload.data(), payload.size());

    sockaddr_in destination {};
    destination.sin_family = AF_INET;
    destination.sin_addr = to;
    const auto sent = ::sendto (raw, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*> (&destination), sizeof (destination));
    ::close (raw);
    // Reports success only when sendto took the whole datagram.
    return sent == (ssize_t) packet.size();
}
