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
    };

    /** Content may be null (no window): the "gui" part is then neither written nor applied.
        The folder holds state.xml and presets/. */
    SaveRestore (HalvornInterface* interface, Content* content, const juce::File& folder = getDefaultFolder());

    /** The user's application-data folder + "Halvorn/Ko40". */
    static juce::File getDefaultFolder();

    juce::File getStateFile() const { return stateFile; }

    bool saveState();
    /** Applies the working state, if there is one that is accepted. */
    bool restoreState();

    /** Writes a preset document; an empty name takes the file's name without extension. */
    bool saveToFile (const juce::File& file, const juce::String& name);
    bool savePreset (const juce::String& name);
    /** Applies an accepted document; false (and nothing changed) for anything else. */
    bool restoreFromFile (const juce::File& file);

    /** Applies every preset of this name, in scan order, so the last one wins. */
    void restorePreset (const juce::String& name);
    /** Appends the name of every preset found, duplicates included. */
    void listPresets (juce::Array<juce::String>& names) const;
    bool presetExists (const juce::String& name) const;
    void deletePreset (const juce::String& name);
    /** Renames the first preset of that name and moves its file to the new name as typed.
        Returns whether the move succeeded; a name that would leave the preset folder, or whose
        file is another preset's, fails. */
    bool renamePreset (const juce::String& oldName, const juce::String& newName);

    /** The common apply step: nothing happens unless the document is accepted. */
    void restoreMainElement (const juce::XmlElement* root);

    /** The file name a preset is saved under: lower case, no spaces, at most 30 characters, and
        never anything that could name a file outside the preset folder. */
    static juce::String getPresetFileName (const juce::String& name);

    /** Parses a file without resolving external entities; null unless it is an accepted
        document of a sensible size. */
    static std::unique_ptr<juce::XmlElement> readDocument (const juce::File& file);
    static bool isAccepted (const juce::XmlElement* root);

    /** Larger than any real state by far. */
    static constexpr juce::int64 maximumDocumentSize = 1024 * 1024;

private:
    std::unique_ptr<juce::XmlElement> createDocument() const;
    bool writeDocument (const juce::XmlElement& document, const juce::File& file) const;
    juce::Array<juce::File> findPresetFiles (const juce::String& name) const;

    HalvornInterface* interface;
    Content* content;
    juce::File stateFile;
    juce::File presetFolder;
};
