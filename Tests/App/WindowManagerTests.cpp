/*
 * Drives WindowManager, the controller that moves a Ko40 through the waiting, gated, updating,
 * inUse, heldBySoundSystem, givingBack and refused states, over a virtual USB bus, and checks the
 * windows, message boxes, commands and saved state each change brings. WindowManagerTest plugs
 * VirtualKo40s of a chosen release, builds the manager with its standard output captured, and
 * pumps the message loop until a state is reached. Dialogs are answered by Robot steps, each a
 * condition paired with an action, with clicks through ScreenMouse. FirmwareFlowTest adds a
 * firmware image on disk and a DFU sleep that returns at once, and SoundSystemTest adds a USB
 * trace and a take-over marker folder for Ko40s held by the sound driver.
 */
#include "OpenMessages.h"
#include "PanelFixture.h"
#include "Robot.h"
#include "ScreenMouse.h"
#include "TestHelpers.h"

#include "App/Commands.h"
#include "App/ConsoleWindow.h"
#include "App/MessageBoxes.h"
#include "App/WaitingWindow.h"
#include "App/WindowContent.h"
#include "App/WindowManager.h"
#include "App/Zoom.h"
#include "GUI/Dialogs/GenericDialogue.h"
#include "GUI/Dialogs/TakeOverDialogue.h"
#include "Persistence/SaveRestore.h"
#include "USB/DfuRequests.h"
#include "USB/HalvornInterface.h"
#include "USB/UsbTakeOver.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using State = WindowManager::State;

/** The main controller over a virtual bus, with the program's command manager. */
class WindowManagerTest : public PanelFixture
{
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        // Removed so that no state.xml or preferences.xml from an earlier test reaches this one.
        SaveRestore::getDefaultFolder().deleteRecursively();
    }

    void TearDown() override
    {
        PanelFixture::TearDown();
        // The global scale factor is reset to 1 so that no test starts at a scale another one
        // left.
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }

    // Release 0x0112 passes the firmware gate and 0x0111 does not (see the gate test), so a plain
    // plug() leads to the main window.
    std::shared_ptr<VirtualKo40> plug (uint16_t release = 0x0112)
    {
        VirtualKo40::Options options;
        options.release = release;
        return bus.plug (std::make_shared<VirtualKo40> (options));
    }

    // With checkFirmware false a unit below the minimum release is let through, as in the gate
    // test's third case.
    void start (bool checkFirmware = true)
    {
        ::testing::internal::CaptureStdout();
        // Never the maker's server: a feed nobody answers on this computer.
        manager = std::make_unique<WindowManager> (checkFirmware, "http://127.0.0.1:1/products.json");
        ::testing::internal::GetCapturedStdout();
    }

    // False when pumpUntil gives up before the state is reached; the tests wrap this in
    // ASSERT_TRUE so they stop there.
    bool settlesIn (State state)
    {
        return TestHelpers::pumpUntil ([&]
                                       { return manager->getState() == state; });
    }

    ScreenMouse mouse;
};
} // namespace

TEST_F (WindowManagerTest, TheWindowFollowsTheInterfaceAndItsSetUpSurvivesAnUnplug)
{
    start();
    // With no Ko40 on the bus the manager starts in waiting, with the waiting window on screen.
    EXPECT_EQ (manager->getState(), State::waiting);
    EXPECT_TRUE (manager->getWaitingWindow()->isVisible());

    auto ko40 = plug();
    ASSERT_TRUE (settlesIn (State::inUse));
    EXPECT_TRUE (manager->getConsoleWindow()->isOnDesktop());
    EXPECT_FALSE (manager->getWaitingWindow()->isVisible());
    // A volume and a visible group are changed here so that both can be checked after the replug
    // below.
    manager->getInterface()->getChannelModel (2)->setVolumeDB (-9.5);
    manager->getConsoleWindow()->getWindowContent()->setDigitalInputVisibility (true);

    ::testing::internal::CaptureStdout();
    // The unplug saves state.xml and drops the interface; plugging the same device object back
    // brings both changes back from that file.
    bus.unplug (*ko40);
    ASSERT_TRUE (settlesIn (State::waiting));
    EXPECT_EQ (manager->getInterface(), nullptr);
    EXPECT_TRUE (manager->getWaitingWindow()->isVisible());
    EXPECT_TRUE (SaveRestore::getDefaultFolder().getChildFile ("state.xml").existsAsFile());

    bus.plug (ko40);
    ASSERT_TRUE (settlesIn (State::inUse));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ (manager->getInterface()->getChannelModel (2)->getVolumeDB(), -9.5);
    EXPECT_TRUE (manager->getConsoleWindow()->getWindowContent()->getDigitalInputVisibility());
}

TEST_F (WindowManagerTest, ZoomStepsWithinTheDisplayAndComesBackWithTheSetUp)
{
    start();
    auto ko40 = plug();
    ASSERT_TRUE (settlesIn (State::inUse));

    // Returns the info of whichever target answers for the command; found keeps its initial id 0
    // and no flags if none answers.
    const auto info = [&] (juce::CommandID id)
    {
        juce::ApplicationCommandInfo found (0);
        commandManager->getTargetForCommand (id, found);
        return found;
    };
    const auto isActive = [&] (juce::CommandID id)
    { return (info (id).flags & juce::ApplicationCommandInfo::isDisabled) == 0; };

    // The test display is 1920 x 1080: the widest window fits up to 150%.
    const bool offered[] = { true, true, true, false, false };
    for (size_t i = 0; i < Zoom::steps.size(); ++i)
        EXPECT_EQ (isActive (CommandIDs::zoomStep + (int) i), offered[i]) << Zoom::steps[i];
    EXPECT_EQ (info (CommandIDs::zoomStep).shortName, "100%");
    // The first step is 100%, ticked as the one in use.
    EXPECT_TRUE (info (CommandIDs::zoomStep).flags & juce::ApplicationCommandInfo::isTicked);

    // Zoom In steps to 125% and then 150%, and stops there; the window keeps its own size in units.
    auto* window = manager->getConsoleWindow();
    // Only width and height are compared, so a window moved to stay on screen still counts as the
    // same size in units.
    const auto size = window->getBounds().withZeroOrigin();
    for (const auto expected : { 125, 150 })
    {
        EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::zoomIn, false));
        EXPECT_EQ (Zoom::get(), expected);
    }
    // At 150% Zoom In is greyed, and invoking it anyway returns false and leaves the zoom as it
    // was.
    EXPECT_FALSE (isActive (CommandIDs::zoomIn));
    EXPECT_FALSE (commandManager->invokeDirectly (CommandIDs::zoomIn, false));
    EXPECT_EQ (Zoom::get(), 150);
    EXPECT_EQ (window->getBounds().withZeroOrigin(), size);
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_TRUE (area.contains (window->getBounds())) << window->getBounds().toString();

    // Kept with the set-up, and put back by it.
    ::testing::internal::CaptureStdout();
    bus.unplug (*ko40);
    ASSERT_TRUE (settlesIn (State::waiting));
    // The zoom is read back from the gui element of the state saved at the unplug.
    const auto state = SaveRestore::readDocument (SaveRestore::getDefaultFolder().getChildFile ("state.xml"));
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getChildByName ("gui")->getIntAttribute ("zoom"), 150);
    // Setting 100% while waiting shows that the 150% after the replug comes from the saved set-up
    // and not from the zoom left in place.
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::zoomStep, false));
    EXPECT_EQ (Zoom::get(), 100);
    bus.plug (ko40);
    ASSERT_TRUE (settlesIn (State::inUse));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ (Zoom::get(), 150);
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::zoomOut, false));
    EXPECT_EQ (Zoom::get(), 125);

    // A zoom that no longer fits the display, or is no step, leaves the one in use; a word or a
    // number out of range reads as 100%, as a missing one does.
    const std::pair<const char*, int> written[] { { "200", 125 }, { "130", 125 }, { "big", 100 }, { "400", 100 } };
    for (const auto& [zoom, expected] : written)
    {
        SCOPED_TRACE (zoom);
        ::testing::internal::CaptureStdout();
        bus.unplug (*ko40);
        ASSERT_TRUE (settlesIn (State::waiting));
        const auto file = SaveRestore::getDefaultFolder().getChildFile ("state.xml");
        const auto edited = SaveRestore::readDocument (file);
        ASSERT_NE (edited, nullptr);
        // The saved file is edited between the unplug and the replug, so the next arrival reads
        // the written value.
        edited->getChildByName ("gui")->setAttribute ("zoom", zoom);
        ASSERT_TRUE (edited->writeTo (file));
        bus.plug (ko40);
        ASSERT_TRUE (settlesIn (State::inUse));
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ (Zoom::get(), expected);
        EXPECT_TRUE (area.contains (manager->getConsoleWindow()->getBounds())) << manager->getConsoleWindow()->getBounds().toString();
    }
}

TEST_F (WindowManagerTest, FirmwareBelowTheMinimumIsGatedUnlessTheCheckIsOff)
{
    struct Case
    {
        uint16_t release;
        bool checkFirmware;
        State state;
    };
    // With the check on, 0x0111 is gated while 0x0112 and 0x0120 reach inUse; with the check off,
    // even 0x0100 reaches inUse.
    const Case cases[] = {
        { 0x0111, true, State::gated },
        { 0x0112, true, State::inUse },
        { 0x0100, false, State::inUse },
        { 0x0120, true, State::inUse },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.release);
        // The Ko40 is plugged before the manager is built, so the state is already decided when
        // the constructor returns and is checked without pumping.
        auto ko40 = plug (c.release);
        start (c.checkFirmware);
        EXPECT_EQ (manager->getState(), c.state);

        if (c.state == State::gated)
        {
            EXPECT_EQ (manager->getInterface(), nullptr);
            EXPECT_EQ (openMessages(), juce::StringArray ("FIRMWARE UPDATE REQUIRED"));
            // The waiting window's message names the unit's release, 1.1.1 for 0x0111.
            EXPECT_TRUE (manager->getWaitingWindow()->getMessage().contains ("1.1.1"));

            // OK goes on to the firmware source chooser; cancelling it leaves the unit gated,
            // watched again, and not asked about again until it is plugged in anew.
            bool chooserShown = false;
            Robot robot ({ { [&]
                             { return manager->getUpdateSourceDialog() != nullptr; },
                             [&]
                             {
                                 // Records whether the state was updating while the chooser was
                                 // up, before Cancel is clicked.
                                 chooserShown = manager->getState() == State::updating;
                                 mouse.click (manager->getUpdateSourceDialog()->getContent().getCancelButton());
                             } } });
            // Ends the gate box as OK would, so the chooser the robot waits for can follow.
            endModalState();
            EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                                 { return robot.isDone() && manager->getUpdateSourceDialog() == nullptr; }));
            EXPECT_TRUE (chooserShown);
            // A short pump gives a repeated gate box time to appear before the check that none
            // did.
            TestHelpers::pumpFor (50);
            EXPECT_EQ (manager->getState(), State::gated);
            EXPECT_TRUE (openMessages().isEmpty());
        }

        // The manager goes before the unplug, so the next case plugs a new device into an empty
        // bus and builds a fresh manager.
        manager.reset();
        ::testing::internal::CaptureStdout();
        bus.unplug (*ko40);
        TestHelpers::pumpFor (20);
        ::testing::internal::GetCapturedStdout();
    }
}

TEST_F (WindowManagerTest, ASecondArrivalLeavesTheOpenWindowAlone)
{
    plug();
    start();
    auto* window = manager->getConsoleWindow();
    manager->getInterface()->getChannelModel (0)->setVolumeDB (-3.0);

    ::testing::internal::CaptureStdout();
    // A second arrival is reported straight to the manager, and a second Ko40 is plugged on top;
    // neither may replace the open window or its models.
    manager->added (0x0112);
    plug(); // another Ko40 on the bus
    TestHelpers::pumpFor (50);
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ (manager->getConsoleWindow(), window);
    EXPECT_EQ (manager->getInterface()->getChannelModel (0)->getVolumeDB(), -3.0);
}

TEST_F (WindowManagerTest, AnInterfaceThatCannotBeOpenedIsLetGoBeforeTheErrorShows)
{
    auto ko40 = plug();
    // Every transfer is made to fail, so opening the interface cannot succeed.
    ko40->failTransfers (LIBUSB_ERROR_PIPE, -1);

    ::testing::internal::CaptureStderr();
    start();
    ::testing::internal::GetCapturedStderr();

    // The failed open leaves the manager waiting, keeps no interface and shows a single
    // "Connection error" box.
    EXPECT_EQ (manager->getState(), State::waiting);
    EXPECT_EQ (manager->getInterface(), nullptr);
    EXPECT_EQ (openMessages(), juce::StringArray ("Connection error"));

    // Power-cycled with the box still open: the new arrival opens the window.
    ko40->clearFaults();
    ::testing::internal::CaptureStdout();
    // The box stays open through the unplug and the replug, and the new arrival still reaches
    // inUse.
    bus.unplug (*ko40);
    TestHelpers::pumpFor (20);
    bus.plug (ko40);
    EXPECT_TRUE (settlesIn (State::inUse));
    ::testing::internal::GetCapturedStdout();
}

TEST_F (WindowManagerTest, AnUnplugDuringADialogEndsTheDialogFirstAndThenTearsDown)
{
    auto ko40 = plug();
    start();
    ASSERT_EQ (manager->getState(), State::inUse);

    // A dialog with its own event loop, as the preset dialogs have: the unplug arrives inside it.
    juce::Timer::callAfterDelay (50, [&]
                                 {
                                     ::testing::internal::CaptureStdout();
                                     // This runs inside the dialog's own modal loop, after the
                                     // loop has started.
                                     bus.unplug (*ko40); });
    GenericDialogueWindow dialog ("Save", "A dialog that uses the window");
    const auto result = dialog.showModalDialog (manager->getConsoleWindow()->getContentComponent());
    ::testing::internal::GetCapturedStdout();

    // The unplug ends the dialog with result 0.
    EXPECT_EQ (result, 0);
    // The window is still there while the dialog's loop unwinds, and goes right after.
    EXPECT_NE (manager->getConsoleWindow(), nullptr);
    EXPECT_NE (manager->getInterface(), nullptr);
    // Only once the loop has returned does the manager tear down to waiting, saving state.xml as
    // it goes.
    EXPECT_TRUE (settlesIn (State::waiting));
    EXPECT_EQ (manager->getInterface(), nullptr);
    EXPECT_TRUE (SaveRestore::getDefaultFolder().getChildFile ("state.xml").existsAsFile());
}

TEST_F (WindowManagerTest, CommandsSayWhatTheyCannotDoYet)
{
    start();
    ASSERT_NE (commandManager, nullptr);
    EXPECT_TRUE (manager->getWaitingWindow()->getMessage().startsWith ("Waiting for the Ko40"));
    // The View menu already holds its five items while no window exists.
    EXPECT_EQ (manager->getMenuForIndex (2, "View").getNumItems(), 5) << "greyed out, but there, and Zoom";

    // No window: Open and Save are greyed out; Check for Updates says that no Ko40 is there.
    juce::ApplicationCommandInfo info (0);
    // A target answers for Save even while no window exists; it only reports Save as greyed.
    ASSERT_NE (commandManager->getTargetForCommand (CommandIDs::save, info), nullptr);
    EXPECT_TRUE (info.flags & juce::ApplicationCommandInfo::isDisabled);
    // Check for Updates still runs without a Ko40 and opens its box.
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::checkForUpdates, false));
    EXPECT_EQ (openMessages(), juce::StringArray ("CHECK FOR UPDATES"));
    // That box is ended and the loop pumped so it is gone before the Ko40 arrives.
    endModalState();
    TestHelpers::pumpFor (20);

    plug();
    EXPECT_TRUE (settlesIn (State::inUse));
    ASSERT_NE (commandManager->getTargetForCommand (CommandIDs::save, info), nullptr);
    EXPECT_FALSE (info.flags & juce::ApplicationCommandInfo::isDisabled);
    // Save now runs the save dialog modally over the main window.
    juce::String shownInSave;
    // The timer fires inside the modal loop that Save runs, reads the name of the dialog's content
    // and ends it, which lets invokeDirectly below return.
    juce::Timer::callAfterDelay (1, [&]
                                 {
                                     if (auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent()))
                                         shownInSave = dialog->getContentComponent()->getName();
                                     endModalState(); });
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::save, false));
    EXPECT_EQ (shownInSave, "Save Preset Dialogue Component");
    TestHelpers::pumpFor (20);

    // The menus are built from the command table.
    EXPECT_EQ (manager->getMenuBarNames(), juce::StringArray ("File", "Edit", "View", "Help"));
    const auto view = manager->getMenuForIndex (2, "View");
    EXPECT_EQ (view.getNumItems(), 5); // four groups and Zoom; the separators are not items

    // Undo and Redo name their step, and are greyed out without one.
    const auto command = [&] (juce::CommandID id)
    {
        juce::ApplicationCommandInfo found (0);
        commandManager->getTargetForCommand (id, found);
        return std::make_pair (found.shortName, (found.flags & juce::ApplicationCommandInfo::isDisabled) == 0);
    };
    // Before any change Undo carries no step name and is greyed.
    EXPECT_EQ (command (CommandIDs::undo), std::make_pair (juce::String ("Undo"), false));
    auto& mic1 = *manager->getInterface()->getChannelModel (0);
    const auto level = mic1.getVolumeDB();
    mic1.setVolumeDB (-12.0);
    // The loop is pumped before the undo name is read.
    TestHelpers::pumpFor (20);
    EXPECT_EQ (command (CommandIDs::undo), std::make_pair (juce::String ("Undo Mic 1 Fader"), true));
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::undo, false));
    EXPECT_EQ (mic1.getVolumeDB(), level);
    EXPECT_EQ (command (CommandIDs::redo), std::make_pair (juce::String ("Redo Mic 1 Fader"), true));
    // The Edit menu holds Undo and Redo, two items.
    EXPECT_EQ (manager->getMenuForIndex (1, "Edit").getNumItems(), 2);
}

//==============================================================================
namespace
{
/** The whole update from the gate: the chooser, the update window and what follows, with an
    image that brings the virtual Ko40 back as release 1.3.0. */
class FirmwareFlowTest : public WindowManagerTest
{
protected:
    void SetUp() override
    {
        WindowManagerTest::SetUp();
        // DFU waits return at once; the default sleep comes back in TearDown, after the base
        // tear-down.
        dfu_set_sleep_function ([] (int) {});
        image = folder.getFile().getChildFile ("ko40-1.3.0.bin");
        // A 1000-byte image of 0x5a with a six-byte header copied over its start, written to a
        // file in the temporary folder.
        std::vector<char> bytes (1000, 0x5a);
        const char header[] { 'K', 'O', '4', '0', 0x01, 0x30 };
        std::copy (std::begin (header), std::end (header), bytes.begin());
        ASSERT_TRUE (image.replaceWithData (bytes.data(), bytes.size()));
    }

    void TearDown() override
    {
        WindowManagerTest::TearDown();
        dfu_set_sleep_function (nullptr);
    }

    /** The steps from the chooser to a clicked Update. */
    std::vector<Robot::Step> chooseTheImageAndUpdate()
    {
        return {
            { [this]
              { return manager->getUpdateSourceDialog() != nullptr; },
              [this]
              {
                  // Asking again while the chooser is up changes nothing.
                  auto* chooser = manager->getUpdateSourceDialog();
                  // Asking for updates again while the chooser is up keeps the same chooser
                  // object.
                  EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::checkForUpdates, false));
                  EXPECT_EQ (manager->getUpdateSourceDialog(), chooser);

                  // sendNotification lets the chooser react to the path; the next step waits until
                  // its file option is toggled before clicking Next.
                  chooser->getContent().getPathEditor().setText (image.getFullPathName(), juce::sendNotification);
              } },
            { [this]
              { return manager->getUpdateSourceDialog()->getContent().getFileOption().getToggleState(); },
              [this]
              { mouse.click (manager->getUpdateSourceDialog()->getContent().getNextButton()); } },
            { [this]
              { return manager->getFirmwareUpdateDialog() != nullptr; },
              [this]
              { mouse.click (manager->getFirmwareUpdateDialog()->getDialogueComponent().getUpdateButton()); } },
        };
    }

    /** The steps after a successful write: OK in the update window, then the box that follows. */
    void appendFinishAndClose (std::vector<Robot::Step>& steps)
    {
        // Waits for the update dialog to reach finished and clicks Finish; the completion box
        // follows.
        steps.push_back ({ [this]
                           { return manager->getFirmwareUpdateDialog() != nullptr && manager->getFirmwareUpdateDialog()->getDialogState() == FirmwareUpdateDialog::finished; },
                           [this]
                           { mouse.click (manager->getFirmwareUpdateDialog()->getDialogueComponent().getFinishButton()); } });
        steps.push_back (noteAndClose ("FIRMWARE UPDATE COMPLETE"));
    }

    /** Records every message box title shown, and closes each with OK. */
    Robot::Step noteAndClose (const char* title)
    {
        // The condition matches the title exactly. The action adds every open title to seen, so
        // any other box open at that moment shows up in seen too, and then ends the modal state.
        return { [this, title]
                 { return openMessages().contains (title); },
                 [this]
                 {
                     seen.addArray (openMessages());
                     endModalState();
                 } };
    }

    TestHelpers::TemporaryFolder folder;
    juce::File image;
    juce::StringArray seen;
};
} // namespace

TEST_F (FirmwareFlowTest, TheGateLeadsToAnUpdateAndTheNewReleaseOpensTheMainWindow)
{
    // Release 0x0111 with the check on, so start() leaves the unit gated.
    auto ko40 = plug (0x0111);
    start();
    ASSERT_EQ (manager->getState(), State::gated);

    auto steps = chooseTheImageAndUpdate();
    appendFinishAndClose (steps);
    Robot robot (steps);

    endModalState(); // OK on the gate
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return robot.isDone() && manager->getState() == State::inUse; },
                                         20000));
    // Only the completion box was seen, so no error box appeared along the way.
    EXPECT_EQ (seen, juce::StringArray ("FIRMWARE UPDATE COMPLETE"));
    EXPECT_EQ (manager->getFirmwareUpdateDialog(), nullptr);
    const auto descriptor = ko40->getDeviceDescriptor();
    // Bytes 12 and 13 of a USB device descriptor hold bcdDevice, low byte first, so this reads the
    // release the unit came back with.
    EXPECT_EQ (descriptor[12] | (descriptor[13] << 8), 0x0130);
}

TEST_F (FirmwareFlowTest, AfterAnUpdateTheGateFollowsTheNewRelease)
{
    auto ko40 = plug (0x0111);
    start();
    ASSERT_EQ (manager->getState(), State::gated);

    // The updated unit comes back unable to connect: it is no longer the old release.
    auto steps = chooseTheImageAndUpdate();
    steps.push_back ({ [&]
                       { return manager->getFirmwareUpdateDialog() != nullptr && manager->getFirmwareUpdateDialog()->getDialogState() == FirmwareUpdateDialog::finished; },
                       [&]
                       {
                           // Transfers are made to fail before Finish, so the unit that returns
                           // after the update cannot be opened.
                           ko40->failTransfers (LIBUSB_ERROR_PIPE, -1);
                           mouse.click (manager->getFirmwareUpdateDialog()->getDialogueComponent().getFinishButton());
                       } });
    steps.push_back (noteAndClose ("FIRMWARE UPDATE COMPLETE"));
    Robot robot (steps);

    endModalState(); // OK on the gate
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return robot.isDone() && manager->getFirmwareUpdateDialog() == nullptr && manager->getState() != State::updating; },
                                         20000));
    ::testing::internal::GetCapturedStderr();
    // Back to waiting, and the message no longer names 1.1.1: the gate now follows the returning
    // unit and not the release it had before.
    EXPECT_EQ (manager->getState(), State::waiting);
    EXPECT_FALSE (manager->getWaitingWindow()->getMessage().contains ("1.1.1"));
}

TEST_F (FirmwareFlowTest, AFailedUpdateSaysSoAndNothingElseAndQuitWaitsForTheWrite)
{
    auto ko40 = plug (0x0112);
    start();
    ASSERT_EQ (manager->getState(), State::inUse);
    // The write fails at block 10, and the extra latency per transfer leaves time to ask about
    // quitting while it writes.
    ko40->failDownloadAtBlock (10);
    ko40->setLatencyMicroseconds (2000); // long enough to ask to quit while it writes

    bool quitRefused = false;
    auto steps = chooseTheImageAndUpdate();
    // Fires while the dialog is writing; refusesToQuit is sampled at that moment.
    steps.push_back ({ [&]
                       { return manager->getFirmwareUpdateDialog()->isWriting(); },
                       [&]
                       { quitRefused = manager->refusesToQuit(); } });
    steps.push_back (noteAndClose ("FIRMWARE UPDATE"));
    // Once the progress reads FAILED, Cancel closes the update dialog and the failure box follows.
    steps.push_back ({ [&]
                       { return manager->getFirmwareUpdateDialog()->getDialogueComponent().getProgressText() == "FAILED"; },
                       [&]
                       { mouse.click (manager->getFirmwareUpdateDialog()->getDialogueComponent().getCancelButton()); } });
    steps.push_back (noteAndClose ("FIRMWARE UPDATE FAILED"));
    Robot robot (steps);

    // From the main window, with its state saved as it goes.
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::checkForUpdates, true));
    // The update is started from the main window with its async flag set, so the robot answers
    // each dialog as the loop runs.
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return robot.isDone() && manager->getFirmwareUpdateDialog() == nullptr; },
                                         20000));
    EXPECT_TRUE (quitRefused);
    // Exactly the two boxes, in this order, and no others.
    EXPECT_EQ (seen, juce::StringArray ({ "FIRMWARE UPDATE", "FIRMWARE UPDATE FAILED" }));
    EXPECT_TRUE (SaveRestore::getDefaultFolder().getChildFile ("state.xml").existsAsFile());

    // Watched again: the unit, still in its update mode, cannot be used until it is power-cycled.
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return manager->getState() != State::updating; }));
    // Still in DFU mode after the failure, and endModalState closes anything still open.
    EXPECT_TRUE (ko40->isInDfuMode());
    endModalState();
}

TEST_F (WindowManagerTest, OfTwoKo40sOnlyTheOneInUseLeavingClosesThePanelAndTheOtherIsTakenUp)
{
    auto first = plug();
    start();
    ASSERT_EQ (manager->getState(), State::inUse);
    auto* interface = manager->getInterface();

    ::testing::internal::CaptureStdout();
    auto second = plug();
    TestHelpers::pumpFor (50);
    // A second Ko40 arrives and leaves while the first is in use; the manager keeps the same
    // interface object.
    bus.unplug (*second);
    TestHelpers::pumpFor (50);
    EXPECT_EQ (manager->getState(), State::inUse);
    EXPECT_EQ (manager->getInterface(), interface) << "the unit in use was not let go";

    // The second one is plugged back and the one in use leaves; the manager moves to the second,
    // and over 200 transfers to it show it is being polled.
    bus.plug (second);
    bus.unplug (*first);
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return manager->getState() == State::inUse && second->getTransferCount() > 200; }));
    ::testing::internal::GetCapturedStdout();
}

TEST_F (WindowManagerTest, BoxesAboutAUnitGoWhenItLeaves)
{
    struct Case
    {
        const char* title;
        uint16_t release;
        bool failing; // answers no request
        State afterReplug;
    };

    // A gated unit shows the required box, and after its replug shows it once more; a failing unit
    // shows the connection box, and once its transfers work again its replug reaches inUse with no
    // box.
    for (const auto& c : { Case { "FIRMWARE UPDATE REQUIRED", 0x0111, false, State::gated }, Case { "Connection error", 0x0112, true, State::inUse } })
    {
        SCOPED_TRACE (c.title);
        auto ko40 = plug (c.release);
        if (c.failing)
            ko40->failTransfers (LIBUSB_ERROR_PIPE, -1);
        ::testing::internal::CaptureStderr();
        start();
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE (openMessages().contains (c.title));

        // The unplug alone must close the box about that unit.
        bus.unplug (*ko40);
        EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return ! openMessages().contains (c.title); }));

        // Plugged in again: at most the one box about it now.
        ko40->clearFaults();
        bus.plug (ko40);
        EXPECT_TRUE (settlesIn (c.afterReplug));
        TestHelpers::pumpFor (50);
        // Counts the boxes with this case's title: one for a gated replug, none for inUse.
        int shown = 0;
        for (auto& title : openMessages())
            shown += title == c.title ? 1 : 0;
        EXPECT_EQ (shown, c.afterReplug == State::gated ? 1 : 0);

        // Gone before the next case: its box goes with it, without starting the update.
        bus.unplug (*ko40);
        TestHelpers::pumpFor (50);
        EXPECT_FALSE (openMessages().contains (c.title));
        // Anything left modal is ended and the manager goes before the next case.
        endModalState();
        TestHelpers::pumpFor (20);
        manager.reset();
    }
}

//==============================================================================
namespace
{
/** A Ko40 that the computer's sound driver holds from plug-in, as on a Linux desktop. */
class SoundSystemTest : public WindowManagerTest
{
protected:
    void SetUp() override
    {
        WindowManagerTest::SetUp();
        // Every USB transfer from here on is recorded in trace; the sink is removed after the base
        // tear-down.
        usb::setTraceSink (&trace);
    }

    void TearDown() override
    {
        WindowManagerTest::TearDown();
        usb::setTraceSink (nullptr);
    }

    std::shared_ptr<VirtualKo40> plugHeld()
    {
        auto device = std::make_shared<VirtualKo40>();
        // Held by the sound driver from the moment it is plugged.
        device->setHeldBySoundDriver (true);
        return bus.plug (device);
    }

    TakeOverDialogueComponent* question() const
    {
        // Null when no question is up, or when it is not a DialogWindow with that content.
        auto* window = dynamic_cast<juce::DialogWindow*> (manager->getTakeOverQuestion());
        return window != nullptr ? dynamic_cast<TakeOverDialogueComponent*> (window->getContentComponent()) : nullptr;
    }

    bool isActive (juce::CommandID command) const
    {
        juce::ApplicationCommandInfo info (command);
        // Asked of the manager directly, without going through the command manager.
        manager->getCommandInfo (command, info);
        return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    }

    juce::StringArray fileMenu() const
    {
        juce::StringArray items;
        const auto menu = manager->getMenuForIndex (0, "File");
        // Ticked items carry " (ticked)"; separators have empty text and are removed below.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            items.add (it.getItem().text + (it.getItem().isTicked ? " (ticked)" : ""));
        items.removeEmptyStrings();
        return items;
    }

    bool soundCardIsWhole (VirtualKo40& ko40)
    {
        return ko40.withHost ([] (LinuxUsbHost& host)
                              { return host.soundCardIsWhole(); });
    }

    size_t classRequests() const
    {
        size_t count = 0;
        // Counts the trace records under the two prefixes this function treats as class requests.
        for (const auto& record : trace.transfers())
            count += record.rfind ("OUT 21", 0) == 0 || record.rfind ("IN a1", 0) == 0 ? 1 : 0;
        return count;
    }

    juce::File preferencesFile() const { return SaveRestore::getDefaultFolder().getChildFile ("preferences.xml"); }

    usb::MemoryTrace trace;
    // Holds the take-over marker used by AGiveBackThatFails.
    TestHelpers::TemporaryFolder markerFolder;
};
} // namespace

TEST_F (SoundSystemTest, TheKo40IsTakenOverOnlyWhenTheUserSaysSoAndGivenBackWhole)
{
    auto ko40 = plugHeld();
    start();

    // Asked, with nothing sent to the Ko40 and nothing taken from the sound system meanwhile.
    ASSERT_EQ (manager->getState(), State::heldBySoundSystem);
    ASSERT_NE (question(), nullptr);
    EXPECT_EQ (classRequests(), 0u);
    EXPECT_TRUE (soundCardIsWhole (*ko40));

    // Not Now only closes the question and leaves the Ko40 with the sound system.
    mouse.click (question()->getNotNowButton());
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return manager->getTakeOverQuestion() == nullptr; }));
    EXPECT_EQ (manager->getState(), State::heldBySoundSystem);
    EXPECT_TRUE (manager->getWaitingWindow()->getMessage().contains ("in use by the computer's sound system"));
    EXPECT_TRUE (fileMenu().contains ("Take Over Ko40"));
    EXPECT_TRUE (isActive (CommandIDs::takeOverKo40));
    EXPECT_EQ (classRequests(), 0u);
    EXPECT_TRUE (soundCardIsWhole (*ko40));

    // Taken over from the menu: the main window, and the sound system's card is down.
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::takeOverKo40, false));
    ASSERT_EQ (manager->getState(), State::inUse);
    EXPECT_FALSE (soundCardIsWhole (*ko40));
    EXPECT_TRUE (fileMenu().contains ("Give Ko40 Back"));
    EXPECT_FALSE (isActive (CommandIDs::takeOverKo40));
    // This volume has to survive the give-back and come back at the next take-over.
    manager->getInterface()->getChannelModel (0)->setVolumeDB (-7.0);

    // Given back: the set-up saved, the whole card back, and the waiting window says so.
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::giveKo40Back, false));
    ASSERT_TRUE (settlesIn (State::heldBySoundSystem));
    EXPECT_EQ (manager->getConsoleWindow(), nullptr);
    EXPECT_TRUE (soundCardIsWhole (*ko40));
    EXPECT_TRUE (manager->getWaitingWindow()->getMessage().contains ("back with the computer's sound system"));
    EXPECT_TRUE (SaveRestore::getDefaultFolder().getChildFile ("state.xml").loadFileAsString().contains ("-7"));
    EXPECT_TRUE (fileMenu().contains ("Take Over Ko40"));
    EXPECT_EQ (manager->getTakeOverQuestion(), nullptr) << "not asked again after giving it back";

    // Taken over once more, then the panel quits: it goes back as well.
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::takeOverKo40, false));
    ASSERT_EQ (manager->getState(), State::inUse);
    // The set-up saved at the give-back is restored by the take-over.
    EXPECT_EQ (manager->getInterface()->getChannelModel (0)->getVolumeDB(), -7.0);
    manager.reset();
    // Destroying the manager gives the whole card back.
    EXPECT_TRUE (soundCardIsWhole (*ko40));
}

TEST_F (SoundSystemTest, AlwaysTakesItOverWithoutAskingInThisRunAndTheNext)
{
    auto ko40 = plugHeld();
    start();
    ASSERT_NE (question(), nullptr);
    EXPECT_FALSE (manager->getAlwaysTakeOver());

    // The toggle is set before Take Over so the choice goes with the answer.
    mouse.click (question()->getAlwaysToggle());
    mouse.click (question()->getTakeOverButton());
    ASSERT_TRUE (settlesIn (State::inUse));
    EXPECT_TRUE (manager->getAlwaysTakeOver());
    EXPECT_TRUE (fileMenu().contains ("Always Take Over Ko40 When Plugged In (ticked)"));
    // The choice is written at once to preferences.xml.
    EXPECT_TRUE (preferencesFile().loadFileAsString().contains ("alwaysTakeOver=\"1\""));

    // Unplugged and plugged in again, and in the next run: taken over at once.
    bus.unplug (*ko40);
    ASSERT_TRUE (settlesIn (State::waiting));
    // Either outcome is accepted, since the unit is off the bus.
    EXPECT_TRUE (soundCardIsWhole (*ko40) || ! ko40->isConnected());
    bus.plug (ko40);
    ASSERT_TRUE (settlesIn (State::inUse));
    EXPECT_EQ (manager->getTakeOverQuestion(), nullptr);

    manager.reset();
    EXPECT_TRUE (soundCardIsWhole (*ko40));
    // A fresh manager reads alwaysTakeOver from preferences.xml and is already inUse when its
    // constructor returns.
    start();
    EXPECT_EQ (manager->getState(), State::inUse);
    EXPECT_EQ (manager->getTakeOverQuestion(), nullptr);

    // Unticked from the menu: asked again at the next plug-in.
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::alwaysTakeOverKo40, false));
    EXPECT_FALSE (manager->getAlwaysTakeOver());
    EXPECT_TRUE (preferencesFile().loadFileAsString().contains ("alwaysTakeOver=\"0\""));
}

TEST_F (SoundSystemTest, AQuestionAboutAKo40ThatLeftGoesWithIt)
{
    auto ko40 = plugHeld();
    start();
    ASSERT_NE (question(), nullptr);

    // The unplug closes the open question, leaves the manager waiting, greys Take Over and sends
    // the Ko40 nothing.
    bus.unplug (*ko40);
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return manager->getTakeOverQuestion() == nullptr; }));
    EXPECT_EQ (manager->getState(), State::waiting);
    EXPECT_FALSE (isActive (CommandIDs::takeOverKo40));
    EXPECT_EQ (classRequests(), 0u);
}

TEST_F (SoundSystemTest, AKo40AnotherProgramHoldsIsSaidSo)
{
    auto ko40 = bus.plug (std::make_shared<VirtualKo40>());
    // Interface 0 is claimed through the host for another program rather than for the sound
    // driver.
    ko40->withHost ([] (LinuxUsbHost& host)
                    { return host.claimForAnotherProgram (0); });
    start();

    // Refused, with a box and a waiting message instead of the take-over question, and no class
    // request sent.
    EXPECT_EQ (manager->getState(), State::refused);
    EXPECT_EQ (manager->getTakeOverQuestion(), nullptr);
    EXPECT_TRUE (openMessages().contains ("KO40 IN USE"));
    EXPECT_TRUE (manager->getWaitingWindow()->getMessage().contains ("another program is using it"));
    EXPECT_EQ (classRequests(), 0u);
    endModalState();

    // Once the other program has let go, Take Over tries again.
    ko40->withHost ([] (LinuxUsbHost& host)
                    { return host.disconnect (0); });
    // Once interface 0 is free, Take Over reaches inUse.
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::takeOverKo40, false));
    EXPECT_TRUE (settlesIn (State::inUse));
}

TEST_F (SoundSystemTest, AKo40TheSoundDriverGetsBackAtAResetGoesBackToTheQuestion)
{
    struct Case
    {
        const char* name;
        // Pointer to the host event run in each case, reset or resetResume.
        void (LinuxUsbHost::*event)();
    };

    for (const auto& c : { Case { "a reset", &LinuxUsbHost::reset }, Case { "a resume that reset it", &LinuxUsbHost::resetResume } })
    {
        SCOPED_TRACE (c.name);
        auto ko40 = plugHeld();
        start();
        ASSERT_NE (question(), nullptr);
        mouse.click (question()->getTakeOverButton());
        ASSERT_TRUE (settlesIn (State::inUse));
        manager->getInterface()->getChannelModel (0)->setVolumeDB (-7.0);
        // Cleared so that only transfers after the event are counted below.
        trace.clear();

        // The kernel gives interface 0 to the sound driver behind the panel's back.
        ko40->withHost ([&] (LinuxUsbHost& host)
                        { (host.*c.event)();
                          // The event returns nothing, so the lambda returns 0 for withHost.
                          return 0; });
        ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return question() != nullptr; }))
            << "the panel noticed, and asks as when the Ko40 arrives held";
        EXPECT_EQ (manager->getState(), State::heldBySoundSystem);
        EXPECT_EQ (manager->getConsoleWindow(), nullptr);
        EXPECT_TRUE (soundCardIsWhole (*ko40));
        EXPECT_TRUE (SaveRestore::getDefaultFolder().getChildFile ("state.xml").loadFileAsString().contains ("-7"));

        // Records ending in " -1" are refused transfers; exactly one means the panel stopped at
        // the first refusal.
        int refused = 0;
        for (const auto& record : trace.transfers())
            refused += juce::String (record).endsWith (" -1") ? 1 : 0;
        EXPECT_EQ (refused, 1) << "nothing more went to the Ko40 once a request was refused";

        // Taken over again, with the set-up as it was.
        mouse.click (question()->getTakeOverButton());
        ASSERT_TRUE (settlesIn (State::inUse));
        EXPECT_EQ (manager->getInterface()->getChannelModel (0)->getVolumeDB(), -7.0);
        // Destroying the manager gives the card back, and the unplug clears the bus for the next
        // case.
        manager.reset();
        EXPECT_TRUE (soundCardIsWhole (*ko40));
        bus.unplug (*ko40);
    }
}

TEST_F (SoundSystemTest, TheWindowAnswersWhileTheSoundDriverTakesItsTimeToTakeTheKo40Back)
{
    auto ko40 = plugHeld();
    start();
    ASSERT_NE (question(), nullptr);
    mouse.click (question()->getTakeOverButton());
    ASSERT_TRUE (settlesIn (State::inUse));

    // The driver's probe waits on the Ko40 until the test lets it go on; a panel waiting for it on
    // the message thread would be let go only when the test gives up waiting itself.
    juce::WaitableEvent probeMayGoOn;
    std::atomic<bool> probing { false };
    // The host's probe blocks on the event until the test signals it, up to 10000.
    ko40->withHost ([&] (LinuxUsbHost& host)
                    { host.setProbeWait ([&]
                                         {
                                             probing = true;
                                             probeMayGoOn.wait (10000); });
                      return 0; });

    // Give Back returns at once with the state givingBack and the window gone, before the probe
    // has run.
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::giveKo40Back, false));
    EXPECT_EQ (manager->getState(), State::givingBack);
    EXPECT_EQ (manager->getConsoleWindow(), nullptr);
    EXPECT_TRUE (manager->getWaitingWindow()->getMessage().contains ("Giving the Ko40 back to the computer's sound system"));
    // The loop still runs while the probe waits, and Take Over stays greyed meanwhile.
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return probing.load(); }));
    EXPECT_FALSE (isActive (CommandIDs::takeOverKo40)) << "nothing else is done with it meanwhile";
    EXPECT_EQ (manager->getState(), State::givingBack);

    // Letting the probe go on ends the give-back in heldBySoundSystem.
    probeMayGoOn.signal();
    ASSERT_TRUE (settlesIn (State::heldBySoundSystem));
    EXPECT_TRUE (manager->getWaitingWindow()->getMessage().contains ("back with the computer's sound system"));
    // The probe wait is cleared so later probes run straight through.
    ko40->withHost ([] (LinuxUsbHost& host)
                    { host.setProbeWait ({});
                      return 0; });
    EXPECT_TRUE (soundCardIsWhole (*ko40));
    // A slow give-back that ends well shows no failure box.
    EXPECT_FALSE (openMessages().contains ("GIVE KO40 BACK"));
}

TEST_F (SoundSystemTest, AGiveBackThatFailsIsSaidInABox)
{
    struct Case
    {
        const char* name;
        std::function<void (VirtualKo40&)> arrange;
    };

    const Case cases[] {
        // Taken over at the user's word, then the connection fails: the Ko40 goes back at once.
        { "the connection that took it over failed", [] (VirtualKo40& ko40)
          { ko40.failTransfers (LIBUSB_ERROR_TIMEOUT); } },
        // A run ended without giving it back; its marker makes the next start mend it.
        { "left taken over by a run that ended", [this] (VirtualKo40& ko40)
          {
              // The marker line is "virtual-" followed by the address of the device object and a
              // newline.
              ASSERT_TRUE (markerFolder.getFile().getChildFile ("taken-over").replaceWithText ("virtual-" + juce::String ((juce::pointer_sized_uint) &ko40) + "\n"));
              // All three interfaces are disconnected; the sum of the three results is returned.
              ko40.withHost ([] (LinuxUsbHost& host)
                             { return host.disconnect (0) + host.disconnect (1) + host.disconnect (2); });
          } },
    };

    // The marker path is set before the cases and cleared after them with an empty path.
    usb_set_take_over_marker (markerFolder.getFile().getChildFile ("taken-over").getFullPathName().toStdString());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto ko40 = plugHeld();
        // The sound driver takes it no more.
        ko40->withHost ([] (LinuxUsbHost& host)
                        { host.failProbes (-1);
                          return 0; });
        c.arrange (*ko40);
        start();
        // Take Over is clicked only if a question is up.
        if (question() != nullptr)
            mouse.click (question()->getTakeOverButton());

        // The box names every open title if it never shows; the card stays incomplete because
        // probes fail.
        EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return openMessages().contains ("GIVE KO40 BACK"); }))
            << openMessages().joinIntoString (", ");
        EXPECT_FALSE (soundCardIsWhole (*ko40));

        // The box is ended, the manager destroyed and the unit unplugged before the next case.
        endModalState();
        manager.reset();
        bus.unplug (*ko40);
    }
    usb_set_take_over_marker ({});
}

TEST_F (FirmwareFlowTest, AKo40TakenOverForAnUpdateIsNotAskedAboutWhenItReturns)
{
    auto device = std::make_shared<VirtualKo40>();
    device->setHeldBySoundDriver (true);
    auto ko40 = bus.plug (device);
    start();

    int questions = 0;
    // The first step answers the question with Take Over; once the unit is inUse, the second
    // starts the update from the main window.
    std::vector<Robot::Step> steps { { [&]
                                       { return manager->getTakeOverQuestion() != nullptr; },
                                       [&]
                                       {
                                           ++questions;
                                           auto* window = dynamic_cast<juce::DialogWindow*> (manager->getTakeOverQuestion());
                                           mouse.click (dynamic_cast<TakeOverDialogueComponent*> (window->getContentComponent())->getTakeOverButton());
                                       } },
                                     { [&]
                                       { return manager->getState() == State::inUse; },
                                       [&]
                                       { commandManager->invokeDirectly (CommandIDs::checkForUpdates, true); } } };
    // The chooser and finish steps from the fixture follow these two.
    for (auto& step : chooseTheImageAndUpdate())
        steps.push_back (step);
    appendFinishAndClose (steps);
    Robot robot (steps);

    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return robot.isDone() && manager->getState() == State::inUse; },
                                         20000));
    // Asked only once, before the update; the unit that came back from the update was not asked
    // about again.
    EXPECT_EQ (questions, 1) << "asked once, before the update";
    const auto descriptor = ko40->getDeviceDescriptor();
    EXPECT_EQ (descriptor[12] | (descriptor[13] << 8), 0x0130);
    // seen holds every box the robot noted, and the in-use box is not among them.
    EXPECT_FALSE (seen.contains ("THE KO40 IS IN USE"));
}
