#include "ProgramFixture.h"

#include "App/Commands.h"
#include "App/MessageBoxes.h"
#include "App/WaitingWindow.h"
#include "GUI/Dialogs/PresetDialogs.h"

namespace
{
/** The Ko40 stays on the bus but stops answering: its requests run into their time-outs. */
using SilentDeviceTest = ProgramTest;

/** The records of requests that timed out, apart from the short questions of the arrival
    watcher (the device descriptor). */
int timedOutRequests (const std::vector<std::string>& records, bool probes)
{
    int found = 0;
    for (const auto& record : records)
        if (juce::String (record).endsWith (" -7") && (record.rfind ("IN 80 06 0100 ", 0) == 0) == probes)
            ++found;
    return found;
}
} // namespace

TEST_F (SilentDeviceTest, InUseTheWindowGoesWithTheSetUpSavedAndComesBackWhenTheKo40AnswersAgain)
{
    makeUserSetUp();
    start();
    ASSERT_EQ (manager->getState(), State::inUse);

    trace.clear();
    ko40->setUnresponsive (true);
    ASSERT_TRUE (settlesIn (State::notAnswering));
    EXPECT_EQ (manager->getConsoleWindow(), nullptr);
    EXPECT_TRUE (manager->getWaitingWindow()->isVisible());
    EXPECT_TRUE (manager->getWaitingWindow()->getMessage().startsWith ("The Ko40 stopped answering."));
    expectStateFileHoldsTheSetUp();

    // One control time-out was waited for, not one for every request of every poll; while the
    // unit stays silent it is only asked, now and then, with a short question.
    TestHelpers::pumpFor (2500);
    EXPECT_EQ (timedOutRequests (trace.transfers(), false), 1);
    EXPECT_GE (timedOutRequests (trace.transfers(), true), 2);
    EXPECT_EQ (manager->getState(), State::notAnswering);

    ko40->setUnresponsive (false);
    EXPECT_TRUE (settlesIn (State::inUse));
    expectAFaderMoveReachesTheDevice();
}

TEST_F (SilentDeviceTest, WithADialogOpenTheDialogEndsAndAPowerCycleBringsTheKo40Back)
{
    makeUserSetUp();
    start();
    ASSERT_EQ (manager->getState(), State::inUse);

    // The unit goes silent while the user has the preset dialog open.
    Robot robot ({ { []
                     {
                         auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
                         return dialog != nullptr && dynamic_cast<LoadPresetDialogueComponent*> (dialog->getContentComponent()) != nullptr;
                     },
                     [this]
                     { ko40->setUnresponsive (true); } } });
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::open, false));
    EXPECT_TRUE (robot.isDone());
    EXPECT_TRUE (settlesIn (State::notAnswering));
    EXPECT_FALSE (isInModalState());
    expectStateFileHoldsTheSetUp();

    // Switched off: gone from the bus, nothing is asked any more; switched on: back in use.
    bus.unplug (*ko40);
    EXPECT_TRUE (settlesIn (State::waiting));
    trace.clear();
    TestHelpers::pumpFor (1500);
    EXPECT_TRUE (trace.transfers().empty());

    ko40->setUnresponsive (false);
    ko40->powerCycle();
    EXPECT_TRUE (settlesIn (State::inUse));
    expectAFaderMoveReachesTheDevice();
}

TEST_F (SilentDeviceTest, DuringAFirmwareDownloadTheUpdateFailsAtOneTimeOutAndCanBeTriedAgain)
{
    makeUserSetUp();
    start();
    ASSERT_EQ (manager->getState(), State::inUse);
    const auto image = makeFirmwareImage (200);

    // Slow enough for the unit to fall silent half-way through the blocks.
    ko40->setLatencyMicroseconds (2000);
    trace.clear();
    updateFirmware (image, "FIRMWARE UPDATE FAILED", [this]
                    { ko40->setUnresponsive (true); });
    EXPECT_EQ (count (Requests::blockDownload(), LIBUSB_ERROR_TIMEOUT) + count (Requests::statusRead(), LIBUSB_ERROR_TIMEOUT), 1)
        << "the job stops at its first time-out";
    expectStateFileHoldsTheSetUp();

    ko40->setUnresponsive (false);
    ko40->setLatencyMicroseconds (0);
    bringBackFromUpdateMode (image, false);
    ASSERT_TRUE (settlesIn (State::inUse));
    endModalState();
    EXPECT_EQ (ko40->getDeviceDescriptor()[12], 0x30) << "the release it runs";
    expectAFaderMoveReachesTheDevice();
}
