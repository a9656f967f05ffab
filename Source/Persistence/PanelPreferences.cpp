#include "PanelPreferences.h"

#include "DocumentFile.h"
#include "DocumentText.h"
#include "Files/WholeFile.h"
#include "Text/OutsideText.h"

namespace
{
const char* const rootTag = "KO40PREFERENCES";
const char* const alwaysTakeOverAttribute = "alwaysTakeOver";
constexpr int64_t maximumSize = 64 * 1024;
} // namespace

PanelPreferences::PanelPreferences (const juce::File& folder)
    : file (folder.getChildFile ("preferences.xml"))
{
    std::string bytes;
    if (WholeFile::readAll (file.getFullPathName().toStdString(), maximumSize, bytes) != WholeFile::ReadResult::read)
        return;

    // The same checks as a state file gets before JUCE's parser sees it.
    if (! OutsideText::isValidUtf8 (bytes.data(), bytes.size()) || ! DocumentText::isPlainXml (bytes, 4))
        return;

    const auto root = juce::XmlDocument::parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
    if (root != nullptr && root->hasTagName (rootTag))
        alwaysTakeOver = root->getIntAttribute (alwaysTakeOverAttribute, 0) == 1;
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
    const auto text = root.toString().toStdString();

    return file.getParentDirectory().createDirectory()
           && DocumentFile::write (file.getFullPathName().toStdString(), text.data(), text.size(), true);
}
