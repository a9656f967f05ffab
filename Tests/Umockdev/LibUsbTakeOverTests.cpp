#include "TestHelpers.h"
#include "USB/DeviceIds.h"
#include "USB/UsbMixer.h"
#include "USB/UsbTakeOver.h"
#include "UsbfsHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
/** ko40ctl in a process of its own, reading commands from a pipe: it reaches the harness of this
    process through the umockdev preload it inherits, as a second program on the same computer. */
class Ko40CtlProcess
{
public:
    Ko40CtlProcess (const std::vector<std::string>& arguments, const juce::File& configFolder)
        : output (configFolder.getChildFile ("ko40ctl-output.txt"))
    {
        int pipeEnds[2];
        if (::pipe (pipeEnds) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose (&actions, pipeEnds[1]);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        std::vector<std::string> words { KO40CTL_PROGRAM };
        words.insert (words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);

        // The state folder, where the marker goes, is the test's.
        std::vector<std::string> environment { "XDG_CONFIG_HOME=" + configFolder.getFullPathName().toStdString() };
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "XDG_CONFIG_HOME=", 16) != 0)
                environment.push_back (*e);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back (entry.data());
        envp.push_back (nullptr);

        if (posix_spawn (&pid, KO40CTL_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (pipeEnds[0]);
        input = pipeEnds[1];
    }

    ~Ko40CtlProcess()
    {
        if (input >= 0)
            ::close (input);
        if (pid > 0 && ! exited)
        {
            ::kill (pid, SIGKILL);
            wait();
        }
    }

    bool started() const { return pid > 0; }

    void send (const std::string& line) { EXPECT_EQ (::write (input, line.data(), line.size()), (ssize_t) line.size()); }

    void signal (int signalNumber) { ::kill (pid, signalNumber); }

    /** Until the program has printed this: done with the command before, and waiting for the
        next line, not in the middle of a request. */
    bool waitForOutput (const juce::String& text)
    {
        return TestHelpers::pumpUntil ([&]
                                       { return output.loadFileAsString().contains (text); },
                                       10000);
    }

    /** The wait status. */
    int wait()
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        exited = true;
        return status;
    }

private:
    juce::File output;
    pid_t pid = -1;
    int input = -1;
    bool exited = false;
};

/** A Ko40 on a computer whose sound driver binds it at plug-in, reached through real libusb. */
class LibUsbTakeOverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        usb::setBackend (nullptr);
        usb::setTraceSink (&trace);
        ko40 = std::make_shared<VirtualKo40>();
        ko40->setHeldBySoundDriver (true);
        port = harness.add (ko40);
        usb_set_take_over_marker (marker().getFullPathName().toStdString());
        ASSERT_TRUE (soundCardIsWhole()) << host();
    }

    void TearDown() override
    {
        usb_mixer_disconnect();
        usb_mixer_allow_take_over (false);
        usb_set_take_over_marker ({});
        usb::setTraceSink (nullptr);
    }

    juce::File marker() const { return config.getFile().getChildFile ("Halvorn/Ko40/taken-over"); }

    int connect (bool allowTakeOver)
    {
        usb_mixer_allow_take_over (allowTakeOver);
        ::testing::internal::CaptureStderr();
        const int result = usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId);
        stderrText = ::testing::internal::GetCapturedStderr();
        return result;
    }

    void disconnect()
    {
        ::testing::internal::CaptureStderr();
        usb_mixer_disconnect();
        stderrText = ::testing::internal::GetCapturedStderr();
    }

    template <typename Function>
    auto onHost (Function&& f)
    {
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
        return onHost ([] (LinuxUsbHost& h)
                       {
                           const auto cards = h.getCards();
                           return cards.empty() ? -1 : cards.back().number; });
    }

    bool containsEvent (const std::string& start) const
    {
        for (const auto& line : trace.lines())
            if (line.rfind (start, 0) == 0)
                return true;
        return false;
    }

    /** Class requests on the wire (the mixer's; the strings go to the device). */
    size_t classRequests() const
    {
        size_t count = 0;
        for (const auto& record : trace.transfers())
            count += record.rfind ("OUT 21", 0) == 0 || record.rfind ("IN a1", 0) == 0 ? 1 : 0;
        return count;
    }

    UsbfsHarness harness;
    std::shared_ptr<VirtualKo40> ko40;
    std::string port;
    usb::MemoryTrace trace;
    TestHelpers::TemporaryFolder config;
    std::string stderrText;
};
} // namespace

TEST_F (LibUsbTakeOverTest, EveryWayOutGivesTheSoundDriverItsWholeCardBack)
{
    struct Case
    {
        const char* name;
        bool heldByAChildProcess;
        std::function<void (Ko40CtlProcess*)> end;
    };

    const Case cases[] {
        { "the panel quits", false, [this] (Ko40CtlProcess*)
          { disconnect(); } },
        { "unplugged while held, then plugged in again", false, [this] (Ko40CtlProcess*)
          {
              harness.remove (port);
              disconnect();
              ko40->plugIn();
          } },
        { "ko40ctl --take-over ends on SIGTERM", true, [] (Ko40CtlProcess* child)
          {
              child->signal (SIGTERM);
              const int status = child->wait();
              EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 1) << "stopped, and says so, but gave the Ko40 back";
          } },
        { "ko40ctl --take-over crashes, and the next start mends it", true, [this] (Ko40CtlProcess* child)
          {
              child->signal (SIGKILL);
              child->wait();
              // Closing released the claims and bound nothing: no sound until someone mends it.
              EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                                   { harness.releaseClosedFiles();
                                                     return onHost ([] (LinuxUsbHost& h)
                                                                      { return h.claimedBy (0) == nullptr; }); }));
              EXPECT_FALSE (soundCardIsWhole()) << host();
              ASSERT_TRUE (marker().existsAsFile());
              EXPECT_EQ (usb_give_back_left_over (Ko40Ids::vendorId, Ko40Ids::productId), 1);
              EXPECT_EQ (usb_give_back_left_over (Ko40Ids::vendorId, Ko40Ids::productId), 0) << "nothing left to mend";
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto cardBefore = newestCard();

        std::unique_ptr<Ko40CtlProcess> child;
        if (c.heldByAChildProcess)
        {
            child = std::make_unique<Ko40CtlProcess> (std::vector<std::string> { "--take-over", "-f", "-" }, config.getFile());
            ASSERT_TRUE (child->started());
            child->send ("info\n");
            ASSERT_TRUE (child->waitForOutput ("output 9: 23 (Digi 8)"));
            ASSERT_TRUE (onHost ([] (LinuxUsbHost& h)
                                 { return h.claimedBy (2) != nullptr; }))
                << host();
        }
        else
        {
            ASSERT_EQ (connect (true), 0) << stderrText;
            EXPECT_TRUE (usb_mixer_taken_over());
            EXPECT_EQ (usb_mixer_get_num_inputs (0), 16) << "the mixer was read";
        }

        // Held: the card is down and every interface is the program's.
        EXPECT_FALSE (soundCardIsWhole());
        EXPECT_TRUE (marker().existsAsFile());

        c.end (child.get());

        EXPECT_TRUE (soundCardIsWhole()) << host();
        // One probe, with every stream free: not a card without streams mended by a second one.
        EXPECT_EQ (newestCard(), cardBefore + 1) << "one new card, built with its streams";
        EXPECT_EQ (usb_mixer_give_back_result(), 0) << stderrText;
        EXPECT_FALSE (marker().existsAsFile());
        EXPECT_EQ (unclaimedUses(), 0) << "usbfs never claimed an interface on a request's behalf";
    }
}

TEST_F (LibUsbTakeOverTest, AnUnplugInTheMiddleOfTheTakeOverLeavesNothingToMend)
{
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
    };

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

        EXPECT_EQ (connect (true), -1);
        EXPECT_FALSE (usb_mixer_taken_over());
        EXPECT_FALSE (marker().existsAsFile()) << "nothing to give back at the next start";

        // Back in: the sound driver binds it afresh, and the next take-over goes as ever.
        ko40->plugIn();
        harness.releaseClosedFiles();
        EXPECT_TRUE (soundCardIsWhole()) << host();
        ASSERT_EQ (connect (true), 0) << stderrText;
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
        SCOPED_TRACE (text.substr (0, 20));
        ASSERT_TRUE (marker().getParentDirectory().createDirectory());
        ASSERT_TRUE (marker().replaceWithText (text));
        trace.clear();

        EXPECT_EQ (usb_give_back_left_over (Ko40Ids::vendorId, Ko40Ids::productId), 0);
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
    EXPECT_NE (stderrText.find ("sound driver holds the Ko40"), std::string::npos) << stderrText;

    EXPECT_EQ (classRequests(), 0u);
    for (const auto& line : trace.lines())
    {
        EXPECT_EQ (line.find ("# claim"), std::string::npos) << line;
        EXPECT_EQ (line.find ("detach"), std::string::npos) << line;
    }
    EXPECT_TRUE (soundCardIsWhole()) << host();
    EXPECT_EQ (numCards(), 1u) << "the card it had at plug-in, never shut down";
    EXPECT_FALSE (marker().existsAsFile());
}

TEST_F (LibUsbTakeOverTest, WhatStopsATakeOverIsReportedAndTheRestIsGivenBack)
{
    // A streaming interface another program holds: interface 0 was taken, and goes back.
    onHost ([] (LinuxUsbHost& h)
            { return h.disconnect (2) == 0 && h.claimForAnotherProgram (2) == 0; });
    EXPECT_EQ (connect (true), -1);
    EXPECT_EQ (usb_mixer_connect_refusal(), USB_REFUSAL_HELD_BY_PROGRAM);
    EXPECT_EQ (classRequests(), 0u);
    EXPECT_EQ (usb_mixer_give_back_result(), 0);
    EXPECT_TRUE (onHost ([] (LinuxUsbHost& h)
                         { return h.heldBySoundDriver (0) && h.heldBySoundDriver (1) && ! h.heldBySoundDriver (2); }))
        << host();
    EXPECT_FALSE (marker().existsAsFile());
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
        ASSERT_EQ (connect (true), 0) << stderrText;
        onHost ([&] (LinuxUsbHost& h)
                { h.failProbes (c.failingProbes);
                  return 0; });
        disconnect();

        EXPECT_EQ (usb_mixer_give_back_result(), c.giveBackResult);
        EXPECT_EQ (soundCardIsWhole(), c.cardIsWhole) << host();
        EXPECT_EQ (stderrText.find ("unplug it and plug it in again") != std::string::npos, c.giveBackResult < 0) << stderrText;
        EXPECT_EQ (marker().existsAsFile(), c.giveBackResult < 0) << "kept for the next start to try again";
    }
}

TEST_F (LibUsbTakeOverTest, InterfaceZeroGivenBackBeforeTheStreamsLeavesACardWithoutThem)
{
    // The order the give-back avoids, done by hand: the check the other tests rely on sees it.
    ASSERT_EQ (usb::getBackend().init(), 0);
    const auto device = usb::findDevice (0, Ko40Ids::vendorId, Ko40Ids::productId);
    ASSERT_NE (device, nullptr);
    std::unique_ptr<usb::DeviceHandle> handle;
    ASSERT_EQ (device->open (handle), 0);
    ASSERT_EQ (handle->setAutoDetachKernelDriver (true), 0);
    for (int i : { 0, 1, 2 })
        ASSERT_EQ (handle->claimInterface (i), 0);

    EXPECT_EQ (handle->releaseInterface (0), 0);
    EXPECT_EQ (handle->kernelDriverActive (0), 1) << "the driver is back on interface 0";
    EXPECT_FALSE (soundCardIsWhole()) << host();

    handle->releaseInterface (1);
    handle->releaseInterface (2);
    EXPECT_FALSE (soundCardIsWhole()) << "the streams stay out of the card it built: " << host();
    handle.reset();
    usb::getBackend().exit();
}

TEST_F (LibUsbTakeOverTest, AFreeControlInterfaceIsClaimedBeforeTheFirstRequestAndReleasedAfter)
{
    const auto free = std::make_shared<VirtualKo40>();
    harness.remove (port);
    harness.add (free);

    ASSERT_EQ (connect (false), 0) << stderrText;
    EXPECT_FALSE (usb_mixer_taken_over());
    EXPECT_NE (free->withHost ([] (LinuxUsbHost& h)
                               { return h.claimedBy (0); }),
               nullptr);
    EXPECT_GT (classRequests(), 200u);

    disconnect();
    EXPECT_TRUE (free->withHost ([] (LinuxUsbHost& h)
                                 { return h.claimedBy (0) == nullptr && h.getUnclaimedUses() == 0 && ! h.heldBySoundDriver (0); }));
    EXPECT_FALSE (marker().existsAsFile());
}
