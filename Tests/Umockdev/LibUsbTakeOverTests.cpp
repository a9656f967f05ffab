/*
 * Tests, through real libusb and a umockdev usbfs harness, that taking the Ko40 over from the
 * computer's sound driver always ends with the driver holding a whole card again. Each test starts
 * with a VirtualKo40 the driver bound at plug-in. It takes the device over either in process,
 * through MixerConnection, or in a ko40ctl child fed a script on a pipe. It then ends the hold in
 * one way or another and inspects the modelled host, the transfer trace and the marker files in
 * the temporary state folder. Marker handling is checked alongside: it must refuse, mend or drop a
 * marker depending on whether its owner is still running.
 */
#include "Ko40CtlProcess.h"
#include "MixerConnection.h"
#include "TestHelpers.h"
#include "USB/DeviceIds.h"
#include "USB/UsbMixer.h"
#include "USB/UsbTakeOver.h"
#include "UsbfsHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
/** What every thread of a process blocks (SigBlk in /proc/PID/task/TID/status). */
std::vector<uint64_t> blockedSignalsOfEveryThread (pid_t pid)
{
    // One mask per thread, collected from every directory under /proc/PID/task, so a process with
    // a reader thread and libusb's event thread yields two.
    std::vector<uint64_t> masks;
    const auto tasks = juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false);
    for (const auto& task : tasks)
    {
        // The SigBlk value is hexadecimal after the seven-character tag. std::stoull skips the tab
        // that follows, so "SigBlk:\t0000000000004003" parses to 0x4003.
        std::ifstream status (task.getChildFile ("status").getFullPathName().toStdString());
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("SigBlk:", 0) == 0)
                masks.push_back (std::stoull (line.substr (7), nullptr, 16));
    }
    return masks;
}

// Signal n is bit n-1 of a Linux signal mask. SIGHUP (1) is bit 0, SIGINT (2) is bit 1 and SIGTERM
// (15) is bit 14, so 0x4003 blocks all three.
bool blocks (uint64_t mask, int signalNumber) { return (mask >> (signalNumber - 1) & 1) != 0; }

/** A Ko40 on a computer whose sound driver binds it at plug-in, reached through real libusb. */
class LibUsbTakeOverTest : public ::testing::Test
{
protected:
    // Every test begins with the Ko40 plugged in and bound by the sound driver, and the card
    // asserted whole, so a failure later is not an artefact of the start state.
    void SetUp() override
    {
        usb::setBackend (nullptr);
        // The sink is set before the device is added, so the trace records everything from plug-in
        // on.
        usb::setTraceSink (&trace);
        ko40 = std::make_shared<VirtualKo40>();
        ko40->setHeldBySoundDriver (true);
        port = harness.add (ko40);
        ASSERT_TRUE (soundCardIsWhole()) << host();
    }

    void TearDown() override
    {
        // Disconnects first so any take-over a failed test left behind is given back, then
        // detaches the sink, because the trace is a member that dies with the fixture.
        usb_mixer_disconnect();
        usb::setTraceSink (nullptr);
    }

    juce::File marker() const { return connection.marker; }
    juce::Array<juce::File> markers() const { return connection.markers(); }
    int connect (bool allowTakeOver) { return connection.connect (allowTakeOver); }
    void disconnect() { connection.disconnect(); }

    template <typename Function>
    auto onHost (Function&& f)
    {
        // Runs f against the modelled Linux host of the current ko40 and returns f's result. After
        // ko40 is replaced, this follows the new device.
        return ko40->withHost (std::forward<Function> (f));
    }

    bool soundCardIsWhole()
    {
        return onHost ([] (LinuxUsbHost& h)
                       { return h.soundCardIsWhole(); });
    }

    std::string host()
    {
        return onHost ([] (LinuxUsbHost& h)
                       { return h.describe(); });
    }

    int unclaimedUses()
    {
        return onHost ([] (LinuxUsbHost& h)
                       { return h.getUnclaimedUses(); });
    }

    size_t numCards()
    {
        return onHost ([] (LinuxUsbHost& h)
                       { return h.getCards().size(); });
    }

    /** The card the driver built last, on the present arrival; -1 before any. */
    int newestCard()
    {
        // Card numbers only grow across arrivals, so comparing the last one before and after an
        // action counts how many probes built a card.
        return onHost ([] (LinuxUsbHost& h)
                       {
                           const auto cards = h.getCards();
                           return cards.empty() ? -1 : cards.back().number; });
    }

    bool containsEvent (const std::string& start) const
    {
        // Prefix match: rfind at position 0 only finds start at the beginning of the line.
        for (const auto& line : trace.lines())
            if (line.rfind (start, 0) == 0)
                return true;
        return false;
    }

    /** Class requests on the wire (the mixer's; the strings go to the device). */
    size_t classRequests() const
    {
        // bmRequestType 0x21 is a class request to an interface from the host, and 0xA1 is one to
        // the host. Standard requests, such as string reads, are not counted.
        size_t count = 0;
        for (const auto& record : trace.transfers())
            count += record.rfind ("OUT 21", 0) == 0 || record.rfind ("IN a1", 0) == 0 ? 1 : 0;
        return count;
    }

    /** Every marker in the state folder, whoever owns it. */
    /** Starts ko40ctl --take-over on a script it reads from a pipe, and waits until it holds the
        Ko40 and waits for its next line. */
    std::unique_ptr<Ko40CtlProcess> startKo40CtlHoldingTheKo40()
    {
        // "-f -" makes ko40ctl read its script from standard input, so the child stays alive,
        // holding the Ko40, for as long as the pipe gives it no further line.
        auto child = std::make_unique<Ko40CtlProcess> (KO40CTL_PROGRAM, std::vector<std::string> { "--take-over", "-f", "-" }, config.getFile());
        EXPECT_TRUE (child->started());
        child->send ("info\n");
        // Output from the info command proves the first line ran, which means the take-over is
        // done.
        EXPECT_TRUE (child->waitForOutput ("output 9: 23 (Digi 8)"));
        // Interface 2 claimed by a client shows the streaming interfaces were taken as well as the
        // control one.
        EXPECT_TRUE (onHost ([] (LinuxUsbHost& h)
                             { return h.claimedBy (2) != nullptr; }))
            << host();
        return child;
    }

    /** Kills it as a crash would, and waits until the kernel has let go of what it held. */
    void crash (Ko40CtlProcess& child)
    {
        // SIGKILL cannot be caught, so ko40ctl runs no give-back: only the kernel's release of its
        // open files remains.
        child.signal (SIGKILL);
        child.wait();
        // Closing released the claims and bound nothing: no sound until someone mends it.
        EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                             { harness.releaseClosedFiles();
                                                 return onHost ([] (LinuxUsbHost& h)
                                                                { return h.claimedBy (0) == nullptr; }); }));
        EXPECT_FALSE (soundCardIsWhole()) << host();
    }

    UsbfsHarness harness;
    std::shared_ptr<VirtualKo40> ko40;
    std::string port;
    usb::MemoryTrace trace;
    TestHelpers::TemporaryFolder config;
    // Declared after config, so the temporary folder exists before the connection is built from
    // it.
    MixerConnection connection { config.getFile() };
};
} // namespace

TEST_F (LibUsbTakeOverTest, EveryWayOutGivesTheSoundDriverItsWholeCardBack)
{
    // heldByAChildProcess picks ko40ctl or the in-process connection. For the latter, end receives
    // a null child.
    struct Case
    {
        const char* name;
        bool heldByAChildProcess;
        std::function<void (Ko40CtlProcess*)> end;
    };

    // At once, with the script's writer still there: the signal wakes the wait for the next
    // line, whichever thread the kernel would have handed it to.
    const auto endsOn = [] (int signalNumber, const std::string& name)
    {
        // Before signalling, every thread must block SIGINT, SIGTERM and SIGHUP. Otherwise the
        // kernel could deliver the signal to libusb's thread instead of the waiting one.
        return [signalNumber, name] (Ko40CtlProcess* child)
        {
            const auto masks = blockedSignalsOfEveryThread (child->getPid());
            EXPECT_GE (masks.size(), 2u) << "libusb's event thread besides the one that reads";
            for (const auto mask : masks)
                EXPECT_TRUE (blocks (mask, SIGINT) && blocks (mask, SIGTERM) && blocks (mask, SIGHUP)) << std::hex << mask;

            child->signal (signalNumber);
            const int status = child->waitForExit();
            // The exit status is 128 plus the signal number, for example 143 for SIGTERM (15).
            EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 128 + signalNumber) << status;
            EXPECT_NE (child->errorsWritten().find ("stopped by " + name + " after line 1"), std::string::npos) << child->errorsWritten();
        };
    };

    const Case cases[] {
        { "the panel quits", false, [this] (Ko40CtlProcess*)
          { disconnect(); } },
        { "unplugged while held, then plugged in again", false, [this] (Ko40CtlProcess*)
          {
              // The device leaves while still held, the panel disconnects from a device that is
              // gone, and the device arrives again for the driver to bind afresh.
              harness.remove (port);
              disconnect();
              ko40->plugIn();
          } },
        { "ko40ctl --take-over gets SIGTERM while it waits for its next line", true, endsOn (SIGTERM, "SIGTERM") },
        { "ko40ctl --take-over gets SIGINT while it waits for its next line", true, endsOn (SIGINT, "SIGINT") },
        { "ko40ctl --take-over gets SIGHUP while it waits for its next line", true, endsOn (SIGHUP, "SIGHUP") },
        { "ko40ctl --take-over prints into a pipe nobody reads any more", true, [] (Ko40CtlProcess* child)
          {
              child->closeOutput();
              child->send ("info\n");
              const int status = child->waitForExit();
              EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 1) << status;
              EXPECT_NE (child->errorsWritten().find ("standard output cannot be written; the script stops at line 2"), std::string::npos) << child->errorsWritten();
          } },
        { "ko40ctl --take-over crashes, and the panel's next start mends it", true, [this] (Ko40CtlProcess* child)
          {
              crash (*child);
              ASSERT_EQ (markers().size(), 1);
              // A crash leaves exactly one marker. The first give-back mends it and reports 1, and
              // the second finds nothing and reports 0.
              EXPECT_EQ (usb_give_back_left_over (Ko40Ids::vendorId, Ko40Ids::productId), 1);
              EXPECT_EQ (usb_give_back_left_over (Ko40Ids::vendorId, Ko40Ids::productId), 0) << "nothing left to mend";
          } },
        { "ko40ctl --take-over crashes, and the next ko40ctl mends it", true, [this] (Ko40CtlProcess* child)
          {
              crash (*child);
              ASSERT_EQ (markers().size(), 1);
              // A plain run without --take-over mends the left-over first. It then exits 1 because
              // the driver holds the Ko40 and it was not allowed to take it.
              Ko40CtlProcess next (KO40CTL_PROGRAM, { "info" }, config.getFile());
              const int status = next.waitForExit();
              const auto errors = next.errorsWritten();
              EXPECT_NE (errors.find ("ko40ctl: gave the computer's sound driver back a Ko40 that an earlier run had left taken over"), std::string::npos) << errors;
              EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 1) << "then leaves it to the driver without --take-over: " << errors;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Taken per case, because every case adds one card, so the expected number moves on each
        // time.
        const auto cardBefore = newestCard();

        std::unique_ptr<Ko40CtlProcess> child;
        if (c.heldByAChildProcess)
        {
            child = startKo40CtlHoldingTheKo40();
        }
        else
        {
            // true gives consent to take the Ko40 from the sound driver.
            ASSERT_EQ (connect (true), 0) << connection.errors;
            EXPECT_TRUE (usb_mixer_taken_over());
            EXPECT_EQ (usb_mixer_get_num_inputs (0), 16) << "the mixer was read";
        }

        // Held: the card is down and every interface is the program's.
        EXPECT_FALSE (soundCardIsWhole());
        EXPECT_EQ (markers().size(), 1);

        // Every case must end with the device back with the driver. The checks below are shared,
        // whichever way out was taken.
        c.end (child.get());

        EXPECT_TRUE (soundCardIsWhole()) << host();
        // One probe, with every stream free: not a card without streams mended by a second one.
        EXPECT_EQ (newestCard(), cardBefore + 1) << "one new card, built with its streams";
        EXPECT_EQ (usb_mixer_give_back_result(), 0) << connection.errors;
        EXPECT_TRUE (markers().isEmpty());
        // Zero means no control request reached an interface that usbfs would have had to claim
        // implicitly.
        EXPECT_EQ (unclaimedUses(), 0) << "usbfs never claimed an interface on a request's behalf";
    }
}

TEST_F (LibUsbTakeOverTest, AMarkerIsMendedOnlyOnceItsOwnerHasEnded)
{
    struct Case
    {
        const char* name;
        // Runs after ko40ctl holds the Ko40. It may crash it and rename its marker, and
        // giveBackResult is what the give-back must then return.
        std::function<void (Ko40CtlProcess&)> arrange; // the marker ko40ctl left as it was, or changed
        int giveBackResult;
    };

    const Case cases[] {
        // usbfs tells no driver for another program's claim, as for a Ko40 left silent. (A
        // killed owner is one of the ways out above.)
        { "its owner, ko40ctl, still holds the Ko40", [] (Ko40CtlProcess&) {}, 0 },
        { "an older marker, which names no owner", [this] (Ko40CtlProcess& child)
          {
              crash (child);
              // Renaming to the plain marker name drops the owner fields from the file name.
              ASSERT_TRUE (markers()[0].moveFileTo (marker()));
          },
          1 },
        { "its owner's process id now belongs to another process", [this] (Ko40CtlProcess& child)
          {
              crash (child);
              // The start time stays the dead owner's; the parent of this test started earlier.
              const auto name = markers()[0].getFileName();
              // The part after the last dot of a name such as "taken-over.4321.98765" is "98765".
              // The owner field is replaced with the live parent's id, so only the start time can
              // tell the two processes apart.
              const auto startTime = name.fromLastOccurrenceOf (".", false, false);
              ASSERT_TRUE (markers()[0].moveFileTo (marker().getSiblingFile ("taken-over." + juce::String (::getppid()) + "." + startTime)));
          },
          1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto child = startKo40CtlHoldingTheKo40();
        c.arrange (*child);
        // Cleared so containsEvent sees only what the give-back does.
        trace.clear();

        EXPECT_EQ (usb_give_back_left_over (Ko40Ids::vendorId, Ko40Ids::productId), c.giveBackResult);
        EXPECT_EQ (soundCardIsWhole(), c.giveBackResult == 1) << host();
        EXPECT_EQ (markers().size(), c.giveBackResult == 1 ? 0 : 1);
        // A refused give-back leaves the Ko40 with its running owner, which must still give it
        // back on SIGTERM.
        if (c.giveBackResult == 0)
        {
            EXPECT_FALSE (containsEvent ("# claim")) << "the running owner's Ko40 is not touched";
            // Still its owner's to give back.
            child->signal (SIGTERM);
            const int status = child->waitForExit();
            EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 128 + SIGTERM) << status;
            EXPECT_TRUE (soundCardIsWhole()) << host();
            EXPECT_TRUE (markers().isEmpty());
        }
    }
}

TEST_F (LibUsbTakeOverTest, AnUnplugInTheMiddleOfTheTakeOverLeavesNothingToMend)
{
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
    };

    // Interface 2 is named by removeAtClaim as a claim that comes after interface 0's. The third
    // case counts transfers, so the device leaves partway through the mixer read.
    const Case cases[] {
        { "at the claim of interface 0", [this]
          { harness.removeAtClaim (port, 0); } },
        { "between interface 0 and the last stream", [this]
          { harness.removeAtClaim (port, 2); } },
        { "while the mixer is read", [this]
          { ko40->unplugAfterTransfers (50); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.arrange();

        // A failed take-over must leave no marker, because the kernel rebinds the driver when the
        // device arrives again.
        EXPECT_EQ (connect (true), -1);
        EXPECT_FALSE (usb_mixer_taken_over());
        EXPECT_TRUE (markers().isEmpty()) << "nothing to give back at the next start";

        // Back in: the sound driver binds it afresh, and the next take-over goes as ever.
        ko40->plugIn();
        // Releases the claims of files left open by the failed attempt before the host is
        // inspected.
        harness.releaseClosedFiles();
        EXPECT_TRUE (soundCardIsWhole()) << host();
        ASSERT_EQ (connect (true), 0) << connection.errors;
        disconnect();
        EXPECT_TRUE (soundCardIsWhole()) << host();
        EXPECT_EQ (unclaimedUses(), 0);
    }
}

TEST_F (LibUsbTakeOverTest, AMarkerThatNamesNoSilentKo40IsDroppedWithNothingTouched)
{
    // Garbage, another port, or the Ko40 the driver already has: nothing to mend.
    for (const std::string text : { std::string(), std::string ("\n"), std::string (300, 'x'), std::string ("9-9.9\n"), std::string ("1-1\n") })
    {
        // Cut to 20 characters so the 300-character case stays readable in the trace.
        SCOPED_TRACE (text.substr (0, 20));
        // The state folder may not exist yet in a fresh temporary folder.
        ASSERT_TRUE (marker().getParentDirectory().createDirectory());
        ASSERT_TRUE (marker().replaceWithText (text));
        // Cleared each round, so claims seen belong only to this round's give-back.
        trace.clear();

        EXPECT_EQ (usb_give_back_left_over (Ko40Ids::vendorId, Ko40Ids::productId), 0);
        // Every such marker is deleted, not kept for a later try.
        EXPECT_FALSE (marker().existsAsFile());
        EXPECT_FALSE (containsEvent ("# claim"));
        EXPECT_FALSE (containsEvent ("# detach"));
        EXPECT_TRUE (soundCardIsWhole()) << host();
    }

    // A folder where the marker should be names nothing either.
    ASSERT_TRUE (marker().createDirectory());
    EXPECT_EQ (usb_give_back_left_over (Ko40Ids::vendorId, Ko40Ids::productId), 0);
    EXPECT_FALSE (containsEvent ("# claim"));
    EXPECT_TRUE (soundCardIsWhole());
}

TEST_F (LibUsbTakeOverTest, WithoutConsentNothingIsDetachedAndNothingIsSent)
{
    EXPECT_EQ (connect (false), -1);
    EXPECT_EQ (usb_mixer_connect_refusal(), USB_REFUSAL_HELD_BY_SOUND_DRIVER);
    EXPECT_NE (connection.errors.find ("sound driver holds the Ko40"), std::string::npos) << connection.errors;

    EXPECT_EQ (classRequests(), 0u);
    for (const auto& line : trace.lines())
    {
        EXPECT_EQ (line.find ("# claim"), std::string::npos) << line;
        // Any mention of detach fails, not only the trace's "# detach" events.
        EXPECT_EQ (line.find ("detach"), std::string::npos) << line;
    }
    EXPECT_TRUE (soundCardIsWhole()) << host();
    EXPECT_EQ (numCards(), 1u) << "the card it had at plug-in, never shut down";
    EXPECT_TRUE (markers().isEmpty());
}

TEST_F (LibUsbTakeOverTest, AStreamingInterfaceAnotherProgramHoldsRefusesTheTakeOverBeforeAnythingIsDetached)
{
    // The card would come back without it: refused while the card still plays.
    onHost ([] (LinuxUsbHost& h)
            { return h.disconnect (2) == 0 && h.claimForAnotherProgram (2) == 0; });
    EXPECT_EQ (connect (true), -1);
    EXPECT_EQ (usb_mixer_connect_refusal(), USB_REFUSAL_HELD_BY_PROGRAM);
    EXPECT_EQ (classRequests(), 0u);
    EXPECT_FALSE (containsEvent ("# claim"));
    EXPECT_FALSE (containsEvent ("# detach"));
    EXPECT_EQ (numCards(), 1u) << "the card it had at plug-in, never shut down";
    EXPECT_EQ (usb_mixer_give_back_result(), 0);
    // Interfaces 0 and 1 are still the driver's, so nothing was detached before the refusal.
    EXPECT_TRUE (onHost ([] (LinuxUsbHost& h)
                         { return h.heldBySoundDriver (0) && h.heldBySoundDriver (1) && ! h.heldBySoundDriver (2); }))
        << host();
    EXPECT_TRUE (markers().isEmpty());
}

TEST_F (LibUsbTakeOverTest, ASoundDriverThatDoesNotComeBackIsTriedOnceMoreThenReported)
{
    struct Case
    {
        int failingProbes;
        int giveBackResult;
        bool cardIsWhole;
    };

    // One failed probe is mended by the second attempt; a driver that never binds is no
    for (const auto& c : { Case { 1, 0, true }, Case { -1, -1, false } })
    {
        SCOPED_TRACE (c.failingProbes);
        ASSERT_EQ (connect (true), 0) << connection.errors;
        onHost ([&] (LinuxUsbHost& h)
                { h.failProbes (c.failingProbes);
                  return 0; });
        disconnect();

        EXPECT_EQ (usb_mixer_give_back_result(), c.giveBackResult);
        EXPECT_EQ (soundCardIsWhole(), c.cardIsWhole) << host();
        // The unplug advice appears exactly when the give-back failed.
        EXPECT_EQ (connection.errors.find ("unplug it and plug it in again") != std::string::npos, c.giveBackResult < 0) << connection.errors;
        EXPECT_EQ (markers().size(), c.giveBackResult < 0 ? 1 : 0) << "kept for the next start to try again";
    }
}

TEST_F (LibUsbTakeOverTest, AFreeControlInterfaceIsClaimedBeforeTheFirstRequestAndReleasedAfter)
{
    // A Ko40 no driver binds replaces the held one. It is reached through free, because ko40 still
    // names the removed device.
    const auto free = std::make_shared<VirtualKo40>();
    harness.remove (port);
    harness.add (free);

    // No consent is needed, since no driver holds it, so nothing is taken over.
    ASSERT_EQ (connect (false), 0) << connection.errors;
    EXPECT_FALSE (usb_mixer_taken_over());
    EXPECT_NE (free->withHost ([] (LinuxUsbHost& h)
                               { return h.claimedBy (0); }),
               nullptr);
    // Over 200 class requests shows the whole mixer was read while interface 0 was claimed.
    EXPECT_GT (classRequests(), 200u);

    disconnect();
    EXPECT_TRUE (free->withHost ([] (LinuxUsbHost& h)
                                 { return h.claimedBy (0) == nullptr && h.getUnclaimedUses() == 0 && ! h.heldBySoundDriver (0); }));
    EXPECT_TRUE (markers().isEmpty());
}

TEST_F (LibUsbTakeOverTest, AMarkerThatCannotBeWrittenRefusesTheTakeOverWithNothingDetached)
{
    struct Case
    {
        const char* name;
        std::function<void()> tryToTakeOver;
    };

    const Case cases[] {
        { "the panel", [this]
          {
              EXPECT_EQ (connect (true), -1);
              EXPECT_EQ (usb_mixer_connect_refusal(), USB_REFUSAL_NO_MARKER);
              EXPECT_NE (connection.errors.find ("The Ko40 is not taken over: its marker " + marker().getFullPathName().toStdString()), std::string::npos) << connection.errors;
              EXPECT_EQ (classRequests(), 0u);
              EXPECT_FALSE (containsEvent ("# claim"));
              EXPECT_FALSE (containsEvent ("# detach"));
          } },
        { "ko40ctl", [this]
          {
              Ko40CtlProcess child (KO40CTL_PROGRAM, { "--take-over", "info" }, config.getFile());
              const int status = child.waitForExit();
              const auto errors = child.errorsWritten();
              EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 1) << status;
              EXPECT_NE (errors.find ("ko40ctl: the Ko40 was not taken over, as ko40ctl could not keep the marker"), std::string::npos) << errors;
          } },
    };

    // As root can write anywhere, the state folder is a file in the way.
    const auto stateFolder = marker().getParentDirectory();
    ASSERT_TRUE (stateFolder.getParentDirectory().createDirectory());
    ASSERT_TRUE (stateFolder.replaceWithText ("not a folder"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        trace.clear();
        // Each way must refuse before anything is detached, leaving the plug-in card running.
        c.tryToTakeOver();
        EXPECT_TRUE (soundCardIsWhole()) << host();
        EXPECT_EQ (numCards(), 1u) << "the card it had at plug-in, never shut down";
        EXPECT_EQ (unclaimedUses(), 0);
    }
}

TEST_F (LibUsbTakeOverTest, AFreeKo40IsOfferedToTheSoundDriverWhenItIsLetGo)
{
    struct Case
    {
        const char* name;
        bool driverLoadedMeanwhile;
    };

    // The first plug-in after boot has udev load the sound driver after the Ko40 has arrived:
    // the panel may have claimed interface 0 by then, and loading the driver passes it by.
    for (const auto& c : { Case { "the sound driver was loaded while the panel held it", true }, Case { "no sound driver wants it", false } })
    {
        SCOPED_TRACE (c.name);
        harness.remove (port);
        ko40 = std::make_shared<VirtualKo40>();
        port = harness.add (ko40);

        ASSERT_EQ (connect (false), 0) << connection.errors;
        EXPECT_FALSE (usb_mixer_taken_over());
        // Marking it held only after the panel has claimed interface 0 models the driver loading
        // late. Interface 0 must stay the panel's.
        if (c.driverLoadedMeanwhile)
            ko40->setHeldBySoundDriver (true);
        EXPECT_FALSE (onHost ([] (LinuxUsbHost& h)
                              { return h.heldBySoundDriver (0); }))
            << host();

        disconnect();
        // After the panel lets go, the card is whole only if a driver was loaded in the meantime.
        EXPECT_EQ (soundCardIsWhole(), c.driverLoadedMeanwhile) << host();
        EXPECT_TRUE (onHost ([] (LinuxUsbHost& h)
                             { return h.claimedBy (0) == nullptr; }));
        EXPECT_EQ (usb_mixer_give_back_result(), 0) << connection.errors;
        EXPECT_EQ (unclaimedUses(), 0);
        EXPECT_TRUE (markers().isEmpty());
    }
}

TEST_F (LibUsbTakeOverTest, TheGiveBackLooksForWhatTheSoundDriverHeldBeforeTheTakeOver)
{
    // A streaming interface its association does not name (or whose formats it cannot read):
    // the driver leaves it alone at every probe, so the take-over leaves it alone too.
    harness.remove (port);
    ko40 = std::make_shared<VirtualKo40>();
    // leaveOutOfCards is set before plug-in and before the driver binds, so the driver never takes
    // interface 2 into any card.
    onHost ([] (LinuxUsbHost& h)
            { h.leaveOutOfCards (2);
              return 0; });
    ko40->setHeldBySoundDriver (true);
    port = harness.add (ko40);
    ASSERT_TRUE (soundCardIsWhole()) << host();
    const auto cardBefore = newestCard();

    ASSERT_EQ (connect (true), 0) << connection.errors;
    // The take-over leaves alone interface 2, which the driver never held.
    EXPECT_EQ (onHost ([] (LinuxUsbHost& h)
                       { return h.claimedBy (2); }),
               nullptr);
    disconnect();

    EXPECT_EQ (usb_mixer_give_back_result(), 0) << connection.errors;
    // The trace is not cleared, so this covers the whole run: no driver had to be detached a
    // second time.
    EXPECT_FALSE (containsEvent ("# detach-kernel-driver")) << "given back at the first attempt";
    EXPECT_TRUE (soundCardIsWhole()) << host();
    EXPECT_EQ (newestCard(), cardBefore + 1);
    EXPECT_TRUE (markers().isEmpty());
}

TEST_F (LibUsbTakeOverTest, AResetThatGivesInterfaceZeroToTheSoundDriverEndsTheConnection)
{
    struct Case
    {
        const char* name;
        // A pointer to a LinuxUsbHost member, so both events run the same checks.
        void (LinuxUsbHost::*event)();
    };

    // usbfs keeps no claim across either, and the kernel binds the sound driver in its place.
    for (const auto& c : { Case { "a reset", &LinuxUsbHost::reset }, Case { "a resume that reset the Ko40", &LinuxUsbHost::resetResume } })
    {
        SCOPED_TRACE (c.name);
        ASSERT_EQ (connect (true), 0) << connection.errors;
        // Makes the mixer stop at the first failed transfer rather than retry.
        usb_mixer_stop_at_first_fault();
        onHost ([&] (LinuxUsbHost& h)
                { (h.*c.event)();
                  return 0; });
        EXPECT_TRUE (soundCardIsWhole()) << host();

        uint8_t block[64];
        // After the event, the driver holds interface 0 again, so a read fails with an I/O error
        // and the mixer records the loss.
        EXPECT_EQ (usb_mixer_mem_get (0, 0, block), LIBUSB_ERROR_IO);
        EXPECT_TRUE (usb_mixer_lost_to_sound_driver());
        trace.clear();
        // A second read fails without sending any transfer: once lost, the connection stays ended.
        EXPECT_EQ (usb_mixer_mem_get (0, 0, block), LIBUSB_ERROR_IO);
        EXPECT_TRUE (trace.transfers().empty()) << "nothing more goes to the Ko40";

        disconnect();
        EXPECT_EQ (usb_mixer_give_back_result(), 0) << connection.errors;
        // The give-back reports 0 and leaves the driver's binding alone.
        EXPECT_FALSE (containsEvent ("# detach-kernel-driver")) << "the driver that has it is left alone";
        EXPECT_TRUE (soundCardIsWhole()) << host();
        EXPECT_TRUE (markers().isEmpty());
    }
}
