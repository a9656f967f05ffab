#include "ProgramFixture.h"

#include "App/MessageBoxes.h"

namespace
{
const int errors[] = { LIBUSB_ERROR_PIPE, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_IO, LIBUSB_ERROR_NO_DEVICE };

juce::String errorName (int error)
{
    return juce::String (libusb_error_name (error));
}

/** A time-out or a departure ends the session with the Ko40; a stall or an I/O error fails only
    its own request. */
bool endsTheSession (int error)
{
    return error == LIBUSB_ERROR_TIMEOUT || error == LIBUSB_ERROR_NO_DEVICE;
}

/** One request of a kind fails once, with one of the errors libusb gives; which one of its kind
    the seed decides. */
using RequestFailureTest = ProgramTest;
} // namespace

TEST_F (RequestFailureTest, EachRequestOfTheOpeningFailingWithEachError)
{
    makeUserSetUp();

    struct Case
    {
        RequestKind kind;
        bool ofTheWalk;
    };
    const Case cases[] = {
        { Requests::stringRead(), true },
        { Requests::classRead ("routing read", { 51, 52 }), true },
        { Requests::classRead ("node range read", { VirtualKo40::mixerUnitId }, 2), true },
        { Requests::classRead ("node read", { VirtualKo40::mixerUnitId }), true },
        { Requests::classRead ("selector read", { VirtualKo40::selectorUnitId }), true },
        { Requests::classWrite ("node write", { VirtualKo40::mixerUnitId }), false },
        { Requests::classWrite ("monitor write", { 54 }), false },
        { Requests::classWrite ("optical mode write", { 20 }), false },
    };

    // A clean opening of a fresh Ko40 first: how many requests of each kind it makes, and what
    // the Ko40 holds once the whole set-up is in.
    plugFreshKo40();
    trace.clear();
    start();
    ASSERT_EQ (manager->getState(), State::inUse);
    std::vector<int> counts;
    for (const auto& c : cases)
        counts.push_back (count (c.kind));
    const auto setUpOnTheDevice = ko40->getState().nodes;
    stop();
    putBackTheSetUp();

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        ASSERT_GT (counts[i], 0) << c.kind.name;

        for (int error : errors)
        {
            const int at = seededPick (c.kind.name + errorName (error), counts[i]);
            SCOPED_TRACE (juce::String (c.kind.name) + " " + juce::String (at) + " of " + juce::String (counts[i]) + " fails with " + errorName (error));

            plugFreshKo40();
            ko40->setFaultFilter (c.kind.matches);
            ko40->failTransfers (error, 1, at);
            start();
            EXPECT_EQ (count (c.kind, error), 1);

            if (! endsTheSession (error))
            {
                // Only that request failed: the window is open.
                EXPECT_EQ (manager->getState(), State::inUse);
            }
            else if (c.ofTheWalk)
            {
                // No mixer is shown from half a walk; the user is told to power-cycle the unit.
                EXPECT_TRUE (settlesIn (State::waiting));
                EXPECT_TRUE (within ([]
                                     { return openMessages().contains ("Connection error"); }));
                ko40->clearFaults();
                bus.unplug (*ko40);
                TestHelpers::pumpFor (20);
                bus.plug (ko40);
            }
            else
            {
                // The unit stopped answering the restore: the window goes with the set-up saved,
                // and once the unit answers again the program takes it up and restores it all.
                EXPECT_TRUE (settlesIn (State::notAnswering));
                expectStateFileHoldsTheSetUp();
            }

            ASSERT_TRUE (settlesIn (State::inUse));
            expectStateFileHoldsTheSetUp();
            if (endsTheSession (error) || c.ofTheWalk)
                EXPECT_EQ (ko40->getState().nodes, setUpOnTheDevice) << "the whole set-up reached the Ko40";

            expectItWorksAgain();
            stop();
            putBackTheSetUp();
        }
    }
}

TEST_F (RequestFailureTest, EachPollFailingWithEachError)
{
    makeUserSetUp();

    const RequestKind kinds[] = {
        Requests::meterRead(),
        Requests::classRead ("monitor read", { 54 }),
        Requests::classRead ("clock read", { 40, 41, 42, 43 }),
    };

    for (const auto& kind : kinds)
    {
        for (int error : errors)
        {
            const int at = seededPick (kind.name + errorName (error), 20);
            SCOPED_TRACE (juce::String (kind.name) + " " + juce::String (at) + " fails with " + errorName (error));

            start();
            ASSERT_EQ (manager->getState(), State::inUse);
            auto* window = manager->getConsoleWindow();
            trace.clear();
            ko40->setFaultFilter (kind.matches);
            ko40->failTransfers (error, 1, at);
            ASSERT_TRUE (within ([&]
                                 { return count (kind, error) == 1; }));

            if (endsTheSession (error))
            {
                EXPECT_TRUE (settlesIn (State::notAnswering));
                expectStateFileHoldsTheSetUp();
                // The fault has passed: the program takes the unit up again by itself.
                EXPECT_TRUE (settlesIn (State::inUse));
            }
            else
            {
                // The polls go on, in the same window.
                EXPECT_TRUE (within ([&]
                                     { return count (kind) > at + 3; }));
                EXPECT_EQ (manager->getConsoleWindow(), window);
            }

            expectItWorksAgain();
            stop();
            putBackTheSetUp();
        }
    }
}

TEST_F (RequestFailureTest, EachRequestOfAFirmwareDownloadFailingWithEachError)
{
    makeUserSetUp();
    constexpr int blocks = 8;
    const auto image = makeFirmwareImage (blocks);

    // What the update comes to when one request fails. The revert and the first status read
    // (which only looks whether an earlier attempt left the unit in a state to clear) go their
    // way without it; a restart that fails leaves the whole image in a unit still in its
    // update mode, and the update fails saying so.
    struct Case
    {
        RequestKind kind;
        int requests;
        std::function<bool (int at)> completes;
        bool imageInWithoutRestart, entersUpdateMode;
    };
    const auto never = [] (int)
    { return false; };
    const Case cases[] = {
        { Requests::resetIntoDfu(), 1, never, false, false },
        { Requests::revertToFactory(), 1, [] (int)
          { return true; },
          false,
          true },
        { Requests::statusRead(), blocks + 3, [] (int at)
          { return at == 0; },
          false,
          true },
        { Requests::blockDownload(), blocks + 1, never, false, true },
        { Requests::endOfImage(), 1, never, false, true },
        { Requests::restartFromDfu(), 1, never, true, true },
    };

    for (const auto& c : cases)
    {
        for (int error : errors)
        {
            const int at = seededPick (c.kind.name + errorName (error), c.requests);
            SCOPED_TRACE (juce::String (c.kind.name) + " " + juce::String (at) + " fails with " + errorName (error));

            start();
            ASSERT_EQ (manager->getState(), State::inUse);
            ko40->setRelease (0x0112);
            ko40->setFaultFilter (c.kind.matches);
            ko40->failTransfers (error, 1, at);

            const bool completes = c.completes (at);
            updateFirmware (image, completes ? "FIRMWARE UPDATE COMPLETE" : "FIRMWARE UPDATE FAILED");
            EXPECT_EQ (count (c.kind, error), 1);
            expectStateFileHoldsTheSetUp();

            if (ko40->isInDfuMode())
                bringBackFromUpdateMode (image, c.imageInWithoutRestart);

            ASSERT_TRUE (settlesIn (State::inUse));
            endModalState();
            EXPECT_EQ (ko40->getDeviceDescriptor()[12], c.entersUpdateMode ? 0x30 : 0x12) << "the release it runs";
            expectItWorksAgain();
            stop();
            putBackTheSetUp();
        }
    }
}
