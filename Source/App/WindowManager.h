#pragma once

#include "GUI/Dialogs/FirmwareDialogs.h"
#include "GUI/KoLookAndFeel.h"
#include "Persistence/PanelPreferences.h"
#include "Remote/RemoteControl.h"
#include "USB/DeviceDetection.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ConsoleWindow;
class HalvornInterface;
class WaitingWindow;

/** The hub of the program: it watches for the interface, gates it on its firmware release,
    opens it and its main window when it arrives and tears both down when it leaves; it is
    also the menu bar and the first command target. */
class WindowManager : public juce::MenuBarModel,
                      public juce::ApplicationCommandTarget,
                      public FirmwareUpdateDialog::Listener,
                      public DeviceDetection::Listener
{
public:
    enum class State
    {
        waiting, // no interface, or one that could not be opened
        inUse, // connected, main window open
        gated, // its firmware is too old to use
        updating, // no arrival watcher while the firmware is replaced
        notAnswering, // on the bus, but it stopped answering: taken up again once it answers
        heldBySoundSystem, // connected, but the computer's sound system has it: taken over on request
        givingBack, // going back to the sound system: nothing else is done with it until it is
        refused // connected, but it could not be used (another program holds it)
    };

    /** `updateFeed` is the firmware feed's address; empty for the build's own. The user's
        preferences are kept in `stateFolder`. A `remoteControlPort` takes remote control on that
        port, from this computer only, for this run instead of as the preferences say. */
    explicit WindowManager (bool checkFirmware, const juce::String& updateFeed = {}, const juce::File& stateFolder = getDefaultStateFolder(), int remoteControlPort = 0);
    ~WindowManager() override;

    State getState() const;
    ConsoleWindow* getConsoleWindow() const { return consoleWindow.get(); }
    HalvornInterface* getInterface() const { return audioInterface.get(); }
    WaitingWindow* getWaitingWindow() const { return waitingWindow.get(); }
    UpdateSourceDialogWindow* getUpdateSourceDialog() const { return updateSourceDialog.get(); }
    FirmwareUpdateDialog* getFirmwareUpdateDialog() const { return firmwareUpdateDialog.get(); }
    /** The question whether to take the Ko40 over from the sound system, while it is shown. */
    juce::Component* getTakeOverQuestion() const { return takeOverQuestion.getComponent(); }
    bool getAlwaysTakeOver() const { return preferences.getAlwaysTakeOver(); }
    const RemoteControl& getRemoteControl() const { return remoteControl; }
    juce::Component* getRemoteControlDialog() const { return remoteControlDialog.getComponent(); }

    static juce::File getDefaultStateFolder();

    /** While firmware is being written: quitting then would leave the Ko40 with half an image,
        so the request is refused, and the user is told why. */
    bool refusesToQuit();

    /** The end of the program when the display is gone and no window can be touched: saves the
        set-up and gives the Ko40 back, as quitting would. */
    void endWithoutTheDisplay();

    /** Where the manual is looked for; its menu item shows only while it exists. */
    static juce::File getManualFile();
    static const char* const knowledgeBaseAddress;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int, int) override {}

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    void firmwareUpdateClosed() override;
    void added (int deviceVersion) override;
    void removed() override;

private:
    void startWatching();
    void openInterface();
    void interfaceStoppedAnswering();
    void tearDown();
    /** The main window first, which saves the set-up, then the interface. */
    void closeInterface();
    void startRemoteControl (const RemoteControl::Settings& settings);
    void showRemoteControlDialog();
    void tearDownAfterDialogs();
    void updateWaitingWindow();
    void checkForUpdates();
    void showPresetDialog (juce::CommandID commandID);
    juce::Component* messageParent() const;
    void connectionRefused (int refusal);
    void askToTakeOver();
    void takeOver();
    void giveBack();
    void giveBackFinished();
    void sayNotGivenBack();
    juce::Component* zoomWindow() const;
    void zoomTo (int percent);
    void setAlwaysTakeOver (bool shouldAlwaysTakeOver);
    void sayPreferencesNotSaved();

    bool checkFirmware;
    juce::String updateFeed;
    std::unique_ptr<UpdateSourceDialogWindow> updateSourceDialog;
    std::unique_ptr<FirmwareUpdateDialog> firmwareUpdateDialog;
    std::unique_ptr<HalvornInterface> audioInterface;
    std::unique_ptr<ConsoleWindow> consoleWindow;
    std::unique_ptr<DeviceDetection> deviceDetection;
    KoLookAndFeel lookAndFeel;
    std::unique_ptr<WaitingWindow> waitingWindow;

    // The present interface's firmware is too old; the user was told, and is not told again
    // until it is plugged in anew (not after cancelling the update it led to either).
    bool gated = false, gateShown = false;
    int gatedRelease = 0;
    // A removal during a modal dialog tears down only once the dialog's loop has returned.
    bool tearDownPending = false;

    // Sharing the Ko40 with the computer's sound system: the user consents once per run (or
    // always, in the preferences); a Ko40 that could not be used says why until it leaves.
    PanelPreferences preferences;
    bool takeOverConsented = false, givenBack = false;
    // Opening waits while the last connection's Ko40 goes back to the sound system.
    bool openPending = false;
    int refusal = 0;
    juce::Component::SafePointer<juce::Component> takeOverQuestion;
    // Boxes about the unit as it was: they go when it leaves, or connects after all.
    juce::Component::SafePointer<juce::Component> gateBox, connectionErrorBox;

    RemoteControl remoteControl;
    juce::Component::SafePointer<juce::Component> remoteControlDialog;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WindowManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowManager)
};
