#pragma once

#include <juce_core/juce_core.h>

class HalvornInterface;

/** Reads and writes the mixer set-up as XML documents: the working state (state.xml) and named
    presets in the preset folder and its subfolders. Built on the spot whenever a document is
    saved or loaded; it owns nothing and keeps no state. */
class SaveRestore
{
public:
    /** The window's share of the working state (which panels show, where the window is). */
    class Content
    {
    public:
        virtual ~Content() = default;
        virtual void serialiseSettings (juce::XmlElement* element) = 0;
        virtual void restoreSerialisedSettings (juce::XmlElement element) = 0;
        /** After a document's device part was applied: the models now hold what it restored. */
        virtual void deviceSettingsRestored() {}
    };

    /** Content may be null (no window): the "gui" part is then neither written nor applied.
        The folder holds state.xml and presets/. */
    SaveRestore (HalvornInterface* interface, Content* content, const juce::File& folder = getDefaultFolder());

    /** $XDG_CONFIG_HOME/Halvorn/Ko40 when that variable holds an absolute path, otherwise
        ~/.config/Halvorn/Ko40. */
    static juce::File getDefaultFolder();

    juce::File getStateFile() const { return stateFile; }

    /** Every write below is whole or nothing: on false the previous file is as it was. */
    bool saveState();
    /** Saves the working state only when it differs from `lastSaved`, the text of the last
        state saved this way, which it then holds. True when the file holds the state. */
    bool saveStateIfChanged (juce::String& lastSaved);
    /** The working state as saveStateIfChanged compares it. */
    juce::String getStateText() const;
    /** Applies the working state, if there is one that is accepted. */
    bool restoreState();

    /** Writes a preset document; an empty name takes the file's name without extension (cut
        to the longest preset name). A name that is not a valid preset name is refused. */
    bool saveToFile (const juce::File& file, const juce::String& name);
    /** Saves under the name's file name; when that file holds a preset of another name (Drums
        and DRUMS share drums.xml), the preset gets a file of its own: drums-2.xml, ... Saving
        a name again replaces its own file. */
    bool savePreset (const juce::String& name);
    /** Applies an accepted document; false (and nothing changed) for anything else. */
    bool restoreFromFile (const juce::File& file);

    /** Applies every preset of this name, in scan order, so the last one wins; false when
        there was none. */
    bool restorePreset (const juce::String& name);
    /** Appends the name of every preset found, duplicates included. A file reached twice (a
        link, a second name) counts once; linked folders are not entered. */
    void listPresets (juce::Array<juce::String>& names) const;
    bool presetExists (const juce::String& name) const;
    /** Deletes every preset of that name; false when none was found or one could not be
        deleted. */
    bool deletePreset (const juce::String& name);
    /** Renames the first preset of that name and moves it to a file named as typed: the new
        file is written first and the old one removed after, so either both name and file
        change or nothing does. A name that is not a valid preset name, that would leave the
        preset folder, or whose file is another preset's, fails. */
    bool renamePreset (const juce::String& oldName, const juce::String& newName);

    /** One preset as the folder scan finds it: its name and the file that holds it. */
    struct PresetEntry
    {
        juce::String name;
        juce::File file;
    };

    /** Every preset found, in the order of listPresets, each with its own file. */
    std::vector<PresetEntry> listPresetEntries() const;
    juce::File getPresetFolder() const { return presetFolder; }
    /** Restores the one preset that file holds under that name (not another file of the same
        name); false when the file no longer holds it. */
    bool restorePresetFile (const PresetEntry& preset);
    /** Deletes the one preset held by that file (with any other names of the same file), and
        only while it still holds a preset of that name; presets sharing its name stay. */
    bool deletePresetFile (const PresetEntry& entry);
    /** Renames the one preset held by that file, by the rules of renamePreset. */
    bool renamePresetFile (const PresetEntry& entry, const juce::String& newName);

    /** The file renamePreset would move a preset to, so a caller can say why a rename fails. */
    juce::File getRenameTarget (const juce::String& newName) const { return inPresetFolder (newName + ".xml"); }

    /** Long enough for any name a person types; short enough that a document always stays
        far below maximumDocumentSize. */
    static constexpr int maximumPresetNameLength = 64;
    /** Not empty, and at most maximumPresetNameLength characters. */
    static bool isValidPresetName (const juce::String& name);

    /** The common apply step: nothing happens unless the document is accepted. */
    void restoreMainElement (const juce::XmlElement* root);

    /** The file name a preset is saved under: lower case, no spaces, at most 30 characters, and
        never anything that could name a file outside the preset folder. */
    static juce::String getPresetFileName (const juce::String& name);

    enum class ReadProblem
    {
        none,
        missing,
        unreadable,
        tooLarge,
        notADocument, // not UTF-8, not plain XML, nested too deep, or not accepted
    };

    /** Parses a file without resolving any entities; null unless it is an accepted document
        of a sensible size and depth. `problem`, when given, says why not. */
    static std::unique_ptr<juce::XmlElement> readDocument (const juce::File& file, ReadProblem* problem = nullptr);
    /** The same for a document's bytes. */
    static std::unique_ptr<juce::XmlElement> parseDocument (const std::string& bytes);
    static bool isAccepted (const juce::XmlElement* root);

    /** Larger than any real state by far. */
    static constexpr juce::int64 maximumDocumentSize = 1024 * 1024;
    /** A real document is 3 elements deep (preset, device, system); anything far deeper is
        not one of ours, and JUCE's parser would recurse once per level. */
    static constexpr int maximumNesting = 32;

private:
    std::unique_ptr<juce::XmlElement> createDocument() const;
    std::unique_ptr<juce::XmlElement> createStateDocument() const;
    bool writeDocument (const juce::XmlElement& document, const juce::File& file, bool mayReplace = true) const;
    juce::File choosePresetFile (const juce::String& name) const;
    /** A file of this name in the preset folder, the name taken as it is (getChildFile would
        take one that starts with '~' for a home folder). */
    juce::File inPresetFolder (const juce::String& fileName) const;
    template <typename Matches>
    bool renameFirst (const juce::String& newName, Matches&& matches);

    HalvornInterface* interface;
    Content* content;
    juce::File stateFile;
    juce::File presetFolder;
};
