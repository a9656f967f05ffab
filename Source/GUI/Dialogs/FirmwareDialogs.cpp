/*
 * Builds the two steps of a firmware update. UpdateSourceComponent lets the user take the newest
 * release from the update server or a .bin file on disk. Each server request runs through a Fetch,
 * whose worker thread shares a Question with it and posts the answer back to the message thread;
 * replacing the fetch member drops the previous request. UpdateSourceDialogWindow runs that
 * component modally and returns the chosen path. FirmwareUpdateDialog owns a Ko40FirmwareUpdate
 * job, moves between ready, updating and finished as the job reports, and drives
 * FirmwareUpdateDialogueComponent, whose buttons call back into it.
 */
#include "FirmwareDialogs.h"

#include "DesktopDialogs.h"

#include "GUI/LayoutConstants.h"
#include "GUI/ScaledImages.h"
#include "ModalDialogs.h"
#include "USB/DfuRequests.h"

namespace
{
const juce::Colour windowColour { 0xff5b5b5b };

juce::Rectangle<int> boundsOf (const Layout::Box& box) { return { box.x, box.y, box.w, box.h }; }

/** Said from the window's opening until the Ko40 is back: it leaves the bus for the update, and
    its sound card with it. */
const char* const soundStopsNotice = "Playing and recording through the Ko40 stop during the update.";

/** A reason from the update check, as the end of a sentence. */
juce::String sentence (const juce::String& start, const juce::String& reason)
{
    // The start is translated, but the reason is used as given. ("The latest release is not
    // known", "") gives "The latest release is not known.", while the reason "timeout" gives "The
    // latest release is not known: timeout."
    return juce::translate (start) + (reason.isEmpty() ? juce::String (".") : ": " + reason + ".");
}
} // namespace

//==============================================================================
/** What the fetch's thread shares with it, kept alive by whichever of the two ends last. */
struct UpdateSourceComponent::Fetch::Question
{
    // Copies the update and points its cancellation at this object's own member. The Question
    // lives behind a shared_ptr and never moves, so that pointer stays valid for as long as the
    // Fetch or its thread holds it.
    explicit Question (const HalvornUpdate& u)
        : update (u)
    {
        update.setCancellation (&cancellation);
    }

    HalvornUpdate update;
    HalvornUpdate::Cancellation cancellation;
};

UpdateSourceComponent::Fetch::Fetch (const HalvornUpdate& update, Work work, Done done)
    : question (std::make_shared<Question> (update))
    , onDone (std::move (done))
{
    // Runs on the worker thread and only posts to the message thread. There the weak reference
    // yields null if the Fetch was deleted meanwhile, so a late answer is dropped instead of
    // reaching a dead owner.
    const auto answerTo = [owner = juce::WeakReference<Fetch> (this)] (const juce::String& answer, const juce::String& failure)
    {
        juce::MessageManager::callAsync ([owner, answer, failure]
                                         {
                                             if (auto* fetch = owner.get())
                                                 fetch->deliver (answer, failure); });
    };

    // The thread holds its own reference to the Question, so the update it works on outlives a
    // Fetch destroyed mid-request.
    const bool started = juce::Thread::launch ([shared = question, work = std::move (work), answerTo]
                                               {
                                                   juce::String failure;
                                                   const auto answer = work (shared->update, failure);
                                                   answerTo (answer, failure); });
    // The failure still goes through callAsync, so onDone never runs inside this constructor,
    // before the owner has stored the new Fetch.
    if (! started)
        answerTo ({}, "no thread could be started to ask the server");
}

UpdateSourceComponent::Fetch::~Fetch()
{
    question->cancellation.cancel();
}

void UpdateSourceComponent::Fetch::deliver (const juce::String& answer, const juce::String& failure)
{
    // The owner keeps this object until it asks again or goes, so nothing here is deleted.
    delivered = true;
    // Runs after delivered is set, so isFetching() already reads false inside the callback.
    onDone (answer, failure);
}

//==============================================================================
UpdateSourceComponent::UpdateSourceComponent (const juce::String& feedAddress)
    : juce::Component ("Update Source Component")
    , update (feedAddress.isEmpty() ? HalvornUpdate() : HalvornUpdate (feedAddress))
    , background (ScaledImages::picture (updateFirmware_800x600_png, updateFirmware_800x600_pngSize))
{
    pathEditor.setMultiLine (false);
    pathEditor.setReturnKeyStartsNewLine (false);
    // With this off, the editor passes Escape and Return on to its parents after its own handling,
    // so Escape can reach the dialog window while onReturnKey still runs.
    pathEditor.setEscapeAndReturnKeysConsumed (false);
    pathEditor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    pathEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00ffffff));
    pathEditor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    pathEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    pathEditor.setColour (juce::TextEditor::highlightColourId, juce::Colours::grey);
    pathEditor.setColour (juce::CaretComponent::caretColourId, juce::Colours::white);
    // A path being typed is the file the user means, whichever option was on.
    pathEditor.onTextChange = [this]
    {
        // The radio group clears the web option, and the old status, which may complain about an
        // earlier path, is cleared.
        fileOption.setToggleState (true, juce::sendNotification);
        showStatus ({});
    };
    // Return in the field means this file, even before the field's change has been announced.
    pathEditor.onReturnKey = [this]
    {
        // While a download runs Next is disabled, so the option is left as it is and next() then
        // returns without doing anything.
        if (nextButton.isEnabled())
            fileOption.setToggleState (true, juce::sendNotification);
        next();
    };

    webVersionLabel.setFont (juce::Font ("Zurich BdEx BT", 15.0f, juce::Font::plain));
    webVersionLabel.setJustificationType (juce::Justification::centredLeft);
    webVersionLabel.setEditable (false, false, false);
    webVersionLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    webVersionLabel.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    webVersionLabel.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));

    setUpProblemLabel (statusLabel);

    // Both options share group 1, so selecting one clears the other; the web option is the
    // starting choice.
    webOption.setRadioGroupId (1);
    fileOption.setRadioGroupId (1);
    webOption.setToggleState (true, juce::sendNotification);

    for (auto* child : std::initializer_list<juce::Component*> { &browseButton, &pathEditor, &nextButton, &cancelButton, &webOption, &fileOption, &webVersionLabel, &statusLabel })
        addAndMakeVisible (child);

    for (auto* button : std::initializer_list<juce::Button*> { &browseButton, &nextButton, &cancelButton })
        button->addListener (this);

    setSize (width, height);
    // The version question starts as soon as the component exists, before it is shown.
    checkLatestVersion();
}

UpdateSourceComponent::~UpdateSourceComponent()
{
    // Drops any open question before the widgets its callback writes to are destroyed; an answer
    // arriving later finds no Fetch.
    fetch.reset();
}

void UpdateSourceComponent::addListener (Listener* listener) { listeners.add (listener); }
void UpdateSourceComponent::removeListener (Listener* listener) { listeners.remove (listener); }

void UpdateSourceComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
    ScaledImages::drawWhole (g, background, 0, 0, getWidth(), getHeight());
}

void UpdateSourceComponent::resized()
{
    namespace Box = Layout::UpdateSource;
    browseButton.setBounds (boundsOf (Box::browse));
    pathEditor.setBounds (boundsOf (Box::path));
    nextButton.setBounds (240, 224, 120, 60);
    cancelButton.setBounds (40, 224, 120, 60);
    webOption.setBounds (boundsOf (Box::webOption));
    fileOption.setBounds (boundsOf (Box::fileOption));
    webVersionLabel.setBounds (boundsOf (Box::webVersion));
    statusLabel.setBounds (30, 186, 340, 34);
}

void UpdateSourceComponent::buttonClicked (juce::Button* button)
{
    if (button == &browseButton)
        browse();
    else if (button == &nextButton)
        next();
    else if (button == &cancelButton)
        listeners.call ([] (Listener& l)
                        { l.cancelButtonClicked(); });
}

void UpdateSourceComponent::checkLatestVersion()
{
    webVersionLabel.setText ({}, juce::dontSendNotification);
    showStatus (juce::translate ("Asking the update server for the latest release..."));

    // Assigning a new Fetch destroys the previous one, which cancels its question, so only the
    // latest question's answer reaches the labels.
    fetch = std::make_unique<Fetch> (
        update,
        [] (const HalvornUpdate& u, juce::String& failure)
        { return u.getLatestVersionString ("ko40", "firmware", &failure); },
        [this] (const juce::String& version, const juce::String& failure)
        {
            webVersionLabel.setText (version, juce::dontSendNotification);
            // An empty version counts as failure: the label stays empty and the status gives the
            // reason. On success the status is cleared.
            showStatus (version.isEmpty() ? sentence ("The latest release is not known", failure) : juce::String());
        });
}

void UpdateSourceComponent::next()
{
    if (! nextButton.isEnabled())
        return; // a download is under way (Return in the path field)

    // The radio state, not the path field, decides the source; typing in the field has already
    // switched it to the file option.
    if (webOption.getToggleState())
        downloadLatest();
    else
        useTypedPath();
}

void UpdateSourceComponent::downloadLatest()
{
    // The download asks the server again, so a question still open is dropped.
    if (isFetching())
        webVersionLabel.setText ({}, juce::dontSendNotification);

    // Everything but Cancel is disabled until the download's answer arrives; this is also what
    // makes next() ignore Return meanwhile.
    setBusy (true);
    showStatus (juce::translate ("Downloading the latest firmware..."));

    // Replacing fetch cancels any version question still open, which is why the version label was
    // cleared above.
    fetch = std::make_unique<Fetch> (
        update,
        [] (const HalvornUpdate& u, juce::String& failure)
        { return u.downloadLatestVersion ("ko40", "firmware", {}, &failure); },
        [this] (const juce::String& path, const juce::String& failure)
        {
            // Re-enabled on both outcomes, so after a failure the user can choose again.
            setBusy (false);

            if (path.isEmpty())
            {
                showStatus (sentence ("The firmware could not be downloaded", failure));
                return;
            }

            // filePath is set only on a usable result, so a failed download leaves it as it was
            // and the chooser stays open.
            filePath = path;
            finish();
        });
}

void UpdateSourceComponent::useTypedPath()
{
    const auto text = pathEditor.getText();

    if (text.isEmpty())
    {
        showStatus (juce::translate ("Type the path of a .bin file, or choose one with Browse."));
        return;
    }

    // juce::File takes only absolute paths ("~/" counts); a relative one would mean a file no one chose.
    if (! juce::File::isAbsolutePath (text))
    {
        showStatus (juce::translate ("Type the file's whole path, starting with /."));
        return;
    }

    const juce::File file (text);

    // noSuchFile covers folders too, so a folder gets its own message here. Every other result,
    // including success, falls through to reading the image.
    switch (Ko40FirmwareUpdate::validateFirmwareFile (file))
    {
        case Ko40FirmwareUpdate::noSuchFile:
            showStatus (juce::translate (file.isDirectory() ? "That is a folder: choose the .bin file in it." : "There is no file at that path."));
            return;
        case Ko40FirmwareUpdate::notAFirmwareFile:
            showStatus (juce::translate ("A firmware file's name ends in .bin."));
            return;
        default:
            break;
    }

    // The job reads it again when it starts; this says early what is wrong with it.
    std::vector<unsigned char> image;
    std::string why;
    // The bytes read into image are discarded; only the verdict and why are used here.
    if (dfu_check_image (file.getFullPathName().toRawUTF8(), image, why) != DFU_IMAGE_OK)
    {
        showStatus (juce::translate ("That file cannot be used") + ": " + juce::String (why) + ".");
        return;
    }

    // Stored as juce::File resolved it, so a path typed with "~/" is passed on expanded.
    filePath = file.getFullPathName();
    finish();
}

void UpdateSourceComponent::finish()
{
    // UpdateSourceDialogWindow, when it listens, reads getFilePath() inside this call and closes
    // the dialog.
    listeners.call ([] (Listener& l)
                    { l.updateButtonClicked(); });
}

void UpdateSourceComponent::browse()
{
    // Browsing always means a file, so the file option is selected first, even if the user then
    // cancels the chooser.
    if (! fileOption.getToggleState())
        fileOption.setToggleState (true, juce::sendNotification);

    // Kept as a member so the chooser outlives this call while it runs asynchronously; a second
    // Browse replaces and destroys the first.
    chooser = std::make_unique<juce::FileChooser> (juce::translate ("Please select the firmware file you want to load..."),
                                                   juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                   "*.bin");
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    chooser->launchAsync (flags, [safe = juce::Component::SafePointer<UpdateSourceComponent> (this)] (const juce::FileChooser& fc)
                          {
                              // Cancelled, or the chooser ended while the file dialog was open.
                              if (safe == nullptr || fc.getResult() == juce::File())
                                  return;
                              // Setting the text with a notification runs onTextChange, which
                              // selects the file option and clears the status.
                              safe->pathEditor.setText (fc.getResult().getFullPathName(), juce::sendNotification); });

    browseButton.setState (juce::Button::buttonNormal);
}

void UpdateSourceComponent::setBusy (bool busy)
{
    // Cancel stays: it drops the download and closes the chooser.
    for (auto* child : std::initializer_list<juce::Component*> { &browseButton, &pathEditor, &nextButton, &webOption, &fileOption })
        child->setEnabled (! busy);

    setMouseCursor (busy ? juce::MouseCursor::WaitCursor : juce::MouseCursor::NormalCursor);
    cancelButton.setMouseCursor (juce::MouseCursor::NormalCursor);
}

void UpdateSourceComponent::showStatus (const juce::String& text)
{
    statusLabel.setText (text, juce::dontSendNotification);
}

//==============================================================================
UpdateSourceDialogWindow::UpdateSourceDialogWindow (const juce::String& feedAddress)
    : content (std::make_unique<UpdateSourceComponent> (feedAddress))
{
    content->addListener (this);
}

UpdateSourceDialogWindow::~UpdateSourceDialogWindow()
{
    content->removeListener (this);
}

juce::String UpdateSourceDialogWindow::showModalDialog (const juce::String& title, juce::Component* parent)
{
    // Cleared first so a second run of the same window never returns the previous run's path.
    result = {};
    // Any result other than 1 gives an empty string, whatever ended the dialog.
    return runDialogModally (*content, parent, title) == 1 ? result : juce::String();
}

void UpdateSourceDialogWindow::updateButtonClicked()
{
    // Stored before the dialog is closed, so showModalDialog has it when the modal run returns 1.
    result = content->getFilePath();
    closeDialogOf (content.get(), 1);
}

void UpdateSourceDialogWindow::cancelButtonClicked()
{
    result = {};
    closeDialogOf (content.get(), 0);
}

//==============================================================================
FirmwareUpdateDialogueComponent::FirmwareUpdateDialogueComponent()
    : juce::Component ("Firmware Update Dialogue Component")
    , background (ScaledImages::picture (programFirmware_800x600_png, programFirmware_800x600_pngSize))
{
    progressBar.setName ("Progress Bar");
    progressBar.setPercentageDisplay (false);
    // Hidden until setComplete, when it takes Update's place at the same bounds.
    finishButton.setVisible (false);

    setUpProblemLabel (messageLabel, 11.0f);
    messageLabel.setText (juce::translate (soundStopsNotice), juce::dontSendNotification);

    addAndMakeVisible (progressBar);
    addAndMakeVisible (cancelButton);
    addAndMakeVisible (updateButton);
    addChildComponent (finishButton);
    addAndMakeVisible (messageLabel);

    for (auto* button : std::initializer_list<juce::Button*> { &cancelButton, &updateButton, &finishButton })
        button->addListener (this);

    setSize (width, height);
}

FirmwareUpdateDialogueComponent::~FirmwareUpdateDialogueComponent() = default;

void FirmwareUpdateDialogueComponent::setProgress (double newProgress)
{
    // The bar was built around this member and reads it when it repaints, so writing it and
    // repainting is all that moves the bar.
    progress = newProgress;
    // At 0 the bar keeps its text, such as INITIALISING; the first report above 0 clears it and
    // only the fill is shown.
    if (progress > 0.0)
        setProgressText ({});
    progressBar.repaint();
}

void FirmwareUpdateDialogueComponent::setUpdating()
{
    // Restates the notice, which setFailed may have replaced with a reason after an earlier
    // attempt.
    messageLabel.setText (juce::translate (soundStopsNotice), juce::dontSendNotification);
    setProgressText (juce::translate ("INITIALISING"));
    setUpdateButtonEnabled (false);
    setCancelButtonEnabled (false);
}

void FirmwareUpdateDialogueComponent::setComplete()
{
    messageLabel.setText ({}, juce::dontSendNotification);
    // OK replaces Update here. Its click is reported as cancelButtonPressed, which closes the
    // window once the state is finished.
    finishButton.setVisible (true);
    updateButton.setVisible (false);
    setProgressText (juce::translate ("COMPLETE"));
    setUpdateButtonEnabled (true);
    setCancelButtonEnabled (false);
}

void FirmwareUpdateDialogueComponent::setFailed (const juce::String& reason)
{
    // Resets the bar to empty, so a retry starts from 0.
    progress = 0.0;
    setProgressText (juce::translate ("FAILED"));
    messageLabel.setText (reason, juce::dontSendNotification);
    setUpdateButtonEnabled (true);
    setCancelButtonEnabled (true);
}

void FirmwareUpdateDialogueComponent::setProgressBarEnabled (bool enabled) { progressBar.setEnabled (enabled); }
void FirmwareUpdateDialogueComponent::setUpdateButtonEnabled (bool enabled) { updateButton.setEnabled (enabled); }
void FirmwareUpdateDialogueComponent::setCancelButtonEnabled (bool enabled) { cancelButton.setEnabled (enabled); }

void FirmwareUpdateDialogueComponent::addListener (Listener* listener) { listeners.add (listener); }
void FirmwareUpdateDialogueComponent::removeListener (Listener* listener) { listeners.remove (listener); }

void FirmwareUpdateDialogueComponent::setProgressText (const juce::String& text)
{
    progressText = text;
    progressBar.setTextToDisplay (text);
}

void FirmwareUpdateDialogueComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
    ScaledImages::drawWhole (g, background, 0, 0, getWidth(), getHeight());
}

void FirmwareUpdateDialogueComponent::resized()
{
    progressBar.setBounds (getWidth() / 2 - 151, 149, 302, 32);
    cancelButton.setBounds (44, 224, 120, 60);
    updateButton.setBounds (235, 224, 120, 60);
    finishButton.setBounds (235, 224, 120, 60);
    messageLabel.setBounds (24, 184, 352, 38);
}

void FirmwareUpdateDialogueComponent::buttonClicked (juce::Button* button)
{
    // A listener may close and delete the window during the call.
    const juce::Component::BailOutChecker checker (this);

    if (button == &updateButton)
        listeners.callChecked (checker, [this] (Listener& l)
                               { l.updateButtonPressed (this); });
    else if (button == &cancelButton || button == &finishButton)
        listeners.callChecked (checker, [this] (Listener& l)
                               { l.cancelButtonPressed (this); });
}

//==============================================================================
FirmwareUpdateDialog::FirmwareUpdateDialog (const juce::String& path, int vendor, int product)
    : juce::ResizableWindow (juce::translate ("Update Firmware"), windowColour, false)
    , firmwarePath (path)
    , vendorId (vendor)
    , productId (product)
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    centreWithSize (FirmwareUpdateDialogueComponent::width, FirmwareUpdateDialogueComponent::height);
    setBackgroundColour (windowColour);

    dialogue = new FirmwareUpdateDialogueComponent();
    dialogue->addListener (this);
    dialogue->setProgress (progressFraction);
    // false keeps the window at the size set above instead of resizing it to the content.
    setContentOwned (dialogue, false);

    // The window must be on the desktop to have a native handle, which makeDialogOf needs. With a
    // null owner, the window becomes a dialog of the program's active window, or of another one on
    // screen when there is one.
    addToDesktop();
    DesktopDialogs::makeDialogOf (*this, nullptr);
    initFirmwareUpdate();
}

FirmwareUpdateDialog::~FirmwareUpdateDialog()
{
    // The job's destructor waits for its thread; nothing it reports reaches this window after.
    if (job != nullptr)
        job->removeListener (this);
    job.reset();
    // The content still exists here, since the window deletes it only in its base destructor,
    // which runs after this one.
    dialogue->removeListener (this);
}

void FirmwareUpdateDialog::addListener (Listener* listener) { listeners.add (listener); }
void FirmwareUpdateDialog::removeListener (Listener* listener) { listeners.remove (listener); }

void FirmwareUpdateDialog::initFirmwareUpdate()
{
    if (job != nullptr)
        job->removeListener (this);

    job = std::make_unique<Ko40FirmwareUpdate>();
    jobUsed = false;
    progressFraction = 0.0;
    dialogState = ready;
    job->addListener (this); // reports 0 at once
}

void FirmwareUpdateDialog::updateButtonPressed (FirmwareUpdateDialogueComponent*)
{
    // Only ready starts an attempt and only finished closes; a click while updating is ignored.
    switch (dialogState)
    {
        case ready:
            startUpdate();
            break;
        case finished:
            close();
            break;
        default:
            break;
    }
}

void FirmwareUpdateDialog::startUpdate()
{
    // A job runs once: a second attempt gets a fresh one, made here and never from inside the
    // old job's own report.
    if (jobUsed)
        initFirmwareUpdate();

    // Marked used before program(), so even a refused start makes the next attempt build a fresh
    // job.
    jobUsed = true;
    dialogState = updating;
    dialogue->setUpdating();

    // For example, a file deleted since it was chosen gives noSuchFile and the reason "The
    // firmware file is no longer there: " followed by the path. started leaves the state as
    // updating and waits for the job's reports.
    switch (job->program (firmwarePath, vendorId, productId))
    {
        case Ko40FirmwareUpdate::started:
            return;
        case Ko40FirmwareUpdate::noSuchFile:
            failureReason = juce::translate ("The firmware file is no longer there") + ": " + firmwarePath;
            break;
        case Ko40FirmwareUpdate::notAFirmwareFile:
            failureReason = juce::translate ("The firmware file's name does not end in .bin") + ": " + firmwarePath;
            break;
        default:
            failureReason = juce::translate ("The update could not start.");
            break;
    }

    // Nothing was written: the window is ready again, and says why.
    dialogState = ready;
    // outcome is not touched, so it stays nothingWritten if no attempt has ever begun.
    dialogue->setFailed (failureReason);
}

void FirmwareUpdateDialog::cancelButtonPressed (FirmwareUpdateDialogueComponent*)
{
    // Cancel during a write is refused here as well as by the disabled button; in ready or
    // finished it closes the window.
    if (dialogState != updating)
        close();
}

void FirmwareUpdateDialog::userTriedToCloseWindow()
{
    // The title bar's close is Cancel: refused while the image is being written.
    if (dialogState != updating)
        close();
}

void FirmwareUpdateDialog::progressUpdate (int percent)
{
    // Floating-point division: 37 gives 0.37, where integer division would give 0.
    progressFraction = percent / 100.0;
    dialogue->setProgress (progressFraction);
}

void FirmwareUpdateDialog::complete (int result)
{
    // 0 is success; any other value is a failure.
    if (result == 0)
    {
        // Reports coalesce: the last one may never have said 100.
        outcome = Outcome::succeeded;
        failureReason = {};
        progressUpdate (100);
        dialogState = finished;
        dialogue->setComplete();
        return;
    }

    // The job stays until Update makes a fresh one: it is still inside its own report here.
    outcome = Outcome::failed;
    // The job's own reason is preferred; the generic line is used only when it gave none.
    failureReason = job->getFailureReason();
    if (failureReason.isEmpty())
        failureReason = juce::translate ("The firmware update failed. Try again, or power-cycle the unit.");
    // Back to ready so Update can start another attempt, which builds a fresh job because jobUsed
    // is still true.
    dialogState = ready;
    dialogue->setFailed (failureReason);
}

void FirmwareUpdateDialog::close()
{
    // A second close, for example from the title bar and then Cancel, does nothing, so listeners
    // are told only once.
    if (closing)
        return;

    closing = true;
    // Hidden at once so the user sees the window go, while deleting it is left to a listener.
    setVisible (false);

    // Told once the click that closed the window has returned, so a listener may delete it.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<FirmwareUpdateDialog> (this)]
                                     {
                                         // The window may have been deleted before this message
                                         // ran.
                                         if (safe == nullptr)
                                             return;
                                         // Stops calling further listeners once one of them
                                         // deletes the window.
                                         const juce::Component::BailOutChecker checker (safe.getComponent());
                                         safe->listeners.callChecked (checker, [] (Listener& l)
                                                                      { l.firmwareUpdateClosed(); }); });
}
