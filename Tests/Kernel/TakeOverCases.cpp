/*
 * Runs the same set of take-over cases against a LinuxComputer, checking which driver holds each
 * USB interface of the Ko40, whether the sound card is whole, how many cards were built, what the
 * USB trace recorded and whether a marker was left in the config folder. SetUp routes USB tracing
 * into the fixture's MemoryTrace, creates the computer, waits until its sound card is whole and
 * records how many cards exist so far. Each test then connects, either in-process through
 * MixerConnection or through a ko40ctl child process, and ends the hold in its own way before
 * checking the give-back. TearDown disconnects the mixer before it drops the trace sink and then
 * the computer.
 */
#include "Ko40CtlProcess.h"
#include "MixerConnection.h"
#include "LinuxComputer.h"
#include "TestHelpers.h"
#include "USB/DeviceIds.h"
#include "USB/UsbMixer.h"
#include "USB/UsbTakeOver.h"

#include <gtest/gtest.h>

#include <libusb.h>

/*  The take-over, as a table of cases each run on our model of the kernel (in every build) and
    on Debian's real kernel (in the kernel rig), with the same expectations: a case that passes
    on one and fails on the other is a model that strays from the kernel.
*/
namespace
{
// Fixture shared by every case below; cardsAtStart is the baseline that cardsBuiltHere subtracts.
class TakeOverCases : public ::testing::Test
{
protected:
    void SetUp() override
    {
        usb::setBackend (nullptr);
        usb::setTraceSink (&trace);
        computer = LinuxComputer::create();
        // A fatal failure here stops gtest from running the test body, so no case starts on a card
        // that never became whole.
        ASSERT_TRUE (eventuallyWhole()) << describe();
        // The card built at plug-in is counted here, so cardsBuiltHere reports only cards built
        // later.
        cardsAtStart = computer->getCardsBuilt();
    }

    void TearDown() override
    {
        // The mixer is disconnected first, while the trace sink and the computer still exist, so
        // the give-back can still be traced and can still reach the device.
        usb_mixer_disconnect();
        // The sink is detached before the fixture and its trace member are destroyed.
        usb::setTraceSink (nullptr);
        computer.reset();
    }

    // True while a take-over marker is recorded; the cases expect it set while the card is held
    // and cleared once the give-back completes.
    bool markerLeft() const { return ! connection.markers().isEmpty(); }
    int connect (bool allowTakeOver) { return connection.connect (allowTakeOver); }
    void disconnect() { connection.disconnect(); }

    std::string describe() { return computer->getName() + ": " + computer->describe(); }

    /** The driver's probe and the kernel's announcement of a new card come in their own time. */
    bool eventuallyWhole()
    {
        // Each poll lets the computer settle before asking whether the card is whole, since probes
        // arrive asynchronously; 10000 is the limit passed to pumpUntil.
        return TestHelpers::pumpUntil ([this]
                                       { computer->settle();
                                         return computer->soundCardIsWhole(); },
                                       10000);
    }

    int cardsBuiltHere()
    {
        // Pumping first gives a late second probe time to arrive, so a card rebuilt after the card
        // is already whole is still counted.
        TestHelpers::pumpFor (200);
        return computer->getCardsBuilt() - cardsAtStart;
    }

    bool traceHas (const std::string& text) const
    {
        for (const auto& line : trace.lines())
            if (line.find (text) != std::string::npos)
                return true;
        return false;
    }

    size_t classRequests() const
    {
        size_t count = 0;
        // rfind with position 0 is a prefix test: a record beginning "OUT 21" or "IN a1" is a USB
        // class request to an interface (bmRequestType 0x21 or 0xA1) and counts 1, while "OUT 40
        // ..." counts 0.
        for (const auto& record : trace.transfers())
            count += record.rfind ("OUT 21", 0) == 0 || record.rfind ("IN a1", 0) == 0 ? 1 : 0;
        return count;
    }

    std::unique_ptr<LinuxComputer> computer;
    usb::MemoryTrace trace;
    TestHelpers::TemporaryFolder config;
    // Declared after config, so the folder exists before the connection is built from its file.
    MixerConnection connection { config.getFile() };
    int cardsAtStart = 0;
};
} // namespace

// Every case takes the card over, checks the held state, ends the hold with its own end lambda,
// and then expects exactly one new card with its streams, an empty marker list and no unclaimed
// uses.
TEST_F (TakeOverCases, EveryWayOutGivesTheSoundDriverItsWholeCardBackInOneProbe)
{
    struct Case
    {
        const char* name;
        bool heldByKo40Ctl;
        std::function<void (Ko40CtlProcess*)> end;
        int cardsBuilt; // by the end, counting the driver's probe at a replug
    };

    const Case cases[] {
        { "the panel quits", false, [this] (Ko40CtlProcess*)
          { disconnect(); },
          1 },
        { "unplugged while held, then plugged in again", false, [this] (Ko40CtlProcess*)
          {
              // The unplug comes before disconnect, so the give-back runs against a device that
              // has already left.
              computer->unplug();
              disconnect();
              computer->plugIn();
          },
          1 },
        { "ko40ctl --take-over ends on SIGTERM", true, [] (Ko40CtlProcess* child)
          {
              // Waiting for the child to exit ensures its own give-back has finished before the
              // checks that follow.
              child->signal (SIGTERM);
              child->wait();
          },
          1 },
        { "ko40ctl --take-over is killed, and the next start mends it", true, [this] (Ko40CtlProcess* child)
          {
              // SIGKILL gives the child no chance to give back, so only the closing of its device
              // file releases the claims.
              child->signal (SIGKILL);
              child->wait();
              // Its file closed: the claims went, and nothing bound again.
              EXPECT_TRUE (TestHelpers::pumpUntil ([this]
                                                   { computer->settle();
                                                     return computer->driverOf (0).empty(); }))
                  << describe();
              EXPECT_FALSE (computer->soundCardIsWhole()) << describe();
              ASSERT_TRUE (markerLeft());
              // The first call finds the left-over take-over and gives it back (1); the second
              // finds nothing (0), so repeating the mend is harmless.
              EXPECT_EQ (usb_give_back_left_over (Ko40Ids::vendorId, Ko40Ids::productId), 1);
              EXPECT_EQ (usb_give_back_left_over (Ko40Ids::vendorId, Ko40Ids::productId), 0) << "nothing left to mend";
          },
          1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The baseline is reset for each case, because earlier cases each built a card of their
        // own.
        cardsAtStart = computer->getCardsBuilt();

        std::unique_ptr<Ko40CtlProcess> child;
        if (c.heldByKo40Ctl)
        {
            // The child shares the fixture's config file, so the marker it writes is the one
            // markerLeft reads.
            child = std::make_unique<Ko40CtlProcess> (KO40CTL_PROGRAM, std::vector<std::string> { "--take-over", "-f", "-" }, config.getFile());
            ASSERT_TRUE (child->started());
            child->send ("info\n");
            // Waiting for its reply to "info" keeps the held-state checks from running before the
            // child has answered.
            ASSERT_TRUE (child->waitForOutput ("output 9: 23 (Digi 8)"));
        }
        else
        {
            // connect(true) allows the take-over; on failure the connection's error text is
            // printed.
            ASSERT_EQ (connect (true), 0) << connection.errors;
            EXPECT_TRUE (usb_mixer_taken_over());
        }

        // Held: the card is gone and every interface is the program's.
        EXPECT_EQ (computer->driverOf (0), "usbfs") << describe();
        EXPECT_EQ (computer->driverOf (1), "usbfs") << describe();
        EXPECT_FALSE (computer->soundCardIsWhole());
        EXPECT_TRUE (markerLeft());

        // child is null in the in-process cases, whose lambdas ignore their argument.
        c.end (child.get());

        EXPECT_TRUE (eventuallyWhole()) << describe();
        // Every row expects 1: for the replug case, the baseline already includes the card from
        // before, and the replug's probe builds the single new one.
        EXPECT_EQ (cardsBuiltHere(), c.cardsBuilt) << "one card, built with its streams, not a card without them mended by a second probe";
        EXPECT_EQ (usb_mixer_give_back_result(), 0) << connection.errors;
        EXPECT_FALSE (markerLeft());
        // A non-zero count would mean usbfs claimed an interface implicitly for a transfer instead
        // of through an explicit claim.
        EXPECT_EQ (computer->getUnclaimedUses(), 0) << "usbfs never claimed an interface on a request's behalf";
    }
}

TEST_F (TakeOverCases, NotNowDetachesNothingAndSendsNothing)
{
    // connect(false) refuses a device the sound driver holds, returns -1 and records the reason
    // for the refusal.
    EXPECT_EQ (connect (false), -1);
    EXPECT_EQ (usb_mixer_connect_refusal(), USB_REFUSAL_HELD_BY_SOUND_DRIVER);

    // Every check that follows shows the refusal happened before any class request, claim or
    // detach reached the device.
    EXPECT_EQ (classRequests(), 0u);
    EXPECT_FALSE (traceHas ("# claim"));
    EXPECT_FALSE (traceHas ("detach"));
    EXPECT_TRUE (computer->soundCardIsWhole()) << describe();
    EXPECT_EQ (cardsBuiltHere(), 0) << "the card it had at plug-in, never shut down";
    EXPECT_EQ (computer->getUnclaimedUses(), 0);
    EXPECT_FALSE (markerLeft());
}

TEST_F (TakeOverCases, AStreamAnotherProgramHoldsIsRefusedWithoutADropOut)
{
    // Interface 2 is claimed through usbfs on behalf of another program while the sound driver
    // keeps 0 and 1.
    ASSERT_TRUE (computer->claimForAnotherProgram (2)) << describe();
    // The baseline is taken after the claim, so only effects of the connect attempt can change the
    // count.
    const int cardsBefore = cardsBuiltHere();

    // Even with take-over allowed, the held stream makes connect return -1 before anything is
    // detached.
    EXPECT_EQ (connect (true), -1);
    EXPECT_EQ (usb_mixer_connect_refusal(), USB_REFUSAL_HELD_BY_PROGRAM);
    EXPECT_EQ (classRequests(), 0u);
    EXPECT_FALSE (traceHas ("detach")) << "the card was left playing";
    EXPECT_EQ (cardsBuiltHere(), cardsBefore);
    EXPECT_EQ (computer->driverOf (0), "snd-usb-audio") << describe();
    EXPECT_EQ (computer->driverOf (1), "snd-usb-audio") << describe();
    EXPECT_EQ (computer->driverOf (2), "usbfs") << describe();
    EXPECT_FALSE (markerLeft());
}

// Claims all three interfaces with auto-detach, then releases 0 before the streams, showing that
// this order leaves a card without its streams.
TEST_F (TakeOverCases, InterfaceZeroGivenBackBeforeTheStreamsLeavesACardWithoutThem)
{
    // The order the give-back avoids, done by hand: the check the other cases rely on sees it.
    ASSERT_EQ (usb::getBackend().init(), 0);
    {
        // The inner block ends the handle and device before the backend's exit below.
        const auto device = usb::findDevice (0, Ko40Ids::vendorId, Ko40Ids::productId);
        ASSERT_NE (device, nullptr);
        std::unique_ptr<usb::DeviceHandle> handle;
        ASSERT_EQ (device->open (handle), 0);
        // With auto-detach on, each claim unbinds snd-usb-audio from that interface and each
        // release tries to rebind it.
        ASSERT_EQ (handle->setAutoDetachKernelDriver (true), 0);
        for (int i : { 0, 1, 2 })
            ASSERT_EQ (handle->claimInterface (i), 0) << describe();

        // Interface 0 goes back to the driver at once, but the card cannot be whole while 1 and 2
        // are still claimed.
        EXPECT_EQ (handle->releaseInterface (0), 0);
        EXPECT_EQ (computer->driverOf (0), "snd-usb-audio") << describe();
        EXPECT_FALSE (computer->soundCardIsWhole()) << describe();

        handle->releaseInterface (1);
        handle->releaseInterface (2);
        EXPECT_FALSE (computer->soundCardIsWhole()) << "the streams stay out of the card it built: " << describe();
        // A stream interface rebound on its own is refused with LIBUSB_ERROR_NOT_FOUND, so the
        // card stays without it.
        EXPECT_EQ (handle->attachKernelDriver (1), LIBUSB_ERROR_NOT_FOUND) << "no driver takes a stream on its own";
        EXPECT_FALSE (computer->soundCardIsWhole()) << describe();
    }
    usb::getBackend().exit();

    // Only a new arrival mends it.
    computer->unplug();
    // A fresh arrival makes the driver probe all interfaces together, which is the only way shown
    // to restore a whole card.
    computer->plugIn();
    EXPECT_TRUE (eventuallyWhole()) << describe();
}

TEST_F (TakeOverCases, AResetWhileHeldGivesInterfaceZeroToTheSoundDriverAndEndsTheConnection)
{
    ASSERT_EQ (connect (true), 0) << connection.errors;
    usb_mixer_stop_at_first_fault();
    // The reset happens while the connection still holds the claims.
    computer->reset();

    // usbfs keeps no claim across a reset: the driver has the Ko40 whole again, behind the panel.
    EXPECT_TRUE (eventuallyWhole()) << describe();
    uint8_t block[64];
    // The first transfer after the reset fails with LIBUSB_ERROR_IO, and the connection records
    // that the sound driver has the device.
    EXPECT_EQ (usb_mixer_mem_get (0, 0, block), LIBUSB_ERROR_IO);
    EXPECT_TRUE (usb_mixer_lost_to_sound_driver()) << "noticed, so that the panel asks again";

    disconnect();
    EXPECT_EQ (usb_mixer_give_back_result(), 0) << connection.errors;
    // The give-back after a lost claim detaches nothing, because the driver already holds the
    // device again.
    EXPECT_FALSE (traceHas ("# detach-kernel-driver")) << "the driver that has it is left alone";
    EXPECT_TRUE (computer->soundCardIsWhole()) << describe();
    EXPECT_FALSE (markerLeft());
}

TEST_F (TakeOverCases, ASoundDriverLoadedWhileThePanelHeldAFreeKo40TakesItWhenItIsLetGo)
{
    // The first plug-in after boot: udev loads the sound driver after the Ko40 has arrived, and
    // the panel may have claimed interface 0 by then.
    computer->setSoundDriverLoaded (false);
    // With the driver unloaded at plug-in, interface 0 has no driver (""), so connect(false) can
    // claim it without a take-over.
    computer->unplug();
    computer->plugIn();
    EXPECT_EQ (computer->driverOf (0), "") << describe();

    ASSERT_EQ (connect (false), 0) << connection.errors;
    EXPECT_FALSE (usb_mixer_taken_over());
    computer->setSoundDriverLoaded (true);
    // Loading the driver while interface 0 is claimed leaves usbfs bound to it; the driver gets
    // the device only when the panel disconnects.
    EXPECT_EQ (computer->driverOf (0), "usbfs") << "loading the driver passes a claimed interface by: " << describe();

    disconnect();
    EXPECT_TRUE (eventuallyWhole()) << describe();
    EXPECT_EQ (usb_mixer_give_back_result(), 0) << connection.errors;
    EXPECT_EQ (computer->getUnclaimedUses(), 0);
    EXPECT_FALSE (markerLeft());
}

// Each wiring gets a fresh computer, a rate of 48000 and nodes 0, 1 and 6 set to -6.0 through the
// panel, and then the state left after the give-back's probe is checked.
TEST_F (TakeOverCases, EachGiveBackLetsTheSoundDriverSetTheHighestRateAndTheMixOnItsPath)
{
    struct Case
    {
        const char* name;
        VirtualKo40::OutputWiring wiring;
        bool firstInputsMainLost;
    };

    // The driver's probe sets the clock to the highest rate it offers; where the mixer feeds an
    // output terminal, it also reads the first input's nodes on the wrong control selector and,
    // refused, writes their minimum.
    for (const auto& c : { Case { "outputs fed straight from the inputs", VirtualKo40::OutputWiring::fromInputs, false },
                           Case { "outputs fed through the mixer", VirtualKo40::OutputWiring::throughMixer, true } })
    {
        SCOPED_TRACE (c.name);
        VirtualKo40::Options options;
        options.outputWiring = c.wiring;
        // The old computer is dropped before a new one is built with this case's wiring, so its
        // device never sees the other wiring.
        computer.reset();
        computer = LinuxComputer::create (options);
        ASSERT_TRUE (eventuallyWhole()) << describe();
        ASSERT_TRUE (computer->getKo40().setSampleRate (48000));

        ASSERT_EQ (connect (true), 0) << connection.errors;
        for (unsigned node : { 0u, 1u, 6u })
            ASSERT_EQ (usb_mixer_set_value (0, node, -6.0), 0);
        disconnect();
        ASSERT_TRUE (eventuallyWhole()) << describe();

        const auto state = computer->getKo40().getState();
        // The probe moved the rate from 48000 to 96000, the highest rate the driver offers.
        EXPECT_EQ (state.sampleRate, 96000);
        // Through the mixer, nodes 0 and 1 end at -128.0, the minimum the probe writes after the
        // refused read; fed straight from the inputs, they keep -6.0.
        EXPECT_EQ (state.nodes[0], c.firstInputsMainLost ? -128.0 : -6.0);
        EXPECT_EQ (state.nodes[1], c.firstInputsMainLost ? -128.0 : -6.0);
        EXPECT_EQ (state.nodes[6], -6.0) << "the second input's main left is left alone";
    }
}
