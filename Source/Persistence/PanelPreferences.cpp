/*
 * Keeps the panel's preferences in "preferences.xml" inside the given folder, reading them once at
 * construction; each setter stores its value and rewrites the whole file. A file over 64 KiB, one
 * that is not valid UTF-8, or one that is not plain XML at most four levels deep is ignored, and
 * the defaults stay. Writing goes through DocumentFile, so the file is replaced whole or not at
 * all.
 */
#include "PanelPreferences.h"

#include "DocumentFile.h"
#include "DocumentText.h"
#include "Files/WholeFile.h"
#include "Text/OutsideText.h"

namespace
{
const char* const rootTag = "KO40PREFERENCES";
const char* const alwaysTakeOverAttribute = "alwaysTakeOver";
const char* const remoteTag = "REMOTECONTROL";
const char* const allowTag = "ALLOW";

// No element gives default settings; rejected settings also give defaults, and unusable is set to
// whether they asked to be enabled.
RemoteSettings readRemoteControl (const juce::XmlElement* element, bool& unusable)
{
    RemoteSettings settings;
    if (element == nullptr)
        return settings;

    // Only exactly 1 enables; any other value or a missing attribute reads as off.
    settings.enabled = element->getIntAttribute ("enabled", 0) == 1;
    settings.port = element->getIntAttribute ("port", RemoteSettings::defaultPort);
    settings.networkAddress = element->getStringAttribute ("network");
    for (auto* allow : element->getChildWithTagNameIterator (allowTag))
        settings.allowed.add (allow->getStringAttribute ("address"));

    // Half a setting could listen where the user never chose to: all of it or none.
    if (settings.isValid())
        return settings;
    unusable = settings.enabled;
    return {};
}
constexpr int64_t maximumSize = 64 * 1024;
} // namespace

PanelPreferences::PanelPreferences (const juce::File& folder)
    : file (folder.getChildFile ("preferences.xml"))
{
    std::string bytes;
    // Any result but a full read leaves every preference at its default.
    if (WholeFile::readAll (file.getFullPathName().toStdString(), maximumSize, bytes) != WholeFile::ReadResult::read)
        return;

    // The same checks as a state file gets before JUCE's parser sees it.
    if (! OutsideText::isValidUtf8 (bytes.data(), bytes.size()) || ! DocumentText::isPlainXml (bytes, 4))
        return;

    const auto root = juce::XmlDocument::parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
    // A document with another root tag is ignored entirely.
    if (root != nullptr && root->hasTagName (rootTag))
    {
        alwaysTakeOver = root->getIntAttribute (alwaysTakeOverAttribute, 0) == 1;
        remoteControl = readRemoteControl (root->getChildByName (remoteTag), remoteControlUnusable);
    }
}

bool PanelPreferences::setRemoteControl (const RemoteSettings& settings)
{
    remoteControl = settings;
    // The new value stays in memory even when saving fails; the result reports only the save.
    return save();
}

bool PanelPreferences::setAlwaysTakeOver (bool shouldAlwaysTakeOver)
{
    alwaysTakeOver = shouldAlwaysTakeOver;
    return save();
}

bool PanelPreferences::save() const
{
    juce::XmlElement root (rootTag);
    root.setAttribute (alwaysTakeOverAttribute, alwaysTakeOver ? 1 : 0);

    auto* remote = root.createNewChildElement (remoteTag);
    remote->setAttribute ("enabled", remoteControl.enabled ? 1 : 0);
    remote->setAttribute ("port", remoteControl.port);
    remote->setAttribute ("network", remoteControl.networkAddress);
    for (const auto& address : remoteControl.allowed)
        remote->createNewChildElement (allowTag)->setAttribute ("address", address);
    const auto text = root.toString().toStdString();

    // The folder is created first because DocumentFile::write needs it to exist; replacing is
    // allowed, so a link at the path is kept and its target rewritten.
    return file.getParentDirectory().createDirectory()
           && DocumentFile::write (file.getFullPathName().toStdString(), text.data(), text.size(), true);
}
