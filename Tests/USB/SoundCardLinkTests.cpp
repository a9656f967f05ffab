/*  The protocol through a sound card's controls, without a kernel: the virtual Ko40's card in user
    space (alsa-lib's external control plugin) stands where our driver's card stands on Linux. The
    same requests go through it as over libusb, others' writes reach the cached values, and a card
    that goes away ends the connection.
*/
#include "TestHelpers.h"
#include "USB/AlsaMixerLink.h"
#include "USB/DeviceIds.h"
#include "USB/MonitorControllerRequests.h"
#include "USB/UsbMixer.h"
#include "VirtualDevice/VirtualSoundCard.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace
{
/** alsa-lib reads its configuration once: the card is added to it before any test runs. */
class VirtualCardConfiguration : public ::testing::Environment
{
public:
    // Writes the card's plugin configuration into the temporary file and points ALSA_CONFIG_PATH
    // at it, overwriting any value already set, so every later snd_ctl_open in the process finds
    // the virtual card.
    void SetUp() override
    {
        file.replaceWithText (VirtualSoundCard::pluginConfiguration (KO40_CARD_PLUGIN));
        ::setenv ("ALSA_CONFIG_PATH", file.getFullPathName().toRawUTF8(), 1);
    }

    // Removes the configuration file once all tests have run.
    void TearDown() override { file.deleteFile(); }

private:
    // Created when the environment object is built, before SetUp writes its text into it.
    juce::File file = juce::File::createTempFile ("ko40-alsa.conf");
};

// Registered during static initialisation, so gtest runs SetUp before the first test; gtest owns
// the environment, and the pointer is kept only so the call has somewhere to run.
const auto* const configuration = ::testing::AddGlobalTestEnvironment (new VirtualCardConfiguration);

class SoundCardLink : public ::testing::Test
{
protected:
    // Ends any connection a test left behind, including one from a test that failed an assertion
    // part-way.
    void TearDown() override { disconnect(); }

    /** A fresh virtual Ko40, reached through its card or over libusb; the connection's traffic kept. */
    bool connect (bool throughCard)
    {
        // Starts from nothing: any previous connection, card and plugged device are dropped first,
        // so each call gets a new device in its default state.
        disconnect();
        device = backend.plug();
        usb::setBackend (&backend);
        usb::setTraceSink (&trace);
        if (throughCard)
            VirtualSoundCard::attach (device);
        // An empty device name leaves the mixer on libusb; the card number is passed either way,
        // and the first test expects usb_mixer_sound_card() to report it only when the card is
        // used.
        usb_mixer_set_sound_card_device (throughCard ? VirtualSoundCard::deviceName : "", VirtualSoundCard::cardNumber);
        // Cleared after setup, so the recorded transfers begin with the connection itself.
        trace.clear();
        // True only when usb_mixer_connect returns 0.
        return usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId) == 0;
    }

    void disconnect()
    {
        // Closes the mixer connection before the card and device it uses are taken away, then
        // undoes connect's remaining steps in reverse order.
        usb_mixer_disconnect();
        VirtualSoundCard::attach (nullptr);
        usb_mixer_set_sound_card_device ({}, -1);
        // Unplugs only when a device was plugged, which is not yet the case before the first
        // connect.
        if (device != nullptr)
            backend.unplug (*device);
        device.reset();
        usb::setTraceSink (nullptr);
        usb::setBackend (nullptr);
    }

    VirtualUsbBackend backend;
    // The same device object is attached to the virtual card, so both paths reach one device
    // state.
    std::shared_ptr<VirtualKo40> device;
    // Collects the transfer records that the tests compare as strings.
    usb::MemoryTrace trace;
};

/** A second program with the card open, as amixer would have it. */
struct OtherProgram
{
    // Opens the card by its ALSA device name; opened records success so that the destructor closes
    // only a handle that was actually opened.
    OtherProgram() { opened = snd_ctl_open (&ctl, VirtualSoundCard::deviceName, 0) == 0; }
    ~OtherProgram()
    {
        if (opened)
            snd_ctl_close (ctl);
    }

    // Sets element 0 of the named mixer control, as an enumerated item index when enumerated is
    // true and as an integer otherwise, and returns snd_ctl_elem_write's result unchanged.
    int write (const char* name, long value, bool enumerated = false)
    {
        snd_ctl_elem_value_t* v = nullptr;
        // The value lives on this function's stack and is freed when write returns.
        snd_ctl_elem_value_alloca (&v);
        snd_ctl_elem_value_set_interface (v, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_value_set_name (v, name);
        if (enumerated)
            snd_ctl_elem_value_set_enumerated (v, 0, (unsigned) value);
        else
            snd_ctl_elem_value_set_integer (v, 0, value);
        return snd_ctl_elem_write (ctl, v);
    }

    snd_ctl_t* ctl = nullptr;
    bool opened = false;
};
} // namespace

TEST_F (SoundCardLink, EveryRequestGoesAsOverLibusbAndLeavesTheKo40AsOverLibusb)
{
    // Each step returns an int so the two runs can compare results. "reads" sums five reads and
    // "meters" sums four 64-byte meter blocks, so one number stands for several calls. Talkback is
    // set to both 5 and -1.
    const std::vector<std::pair<const char*, std::function<int()>>> steps {
        { "node", []
          { return usb_mixer_set_value (0, 7, -12.5); } },
        { "node at the top", []
          { return usb_mixer_set_value (0, 95, 6.0); } },
        { "cut", []
          { return usb_mixer_set_input_mute (0, 3, 1); } },
        { "solo", []
          { return usb_mixer_set_input_solo (0, 4, 1); } },
        { "mixer input source", []
          { return usb_mixsel_set_state (0, 2, 21); } },
        { "output volume", []
          { return usb_set_aud_output_volume (5, -30.0); } },
        { "output route to a mix", []
          { return usb_set_aud_channel_map (1, 26); } },
        { "output route to a feed", []
          { return usb_set_aud_channel_map (2, 33); } },
        { "record route", []
          { return usb_set_usb_channel_map (3, 12); } },
        { "dim", []
          { return set_monitor_controller_dim (true); } },
        { "dim level", []
          { return set_monitor_controller_dim_atten (-24.0); } },
        { "mono mode", []
          { return set_monitor_controller_mono_mode (2); } },
        { "trim", []
          { return set_monitor_controller_alt_output_trim (-7.0); } },
        { "talkback input", []
          { return set_monitor_controller_talkback_input (5); } },
        { "no talkback input", []
          { return set_monitor_controller_talkback_input (-1); } },
        { "function key", []
          { return set_monitor_controller_function_switch_mode (1, MC_FUNC_KEY_NONE); } },
        { "main volume", []
          { return set_monitor_controller_main_volume (-9.0); } },
        { "monitor output", []
          { return set_monitor_controller_monitor_select (1); } },
        { "source", []
          { return set_monitor_controller_source (2); } },
        { "optical in", []
          { return set_optical_input_mode (1); } },
        { "clock", []
          { return set_clock_source (41); } },
        { "reads", []
          { return get_monitor_controller_dim() + get_current_clock_source() + get_current_sample_rate() + dev_get_clock_validity (41) + usb_mixer_get_input_mute (0, 3); } },
        { "meters", []
          { uint8_t block[64]; int sum = 0; for (unsigned b = 0; b < 4; ++b) sum += usb_mixer_mem_get (0, b, block); return sum; } },
    };

    // Indexed by throughCard, so index 0 holds the libusb run and index 1 the card run.
    std::vector<std::string> traces[2];
    std::vector<int> results[2];
    VirtualKo40::State states[2];
    for (const bool throughCard : { false, true })
    {
        SCOPED_TRACE (throughCard ? "through the card" : "over libusb");
        ASSERT_TRUE (connect (throughCard));
        EXPECT_EQ (usb_mixer_sound_card(), throughCard ? VirtualSoundCard::cardNumber : -1);
        // Gives both devices the same input level, so their meter reads return the same blocks.
        device->setInputSignal (0, -6.0);
        for (const auto& [what, step] : steps)
            results[throughCard].push_back (step());
        // Taken after all steps, so each list holds the connection's walk followed by the steps'
        // transfers.
        traces[throughCard] = trace.transfers();
        states[throughCard] = device->getState();
    }

    // Equal return codes in both runs mean the card path passes successes and failures through
    // exactly as libusb does.
    EXPECT_EQ (results[0], results[1]);
    EXPECT_GT (traces[0].size(), 250u) << "the connection's walk, then every step";
    // The counts are compared first and then record by record, so a difference is reported at the
    // first index where it appears.
    ASSERT_EQ (traces[0].size(), traces[1].size());
    for (size_t i = 0; i < traces[0].size(); ++i)
        EXPECT_EQ (traces[0][i], traces[1][i]) << "record " << i;
    // Nodes, audio map and function key modes must end the same, whichever path carried the
    // writes.
    EXPECT_EQ (states[0].nodes, states[1].nodes);
    EXPECT_EQ (states[0].audioMap, states[1].audioMap);
    EXPECT_EQ (states[0].functionKeyModes, states[1].functionKeyModes);
}

TEST_F (SoundCardLink, AnotherProgramsWritesReachTheCachedValues)
{
    ASSERT_TRUE (connect (true));
    // A change descriptor must be available before this test takes any changes.
    ASSERT_GE (usb_mixer_change_descriptor(), 0);
    ASSERT_EQ (usb_mixer_set_value (0, 0, -10.0), 0);
    // Its own write comes back as a change, as the kernel tells every listener, and leaves the cache as it is.
    const auto echo = usb_mixer_take_changes();
    ASSERT_EQ (echo.size(), 1u);
    // Values travel in 1/256 dB units, so -10 dB arrives as -10 × 256 = -2560.
    EXPECT_EQ (echo[0].value, -10 * 256);
    EXPECT_EQ (usb_mixer_get_value (0, 0), -10.0);

    OtherProgram amixer;
    ASSERT_TRUE (amixer.opened);
    // Each write is expected to return 1. The three controls are one mixer node, one output route
    // and the mono mode, which is one of each kind of cached value.
    EXPECT_EQ (amixer.write ("Mix Main L Input 01 Playback Volume", 0), 1);
    EXPECT_EQ (amixer.write ("Digital Output 2 Playback Route", 16, true), 1); // Digi 1
    EXPECT_EQ (amixer.write ("Monitor Mono Mode", 1, true), 1);

    // Each of the other program's writes gives one change, and each lands in the cache: node 0
    // goes from -10 to 0 dB, output map 7 to 16, and mono mode to 1.
    const auto changes = usb_mixer_take_changes();
    EXPECT_EQ (changes.size(), 3u);
    EXPECT_EQ (usb_mixer_get_value (0, 0), 0.0);
    EXPECT_EQ (usb_get_aud_channel_map (7), 16);
    EXPECT_EQ (get_monitor_controller_mono_mode(), 1);

    // The panel's -10 dB again is a change now, and goes out.
    trace.clear();
    // The cache now holds 0 dB, so -10 dB counts as a change and one transfer goes out. wIndex
    // 3c00 carries the unit in its high byte, and the data bytes 00 f6 read little-endian give
    // 0xf600 = -2560 = -10 × 256.
    EXPECT_EQ (usb_mixer_set_value (0, 0, -10.0), 0);
    EXPECT_EQ (trace.transfers(), std::vector<std::string> { "OUT 21 01 0100 3c00 2 00f6 2" });
    // The device itself now holds -10 dB, not only the trace.
    EXPECT_EQ (device->getState().nodes[0], -10.0);
}

TEST_F (SoundCardLink, ACardThatGoesAwayEndsTheConnection)
{
    ASSERT_TRUE (connect (true));
    ASSERT_GE (usb_mixer_change_descriptor(), 0);
    // Read from the cache before the card goes away, so it can be compared afterwards.
    const auto before = usb_mixer_get_value (0, 3);
    // On this path, the device going away shows as the card being detached.
    VirtualSoundCard::attach (nullptr);

    // The lost card is expected to show once changes are taken: the device reports as gone, with
    // LIBUSB_ERROR_NO_DEVICE as the fault.
    usb_mixer_take_changes();
    EXPECT_TRUE (usb_mixer_device_gone());
    EXPECT_EQ (usb_mixer_connection_fault(), LIBUSB_ERROR_NO_DEVICE);

    trace.clear();
    // With the connection ended, both a write and a read return negative values, while the cached
    // node value stays at before.
    EXPECT_LT (usb_mixer_set_value (0, 3, -20.0), 0);
    EXPECT_LT (get_monitor_controller_dim(), 0);
    EXPECT_EQ (usb_mixer_get_value (0, 3), before) << "the cache keeps what the Ko40 last had";
}

TEST (SoundCardLookup, WaitsOnlyWhileTheSoundDriverIsBuildingTheCard)
{
    // An interface's sysfs folder and /dev/snd as they stand at a plug-in, and what the driver
    // adds while the panel waits.
    struct Case
    {
        const char* name;
        const char* driver;
        // cardAtFirst and nodeAtFirst say what exists before the lookup starts. addedLater makes
        // the thread create whatever is missing after 100 ms. expected is the card number the
        // lookup should return, or -1 for none.
        bool cardAtFirst, nodeAtFirst, addedLater;
        int expected;
    };
    // Only the three cases in which card7 and controlC7 both exist at some point during the wait
    // expect 7.
    const Case cases[] = {
        { "card ready", "snd-usb-audio", true, true, false, 7 },
        { "card registered during the wait", "snd-usb-audio", false, false, true, 7 },
        { "card's device node opened to the user during the wait", "snd-usb-audio", true, false, true, 7 },
        { "driver still probing when the wait ends", "snd-usb-audio", false, false, false, -1 },
        { "held by a program, not the sound driver", "usbfs", false, false, false, -1 },
        { "held by nothing", nullptr, false, false, false, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const TestHelpers::TemporaryFolder sysfs, dev;
        // The interface folder is named as sysfs names a USB interface, and it gets a sound
        // subfolder where the card folder appears.
        const auto interfaceFolder = std::filesystem::path (sysfs.getFile().getFullPathName().toStdString()) / "1-2:1.0";
        const auto deviceFolder = std::filesystem::path (dev.getFile().getFullPathName().toStdString());
        std::filesystem::create_directories (interfaceFolder / "sound");
        // The driver link points at a folder named after the driver; with nullptr no link is made,
        // as for an interface that no driver holds.
        if (c.driver != nullptr)
            std::filesystem::create_directory_symlink (std::string ("../../../bus/usb/drivers/") + c.driver, interfaceFolder / "driver");

        const auto addCard = [&]
        { std::filesystem::create_directory (interfaceFolder / "sound" / "card7"); };
        const auto addNode = [&]
        { dev.getFile().getChildFile ("controlC7").create(); };
        if (c.cardAtFirst)
            addCard();
        if (c.nodeAtFirst)
            addNode();

        // Plays the driver: when addedLater is set, it waits 100 ms, adds the card folder if it is
        // absent, then adds the device node, so the node never appears before its card.
        std::thread driver ([&]
                            {
                                if (! c.addedLater)
                                    return;
                                std::this_thread::sleep_for (std::chrono::milliseconds (100));
                                if (! c.cardAtFirst)
                                    addCard();
                                addNode(); });

        // A wait the driver's probe never needs: where none is due it must not be waited out.
        const auto waitMs = c.driver != nullptr && std::string (c.driver) == "snd-usb-audio" && ! c.addedLater ? 200 : 10000;
        // waitMs is 200 where nothing will be added, so waiting it out costs little, and 10000
        // elsewhere, so a lookup that waits needlessly there shows up as a slow run.
        EXPECT_EQ (AlsaMixerLink::findCardIn (interfaceFolder, deviceFolder, waitMs), c.expected);
        // Joined before the temporary folders leave scope, because the thread writes into them.
        driver.join();
    }
}
