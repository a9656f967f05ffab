/*
 * Unplugs the Ko40 at one chosen request during each kind of work the program does with it:
 * opening it, loading a preset from the dialog, reading meters, and each step of a firmware
 * download. Each test first learns or knows how many matching requests that work sends, takes one
 * index with seededPick, and arms the device with a fault filter and unplugAfterTransfers so the
 * unplug lands there. It then checks that the program settles in the waiting state, that the state
 * file still holds the set-up, and that the device works again. Loops call stop and
 * putBackTheSetUp after each case so the next one starts from the same set-up.
 */
#include "ProgramFixture.h"

#include "App/Commands.h"
#include "App/MessageBoxes.h"
#include "GUI/Dialogs/PresetDialogs.h"
#include "Persistence/SaveRestore.h"
#include "USB/HalvornInterface.h"

#include <algorithm>

namespace
{
// The top bit of the request type is the USB direction bit: set means device to host, so 0xC0 is a
// read and 0x40 is a write.
const RequestKind anyRead { "any read", [] (uint8_t type, uint8_t, uint16_t, uint16_t, uint16_t)
                            { return (type & 0x80) != 0; } };
const RequestKind anyWrite { "any write", [] (uint8_t type, uint8_t, uint16_t, uint16_t, uint16_t)
                             { return (type & 0x80) == 0; } };

/** The Ko40 is unplugged in the middle of something the program does with it. */
using UnplugScenarioTest = ProgramTest;

/** The load-and-manage dialog's content, while it is the dialog on screen. */
LoadPresetDialogueComponent* presetDialogOnScreen()
{
    // Gives null when nothing is modal, when the modal component is not a DialogWindow, or when
    // its content is another kind of component.
    if (auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent()))
        return dynamic_cast<LoadPresetDialogueComponent*> (dialog->getContentComponent());
    return nullptr;
}
} // namespace

TEST_F (UnplugScenarioTest, WhileTheProgramOpensTheKo40)
{
    makeUserSetUp();

    // Clean openings of a fresh Ko40 first, to count what each stage sends: the walk reads the
    // mixer; then the models set the device up and the state file's set-up is restored on top,
    // all of them writes.
    struct Opening
    {
        int walkReads, writes;
    };
    // Deleting the state file first gives an opening with no restore step, so comparing the two
    // openings isolates the restore's writes.
    const auto openCleanly = [this] (bool withStateFile)
    {
        if (! withStateFile)
            stateFile.deleteFile();
        plugFreshKo40();
        trace.clear();
        start();
        EXPECT_EQ (manager->getState(), State::inUse);
        const auto records = trace.transfers();
        // If no OUT record exists, firstWrite is the end, and walkReads becomes the count of every
        // record.
        const auto firstWrite = std::find_if (records.begin(), records.end(), [] (const std::string& r)
                                              { return r.rfind ("OUT", 0) == 0; });
        // The trace was cleared just before start, so the index of the first write counts only the
        // reads this opening made before it wrote anything.
        const Opening opening { (int) (firstWrite - records.begin()), count (anyWrite) };
        stop();
        putBackTheSetUp();
        return opening;
    };
    const auto bare = openCleanly (false);
    const auto restoring = openCleanly (true);
    // Without more writes when restoring, the restore case below would have an empty range of
    // writes to pick from.
    ASSERT_GT (restoring.writes, bare.writes);

    struct Case
    {
        const char* phase;
        RequestKind kind;
        int first, end;
        bool connects;
    };
    // Each case unplugs at an index in [first, end) among requests of its kind. For example, with
    // 30 bare writes and 45 restoring writes, the restore case picks a write from 30 to 44.
    const Case cases[] = {
        { "the connection walk", anyRead, 0, bare.walkReads, false },
        { "the models' set-up", anyWrite, 0, bare.writes, true },
        { "the state restore", anyWrite, bare.writes, restoring.writes, true },
    };

    for (const auto& c : cases)
    {
        const int at = c.first + seededPick (juce::String ("unplug in ") + c.phase, c.end - c.first);
        SCOPED_TRACE (juce::String (c.phase) + ": unplugged at its request " + juce::String (at));

        plugFreshKo40();
        // Armed before start, so the count runs from the opening's first request.
        ko40->setFaultFilter (c.kind.matches);
        ko40->unplugAfterTransfers (at);
        start();
        EXPECT_FALSE (ko40->isConnected());
        EXPECT_TRUE (settlesIn (State::waiting));
        EXPECT_EQ (manager->getInterface(), nullptr);
        // A connection that fails says so; one that was made just ends with the departure.
        EXPECT_EQ (openMessages().contains ("Connection error"), ! c.connects);
        expectStateFileHoldsTheSetUp();

        expectItWorksAgain();
        stop();
        putBackTheSetUp();
    }
}

TEST_F (UnplugScenarioTest, DuringAPresetLoad)
{
    makeUserSetUp();

    // A preset that differs from the working set-up.
    constexpr double drumsVolume = -3.0;
    start();
    auto* mic1 = manager->getInterface()->getChannelModel (0);
    mic1->setVolumeDB (drumsVolume);
    ASSERT_TRUE (SaveRestore (manager->getInterface(), nullptr).savePreset ("Drums"));
    // Putting the working volume back makes the saved preset differ from the working set-up, so a
    // load has something to write.
    mic1->setVolumeDB (userVolume);
    stop();
    putBackTheSetUp();

    // Loads it from the dialog, as a user does; `arm` runs just before the click that loads.
    const auto loadDrums = [this] (std::function<void()> arm)
    {
        Robot robot ({ { []
                         { return presetDialogOnScreen() != nullptr; },
                         [this, arm]
                         {
                             auto* content = presetDialogOnScreen();
                             auto& list = content->getPresetList();
                             for (int row = 0; row < list.getNumRows(); ++row)
                                 if (list.getPresets()[(size_t) row].name == "Drums")
                                     mouse.click (*list.getLabelForRow (row));
                             arm();
                             mouse.click (content->getOkButton());
                         } } });
        EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::open, false));
        EXPECT_TRUE (robot.isDone());
    };

    start();
    trace.clear();
    // A clean load first, to count the writes a load sends and to check the preset really arrives.
    loadDrums ([] {});
    const int loadWrites = count (anyWrite);
    ASSERT_GT (loadWrites, 0);
    EXPECT_EQ (manager->getInterface()->getChannelModel (0)->getVolumeDB(), drumsVolume);
    stop();
    putBackTheSetUp();

    const int at = seededPick ("unplug in a preset load", loadWrites);
    SCOPED_TRACE ("unplugged at the load's write " + juce::String (at));
    start();
    loadDrums ([this, at]
               {
                   // Run inside the dialog, just before the click on OK.
                   ko40->setFaultFilter (anyWrite.matches);
                   ko40->unplugAfterTransfers (at); });
    EXPECT_FALSE (ko40->isConnected());
    EXPECT_TRUE (settlesIn (State::waiting));
    // The set-up the user chose is kept, for the Ko40 to take when it is back.
    expectStateFileHoldsTheSetUp (drumsVolume);
    expectItWorksAgain();
}

TEST_F (UnplugScenarioTest, DuringMetering)
{
    makeUserSetUp();
    // A steady -20 dB input lets the check at the end see the meters read about -20 again.
    ko40->setInputSignal (0, -20.0);
    start();
    ASSERT_EQ (manager->getState(), State::inUse);

    // The unplug falls somewhere in the first 40 meter reads.
    const int at = seededPick ("unplug in metering", 40);
    SCOPED_TRACE ("unplugged at meter read " + juce::String (at));
    ko40->setFaultFilter (Requests::meterRead().matches);
    ko40->unplugAfterTransfers (at);
    EXPECT_TRUE (settlesIn (State::waiting));
    expectStateFileHoldsTheSetUp();

    expectItWorksAgain();
    // The meter value must come within 1 dB of the -20 dB input.
    EXPECT_TRUE (within ([this]
                         { return std::abs (manager->getInterface()->getChannelModel (0)->getMeterValue() + 20.0) <= 1.0; }))
        << "the meters move again";
}

TEST_F (UnplugScenarioTest, InEachPhaseOfAFirmwareDownload)
{
    makeUserSetUp();
    constexpr int blocks = 12;
    const auto image = makeFirmwareImage (blocks);

    struct Case
    {
        RequestKind kind;
        int requests;
        bool imageIn, leftInDfuMode;
    };
    // requests is how many requests of that kind the update sends; the block download sends blocks
    // + 1. Only an unplug at the restart comes after the whole image is in, and only one at the
    // reset into DFU leaves the device out of DFU mode.
    const Case cases[] = {
        { Requests::resetIntoDfu(), 1, false, false },
        { Requests::revertToFactory(), 1, false, true },
        { Requests::blockDownload(), blocks + 1, false, true },
        { Requests::endOfImage(), 1, false, true },
        { Requests::restartFromDfu(), 1, true, true },
    };

    for (const auto& c : cases)
    {
        const int at = seededPick (juce::String ("unplug at ") + c.kind.name, c.requests);
        SCOPED_TRACE (juce::String ("unplugged at ") + c.kind.name + " " + juce::String (at));

        start();
        ASSERT_EQ (manager->getState(), State::inUse);
        // Byte 12 of a USB device descriptor is the low byte of bcdDevice, so this release shows
        // there as 0x12.
        ko40->setRelease (0x0112);
        ko40->setFaultFilter (c.kind.matches);
        ko40->unplugAfterTransfers (at);

        // Unplugged in any phase, even with the whole image in, the Ko40 is not back: that fails.
        updateFirmware (image, "FIRMWARE UPDATE FAILED");
        EXPECT_FALSE (ko40->isConnected());
        EXPECT_EQ (ko40->isInDfuMode(), c.leftInDfuMode);
        expectStateFileHoldsTheSetUp();

        // A device left in DFU mode is brought back through update mode. Otherwise it still runs
        // its old firmware, so its faults are cleared and it is simply plugged in again.
        if (c.leftInDfuMode)
        {
            bringBackFromUpdateMode (image, c.imageIn);
        }
        else
        {
            ko40->clearFaults();
            bus.plug (ko40);
        }

        ASSERT_TRUE (settlesIn (State::inUse));
        endModalState();
        // The device should report 0x12 only when it never entered update mode.
        EXPECT_EQ (ko40->getDeviceDescriptor()[12], c.imageIn || c.leftInDfuMode ? 0x30 : 0x12) << "the release it runs";
        expectAFaderMoveReachesTheDevice();

        stop();
        putBackTheSetUp();
    }
}
