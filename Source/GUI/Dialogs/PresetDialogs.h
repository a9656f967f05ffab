#pragma once

#include "GUI/ScreenArtwork.h"
#include "GUI/Widgets/ComponentMouseEvent.h"
#include "GUI/Widgets/ImageButtons.h"
#include "GUI/Widgets/Labels.h"
#include "GUI/Widgets/TextEditorWithPlaceholder.h"
#include "Persistence/SaveRestore.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class HalvornInterface;
class WindowContent;

//==============================================================================
/** The save dialog's content: save to a file of one's choice, or as a named preset. */
class SavePresetDialogueComponent : public juce::Component,
                                    public juce::Button::Listener,
                                    public SavePresetDialogueComponentImages
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void saveFileClicked() {}
        virtual void savePresetClicked() {}
        virtual void cancelClicked() {}
    };

    SavePresetDialogueComponent();
    ~SavePresetDialogueComponent() override;

    void addListener (Listener*);
    void removeListener (Listener*);

    /** What was typed, trimmed; empty while the field shows only its hint. */
    juce::String getPresetName() const;
    juce::File getDestinationFile() const { return destinationFile; }

    /** A short line under the name field that says why nothing was saved; empty hides it. */
    void showProblem (const juce::String& text);
    juce::String getProblemText() const { return problemLabel.getText(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    bool keyPressed (const juce::KeyPress&) override;

    juce::TextEditor& getNameEditor() { return nameEditor; }
    juce::Button& getBrowseButton() { return browseButton; }
    juce::Button& getCancelButton() { return cancelButton; }
    juce::Button& getSaveButton() { return saveButton; }

    static constexpr int width = 400, height = 300;

private:
    void chooseDestinationFile();

    juce::ListenerList<Listener> listeners;
    BrowseButton browseButton;
    TextEditorWithPlaceholder nameEditor { "Name Editor", "Name" };
    CancelButton cancelButton;
    LargeSaveButton saveButton;
    juce::Label problemLabel { "Problem Label", {} };
    juce::File destinationFile;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::Image background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SavePresetDialogueComponent)
};

/** Runs the save dialog modally and saves through SaveRestore. A refused name or file keeps the
    dialog open and says why. */
class SavePresetDialog : public SavePresetDialogueComponent::Listener
{
public:
    /** The folder holds the preset folder; the user's own unless given (tests give another). */
    SavePresetDialog (HalvornInterface* interface, WindowContent* content, const juce::File& folder = SaveRestore::getDefaultFolder());
    ~SavePresetDialog() override;

    /** Runs the dialog, centred on the parent; returns 0. Once it returns nothing is touched, as
        the interface may be going (an unplug ends the dialog with every other modal state). */
    int showModalDialog (juce::Component* parent);

    SavePresetDialogueComponent* getContent() const { return content.get(); }

    void saveFileClicked() override;
    void savePresetClicked() override;
    void cancelClicked() override;

private:
    void close (int result);

    std::unique_ptr<SavePresetDialogueComponent> content;
    HalvornInterface* interface;
    WindowContent* windowContent;
    SaveRestore saveRestore;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SavePresetDialog)
};

//==============================================================================
class LoadPresetDialogueComponent;

/** The list of presets: one editable label a row. The presets are read again at the start of
    every action; selection, load, rename and delete act on the presets the rows show. */
class PresetsListBox : public juce::ListBox,
                       public juce::ListBoxModel,
                       public juce::Label::Listener,
                       public CustomLabel::Listener,
                       public ComponentMouseEvent::Listener
{
public:
    PresetsListBox (LoadPresetDialogueComponent& owner, SaveRestore& saveRestore);
    ~PresetsListBox() override;

    /** Reads the preset folder again and shows what it holds. */
    void refresh();

    /** The presets as the rows show them. */
    const std::vector<SaveRestore::PresetEntry>& getPresets() const { return presets; }

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;

    /** Loads the row's preset (through the dialog, which then closes). */
    void loadPreset (int row);
    /** Deletes the row's own preset file, no other preset of the same name. */
    void deletePreset (int row);
    /** Deletes the presets of every selected row and clears the selection. */
    void deleteSelectedPresets();

    void labelTextChanged (juce::Label*) override;
    void editorHidden (CustomLabel*) override;
    void componentClicked (const juce::MouseEvent&) override;

    bool keyPressed (const juce::KeyPress&) override;

    /** The row's label, while the row is on screen. */
    CustomLabel* getLabelForRow (int row) const;

private:
    void startRename (CustomLabel& label, int row);
    void finishRename (juce::Label* label);
    juce::String renameProblem (const SaveRestore::PresetEntry& entry, const juce::String& newName) const;

    LoadPresetDialogueComponent& owner;
    SaveRestore& saveRestore;
    std::vector<SaveRestore::PresetEntry> presets;
    ComponentMouseEvent clickWatcher;
    juce::Component::SafePointer<CustomLabel> renamingLabel;
    SaveRestore::PresetEntry renamingPreset;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsListBox)
};

/** The load-and-manage dialog's content: open a file, or load, rename and delete presets. */
class LoadPresetDialogueComponent : public juce::Component,
                                    public juce::Button::Listener,
                                    public LoadPresetDialogueComponentImages
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void done() {}
        virtual void loadFile (juce::File) {}
        virtual void loadPreset (const juce::String& name) {}
        /** The row's own file; by its name unless the listener tells files apart. */
        virtual void loadPresetFile (const SaveRestore::PresetEntry& preset) { loadPreset (preset.name); }
    };

    explicit LoadPresetDialogueComponent (SaveRestore& saveRestore);
    ~LoadPresetDialogueComponent() override;

    void addListener (Listener*);
    void removeListener (Listener*);

    void presetDoubleClicked (const SaveRestore::PresetEntry& preset);

    /** A short line under the list that says why an action did nothing; empty hides it. */
    void showProblem (const juce::String& text);
    juce::String getProblemText() const { return problemLabel.getText(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    PresetsListBox& getPresetList() { return presetList; }
    juce::Button& getBrowseButton() { return browseButton; }
    juce::Button& getCancelButton() { return cancelButton; }
    juce::Button& getOkButton() { return okButton; }
    juce::Button& getDeleteButton() { return deleteButton; }

    static constexpr int width = 400, height = 600;

private:
    friend class PresetsListBox;
    void chooseFileToLoad();
    void loadPresetEntry (const SaveRestore::PresetEntry& preset);

    juce::ListenerList<Listener> listeners;
    BrowseButton browseButton;
    PresetsListBox presetList;
    CancelButton cancelButton;
    OkButton okButton;
    DeleteButton deleteButton;
    juce::Label problemLabel { "Problem Label", {} };
    std::unique_ptr<juce::FileChooser> chooser;
    juce::Image background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoadPresetDialogueComponent)
};

/** Runs the load-and-manage dialog modally. A file that is not a Ko40 configuration, or a preset
    that is no longer there, keeps the dialog open and says why. */
class ManagePresetsDialogWindow : public LoadPresetDialogueComponent::Listener
{
public:
    /** The folder holds the preset folder; the user's own unless given (tests give another). */
    ManagePresetsDialogWindow (HalvornInterface* interface, WindowContent* content, const juce::File& folder = SaveRestore::getDefaultFolder());
    ~ManagePresetsDialogWindow() override;

    /** Runs the dialog, centred on the parent; returns an empty string. Once it returns nothing
        is touched, as the interface may be going. */
    juce::String showModalDialog (juce::Component* parent);

    /** The content while the dialog is shown, and after. */
    LoadPresetDialogueComponent* getContent() const { return content.get(); }

    void done() override;
    void loadFile (juce::File) override;
    void loadPresetFile (const SaveRestore::PresetEntry& preset) override;

private:
    void close (int result);

    SaveRestore saveRestore;
    std::unique_ptr<LoadPresetDialogueComponent> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ManagePresetsDialogWindow)
};
