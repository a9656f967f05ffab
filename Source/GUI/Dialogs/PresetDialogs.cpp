/*
 * Runs two preset dialogs over a SaveRestore. SavePresetDialogueComponent collects a trimmed name
 * or a chosen file and tells SavePresetDialog, which checks it, refuses duplicates, saves and
 * closes with 1, or writes the reason into the red problem line. LoadPresetDialogueComponent hosts
 * a PresetsListBox that lists SaveRestore's preset entries and turns clicks into selecting,
 * loading, renaming and deleting. ManagePresetsDialogWindow listens, restores the chosen preset or
 * file and closes with 1; Cancel, or OK with nothing selected, closes with 0. Both file choosers
 * run asynchronously and report back only while their component still exists.
 */
#include "PresetDialogs.h"

#include "Model/ChangeHistory.h"

#include "App/WindowContent.h"
#include "GUI/ScaledImages.h"
#include "ModalDialogs.h"

#include <algorithm>

namespace
{
// Puts the name between two fixed UTF-8 marks; each message below that names a preset or a file
// uses it.
juce::String quoted (const juce::String& name)
{
    return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9c")) + name + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d"));
}

/** Why SaveRestore would refuse the name, for both saving and renaming. */
juce::String nameRuleProblem (const juce::String& name)
{
    // Checked before the length rule; both callers pass trimmed text, so a name made only of
    // spaces fails here.
    if (name.isEmpty())
        return juce::translate ("Type a name for the preset.");
    // length counts characters, not UTF-8 bytes.
    if (name.length() > SaveRestore::maximumPresetNameLength)
        return juce::translate ("A preset name has at most 64 characters.");
    return {};
}
} // namespace

//==============================================================================
SavePresetDialogueComponent::SavePresetDialogueComponent()
    : juce::Component ("Save Preset Dialogue Component")
    , background (ScaledImages::picture (savePreset_800x600_png, savePreset_800x600_pngSize))
{
    nameEditor.setMultiLine (false);
    nameEditor.setReturnKeyStartsNewLine (false);
    nameEditor.setReadOnly (false);
    nameEditor.setScrollbarsShown (true);
    nameEditor.setCaretVisible (true);
    nameEditor.setPopupMenuEnabled (true);
    // Return and escape pass on: keyPressed turns return into Save, and the window closes on
    // escape.
    nameEditor.setEscapeAndReturnKeysConsumed (false);
    nameEditor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    // Fully transparent, so the background picture shows through the field.
    nameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00ffffff));
    nameEditor.setColour (juce::TextEditor::highlightColourId, juce::Colours::grey);
    nameEditor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    nameEditor.setColour (juce::CaretComponent::caretColourId, juce::Colours::grey);
    nameEditor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    nameEditor.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    // Any edit clears the problem line, so an old message does not linger over changed text.
    nameEditor.onTextChange = [this]
    { showProblem ({}); };

    setUpProblemLabel (problemLabel);

    for (auto* child : std::initializer_list<juce::Component*> { &browseButton, &nameEditor, &cancelButton, &saveButton, &problemLabel })
        addAndMakeVisible (child);

    // Browse, cancel and save all report to buttonClicked.
    for (auto* button : std::initializer_list<juce::Button*> { &browseButton, &cancelButton, &saveButton })
        button->addListener (this);

    setSize (width, height);
}

SavePresetDialogueComponent::~SavePresetDialogueComponent() = default;

void SavePresetDialogueComponent::addListener (Listener* listener) { listeners.add (listener); }
void SavePresetDialogueComponent::removeListener (Listener* listener) { listeners.remove (listener); }

juce::String SavePresetDialogueComponent::getPresetName() const
{
    // Trimmed, so "  Pad  " is checked and saved as "Pad", and a name of spaces alone becomes
    // empty.
    return nameEditor.getText().trim();
}

void SavePresetDialogueComponent::showProblem (const juce::String& text)
{
    problemLabel.setText (text, juce::dontSendNotification);
}

void SavePresetDialogueComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
    ScaledImages::drawWhole (g, background, 0, 0, getWidth(), getHeight());
}

void SavePresetDialogueComponent::resized()
{
    // Fixed pixel places fitted to the background picture; only the two bottom buttons follow the
    // height, 84 pixels above the bottom edge.
    browseButton.setBounds (180, 62, 40, 45);
    nameEditor.setBounds (56, 153, 288, 24);
    problemLabel.setBounds (40, 184, 320, 26);
    cancelButton.setBounds (43, getHeight() - 84, 120, 60);
    saveButton.setBounds (237, getHeight() - 84, 120, 60);
}

void SavePresetDialogueComponent::buttonClicked (juce::Button* button)
{
    // Browse tells no listener yet; saveFileClicked follows only when the chooser returns a file.
    if (button == &browseButton)
        chooseDestinationFile();
    else if (button == &saveButton)
        listeners.call ([] (Listener& l)
                        { l.savePresetClicked(); });
    else if (button == &cancelButton)
        listeners.call ([] (Listener& l)
                        { l.cancelClicked(); });
}

// Return anywhere in the component acts as the Save button; other keys return false and go on to
// the parent.
bool SavePresetDialogueComponent::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::returnKey)
        return false;

    buttonClicked (&saveButton);
    return true;
}

void SavePresetDialogueComponent::chooseDestinationFile()
{
    // Kept as a member because the chooser must outlive this call while it runs asynchronously; a
    // second browse replaces the first chooser.
    chooser = std::make_unique<juce::FileChooser> (juce::translate ("Save Settings"));
    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::warnAboutOverwriting;

    chooser->launchAsync (flags, [safe = juce::Component::SafePointer<SavePresetDialogueComponent> (this)] (const juce::FileChooser& fc)
                          {
                              // Cancelled, or the dialog ended (an unplug ends every modal state).
                              if (safe == nullptr || fc.getResult() == juce::File())
                                  return;

                              // Stored before listeners are told, since saveFileClicked reads it
                              // back through getDestinationFile.
                              safe->destinationFile = fc.getResult();
                              safe->listeners.call ([] (Listener& l)
                                                    { l.saveFileClicked(); }); });
}

//==============================================================================
SavePresetDialog::SavePresetDialog (HalvornInterface* audioInterface, WindowContent* content_, const juce::File& folder)
    : content (std::make_unique<SavePresetDialogueComponent>())
    , interface (audioInterface)
    , windowContent (content_)
    , saveRestore (audioInterface, content_, folder)
{
    // Registered here for the component's save, file and cancel calls; the destructor removes it.
    content->addListener (this);
}

SavePresetDialog::~SavePresetDialog()
{
    content->removeListener (this);
}

int SavePresetDialog::showModalDialog (juce::Component* parent)
{
    // The name editor takes the keyboard, so the user can type a name at once and press return to
    // save.
    runDialogModally (*content, parent, juce::translate ("Save Preset"), &content->getNameEditor());
    return 0;
}

// Nothing happens when no dialog holds the component.
void SavePresetDialog::close (int result)
{
    closeDialogOf (content.get(), result);
}

void SavePresetDialog::saveFileClicked()
{
    const auto file = content->getDestinationFile();

    // The file's name becomes the preset's name, so it is held to the same rules.
    if (file.getFileNameWithoutExtension().isEmpty())
    {
        content->showProblem (juce::translate ("That file name cannot name a preset."));
        return;
    }

    // In the preset folder the file becomes a preset: one file for each name, as a save by name.
    const auto name = file.getFileNameWithoutExtension().substring (0, SaveRestore::maximumPresetNameLength);
    // The stem was cut above to at most maximumPresetNameLength characters. Only in the preset
    // folder is that name matched: another file holding the same preset name is refused, while the
    // chosen file itself may be overwritten, as the chooser already warned.
    if (file.getParentDirectory() == saveRestore.getPresetFolder())
    {
        for (const auto& preset : saveRestore.listPresetEntries())
        {
            if (preset.name == name && preset.file != file)
            {
                content->showProblem (juce::translate ("A preset named") + " " + quoted (name) + " " + juce::translate ("already exists."));
                return;
            }
        }
    }

    // On failure the message names the file and the dialog stays open for another try.
    if (! saveRestore.saveToFile (file, {}))
    {
        content->showProblem (juce::translate ("The settings could not be saved to") + " " + quoted (file.getFileName()) + ".");
        return;
    }

    // Only a successful save closes, with result 1.
    close (1);
}

void SavePresetDialog::savePresetClicked()
{
    const auto name = content->getPresetName();

    // Rules first, then duplicates, then the write: a save by name refuses an existing name
    // instead of overwriting it.
    if (auto problem = nameRuleProblem (name); problem.isNotEmpty())
    {
        content->showProblem (problem);
        return;
    }

    if (saveRestore.presetExists (name))
    {
        content->showProblem (juce::translate ("A preset named") + " " + quoted (name) + " " + juce::translate ("already exists."));
        return;
    }

    // A failed write keeps the dialog open with the typed name still in place.
    if (! saveRestore.savePreset (name))
    {
        content->showProblem (juce::translate ("The preset could not be saved."));
        return;
    }

    close (1);
}

void SavePresetDialog::cancelClicked()
{
    // Cancel closes with 0.
    close (0);
}

//==============================================================================
PresetsListBox::PresetsListBox (LoadPresetDialogueComponent& ownerComponent, SaveRestore& files)
    : juce::ListBox ("Preset List", nullptr)
    , owner (ownerComponent)
    , saveRestore (files)
{
    // Multiple selection serves deleting several presets at once; clicks on the row labels reach
    // componentClicked through clickWatcher.
    setComponentID ("Preset List Component");
    setMultipleSelectionEnabled (true);
    setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::ListBox::textColourId, juce::Colours::white);
    clickWatcher.addListener (this);
    setModel (this);
    // Fills presets, so the list shows the folder's presets at once.
    refresh();
}

PresetsListBox::~PresetsListBox()
{
    clickWatcher.removeListener (this);
    // The rows' labels go before the click watcher they refer to.
    setModel (nullptr);
}

void PresetsListBox::refresh()
{
    // A selection kept over rows that moved would point at presets the user never chose.
    auto entries = saveRestore.listPresetEntries();
    // Entries match when both name and file match; the four-iterator std::equal also fails when
    // the lengths differ, so any added, removed or moved preset drops the selection.
    const auto same = [] (const SaveRestore::PresetEntry& a, const SaveRestore::PresetEntry& b)
    { return a.name == b.name && a.file == b.file; };
    if (! std::equal (entries.begin(), entries.end(), presets.begin(), presets.end(), same))
        deselectAllRows();

    presets = std::move (entries);
    // updateContent makes the list ask getNumRows and refreshComponentForRow again for the new
    // entries.
    updateContent();
    repaint();
}

int PresetsListBox::getNumRows()
{
    return (int) presets.size();
}

void PresetsListBox::paintListBoxItem (int, juce::Graphics& g, int, int, bool selected)
{
    // Paints only the selection shading; each row's label draws the text.
    if (selected)
        g.fillAll (juce::Colours::grey);
}

juce::Component* PresetsListBox::refreshComponentForRow (int row, bool selected, juce::Component* existing)
{
    // The list hands over the row's old component: kept if it is reused, deleted otherwise.
    std::unique_ptr<juce::Component> old (existing);

    // Rows outside the list get no component; the old one is deleted by the unique_ptr on return.
    if (row < 0 || row >= (int) presets.size())
        return nullptr;

    // The old component is reused only when it is a CustomLabel; anything else is deleted and a
    // new label is wired to the click watcher and to this object as its listener.
    auto* label = dynamic_cast<CustomLabel*> (old.get());

    if (label == nullptr)
    {
        old.reset();
        label = new CustomLabel ({}, presets[(size_t) row].name);
        label->addMouseListener (&clickWatcher, false);
        label->addListener (this);
    }
    else
    {
        // release hands ownership back to the list, which receives the same label as the return
        // value.
        old.release();
        // A label being renamed keeps what the user is typing instead of the stored name.
        if (! label->isBeingEdited())
            label->setText (presets[(size_t) row].name, juce::dontSendNotification);
    }

    // The list opens the editor itself, so the label's own clicks never do.
    label->setEditable (false);
    // Labels move between rows as the list scrolls, so the row each one currently shows is stored
    // here for componentClicked.
    label->getProperties().set ("row", row);
    // Text is 70% of the row height: rows 20 pixels high get a 14-point font.
    label->setFont (juce::Font ((float) getRowHeight() * 0.7f));
    label->setColour (juce::Label::backgroundColourId, selected ? juce::Colours::grey : juce::Colours::transparentBlack);
    label->setColour (juce::Label::textColourId, juce::Colours::white);
    label->setColour (juce::Label::textWhenEditingColourId, juce::Colours::white);
    label->setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0xff303030));
    label->setColour (juce::Label::outlineWhenEditingColourId, juce::Colours::grey);
    label->setColour (juce::TextEditor::highlightColourId, juce::Colours::grey);
    label->setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    label->setColour (juce::CaretComponent::caretColourId, juce::Colours::white);
    return label;
}

CustomLabel* PresetsListBox::getLabelForRow (int row) const
{
    // Null when the row has no component on screen or that component is not a CustomLabel.
    return dynamic_cast<CustomLabel*> (getComponentForRowNumber (row));
}

void PresetsListBox::loadPreset (int row)
{
    // Out-of-range rows, -1 among them, do nothing.
    if (row < 0 || row >= (int) presets.size())
        return;

    owner.loadPresetEntry (presets[(size_t) row]);
}

void PresetsListBox::deletePreset (int row)
{
    if (row < 0 || row >= (int) presets.size())
        return;

    // Copied, because refresh replaces presets.
    const auto preset = presets[(size_t) row];
    deselectAllRows();

    // A failure goes to the owner's problem line; the list is read again either way.
    if (! saveRestore.deletePresetFile (preset))
        owner.showProblem (quoted (preset.name) + " " + juce::translate ("could not be deleted."));

    refresh();
}

void PresetsListBox::deleteSelectedPresets()
{
    // What the rows showed when the user chose them; SaveRestore deletes a file only while it
    // still holds that preset, so a folder changed meanwhile costs no other preset.
    std::vector<SaveRestore::PresetEntry> chosen;
    const auto selected = getSelectedRows();

    // Rows that no longer fall inside presets are skipped.
    for (int i = 0; i < selected.size(); ++i)
        if (const auto row = selected[i]; row >= 0 && row < (int) presets.size())
            chosen.push_back (presets[(size_t) row]);

    // The rows below move up into the emptied places; they are not chosen.
    deselectAllRows();

    // One failure gets its own sentence; three give "3 presets could not be deleted."
    int failed = 0;
    for (const auto& preset : chosen)
        if (! saveRestore.deletePresetFile (preset))
            ++failed;

    if (failed > 0)
        owner.showProblem (failed == 1 ? juce::translate ("A preset could not be deleted.")
                                       : juce::String (failed) + " " + juce::translate ("presets could not be deleted."));

    refresh();
}

void PresetsListBox::componentClicked (const juce::MouseEvent& e)
{
    // Only clicks on a row label count; clicks into a label's open editor are left to the editor.
    auto* label = dynamic_cast<CustomLabel*> (e.eventComponent);

    if (label == nullptr || label->isBeingEdited())
        return;

    // The row stored by refreshComponentForRow; one outside presets is ignored.
    const int row = label->getProperties()["row"];
    if (row < 0 || row >= (int) presets.size())
        return;

    // A click on a valid row clears the problem line.
    owner.showProblem ({});

    // The order decides the gesture: a modifier key extends the selection, a double click loads, a
    // click on an unselected row or within a multi-row selection selects that row alone, and a
    // click on the only selected row starts renaming.
    if (e.mods.isAnyModifierKeyDown())
        selectRowsBasedOnModifierKeys (row, e.mods, true);
    else if (e.getNumberOfClicks() >= 2)
        owner.presetDoubleClicked (presets[(size_t) row]);
    else if (! isRowSelected (row) || getNumSelectedRows() != 1)
        selectRow (row);
    else
        startRename (*label, row);
}

void PresetsListBox::startRename (CustomLabel& label, int row)
{
    renamingLabel = &label;
    // A copy of the entry, so a refresh while the editor is open cannot change which preset is
    // renamed.
    renamingPreset = presets[(size_t) row];
    // Added just for this edit; editorHidden removes it.
    label.addCustomLabelListener (this);
    label.showEditor();
}

// Both editorHidden and labelTextChanged call finishRename; the first call clears renamingLabel,
// so the second does nothing.
void PresetsListBox::editorHidden (CustomLabel* label)
{
    label->removeCustomLabelListener (this);
    // Return and a click elsewhere have put the typed name into the label by now; escape has not.
    finishRename (label);
}

juce::String PresetsListBox::renameProblem (const SaveRestore::PresetEntry& preset, const juce::String& newName) const
{
    // The same rules as saving by name, followed by checks that only a rename makes.
    if (auto problem = nameRuleProblem (newName); problem.isNotEmpty())
        return problem;

    if (newName.containsAnyOf ("/\\"))
        return juce::translate ("A preset name cannot hold / or \\.");

    if (saveRestore.presetExists (newName))
        return juce::translate ("A preset named") + " " + quoted (newName) + " " + juce::translate ("already exists.");

    // Another file already at the rename target blocks the rename; the preset's own file there
    // does not.
    if (const auto target = saveRestore.getRenameTarget (newName); target.exists() && target != preset.file)
        return juce::translate ("The preset folder already holds a file named") + " " + quoted (target.getFileName()) + ".";

    return {};
}

void PresetsListBox::labelTextChanged (juce::Label* label)
{
    finishRename (label);
}

void PresetsListBox::finishRename (juce::Label* label)
{
    // Ignores a null label, a label not being renamed, and a second call for the same edit.
    if (label == nullptr || label != renamingLabel.getComponent())
        return;

    renamingLabel = nullptr;
    const auto preset = renamingPreset;
    // Trimmed like a name typed for saving.
    const auto newName = label->getText().trim();

    // An unchanged name, which escape leaves behind, renames nothing but still deselects and
    // re-reads.
    if (newName != preset.name)
    {
        auto problem = renameProblem (preset, newName);

        if (problem.isEmpty() && ! saveRestore.renamePresetFile (preset, newName))
            problem = juce::translate ("The preset could not be renamed.");

        // An empty problem clears the line after a successful rename.
        owner.showProblem (problem);
    }

    // Read again: the row shows the new name, or the old one when the rename failed.
    deselectAllRows();
    refresh();
}

bool PresetsListBox::keyPressed (const juce::KeyPress& key)
{
    // Escape clears a selection first; with none it closes the dialog.
    if (key == juce::KeyPress::escapeKey && getNumSelectedRows() > 0)
    {
        deselectAllRows();
        return true;
    }

    return juce::ListBox::keyPressed (key);
}

//==============================================================================
LoadPresetDialogueComponent::LoadPresetDialogueComponent (SaveRestore& saveRestore)
    : juce::Component ("Load Preset Dialogue Component")
    , presetList (*this, saveRestore)
    , background (ScaledImages::picture (loadPresetv2_800x1200_png, loadPresetv2_800x1200_pngSize))
{
    setUpProblemLabel (problemLabel);

    // Children are stacked in the order they are added.
    for (auto* child : std::initializer_list<juce::Component*> { &browseButton, &presetList, &cancelButton, &okButton, &deleteButton, &problemLabel })
        addAndMakeVisible (child);

    for (auto* button : std::initializer_list<juce::Button*> { &browseButton, &cancelButton, &okButton, &deleteButton })
        button->addListener (this);

    setSize (width, height);
}

LoadPresetDialogueComponent::~LoadPresetDialogueComponent() = default;

void LoadPresetDialogueComponent::addListener (Listener* listener) { listeners.add (listener); }
void LoadPresetDialogueComponent::removeListener (Listener* listener) { listeners.remove (listener); }

void LoadPresetDialogueComponent::presetDoubleClicked (const SaveRestore::PresetEntry& preset)
{
    // A double click loads the same way as OK with one row selected.
    loadPresetEntry (preset);
}

void LoadPresetDialogueComponent::loadPresetEntry (const SaveRestore::PresetEntry& preset)
{
    // Each listener is called in turn with the same entry.
    listeners.call ([&preset] (Listener& l)
                    { l.loadPresetFile (preset); });
}

void LoadPresetDialogueComponent::showProblem (const juce::String& text)
{
    problemLabel.setText (text, juce::dontSendNotification);
}

void LoadPresetDialogueComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
    ScaledImages::drawWhole (g, background, 0, 0, getWidth(), getHeight());
}

void LoadPresetDialogueComponent::resized()
{
    browseButton.setBounds (180, 62, 40, 45);
    presetList.setBounds (50, 152, 300, 328);
    problemLabel.setBounds (40, 486, 320, 26);
    cancelButton.setBounds (43, getHeight() - 84, 120, 60);
    okButton.setBounds (237, getHeight() - 84, 120, 60);
    // The delete button is centred: 40 wide and starting 20 left of the middle, so on a 400-wide
    // component it spans 180 to 220.
    deleteButton.setBounds (getWidth() / 2 - 20, getHeight() - 72, 40, 40);
}

void LoadPresetDialogueComponent::buttonClicked (juce::Button* button)
{
    // Every button clears the problem line first, so any new message replaces the old one.
    showProblem ({});

    if (button == &browseButton)
    {
        chooseFileToLoad();
    }
    else if (button == &okButton)
    {
        // The rows as the user chose them: read again, a row could name another preset.
        const auto selected = presetList.getNumSelectedRows();

        // Exactly one selected row loads; several get a message; none closes the dialog as Cancel
        // does.
        if (selected == 1)
            presetList.loadPreset (presetList.getSelectedRow());
        else if (selected > 1)
            showProblem (juce::translate ("Choose one preset to load."));
        else
            listeners.call ([] (Listener& l)
                            { l.done(); });
    }
    else if (button == &cancelButton)
    {
        listeners.call ([] (Listener& l)
                        { l.done(); });
    }
    else if (button == &deleteButton)
    {
        presetList.deleteSelectedPresets();
    }
}

void LoadPresetDialogueComponent::chooseFileToLoad()
{
    // A member for the same reason as the save chooser: it must outlive this call.
    chooser = std::make_unique<juce::FileChooser> (juce::translate ("Load Settings"));
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    chooser->launchAsync (flags, [safe = juce::Component::SafePointer<LoadPresetDialogueComponent> (this)] (const juce::FileChooser& fc)
                          {
                              // Cancelled, or the dialog ended (an unplug ends every modal state).
                              if (safe == nullptr || fc.getResult() == juce::File())
                                  return;

                              const auto file = fc.getResult();
                              safe->listeners.call ([&file] (Listener& l)
                                                    { l.loadFile (file); }); });
}

//==============================================================================
ManagePresetsDialogWindow::ManagePresetsDialogWindow (HalvornInterface* interface, WindowContent* content_, const juce::File& folder)
    : saveRestore (interface, content_, folder)
{
}

ManagePresetsDialogWindow::~ManagePresetsDialogWindow()
{
    // content is null when the dialog was never shown.
    if (content != nullptr)
        content->removeListener (this);
}

juce::String ManagePresetsDialogWindow::showModalDialog (juce::Component* parent)
{
    // A fresh component for each showing, so the list reads the folder anew each time.
    content = std::make_unique<LoadPresetDialogueComponent> (saveRestore);
    content->addListener (this);
    runDialogModally (*content, parent, juce::translate ("Presets"));
    return {};
}

void ManagePresetsDialogWindow::close (int result)
{
    closeDialogOf (content.get(), result);
}

void ManagePresetsDialogWindow::done()
{
    close (0);
}

void ManagePresetsDialogWindow::loadFile (juce::File file)
{
    // readDocument sets problem when it returns null.
    auto problem = SaveRestore::ReadProblem::none;
    auto document = SaveRestore::readDocument (file, &problem);

    if (document == nullptr)
    {
        const auto name = quoted (file.getFileName());

        switch (problem)
        {
            case SaveRestore::ReadProblem::missing:
                content->showProblem (name + " " + juce::translate ("is not there."));
                break;
            case SaveRestore::ReadProblem::unreadable:
                content->showProblem (name + " " + juce::translate ("cannot be read."));
                break;
            // A null document with no recorded reason, one too large and one that is not a
            // document all get the same message.
            case SaveRestore::ReadProblem::none:
            case SaveRestore::ReadProblem::tooLarge:
            case SaveRestore::ReadProblem::notADocument:
                content->showProblem (name + " " + juce::translate ("is not a Ko40 configuration."));
                break;
        }
        return;
    }

    // Read once and applied from what was read, so the file checked is the file applied.
    const ChangeHistory::NamedStep step (juce::translate ("Load File") + " " + quoted (file.getFileName()));
    saveRestore.restoreMainElement (document.get());
    close (1);
}

void ManagePresetsDialogWindow::loadPresetFile (const SaveRestore::PresetEntry& preset)
{
    // Created before restoring, so the step exists whether or not the restore succeeds.
    const ChangeHistory::NamedStep step (juce::translate ("Load Preset") + " " + quoted (preset.name));
    if (! saveRestore.restorePresetFile (preset))
    {
        content->showProblem (quoted (preset.name) + " " + juce::translate ("is no longer there."));
        // The preset has gone; reading the folder again removes its row.
        content->getPresetList().refresh();
        return;
    }

    close (1);
}
