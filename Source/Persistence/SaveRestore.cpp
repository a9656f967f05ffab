/*
 * Builds, writes, reads and applies the set-up documents: the working state file and the named
 * presets under the preset folder. Every document starts from createDocument's root and gets a
 * device part from the interface; the state also gets a gui part from the window content.
 * writeDocument refuses any text that parseDocument would not accept back. Reading goes
 * readDocument, then parseDocument, then restoreMainElement, which applies the parts. Preset
 * operations rescan the folder on each call through findXmlFiles and scanPresets, which merge
 * every name of one file by device and inode, so nothing is kept between calls.
 */
#include "SaveRestore.h"

#include "DocumentFile.h"
#include "DocumentText.h"
#include "Files/UserFolders.h"
#include "Files/WholeFile.h"
#include "Text/OutsideText.h"
#include "USB/HalvornInterface.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Caps the file-name stem before .xml, so two long names that agree in their first 30 folded
// characters share a stem and fall back to the numbered variants.
constexpr int maximumPresetFileNameLength = 30;
// drums.xml, drums-2.xml, ... drums-99.xml: more presets whose names differ only in case or
// spaces than anyone keeps.
constexpr int maximumPresetFileVariants = 99;

// The full path as a UTF-8 std::string, the form handed to the POSIX calls and to DocumentFile
// below.
std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

// A parsed preset that carries a name attribute, together with the name chosen to stand for its
// file.
struct PresetDocument
{
    // Its own name where the folder has one, otherwise the first link to it in scan order; entries
    // and comparisons use this name.
    juce::File file;
    std::vector<juce::File> otherNames; // more names in the folder for the same file
    std::unique_ptr<juce::XmlElement> root;
};

// One .xml regular file as the scan reached it; device and inode identify the file itself, so a
// link and its target compare equal.
struct FoundFile
{
    std::string path;
    // True when this name is a symbolic link; device and inode are then the target's.
    bool throughLink;
    dev_t device;
    ino_t inode;
};

/** Every *.xml file in the folder and its subfolders, files before subfolders, each folder's
    entries in name order. Linked folders are not entered (a link to a parent would loop) and
    names that are not UTF-8 are skipped (no juce::String may hold them). */
std::vector<FoundFile> findXmlFiles (const std::string& top)
{
    std::vector<FoundFile> found;
    // Keyed by the device and inode that stat resolves, so the same folder reached twice is read
    // only once.
    std::set<std::pair<dev_t, ino_t>> visitedFolders;
    // Used as a stack: the last folder pushed is read next, which gives depth-first order.
    std::vector<std::string> pending { top };

    while (! pending.empty())
    {
        const auto folder = pending.back();
        pending.pop_back();

        struct stat folderInfo
        {
        };
        // stat follows links, so the top folder is entered even when it is itself a link.
        if (::stat (folder.c_str(), &folderInfo) != 0 || ! visitedFolders.insert ({ folderInfo.st_dev, folderInfo.st_ino }).second)
            continue; // a folder mounted twice

        DIR* dir = ::opendir (folder.c_str());
        if (dir == nullptr)
            continue;

        std::vector<std::string> names;
        while (const auto* entry = ::readdir (dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && OutsideText::isValidUtf8 (name))
                names.push_back (name);
        }
        ::closedir (dir);

        // Byte order, so upper-case names sort before lower-case ones; this order decides which
        // name of a shared file is found first.
        std::sort (names.begin(), names.end());
        std::vector<std::string> subfolders;

        for (const auto& name : names)
        {
            const auto path = folder + "/" + name;
            struct stat info
            {
            };

            // lstat does not follow links, so a link to a folder is not S_ISDIR here and never
            // reaches the subfolder list.
            if (::lstat (path.c_str(), &info) != 0)
                continue;

            if (S_ISDIR (info.st_mode))
            {
                subfolders.push_back (path);
                continue;
            }

            // A link is followed once with stat: a link to a regular .xml file is kept, and a
            // broken link is dropped.
            const bool throughLink = S_ISLNK (info.st_mode);
            if (throughLink && ::stat (path.c_str(), &info) != 0)
                continue;

            // Case-sensitive: drums.XML is not found.
            const bool isXml = name.size() >= 4 && name.compare (name.size() - 4, 4, ".xml") == 0;
            if (isXml && S_ISREG (info.st_mode))
                found.push_back ({ path, throughLink, info.st_dev, info.st_ino });
        }

        // Pushed in reverse so that the first subfolder by name is popped and read completely
        // first; this folder's own files were already listed above.
        pending.insert (pending.end(), subfolders.rbegin(), subfolders.rend());
    }

    return found;
}

/** Every accepted preset with a name in the folder and its subfolders, each file once. */
std::vector<PresetDocument> scanPresets (const juce::File& folder)
{
    // A file's own name comes before any link to it, so deleting removes the file itself.
    std::vector<std::pair<dev_t, ino_t>> order;
    // For each file, its own names and its link names are kept apart, so that own names can be put
    // first.
    std::map<std::pair<dev_t, ino_t>, std::pair<std::vector<std::string>, std::vector<std::string>>> namesOf;

    for (const auto& f : findXmlFiles (pathOf (folder)))
    {
        const auto key = std::make_pair (f.device, f.inode);
        // Indexing creates an empty entry on first sight, which is how a new file is recognised
        // and its first-seen position recorded.
        auto& [own, links] = namesOf[key];
        if (own.empty() && links.empty())
            order.push_back (key);
        (f.throughLink ? links : own).push_back (f.path);
    }

    std::vector<PresetDocument> presets;

    for (const auto& key : order)
    {
        auto names = namesOf[key].first;
        names.insert (names.end(), namesOf[key].second.begin(), namesOf[key].second.end());
        // names is never empty here, because every key in order received at least one path.
        const auto file = juce::File (juce::String::fromUTF8 (names.front().c_str()));

        // A file that fails to parse, is not accepted or has no name attribute is left out under
        // all of its names.
        if (auto root = SaveRestore::readDocument (file); root != nullptr && root->hasAttribute ("name"))
        {
            PresetDocument preset { file, {}, std::move (root) };
            for (size_t i = 1; i < names.size(); ++i)
                preset.otherNames.push_back (juce::File (juce::String::fromUTF8 (names[i].c_str())));
            presets.push_back (std::move (preset));
        }
    }

    return presets;
}

/** Removes the preset's file under every name the folder has for it; false if one stays. */
bool removeEveryName (const PresetDocument& preset)
{
    // Each remove runs before the &&, so a failure on one name does not stop the others from being
    // tried; the result is true only if every name went.
    bool removed = DocumentFile::remove (pathOf (preset.file));
    for (const auto& other : preset.otherNames)
        removed = DocumentFile::remove (pathOf (other)) && removed;
    return removed;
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
    return UserFolders::xdgFolder ("XDG_CONFIG_HOME", ".config").getChildFile ("Halvorn/Ko40");
}

//==============================================================================
std::unique_ptr<juce::XmlElement> SaveRestore::createDocument() const
{
    // isAccepted later checks this tag and the company and product attributes, so changing them
    // here would make every existing file unreadable.
    auto root = std::make_unique<juce::XmlElement> ("preset");
    root->setAttribute ("company", "halvorn ltd");
    root->setAttribute ("product", "ko40");
    root->setAttribute ("schema-version", "0.1.0");
    root->setAttribute ("software-version", "1.1.2");
    return root;
}

bool SaveRestore::writeDocument (const juce::XmlElement& document, const juce::File& file, bool mayReplace) const
{
    // The text exactly as it would be saved, turned into the UTF-8 bytes that are written.
    const auto text = document.toString (juce::XmlElement::TextFormat());
    const std::string bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());

    // Never write what the program would not read back.
    if ((juce::int64) bytes.size() > maximumDocumentSize || parseDocument (bytes) == nullptr)
        return false;

    // Creates the parent folder, along with any missing folders above it, so the first save into
    // presets/ works.
    if (! file.getParentDirectory().createDirectory())
        return false;

    // With mayReplace false, DocumentFile is asked not to overwrite a file that already exists.
    return DocumentFile::write (pathOf (file), bytes.data(), bytes.size(), mayReplace);
}

std::unique_ptr<juce::XmlElement> SaveRestore::createStateDocument() const
{
    auto root = createDocument();
    // interface is dereferenced for every state document, so it must not be null.
    interface->serialiseSettings (root->createNewChildElement ("device"));

    if (content != nullptr)
        content->serialiseSettings (root->createNewChildElement ("gui"));

    return root;
}

bool SaveRestore::saveState()
{
    return writeDocument (*createStateDocument(), stateFile);
}

juce::String SaveRestore::getStateText() const
{
    // Same format as saveStateIfChanged, so passing this text as lastSaved makes the next call
    // skip an unchanged state.
    return createStateDocument()->toString (juce::XmlElement::TextFormat());
}

bool SaveRestore::saveStateIfChanged (juce::String& lastSaved)
{
    // Compared as text, so an unchanged set-up costs no write; lastSaved changes only after a
    // successful write, so a failed save is tried again next time.
    const auto document = createStateDocument();
    const auto text = document->toString (juce::XmlElement::TextFormat());
    if (text == lastSaved)
        return true;

    if (! writeDocument (*document, stateFile))
        return false;

    lastSaved = text;
    return true;
}

bool SaveRestore::restoreState()
{
    return restoreFromFile (stateFile);
}

bool SaveRestore::isValidPresetName (const juce::String& name)
{
    return name.isNotEmpty() && name.length() <= maximumPresetNameLength;
}

bool SaveRestore::saveToFile (const juce::File& file, const juce::String& name)
{
    // Example: the file Live Set.xml with an empty name gives Live Set; a longer stem is cut to 64
    // characters, and an empty stem fails isValidPresetName.
    const auto presetName = name.isNotEmpty() ? name : file.getFileNameWithoutExtension().substring (0, maximumPresetNameLength);

    if (! isValidPresetName (presetName))
        return false;

    auto root = createDocument();
    root->setAttribute ("name", presetName);
    interface->serialiseSettings (root->createNewChildElement ("device"));
    return writeDocument (*root, file);
}

juce::String SaveRestore::getPresetFileName (const juce::String& name)
{
    // Example: My Drums/Live becomes mydrumslive.xml and a..b becomes ab.xml; spaces and slashes
    // go first, so . . folds to .. and is then removed.
    auto stem = name.toLowerCase()
                    .removeCharacters (" /\\")
                    .replace ("..", "")
                    .substring (0, maximumPresetFileNameLength);

    // A name of only spaces, slashes or dots that fold away still gets a file: preset.xml.
    if (stem.isEmpty())
        stem = "preset";

    return stem + ".xml";
}

juce::File SaveRestore::inPresetFolder (const juce::String& fileName) const
{
    return juce::File (juce::File::addTrailingSeparator (presetFolder.getFullPathName()) + fileName);
}

juce::File SaveRestore::choosePresetFile (const juce::String& name) const
{
    const auto first = inPresetFolder (getPresetFileName (name));
    juce::File firstFree;

    // Slots are tried in order, drums.xml, drums-2.xml up to drums-99.xml; the first missing slot
    // is remembered, but the search goes on because a later slot may already hold this very name
    // and must be reused.
    for (int variant = 1; variant <= maximumPresetFileVariants; ++variant)
    {
        const auto candidate = variant == 1 ? first : inPresetFolder (first.getFileNameWithoutExtension() + "-" + juce::String (variant) + ".xml");

        if (! candidate.exists())
        {
            if (firstFree == juce::File())
                firstFree = candidate;
            continue;
        }

        // Only an exact, case-sensitive name match reuses a file; an unreadable file or a
        // different name just moves on to the next slot.
        if (auto root = readDocument (candidate); root != nullptr && root->getStringAttribute ("name") == name)
            return candidate;
    }

    // An empty juce::File when all 99 slots are taken by other names; savePreset then fails.
    return firstFree;
}

bool SaveRestore::savePreset (const juce::String& name)
{
    if (! isValidPresetName (name))
        return false;

    // The chosen file either already holds this name, so replacing it is wanted, or did not exist
    // when it was chosen.
    const auto file = choosePresetFile (name);

    if (file == juce::File())
        return false;

    auto root = createDocument();
    root->setAttribute ("name", name);
    interface->serialiseSettings (root->createNewChildElement ("device"));

    // A file that was free a moment ago is not replaced if another preset took it meanwhile.
    return writeDocument (*root, file, file.exists());
}

//==============================================================================
bool SaveRestore::isAccepted (const juce::XmlElement* root)
{
    // Only the tag and two attributes are checked; the schema and software versions are written
    // but never compared, so any values there are accepted.
    return root != nullptr
           && root->getTagName() == "preset"
           && root->getStringAttribute ("company") == "halvorn ltd"
           && root->getStringAttribute ("product") == "ko40";
}

std::unique_ptr<juce::XmlElement> SaveRestore::parseDocument (const std::string& bytes)
{
    std::string_view text (bytes);

    if (text.substr (0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix (3);

    // These checks run before JUCE sees the text: invalid UTF-8, anything beyond plain XML, or
    // nesting deeper than maximumNesting never reaches the parser.
    if (! OutsideText::isValidUtf8 (text.data(), text.size()) || ! DocumentText::isPlainXml (text, maximumNesting))
        return {};

    // Parsed from the text alone, and the text has no DTD: there is nothing to expand and
    // nowhere to fetch an external entity from.
    juce::XmlDocument parser (juce::String::fromUTF8 (text.data(), (int) text.size()));
    auto root = parser.getDocumentElement();
    // A document that parses but is not accepted comes back null, the same as one that does not
    // parse.
    return isAccepted (root.get()) ? std::move (root) : nullptr;
}

std::unique_ptr<juce::XmlElement> SaveRestore::readDocument (const juce::File& file, ReadProblem* problem)
{
    std::string bytes;
    auto result = ReadProblem::none;

    // The read is capped at maximumDocumentSize, so an oversized file yields tooLarge instead of
    // being loaded.
    switch (WholeFile::readAll (pathOf (file), maximumDocumentSize, bytes))
    {
        case WholeFile::ReadResult::read:
            break;
        case WholeFile::ReadResult::missing:
            result = ReadProblem::missing;
            break;
        case WholeFile::ReadResult::folder:
        case WholeFile::ReadResult::notAFile:
        case WholeFile::ReadResult::unreadable:
            result = ReadProblem::unreadable;
            break;
        case WholeFile::ReadResult::tooLarge:
            result = ReadProblem::tooLarge;
            break;
    }

    std::unique_ptr<juce::XmlElement> root;

    // Only bytes that were actually read are parsed; every other result leaves root null.
    if (result == ReadProblem::none)
    {
        root = parseDocument (bytes);
        if (root == nullptr)
            result = ReadProblem::notADocument;
    }

    if (problem != nullptr)
        *problem = result;

    return root;
}

void SaveRestore::restoreMainElement (const juce::XmlElement* root)
{
    if (! isAccepted (root))
        return;

    // Each part is optional, so a document with only a gui part still restores the window.
    auto* device = root->getChildByName ("device");

    if (device != nullptr)
        interface->restoreSerialisedSettings (*device);

    if (auto* gui = root->getChildByName ("gui"); gui != nullptr && content != nullptr)
        content->restoreSerialisedSettings (*gui);

    // Called only when a device part was applied, and after the gui part, so it sees both parts
    // restored.
    if (device != nullptr && content != nullptr)
        content->deviceSettingsRestored();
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
bool SaveRestore::restorePreset (const juce::String& name)
{
    bool found = false;

    for (const auto& preset : scanPresets (presetFolder))
    {
        if (preset.root->getStringAttribute ("name") == name)
        {
            restoreMainElement (preset.root.get());
            found = true;
        }
    }

    return found;
}

void SaveRestore::listPresets (juce::Array<juce::String>& names) const
{
    for (const auto& preset : scanPresets (presetFolder))
        names.add (preset.root->getStringAttribute ("name"));
}

// Case-sensitive: Drums and drums count as different presets here.
bool SaveRestore::presetExists (const juce::String& name) const
{
    juce::Array<juce::String> names;
    listPresets (names);
    return names.contains (name);
}

bool SaveRestore::deletePreset (const juce::String& name)
{
    bool found = false, allDeleted = true;

    // Every match is deleted even after one fails; found becomes true as soon as any match is
    // seen.
    for (const auto& preset : scanPresets (presetFolder))
    {
        if (preset.root->getStringAttribute ("name") != name)
            continue;

        found = true;
        allDeleted = removeEveryName (preset) && allDeleted;
    }

    return found && allDeleted;
}

std::vector<SaveRestore::PresetEntry> SaveRestore::listPresetEntries() const
{
    std::vector<PresetEntry> entries;
    for (const auto& preset : scanPresets (presetFolder))
        entries.push_back ({ preset.root->getStringAttribute ("name"), preset.file });
    return entries;
}

bool SaveRestore::restorePresetFile (const PresetEntry& entry)
{
    // Read again: the file may hold another preset by now, or none.
    for (const auto& preset : scanPresets (presetFolder))
    {
        // Both file and name must match, so a file that was rewritten under another name, or
        // removed, is not restored.
        if (preset.file == entry.file && preset.root->getStringAttribute ("name") == entry.name)
        {
            restoreMainElement (preset.root.get());
            return true;
        }
    }

    return false;
}

bool SaveRestore::deletePresetFile (const PresetEntry& entry)
{
    // Scanned again, so a file that meanwhile holds another preset is left alone.
    for (const auto& preset : scanPresets (presetFolder))
    {
        if (preset.file != entry.file || preset.root->getStringAttribute ("name") != entry.name)
            continue;

        // Only the first match is acted on, because each file appears just once in a scan.
        return removeEveryName (preset);
    }

    return false;
}

bool SaveRestore::renamePreset (const juce::String& oldName, const juce::String& newName)
{
    // The first preset in scan order with the old name is renamed; other presets with the same
    // name remain.
    return renameFirst (newName, [&oldName] (const PresetDocument& preset)
                        { return preset.root->getStringAttribute ("name") == oldName; });
}

bool SaveRestore::renamePresetFile (const PresetEntry& entry, const juce::String& newName)
{
    return renameFirst (newName, [&entry] (const PresetDocument& preset)
                        { return preset.file == entry.file && preset.root->getStringAttribute ("name") == entry.name; });
}

template <typename Matches>
bool SaveRestore::renameFirst (const juce::String& newName, Matches&& matches)
{
    // The new file name is the name as typed, so it must not be able to point anywhere else.
    const auto target = getRenameTarget (newName);

    // Example: a/b is refused by the separator test; the parent test also refuses any target that
    // getRenameTarget places outside the folder.
    if (! isValidPresetName (newName) || newName.containsAnyOf ("/\\") || target.getParentDirectory() != presetFolder)
        return false;

    for (const auto& preset : scanPresets (presetFolder))
    {
        if (! matches (preset))
            continue;

        struct stat targetInfo
        {
        }, presetInfo {};
        // lstat, so a link sitting at the target is seen as a link and is never taken for the
        // preset's own file.
        const bool targetExists = ::lstat (pathOf (target).c_str(), &targetInfo) == 0;
        // Own file means the target is the preset's file itself, for example renaming Drums to
        // drums when its file is drums.xml; the file is then rewritten in place.
        const bool isOwnFile = targetExists && ::stat (pathOf (preset.file).c_str(), &presetInfo) == 0
                               && S_ISREG (targetInfo.st_mode) && targetInfo.st_dev == presetInfo.st_dev && targetInfo.st_ino == presetInfo.st_ino;

        // Moving onto another file would silently delete whatever preset it holds.
        if (targetExists && ! isOwnFile)
            return false;

        // The change is made on the scanned root, which is thrown away after the scan, so only the
        // write below keeps it.
        preset.root->setAttribute ("name", newName);

        // Replacing is allowed only onto the preset's own file; otherwise the target must still be
        // missing when the write happens.
        if (! writeDocument (*preset.root, target, isOwnFile))
            return false;

        if (isOwnFile)
            return true;

        // Only once the new file is in place does the old one go; if it will not go, the new
        // one goes instead, so that the preset is not listed under both names.
        const bool removed = removeEveryName (preset);

        // This removal's result is not checked, because the rename reports failure either way.
        if (! removed)
            DocumentFile::remove (pathOf (target));

        return removed;
    }

    return false;
}
