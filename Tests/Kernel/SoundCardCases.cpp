/*  The panel and ko40ctl through the controls our driver gives the Ko40's sound card, on Debian's
    own kernel in the rig with the module loaded: no question, nothing taken from the sound
    driver, the stream plays on, and the Ko40 gets the same writes as over libusb.
*/
#include "Ko40OnKernel.h"
#include "ProgramUnderTest.h"
#include "USB/AlsaMixerLink.h"
#include "USB/DeviceIds.h"
#include "USB/Ko40CardControls.h"
#include "USB/MonitorControllerRequests.h"
#include "USB/UsbMixer.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Positions the drag uses are measured in the window's content, below a menu bar 24 pixels tall;
// inContent adds that height to y, so (30, 560) becomes (30, 584).
constexpr int menuBarHeight = 24;
juce::Point<int> inContent (int x, int y) { return { x, y + menuBarHeight }; }
// Where the question window's Take Over key is clicked, in that window's own coordinates, with no
// menu bar to allow for.
constexpr juce::Point<int> takeOverKey { 297, 286 };

/** The class writes the Ko40 received, without those to its clock (units 40 to 43): the generic
    driver writes the clock at each probe and stream start, and sends only a change. */
std::vector<std::string> mixerWrites (const std::vector<std::string>& lines)
{
    // Keeps each line that starts "OUT 21 " and is longer than 19 characters, and reads the two
    // hex digits at offset 15 as the unit. For "OUT 21 01 0100 3c00 2 00f6 2" they are "3c", which
    // is 60, so the line is kept; digits "28" to "2b" give 40 to 43 and the line is dropped.
    std::vector<std::string> writes;
    for (const auto& line : lines)
        if (line.rfind ("OUT 21 ", 0) == 0 && line.size() > 19)
            if (const auto unit = std::stoi (line.substr (15, 2), nullptr, 16); unit < 40 || unit > 43)
                writes.push_back (line);
    // Order is kept, so two runs compare equal only if they made the same writes in the same
    // order.
    return writes;
}

// False when no Ko40 is found; otherwise true only if snd-usb-audio drives all three interfaces,
// 0, 1 and 2.
bool driverHoldsEveryInterface()
{
    const auto device = KernelRig::findKo40();
    return ! device.empty() && KernelRig::driverOf (device, 0) == "snd-usb-audio" && KernelRig::driverOf (device, 1) == "snd-usb-audio"
           && KernelRig::driverOf (device, 2) == "snd-usb-audio";
}

// Depth-first search that checks the element before its children and returns the first match, or
// nullptr when no element in the tree has the attribute.
const juce::XmlElement* findWithAttribute (const juce::XmlElement& element, const juce::String& attribute)
{
    if (element.hasAttribute (attribute))
        return &element;
    for (const auto* child : element.getChildIterator())
        if (const auto* found = findWithAttribute (*child, attribute))
            return found;
    return nullptr;
}

class SoundCard : public ::testing::Test
{
protected:
    // Outside the rig the test is skipped. Otherwise HOME and XDG_CONFIG_HOME are replaced with
    // paths in the temporary folder, so ko40ctl and the panel keep their settings there.
    void SetUp() override
    {
        if (! inRig())
            GTEST_SKIP() << "needs the kernel rig";
        ::setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getFile().getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }

    // A member, so the folder the environment points at lasts until the test ends.
    TestHelpers::TemporaryFolder home;
};
} // namespace

TEST_F (SoundCard, Ko40ctlSendsTheSameWritesThroughTheSoundCardAsOverLibusb)
{
    // A state that differs from the Ko40's own in every group, saved from a virtual Ko40.
    const auto folder = home.getFile();
    // The state document is written by the preparation script and read back by the main script's
    // state-load.
    const auto document = folder.getChildFile ("state.xml").getFullPathName().toStdString();
    const auto preparation = folder.getChildFile ("prepare.txt");
    preparation.replaceWithText ("node-set 14 -3\nmc-set dim 1\nmc-set cue1-volume -20\nroute-set 4 33\ncut-set 5 1\nstate-save " + document + "\n");
    // Run against a virtual Ko40, so the saved state comes from no real device; the assertion
    // below checks that the file exists.
    runCommand ({ KO40CTL_PROGRAM, "--virtual-device", "-f", preparation.getFullPathName() });
    ASSERT_TRUE (juce::File (document).existsAsFile());

    const auto script = folder.getChildFile ("script.txt");
    // Some commands repeat the same value, node 0 at -10 and dim on, so both paths meet the same
    // repeats; the writes each path sends for them are then compared.
    script.replaceWithText ("node-set 0 -10\nnode-set 0 -10\nnode-set 7 3.5\ncut-set 2 1\nsolo-set 3 1\nselector-set 4 20\n"
                            "volume-set 2 -12\nroute-set 1 31\nrecord-route-set 3 25\nmc-set dim 1\nmc-set dim 1\nmc-set dim-atten -20\n"
                            "mc-set main-volume -6\nmc-set talkback-input 3\nmc-set function-key 1 8\nmc-set mono-mode 2\nmc-set source 1\n"
                            "optical-in-set spdif\nclock-set internal\nmc-get dim\nnode-get 7\nclock-valid-get internal\nrate-get\nmeters\n"
                            "state-load "
                            + document + "\nnode-get 14\n");

    // Indexed by overLibusb: slot 0 holds the run through the sound card, slot 1 the run over
    // libusb.
    std::vector<std::string> writes[2];
    juce::String printed[2];
    // The sound card run comes first, then the libusb run, each with its own Ko40OnKernel.
    for (const bool overLibusb : { false, true })
    {
        SCOPED_TRACE (overLibusb ? "over libusb" : "through the sound card");
        Ko40OnKernel kernel;
        ASSERT_TRUE (kernel.controls != nullptr);
        // Reading the requests now clears those sent before the run, so the later call returns
        // only what ko40ctl sent.
        kernel.newRequests();

        juce::StringArray command { KO40CTL_PROGRAM, "-f", script.getFullPathName() };
        // Over libusb, ko40ctl must be told to take the Ko40 over, because the sound driver holds
        // it.
        if (overLibusb)
            command.addArray ({ "--libusb", "--take-over" });
        printed[overLibusb] = runCommand (command);
        writes[overLibusb] = mixerWrites (kernel.newRequests());

        // The script's rate-get prints the rate on a line of its own; both runs must print 96000.
        EXPECT_TRUE (printed[overLibusb].contains ("\n96000\n")) << printed[overLibusb];
        // After ko40ctl ends, even the libusb run must leave every interface with the sound
        // driver.
        EXPECT_TRUE (eventually ([]
                                 { return driverHoldsEveryInterface(); }));
    }

    EXPECT_EQ (printed[0], printed[1]);
    EXPECT_EQ (writes[0], writes[1]);
    // More than 40 writes are expected, because the state load writes every group.
    EXPECT_GT (writes[0].size(), 40u) << "the state load writes every group";
}

TEST_F (SoundCard, ThePanelWorksThroughTheSoundCardWhileAStreamPlaysAndSendsWhatItSendsOverLibusb)
{
    // Slot 0 is the run through the sound card, slot 1 the run over libusb, as in the test above.
    std::vector<std::string> writes[2];

    for (const bool overLibusb : { false, true })
    {
        SCOPED_TRACE (overLibusb ? "over libusb" : "through the sound card");
        Ko40OnKernel kernel;
        ASSERT_TRUE (kernel.controls != nullptr);
        // A signal of -6 dB on input 0 gives Mic 1's meter a level other than zero to report.
        kernel.ko40->setInputSignal (0, -6.0);
        kernel.newRequests();

        // The first PCM device of the card, for example "hw:2,0" for card 2.
        const auto device = "hw:" + std::to_string (kernel.cardNumber()) + ",0";
        StreamPlayer player (device, home.getFile().getChildFile ("aplay.txt").getFullPathName().toStdString());
        // A stream is played only in the sound card run; in the libusb run the panel takes the
        // interfaces from the driver, so nothing plays then.
        if (! overLibusb)
            ASSERT_TRUE (player.start());

        TestHelpers::TemporaryFolder panelHome;
        ProgramUnderTest program { panelHome.getFile() };
        ASSERT_TRUE (program.start (overLibusb ? juce::StringArray { "--libusb", "--no-firmware-check" } : juce::StringArray { "--no-firmware-check" }));

        // Only over libusb is the question asked; it is clicked until its window goes.
        if (overLibusb)
        {
            const auto question = program.waitForWindow ("Take Over Ko40", 300, 60000);
            ASSERT_TRUE (question.isNotEmpty());
            ASSERT_TRUE (clickUntil (program, question, takeOverKey, [&]
                                     { return program.findWindows ("Take Over Ko40").isEmpty(); }));
        }

        const auto window = program.waitForWindow ("Ko40", 1000, 60000);
        ASSERT_TRUE (window.isNotEmpty());

        // Through the sound card, no question is asked and the driver keeps every interface.
        if (! overLibusb)
        {
            EXPECT_TRUE (program.findWindows ("Take Over Ko40").isEmpty()) << "nothing to ask";
            EXPECT_TRUE (driverHoldsEveryInterface());

            // The meters move: Mic 1's level comes through the meter control.
            EXPECT_TRUE (eventually ([&]
                                     { for (const auto& line : program.traceLines())
                                           if (line.startsWith ("IN a1 03 0000 3c00 64 ") && ! line.substring (22, 26).equalsIgnoreCase ("0000"))
                                               return true;
                                       // A meter reply has a 22-character prefix; the four hex
                                       // digits after it must not be "0000", which shows a level
                                       // came through.
                                       return false; }));
        }

        // Mic 1's fader pushed up: the same drag both ways.
        program.drag (window, inContent (30, 560), inContent (30, 430));
        // Waits until the fader's write shows up in the panel's trace.
        EXPECT_TRUE (eventually ([&]
                                 { return program.traceLines().joinIntoString ("\n").contains ("OUT 21 01 0100 3c00 2"); }));
        juce::Thread::sleep (1000);

        if (! overLibusb)
        {
            // Another program and the front panel change the Ko40 under the panel.
            EXPECT_EQ (kernel.controls->write ("Monitor Dim Switch", 1), 0);
            // A dim set through the card's control stands for another program, and a cut button
            // press for the front panel; the pause gives the panel time to take both in before it
            // quits.
            kernel.ko40->pressButton (VirtualKo40::Button::cut);
            juce::Thread::sleep (1500);
        }

        program.key (window, "ctrl+q");
        EXPECT_EQ (program.waitForExit (30000), 0);
        // Read after the panel quits, so every write made during its run is counted.
        writes[overLibusb] = mixerWrites (kernel.newRequests());

        if (! overLibusb)
        {
            // The panel saves its state document when it quits; the first element with a dim
            // attribute holds the monitor settings checked here.
            const auto state = program.stateDocument();
            ASSERT_NE (state, nullptr);
            const auto* monitor = findWithAttribute (*state, "dim");
            ASSERT_NE (monitor, nullptr);
            EXPECT_EQ (monitor->getStringAttribute ("dim"), "1") << "set by another program";
            EXPECT_EQ (monitor->getStringAttribute ("cut"), "1") << "pressed on the front panel";

            EXPECT_TRUE (player.playedWithoutABreak()) << player.describe();
            // Written by others, so not the panel's own writes to compare.
            const auto dimOn = "OUT 21 01 0500 3600 1 01 1";
            // Removes every copy of the dim write, since the libusb run never makes it.
            writes[0].erase (std::remove (writes[0].begin(), writes[0].end(), dimOn), writes[0].end());
        }
    }

    EXPECT_EQ (writes[0], writes[1]);
    // Not empty, so the equality is not met by two empty lists.
    EXPECT_FALSE (writes[0].empty());
}

TEST_F (SoundCard, ThePanelFollowsAnUnplugAndTheDriverGoingAway)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);

    TestHelpers::TemporaryFolder panelHome;
    ProgramUnderTest program { panelHome.getFile() };
    ASSERT_TRUE (program.start ({ "--no-firmware-check" }));
    auto window = program.waitForWindow ("Ko40", 1000, 60000);
    ASSERT_TRUE (window.isNotEmpty());

    // Unplugged and back: the main window goes and comes back, with nothing asked.
    kernel.unplugAndPlugIn();
    EXPECT_TRUE (program.waitForWindowToClose ("Ko40", window, 20000));
    window = program.waitForWindow ("Ko40", 1000, 60000);
    ASSERT_TRUE (window.isNotEmpty());
    EXPECT_TRUE (program.findWindows ("Take Over Ko40").isEmpty());
    EXPECT_TRUE (driverHoldsEveryInterface());

    // The driver lets the Ko40 go (as at an unload, which waits while a program has the card
    // open): the card goes, and the panel talks to the Ko40, now free, over libusb.
    const auto device = KernelRig::findKo40();
    // The interface is named after the device's sysfs entry with ":1.0" added, for example
    // "1-1:1.0", and unbinding it makes the driver let the Ko40 go.
    ASSERT_TRUE (writeFile ("/sys/bus/usb/drivers/snd-usb-audio/unbind", device.filename().string() + ":1.0"));
    EXPECT_TRUE (program.waitForWindowToClose ("Ko40", window, 20000));
    window = program.waitForWindow ("Ko40", 1000, 60000);
    EXPECT_TRUE (window.isNotEmpty());
    EXPECT_TRUE (eventually ([&]
                             { return KernelRig::driverOf (device, 0) == "usbfs"; }));
    EXPECT_TRUE (program.findWindows ("Take Over Ko40").isEmpty());

    // At the end the sound driver has it again.
    program.key (window, "ctrl+q");
    EXPECT_EQ (program.waitForExit (30000), 0);
    // Given 20 seconds, longer than the default, for the sound driver to bind every interface
    // again after the panel quits.
    EXPECT_TRUE (eventually ([]
                             { return driverHoldsEveryInterface(); },
                             20000));
}

TEST_F (SoundCard, WritesOfAnotherProgramReachTheCachedValuesSoThePanelsNextWriteGoesOut)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);

    // The driver's names are the program's: every control the program looks for is there.
    const auto link = AlsaMixerLink::open (kernel.cardNumber());
    ASSERT_NE (link, nullptr);
    // An empty list means the card has every control the program looks for.
    EXPECT_EQ (link->getMissingControls(), std::vector<std::string>());

    ASSERT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), 0);
    EXPECT_EQ (usb_mixer_sound_card(), kernel.cardNumber());
    ASSERT_GE (usb_mixer_change_descriptor(), 0);

    const auto nodeAtMinus10 = "OUT 21 01 0100 3c00 2 00f6 2";
    // Sets the node to -10 first, so the cached value is -10 before another program changes it.
    ASSERT_EQ (usb_mixer_set_value (0, 0, -10.0), 0);
    kernel.newRequests();

    // Another program: 0 dB on that node, the first output routed to DAW 5, a dim of -40 dB.
    ASSERT_EQ (kernel.controls->write ("Mix Main L Input 01 Playback Volume", 0), 0);
    ASSERT_EQ (kernel.controls->writeItem ("Analogue Output 1 Playback Route", "DAW 5"), 0);
    // The dim is written in 1/256 dB steps, so -40 × 256 = -10240 stands for -40 dB, and -40.0 is
    // what is read back below.
    ASSERT_EQ (kernel.controls->write ("Monitor Dim Playback Volume", -40 * 256), 0);

    std::vector<usb_mixer_change> changes;
    // Collects changes until three have arrived, one for each write above, or until 5 seconds
    // pass.
    TestHelpers::pumpUntil ([&]
                            { for (const auto& change : usb_mixer_take_changes())
                                  changes.push_back (change);
                              return changes.size() >= 3; },
                            5000);
    EXPECT_EQ (changes.size(), 3u);
    EXPECT_EQ (usb_mixer_get_value (0, 0), 0.0);
    EXPECT_EQ (usb_get_aud_channel_map (0), 4);
    EXPECT_EQ (get_monitor_controller_dim_atten(), -40.0);

    // The panel's -10 dB again is a change now, and goes to the Ko40.
    kernel.newRequests();
    // The other program's 0 dB reached the cache, so -10 differs from it and has to be sent.
    EXPECT_EQ (usb_mixer_set_value (0, 0, -10.0), 0);
    const auto sent = kernel.newRequests();
    // The write for -10 dB must be among the requests this set_value sent.
    EXPECT_NE (std::find (sent.begin(), sent.end(), nodeAtMinus10), sent.end());

    usb_mixer_disconnect();
}

TEST_F (SoundCard, AFirmwareUpdateGoesOverLibusbAndTheSoundCardIsUsedAgainAfterIt)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);

    // 64 blocks whose header brings the Ko40 back as release 1.4.0.
    std::vector<char> image (64 * 64, 7);
    const char header[] { 'K', 'O', '4', '0', 0x01, 0x40 };
    std::copy (std::begin (header), std::end (header), image.begin());
    const auto imageFile = home.getFile().getChildFile ("ko40-0140.bin");
    imageFile.replaceWithData (image.data(), image.size());

    const auto script = home.getFile().getChildFile ("script.txt");
    script.replaceWithText ("rate-get\nfirmware-update " + imageFile.getFullPathName() + "\nrate-get\ninfo\n");
    const auto trace = home.getFile().getChildFile ("trace.txt");
    const auto printed = runCommand ({ KO40CTL_PROGRAM, "--usb-trace", trace.getFullPathName(), "-f", script.getFullPathName() });

    EXPECT_TRUE (printed.contains ("release 1.4.0")) << printed;
    const auto traced = trace.loadFileAsString();
    // The phrase must appear at least twice; if it is absent both indexes are -1 and the check
    // fails.
    EXPECT_NE (traced.indexOf ("mixer controls of sound card"), traced.lastIndexOf ("mixer controls of sound card"))
        << "the sound card before the update and after it";
    EXPECT_TRUE (eventually ([]
                             { return driverHoldsEveryInterface(); }));
}

TEST_F (SoundCard, TheProgramsTableOfControlsIsTheDriversOwn)
{
    Ko40OnKernel kernel;
    ASSERT_TRUE (kernel.controls != nullptr);
    snd_ctl_t* ctl = nullptr;
    // Opens the card's control interface; it is closed after every control has been checked.
    ASSERT_EQ (snd_ctl_open (&ctl, ("hw:" + std::to_string (kernel.cardNumber())).c_str(), 0), 0);

    for (const auto& control : ko40CardControls())
    {
        SCOPED_TRACE (control.name);
        snd_ctl_elem_info_t* info = nullptr;
        snd_ctl_elem_info_alloca (&info);
        snd_ctl_elem_info_set_interface (info, control.cardInterface ? SND_CTL_ELEM_IFACE_CARD : SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_info_set_name (info, control.name.c_str());
        ASSERT_EQ (snd_ctl_elem_info (ctl, info), 0);

        using Kind = Ko40CardControl::Kind;
        // Each kind is mapped to its ALSA element type; every kind other than boolean and
        // enumerated is taken as integer.
        const auto type = control.kind == Kind::boolean ? SND_CTL_ELEM_TYPE_BOOLEAN : control.kind == Kind::enumerated ? SND_CTL_ELEM_TYPE_ENUMERATED
                                                                                                                       : SND_CTL_ELEM_TYPE_INTEGER;
        EXPECT_EQ (snd_ctl_elem_info_get_type (info), type);
        // The element count must match the table's count for the control.
        EXPECT_EQ ((int) snd_ctl_elem_info_get_count (info), control.count());
        EXPECT_EQ (snd_ctl_elem_info_is_writable (info) != 0, control.writable);

        if (type == SND_CTL_ELEM_TYPE_INTEGER)
        {
            EXPECT_EQ (snd_ctl_elem_info_get_min (info), control.minimum);
            EXPECT_EQ (snd_ctl_elem_info_get_max (info), control.maximum);
        }
        if (type == SND_CTL_ELEM_TYPE_ENUMERATED)
        {
            std::vector<std::string> items;
            // Each item's name can only be read by setting that item on the info and querying the
            // element again; the return of that query is not checked.
            for (unsigned item = 0; item < snd_ctl_elem_info_get_items (info); ++item)
            {
                snd_ctl_elem_info_set_item (info, item);
                snd_ctl_elem_info (ctl, info);
                items.push_back (snd_ctl_elem_info_get_item_name (info));
            }
            // The item names must match the table's list in both order and spelling.
            EXPECT_EQ (items, control.items);
        }
    }
    snd_ctl_close (ctl);
}
