#pragma once

#include "GUI/ScreenArtwork.h"
#include "GUI/Widgets/ImageButtons.h"
#include "Update/HalvornUpdate.h"
#include "Update/Ko40FirmwareUpdate.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

//==============================================================================
/** The firmware source chooser's content: the newest image the update server offers, or a ".bin"
    file on disk. The server is only ever asked on a thread of its own, so the window stays
    responsive, and Next closes the chooser only with a path that can be used. */
class UpdateSourceComponent : public juce::Component,
                              public juce::Button::Listener,
                              public UpdateSourceComponentImages
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void updateButtonClicked() {}
        virtual void cancelButtonClicked() {}
    };

    /** Asks this feed (empty: the build's own) for the newest release at once. */
    explicit UpdateSourceComponent (const juce::String& feedAddress = {});
    ~UpdateSourceComponent() override;

    /** The chosen image, empty until Next has found a usable one. */
    juce::String getFilePath() const { return filePath; }

    void addListener (Listener*);
    void removeListener (Listener*);

    /** While the server is being asked. */
    bool isFetching() const { return fetch != nullptr && ! fetch->isDelivered(); }

    /** What the chooser is waiting for, or why Next found nothing to use; empty otherwise. */
    juce::String getStatusText() const { return statusLabel.getText(); }
    juce::String getWebVersionText() const { return webVersionLabel.getText(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    juce::Button& getWebOption() { return webOption; }
    juce::Button& getFileOption() { return fileOption; }
    juce::TextEditor& getPathEditor() { return pathEditor; }
    juce::Button& getBrowseButton() { return browseButton; }
    juce::Button& getNextButton() { return nextButton; }
    juce::Button& getCancelButton() { return cancelButton; }

    static constexpr int width = 400, height = 300;

private:
    /** One question to the server on a thread of its own; its answer comes back on the message
        thread. Deleting it cancels the question without waiting for the network: the thread
        ends on its own, and an answer that comes after goes nowhere. */
    class Fetch
    {
    public:
        using Work = std::function<juce::String (const HalvornUpdate&, juce::String& failure)>;
        using Done = std::function<void (const juce::String& answer, const juce::String& failure)>;

        Fetch (const HalvornUpdate& update, Work work, Done done);
        ~Fetch();

        /** Whether the answer has reached the owner (message thread only). */
        bool isDelivered() const { return delivered; }

    private:
        struct Question;
        void deliver (const juce::String& answer, const juce::String& failure);

        std::shared_ptr<Question> question;
        Done onDone;
        bool delivered = false;

        JUCE_DECLARE_WEAK_REFERENCEABLE (Fetch)
        JUCE_DECLARE_NON_COPYABLE (Fetch)
    };

    void checkLatestVersion();
    void next();
    void downloadLatest();
    void useTypedPath();
    void browse();
    void finish();
    void setBusy (bool busy);
    void showStatus (const juce::String& text);

    juce::ListenerList<Listener> listeners;
    HalvornUpdate update;
    std::unique_ptr<Fetch> fetch;
    juce::String filePath;

    BrowseButton browseButton;
    juce::TextEditor pathEditor { "new text editor" };
    NextButton nextButton;
    CancelButton cancelButton;
    RadioButton webOption, fileOption;
    juce::Label webVersionLabel { "Web Version Number Label", "v1.1.1" };
    juce::Label statusLabel { "Status Label", {} };
    std::unique_ptr<juce::FileChooser> chooser;
    juce::Image background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateSourceComponent)
};

/** Runs the source chooser modally; its result is the chosen image's path, or empty. */
class UpdateSourceDialogWindow : public UpdateSourceComponent::Listener
{
public:
    explicit UpdateSourceDialogWindow (const juce::String& feedAddress = {});
    ~UpdateSourceDialogWindow() override;

    /** The path when the chooser ended with Next, else empty (Cancel, escape, closing it). */
    juce::String showModalDialog (const juce::String& title, juce::Component* parent);

    UpdateSourceComponent& getContent() { return *content; }

    void updateButtonClicked() override;
    void cancelButtonClicked() override;

private:
    std::unique_ptr<UpdateSourceComponent> content;
    juce::String result;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateSourceDialogWindow)
};

//==============================================================================
/** The update window's content: the progress bar, Cancel, and Update that becomes OK once the
    image is in. A line under the bar says that sound through the Ko40 stops during the update,
    until it is complete, or why an attempt failed. */
class FirmwareUpdateDialogueComponent : public juce::Component,
                                        public juce::Button::Listener,
                                        public FirmwareUpdateDialogueComponentImages
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void cancelButtonPressed (FirmwareUpdateDialogueComponent*) = 0;
        virtual void updateButtonPressed (FirmwareUpdateDialogueComponent*) = 0;
    };

    FirmwareUpdateDialogueComponent();
    ~FirmwareUpdateDialogueComponent() override;

    /** 0 to 1; above 0 the bar shows its fill alone. */
    void setProgress (double);
    /** "INITIALISING", with both buttons disabled; the line says again that sound stops. */
    void setUpdating();
    /** OK in place of Update, "COMPLETE". */
    void setComplete();
    /** "FAILED" and why, with Update (to try again) and Cancel enabled. */
    void setFailed (const juce::String& reason);
    void setProgressBarEnabled (bool);
    void setUpdateButtonEnabled (bool);
    void setCancelButtonEnabled (bool);

    void addListener (Listener*);
    void removeListener (Listener*);

    double getProgress() const { return progress; }
    juce::String getProgressText() const { return progressText; }
    juce::String getMessageText() const { return messageLabel.getText(); }

    juce::Button& getCancelButton() { return cancelButton; }
    juce::Button& getUpdateButton() { return updateButton; }
    juce::Button& getFinishButton() { return finishButton; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    static constexpr int width = 400, height = 300;

private:
    void setProgressText (const juce::String&);

    double progress = 0.0;
    juce::String progressText;
    juce::ListenerList<Listener> listeners;
    juce::ProgressBar progressBar { progress };
    CancelButton cancelButton;
    UpdateButton updateButton { "Update Button" };
    OkButton finishButton;
    juce::Label messageLabel { "Message Label", {} };
    juce::Image background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareUpdateDialogueComponent)
};

/** The update window: writes one image into the Ko40 and shows how far it got. It tells its
    listeners when it has been closed, after the event that closed it has returned, so a listener
    may delete it then. A failed attempt can be tried again with a fresh job. */
class FirmwareUpdateDialog : public juce::ResizableWindow,
                             public Ko40FirmwareUpdate::Listener,
                             public FirmwareUpdateDialogueComponent::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void firmwareUpdateClosed() = 0;
    };

    enum DialogState
    {
        ready = 0,
        updating = 1,
        finished = 2
    };

    /** What the window achieved by the time it closed. */
    enum class Outcome
    {
        nothingWritten, // closed before any attempt, or every attempt was refused before it began
        succeeded,
        failed
    };

    FirmwareUpdateDialog (const juce::String& firmwarePath, int vendorId, int productId);
    ~FirmwareUpdateDialog() override;

    void addListener (Listener*);
    void removeListener (Listener*);

    int getDialogState() const { return dialogState; }
    Outcome getOutcome() const { return outcome; }
    /** Why the last attempt failed; empty unless it did. */
    juce::String getFailureReason() const { return failureReason; }
    /** While the image is being written: the window cannot be closed then. */
    bool isWriting() const { return dialogState == updating; }

    FirmwareUpdateDialogueComponent& getDialogueComponent() { return *dialogue; }

    void complete (int result) override;
    void progressUpdate (int percent) override;
    void cancelButtonPressed (FirmwareUpdateDialogueComponent*) override;
    void updateButtonPressed (FirmwareUpdateDialogueComponent*) override;
    void userTriedToCloseWindow() override;

private:
    void initFirmwareUpdate();
    void startUpdate();
    void close();

    int dialogState = ready;
    double progressFraction = 0.0;
    juce::ListenerList<Listener> listeners;
    std::unique_ptr<Ko40FirmwareUpdate> job;
    bool jobUsed = false;
    FirmwareUpdateDialogueComponent* dialogue = nullptr; // owned as the window's content
    const juce::String firmwarePath;
    const int vendorId, productId;
    Outcome outcome = Outcome::nothingWritten;
    juce::String failureReason;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareUpdateDialog)
};
