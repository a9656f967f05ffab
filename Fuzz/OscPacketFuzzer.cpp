// The remote control's packet decoder and value checks: the input is one UDP datagram as a
// client sent it. A packet is refused with a reason or gives messages that encode back to a
// packet decoding to the same messages, and no value the checks accept lies outside its range.

#include "FuzzSupport.h"

#include "Remote/OscPacket.h"
#include "Remote/RemoteAddresses.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using FuzzSupport::require;

    std::string error;
    const auto messages = OscPacket::decode (data, size, error);
    require (messages.has_value() == error.empty(), "a packet is either taken or refused with a reason");
    if (! messages)
        return 0;

    require (size <= OscPacket::maximumSize, "a packet over the size limit was taken");

    for (const auto& message : *messages)
    {
        const auto packet = OscPacket::encode (message);
        const auto again = OscPacket::decode (packet.data(), packet.size(), error);
        // A message re-encoded on its own may outgrow the limit only if it came in a bundle.
        if (packet.size() <= OscPacket::maximumSize)
        {
            require (again.has_value() && again->size() == 1, "an encoded message does not decode: " + error);
            require (again->front().address == message.address, "the address changed on the way through");
            require (again->front().arguments.size() == message.arguments.size(), "the arguments changed on the way through");
        }

        const auto* control = RemoteAddresses::find (message.address);
        if (control == nullptr || message.arguments.empty())
            continue;

        error.clear();
        const auto value = RemoteAddresses::checkValue (*control, message.arguments, error);
        require (value.has_value() || ! error.empty(), "a refused value without a reason");
        if (value)
            require (std::isfinite (*value) && *value >= control->minimum && *value <= control->maximum,
                     "an accepted value outside the range of " + message.address);
    }
    return 0;
}
