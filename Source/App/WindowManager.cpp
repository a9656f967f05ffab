/*
 * Runs the panel's life around one audio unit. Device detection reports arrivals and removals. On
 * each arrival the manager either holds the unit behind the firmware gate, asks for consent to
 * take it from the sound system, or connects and opens the console window over the interface.
 * Whenever there is no console window, a waiting window stands in, and its message comes from
 * getState, whose checks run in a fixed priority. The manager is also the menu-bar model and the
 * first command target, passing unhandled commands on to the master section. Teardown, give-back
 * and reopening are deferred through async messages guarded by weak references, so no callback
 * reaches a destroyed manager and the interface is never deleted from inside its own callbacks.
 */
#include "WindowManager.h"

#include "Commands.h"
#include "ConsoleWindow.h"
#include "DesktopLauncher.h"
#include "GUI/Dialogs/DesktopDialogs.h"
#include "GUI/Dialogs/ModalDialogs.h"
#include "GUI/Dialogs/PresetDialogs.h"
#include "GUI/Dialogs/RemoteControlDialogue.h"
#include "GUI/Dialogs/TakeOverDialogue.h"
#include "GUI/Master/Ko40MasterSectionComponent.h"
#include "MessageBoxes.h"
#include "Persistence/SaveRestore.h"
#include "USB/DeviceIds.h"
#include "USB/HalvornInterface.h"
#include "USB/UsbMixer.h"
#include "USB/UsbTakeOver.h"
#include "WaitingWindow.h"
#include "WindowContent.h"
#include "Zoom.h"

// The address opened by the visitKnowledgeBase command and quoted in its failure message.
const char* const WindowManager::knowledgeBaseAddress = "https://support.halvorn.com/categories/20114858-Ko40";

namespace
{
// Formats a packed release as three dotted fields taken from bits 8–15, 4–7 and 0–3. For example,
// 0x0123 gives "1.2.3". Bits above 15 are masked off.
juce::String releaseText (int release)
{
    return juce::String ((release >> 8) & 0xFF) + "." + juce::String ((release >> 4) & 0xF) + "." + juce::String (release & 0xF);
}
} // namespace

// The order matters. The look and feel is set first so every window built later picks it up.
// Commands are registered before the waiting window exists, so its key listener has mappings.
// Device watching starts last, because a unit already plugged in is reported inside startWatching
// and may open the console window at once.
WindowManager::WindowManager (bool shouldCheckFirmware, const juce::String& feed, const juce::File& stateFolder, int remoteControlPort)
    : checkFirmware (shouldCheckFirmware)
    , updateFeed (feed)
    , preferences (stateFolder)
{
    // Set before any window is created; the destructor clears it only after the windows it owns
    // are gone.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    // Every use of commandManager in this file sits behind a null check, so without one the
    // manager still runs, only with no commands or menus.
    if (commandManager != nullptr)
    {
        setApplicationCommandManagerToWatch (commandManager);

        // Application commands such as quit are registered along with the manager's own. Making
        // this the first target means its commands are tried before the chain moves on to the
        // master section through getNextCommandTarget.
        if (auto* application = juce::JUCEApplication::getInstance())
            commandManager->registerAllCommandsForTarget (application);

        commandManager->registerAllCommandsForTarget (this);
        commandManager->setFirstCommandTarget (this);
    }

    // Built before any connection is tried, so messageParent has a window to hang boxes on during
    // the rest of construction.
    waitingWindow = std::make_unique<WaitingWindow> (this);
    if (commandManager != nullptr)
        waitingWindow->addKeyListener (commandManager->getKeyMappings());

    // A nonzero port given at start-up wins over the stored preference for this run and is not
    // written back to the preferences.
    if (remoteControlPort != 0)
    {
        RemoteControl::Settings settings;
        settings.enabled = true;
        settings.port = remoteControlPort;
        startRemoteControl (settings);
    }
    else
    {
        // The user is told which file holds the unusable setting. The stored settings still go to
        // startRemoteControl, which starts a server only when they are enabled.
        if (preferences.isRemoteControlUnusable())
            showMessageBoxAsync ("Remote Control",
                                 juce::translate ("The remote control setting in") + " " + preferences.getFile().getFullPathName() + " " + juce::translate ("cannot be used: remote control is off until it is set again in File > Remote Control..."),
                                 messageParent());
        startRemoteControl (preferences.getRemoteControl());
    }

    // The window stays alive while the sound driver takes a Ko40 back, which may take long.
    usb_mixer_give_back_in_background ([weak = juce::WeakReference<WindowManager> (this)]
                                       { juce::MessageManager::callAsync ([weak]
                                                                          {
                                                                                // The give-back thread's completion is bounced to
                                                                                // the message thread by callAsync. The weak
                                                                                // reference drops it if the manager has been
                                                                                // destroyed in the meantime. The destructor also
                                                                                // unregisters this callback by passing an empty
                                                                                // function.
                                                                                if (weak != nullptr)
                                                                                    weak->giveBackFinished(); }); });

    // A run that ended without giving the Ko40 back (a crash, a power cut) left it silent; the
    // marker it left says where, and that is mended before the Ko40 is opened.
    if (usb_give_back_left_over (Ko40Ids::vendorId, Ko40Ids::productId) < 0)
        showMessageBoxAsync ("Give Ko40 Back",
                             "A Ko40 that the panel or ko40ctl had taken over when it last ended could not be given back to the computer's sound system. Unplug the Ko40 and plug it in again to play and record through it.",
                             messageParent());

    // An interface already there is reported inside, and may open the main window at once.
    startWatching();
    // Shows the waiting window with the current state; if startWatching has just opened the
    // console window, this hides it instead.
    updateWaitingWindow();
}

// Remote control is stopped and the interface closed before waiting on the give-back, so the unit
// is back with the sound driver before the process goes on. The give-back callback is then cleared
// so no completion posts to a dead manager.
WindowManager::~WindowManager()
{
    setApplicationCommandManagerToWatch (nullptr);

    // Clears the first target only if it is still this manager, so a target set by someone else
    // since is left alone.
    if (commandManager != nullptr && commandManager->getFirstCommandTarget (0) == this)
        commandManager->setFirstCommandTarget (nullptr);

    remoteControl.stop();
    closeInterface();
    // Blocks until any give-back in flight has finished.
    usb_mixer_wait_for_give_back();
    usb_mixer_give_back_in_background ({});
    // The firmware windows use the look and feel, which must outlive every window.
    updateSourceDialog.reset();
    firmwareUpdateDialog.reset();
    waitingWindow.reset();
    deviceDetection.reset();
    // Cleared only after every window this manager owns has been destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

// The checks run in priority order. An open console window wins over everything. A missing
// detector means a firmware update owns the device. After that come a give-back in progress, the
// firmware gate, a silent device, and last the stored refusal. For example, a gated unit that also
// stops answering reports gated, because that check comes first.
WindowManager::State WindowManager::getState() const
{
    if (consoleWindow != nullptr)
        return State::inUse;
    if (deviceDetection == nullptr)
        return State::updating;
    if (usb_mixer_giving_back())
        return State::givingBack;
    if (gated)
        return State::gated;
    // deviceDetection is non-null here because the updating check above has already returned.
    if (deviceDetection->deviceIsSilent())
        return State::notAnswering;
    if (refusal == USB_REFUSAL_HELD_BY_SOUND_DRIVER)
        return State::heldBySoundSystem;
    // Any nonzero refusal other than held-by-sound-driver counts as refused; with no refusal the
    // manager is just waiting.
    return refusal != USB_REFUSAL_NONE ? State::refused : State::waiting;
}

juce::File WindowManager::getDefaultStateFolder()
{
    return SaveRestore::getDefaultFolder();
}

// A fixed path; the Help menu adds the manual item only while this file exists.
juce::File WindowManager::getManualFile()
{
    return juce::File ("/usr/share/doc/ko40/Ko40-Manual.pdf");
}

//==============================================================================
void WindowManager::startWatching()
{
    // Replaces any earlier detector. The listener is attached before run, so reports about a
    // device that is already present reach added.
    deviceDetection = std::make_unique<DeviceDetection> (Ko40Ids::vendorId, Ko40Ids::productId);
    deviceDetection->addListener (this);
    deviceDetection->run();
}

// Called for each arrival report. A pending teardown defers the report. Firmware windows and an
// open console window cause it to be ignored. Only a unit that passes the firmware gate reaches
// openInterface.
void WindowManager::added (int deviceVersion)
{
    if (tearDownPending)
    {
        // Once the interface that left is torn down.
        juce::MessageManager::callAsync ([weak = juce::WeakReference<WindowManager> (this), deviceVersion]
                                         {
                                             if (weak != nullptr)
                                                 weak->added (deviceVersion); });
        return;
    }

    // The firmware windows take the interface over until they close.
    if (updateSourceDialog != nullptr || firmwareUpdateDialog != nullptr)
        return;

    // A second interface, or the same one reported again, must not replace the open window
    // and restore the state file over settings not yet saved.
    if (consoleWindow != nullptr)
        return;

    // The gate follows the release the unit reports now: after an update it has a new one.
    gated = false;

    // With checkFirmware off the gate is skipped entirely. Because both sides are compared as
    // unsigned, a negative version reads as larger than any release and is not gated.
    if (checkFirmware && (unsigned) deviceVersion < (unsigned) Ko40Ids::minimumRelease)
    {
        gated = true;
        // Kept so the waiting window's message can show it through releaseText.
        gatedRelease = deviceVersion;
        updateWaitingWindow();

        // gateShown stays set until removed clears it. Re-reports of the same gated unit therefore
        // refresh the waiting window but show the box only once per plug-in.
        if (gateShown)
            return;

        gateShown = true;
        // Keeping the handle lets removed close the box if the unit leaves while it is open.
        gateBox = showMessageBoxAsync ("Firmware Update Required",
                                       "Your Ko40 requires a firmware update to operate correctly with this application. Click 'OK' to continue.",
                                       messageParent(),
                                       [weak = juce::WeakReference<WindowManager> (this)] (int)
                                       {
                                           // Not if the interface left while the box was open.
                                           if (weak != nullptr && weak->gated && commandManager != nullptr)
                                               commandManager->invokeDirectly (CommandIDs::checkForUpdates, true);
                                       });
        // A gated unit is never connected. The way forward is the update command, or a restart
        // with the check turned off.
        return;
    }

    openInterface();
}

// Connects and opens the console window. While an earlier give-back is still running it only sets
// openPending, and giveBackFinished calls it again. A failed connect goes to connectionRefused
// when there is a refusal code; otherwise it shows a generic connection error dialog.
void WindowManager::openInterface()
{
    // Once the last connection's Ko40 is back with the sound driver.
    if (usb_mixer_giving_back())
    {
        openPending = true;
        return;
    }

    // Taken from the sound system only with the user's consent, given in this run or for always.
    refusal = USB_REFUSAL_NONE;
    // Permission is set before connect, so the interface can take the unit from the sound driver
    // only with consent given this run or stored in the preferences.
    usb_mixer_allow_take_over (takeOverConsented || preferences.getAlwaysTakeOver());
    audioInterface = std::make_unique<HalvornInterface>();

    // A nonzero result from connect is a failure; the interface object is dropped at once.
    if (audioInterface->connect() != 0)
    {
        // Gone before the box shows: the user power-cycles the unit with the box open, and the
        // interface that then arrives must not be deleted when the box closes.
        audioInterface.reset();

        // A specific refusal code takes precedence over the generic connection error dialog below.
        if (const int why = usb_mixer_connect_refusal(); why != USB_REFUSAL_NONE)
        {
            connectionRefused (why);
            return;
        }

        // The waiting window is refreshed before the dialog is launched, so its message matches
        // the failed state.
        updateWaitingWindow();

        // The dialog owns the label through setOwned, so the label is freed when the dialog
        // closes.
        auto* label = new juce::Label ({}, {});
        label->setSize (200, 300);
        label->setJustificationType (juce::Justification::centred);
        label->setText (juce::translate ("Cannot connect to Ko40, please powercycle your unit."), juce::dontSendNotification);

        juce::DialogWindow::LaunchOptions options;
        options.content.setOwned (label);
        options.dialogTitle = juce::translate ("Connection error");
        options.dialogBackgroundColour = juce::Colours::grey;
        options.escapeKeyTriggersCloseButton = true;
        options.resizable = false;
        options.useBottomRightCornerResizer = false;
        // The handle lets a later successful connect or a removal close this dialog.
        connectionErrorBox = DesktopDialogs::launchAsync (options);
        return;
    }

    // An error dialog left from an earlier failed attempt is closed now that the connection works.
    closeBox (connectionErrorBox.getComponent());

    // Heard from inside the interface's own timer, which must not delete it: handled after.
    audioInterface->onDeviceLost = [weak = juce::WeakReference<WindowManager> (this)]
    {
        juce::MessageManager::callAsync ([weak]
                                         {
                                             if (weak != nullptr)
                                                 weak->interfaceStoppedAnswering(); });
    };

    // The window receives a raw pointer to the interface. closeInterface resets the window before
    // the interface, so the window never outlives it.
    consoleWindow = std::make_unique<ConsoleWindow> (audioInterface.get(), this);

    if (commandManager != nullptr)
        consoleWindow->addKeyListener (commandManager->getKeyMappings());

    // Attached only once the window exists, because remote control needs its content;
    // closeInterface detaches it first.
    remoteControl.attach (*audioInterface, consoleWindow->getWindowContent());

    // Cleared so the "back with the sound system" wording is used only right after an explicit
    // give-back.
    givenBack = false;
    consoleWindow->makeVisible();
    updateWaitingWindow();

    // Lets the menus re-query command state; for example, Open and Save become active now that a
    // window exists.
    if (commandManager != nullptr)
        commandManager->commandStatusChanged();
}

// Runs on the message thread through the callAsync that onDeviceLost posts.
void WindowManager::interfaceStoppedAnswering()
{
    // Unless the removal from the bus has torn the interface down already.
    if (audioInterface == nullptr || audioInterface->isResponding() || deviceDetection == nullptr)
        return;

    // A reset or a resume gave it back to the sound driver behind the panel's back: as when it
    // arrives held by the driver, the window goes with its set-up saved, and the user is asked.
    if (usb_mixer_lost_to_sound_driver())
    {
        // Consent is withdrawn, so the re-added report takes the unit back only if
        // always-take-over is stored; otherwise the user is asked again.
        takeOverConsented = false;
        // The version is read before the removal report. The detector is checked again afterwards
        // because handling that report may reset it.
        const auto version = deviceDetection->getDeviceVersion();
        deviceDetection->sendRemovedMessage();
        if (deviceDetection != nullptr)
            deviceDetection->sendAddedMessage (version);
        return;
    }

    // As for a removal: the window goes with its state saved, and the models' set-up is
    // restored once the Ko40 answers again.
    deviceDetection->deviceStoppedAnswering();
}

// Resets every per-unit flag, so the next arrival starts fresh: the gate is checked again, its box
// may show again, and a deferred open is dropped.
void WindowManager::removed()
{
    gated = false;
    gateShown = false;
    refusal = USB_REFUSAL_NONE;
    givenBack = false;
    openPending = false;

    // Asked or told about a Ko40 that is no longer there: the boxes go, answered with nothing.
    closeBox (takeOverQuestion.getComponent());
    closeBox (gateBox.getComponent());
    closeBox (connectionErrorBox.getComponent());

    // With no window and no interface, only the waiting window needs updating.
    if (consoleWindow == nullptr && audioInterface == nullptr)
    {
        updateWaitingWindow();
        return;
    }

    // A dialog or menu still uses the window and the interface: end it, and tear down once its
    // loop has returned.
    if (isInModalState())
    {
        // While this is set, undo, redo, open and save are refused and any arrival report waits,
        // until tearDownAfterDialogs runs the teardown.
        tearDownPending = true;
        endModalState();
        tearDownAfterDialogs();
        return;
    }

    // No modal loop is running, so the window and the interface can go at once.
    tearDown();
}

// Retries every 10 ms until no dialog loop is running, ending any dialog opened meanwhile. It then
// clears tearDownPending and tears down, which also lets a deferred added call go ahead.
void WindowManager::tearDownAfterDialogs()
{
    // After a short delay, not as a message: JUCE's Linux loop empties the whole message queue
    // at once, so a message that posts itself again would never let the dialog's loop return.
    juce::Timer::callAfterDelay (10, [weak = juce::WeakReference<WindowManager> (this)]
                                 {
                                     if (weak == nullptr)
                                         return;

                                     // Still inside an ended dialog's loop: once it has returned. A
                                     // dialog opened meanwhile is ended too.
                                     if (DialogLoop::getNumRunning() > 0)
                                     {
                                         endModalState();
                                         weak->tearDownAfterDialogs();
                                         return;
                                     }

                                     weak->tearDownPending = false;
                                     weak->tearDown(); });
}

// The shared end of the removal paths: after the window goes, the waiting window and the command
// states are refreshed.
void WindowManager::tearDown()
{
    closeInterface();
    updateWaitingWindow();

    if (commandManager != nullptr)
        commandManager->commandStatusChanged();
}

// Detaches remote control first so it stops using the content and the interface. It then drops the
// window, which holds a pointer to the interface, and finally the interface itself.
void WindowManager::closeInterface()
{
    remoteControl.detach();
    consoleWindow.reset();
    audioInterface.reset();
}

// Runs on the message thread once the background give-back reports that it is done.
void WindowManager::giveBackFinished()
{
    // Unless a wait that needed the Ko40 back at once has collected it already.
    if (! usb_mixer_giving_back())
        return;

    // Collects the give-back's result; a negative value means the sound system did not take the
    // unit back.
    if (usb_mixer_wait_for_give_back() < 0)
        sayNotGivenBack();

    updateWaitingWindow();
    if (commandManager != nullptr)
        commandManager->commandStatusChanged();

    // std::exchange clears openPending before the call, so an open deferred by openInterface
    // happens exactly once.
    if (std::exchange (openPending, false))
        openInterface();
}

// Always stops the current server first, so disabled settings leave remote control off. A failed
// start also leaves it off and tells the user.
void WindowManager::startRemoteControl (const RemoteControl::Settings& settings)
{
    remoteControl.stop();

    juce::String error;
    if (settings.enabled && ! remoteControl.start (settings, error))
        showMessageBoxAsync ("Remote Control", error + " " + juce::translate ("The panel runs without remote control."), messageParent());
}

// Only one dialog at a time; asking again brings the open one to the front.
void WindowManager::showRemoteControlDialog()
{
    if (remoteControlDialog != nullptr)
    {
        remoteControlDialog->toFront (true);
        return;
    }

    // The callback saves the settings first and applies them even if saving failed, so the choice
    // still holds for this run.
    remoteControlDialog = showRemoteControlDialogAsync (messageParent(), preferences.getRemoteControl(), [weak = juce::WeakReference<WindowManager> (this)] (const RemoteSettings& settings)
                                                        {
                                                            if (weak == nullptr)
                                                                return;

                                                            if (! weak->preferences.setRemoteControl (settings))
                                                                weak->sayPreferencesNotSaved();

                                                            // The choice just made holds from now on, also over --remote-control.
                                                            weak->startRemoteControl (settings); });
}

// Hidden while a console window exists. Otherwise the message is chosen from getState, and the
// window is put on the desktop if needed.
void WindowManager::updateWaitingWindow()
{
    if (waitingWindow == nullptr)
        return;

    if (consoleWindow != nullptr)
    {
        waitingWindow->setVisible (false);
        return;
    }

    switch (getState())
    {
        case State::gated:
            // For example, a gated release of 0x0105 is shown as "1.0.5".
            waitingWindow->setMessage (juce::translate ("This Ko40 has firmware release") + " " + releaseText (gatedRelease) + ".\n"
                                       + juce::translate ("It needs release 1.1.2 or later before the panel can use it.") + "\n"
                                       + juce::translate ("Start the panel with --no-firmware-check to use it as it is."));
            break;
        case State::updating:
            waitingWindow->setMessage (juce::translate ("The Ko40's firmware is being replaced."));
            break;
        case State::heldBySoundSystem:
            // givenBack chooses between the wording for after an explicit give-back and the
            // wording for a unit that arrived held by the driver.
            waitingWindow->setMessage (juce::translate (givenBack ? "The Ko40 is back with the computer's sound system."
                                                                  : "The Ko40 is connected and in use by the computer's sound system.")
                                       + "\n" + juce::translate ("To show and change its mixer, choose File > Take Over Ko40.") + "\n"
                                       + juce::translate ("With the Ko40's Linux driver installed, the panel shows the mixer while the sound plays."));
            break;
        case State::refused:
            // The refused state covers every refusal except held-by-sound-driver. The two known
            // codes get their own advice, and any other code gets the generic text.
            if (refusal == USB_REFUSAL_HELD_BY_PROGRAM)
                waitingWindow->setMessage (juce::translate ("The Ko40 is connected, but another program is using it.") + "\n"
                                           + juce::translate ("Close that program, then choose File > Take Over Ko40."));
            else if (refusal == USB_REFUSAL_NO_MARKER)
                waitingWindow->setMessage (juce::translate ("The Ko40 is connected, but the panel cannot write in its settings folder to take it over safely.") + "\n"
                                           + juce::translate ("Make the folder writable, then choose File > Take Over Ko40."));
            else
                waitingWindow->setMessage (juce::translate ("The Ko40 is connected, but the computer would not let the panel use it.") + "\n"
                                           + juce::translate ("Unplug it and plug it in again, or choose File > Take Over Ko40 to try again."));
            break;
        case State::givingBack:
            waitingWindow->setMessage (juce::translate ("Giving the Ko40 back to the computer's sound system...") + "\n"
                                       + juce::translate ("The sound system is setting it up; this takes longer when the Ko40 does not answer."));
            break;
        case State::notAnswering:
            waitingWindow->setMessage (juce::translate ("The Ko40 stopped answering.") + "\n"
                                       + juce::translate ("The panel takes it up again as soon as it answers; if it does not, switch it off and on again."));
            break;
        // inUse never reaches this switch, because the console window check above returns first.
        case State::waiting:
        case State::inUse:
            waitingWindow->setMessage (juce::translate ("Waiting for the Ko40.") + "\n" + juce::translate ("Connect it with a USB cable and switch it on."));
            break;
    }

    // Added to the desktop lazily, the first time it has something to show.
    if (! waitingWindow->isOnDesktop())
        waitingWindow->addToDesktop();
    waitingWindow->setVisible (true);
}

// Boxes attach to the console window's content when there is one, and to the waiting window
// otherwise.
juce::Component* WindowManager::messageParent() const
{
    if (consoleWindow != nullptr)
        return consoleWindow->getContentComponent();
    return waitingWindow.get();
}

// The refusal is recorded before anything is shown, so the waiting window and the Take Over
// command already reflect it. A unit held by the driver leads to the question; every other code
// gets an explanation.
void WindowManager::connectionRefused (int why)
{
    refusal = why;
    updateWaitingWindow();
    if (commandManager != nullptr)
        commandManager->commandStatusChanged();

    switch (why)
    {
        case USB_REFUSAL_HELD_BY_SOUND_DRIVER:
            askToTakeOver();
            break;
        case USB_REFUSAL_HELD_BY_PROGRAM:
            showMessageBoxAsync ("Ko40 in use", "Another program is using the Ko40. Close it, then choose File > Take Over Ko40.", messageParent());
            break;
        case USB_REFUSAL_NO_MARKER:
            showMessageBoxAsync ("Ko40 not taken over",
                                 "The panel cannot write in its settings folder, where it notes a Ko40 it takes over so that it can give it back after a crash; so it did not take the Ko40 over. Make the folder writable, then choose File > Take Over Ko40.",
                                 messageParent());
            break;
        default:
            showMessageBoxAsync ("Connection error",
                                 "The computer would not let the panel use the Ko40. Unplug it and plug it in again, or choose File > Take Over Ko40 to try again.",
                                 messageParent());
            break;
    }
}

// One question at a time; asking again brings the open one to the front.
void WindowManager::askToTakeOver()
{
    if (takeOverQuestion != nullptr)
    {
        takeOverQuestion->toFront (true);
        return;
    }

    takeOverQuestion = showTakeOverDialogAsync (messageParent(), [weak = juce::WeakReference<WindowManager> (this)] (TakeOverChoice choice)
                                                {
                                                    if (weak == nullptr)
                                                        return;

                                                    // Cleared first, so whatever the answer, a later
                                                    // refusal can ask again.
                                                    weak->takeOverQuestion = nullptr;

                                                    // Not if the Ko40 left, or was taken up otherwise, meanwhile.
                                                    if (weak->getState() != State::heldBySoundSystem)
                                                        return;

                                                    // Declining withdraws consent for this run; the menu
                                                    // still offers Take Over.
                                                    if (! choice.takeOver)
                                                    {
                                                        weak->takeOverConsented = false;
                                                        return;
                                                    }

                                                    // setAlwaysTakeOver tells the user if the choice
                                                    // could not be saved; the take-over goes ahead
                                                    // either way.
                                                    if (choice.always)
                                                        weak->setAlwaysTakeOver (true);
                                                    weak->takeOver(); });
}

// Accepted only in the held-by-sound-system and refused states. Consent is set before
// openInterface, so the allow call there permits the take-over.
void WindowManager::takeOver()
{
    const auto state = getState();
    if (state != State::heldBySoundSystem && state != State::refused)
        return;

    takeOverConsented = true;
    openInterface();
}

// Saves the window's state, disconnects if connected, and waits for the give-back, so the unit is
// returned before the process ends.
void WindowManager::endWithoutTheDisplay()
{
    if (consoleWindow != nullptr)
        consoleWindow->saveState();
    if (audioInterface != nullptr)
        usb_mixer_disconnect();
    usb_mixer_wait_for_give_back();
}

// Does anything only while a console window holds a unit that was taken over.
void WindowManager::giveBack()
{
    if (consoleWindow == nullptr || ! usb_mixer_taken_over())
        return;

    // Closing the interface gives the Ko40 back, on a thread of its own: the waiting window
    // says so until it is back (giveBackFinished).
    closeInterface();

    takeOverConsented = false;
    givenBack = true;
    // Set to held-by-sound-driver so that, once the give-back ends, getState reports
    // heldBySoundSystem and Take Over is offered again.
    refusal = USB_REFUSAL_HELD_BY_SOUND_DRIVER;
    updateWaitingWindow();
    if (commandManager != nullptr)
        commandManager->commandStatusChanged();
}

void WindowManager::sayNotGivenBack()
{
    showMessageBoxAsync ("Give Ko40 Back",
                         "The computer's sound system did not take the Ko40 back. Unplug the Ko40 and plug it in again to play and record through it.",
                         messageParent());
}

// A failed write is reported. commandStatusChanged updates the menu tick either way.
void WindowManager::setAlwaysTakeOver (bool shouldAlwaysTakeOver)
{
    if (! preferences.setAlwaysTakeOver (shouldAlwaysTakeOver))
        sayPreferencesNotSaved();

    if (commandManager != nullptr)
        commandManager->commandStatusChanged();
}

void WindowManager::sayPreferencesNotSaved()
{
    showMessageBoxAsync ("Preferences",
                         juce::translate ("The choice could not be saved in") + " " + preferences.getFile().getFullPathName() + ". "
                             + juce::translate ("It holds until the panel quits."),
                         messageParent());
}

// Expects a console window; perform checks for one before calling this.
void WindowManager::showPresetDialog (juce::CommandID commandID)
{
    auto* content = consoleWindow->getWindowContent();
    auto* parent = consoleWindow->getContentComponent();

    // Runs its own loop; an unplug inside it ends it with 0 and tears down only afterwards, so
    // nothing here touches the window or the interface once it returns.
    if (commandID == CommandIDs::open)
        ManagePresetsDialogWindow (audioInterface.get(), content).showModalDialog (parent);
    else
        SavePresetDialog (audioInterface.get(), content).showModalDialog (parent);
}

//==============================================================================
void WindowManager::checkForUpdates()
{
    // Asked again while the chooser runs its loop, or while the update window is open.
    if (updateSourceDialog != nullptr)
        return;

    // An open update window is brought to the front instead of a second update being started.
    if (firmwareUpdateDialog != nullptr)
    {
        firmwareUpdateDialog->toFront (true);
        return;
    }

    // An update needs a unit that is present now.
    if (deviceDetection == nullptr || ! deviceDetection->devicePresent())
    {
        showMessageBoxAsync ("Check for Updates", "No Ko40 is connected. Connect it, then check again.", messageParent());
        return;
    }

    // The update starts from a Ko40 that is back with the sound system.
    closeInterface();
    // Waits synchronously, so the update starts from a unit that is back with the sound system. If
    // the give-back fails, the user is told and the update still goes on.
    if (usb_mixer_wait_for_give_back() < 0)
        sayNotGivenBack();

    // The interface leaves and comes back twice during an update: no one must react to that.
    deviceDetection.reset();
    // With the detector gone, getState reports updating and the waiting window says the firmware
    // is being replaced.
    updateWaitingWindow();
    if (commandManager != nullptr)
        commandManager->commandStatusChanged();

    updateSourceDialog = std::make_unique<UpdateSourceDialogWindow> (updateFeed);
    // Runs its own loop; an empty path means the chooser was cancelled.
    const auto path = updateSourceDialog->showModalDialog (juce::translate ("Firmware Update"), messageParent());
    // Reset as soon as the loop returns, so the guard at the top holds only while the chooser
    // runs.
    updateSourceDialog.reset();

    if (path.isEmpty())
    {
        // Back to the interface as it is; the gate does not ask again until it is replugged.
        startWatching();
        updateWaitingWindow();
        return;
    }

    // Registered as a listener so that firmwareUpdateClosed is called when the window finishes.
    firmwareUpdateDialog = std::make_unique<FirmwareUpdateDialog> (path, Ko40Ids::vendorId, Ko40Ids::productId);
    firmwareUpdateDialog->addListener (this);
    firmwareUpdateDialog->setVisible (true);
    firmwareUpdateDialog->toFront (true);
}

// Reads the outcome and the reason before destroying the dialog; with no dialog it counts as
// nothing written.
void WindowManager::firmwareUpdateClosed()
{
    // Posted by the window after its last act, so it can go now.
    const auto outcome = firmwareUpdateDialog != nullptr ? firmwareUpdateDialog->getOutcome() : FirmwareUpdateDialog::Outcome::nothingWritten;
    const auto reason = firmwareUpdateDialog != nullptr ? firmwareUpdateDialog->getFailureReason() : juce::String();
    firmwareUpdateDialog.reset();

    // Restarts device detection only if no one has done so yet and no firmware window is open.
    // After success or failure it runs when the user dismisses the box, so the unit's arrival is
    // not handled while the box is up.
    const auto watchAgain = [weak = juce::WeakReference<WindowManager> (this)] (int)
    {
        if (weak != nullptr && weak->deviceDetection == nullptr && weak->firmwareUpdateDialog == nullptr && weak->updateSourceDialog == nullptr)
        {
            weak->startWatching();
            weak->updateWaitingWindow();
        }
    };

    switch (outcome)
    {
        case FirmwareUpdateDialog::Outcome::succeeded:
            showMessageBoxAsync ("Firmware Update Complete", "Please reboot your Ko40 to apply the firmware update.", messageParent(), watchAgain);
            break;
        case FirmwareUpdateDialog::Outcome::failed:
            showMessageBoxAsync ("Firmware Update Failed",
                                 juce::translate ("The Ko40's firmware was not updated.") + " " + reason + " "
                                     + juce::translate ("Check for Updates is in the Help menu."),
                                 messageParent(),
                                 watchAgain);
            break;
        case FirmwareUpdateDialog::Outcome::nothingWritten:
            // Nothing was written, so watching restarts at once without a box.
            watchAgain (0);
            break;
    }
}

// Quitting is blocked only while firmware is being written, and the box is shown over the update
// window.
bool WindowManager::refusesToQuit()
{
    if (firmwareUpdateDialog == nullptr || ! firmwareUpdateDialog->isWriting())
        return false;

    showMessageBoxAsync ("Firmware Update", "The Ko40's firmware is being written. The panel can quit once the update has finished.", firmwareUpdateDialog.get());
    return true;
}

//==============================================================================
juce::StringArray WindowManager::getMenuBarNames()
{
    return { "File", "Edit", "View", "Help" };
}

// The index follows getMenuBarNames: 0 is File, 1 Edit, 2 View and 3 Help.
juce::PopupMenu WindowManager::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    juce::PopupMenu menu;

    if (commandManager == nullptr)
        return menu;

    switch (topLevelMenuIndex)
    {
        case 0:
            menu.addCommandItem (commandManager, CommandIDs::open);
            menu.addSeparator();
            menu.addCommandItem (commandManager, CommandIDs::save);
            menu.addSeparator();
            // One slot shows Give Back while the console window holds a unit that was taken over,
            // and Take Over otherwise.
            menu.addCommandItem (commandManager, consoleWindow != nullptr && usb_mixer_taken_over() ? CommandIDs::giveKo40Back : CommandIDs::takeOverKo40);
            menu.addCommandItem (commandManager, CommandIDs::alwaysTakeOverKo40);
            menu.addSeparator();
            menu.addCommandItem (commandManager, CommandIDs::remoteControl);
            menu.addSeparator();
            menu.addCommandItem (commandManager, juce::StandardApplicationCommandIDs::quit);
            break;

        case 1:
            menu.addCommandItem (commandManager, CommandIDs::undo);
            menu.addCommandItem (commandManager, CommandIDs::redo);
            break;

        case 2:
        {
            // The view commands belong to the main window; without one they show, greyed out.
            const auto addViewItem = [&menu] (juce::CommandID id, const char* name)
            {
                // A registered command gets a real item; otherwise a disabled placeholder with the
                // given name stands in.
                if (commandManager->getCommandForID (id) != nullptr)
                    menu.addCommandItem (commandManager, id);
                else
                    menu.addItem (name, false, false, {});
            };
            addViewItem (CommandIDs::showAnalogueInputs, "Show Analogue Inputs");
            addViewItem (CommandIDs::showDigitalInputs, "Show Digital Inputs");
            addViewItem (CommandIDs::showDawReturns, "Show DAW Returns");
            menu.addSeparator();
            addViewItem (CommandIDs::showSystemPanel, "Show System Panel");
            menu.addSeparator();

            juce::PopupMenu zoom;
            // One item per zoom step. The ids run on from zoomStep, matching getAllCommands and
            // the default branches of getCommandInfo and perform.
            for (size_t i = 0; i < Zoom::steps.size(); ++i)
                zoom.addCommandItem (commandManager, CommandIDs::zoomStep + (int) i);
            zoom.addSeparator();
            zoom.addCommandItem (commandManager, CommandIDs::zoomIn);
            zoom.addCommandItem (commandManager, CommandIDs::zoomOut);
            menu.addSubMenu (juce::translate ("Zoom"), zoom);
            break;
        }

        case 3:
            // The manual item is added only while the file exists.
            if (getManualFile().existsAsFile())
                menu.addCommandItem (commandManager, CommandIDs::openManual);
            menu.addCommandItem (commandManager, CommandIDs::visitKnowledgeBase);
            menu.addSeparator();
            menu.addCommandItem (commandManager, CommandIDs::checkForUpdates);
            break;

        default:
            break;
    }

    return menu;
}

//==============================================================================
juce::ApplicationCommandTarget* WindowManager::getNextCommandTarget()
{
    // Commands this manager does not handle pass to the open window's master section; with no
    // window the chain ends here.
    if (consoleWindow != nullptr)
        if (auto* content = consoleWindow->getWindowContent())
            return content->getMasterSection();

    return nullptr;
}

void WindowManager::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    // The manual's command is always there; its menu item shows only while the file exists.
    commands.addArray ({ CommandIDs::open, CommandIDs::save, CommandIDs::checkForUpdates, CommandIDs::openManual, CommandIDs::visitKnowledgeBase, CommandIDs::takeOverKo40, CommandIDs::giveKo40Back, CommandIDs::alwaysTakeOverKo40, CommandIDs::undo, CommandIDs::redo, CommandIDs::zoomIn, CommandIDs::zoomOut, CommandIDs::remoteControl });
    // One id per zoom step, numbered from zoomStep, so the step count in Zoom::steps sets how many
    // are registered.
    for (size_t i = 0; i < Zoom::steps.size(); ++i)
        commands.add (CommandIDs::zoomStep + (int) i);
}

void WindowManager::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    // The platform's command key, used for every default keypress below.
    const auto command = juce::ModifierKeys::commandModifier;

    switch (commandID)
    {
        case CommandIDs::open:
            result.setInfo ("Open", "Open an Ko40 configuration.", CommandCategories::general, 0);
            result.addDefaultKeypress ('o', command);
            // Greyed out with no main window: there is nothing to load into.
            result.setActive (consoleWindow != nullptr);
            break;
        case CommandIDs::save:
            result.setInfo ("Save", "Save the current Ko40 configuration.", CommandCategories::general, 0);
            result.addDefaultKeypress ('s', command);
            result.setActive (consoleWindow != nullptr);
            break;
        case CommandIDs::undo:
        case CommandIDs::redo:
        {
            const bool isUndo = commandID == CommandIDs::undo;
            // Without a window there is no history, so the step name is empty and the item stays
            // inactive.
            auto* history = consoleWindow != nullptr ? &consoleWindow->getChangeHistory() : nullptr;
            const auto step = history == nullptr ? juce::String() : isUndo ? history->getUndoName()
                                                                           : history->getRedoName();
            const auto word = juce::translate (isUndo ? "Undo" : "Redo");
            // The menu text carries the step's name when there is one, for example "Undo" followed
            // by that name.
            result.setInfo (step.isEmpty() ? word : word + " " + step, isUndo ? "Undo the last change." : "Redo the change last undone.", CommandCategories::general, 0);
            if (isUndo)
            {
                result.addDefaultKeypress ('z', command);
            }
            else
            {
                // Redo gets two default keys: shift with command-z, and command-y.
                result.addDefaultKeypress ('z', command | juce::ModifierKeys::shiftModifier);
                result.addDefaultKeypress ('y', command);
            }
            // Inactive when there is nothing to undo or redo, and while a teardown is pending.
            result.setActive (step.isNotEmpty() && ! tearDownPending);
            break;
        }
        case CommandIDs::zoomIn:
            result.setInfo (juce::translate ("Zoom In"), "Draw the panel larger.", CommandCategories::general, 0);
            result.addDefaultKeypress ('=', command);
            result.addDefaultKeypress ('+', command);
            // Active only when stepping in from the current zoom, for the window being zoomed,
            // would change it.
            result.setActive (Zoom::next (1, zoomWindow()) != Zoom::get());
            break;
        case CommandIDs::zoomOut:
            result.setInfo (juce::translate ("Zoom Out"), "Draw the panel smaller.", CommandCategories::general, 0);
            result.addDefaultKeypress ('-', command);
            result.setActive (Zoom::next (-1, zoomWindow()) != Zoom::get());
            break;
        case CommandIDs::remoteControl:
            result.setInfo (juce::translate ("Remote Control..."), "Let a tablet or a script change the mix over OSC.", CommandCategories::general, 0);
            break;
        case CommandIDs::checkForUpdates:
            result.setInfo ("Check for Updates", "Checks for Software and Firmware updates.", CommandCategories::general, 0);
            break;
        case CommandIDs::openManual:
            result.setInfo ("Open Manual", "Open the Ko40 Manual.", CommandCategories::general, 0);
            break;
        case CommandIDs::visitKnowledgeBase:
            result.setInfo ("Visit Ko40 Knowledge base", "Visit Ko40 Knowledge base.", CommandCategories::general, 0);
            break;
        case CommandIDs::takeOverKo40:
            result.setInfo ("Take Over Ko40", "Take the Ko40 over from the computer's sound system to show its mixer.", CommandCategories::general, 0);
            // Active in the same two states that takeOver accepts.
            result.setActive (getState() == State::heldBySoundSystem || getState() == State::refused);
            break;
        case CommandIDs::giveKo40Back:
            result.setInfo ("Give Ko40 Back", "Give the Ko40 back to the computer's sound system.", CommandCategories::general, 0);
            result.setActive (consoleWindow != nullptr && usb_mixer_taken_over());
            break;
        case CommandIDs::alwaysTakeOverKo40:
            result.setInfo ("Always Take Over Ko40 When Plugged In", "Take the Ko40 over from the sound system without asking.", CommandCategories::general, 0);
            result.setTicked (preferences.getAlwaysTakeOver());
            break;
        default:
            // Maps an id to a zoom step by subtracting zoomStep; for example, zoomStep + 2 gives
            // Zoom::steps[2]. Ids outside the range get no info.
            if (const auto step = commandID - CommandIDs::zoomStep; step >= 0 && step < (int) Zoom::steps.size())
            {
                const auto percent = Zoom::steps[(size_t) step];
                result.setInfo (juce::String (percent) + "%", "Draw the panel at this size.", CommandCategories::general, 0);
                // Only the 100% step has a default key.
                if (percent == 100)
                    result.addDefaultKeypress ('0', command);
                result.setTicked (percent == Zoom::get());
                // A zoom at which the panel would not fit the display is not offered.
                result.setActive (Zoom::fits (percent, zoomWindow()));
            }
            break;
    }
}

bool WindowManager::perform (const InvocationInfo& info)
{
    switch (info.commandID)
    {
        case CommandIDs::open:
        case CommandIDs::save:
            // Not into a window that is about to go.
            if (consoleWindow == nullptr || tearDownPending)
                return false;
            // open shows the manage-presets dialog, and any other id reaching here shows the save
            // dialog.
            showPresetDialog (info.commandID);
            return true;

        case CommandIDs::checkForUpdates:
            checkForUpdates();
            return true;

        case CommandIDs::zoomIn:
        case CommandIDs::zoomOut:
            // Zooms one step in the chosen direction, measured against the window that is being
            // zoomed.
            zoomTo (Zoom::next (info.commandID == CommandIDs::zoomIn ? 1 : -1, zoomWindow()));
            return true;

        case CommandIDs::undo:
        case CommandIDs::redo:
            if (consoleWindow == nullptr || tearDownPending)
                return false;
            if (info.commandID == CommandIDs::undo)
                consoleWindow->getChangeHistory().undo();
            else
                consoleWindow->getChangeHistory().redo();
            return true;

        case CommandIDs::takeOverKo40:
            takeOver();
            return true;

        case CommandIDs::remoteControl:
            showRemoteControlDialog();
            return true;

        case CommandIDs::giveKo40Back:
            giveBack();
            return true;

        case CommandIDs::alwaysTakeOverKo40:
            // Flips the stored preference.
            setAlwaysTakeOver (! preferences.getAlwaysTakeOver());
            return true;

        case CommandIDs::openManual:
            // The file is checked first, so a missing manual gives the box without trying the
            // desktop.
            if (! getManualFile().existsAsFile() || ! openWithDesktop (getManualFile().getFullPathName()))
                showMessageBoxAsync ("Open Manual", "The manual could not be opened.", messageParent());
            return true;

        case CommandIDs::visitKnowledgeBase:
            if (! openWithDesktop (knowledgeBaseAddress))
                showMessageBoxAsync ("Visit Ko40 Knowledge base", juce::String ("No web browser could be started for ") + knowledgeBaseAddress, messageParent());
            return true;

        default:
            // The same id-to-step mapping as in getCommandInfo; an unknown id returns false.
            if (const auto step = info.commandID - CommandIDs::zoomStep; step >= 0 && step < (int) Zoom::steps.size())
            {
                zoomTo (Zoom::steps[(size_t) step]);
                return true;
            }
            return false;
    }
}

// The zoom is judged against the console window when there is one, and the waiting window
// otherwise.
juce::Component* WindowManager::zoomWindow() const
{
    if (consoleWindow != nullptr)
        return consoleWindow.get();
    return waitingWindow.get();
}

// If Zoom::set refuses, nothing changes. On success the window is moved back onto its display and
// command states are refreshed, so the zoom ticks and enabled items follow.
void WindowManager::zoomTo (int percent)
{
    if (! Zoom::set (percent, zoomWindow()))
        return;

    if (consoleWindow != nullptr)
        if (auto* content = consoleWindow->getWindowContent())
            content->keepWindowOnScreen();
    if (commandManager != nullptr)
        commandManager->commandStatusChanged();
}
