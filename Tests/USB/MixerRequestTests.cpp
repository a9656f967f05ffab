/*
 * Drives mixer writes and reads through the library against the virtual Ko40, then checks both the
 * traced wire lines and the state the device ends up in. Levels travel as signed 16-bit counts of
 * 1/256 dB. The library caches node, selector and route values, skips a write equal to what it
 * holds, and leaves the cache alone when a write fails or is refused. Meter blocks read back
 * follow the input signals set on the device and the node gains set here.
 */
#include "VirtualDeviceFixture.h"

#include <cmath>
#include <functional>
#include <limits>

using MixerRequestTest = VirtualDeviceTest;

TEST_F (MixerRequestTest, LevelsTravelAsTruncatedSixteenBitCounts)
{
    connect();

    struct Case
    {
        double dB;
        const char* wire; // little-endian bytes of the node write
        // What the device holds after decoding the wire count. It differs from dB wherever
        // truncation or clamping applies.
        double readBack;
    };
    // Worked examples: -6.0 × 256 = -1536 = 0xfa00, sent low byte first as "00fa". -3.3 × 256 =
    // -844.8, which truncates to -844 = 0xfcb4, sent as "b4fc". 200 saturates the field at 0x7fff.
    const Case cases[] = {
        { -128.0, "0080", -128.0 },
        { -6.0, "00fa", -6.0 },
        { -0.5, "80ff", -0.5 },
        { 0.0, "0000", 0.0 },
        { 6.0, "0006", 6.0 },
        { -3.3, "b4fc", -844 / 256.0 }, // off the 1/256 grid: truncated toward zero
        { 0.003, "0000", 0.0 },
        { -200.0, "0080", -128.0 }, // beyond the field: clamped
        { 200.0, "ff7f", 6.0 }, // clamped on the wire, and the device keeps its own range
    };

    unsigned node = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dB);
        ++node;
        usb_mixer_set_value (0, node, 1.0); // a value no case asks for, so that the cache never hides a write
        clearWire();
        EXPECT_EQ (usb_mixer_set_value (0, node, c.dB), 0);

        char expected[64];
        // The node sits in wValue's low byte after 0x01, so node 9 goes out as 0109.
        std::snprintf (expected, sizeof (expected), "OUT 21 01 01%02x 3c00 2 %s 2", node, c.wire);
        ASSERT_EQ (wire(), std::vector<std::string> { expected });
        // The cache keeps the requested dB rather than the truncated one: -3.3 reads back as -3.3
        // while the device holds -844/256.
        EXPECT_EQ (usb_mixer_get_value (0, node), c.dB) << "the cache holds what was asked";
        EXPECT_DOUBLE_EQ (device->getState().nodes[node], c.readBack);
    }

    // NaN and infinity are refused before any transfer, and node 50 keeps the -128.0 it had after
    // connecting.
    for (double notANumber : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        clearWire();
        EXPECT_EQ (usb_mixer_set_value (0, 50, notANumber), -1);
        EXPECT_TRUE (wire().empty());
        EXPECT_EQ (usb_mixer_get_value (0, 50), -128.0);
    }

    // The reverse conversion divides by 256: -32768 gives -128, 1536 gives 6 and -128 gives -0.5.
    EXPECT_EQ (usb_wire_to_db (-32768), -128.0);
    EXPECT_EQ (usb_wire_to_db (1536), 6.0);
    EXPECT_EQ (usb_wire_to_db (-128), -0.5);
}

TEST_F (MixerRequestTest, NodeCacheSkipsEqualValues)
{
    connect();

    // Node 10 held -128.0 after connecting, so only this first write goes out. The repeat and
    // -0.0, which compares equal to 0.0, are skipped, and so is node 11, which already holds
    // -128.0.
    usb_mixer_set_value (0, 10, 0.0);
    usb_mixer_set_value (0, 10, 0.0);
    usb_mixer_set_value (0, 10, -0.0);
    usb_mixer_set_value (0, 11, -128.0); // what the connection read
    EXPECT_EQ (wire(), std::vector<std::string> { "OUT 21 01 010a 3c00 2 0000 2" });
}

TEST_F (MixerRequestTest, AFailedWriteIsReportedAndLeavesTheCacheAsTheDeviceHasIt)
{
    connect();

    struct Case
    {
        const char* what;
        std::function<int()> write;
        std::function<bool()> cacheUnchanged;
    };
    const Case cases[] = {
        { "node", []
          { return usb_mixer_set_value (0, 12, -10.0); },
          []
          { return usb_mixer_get_value (0, 12) == -128.0; } },
        { "selector", []
          { return usb_mixsel_set_state (0, 3, 5); },
          []
          { return usb_mixsel_get_state (0, 3) == 17 && std::string (usb_mixer_get_input_name (0, 3)) == "AUD - Digi 2"; } },
        { "audio-output route", []
          { return usb_set_aud_channel_map (2, 26); },
          []
          { return usb_get_aud_channel_map (2) == 2; } },
        { "record route", []
          { return usb_set_usb_channel_map (1, 3); },
          []
          { return usb_get_usb_channel_map (1) == 15; } },
        { "input cut", []
          { return usb_mixer_set_input_mute (0, 4, 1); },
          nullptr },
        { "input solo", []
          { return usb_mixer_set_input_solo (0, 4, 1); },
          nullptr },
        { "channel map", []
          { return dev_set_channel_map (0, 24, 51); },
          nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every libusb failure kind must make the write return -1 and leave the cache as the
        // device still has it. The cases without a check verify only the return.
        for (int error : { LIBUSB_ERROR_PIPE, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_IO, LIBUSB_ERROR_NO_DEVICE })
        {
            device->failTransfers (error);
            EXPECT_EQ (c.write(), -1);
            if (c.cacheUnchanged)
                EXPECT_TRUE (c.cacheUnchanged());
        }

        // The same write is not skipped afterwards: the device never took it.
        clearWire();
        // A failed write never updated the cache, so the retry is not taken for a repeat and sends
        // exactly one transfer.
        EXPECT_EQ (c.write(), 0);
        EXPECT_EQ (wire().size(), 1u);
    }
}

TEST_F (MixerRequestTest, SelectorRenamesTheMixerInput)
{
    connect();

    usb_mixsel_set_state (0, 3, 5);
    // The selector goes in wValue's low byte after 0x06 and the source as one data byte. The mixer
    // input's name then follows the chosen source.
    EXPECT_EQ (wire(), std::vector<std::string> { "OUT 21 01 0603 3200 1 05 1" });
    EXPECT_STREQ (usb_mixer_get_input_name (0, 3), "DAW - DAW 6");
    EXPECT_EQ (usb_mixsel_get_state (0, 3), 5);
    EXPECT_EQ (device->getState().selector[3], 5);
}

TEST_F (MixerRequestTest, RoutingMapsAreCachedPerOutput)
{
    connect();

    usb_set_aud_channel_map (3, 31);
    usb_set_aud_channel_map (3, 31);
    // Output 4 already routes to 4 after connecting, and the repeat of 31 on output 3 hits the
    // cache, so only two transfers go out.
    usb_set_aud_channel_map (4, 4); // already routed so
    usb_set_usb_channel_map (0, 24);
    EXPECT_EQ (wire(), (std::vector<std::string> { "OUT 21 01 0003 3300 1 1f 1", "OUT 21 01 0000 3400 1 18 1" }));
    EXPECT_EQ (usb_get_aud_channel_map (3), 31);
    EXPECT_EQ (device->getState().audioMap[3], 31);
    EXPECT_EQ (device->getState().recordMap[0], 24);
}

TEST_F (MixerRequestTest, OutputVolumeReportsAFailedWrite)
{
    connect();

    EXPECT_EQ (usb_set_aud_output_volume (2, -6.0), 0);
    // -6.0 dB travels as 0xfa00, the same 1/256 dB count used for mixer nodes, with the output in
    // wValue's low byte.
    EXPECT_EQ (wire(), std::vector<std::string> { "OUT 21 01 0202 0a00 2 00fa 2" });
    EXPECT_EQ (device->getState().outputVolume[2], -6.0);

    device->failTransfers (LIBUSB_ERROR_PIPE);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (usb_set_aud_output_volume (2, -3.0), -1);
    // -9 is LIBUSB_ERROR_PIPE, printed as a failed set request.
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "ERROR :: Error detected in Set request: -9\n");
}

TEST_F (MixerRequestTest, CutAndSoloGoToUnitElevenWhateverTheMixer)
{
    connect();

    // Mixer 7 still writes to wIndex 0x0b00, the same as mixer 0. Cut uses wValue high byte 0x01
    // and solo 0x03, with the input in the low byte.
    usb_mixer_set_input_mute (7, 4, 1);
    usb_mixer_set_input_solo (0, 15, 1);
    // Unlike levels, cut and solo reads go to the device every time, as the three IN lines show.
    EXPECT_EQ (usb_mixer_get_input_mute (0, 4), 1);
    EXPECT_EQ (usb_mixer_get_input_solo (0, 15), 1);
    EXPECT_EQ (usb_mixer_get_input_solo (0, 14), 0);
    EXPECT_EQ (wire(), (std::vector<std::string> { "OUT 21 01 0104 0b00 1 01 1", "OUT 21 01 030f 0b00 1 01 1", "IN a1 01 0104 0b00 1 01 1", "IN a1 01 030f 0b00 1 01 1", "IN a1 01 030e 0b00 1 00 1" }));

    device->failTransfers (LIBUSB_ERROR_PIPE);
    // A failed read gives 0, not an error code and not the value set before.
    EXPECT_EQ (usb_mixer_get_input_mute (0, 4), 0) << "nothing arrived";
}

TEST_F (MixerRequestTest, MeterBlocksFollowSignalsAndNodeGains)
{
    connect();
    device->setInputSignal (0, 0.0);
    device->setInputSignal (1, -20.0);
    // The node index is input × 6 + mix, so Mic 2 to cue 1 right is node 9.
    usb_mixer_set_value (0, 0 * 6 + 0, 0.0); // Mic 1 to main left at unity
    usb_mixer_set_value (0, 1 * 6 + 3, -6.0); // Mic 2 to cue 1 right, 6 dB down

    const auto word = [] (const unsigned char* block, int i)
    { return block[2 * i] | (block[2 * i + 1] << 8); };
    unsigned char levels[64] = {}, mixes[64] = {}, inputPeaks[64] = {}, mixPeaks[64] = {};
    clearWire();
    EXPECT_EQ (usb_mixer_mem_get (0, 0, levels), 64);
    EXPECT_EQ (usb_mixer_mem_get (0, 1, mixes), 64);
    EXPECT_EQ (usb_mixer_mem_get (0, 2, inputPeaks), 64);
    EXPECT_EQ (usb_mixer_mem_get (0, 3, mixPeaks), 64);
    // The second read fetches block 1 with request 0x03 and the block number in wValue. Its first
    // word, 0xffff, is Mic 1 at full scale in the main mix.
    EXPECT_EQ (wire()[1].substr (0, 26), "IN a1 03 0001 3c00 64 ffff");

    EXPECT_EQ (word (levels, 0), 65535);
    // -20 dB is 65535 × 0.1 = 6553.5, which rounds to 6554.
    EXPECT_EQ (word (levels, 1), std::lround (65535 * std::pow (10.0, -20.0 / 20.0)));
    EXPECT_EQ (word (levels, 2), 0);
    EXPECT_EQ (word (mixes, 0), 65535);
    EXPECT_EQ (word (mixes, 1), 0);
    // Mic 2 at -20 dB through a -6 dB node gives 65535 × 0.1 × 0.5012 ≈ 3284.5, which rounds to
    // 3285.
    EXPECT_EQ (word (mixes, 3), std::lround (65535 * 0.1 * std::pow (10.0, -6.0 / 20.0)));
    // Peak blocks are checked byte by byte: the full-scale input and mix show 1, the quieter ones
    // 0.
    EXPECT_EQ (inputPeaks[0], 1);
    EXPECT_EQ (inputPeaks[1], 0);
    EXPECT_EQ (mixPeaks[0], 1);
    EXPECT_EQ (mixPeaks[3], 0);

    // Cutting Mic 1 takes it out of the main mix.
    usb_mixer_set_input_mute (0, 0, 1);
    usb_mixer_mem_get (0, 1, mixes);
    EXPECT_EQ (word (mixes, 0), 0);

    // Without a connection there are no tables to name the mixer: nothing is read.
    usb_mixer_disconnect();
    // The libusb code comes back in place of a byte count.
    EXPECT_EQ (usb_mixer_mem_get (0, 0, levels), LIBUSB_ERROR_NO_DEVICE);
}
