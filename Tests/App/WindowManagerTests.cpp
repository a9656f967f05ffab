#include "TestHelpers.h"

#include "App/Commands.h"
#include "App/ConsoleWindow.h"
#include "App/MessageBoxes.h"
#include "App/WaitingWindow.h"
#include "App/WindowContent.h"
#include "App/WindowManager.h"
#include "GUI/Dialogs/GenericDialogue.h"
#include "Persistence/SaveRestore.h"
#include "USB/HalvornInterface.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <gtest/gtest.h>

namespace
{
using State = WindowManager::State;

/** The main controller over a virtual bus, with the program's command manager. */
class WindowManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        usb::setBackend (&bus);
        commands = std::make_unique<juce::ApplicationCommandManager>();
        commandManager = commands.get();
        SaveRestore::getDefaultFolder().deleteRecursively();
    }

    void TearDown() override
    {
        endModalState();
        TestHelpers::pumpFor (20);
        manager.reset();
        commandManager = nullptr;
        commands.reset();
        usb::setBackend (nullptr);
    }

    std::shared_ptr<VirtualKo40> plug (uint16_t release = 0x0112)
    {
        VirtualKo40::Options options;
        options.release = release;
        return bus.plug (std::make_shared<VirtualKo40> (options));
    }

    void start (bool checkFirmware = true)
    {
        ::testing::internal::CaptureStdout();
        manager = std::make_unique<WindowManager> (checkFirmware);
        ::testing::internal::GetCapturedStdout();
    }

    bool settlesIn (State state)
    {
        return TestHelpers::pumpUntil ([&]
                                       { return manager->getState() == state; });
    }

    /** The titles of the message boxes on screen, upper-cased as they are shown. */
    static juce::StringArray openMessages()
    {
        juce::StringArray titles;
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            {
                if (auto* box = dynamic_cast<GenericDialogueComponent*> (dialog->getContentComponent()))
                    titles.add (box->getTitleText());
                else
                    titles.add (dialog->getName());
            }
        return titles;
    }

    VirtualUsbBackend bus;
    std::unique_ptr<juce::ApplicationCommandManager> commands;
    std::unique_ptr<WindowManager> manager;
};
} // namespace

TEST_F (WindowManagerTest, TheWindowFollowsTheInterfaceAndItsSetUpSurvivesAnUnplug)
{
    start();
    EXPECT_EQ (manager->getState(), State::waiting);
    EXPECT_TRUE (manager->getWaitingWindow()->isVisible());

    auto ko40 = plug();
    ASSERT_TRUE (settlesIn (State::inUse));
    EXPECT_TRUE (manager->getConsoleWindow()->isOnDesktop());
    EXPECT_FALSE (manager->getWaitingWindow()->isVisible());
    manager->getInterface()->getChannelModel (2)->setVolumeDB (-9.5);
    manager->getConsoleWindow()->getWindowContent()->setDigitalInputVisibility (true);

    ::testing::internal::CaptureStdout();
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

TEST_F (WindowManagerTest, FirmwareBelowTheMinimumIsGatedUnlessTheCheckIsOff)
{
    struct Case
    {
        uint16_t release;
        bool checkFirmware;
        State state;
    };
    const Case cases[] = {
        { 0x0111, true, State::gated },
        { 0x0112, true, State::inUse },
        { 0x0100, false, State::inUse },
        { 0x0120, true, State::inUse },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.release);
        auto ko40 = plug (c.release);
        start (c.checkFirmware);
        EXPECT_EQ (manager->getState(), c.state);

        if (c.state == State::gated)
        {
            EXPECT_EQ (manager->getInterface(), nullptr);
            EXPECT_EQ (openMessages(), juce::StringArray ("FIRMWARE UPDATE REQUIRED"));
            EXPECT_TRUE (manager->getWaitingWindow()->getMessage().contains ("1.1.1"));

            // OK goes on to the update, which this panel cannot do yet, and says so once.
            endModalState();
            EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                                 { return openMessages().contains ("FIRMWARE UPDATE"); }));
            endModalState();
            TestHelpers::pumpFor (50);
            EXPECT_EQ (manager->getState(), State::gated);
        }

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
    ko40->failTransfers (LIBUSB_ERROR_PIPE, -1);

    ::testing::internal::CaptureStderr();
    start();
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ (manager->getState(), State::waiting);
    EXPECT_EQ (manager->getInterface(), nullptr);
    EXPECT_EQ (openMessages(), juce::StringArray ("Connection error"));

    // Power-cycled with the box still open: the new arrival opens the window.
    ko40->clearFaults();
    ::testing::internal::CaptureStdout();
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
                                     bus.unplug (*ko40); });
    GenericDialogueWindow dialog ("Save", "A dialog that uses the window");
    const auto result = dialog.showModalDialog (manager->getConsoleWindow()->getContentComponent());
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ (result, 0);
    // The window is still there while the dialog's loop unwinds, and goes right after.
    EXPECT_TRUE (settlesIn (State::waiting));
    EXPECT_EQ (manager->getInterface(), nullptr);
    EXPECT_TRUE (SaveRestore::getDefaultFolder().getChildFile ("state.xml").existsAsFile());
}

TEST_F (WindowManagerTest, CommandsSayWhatTheyCannotDoYet)
{
    start();
    ASSERT_NE (commandManager, nullptr);
    EXPECT_TRUE (manager->getWaitingWindow()->getMessage().startsWith ("Waiting for the Ko40"));
    EXPECT_EQ (manager->getMenuForIndex (1, "View").getNumItems(), 4) << "greyed out, but there";

    // No window: Open and Save are greyed out; Check for Updates says that no Ko40 is there.
    juce::ApplicationCommandInfo info (0);
    ASSERT_NE (commandManager->getTargetForCommand (CommandIDs::save, info), nullptr);
    EXPECT_TRUE (info.flags & juce::ApplicationCommandInfo::isDisabled);
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::checkForUpdates, false));
    EXPECT_EQ (openMessages(), juce::StringArray ("CHECK FOR UPDATES"));
    endModalState();
    TestHelpers::pumpFor (20);

    plug();
    EXPECT_TRUE (settlesIn (State::inUse));
    ASSERT_NE (commandManager->getTargetForCommand (CommandIDs::save, info), nullptr);
    EXPECT_FALSE (info.flags & juce::ApplicationCommandInfo::isDisabled);
    // Save now runs the save dialog modally over the main window.
    juce::String shownInSave;
    juce::Timer::callAfterDelay (1, [&]
                                 {
                                     if (auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent()))
                                         shownInSave = dialog->getContentComponent()->getName();
                                     endModalState(); });
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::save, false));
    EXPECT_EQ (shownInSave, "Save Preset Dialogue Component");
    TestHelpers::pumpFor (20);

    // The menus are built from the command table.
    EXPECT_EQ (manager->getMenuBarNames(), juce::StringArray ("File", "View", "Help"));
    const auto view = manager->getMenuForIndex (1, "View");
    EXPECT_EQ (view.getNumItems(), 4); // the separator is not an item
}
