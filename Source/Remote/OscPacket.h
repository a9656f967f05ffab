#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

/*  OSC 1.0 messages as they travel in one UDP datagram. The decoder is strict, because its input
    comes from the network: every string must be NUL-terminated and padded to four bytes, every
    argument must be whole, nothing may follow the last one, and only the argument types the panel
    can use are taken (int32, float32, string, true and false). A bundle is taken as its messages
    in order, nested bundles too, and its time tag is ignored: the panel schedules nothing, and
    some clients (liblo's oscsendfile) send every message in a bundle stamped with the time.
*/
namespace OscPacket
{
/** The largest datagram taken. Every message of the address space fits in a few hundred bytes,
    so this is far below JUCE's 64 KiB receive buffer and the UDP limit. */
constexpr size_t maximumSize = 1024;

using Argument = std::variant<int32_t, float, std::string, bool>;

struct Message
{
    std::string address;
    std::vector<Argument> arguments;
};

/** The messages a datagram holds, one or a bundle's; nothing, with `error` saying why, when any
    part of it is malformed. */
std::optional<std::vector<Message>> decode (const void* data, size_t size, std::string& error);

/** The datagram of a message. */
std::vector<char> encode (const Message& message);
} // namespace OscPacket
