#include "SaveRestore.h"

#include "USB/HalvornInterface.h"

namespace
{
constexpr int maximumPresetFileNameLength = 30;

struct PresetDocument
{
    juce::File file;
    std::unique_ptr<juce::XmlElement> root;
};

/** Every accepted preset with a name in the folder and its subfolders, in file-system order. */
std::vector<PresetDocument> scanPresets (const juce::File& folder)
{
    std::vector<PresetDocument> presets;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.xml"))
        if (auto root = SaveRestore::readDocument (file); root != nullptr && root->hasAttribute ("name"))
            presets.push_back ({ file, std::move (root) });

    return presets;
}
} // namespace

SaveRestore::SaveRestore (HalvornInterface* owner, Content* windowContent, const juce::File& folder)
    : interface (owner)
    , content (windowContent)
    , stateFile (folder.getChildFile ("state.xml"))
    , presetFolder (folder.getChildFile ("presets"))
{
}

juce::File SaveRestore::getDefaultFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Halvorn/Ko40");
}

//==============================================================================
std::unique_ptr<juce::XmlElement> SaveRestore::createDocument() const
{
    auto root = std::make_unique<juce::XmlElement> ("preset");
    root->setAttribute ("company", "halvorn ltd");
    root->setAttribute ("product", "ko40");
    root->setAttribute ("schema-version", "0.1.0");
    root->setAttribute ("software-version", "1.1.2");
    return root;
}

bool SaveRestore::writeDocument (const juce::XmlElement& document, const juce::File& file) const
{
    // Written to a temporary file beside the target and moved into place, so a crash or a full
    // disk leaves the previous document whole.
    if (! file.getParentDirectory().createDirectory())
        return false;

    return document.writeTo (file);
}

bool SaveRestore::saveState()
{
    auto root = createDocument();
    interface->serialiseSettings (root->createNewChildElement ("device"));

    if (content != nullptr)
        content->serialiseSettings (root->createNewChildElement ("gui"));

    return writeDocument (*root, stateFile);
}

bool SaveRestore::restoreState()
{
    return restoreFromFile (stateFile);
}

bool SaveRestore::saveToFile (const juce::File& file, const juce::String& name)
{
    auto root = createDocument();
    root->setAttribute ("name", name.isNotEmpty() ? name : file.getFileNameWithoutExtension());
    interface->serialiseSettings (root->createNewChildElement ("device"));
    return writeDocument (*root, file);
}

juce::String SaveRestore::getPresetFileName (const juce::String& name)
{
    const auto stem = name.toLowerCase()
                          .removeCharacters (" /\\")
                          .replace ("..", "")
                          .substring (0, maximumPresetFileNameLength);
    return stem + ".xml";
}

bool SaveRestore::savePreset (const juce::String& name)
{
    return saveToFile (presetFolder.getChildFile (getPresetFileName (name)), name);
}

//==============================================================================
bool SaveRestore::isAccepted (const juce::XmlElement* root)
{
    return root != nullptr
           && root->getTagName() == "preset"
           && root->getStringAttribute ("company") == "halvorn ltd"
           && root->getStringAttribute ("product") == "ko40";
}

std::unique_ptr<juce::XmlElement> SaveRestore::readDocument (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > maximumDocumentSize)
        return {};

    // Parsed from the text alone: with no file behind it the parser has nowhere to fetch an
    // external entity from.
    juce::XmlDocument parser (file.loadFileAsString());
    auto root = parser.getDocumentElement();
    return isAccepted (root.get()) ? std::move (root) : nullptr;
}

void SaveRestore::restoreMainElement (const juce::XmlElement* root)
{
    if (! isAccepted (root))
        return;

    if (auto* device = root->getChildByName ("device"))
        interface->restoreSerialisedSettings (*device);

    if (auto* gui = root->getChildByName ("gui"); gui != nullptr && content != nullptr)
        content->restoreSerialisedSettings (*gui);
}

bool SaveRestore::restoreFromFile (const juce::File& file)
{
    auto root = readDocument (file);

    if (root == nullptr)
        return false;

    restoreMainElement (root.get());
    return true;
}

//==============================================================================
void SaveRestore::restorePreset (const juce::String& name)
{
    for (const auto& preset : scanPresets (presetFolder))
        if (preset.root->getStringAttribute ("name") == name)
            restoreMainElement (preset.root.get());
}

void SaveRestore::listPresets (juce::Array<juce::String>& names) const
{
    for (const auto& preset : scanPresets (presetFolder))
        names.add (preset.root->getStringAttribute ("name"));
}

bool SaveRestore::presetExists (const juce::String& name) const
{
    juce::Array<juce::String> names;
    listPresets (names);
    return names.contains (name);
}

void SaveRestore::deletePreset (const juce::String& name)
{
    for (const auto& preset : scanPresets (presetFolder))
        if (preset.root->getStringAttribute ("name") == name)
            preset.file.deleteFile();
}

bool SaveRestore::renamePreset (const juce::String& oldName, const juce::String& newName)
{
    // The new file name is the name as typed, so it must not be able to point anywhere else.
    const auto target = presetFolder.getChildFile (newName + ".xml");

    if (newName.containsAnyOf ("/\\") || target.getParentDirectory() != presetFolder)
        return false;

    for (const auto& preset : scanPresets (presetFolder))
    {
        if (preset.root->getStringAttribute ("name") != oldName)
            continue;

        // Moving onto another file would silently delete whatever preset it holds.
        if (target.exists() && target != preset.file)
            return false;

        preset.root->setAttribute ("name", newName);

        if (! writeDocument (*preset.root, preset.file))
            return false;

        return preset.file.moveFileTo (target);
    }

    return false;
}
