// What the computer's USB stack and sound driver send the Ko40 when it arrives and when a stream
// starts, and what the Ko40 answers: each case is a line in the trace's form, the request
// followed by the answer it must get.

#include "USB/UsbBackend.h"
#include "VirtualDevice/VirtualKo40.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
/** Sends the request of a trace line and gives the line of what the Ko40 answered. */
std::string answer (VirtualKo40& device, const std::string& line)
{
    std::istringstream fields (line);
    std::string direction, type, request, value, index, bytes;
    unsigned length = 0;
    fields >> direction >> type >> request >> value >> index >> length >> bytes;

    std::vector<uint8_t> data (length);
    for (size_t i = 0; direction == "OUT" && i < data.size(); ++i)
        data[i] = (uint8_t) std::stoul (bytes.substr (2 * i, 2), nullptr, 16);

    const auto bmRequestType = (uint8_t) std::stoul (type, nullptr, 16);
    const auto bRequest = (uint8_t) std::stoul (request, nullptr, 16);
    const auto wValue = (uint16_t) std::stoul (value, nullptr, 16);
    const auto wIndex = (uint16_t) std::stoul (index, nullptr, 16);
    const int result = device.handleControlTransfer (bmRequestType, bRequest, wValue, wIndex, data.data(), (uint16_t) length);
    return usb::formatTransfer (bmRequestType, bRequest, wValue, wIndex, (uint16_t) length, data.data(), result);
}

void expectAnswers (VirtualKo40& device, std::initializer_list<const char*> lines)
{
    for (const std::string line : lines)
        EXPECT_EQ (answer (device, line), line);
}
} // namespace

TEST (HostRequests, EveryClockGivesItsSampleRatesAndTakesOnlyThose)
{
    VirtualKo40 device;

    expectAnswers (device,
                   {
                       // The current rate, from each clock.
                       "IN a1 01 0100 2900 4 80bb0000 4",
                       "IN a1 01 0100 2a00 4 80bb0000 4",
                       "IN a1 01 0100 2b00 4 80bb0000 4",
                       // The rates: their number first, then each one a sub-range of its own.
                       "IN a1 02 0100 2900 2 0400 2",
                       "IN a1 02 0100 2a00 50 0400"
                       "44ac000044ac000000000000"
                       "80bb000080bb000000000000"
                       "885801008858010000000000"
                       "007701000077010000000000 50",
                       // Each accepted rate, set on any clock, is the rate every clock reads.
                       "OUT 21 01 0100 2900 4 44ac0000 4",
                       "IN a1 01 0100 2b00 4 44ac0000 4",
                       "OUT 21 01 0100 2a00 4 88580100 4",
                       "IN a1 01 0100 2900 4 88580100 4",
                       "OUT 21 01 0100 2b00 4 00770100 4",
                       "IN a1 01 0100 2a00 4 00770100 4",
                       "OUT 21 01 0100 2900 4 80bb0000 4",
                       // Other rates, and a rate in three bytes, are refused and change nothing.
                       "OUT 21 01 0100 2900 4 007d0000 -9",
                       "OUT 21 01 0100 2900 4 00ee0200 -9",
                       "OUT 21 01 0100 2900 3 44ac00 -9",
                       "IN a1 01 0100 2900 4 80bb0000 4",
                       // Validity as before: the internal clock, not an unlocked optical one.
                       "IN a1 01 0200 2900 1 01 1",
                       "IN a1 01 0200 2a00 1 00 1",
                   });

    EXPECT_EQ (device.getState().sampleRate, 48000);
}

TEST (HostRequests, ConfigurationAndAlternateSettingsAsTheHostSetsThem)
{
    VirtualKo40 device;

    expectAnswers (device,
                   {
                       // On arrival the Ko40 is not configured, and its interfaces cannot be asked.
                       "IN 80 08 0000 0000 1 00 1",
                       "IN 81 0a 0000 0001 1 - -9",
                       "OUT 01 0b 0001 0001 0 - -9",
                       "IN 80 06 0600 0000 10 0a060002ef0201400100 10",
                       "OUT 00 09 0002 0000 0 - -9",
                       "OUT 00 09 0001 0000 0 - 0",
                       "IN 80 08 0000 0000 1 01 1",
                       // Bus-powered, without remote wake-up.
                       "IN 80 00 0000 0000 2 0000 2",
                       "OUT 00 03 0001 0000 0 - -9",
                       "IN 81 00 0000 0002 2 0000 2",
                       // The playback endpoint exists only in the streaming setting.
                       "IN 82 00 0000 0001 2 - -9",
                       "OUT 01 0b 0001 0001 0 - 0",
                       "IN 81 0a 0000 0001 1 01 1",
                       "IN 82 00 0000 0001 2 0000 2",
                       "OUT 02 03 0000 0001 0 - 0",
                       "IN 82 00 0000 0001 2 0100 2",
                       "OUT 02 01 0000 0001 0 - 0",
                       "IN 82 00 0000 0001 2 0000 2",
                       "IN 82 00 0000 0081 2 - -9",
                       "OUT 01 0b 0001 0002 0 - 0",
                       "IN 82 00 0000 0081 2 0000 2",
                       // Settings that do not exist.
                       "OUT 01 0b 0002 0001 0 - -9",
                       "OUT 01 0b 0001 0000 0 - -9",
                       "OUT 01 0b 0000 0003 0 - 0",
                       "OUT 01 0b 0000 0004 0 - -9",
                       // Configured again, every interface starts over in its setting 0.
                       "OUT 00 09 0001 0000 0 - 0",
                       "IN 81 0a 0000 0001 1 00 1",
                       "IN 81 0a 0000 0002 1 00 1",
                   });

    // Re-enumerated, it waits for the host to configure it again.
    device.powerCycle();
    expectAnswers (device, { "IN 80 08 0000 0000 1 00 1" });
}

TEST (HostRequests, StreamingEndpointsHaveTheClassDescriptorAndRoomForNinetySixKilohertz)
{
    const auto config = VirtualKo40().getConfigDescriptor();

    // Each streaming endpoint: room for half again the 12 frames of a microframe at 96 kHz, as
    // Linux allows for, in 4-byte subslots; then the 8-byte class-specific descriptor.
    struct Endpoint
    {
        int address, maxPacketSize;
    };
    std::vector<Endpoint> found;
    for (size_t pos = 0; pos + 5 < config.size() && config[pos] > 0; pos += config[pos])
    {
        if (config[pos + 1] != 0x05)
            continue;

        const size_t next = pos + config[pos];
        ASSERT_LT (next + 2, config.size());
        EXPECT_EQ (config[next], 8) << "class-specific endpoint descriptor length";
        EXPECT_EQ (config[next + 1], 0x25);
        EXPECT_EQ (config[next + 2], 0x01);
        found.push_back ({ config[pos + 2], config[pos + 4] | (config[pos + 5] << 8) });
    }

    ASSERT_EQ (found.size(), 2u);
    EXPECT_EQ (found[0].address, 0x01);
    EXPECT_GE (found[0].maxPacketSize, 18 * 4 * VirtualKo40::numOutputs);
    EXPECT_EQ (found[1].address, 0x81);
    EXPECT_GE (found[1].maxPacketSize, 18 * 4 * VirtualKo40::numRecordChannels);
}
