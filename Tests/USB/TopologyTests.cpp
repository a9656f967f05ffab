/*
 * Builds Audio Control descriptor sets byte by byte, plugs virtual Ko40s that enumerate with them,
 * and checks what usb_mixer_connect makes of them. The checks cover mixer size, node ranges and
 * values, the selector and routing tables with their names, and the transfers on the wire. Small
 * helpers prepend lengths and join descriptors, and deviceWith wraps them in a device. setOnDevice
 * sets controls on the device before connecting, so the walk must read them back. The failure
 * cases check that bad, oversized, looping or unknown topologies and unresponsive devices end with
 * -1, nothing left connected and an init count of zero.
 */
#include "USB/DeviceIds.h"
#include "VirtualDeviceFixture.h"

#include <algorithm>
#include <cstring>

namespace
{
using Bytes = std::vector<uint8_t>;

// Prepends the length byte, which counts itself: a 9-byte body becomes a 10-byte descriptor whose
// first byte is 10.
Bytes descriptor (Bytes body)
{
    body.insert (body.begin(), (uint8_t) (body.size() + 1));
    return body;
}

Bytes inputTerminal (uint8_t id, bool fromHost, uint8_t channels, uint8_t iChannelNames)
{
    // fromHost picks one of two pairs of terminal-type bytes, channels sets the channel count, and
    // iChannelNames gives the string index of the first channel's name; the remaining bytes are
    // zero.
    return descriptor ({ 0x24, 0x02, id, (uint8_t) (fromHost ? 0x01 : 0x03), (uint8_t) (fromHost ? 0x01 : 0x06), 0, 40, channels, 0, 0, 0, 0, iChannelNames, 0, 0, 0 });
}

// A feature unit with the given source and every other field zero.
Bytes featureUnit (uint8_t id, uint8_t source) { return descriptor ({ 0x24, 0x06, id, source, 0, 0, 0, 0, 0 }); }

Bytes extensionUnit (uint8_t id, Bytes pins, uint8_t channels)
{
    // The pin count precedes the pin IDs, so the pin list's size must fit in one byte.
    Bytes body { 0x24, 0x09, id, 0, 0, (uint8_t) pins.size() };
    body.insert (body.end(), pins.begin(), pins.end());
    // After the pins come the output channel count and seven zero bytes.
    body.insert (body.end(), { channels, 0, 0, 0, 0, 0, 0, 0 });
    return descriptor (body);
}

Bytes mixerUnit (uint8_t id, Bytes pins, uint8_t outputs, uint8_t iChannelNames)
{
    // Like extensionUnit: pin count, then pin IDs, then the output count, the string index for the
    // mix names, and a 0xFF byte.
    Bytes body { 0x24, 0x04, id, (uint8_t) pins.size() };
    body.insert (body.end(), pins.begin(), pins.end());
    body.insert (body.end(), { outputs, 0, 0, 0, 0, iChannelNames, 0xFF, 0, 0 });
    return descriptor (body);
}

Bytes join (std::initializer_list<Bytes> parts)
{
    // Concatenates the parts in order into one Audio Control block.
    Bytes all;
    for (auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}

/** A Ko40 that enumerates with other Audio Control descriptors. */
std::shared_ptr<VirtualKo40> deviceWith (Bytes descriptors, std::map<int, std::string> strings = {})
{
    // Only the descriptors and strings differ from a default Ko40; strings maps string indices to
    // their text.
    VirtualKo40::Options options;
    options.audioControlDescriptors = std::move (descriptors);
    options.strings = std::move (strings);
    return std::make_shared<VirtualKo40> (options);
}

void setOnDevice (VirtualKo40& device, uint8_t unit, uint8_t cs, uint8_t cn, Bytes data)
{
    // Calls the device object directly, before any connection exists. wValue carries cs in its
    // high byte and cn in its low byte, and wIndex carries the unit in its high byte. For example,
    // cs 1, cn 45 gives wValue 0x012D. The assertion requires the device to accept bytes.
    ASSERT_GT (device.handleControlTransfer (0x21, 1, (uint16_t) (cs << 8 | cn), (uint16_t) (unit << 8), data.data(), (uint16_t) data.size()), 0);
}

/** Every table of the open connection, one entry a line. */
std::vector<std::string> tables()
{
    // Dumps the tables in a fixed order: selector sources, mixer inputs with their selector state,
    // mix names, the four values of each node, both maps' sources with their types, then both
    // maps' outputs. Comparing two such vectors compares every table at once.
    std::vector<std::string> lines;
    for (int source = 0; source < usb_mixsel_get_input_count (0); ++source)
        lines.push_back (usb_mixsel_get_input_string (0, (unsigned) source));
    for (unsigned input = 0; input < (unsigned) usb_mixer_get_num_inputs (0); ++input)
        lines.push_back (std::string (usb_mixer_get_input_name (0, input)) + " " + std::to_string (usb_mixsel_get_state (0, input)));
    for (unsigned output = 0; output < (unsigned) usb_mixer_get_num_outputs (0); ++output)
        lines.push_back (usb_mixer_get_output_name (0, output));
    for (unsigned node = 0; node < (unsigned) (usb_mixer_get_num_inputs (0) * usb_mixer_get_num_outputs (0)); ++node)
        for (double v : { usb_mixer_get_min (0, node), usb_mixer_get_max (0, node), usb_mixer_get_res (0, node), usb_mixer_get_value (0, node) })
            lines.push_back (std::to_string (v));
    for (int source = 0; source < usb_get_aud_channel_map_num_inputs(); ++source)
        lines.push_back (std::string (usb_get_aud_channel_map_name (source)) + " " + std::to_string (usb_get_aud_channel_map_type (source)));
    for (int source = 0; source < usb_get_usb_channel_map_num_inputs(); ++source)
        lines.push_back (std::string (usb_get_usb_channel_map_name (source)) + " " + std::to_string (usb_get_usb_channel_map_type (source)));
    for (int output = 0; output < usb_get_aud_channel_map_num_outputs(); ++output)
        lines.push_back (std::to_string (usb_get_aud_channel_map (output)));
    for (int output = 0; output < usb_get_usb_channel_map_num_outputs(); ++output)
        lines.push_back (std::to_string (usb_get_usb_channel_map (output)));
    return lines;
}
} // namespace

using TopologyTest = VirtualDeviceTest;

TEST_F (TopologyTest, DefaultKo40GivesTheWholeMixerTopology)
{
    // Node 45 is input 7 × 6 mixes + mix 3. The bytes 00 FA read little-endian give 0xFA00 =
    // -1536, and -1536 / 256 = -6 dB.
    setOnDevice (*device, VirtualKo40::mixerUnitId, 1, 7 * 6 + 3, { 0x00, 0xFA }); // input 7, cue 1 right: -6 dB
    setOnDevice (*device, VirtualKo40::selectorUnitId, 6, 2, { 0 }); // mixer input 2 takes DAW 1
    // Connecting after these writes makes the walk read the set values back.
    connect();

    EXPECT_EQ (usb_mixer_get_num_mixers(), 1);
    unsigned inputs = 0, outputs = 0;
    usb_mixer_get_layout (0, &inputs, &outputs);
    // 16 inputs × 6 mixes give the 96 nodes checked below.
    EXPECT_EQ (inputs, 16u);
    EXPECT_EQ (outputs, 6u);
    EXPECT_EQ (usb_mixers->mixer[0].id, VirtualKo40::mixerUnitId);
    EXPECT_EQ (usb_mixers->mixer[0].num_input_pins, 1u);
    EXPECT_EQ (usb_get_device_version(), 0x0112);

    // Node numbering: input × outputs + mix, range and value read for every node.
    for (unsigned node = 0; node < 96; ++node)
    {
        // Every node has the same range and a step of 1/256 dB, matching the units of the value
        // bytes written above.
        EXPECT_EQ (usb_mixer_get_min (0, node), -128.0);
        EXPECT_EQ (usb_mixer_get_max (0, node), 6.0);
        EXPECT_EQ (usb_mixer_get_res (0, node), 1.0 / 256.0);
        EXPECT_EQ (usb_mixer_get_value (0, node), node == 7 * 6 + 3 ? -6.0 : -128.0) << node;
    }

    EXPECT_STREQ (usb_mixer_get_output_name (0, 0), "MIX - Main L");
    EXPECT_STREQ (usb_mixer_get_output_name (0, 5), "MIX - Cue 2 R");

    // The selector: DAW channels first, every source with its prefix, the mixer inputs named after their choice.
    EXPECT_EQ (usb_mixers->mixsel[0].id, VirtualKo40::selectorUnitId);
    // The 24 sources are 14 DAW channels at 0–13, then 10 AUD sources at 14–23.
    EXPECT_EQ (usb_mixsel_get_input_count (0), 24);
    EXPECT_EQ (usb_mixsel_get_output_count (0), 16);
    EXPECT_STREQ (usb_mixsel_get_input_string (0, 0), "DAW - DAW 1");
    EXPECT_STREQ (usb_mixsel_get_input_string (0, 13), "DAW - DAW 14");
    EXPECT_STREQ (usb_mixsel_get_input_string (0, 14), "AUD - Mic 1");
    EXPECT_STREQ (usb_mixsel_get_input_string (0, 23), "AUD - Digi 8");
    // Input 0 holds source 14 by default, so its name is that source's string; input 2 was set to
    // source 0 above.
    EXPECT_EQ (usb_mixsel_get_state (0, 0), 14);
    EXPECT_STREQ (usb_mixer_get_input_name (0, 0), "AUD - Mic 1");
    EXPECT_EQ (usb_mixsel_get_state (0, 2), 0);
    EXPECT_STREQ (usb_mixer_get_input_name (0, 2), "DAW - DAW 1");
    EXPECT_STREQ (usb_mixer_get_input_name (0, 15), "DAW - DAW 6");

    // Both maps: the same sources without prefix, then the mixes with theirs.
    EXPECT_EQ (usb_get_aud_channel_map_num_inputs(), 30);
    EXPECT_EQ (usb_get_aud_channel_map_num_outputs(), 14);
    EXPECT_EQ (usb_get_usb_channel_map_num_inputs(), 30);
    EXPECT_EQ (usb_get_usb_channel_map_num_outputs(), 10);

    // The 30 map sources are the 24 selector sources plus the 6 mixes. Type is 0 for DAW, 1 for
    // AUD and 2 for MIX, and map names drop the DAW and AUD prefixes but keep the MIX one.
    struct Source
    {
        int index;
        const char* name;
        int type;
    };
    for (auto [index, name, type] : { Source { 0, "DAW 1", 0 }, Source { 13, "DAW 14", 0 }, Source { 14, "Mic 1", 1 }, Source { 23, "Digi 8", 1 }, Source { 24, "MIX - Main L", 2 }, Source { 29, "MIX - Cue 2 R", 2 } })
    {
        EXPECT_STREQ (usb_get_aud_channel_map_name (index), name);
        EXPECT_STREQ (usb_get_usb_channel_map_name (index), name);
        EXPECT_EQ (usb_get_aud_channel_map_type (index), type);
        EXPECT_EQ (usb_get_usb_channel_map_type (index), type);
    }

    // By default, aud output n takes source n, and record channel n takes source n + 14, which is
    // Mic 1 onward.
    for (int output = 0; output < 14; ++output)
        EXPECT_EQ (usb_get_aud_channel_map (output), output);
    for (int channel = 0; channel < 10; ++channel)
        EXPECT_EQ (usb_get_usb_channel_map (channel), channel + 14);
}

TEST_F (TopologyTest, OutputsFedThroughTheMixerGiveTheSameTablesAndTraffic)
{
    // Indexed by whether the wiring is throughMixer, so seen[0] holds the fromInputs pass.
    std::vector<std::string> seen[2];
    for (auto wiring : { VirtualKo40::OutputWiring::fromInputs, VirtualKo40::OutputWiring::throughMixer })
    {
        VirtualKo40::Options options;
        options.outputWiring = wiring;
        // Each pass unplugs the current device and plugs one built with this wiring.
        backend.unplug (*device);
        device = backend.plug (std::make_shared<VirtualKo40> (options));
        setOnDevice (*device, VirtualKo40::mixerUnitId, 1, 9, { 0x00, 0xFA });
        // A node value and one output route are set, so both walks read back non-default entries.
        setOnDevice (*device, VirtualKo40::audioOutputMapUnitId, 0, 3, { 26 });

        clearWire();
        ASSERT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), 0);
        auto& lines = seen[wiring == VirtualKo40::OutputWiring::throughMixer];
        // The wire records and then the tables go into one list, so a single comparison covers
        // both traffic and tables.
        lines = wire();
        const auto all = tables();
        lines.insert (lines.end(), all.begin(), all.end());

        // The speakers' terminal is fed by the volume unit in one wiring, the playback channels in the other.
        usb::ConfigDescriptor config;
        const auto bytes = device->getConfigDescriptor();
        ASSERT_TRUE (usb::parseConfigDescriptor (bytes.data(), bytes.size(), config));
        const auto& control = config.interfaces[0][0].extra;
        // Unit 3 is looked up in the control interface's extra bytes. Its byte 7, the unit feeding
        // it, differs between the wirings, even though everything the connection reports is the
        // same.
        const auto* speakers = findUnit (control.data(), (int) control.size(), 3);
        ASSERT_NE (speakers, nullptr);
        EXPECT_EQ (speakers[7], wiring == VirtualKo40::OutputWiring::throughMixer ? VirtualKo40::outputVolumeUnitId : VirtualKo40::usbInputTerminalId);
        // Disconnects so the next pass connects anew.
        usb_mixer_disconnect();
    }

    // 263 wire records, then 24 sources, 16 inputs, 6 mixes, 96 × 4 = 384 node values, 30 + 30 map
    // sources, and 14 + 10 outputs, for 777 lines in all.
    EXPECT_EQ (seen[0].size(), 263u + 24 + 16 + 6 + 96 * 4 + 30 + 30 + 14 + 10);
    EXPECT_EQ (seen[0], seen[1]);
}

TEST_F (TopologyTest, WalkFollowsFeatureUnitsAndEveryExtensionPinInOrder)
{
    // Mixer pin 1: extension unit 50 over [feature unit 7 over playback terminal 2, physical terminal 1];
    // mixer pin 2: physical terminal 3 straight in.
    backend.unplug (*device);
    // Channel names sit at consecutive string indices starting from each terminal's iChannelNames,
    // so 100 and 101 name terminal 2's two channels.
    device = backend.plug (deviceWith (join ({ inputTerminal (2, true, 2, 100), inputTerminal (1, false, 2, 110), inputTerminal (3, false, 2, 120), featureUnit (7, 2), extensionUnit (50, { 7, 1 }, 4), mixerUnit (60, { 50, 3 }, 2, 130) }),
                                       { { 100, "Play A" }, { 101, "Play B" }, { 110, "Line 1" }, { 111, "Line 2" }, { 120, "Opt 1" }, { 121, "Opt 2" }, { 130, "Left" }, { 131, "Right" } }));
    // Unit 50 gets control 6 for outputs 0 to 5, each taking source 5 − output, so mixer input 0
    // takes the last source.
    for (uint8_t output = 0; output < 6; ++output)
        setOnDevice (*device, 50, 6, output, { (uint8_t) (5 - output) });
    connect();

    // The 6 inputs are extension unit 50's 4 channels on pin 1 plus terminal 3's 2 channels on pin
    // 2.
    EXPECT_EQ (usb_mixer_get_num_inputs (0), 6);
    EXPECT_EQ (usb_mixer_get_num_outputs (0), 2);
    EXPECT_EQ (usb_mixers->mixer[0].num_input_pins, 2u);
    EXPECT_EQ (usb_mixers->mixer[0].source_ids[1], 3u);
    EXPECT_EQ (usb_mixers->mixsel[0].id, 50u);

    // Sources follow the walk's order: unit 50's pins in order, with feature unit 7 leading to
    // playback terminal 2 (DAW), then terminal 1, then terminal 3 from mixer pin 2.
    const char* expected[] = { "DAW - Play A", "DAW - Play B", "AUD - Line 1", "AUD - Line 2", "AUD - Opt 1", "AUD - Opt 2" };
    ASSERT_EQ (usb_mixsel_get_input_count (0), 6);
    for (unsigned source = 0; source < 6; ++source)
        EXPECT_STREQ (usb_mixsel_get_input_string (0, source), expected[source]);

    EXPECT_STREQ (usb_mixer_get_input_name (0, 0), "AUD - Opt 2");
    EXPECT_STREQ (usb_mixer_get_output_name (0, 1), "MIX - Right");

    EXPECT_EQ (usb_get_aud_channel_map_num_outputs(), 2);
    EXPECT_EQ (usb_get_usb_channel_map_num_outputs(), 4);
    // The 8 map sources are the 6 selector sources plus 2 mixes, so index 6 is the first mix.
    EXPECT_EQ (usb_get_aud_channel_map_num_inputs(), 8);
    EXPECT_STREQ (usb_get_aud_channel_map_name (6), "MIX - Left");
    EXPECT_EQ (usb_get_aud_channel_map_type (5), 1);
}

TEST_F (TopologyTest, MissingStringLeavesOnlyThePrefix)
{
    backend.unplug (*device);
    // The device is given no text for strings 200 and 201.
    device = backend.plug (deviceWith (join ({ inputTerminal (2, true, 1, 200), extensionUnit (50, { 2 }, 1), mixerUnit (60, { 50 }, 1, 201) })));
    setOnDevice (*device, 50, 6, 0, { 0 });
    connect();

    // Without text, the selector and mix names fall back to their prefix alone, and the map name,
    // which has no prefix, is empty.
    EXPECT_STREQ (usb_mixsel_get_input_string (0, 0), "DAW - ");
    EXPECT_STREQ (usb_get_aud_channel_map_name (0), "");
    EXPECT_STREQ (usb_mixer_get_output_name (0, 0), "MIX - ");
}

TEST_F (TopologyTest, DescriptorsBeyondTheTablesOrMalformedFailTheConnection)
{
    const auto mic = inputTerminal (1, false, 2, 0);
    struct Case
    {
        const char* what;
        Bytes descriptors;
    };

    // Each case breaks one rule: a zero length, a length past the end, a length too short for a
    // subtype, units too short for their fields, 17 inputs or 17 mixes, 16 × 7 = 112 nodes, a
    // second mixer unit, 65 channels on one terminal, or a feature unit that names itself as its
    // source.
    const Case cases[] = {
        { "zero length", join ({ mic, Bytes { 0, 0x24, 0x04 } }) },
        { "length past the end", join ({ mic, Bytes { 40, 0x24, 0x04, 60 } }) },
        { "length too short for a subtype", join ({ mic, Bytes { 2, 0x24 } }) },
        { "short mixer unit", join ({ mic, descriptor ({ 0x24, 0x04, 60, 1, 1, 2 }) }) },
        { "short input terminal", join ({ descriptor ({ 0x24, 0x02, 1, 0x03, 0x06 }), mixerUnit (60, { 1 }, 2, 0) }) },
        { "short extension unit", join ({ mic, descriptor ({ 0x24, 0x09, 50, 0, 0, 3, 1 }), mixerUnit (60, { 50 }, 2, 0) }) },
        { "17 mixer inputs", join ({ mic, extensionUnit (50, { 1 }, 17), mixerUnit (60, { 50 }, 2, 0) }) },
        { "17 mixes", join ({ mic, extensionUnit (50, { 1 }, 2), mixerUnit (60, { 50 }, 17, 0) }) },
        { "more than 96 nodes", join ({ mic, extensionUnit (50, { 1 }, 16), mixerUnit (60, { 50 }, 7, 0) }) },
        { "two mixer units", join ({ mic, extensionUnit (50, { 1 }, 2), mixerUnit (60, { 50 }, 2, 0), mixerUnit (61, { 50 }, 2, 0) }) },
        { "65 sources", join ({ inputTerminal (1, false, 65, 0), extensionUnit (50, { 1 }, 2), mixerUnit (60, { 50 }, 2, 0) }) },
        { "units in a loop", join ({ featureUnit (7, 7), extensionUnit (50, { 7 }, 2), mixerUnit (60, { 50 }, 2, 0) }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        backend.unplug (*device);
        device = backend.plug (deviceWith (c.descriptors));

        // A failed connect leaves no handle, no mixer tables and an init count of 0.
        EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), -1);
        EXPECT_EQ (devh, nullptr);
        EXPECT_EQ (usb_mixers, nullptr);
        EXPECT_EQ (backend.getInitCount(), 0);
    }
}

TEST_F (TopologyTest, ADeviceWithoutAMixerIsRefused)
{
    struct Case
    {
        const char* what;
        std::function<void()> makeIt;
    };
    // The first case switches the existing device into its update mode through a control request;
    // the second plugs a device whose only descriptor is an input terminal. Both must give the
    // same stderr message.
    const Case cases[] = {
        { "a Ko40 in its firmware update mode", [this]
          { device->handleControlTransfer (0x21, 0xF2, 0, VirtualKo40::dfuInterfaceInApplicationMode, nullptr, 0); } },
        { "no mixer unit", [this]
          {
              backend.unplug (*device);
              device = backend.plug (deviceWith (inputTerminal (1, false, 2, 0)));
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.makeIt();

        ::testing::internal::CaptureStderr();
        EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), -1);
        EXPECT_EQ (::testing::internal::GetCapturedStderr(), "ERROR: The device shows no mixer (is it in its firmware update mode?)\n");
        EXPECT_EQ (devh, nullptr);
        EXPECT_EQ (usb_mixers, nullptr);
        EXPECT_EQ (backend.getInitCount(), 0);
    }
}

TEST_F (TopologyTest, WalkHelpersStopAtBadLengths)
{
    connect();
    const Bytes zeroLength = join ({ inputTerminal (1, false, 2, 0), Bytes { 0, 0x24, 0x04, 60 }, mixerUnit (60, { 1 }, 2, 0) });
    // The zero length byte stops the walk before the mixer unit, so no unit is counted or found
    // even though one follows.
    EXPECT_EQ (get_num_mixer_units (zeroLength.data(), (int) zeroLength.size()), 0);
    EXPECT_EQ (findUnit (zeroLength.data(), (int) zeroLength.size(), 60), nullptr);

    const Bytes truncated = mixerUnit (60, { 1 }, 2, 0);
    // One byte short, the mixer unit's length runs past the end and the unit is not counted; with
    // the whole buffer, findUnit returns the descriptor's start.
    EXPECT_EQ (get_num_mixer_units (truncated.data(), (int) truncated.size() - 1), 0);
    EXPECT_EQ (findUnit (truncated.data(), (int) truncated.size(), 60), truncated.data());
}

TEST_F (TopologyTest, UnitsTheWalkDoesNotUnderstandFailTheConnectionWithTheirMessage)
{
    const auto mic = inputTerminal (1, false, 2, 0);
    const auto outputTerminal = descriptor ({ 0x24, 0x03, 5, 0x01, 0x03, 0, 1, 40, 0, 0, 0 });
    const auto clockSource = descriptor ({ 0x24, 0x0A, 41, 0x03, 0x07, 0, 0 });

    struct Case
    {
        const char* what;
        Bytes descriptors;
        const char* stderrText;
        const char* stdoutText;
    };
    // Each case leaves a mixer pin or a source on something the walk cannot follow, and each case
    // gives its own message, one of them on stdout rather than stderr.
    const Case cases[] = {
        { "pin on an output terminal", join ({ mic, outputTerminal, mixerUnit (60, { 5 }, 2, 0) }), "ERROR: Mixer input connected to something we dont understand...\n", "" },
        { "pin on a feature unit", join ({ mic, featureUnit (7, 1), mixerUnit (60, { 7 }, 2, 0) }), "", "ERR\n" },
        { "source on a clock", join ({ clockSource, extensionUnit (50, { 41 }, 2), mixerUnit (60, { 50 }, 2, 0) }), "ERROR: Currently don't support this unit: 10\n", "" },
        { "source missing", join ({ extensionUnit (50, { 9 }, 2), mixerUnit (60, { 50 }, 2, 0) }), "ERROR: Couldn't find unit 9 in descs\n", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        backend.unplug (*device);
        device = backend.plug (deviceWith (c.descriptors));

        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), -1);
        EXPECT_EQ (::testing::internal::GetCapturedStdout(), c.stdoutText);
        EXPECT_EQ (::testing::internal::GetCapturedStderr(), c.stderrText);
        EXPECT_EQ (devh, nullptr);
        EXPECT_EQ (usb_mixers, nullptr);
        EXPECT_EQ (backend.getInitCount(), 0);
    }
}

TEST_F (TopologyTest, UnitsNamingEachOtherOnEveryPinAreWalkedInBoundedTime)
{
    // Each extension unit names the next on all eight pins: walked naively, the last terminal
    // would be reached 8^12 times.
    constexpr int levels = 12;
    // Unit 100 takes terminal 1 on all eight pins, and each unit 100 + n takes unit 100 + n − 1;
    // the mixer takes the last unit, 111.
    Bytes chain = inputTerminal (1, false, 1, 0);
    for (int level = 0; level < levels; ++level)
    {
        const auto source = (uint8_t) (level == 0 ? 1 : 100 + level - 1);
        chain = join ({ chain, extensionUnit ((uint8_t) (100 + level), Bytes (8, source), 1) });
    }
    chain = join ({ chain, mixerUnit (60, { (uint8_t) (100 + levels - 1) }, 2, 0) });

    backend.unplug (*device);
    device = backend.plug (deviceWith (chain));

    ::testing::internal::CaptureStderr();
    EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), -1);
    // The walk gives up with this message instead of running through every path.
    EXPECT_NE (::testing::internal::GetCapturedStderr().find ("Unusable mixer descriptors"), std::string::npos);
    EXPECT_EQ (backend.getInitCount(), 0);
}

TEST_F (TopologyTest, ASelectorSourceTheSelectorDoesNotHaveFailsTheConnection)
{
    // The selector's sources are 0–23, so 24 is the first value out of range; 200 and 255 lie
    // further out.
    for (int byte : { 24, 200, 255 })
    {
        SCOPED_TRACE (byte);
        device->reportSelectorSource (3, byte);

        ::testing::internal::CaptureStderr();
        EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), -1);
        EXPECT_NE (::testing::internal::GetCapturedStderr().find ("reports source " + std::to_string (byte) + " for mixer input 3, but its selector has 24 sources"), std::string::npos);
        EXPECT_EQ (usb_mixers, nullptr);
    }

    // Nor can a selector write put such a source in the tables.
    device->reportSelectorSource (3, 23);
    connect();
    // Source 24 is past the selector's sources and input 16 is past its 16 inputs; both are
    // refused before any transfer, and input 3 keeps source 23.
    EXPECT_EQ (usb_mixsel_set_state (0, 3, 24), -1);
    EXPECT_EQ (usb_mixsel_set_state (0, 16, 0), -1);
    EXPECT_TRUE (wire().empty());
    EXPECT_EQ (usb_mixsel_get_state (0, 3), 23);
}

TEST_F (TopologyTest, ADeviceThatStopsAnsweringEndsTheConnectionAtItsFirstTimeOut)
{
    // The device answers no transfer at all.
    device->setUnresponsive (true);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), -1);
    ::testing::internal::GetCapturedStderr();

    // One transfer waited out its time-out; nothing was sent after it.
    const auto lines = wire();
    ASSERT_EQ (lines.size(), 1u);
    // A record's last field is the transfer's result, here LIBUSB_ERROR_TIMEOUT.
    EXPECT_EQ (lines[0].substr (lines[0].rfind (' ') + 1), std::to_string (LIBUSB_ERROR_TIMEOUT));
    EXPECT_EQ (usb_mixers, nullptr);
    EXPECT_EQ (backend.getInitCount(), 0);

    // A device that stops answering half-way is given up at once too.
    device->setUnresponsive (false);
    // A full connect first measures how many records a whole walk sends.
    trace.clear();
    ASSERT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), 0);
    usb_mixer_disconnect();
    const auto whole = wire().size();

    trace.clear();
    // With this failure set, the walk ends at the 101st record, the failed one, which is fewer
    // records than a full walk.
    device->failTransfers (LIBUSB_ERROR_TIMEOUT, 1, 100);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), -1);
    EXPECT_NE (::testing::internal::GetCapturedStderr().find ("stopped answering"), std::string::npos);
    EXPECT_EQ (wire().size(), 101u);
    EXPECT_LT (wire().size(), whole);
}

TEST_F (TopologyTest, TheLanguageListIsReadOncePerConnection)
{
    ASSERT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), 0);

    const auto lines = wire();
    // Every string descriptor read starts with "IN 80 06 03"; the read of index 0 with language
    // 0000 is the language list.
    const auto languageReads = std::count_if (lines.begin(), lines.end(), [] (const std::string& l)
                                              { return l.rfind ("IN 80 06 0300 0000", 0) == 0; });
    const auto stringReads = std::count_if (lines.begin(), lines.end(), [] (const std::string& l)
                                            { return l.rfind ("IN 80 06 03", 0) == 0; });
    EXPECT_EQ (languageReads, 1);
    // The language list counts in both tallies, so stringReads is 1 + 24 selector sources + 6
    // mixes = 31.
    EXPECT_EQ (stringReads, 1 + 24 + 6); // the list, every selector source and every mix
    EXPECT_EQ (lines.size(), 263u);
}

TEST_F (TopologyTest, ConnectFailsWithoutTheDeviceAndDisconnectIsSafeTwice)
{
    // With the device unplugged, both product IDs fail, and disconnect then returns 0 on each of
    // two calls with nothing connected.
    backend.unplug (*device);
    EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), -1);
    EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId + 1), -1);
    EXPECT_EQ (usb_mixer_disconnect(), 0);
    EXPECT_EQ (usb_mixer_disconnect(), 0);
    EXPECT_EQ (usb_mixers, nullptr);
}
