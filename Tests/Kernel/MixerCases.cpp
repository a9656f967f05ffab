/*  The Ko40's mixer in the kernel's USB audio driver (Kernel/), on Debian's own kernel in the rig:
    the module built from the distribution's sources and our patch replaces the stock one, the
    virtual Ko40 goes onto the guest's bus through USB/IP, and programs drive its controls through
    alsa-lib. Every write is checked against the wire bytes the panel's own protocol code sends for
    the same change, on a second virtual Ko40 behind the panel's USB seam.
*/
#include "AlsaControls.h"
#include "KernelRig.h"
#include "Ko40OnKernel.h"
#include "TestHelpers.h"
#include "USB/DeviceIds.h"
#include "USB/MonitorControllerRequests.h"
#include "USB/UsbMixer.h"
#include "VirtualDevice/UsbIpDevice.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{

// Returns the first line of a file, or an empty string when it cannot be opened or is empty; sysfs
// and procfs attributes are single lines, so comparing this to "fe" or "suspended" needs no
// trimming.
std::string firstLine (const fs::path& path)
{
    std::ifstream in (path);
    std::string line;
    std::getline (in, line);
    return line;
}


/** Our module in place of the stock one, for the whole run. */
class OurModule : public ::testing::Environment
{
public:
    // Runs once before any test. Outside the rig it does nothing, so every MixerOnKernel test then
    // skips in its own SetUp.
    void SetUp() override
    {
        if (! inRig())
            return;
        const std::string modules = std::getenv ("KO40_RIG_MODULES");
        // The stock module comes out first: insmod of the same module name would fail while it is
        // loaded.
        ASSERT_EQ (shell ("rmmod snd-usb-audio"), 0);
        // snd-usb-audio needs symbols from snd-usbmidi-lib. insmod does not resolve dependencies,
        // so the library is loaded with modprobe from the rig's module tree before insmod.
        ASSERT_EQ (shell ("modprobe -d '" + modules + "' snd-usbmidi-lib"), 0);
        // KO40_KERNEL_MODULE is a path fixed at build time. A failure here stops the environment,
        // so no test runs against the stock driver.
        ASSERT_EQ (shell (std::string ("insmod '") + KO40_KERNEL_MODULE + "'"), 0);
        // An out-of-tree module taints the kernel with O.
        ASSERT_NE (firstLine ("/sys/module/snd_usb_audio/taint").find ('O'), std::string::npos);
    }
};

// Registering at static initialisation puts the environment in place before RUN_ALL_TESTS; Google
// Test owns and deletes it, and the pointer is kept only so the call is made.
const auto* const ourModule = ::testing::AddGlobalTestEnvironment (new OurModule);

/** The panel's protocol code on its own virtual Ko40, with the wire traced. */
class PanelWire
{
public:
    // The backend and trace sink are installed before the device is plugged and the panel
    // connects, so the panel's code reaches this virtual Ko40 through the seam. The trace is
    // cleared afterwards, so connection traffic never counts as the bytes of a change.
    PanelWire()
    {
        usb::setBackend (&backend);
        usb::setTraceSink (&trace);
        device = backend.plug();
        connected = usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId) == 0;
        trace.clear();
    }

    // Disconnects before the sink and backend go back to null, so the disconnect's own traffic
    // still finds them in place.
    ~PanelWire()
    {
        usb_mixer_disconnect();
        usb::setTraceSink (nullptr);
        usb::setBackend (nullptr);
    }

    // Returns only the transfers that the action causes, as text lines in the same form as the
    // kernel side's newRequests(), so the two lists compare line for line.
    std::vector<std::string> requestsOf (const std::function<void()>& action)
    {
        trace.clear();
        action();
        return trace.transfers();
    }

    VirtualUsbBackend backend;
    usb::MemoryTrace trace;
    std::shared_ptr<VirtualKo40> device;
    bool connected = false;
};

// Keeps the lines that begin with "OUT", the host-to-device transfers. The prefix test with rfind
// at position 0 matches only at the start of a line.
std::vector<std::string> writesOnly (const std::vector<std::string>& lines)
{
    std::vector<std::string> writes;
    for (const auto& line : lines)
        if (line.rfind ("OUT", 0) == 0)
            writes.push_back (line);
    return writes;
}

/** What a write through ALSA sets: a number, or an item of an enumeration. */
struct Setting
{
    // Used when item is empty. Volumes are in the wire's 1/256 dB steps, and switches are 0 or 1.
    long number = 0;
    std::string item;
};

// An empty item picks the numeric write, so a case that sets an enumeration must name its item.
// Returns the control call's result: 0 on success, a negative errno otherwise.
int apply (AlsaControls& controls, const std::string& name, const Setting& setting)
{
    return setting.item.empty() ? controls.write (name, setting.number) : controls.writeItem (name, setting.item);
}

// One control change, paired with the panel's call that makes the same change on the wire.
struct WireCase
{
    std::string control;
    Setting setting;
    std::function<void()> panel;
    bool writesOnly = false; // the control also reads the device first (the driver's own clock control)
};

// Mixer nodes are numbered input × 6 + bus, with six buses from Main L to Cue 2 R. For example,
// Cue 2 R of input 16 is 15 × 6 + 5 = 95, and Cue 1 L of input 4 is 3 × 6 + 2 = 20. Volumes are dB
// × 256: -6 dB is -1536. Output volumes and maps number analogue outputs 0 to 5, then digital
// ones, so Digital Output 8 is 13.
std::vector<WireCase> wireCases()
{
    // -844 is the ALSA step nearest -3.3 dB (-3.3 × 256 = -844.8). -32768 + 1 is one step above
    // the lowest value, so the case tests the value just above silence and not silence itself.
    // Talkback "Off" is the panel's -1.
    return {
        { "Mix Main L Input 01 Playback Volume", { -1536 }, []
          { usb_mixer_set_value (0, 0, -6.0); } },
        { "Mix Cue 2 R Input 16 Playback Volume", { 1536 }, []
          { usb_mixer_set_value (0, 95, 6.0); } },
        { "Mix Cue 1 L Input 04 Playback Volume", { -844 }, []
          { usb_mixer_set_value (0, 3 * 6 + 2, -3.3); } },
        { "Mix Main R Input 02 Playback Volume", { -32768 + 1 }, []
          { usb_mixer_set_value (0, 1 * 6 + 1, -32767 / 256.0); } },
        { "Mixer Input 03 Capture Route", { 0, "DAW 5" }, []
          { usb_mixsel_set_state (0, 2, 4); } },
        { "Mixer Input 16 Capture Route", { 0, "Digi 8" }, []
          { usb_mixsel_set_state (0, 15, 23); } },
        { "Mixer Input 02 Cut Switch", { 1 }, []
          { usb_mixer_set_input_mute (0, 1, 1); } },
        { "Mixer Input 05 Solo Switch", { 1 }, []
          { usb_mixer_set_input_solo (0, 4, 1); } },
        { "Analogue Output 3 Playback Volume", { -2560 }, []
          { usb_set_aud_output_volume (2, -10.0); } },
        { "Digital Output 8 Playback Volume", { -32768 }, []
          { usb_set_aud_output_volume (13, -128.0); } },
        { "Analogue Output 1 Playback Route", { 0, "Main Speakers L" }, []
          { usb_set_aud_channel_map (0, 33); } },
        { "Analogue Output 6 Playback Route", { 0, "Main Headphones R" }, []
          { usb_set_aud_channel_map (5, 38); } },
        { "Digital Output 2 Playback Route", { 0, "Mix Cue 1 R" }, []
          { usb_set_aud_channel_map (7, 27); } },
        { "Record 01 Capture Route", { 0, "Mix Main L" }, []
          { usb_set_usb_channel_map (0, 24); } },
        { "Monitor Dim Switch", { 1 }, []
          { set_monitor_controller_dim (true); } },
        { "Monitor Cut Switch", { 1 }, []
          { set_monitor_controller_cut (true); } },
        { "Monitor Mono Switch", { 1 }, []
          { set_monitor_controller_mono (true); } },
        { "Monitor Polarity Invert Switch", { 1 }, []
          { set_monitor_controller_polarity (true); } },
        { "Talkback Switch", { 1 }, []
          { set_monitor_controller_talkback (true); } },
        { "Monitor Mono Mode", { 0, "Left" }, []
          { set_monitor_controller_mono_mode (1); } },
        { "Monitor Dim Playback Volume", { -5120 }, []
          { set_monitor_controller_dim_atten (-20.0); } },
        { "Monitor Dim Playback Volume", { -32768 }, []
          { set_monitor_controller_dim_atten (-128.0); } },
        { "Alt Speakers Trim Playback Volume", { 1280 }, []
          { set_monitor_controller_alt_output_trim (5.0); } },
        { "Alt Speakers Trim Playback Volume", { -5120 }, []
          { set_monitor_controller_alt_output_trim (-20.0); } },
        { "Monitor Speakers Playback Route", { 0, "Alt Speakers" }, []
          { set_monitor_controller_monitor_select (1); } },
        { "Monitor Source Playback Route", { 0, "Cue 2" }, []
          { set_monitor_controller_source (2); } },
        { "Talkback Capture Route", { 0, "Input 1" }, []
          { set_monitor_controller_talkback_input (0); } },
        { "Talkback Capture Route", { 0, "Off" }, []
          { set_monitor_controller_talkback_input (-1); } },
        { "F3 Key Function", { 0, "None" }, []
          { set_monitor_controller_function_switch_mode ((mc_switches) 2, (mc_func_key_modes) 255); } },
        { "F1 Key Function", { 0, "Polarity" }, []
          { set_monitor_controller_function_switch_mode ((mc_switches) 0, (mc_func_key_modes) 5); } },
        { "Main Playback Volume", { -2560 }, []
          { set_monitor_controller_main_volume (-10.0); } },
        { "Cue 1 Playback Volume", { -3072 }, []
          { set_monitor_controller_cue1_volume (-12.0); } },
        { "Cue 2 Playback Volume", { -256 }, []
          { set_monitor_controller_cue2_volume (-1.0); } },
        { "Optical Input Format", { 0, "S/PDIF" }, []
          { set_optical_input_mode (1); } },
        { "Optical Output Format", { 0, "S/PDIF" }, []
          { set_optical_output_mode (1); } },
        // The driver's own control of the clock selector reads before it writes.
        { "Speaker Clock Source", { 0, "ADAT Clock" }, []
          { set_clock_source (CLOCK_ADAT); },
          true },
    };
}

/** Reads every control once, so that what follows sends only what it changes. */
void readEverything (AlsaControls& controls)
{
    // Reads each element of each control, so the driver holds every value before a test starts
    // counting requests.
    for (const auto& name : controls.names())
        controls.readAll (name);
}

//==============================================================================
class MixerOnKernel : public ::testing::Test
{
protected:
    // Skipping here keeps every test that needs the rig's kernel and module out of ordinary runs.
    void SetUp() override
    {
        if (! inRig())
            GTEST_SKIP() << "runs in the kernel rig (scripts/kernel-rig)";
    }
};

// For each case, the driver's requests must equal the panel's requests for the same change. The
// value must then read back, and a repeated write must send the same writes again. After the loop,
// the meters and the whole device state of both Ko40s are compared.
TEST_F (MixerOnKernel, EveryControlSendsThePanelsBytesAndReadsBackWhatTheDeviceHolds)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);
    auto& controls = *kernel.controls;
    // The initial reads are taken and then dropped by the first newRequests(), so each later list
    // holds only what one write sends.
    readEverything (controls);
    kernel.newRequests();

    PanelWire panel;
    ASSERT_TRUE (panel.connected);

    for (const auto& c : wireCases())
    {
        SCOPED_TRACE (c.control + " = " + (c.setting.item.empty() ? std::to_string (c.setting.number) : c.setting.item));
        // The loop stops at the first write ALSA refuses. A later case would otherwise compare
        // against traffic left over from the refused one.
        ASSERT_EQ (apply (controls, c.control, c.setting), 0);
        auto kernelWire = kernel.newRequests();
        auto panelWire = panel.requestsOf (c.panel);
        // For the clock control, the kernel's read before its write is not part of the panel's
        // traffic, so only the OUT lines of both sides are compared.
        if (c.writesOnly)
        {
            kernelWire = writesOnly (kernelWire);
            panelWire = writesOnly (panelWire);
        }
        EXPECT_EQ (kernelWire, panelWire);
        // This guards the equality above. If neither side sent anything, the two empty lists would
        // compare as equal.
        EXPECT_FALSE (kernelWire.empty());

        if (c.setting.item.empty())
            EXPECT_EQ (controls.read (c.control), c.setting.number);
        else
            EXPECT_EQ (controls.readItem (c.control), c.setting.item);

        // The same value again changes nothing, and goes to the Ko40 again: a program that sets
        // a whole state means all of it. The generic driver's clock control sends only a change.
        EXPECT_EQ (apply (controls, c.control, c.setting), 0);
        // The repeated write is compared by its writes alone. It must send exactly the first
        // write's OUT lines, except for the clock control, which must send none.
        const auto again = writesOnly (kernel.newRequests());
        EXPECT_EQ (again, c.writesOnly ? std::vector<std::string>() : writesOnly (kernelWire));
    }

    // Both Ko40s now hold the same mix, so their meters read alike, on the same bytes.
    kernel.ko40->setInputSignal (0, -6.0);
    // Both devices get the same signal on input 1 so that their meter values match. The test
    // checks the requests and the first value only, not every byte.
    panel.device->setInputSignal (0, -6.0);
    // A single read of all 44 meter values must cause the same transfers as the panel's four
    // 64-byte memory reads at offsets 0 to 3.
    const auto meters = controls.readAll ("Level Meter");
    const auto kernelWire = kernel.newRequests();
    const auto panelWire = panel.requestsOf ([]
                                             {
                                                 unsigned char block[64];
                                                 for (unsigned offset = 0; offset < 4; ++offset)
                                                     usb_mixer_mem_get (0, offset, block); });
    EXPECT_EQ (kernelWire, panelWire);
    // 44 values per read. The input at -6 dBFS must show above 30000 in the first value.
    ASSERT_EQ (meters.size(), 44u);
    EXPECT_GT (meters[0], 30000) << "input 1 at -6 dBFS";

    // Only the fields that the cases above change are compared. After the same sequence of writes,
    // the two devices must hold the same mix, maps and monitor settings.
    const auto k = kernel.ko40->getState(), p = panel.device->getState();
    EXPECT_EQ (k.nodes, p.nodes);
    EXPECT_EQ (k.selector, p.selector);
    EXPECT_EQ (k.audioMap, p.audioMap);
    EXPECT_EQ (k.recordMap, p.recordMap);
    EXPECT_EQ (k.outputVolume, p.outputVolume);
    EXPECT_EQ (k.inputCut, p.inputCut);
    EXPECT_EQ (k.inputSolo, p.inputSolo);
    EXPECT_EQ (k.functionKeyModes, p.functionKeyModes);
    EXPECT_EQ (k.dimAttenuation, p.dimAttenuation);
    EXPECT_EQ (k.altTrim, p.altTrim);
    EXPECT_EQ (k.monitorSource, p.monitorSource);
    EXPECT_EQ (k.talkbackInputByte, p.talkbackInputByte);
    EXPECT_EQ (k.opticalInputMode, p.opticalInputMode);
    EXPECT_EQ (k.clockPin, p.clockPin);
}

// Checks each volume's integer range in 1/256 dB and its dB range in hundredths, with one
// conversion: -1536 steps is -6 dB, which ALSA reports as -600.
TEST_F (MixerOnKernel, ControlsFollowAlsasConventionsWithTheDevicesRanges)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);
    auto& controls = *kernel.controls;

    // The wire's 1/256 dB steps, so -6 dB is -1536; the lowest level of a volume is silence.
    struct Level
    {
        const char* control;
        long min, max; // 1/256 dB
        long dBmin, dBmax; // hundredths of a dB
    };
    // A dB minimum of SND_CTL_TLV_DB_GAIN_MUTE means the lowest step is reported as silence and
    // not as -128 dB.
    constexpr long mute = SND_CTL_TLV_DB_GAIN_MUTE;
    // The Alt Speakers trim is the only level shown without mute: its ±5120 steps are ±20 dB, so
    // ±2000 hundredths.
    const Level levels[] = {
        { "Mix Main L Input 01 Playback Volume", -32768, 1536, mute, 600 },
        { "Mix Cue 2 R Input 16 Playback Volume", -32768, 1536, mute, 600 },
        { "Analogue Output 1 Playback Volume", -32768, 0, mute, 0 },
        { "Main Playback Volume", -32768, 0, mute, 0 },
        { "Cue 1 Playback Volume", -32768, 0, mute, 0 },
        { "Monitor Dim Playback Volume", -32768, 0, mute, 0 },
        { "Alt Speakers Trim Playback Volume", -5120, 5120, -2000, 2000 },
    };
    for (const auto& l : levels)
    {
        SCOPED_TRACE (l.control);
        const auto r = controls.range (l.control);
        EXPECT_EQ (r.type, SND_CTL_ELEM_TYPE_INTEGER);
        EXPECT_EQ (r.min, l.min);
        EXPECT_EQ (r.max, l.max);
        long dBmin = 0, dBmax = 0;
        ASSERT_TRUE (controls.dBRange (l.control, dBmin, dBmax));
        EXPECT_EQ (dBmin, l.dBmin);
        EXPECT_EQ (dBmax, l.dBmax);
        long dB = 0;
        ASSERT_TRUE (controls.dBOf (l.control, -1536, dB));
        EXPECT_EQ (dB, -600);
    }

    // The names the panel shows for a source, in the order of the device's numbers.
    const auto outputs = controls.items ("Analogue Output 1 Playback Route");
    // The items leave out the device's source 30. Items 0 to 29 equal the wire numbers, and later
    // items are one lower: item 37, Main Headphones R, is wire 38, and Main Speakers L is wire 33.
    ASSERT_EQ (outputs.size(), 38u);
    EXPECT_EQ (outputs[0], "DAW 1");
    EXPECT_EQ (outputs[14], "Mic 1");
    EXPECT_EQ (outputs[24], "Mix Main L");
    EXPECT_EQ (outputs[30], "Cue A Mono");
    EXPECT_EQ (outputs[37], "Main Headphones R");
    EXPECT_EQ (controls.items ("Record 10 Capture Route").size(), 30u);
    EXPECT_EQ (controls.items ("Mixer Input 01 Capture Route").size(), 24u);

    // What the Ko40 holds at plug-in: the selector's defaults, the outputs straight through.
    EXPECT_EQ (controls.readItem ("Mixer Input 01 Capture Route"), "Mic 1");
    // Mixer Input 01 defaults to Mic 1 and Mixer Input 11 to DAW 1. The selector's defaults differ
    // from the input's own number.
    EXPECT_EQ (controls.readItem ("Mixer Input 11 Capture Route"), "DAW 1");
    EXPECT_EQ (controls.readItem ("Digital Output 8 Playback Route"), "DAW 14");
    // -15 × 256 = -3840, so the dim attenuation starts at -15 dB.
    EXPECT_EQ (controls.read ("Monitor Dim Playback Volume"), -15 * 256);
    EXPECT_EQ (controls.readItem ("F2 Key Function"), "Alt Speakers");

    // The meter control is read-only with 44 elements. This matches the 44 values read in the wire
    // test.
    const auto meter = controls.range ("Level Meter");
    EXPECT_TRUE (meter.readable);
    EXPECT_FALSE (meter.writable);
    EXPECT_EQ (meter.count, 44u);
}

// Each value is just outside its control's range. The driver must return -EINVAL, leave the value
// as it was, and send nothing to the Ko40.
TEST_F (MixerOnKernel, OutOfRangeValuesAreRefusedWithNothingSent)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);
    auto& controls = *kernel.controls;
    // Everything is read first and those requests dropped, so the final newRequests() holds only
    // what the refused writes might have sent.
    readEverything (controls);
    kernel.newRequests();

    struct Refused
    {
        const char* control;
        long value;
        bool item;
    };
    // Each value is one step past its limit: 1537 against a maximum of 1536, and item 38 of 38
    // items (0 to 37). The item cases pass a raw index through writeItemNumber, because a name
    // cannot lie outside the list.
    const Refused cases[] = {
        { "Mix Main L Input 01 Playback Volume", 1537, false },
        { "Mix Main L Input 01 Playback Volume", -32769, false },
        { "Main Playback Volume", 1, false },
        { "Monitor Dim Playback Volume", 256, false },
        { "Alt Speakers Trim Playback Volume", 5121, false },
        { "Alt Speakers Trim Playback Volume", -5121, false },
        { "Analogue Output 1 Playback Volume", 1, false },
        { "Monitor Cut Switch", 2, false },
        { "Analogue Output 1 Playback Route", 38, true },
        { "Record 01 Capture Route", 30, true },
        { "Mixer Input 01 Capture Route", 24, true },
        { "Monitor Mono Mode", 3, true },
        { "F1 Key Function", 13, true },
        { "Talkback Capture Route", 17, true },
        { "Optical Input Format", 2, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.control) + " " + std::to_string (c.value));
        // Reads all elements before the write, so a partly applied write would show up as a
        // difference.
        const auto before = controls.readAll (c.control);
        EXPECT_EQ (c.item ? controls.writeItemNumber (c.control, (unsigned) c.value) : controls.write (c.control, c.value), -EINVAL);
        EXPECT_EQ (controls.readAll (c.control), before);
    }
    // One check covers every case: a single stray request from any refused write fails it.
    EXPECT_TRUE (kernel.newRequests().empty());
}

// alsactl stores four changed values to a file. They are overwritten, then restored from the file,
// and both the ALSA values and the device's own state must show them again.
TEST_F (MixerOnKernel, AlsactlStoresAndRestoresTheMix)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);
    auto& controls = *kernel.controls;
    ASSERT_EQ (controls.write ("Mix Cue 1 R Input 07 Playback Volume", -1000), 0);
    ASSERT_EQ (controls.writeItem ("Digital Output 3 Playback Route", "Alt Speakers L"), 0);
    ASSERT_EQ (controls.write ("Monitor Dim Playback Volume", -3000), 0);
    ASSERT_EQ (controls.writeItem ("F2 Key Function", "Polarity"), 0);

    // The state file goes in the rig's output folder, where it stays after the run.
    const auto state = KernelRig::outputFolder() + "/mixer-asound.state";
    const auto card = std::to_string (kernel.cardNumber());
    // alsactl takes the card by number, so the card number comes from the driver's own card.
    ASSERT_EQ (shell ("alsactl -f '" + state + "' store " + card), 0);

    ASSERT_EQ (controls.write ("Mix Cue 1 R Input 07 Playback Volume", 0), 0);
    ASSERT_EQ (controls.writeItem ("Digital Output 3 Playback Route", "DAW 9"), 0);
    ASSERT_EQ (controls.write ("Monitor Dim Playback Volume", 0), 0);
    ASSERT_EQ (controls.writeItem ("F2 Key Function", "None"), 0);
    // Drops the overwrites' traffic, so the count at the end covers only the restore.
    kernel.newRequests();

    EXPECT_EQ (shell ("alsactl -f '" + state + "' restore " + card), 0);
    EXPECT_EQ (controls.read ("Mix Cue 1 R Input 07 Playback Volume"), -1000);
    EXPECT_EQ (controls.readItem ("Digital Output 3 Playback Route"), "Alt Speakers L");
    EXPECT_EQ (controls.read ("Monitor Dim Playback Volume"), -3000);
    EXPECT_EQ (controls.readItem ("F2 Key Function"), "Polarity");
    const auto state2 = kernel.ko40->getState();
    // Cue 1 R of input 7 is node 6 × 6 + 3 = 39, and -1000 steps is -1000 / 256 = -3.90625 dB.
    EXPECT_EQ (state2.nodes[6 * 6 + 3], -1000 / 256.0);
    // Digital Output 3 is map index 6 + 2 = 8. Alt Speakers L is wire source 35, item 34 in the
    // list.
    EXPECT_EQ (state2.audioMap[8], 35);
    // F2 is index 1 of the function keys, and Polarity is mode 5, as F1's wire case above sends.
    EXPECT_EQ (state2.functionKeyModes[1], 5);

    // A restore means the whole state: each of the mixer's 201 writable controls went to the
    // Ko40, as the panel sends each value of a preset. The generic clock control sends only a change.
    EXPECT_EQ (writesOnly (kernel.newRequests()).size(), 201u);
}

// The Ko40 is set up with every node at 0 dB before the driver probes it. Probing, under either
// output wiring, must send nothing to the indexes 0x3c00 and 0x3200, so the user's mix survives.
TEST_F (MixerOnKernel, TheGenericParserLeavesTheMixerAloneAtProbeWithBothWirings)
{
    // The device offers two output wirings, and the stock parser's behaviour could depend on which
    // one is present, so the test runs once with each.
    for (auto wiring : { VirtualKo40::OutputWiring::fromInputs, VirtualKo40::OutputWiring::throughMixer })
    {
        SCOPED_TRACE (wiring == VirtualKo40::OutputWiring::throughMixer ? "through the mixer" : "from the inputs");
        // A mix the user set before: every node at 0 dB.
        Ko40OnKernel kernel (wiring, [] (VirtualKo40& ko40)
                             {
                                 for (int node = 0; node < VirtualKo40::numNodes; ++node)
                                 {
                                     uint8_t zero[2] = { 0, 0 };
                                     // bmRequestType 0x21 is a class request to an interface, host
                                     // to device, and request 1 is the audio class's SET_CUR. Two
                                     // zero bytes are 0 dB in 1/256 dB steps.
                                     ko40.handleControlTransfer (0x21, 1, (uint16_t) (0x0100 | node), 0x3c00, zero, 2);
                                 } });
        ASSERT_TRUE (kernel.controls != nullptr);

        // The trace line's fields are split on spaces, in order direction, type, request, value,
        // index, so the index is compared as the lowercase hex text the trace writes.
        for (const auto& line : kernel.newRequests())
        {
            std::istringstream fields (line);
            std::string direction, type, request, value, index;
            fields >> direction >> type >> request >> value >> index;
            EXPECT_NE (index, "3c00") << line;
            EXPECT_NE (index, "3200") << line;
        }
        // ASSERT stops at the first node that is not 0 dB, instead of reporting every node.
        for (double node : kernel.ko40->getState().nodes)
            ASSERT_EQ (node, 0.0);
        EXPECT_EQ (kernel.controls->read ("Mix Main L Input 01 Playback Volume"), 0);

        // The stock driver's volume control from the mixer's path is gone with it.
        for (const auto& name : kernel.controls->names())
            EXPECT_EQ (name.find ("Mixer Source"), std::string::npos) << name;
    }
}

// A Ko40 that comes back in firmware update mode must get no sound card, no class requests and no
// log message from the driver. After a power cycle it must return as a sound card.
TEST_F (MixerOnKernel, AKo40InFirmwareUpdateModeIsLeftAlone)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);
    // The control handle is closed first, so an open control device does not hold the card while
    // the Ko40 leaves.
    kernel.controls.reset();
    kernel.newRequests();
    // Created before the detach, so it counts only the kernel messages from now on.
    KernelRig::KernelLog said;

    // DFU_DETACH on its DFU interface: the Ko40 comes back with the DFU interface alone.
    const auto dfuInterface = (uint16_t) kernel.ko40->getDfuInterfaceNumber();
    // The DFU class's DFU_DETACH is request 0, with the wait in milliseconds in wValue and the DFU
    // interface in wIndex.
    kernel.ko40->handleControlTransfer (0x21, 0, 1000, dfuInterface, nullptr, 0);
    // Waits up to 15 s for the Ko40 to return with class fe, application specific, on interface 0.
    ASSERT_TRUE (TestHelpers::pumpUntil ([]
                                         {
                                             const auto device = KernelRig::findKo40();
                                             return ! device.empty() && firstLine (device / (device.filename().string() + ":1.0") / "bInterfaceClass") == "fe"; },
                                         15000));
    // One more second gives the driver time to bind if it were going to, so the checks that follow
    // are not racing the probe.
    TestHelpers::pumpFor (1000);
    EXPECT_EQ (KernelRig::driverOf (KernelRig::findKo40(), 0), "");
    EXPECT_LT (kernel.cardNumber(), 0);
    // Only the enumeration's standard requests: no class request reaches the DFU interface.
    for (const auto& line : kernel.newRequests())
        EXPECT_TRUE (line.rfind ("OUT 21 ", 0) != 0 && line.rfind ("IN a1 ", 0) != 0) << line;
    // "Ko40:" is the prefix the driver's own messages are counted by.
    EXPECT_EQ (said.count ("Ko40:"), 0);

    // A power cycle brings the Ko40 back in its normal mode, and the card must come back with it.
    kernel.ko40->powerCycle();
    EXPECT_TRUE (kernel.waitForCard());
}

TEST_F (MixerOnKernel, TheFrontPanelReachesAListenerAndPollingStopsWithoutOne)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);
    // The driver's values are read first, so each press's change is a change from a value the
    // driver already had.
    readEverything (*kernel.controls);

    {
        // A second, subscribed control handle, separate from kernel.controls. Its scope ends at
        // the closing brace, so that no subscribed program is left for the polling check below.
        AlsaControls listener (kernel.cardNumber());
        ASSERT_TRUE (listener.subscribe());

        struct Press
        {
            VirtualKo40::Button button;
            const char* control;
        };
        const Press presses[] = {
            { VirtualKo40::Button::dim, "Monitor Dim Switch" },
            { VirtualKo40::Button::cut, "Monitor Cut Switch" },
            { VirtualKo40::Button::talkback, "Talkback Switch" },
            { VirtualKo40::Button::altSpeakers, "Monitor Speakers Playback Route" },
            { VirtualKo40::Button::f1, "Monitor Mono Switch" },
        };
        for (const auto& p : presses)
        {
            SCOPED_TRACE (p.control);
            const auto before = kernel.controls->read (p.control);
            // The press happens on the device alone. The driver can learn of it only by polling,
            // and it must then notify the subscriber within 5 s.
            kernel.ko40->pressButton (p.button);
            EXPECT_TRUE (listener.waitForChange (p.control, 5s));
            EXPECT_NE (kernel.controls->read (p.control), before);
        }
    }

    // With nobody listening the driver stops asking.
    TestHelpers::pumpFor (1500);
    kernel.newRequests();
    TestHelpers::pumpFor (2500);
    EXPECT_TRUE (kernel.newRequests().empty());
}

// aplay plays on the card's first PCM while meters are read and controls written 20 times a second
// for 3 s. The stream must not end early or break, and no control call may fail.
TEST_F (MixerOnKernel, AStreamPlaysWithoutABreakWhileControlsAreWrittenAndMetersRead)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);
    auto& controls = *kernel.controls;

    // aplay's output goes to a file in the output folder, so player.describe() can report it when
    // the stream breaks.
    StreamPlayer player ("hw:" + std::to_string (kernel.cardNumber()) + ",0", KernelRig::outputFolder() + "/mixer-aplay.txt");
    ASSERT_TRUE (player.start()) << "aplay cannot start a stream in this rig";

    // Meters at 20 a second, and a fader and a switch moved with each read.
    int failures = 0, endedAt = -1;
    auto next = std::chrono::steady_clock::now();
    // 60 steps at 50 ms each make 3 s. sleep_until on a running deadline keeps the rate steady
    // however long each step's calls take.
    for (long step = 0; step < 60; ++step)
    {
        int error = 0;
        controls.readAll ("Level Meter", &error);
        failures += error != 0;
        // The fader steps from 0 to -39 dB (-256 × 39 = -9984) and wraps every 40 steps, so every
        // step writes a new value.
        failures += controls.write ("Mix Main L Input 01 Playback Volume", -256 * (step % 40)) != 0;
        failures += controls.write ("Monitor Dim Switch", step % 2) != 0;
        if (endedAt < 0 && player.hasEnded())
            endedAt = (int) step;
        next += 50ms;
        std::this_thread::sleep_until (next);
    }

    // endedAt records the first step at which aplay had already ended, so the message says how
    // soon.
    EXPECT_EQ (endedAt, -1) << "aplay ended at step " << endedAt;
    EXPECT_TRUE (player.playedWithoutABreak()) << player.describe();
    EXPECT_EQ (failures, 0);
}

// While a subscribed listener holds the control device, rmmod must fail. After the listener
// closes, the module unloads and loads again, and a new listener must get the new card's values
// and change events.
TEST_F (MixerOnKernel, TheModuleUnloadsAndComesBackWithAListenerAround)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);
    const std::string modules = std::getenv ("KO40_RIG_MODULES");
    {
        // This listener has its own scope, so it closes before the rmmod that must succeed.
        AlsaControls listener (kernel.cardNumber());
        ASSERT_TRUE (listener.subscribe());
        // An open control device holds the module.
        EXPECT_NE (shell ("rmmod snd-usb-audio 2>/dev/null"), 0);
        EXPECT_TRUE (kernel.hasControl ("Level Meter"));
    }
    // kernel.controls also holds the control device open, so it is released before rmmod.
    kernel.controls.reset();
    ASSERT_EQ (shell ("rmmod snd-usb-audio"), 0);
    ASSERT_EQ (shell (std::string ("insmod '") + KO40_KERNEL_MODULE + "'"), 0);
    // The reloaded module binds the Ko40 again, possibly under a new card number, which is why the
    // next listener asks cardNumber() again.
    ASSERT_TRUE (kernel.waitForCard());

    // A listener reads the state it then follows.
    AlsaControls listener (kernel.cardNumber());
    ASSERT_TRUE (listener.subscribe());
    // The dim switch is expected to be off, 0, on the rebuilt card, so the press that follows is a
    // change the listener can see.
    EXPECT_EQ (listener.read ("Monitor Dim Switch"), 0);
    kernel.ko40->pressButton (VirtualKo40::Button::dim);
    EXPECT_TRUE (listener.waitForChange ("Monitor Dim Switch", 5s));
}

// While the Ko40 is runtime-suspended its state is changed behind the driver's back. After resume,
// the driver must read the new value and must not write its cached values back.
TEST_F (MixerOnKernel, ARuntimeSuspendLeavesNothingToResendAndTheValuesAreReadAfresh)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);
    readEverything (*kernel.controls);
    // This puts a cached value into the driver that differs from what the device is about to hold.
    ASSERT_EQ (kernel.controls->write ("Mix Main L Input 03 Playback Volume", -512), 0);
    // Closing the control device lets the Ko40 go idle, so it can suspend.
    kernel.controls.reset();

    const auto device = KernelRig::findKo40();
    // A delay of 0 with control "auto" lets the kernel suspend the device as soon as it is idle.
    ASSERT_TRUE (writeFile (device / "power" / "autosuspend_delay_ms", "0"));
    ASSERT_TRUE (writeFile (device / "power" / "control", "auto"));
    const bool suspended = TestHelpers::pumpUntil ([&]
                                                   { return firstLine (device / "power" / "runtime_status") == "suspended"; },
                                                   5000);
    // Some USB/IP ports never suspend. The device's power control is set back to "on" before the
    // skip, so the later tests run with a Ko40 that stays awake.
    if (! suspended)
    {
        writeFile (device / "power" / "control", "on");
        GTEST_SKIP() << "the rig's USB/IP port does not suspend the Ko40 (" << firstLine (device / "power" / "runtime_status") << ")";
    }
    kernel.newRequests();

    // Changed on the device while the driver slept: the driver reads it, and sends nothing of its cache.
    uint8_t wire[2] = { 0x00, 0xf6 }; // -10 dB
    // Node 2 × 6 = 12 is Main L of input 3. The bytes 0x00, 0xf6 are little-endian 0xf600, which
    // is -2560 as a signed 16-bit value, so -10 dB.
    kernel.ko40->handleControlTransfer (0x21, 1, 0x0100 | (2 * 6), 0x3c00, wire, 2);
    kernel.controls = std::make_unique<AlsaControls> (kernel.cardNumber());
    // Reading through a fresh handle wakes the device. -2560 is the device's new value, not the
    // -512 written before the suspend.
    EXPECT_EQ (kernel.controls->read ("Mix Main L Input 03 Playback Volume"), -2560);
    writeFile (device / "power" / "control", "on");
    // No SET_CUR, class interface OUT request 1, may follow the resume, because resending the
    // cache would overwrite the device's change.
    for (const auto& line : kernel.newRequests())
        EXPECT_NE (line.rfind ("OUT 21 01", 0), 0u) << line;
}

//==============================================================================
/** A hostile or broken Ko40: whatever it answers, the driver stays within its controls' ranges,
    says what went wrong once, and nobody waits for ever. */
class HostileKo40 : public MixerOnKernel
{
protected:
    /** Reads every control, checking each value against its range; returns how many reads failed. */
    static int readAllWithinRanges (AlsaControls& controls)
    {
        // The count is per control: a control with several failing elements counts once.
        int failed = 0;
        for (const auto& name : controls.names())
        {
            const auto r = controls.range (name);
            // Write-only controls have no values to check, so they are skipped.
            if (! r.readable)
                continue;
            int error = 0;
            const auto values = controls.readAll (name, &error);
            failed += error != 0;
            for (auto v : values)
                EXPECT_TRUE (v >= r.min && v <= r.max) << name << " = " << v;
        }
        return failed;
    }

    static bool isQuirkRequest (uint8_t bmRequestType, uint16_t wIndex)
    {
        // For a class request to an interface, wIndex carries the interface in its low byte and
        // the unit in its high byte. For example, 0x3c00 gives interface 0, unit 60.
        const int unit = wIndex >> 8;
        // (bmRequestType & 0x60) == 0x20 selects class requests. Only interface 0 and the listed
        // units count.
        return (bmRequestType & 0x60) == 0x20 && (wIndex & 0xFF) == 0
               && (unit == 60 || unit == 50 || unit == 10 || unit == 11 || unit == 51 || unit == 52 || unit == 54 || unit == 20);
    }
};

// Each row installs one kind of broken answer on a freshly plugged Ko40. The driver must keep
// every value in range, fail reads only where the row says, log the row's count of "Ko40:"
// messages and never oops.
TEST_F (HostileKo40, ATableOfBrokenAnswers)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);

    struct Case
    {
        const char* what;
        std::function<void (VirtualKo40&)> fault;
        bool readsFail;
        // The number of "Ko40:" lines expected. Stalls expect 2: one for the refused values, one
        // for the meters.
        int messages = 1;
    };
    const Case cases[] = {
        { "short replies", [] (VirtualKo40& k)
          { k.shortenTransfers (-1); }, true },
        // Values whose reads the firmware refuses show what was set last: said once, with the
        // meters' failure.
        { "stalls", [] (VirtualKo40& k)
          { k.failTransfers (LIBUSB_ERROR_PIPE, -1); }, true, 2 },
        { "transaction errors", [] (VirtualKo40& k)
          { k.failTransfers (LIBUSB_ERROR_IO, -1); }, true },
        { "values out of range", [] (VirtualKo40& k)
          {
              // 0xff, 0x7f is little-endian 0x7fff, 32767 steps, beyond the node maximum of 1536.
              // The driver must clamp or refuse it, not report it.
              k.replyWith (1, 0x0000, 0x3c00, { 0xff, 0x7f }); // node 0 at +128 dB
              k.replyWith (1, 0x0600, 0x3200, { 200 }); // selector source 200
              // Source 30 is the gap left out of the route's items, so it has no item to show.
              k.replyWith (1, 0x0000, 0x3300, { 30, 0 }); // output 0 from the gap in the sources
              // 0xff, 0xff is 0xffff, which the comment reads as source -1.
              k.replyWith (1, 0x0001, 0x3300, { 0xff, 0xff }); // output 1 from source -1
              k.replyWith (1, 0x0c00, 0x3600, { 7 }); // speakers 7
              k.replyWith (1, 0x1200, 0x3600, { 0x00, 0x40 }); // main volume +64 dB
          },
          false },
        { "one time-out", [] (VirtualKo40& k)
          { k.failTransfers (LIBUSB_ERROR_TIMEOUT, 1); }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each row starts on a fresh plug-in, so values cached from an earlier row cannot hide the
        // faults.
        kernel.unplugAndPlugIn(); // a fresh cache that reads everything again
        ASSERT_TRUE (kernel.controls != nullptr);
        KernelRig::KernelLog said, oops;
        // The filter is given isQuirkRequest, so it separates class requests to interface 0's
        // listed units from all other requests to the device.
        kernel.ko40->setFaultFilter ([this] (uint8_t type, uint8_t, uint16_t, uint16_t index, uint16_t)
                                     { return isQuirkRequest (type, index); });
        c.fault (*kernel.ko40);

        // A subscribed listener keeps the driver polling, so the 1.5 s wait below also exercises
        // polls that meet the faults.
        AlsaControls listener (kernel.cardNumber());
        ASSERT_TRUE (listener.subscribe());
        const int failed = readAllWithinRanges (*kernel.controls);
        EXPECT_EQ (failed > 0, c.readsFail);
        // Polls go on meanwhile; the log says it once.
        TestHelpers::pumpFor (1500);
        // A second pass after polling has run must add no further log lines; the count below still
        // expects the row's messages only.
        readAllWithinRanges (*kernel.controls);
        EXPECT_EQ (said.count ("Ko40:"), c.messages);
        EXPECT_EQ (oops.count ("Oops"), 0);
        kernel.ko40->clearFaults();
    }

    // A device that answers again is used again.
    kernel.unplugAndPlugIn();
    // With the faults cleared and a fresh plug-in, every read must succeed again.
    EXPECT_EQ (readAllWithinRanges (*kernel.controls), 0);
}

// A fixed seed drives random stalls, the device's own answers, and random bytes of random length.
// Each round reads everything, reads the meters 20 more times, and plugs the Ko40 in again, until
// 3000 answers or 40 rounds.
TEST_F (HostileKo40, ThousandsOfRandomAnswers)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);
    KernelRig::KernelLog oops, bugs;

    // The seed is fixed, so a failure repeats with the same order of answers.
    std::mt19937 random (2540);
    std::atomic<int> answered { 0 };
    std::mutex randomLock;
    // Only requests that isQuirkRequest accepts go through the filter, which keeps the rest of the
    // device's traffic out of the random answers.
    kernel.ko40->setFaultFilter ([this] (uint8_t type, uint8_t, uint16_t, uint16_t index, uint16_t)
                                 { return isQuirkRequest (type, index); });
    // The override may run on more than one thread, so the generator is used under the lock and
    // the count is atomic.
    kernel.ko40->setReplyOverride ([&] (uint8_t type, uint8_t, uint16_t, uint16_t, uint8_t* data, uint16_t length) -> std::optional<int>
                                   {
                                       const std::lock_guard<std::mutex> guard (randomLock);
                                       ++answered;
                                       // With random() % 5, one answer in five stalls, one in five
                                       // is the device's own, and three in five take the path
                                       // below.
                                       switch (random() % 5)
                                       {
                                           case 0:
                                               return LIBUSB_ERROR_PIPE;
                                           case 1:
                                               return std::nullopt; // the device's own answer
                                           default:
                                               break;
                                       }
                                       // A host-to-device request reports all bytes taken, so only
                                       // IN replies are garbled.
                                       if ((type & 0x80) == 0)
                                           return length;
                                       for (uint16_t i = 0; i < length; ++i)
                                           data[i] = (uint8_t) random();
                                       // The reply is random bytes of a random length from 0 to
                                       // length. For example, length 2 can return 0, 1 or 2 bytes.
                                       return (int) (random() % (length + 1u)); });

    AlsaControls listener (kernel.cardNumber());
    ASSERT_TRUE (listener.subscribe());
    // The loop stops at 3000 answers or 40 rounds, whichever comes first. The check after it fails
    // if 40 rounds were not enough.
    for (int round = 0; answered < 3000 && round < 40; ++round)
    {
        readAllWithinRanges (*kernel.controls);
        for (int i = 0; i < 20; ++i)
            kernel.controls->readAll ("Level Meter");
        kernel.unplugAndPlugIn();
        ASSERT_TRUE (kernel.controls != nullptr);
    }
    EXPECT_GE (answered, 3000);
    EXPECT_EQ (oops.count ("Oops"), 0);
    EXPECT_EQ (bugs.count ("BUG"), 0);
}
//==============================================================================
/** Whether the kernel's hub worker hangs in snd_card_disconnect(). Debian's 6.1 kernel takes the
    card's power reference back twice when a control call meets a card being disconnected
    (snd_power_ref_and_wait() drops it on shutdown, and its callers drop it again), so the
    disconnect waits for ever for a count below zero, and the hub enumerates nothing more. */
bool hubHangsInCardDisconnect()
{
    // The error_code form of the iterator leaves an empty range when /proc cannot be listed, so
    // the function then returns false instead of throwing.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator ("/proc", error))
    {
        // Non-process entries and unreadable stacks give an empty stream, which matches nothing.
        std::ifstream in (entry.path() / "stack");
        std::stringstream stack;
        stack << in.rdbuf();
        // The hang is a hub_event worker whose kernel stack is inside snd_card_disconnect. Both
        // names must appear in the same task's stack.
        if (stack.str().find ("snd_card_disconnect") != std::string::npos && stack.str().find ("hub_event") != std::string::npos)
            return true;
    }
    return false;
}

/** Last in the run: an unplug that meets a control call can leave the kernel's hub hanging
    (above), and with it every later plug-in. */
class UnplugOnKernel : public MixerOnKernel
{
};

// A second thread keeps reading and writing controls as the Ko40 is unplugged. The reader must go
// on, with errors, without oops or warning, and a new plug-in must give a card in its defaults.
TEST_F (UnplugOnKernel, UnplugWhileReadingAndWritingEndsCleanly)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);
    KernelRig::KernelLog oops, warnings;

    // A program that follows the meters at 20 a second and moves a fader.
    std::atomic<bool> stop { false };
    // Counts the reader's completed rounds, so the main thread can wait for it to be running and
    // can check that it survives the unplug.
    std::atomic<int> calls { 0 };
    const int card = kernel.cardNumber();
    // The thread opens its own control handle on the card number taken before the unplug, and
    // keeps calling after the card has gone.
    std::thread reader ([&]
                        {
                            AlsaControls controls (card);
                            for (long step = 0; ! stop; ++step)
                            {
                                controls.readAll ("Level Meter");
                                // The fader moves every round, so writes are in flight when the
                                // unplug arrives.
                                controls.write ("Mix Main L Input 02 Playback Volume", -256 * (step % 20));
                                controls.readAll ("Mixer Input 01 Capture Route");
                                ++calls;
                                std::this_thread::sleep_for (50ms);
                            } });

    // More than five rounds (about 250 ms) means the reader is running before the cable comes out.
    TestHelpers::pumpUntil ([&]
                            { return calls > 5; },
                            5000);
    // Unplugging the virtual Ko40 from its bus is seen by the guest as a disconnect.
    kernel.ko40->unplug();
    // The test waits until the Ko40 has gone from sysfs, so the reader's later calls meet a
    // disconnected card.
    EXPECT_TRUE (TestHelpers::pumpUntil ([]
                                         { return KernelRig::findKo40().empty(); },
                                         10000));
    // Three more rounds after this count show that the reader came back from its calls on the gone
    // card.
    const int atUnplug = calls;
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return calls > atUnplug + 3; },
                                         10000))
        << "the reader goes on, with errors, after the unplug";
    // The thread is stopped and joined before the logs are counted, so no control call is running
    // during the checks.
    stop = true;
    reader.join();

    EXPECT_EQ (oops.count ("Oops"), 0);
    EXPECT_EQ (warnings.count ("WARNING"), 0);

    // Plugged in again, the Ko40 must get a new card, unless the hub worker is stuck as described
    // above.
    kernel.ko40->plugIn();
    // The hang is checked only after waitForCard() fails, so a working kernel never reaches the
    // skip.
    if (! kernel.waitForCard() && hubHangsInCardDisconnect())
        GTEST_SKIP() << "the kernel's snd_card_disconnect() hangs on a power reference taken back twice (sound/core, not the quirk)";
    ASSERT_TRUE (kernel.controls != nullptr);
    // A fresh enumeration gives the device's default selector, Mic 1 for input 1.
    EXPECT_EQ (kernel.controls->readItem ("Mixer Input 01 Capture Route"), "Mic 1");
}
} // namespace
