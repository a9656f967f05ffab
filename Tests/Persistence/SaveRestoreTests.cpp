/*
 * Checks SaveRestore, which saves the interface's state, named presets and configuration files as
 * XML documents under a folder and applies them back to the models and the virtual device. The
 * fixture makes a SaveRestore over a temporary folder on demand. It can also move the controller
 * onto a second virtual device, so one saved document can be compared across devices. Tests cover
 * the exact bytes of a fresh state file, replacement by moving a new file into place, links,
 * refused documents, and values that fall back to defaults. They also cover preset file names and
 * clashes, listing, renaming and deleting, and writes made to fail in a forked child.
 */
#include "InterfaceFixture.h"
#include "TestHelpers.h"

#include "Persistence/SaveRestore.h"

#include "ChildProcess.h"
#include "DeviceRanges.h"

#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using Strip = ChannelStripModel;
using MC = MonitorControllerModel;

namespace
{
/** The window's part of the state, as the main window gives it. */
struct GuiState : public SaveRestore::Content
{
    // These two attributes are what the gui element of freshStateDocument expects.
    void serialiseSettings (juce::XmlElement* element) override
    {
        element->setAttribute ("analogue-inputs-visible", "1");
        element->setAttribute ("window-pos-x", 120);
    }

    // Each restore is kept as text, so tests can count the restores and look inside them.
    void restoreSerialisedSettings (juce::XmlElement element) override { restored.push_back (element.toString()); }

    std::vector<juce::String> restored;
};

/** Everything of the device's state that a restore sets. */
auto restoredPart (const VirtualKo40::State& s)
{
    // A tuple lets one == compare all these fields at once; fields a restore does not set stay
    // out, so they cannot cause a mismatch.
    return std::make_tuple (s.nodes, s.audioMap, s.cut, s.dim, s.dimAttenuation, s.cue1Volume, s.cue2Volume, s.monitorSelect, s.talkbackInputByte, s.altTrim, s.monoMode, s.functionKeyModes, s.opticalInputMode, s.opticalOutputMode);
}

/** Sets (or, with nothing, removes) an environment variable for one scope. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* variableName, const std::optional<std::string>& value)
        : name (variableName)
    {
        // The old value, or nothing when unset, is kept so the destructor puts back exactly what
        // was there, unset included.
        if (const char* old = std::getenv (name))
            previous = old;
        set (value);
    }

    ~ScopedEnvironment() { set (previous); }

private:
    void set (const std::optional<std::string>& value)
    {
        // setenv with overwrite 1 replaces any value; an empty optional removes the variable
        // instead.
        if (value)
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    // Kept as given, not copied, so the name passed in must outlive this object; the tests pass
    // literals.
    const char* name;
    std::optional<std::string> previous;
};

/** Bytes exactly as given, whatever they are. */
void writeBytes (const juce::File& file, const std::string& bytes)
{
    // Parent folders are made first so a file in a missing subfolder can be written.
    file.getParentDirectory().createDirectory();
    // Binary mode and std::string's own length keep NUL bytes, stray bytes and missing line ends
    // exactly as given.
    std::ofstream (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc) << bytes;
}

/** Every name in a folder, hidden ones included, without following links. */
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    // Recursive and without following links, so links to folders are listed as names, not entered.
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        names.add (f.getRelativePathFrom (folder));
    // Sorted case-sensitively so the result can be compared with a fixed list.
    names.sort (false);
    return names;
}

juce::int64 inodeOf (const juce::File& file)
{
    struct stat info
    {
    };
    ::stat (file.getFullPathName().toRawUTF8(), &info);
    // A failed stat leaves the zero-initialised struct, so a missing file gives 0.
    return (juce::int64) info.st_ino;
}

// The exact bytes saveState writes for a fresh connection with GuiState as content, CRLF line ends
// included. The sixteen channel elements take the place of %CHANNELS%, and a fresh device has both
// optical modes unknown.
const char* const freshStateDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "\r\n"
    "<preset company=\"halvorn ltd\" product=\"ko40\" schema-version=\"0.1.0\" software-version=\"1.1.2\">\r\n"
    "  <device>\r\n"
    "%CHANNELS%"
    "    <system optical-output-mode=\"unknown\" optical-input-mode=\"unknown\">\r\n"
    "      <routing mode=\"stereo\" source=\"main-speakers\"/>\r\n"
    "      <routing mode=\"stereo\" source=\"cuea\"/>\r\n"
    "      <routing mode=\"stereo\" source=\"main-speakers\"/>\r\n"
    "      <routing mode=\"stereo\" source=\"direct\"/>\r\n"
    "      <routing mode=\"stereo\" source=\"direct\"/>\r\n"
    "      <routing mode=\"stereo\" source=\"direct\"/>\r\n"
    "      <routing mode=\"stereo\" source=\"direct\"/>\r\n"
    "    </system>\r\n"
    "    <monitor-control cut=\"0\" dim=\"0\" main-volume=\"0\" dim-attenuation=\"-15\" cue1-volume=\"-128\"\r\n"
    "                     cue2-volume=\"-128\" polarity=\"0\" mono=\"0\" talkback=\"0\" active-monitor-output=\"0\"\r\n"
    "                     talkback-input=\"-1\" alternate-monitor-trim=\"0\" mono-mode=\"0\"\r\n"
    "                     f1-mode=\"2\" f2-mode=\"9\" f3-mode=\"8\"/>\r\n"
    "  </device>\r\n"
    "  <gui analogue-inputs-visible=\"1\" window-pos-x=\"120\"/>\r\n"
    "</preset>\r\n";

/** DAW returns start as stereo pairs, hard left and right. */
juce::String freshChannel (int input)
{
    // Inputs 0 to 9 are centred with mode 0. From 10 on, even inputs are panned 0 with mode 1 and
    // odd inputs 1 with mode 2: input 10 gives pan "0" and mode 1, input 11 pan "1" and mode 2.
    const juce::String pan = input < 10 ? "0.5" : (input % 2 == 0 ? "0" : "1");
    const auto mode = input < 10 ? 0 : (input % 2 == 0 ? 1 : 2);
    // The same pan is written for the main, cue 1 and cue 2 mixes.
    return "    <channel input=\"" + juce::String (input) + "\" name=\"\" volume=\"-128\" pan=\"" + pan + "\" cue1Vol=\"-128\" cue1Pan=\"" + pan + "\"\r\n"
           + "             cue2Vol=\"-128\" cue2Pan=\"" + pan + "\" cut=\"0\" mode=\"" + juce::String (mode) + "\"/>\r\n";
}
} // namespace

class SaveRestoreTest : public InterfaceTest
{
protected:
    // A new SaveRestore per call, over the fixture's interface and folder; content stays null
    // unless a test passes its window part.
    SaveRestore saveRestore (SaveRestore::Content* content = nullptr)
    {
        return SaveRestore (interface.get(), content, folder.getFile());
    }

    void writeFile (const juce::String& relativePath, const juce::String& text)
    {
        // An ASSERT in this helper ends only the helper on failure, not the calling test.
        auto file = folder.getFile().getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }

    /** Joined as text, as the program joins them: getChildFile takes "~..." for a home folder. */
    juce::File presetFile (const juce::String& name) { return juce::File (folder.getFile().getChildFile ("presets").getFullPathName() + "/" + name); }

    /** Moves the controller onto a second, fresh virtual Ko40. */
    std::shared_ptr<VirtualKo40> connectFreshDevice()
    {
        // The controller is destroyed before the backend is switched, and reconnect then builds
        // the new one on the second backend.
        interface.reset();
        usb::setBackend (&otherBackend);
        // plug makes the fresh virtual device and returns it so the test can read its state.
        auto fresh = otherBackend.plug();
        reconnect();
        return fresh;
    }

    void TearDown() override
    {
        InterfaceTest::TearDown();
        // The backend chosen by connectFreshDevice is cleared after the base teardown, so the next
        // test does not start on it.
        usb::setBackend (nullptr);
    }

    TestHelpers::TemporaryFolder folder;
    // The second backend for connectFreshDevice, kept for the whole test so a device plugged into
    // it stays reachable.
    VirtualUsbBackend otherBackend;
};

TEST_F (SaveRestoreTest, AFreshStateDocumentReadsExactly)
{
    GuiState gui;
    // GuiState is given so that the gui element is written too.
    ASSERT_TRUE (saveRestore (&gui).saveState());

    juce::String channels;
    // Sixteen channel elements, inputs 0 to 15, as freshChannel lays them out.
    for (int i = 0; i < 16; ++i)
        channels << freshChannel (i);

    const auto expected = juce::String (freshStateDocument).replace ("%CHANNELS%", channels);
    // The whole text is compared, so any change to layout, attribute order, line ends or defaults
    // fails here.
    EXPECT_EQ (folder.getFile().getChildFile ("state.xml").loadFileAsString(), expected);
}

TEST_F (SaveRestoreTest, ASaveRestoredIntoAFreshInterfaceGivesTheSameDeviceState)
{
    struct Setup
    {
        const char* what;
        std::function<void (HalvornInterface&)> apply;
    };

    // Defaults, a mix touching most channel, monitor and system setters, and a talkback setup with
    // a mono channel.
    const Setup setups[] = {
        { "defaults", [] (HalvornInterface&) {} },
        { "a busy mix", [] (HalvornInterface& i)
          {
              i.getChannelModel (0)->setVolumeDB (-3.3);
              i.getChannelModel (0)->setPan (0.3);
              i.getChannelModel (2)->setCue1VolDB (-9.66);
              i.getChannelModel (2)->setCue1Pan (0.9);
              i.getChannelModel (3)->setCue2VolDB (2.5);
              i.getChannelModel (4)->setVolumeDB (-0.2);
              i.getChannelModel (4)->setCut (true);
              i.getChannelModel (12)->setVolumeDB (-12.75);
              i.getChannelModel (5)->setName ("Bass DI");
              auto* mc = i.getMonitorControllerModel();
              mc->setDimAttenuation (-20.0);
              mc->setCue1Volume (-6.0);
              mc->setCue2Volume (-33.33);
              mc->setAltMonTrim (-4.5);
              mc->setMonoMode (2);
              mc->setMonitorOutput (1);
              mc->setFunctionKeyModes (MC::F1, MC::FnPolarity);
              mc->setFunctionKeyModes (MC::F3, MC::FnNone);
              auto* sys = i.getSystemModel();
              sys->setOpticalInputMode (SystemModel::Spdif);
              sys->getRoutingModel (HalvornInterface::AnalogueOut3)->setSource (RoutingModel::CueB, RoutingModel::Direct);
              sys->getRoutingModel (HalvornInterface::AnalogueOut5)->setSource (RoutingModel::AltSpeakers);
              sys->getRoutingModel (HalvornInterface::DigitalOut7)->setSource (RoutingModel::CueA);
          } },
        { "a talkback microphone", [] (HalvornInterface& i)
          {
              i.getMonitorControllerModel()->setTalkbackInput (1);
              i.getMonitorControllerModel()->setCut (true);
              i.getChannelModel (0)->setCue2Pan (0.1);
              i.getChannelModel (6)->setMode (ChannelStripModel::Mono);
          } },
    };

    for (const auto& setup : setups)
    {
        // Each setup starts on a new device on the main backend: the controller is dropped, the
        // old device unplugged, and a fresh one plugged before reconnecting.
        interface.reset();
        backend.unplug (*device);
        usb::setBackend (&backend);
        device = backend.plug (std::make_shared<VirtualKo40>());
        reconnect();
        setup.apply (*interface);
        ASSERT_TRUE (saveRestore().savePreset (setup.what));
        const auto file = presetFile (SaveRestore::getPresetFileName (setup.what));
        // Kept to compare with the document saved again from the second device.
        const auto savedText = file.loadFileAsString();

        // Applied to its own device too, so that every saved value has been written there.
        saveRestore().restorePreset (setup.what);
        const auto saved = device->getState();

        // The controller moves to a second, untouched device, and the same preset is applied
        // there.
        auto fresh = connectFreshDevice();
        saveRestore().restorePreset (setup.what);
        // Saving again from the second device must give the same bytes, so the restore neither
        // lost nor altered a value.
        ASSERT_TRUE (saveRestore().savePreset (setup.what));
        EXPECT_EQ (file.loadFileAsString(), savedText) << setup.what;

        // The tuple check reports only true or false, so nodes and audioMap are compared again on
        // their own to print the values that differ.
        EXPECT_TRUE (restoredPart (fresh->getState()) == restoredPart (saved)) << setup.what;
        EXPECT_EQ (fresh->getState().nodes, saved.nodes) << setup.what;
        EXPECT_EQ (fresh->getState().audioMap, saved.audioMap) << setup.what;

        // The file and the second device are removed so the next setup starts without them.
        file.deleteFile();
        interface.reset();
        otherBackend.unplug (*fresh);
    }
}

TEST_F (SaveRestoreTest, HeadlessSavesLeaveTheWindowPartOut)
{
    // No content is given: a save made without a window.
    ASSERT_TRUE (saveRestore().saveState());
    auto document = juce::parseXML (folder.getFile().getChildFile ("state.xml"));
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getChildByName ("gui"), nullptr);
    // The state document carries no name attribute either.
    EXPECT_FALSE (document->hasAttribute ("name"));

    // Opening the state file itself as a configuration applies its window part as well.
    GuiState gui;
    ASSERT_TRUE (saveRestore (&gui).saveState());
    // restoreFromFile on the state file passes the gui element to the content, once.
    EXPECT_TRUE (saveRestore (&gui).restoreFromFile (folder.getFile().getChildFile ("state.xml")));
    ASSERT_EQ (gui.restored.size(), 1u);
    EXPECT_TRUE (gui.restored[0].contains ("window-pos-x=\"120\""));

    // A preset never touches the window.
    ASSERT_TRUE (saveRestore (&gui).savePreset ("Live"));
    // Restoring a preset saved with a content does not call it, so the count stays at one.
    saveRestore (&gui).restorePreset ("Live");
    EXPECT_EQ (gui.restored.size(), 1u);
}

TEST_F (SaveRestoreTest, TheDefaultFolderFollowsXdgConfigHome)
{
    // Unset, empty, relative and non-UTF-8 values fall back to ~/.config; an absolute value is
    // used with or without a trailing slash.
    const std::pair<std::optional<std::string>, juce::File> cases[] = {
        { std::nullopt, juce::File ("~/.config/Halvorn/Ko40") },
        { "/srv/settings", juce::File ("/srv/settings/Halvorn/Ko40") },
        { "/srv/settings/", juce::File ("/srv/settings/Halvorn/Ko40") },
        { "relative/settings", juce::File ("~/.config/Halvorn/Ko40") },
        { "", juce::File ("~/.config/Halvorn/Ko40") },
        { "/srv/\xff", juce::File ("~/.config/Halvorn/Ko40") },
    };

    for (const auto& [value, expected] : cases)
    {
        // A scoped value for one row only, so the test leaves the variable as it found it.
        const ScopedEnvironment xdg ("XDG_CONFIG_HOME", value);
        EXPECT_EQ (SaveRestore::getDefaultFolder(), expected) << value.value_or ("(unset)");
    }
}

TEST_F (SaveRestoreTest, FilesAreReplacedWholeNotRewrittenInPlace)
{
    auto state = folder.getFile().getChildFile ("state.xml");
    ASSERT_TRUE (saveRestore().saveState());
    const auto firstText = state.loadFileAsString();
    // The inode identifies the file behind the name across saves.
    const auto firstInode = inodeOf (state);

    // A second name for the old file keeps the old text: the new one was moved into place.
    auto oldLink = folder.getFile().getChildFile ("old.xml");
    // A hard link is a second name for the same inode, so a save that rewrote the file in place
    // would change this name's text too.
    ASSERT_EQ (::link (state.getFullPathName().toRawUTF8(), oldLink.getFullPathName().toRawUTF8()), 0);

    channel (0).setVolumeDB (-1.0);
    ASSERT_TRUE (saveRestore().saveState());
    // A new inode under the old name, while the old inode keeps the first text, shows the new
    // document was moved into place.
    EXPECT_NE (inodeOf (state), firstInode);
    EXPECT_EQ (oldLink.loadFileAsString(), firstText);
    EXPECT_TRUE (state.loadFileAsString().contains ("volume=\"-1\""));
    // Only state.xml and old.xml are there, so no temporary file was left.
    EXPECT_EQ (folder.getFile().findChildFiles (juce::File::findFiles, false).size(), 2);

    // A state that cannot be written leaves nothing half-done behind.
    auto blocked = folder.getFile().getChildFile ("blocked");
    blocked.replaceWithText ("a file where a folder should be");
    // With a file where the folder should be, the save must fail without touching that file.
    EXPECT_FALSE (SaveRestore (interface.get(), nullptr, blocked).saveState());
    EXPECT_EQ (blocked.loadFileAsString(), "a file where a folder should be");
}

TEST_F (SaveRestoreTest, AStateKeptAsALinkIsWrittenWhereTheLinkPoints)
{
    const auto synced = folder.getFile().getChildFile ("synced");
    ASSERT_TRUE (synced.createDirectory());
    const auto state = folder.getFile().getChildFile ("state.xml");

    // An absolute link, a relative one, and one whose target does not exist yet.
    for (const auto& [target, linkText] : { std::pair<juce::String, juce::String> { "absolute.xml", synced.getChildFile ("absolute.xml").getFullPathName() },
                                            { "relative.xml", "synced/relative.xml" },
                                            { "dangling.xml", "synced/dangling.xml" } })
    {
        SCOPED_TRACE (target);
        // The dangling row's target is not created, so the save itself must create it.
        if (target != "dangling.xml")
            ASSERT_TRUE (synced.getChildFile (target).replaceWithText ("old"));
        // symlink fails on an existing name, so the previous row's link goes first.
        state.deleteFile();
        ASSERT_EQ (::symlink (linkText.toRawUTF8(), state.getFullPathName().toRawUTF8()), 0);

        // A new volume so that the written text differs from "old".
        channel (0).setVolumeDB (-3.0);
        ASSERT_TRUE (saveRestore().saveState());
        // The link is still a link: the save wrote its target rather than putting a plain file in
        // its place.
        EXPECT_TRUE (state.isSymbolicLink());
        EXPECT_TRUE (synced.getChildFile (target).loadFileAsString().contains ("volume=\"-3\""));
        // No temporary file stays beside the target.
        EXPECT_EQ (synced.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
    }
}

TEST_F (SaveRestoreTest, ForeignAndBrokenDocumentsChangeNothing)
{
    // A level that any applied restore would visibly change.
    channel (3).setVolumeDB (-7.0);
    const auto before = device->getState();

    const juce::String validDevice = "<device><channel input=\"3\" volume=\"0\"/></device>";
    // Builds a document with the given root attributes and, unless a body is given, a device
    // element that would set channel 3's volume.
    const auto document = [&] (const juce::String& rootAttributes, const juce::String& body = {})
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preset " + rootAttributes + ">" + (body.isEmpty() ? validDevice : body) + "</preset>\n";
    };

    // The rows are: not XML; a document missing its last ten characters, which are the closing tag
    // and line end; another root element; another or no company; another product, or the right one
    // in upper case; a comment padding the file past maximumDocumentSize; and an empty file.
    const std::pair<const char*, juce::String> refused[] = {
        { "not XML", "this is not a preset" },
        { "an unclosed element", document ("company=\"halvorn ltd\" product=\"ko40\"").dropLastCharacters (10) },
        { "another root", "<state company=\"halvorn ltd\" product=\"ko40\">" + validDevice + "</state>" },
        { "another company", document ("company=\"other ltd\" product=\"ko40\"") },
        { "no company", document ("product=\"ko40\"") },
        { "another product", document ("company=\"halvorn ltd\" product=\"ko80\"") },
        { "the product in other letter case", document ("company=\"halvorn ltd\" product=\"KO40\"") },
        { "a file far too large", document ("company=\"halvorn ltd\" product=\"ko40\"", validDevice + "<!--" + juce::String::repeatedString ("x", (int) SaveRestore::maximumDocumentSize) + "-->") },
        { "an empty file", "" },
    };

    for (const auto& [what, text] : refused)
    {
        writeFile ("bad.xml", text);
        clearWire();
        EXPECT_FALSE (saveRestore().restoreFromFile (folder.getFile().getChildFile ("bad.xml"))) << what;
        // A refused document reaches neither the wire nor the device.
        EXPECT_TRUE (writes().empty()) << what;
        EXPECT_TRUE (device->getState().nodes == before.nodes) << what;
    }

    // A missing file, and a state file not yet saved, both give false.
    EXPECT_FALSE (saveRestore().restoreFromFile (folder.getFile().getChildFile ("missing.xml")));
    EXPECT_FALSE (saveRestore().restoreState());
}

TEST_F (SaveRestoreTest, BadValuesInsideAnAcceptedDocumentFallBackToDefaults)
{
    struct Case
    {
        const char* what;
        const char* device;
        std::function<void()> check;
    };

    // Device elements inside a document whose root is accepted. In the input row, 4294967299 is
    // 2^32 + 3, so an input cut to 32 bits would land on channel 3, whose -7 must stay.
    const Case cases[] = {
        { "no device element", "", [this]
          { EXPECT_EQ (channel (3).getVolumeDB(), -7.0); } },
        { "a channel with no attributes but its input", "<device><channel input=\"3\"/></device>", [this]
          {
              EXPECT_EQ (channel (3).getVolumeDB(), -128.0);
              EXPECT_EQ (channel (3).getPan(), 0.5);
          } },
        { "a channel without an input", "<device><channel volume=\"0\"/></device>", [this]
          { EXPECT_EQ (channel (3).getVolumeDB(), -7.0); } },
        { "an input beyond the mixer", "<device><channel input=\"16\" volume=\"0\"/><channel input=\"4294967299\" volume=\"0\"/></device>", [this]
          { EXPECT_EQ (channel (3).getVolumeDB(), -7.0); } },
        { "non-finite levels", "<device><channel input=\"3\" volume=\"nan\" pan=\"inf\" cue1Vol=\"-inf\" cue2Vol=\"NaN\"/><monitor-control dim-attenuation=\"nan\" cue1-volume=\"inf\" alternate-monitor-trim=\"nan\"/></device>", [this]
          {
              // Non-finite values count as missing: the channel gets -128 and 0.5, and the monitor
              // its defaults of -15 and 0.
              EXPECT_EQ (channel (3).getVolumeDB(), -128.0);
              EXPECT_EQ (channel (3).getPan(), 0.5);
              EXPECT_EQ (channel (3).getCue1VolDB(), -128.0);
              EXPECT_EQ (monitor().getDimAttenuation(), -15.0);
              EXPECT_EQ (monitor().getCue1Volume(), -15.0);
              EXPECT_EQ (monitor().getAltMonTrim(), 0.0);
          } },
        { "huge numbers", "<device><channel input=\"3\" volume=\"1e308\" pan=\"-1e300\" mode=\"4294967299\"/><monitor-control talkback-input=\"4294967297\" cue2-volume=\"1e999\"/></device>", [this]
          {
              // Out of range counts as missing: silence and the centre, not the loudest and a hard pan.
              EXPECT_EQ (channel (3).getVolumeDB(), -128.0);
              EXPECT_EQ (channel (3).getPan(), 0.5);
              // 4294967299 would read as mode 3 if cut to 32 bits; it is taken as missing instead.
              EXPECT_EQ (channel (3).getMode(), Strip::Mono);
              // 4294967297 would be input 1 if cut to 32 bits; the fallback -1 shows it was taken
              // as missing.
              EXPECT_EQ (monitor().getTalkbackInput(), -1);
              EXPECT_EQ (monitor().getCue2Volume(), -15.0);
          } },
        { "wrong words", "<device><system optical-output-mode=\"toslink\" optical-input-mode=\"SPDIF\"><routing mode=\"stereo\" source=\"speakers\"/><routing mode=\"quad\"/></system></device>", [this]
          {
              EXPECT_EQ (system().getOpticalOutputMode(), SystemModel::Unknown) << "an unknown word sets nothing";
              // The unknown source "speakers" gives the first pair's default, main speakers.
              EXPECT_EQ (system().getRoutingModel (HalvornInterface::AnalogueOut1)->getLeftSource(), RoutingModel::MainSpeakers);
              // The second routing element's unknown mode resets that pair to its default CueA,
              // not the Direct set before the restore.
              EXPECT_EQ (system().getRoutingModel (HalvornInterface::AnalogueOut3)->getLeftSource(), RoutingModel::CueA);
          } },
    };

    for (const auto& c : cases)
    {
        // The baseline per case is a fresh connection, channel 3 at -7 and the second output pair
        // on Direct. These differ from the defaults, so a fallback shows.
        reconnect();
        channel (3).setVolumeDB (-7.0);
        system().getRoutingModel (HalvornInterface::AnalogueOut3)->setSource (RoutingModel::Direct);
        clearWire();

        // Company and product are right, so the document is accepted whatever its device element
        // holds.
        writeFile ("odd.xml", juce::String ("<preset company=\"halvorn ltd\" product=\"ko40\" name=\"odd\">") + c.device + "</preset>");
        EXPECT_TRUE (saveRestore().restoreFromFile (folder.getFile().getChildFile ("odd.xml"))) << c.what;
        c.check();

        // A non-finite level would show as "nan" in a record's text.
        for (auto& record : writes())
            EXPECT_EQ (record.find ("nan"), std::string::npos) << c.what;
    }
}

TEST_F (SaveRestoreTest, ExternalEntitiesAreNotFetched)
{
    // The file sits one folder above the presets, where the relative system entity below points.
    writeFile ("secret.txt", "SECRET");
    writeFile ("presets/entity.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE preset [ <!ENTITY leak SYSTEM \"../secret.txt\"> ]>\n"
               "<preset company=\"halvorn ltd\" product=\"ko40\" name=\"Leaky\"><device><channel input=\"0\" name=\"&leak;\"/></device></preset>\n");

    // The preset is found by its name attribute, not its file name.
    saveRestore().restorePreset ("Leaky");
    // Whatever restore does with the entity, the file's text must not end up in the channel name.
    EXPECT_FALSE (channel (0).getName().contains ("SECRET"));

    // An external DTD naming the same file, with an entity &x; that only such a DTD could define.
    writeFile ("presets/dtd.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE preset SYSTEM \"../secret.txt\">\n"
               "<preset company=\"halvorn ltd\" product=\"ko40\" name=\"Leaky 2\"><device><channel input=\"1\" name=\"&x;\"/></device></preset>\n");
    saveRestore().restorePreset ("Leaky 2");
    EXPECT_FALSE (channel (1).getName().contains ("SECRET"));
}

TEST_F (SaveRestoreTest, PresetFileNames)
{
    // In these rows spaces, dots, slashes and backslashes are dropped, letters lower-cased, and
    // the result cut at 30 characters: "A Very Long Preset Name For The Evening Show" becomes
    // "averylongpresetnamefortheeveni".
    const std::pair<const char*, const char*> names[] = {
        { "My Mix 1", "mymix1.xml" },
        { "Vocal Booth", "vocalbooth.xml" },
        { "A Very Long Preset Name For The Evening Show", "averylongpresetnamefortheeveni.xml" },
        { "../../escape", "escape.xml" },
        { "..\\up", "up.xml" },
        { "/etc/passwd", "etcpasswd.xml" },
        { "~root", "~root.xml" }, // once saved outside the folder: to JUCE a name starting with ~ is a home folder
    };

    for (auto& [name, fileName] : names)
    {
        EXPECT_EQ (SaveRestore::getPresetFileName (name), fileName) << name;
        // Saving uses the same name-to-file rule as getPresetFileName.
        ASSERT_TRUE (saveRestore().savePreset (name)) << name;
        auto file = presetFile (fileName);
        ASSERT_TRUE (file.existsAsFile()) << name;
        // The name attribute keeps the name as typed.
        EXPECT_EQ (juce::parseXML (file)->getStringAttribute ("name"), name);
    }

    // One entry per row in the whole presets tree, so no row made a subfolder or a second file.
    EXPECT_EQ (folder.getFile().getChildFile ("presets").findChildFiles (juce::File::findFilesAndDirectories, true).size(), (int) std::size (names));

    // A rename to such a name stays in the folder too.
    ASSERT_TRUE (saveRestore().renamePreset ("~root", "~admin"));
    EXPECT_TRUE (presetFile ("~admin.xml").existsAsFile());
    EXPECT_FALSE (presetFile ("~root.xml").exists());

    // Saving over an existing file replaces whatever preset it held.
    ASSERT_TRUE (saveRestore().saveToFile (presetFile ("vocalbooth.xml"), "vocal booth"));
    juce::Array<juce::String> listed;
    saveRestore().listPresets (listed);
    EXPECT_FALSE (listed.contains ("Vocal Booth"));
    EXPECT_TRUE (listed.contains ("vocal booth"));

    // A configuration saved without a name takes the file's.
    ASSERT_TRUE (saveRestore().saveToFile (folder.getFile().getChildFile ("Gig Night.xml"), {}));
    EXPECT_EQ (juce::parseXML (folder.getFile().getChildFile ("Gig Night.xml"))->getStringAttribute ("name"), "Gig Night");
}

TEST_F (SaveRestoreTest, ScansListRestoreRenameAndDelete)
{
    channel (0).setVolumeDB (-10.0);
    ASSERT_TRUE (saveRestore().savePreset ("Vocal Booth"));

    // Presets in subfolders count; foreign files and files without a name do not.
    writeFile ("presets/old/drums.xml", "<preset company=\"halvorn ltd\" product=\"ko40\" name=\"Drums\"><device><channel input=\"1\" volume=\"-4\"/></device></preset>");
    writeFile ("presets/old/twin.xml", "<preset company=\"halvorn ltd\" product=\"ko40\" name=\"Drums\"><device><channel input=\"2\" volume=\"-5\"/></device></preset>");
    writeFile ("presets/foreign.xml", "<preset company=\"other\" product=\"ko40\" name=\"Foreign\"/>");
    writeFile ("presets/nameless.xml", "<preset company=\"halvorn ltd\" product=\"ko40\"/>");
    writeFile ("presets/notes.txt", "<preset company=\"halvorn ltd\" product=\"ko40\" name=\"Notes\"/>");

    // A subfolder counts, and the same name in two files is listed twice. Another company, no name
    // attribute and a .txt file are left out.
    juce::Array<juce::String> names;
    saveRestore().listPresets (names);
    names.sort();
    EXPECT_EQ (names, juce::Array<juce::String> ({ "Drums", "Drums", "Vocal Booth" }));
    EXPECT_TRUE (saveRestore().presetExists ("Drums"));
    // Names are matched with their case.
    EXPECT_FALSE (saveRestore().presetExists ("drums"));

    // Both files of the same name are applied.
    saveRestore().restorePreset ("Drums");
    // Both Drums files were applied, one setting channel 1 and the other channel 2.
    EXPECT_EQ (channel (1).getVolumeDB(), -4.0);
    EXPECT_EQ (channel (2).getVolumeDB(), -5.0);

    // A rename keeps the name as typed for the file; a later save by the same name adds a file.
    EXPECT_TRUE (saveRestore().renamePreset ("Vocal Booth", "Drums Live"));
    // The rename wrote a file named as typed, "Drums Live.xml", and removed the old one.
    EXPECT_FALSE (presetFile ("vocalbooth.xml").exists());
    ASSERT_TRUE (presetFile ("Drums Live.xml").existsAsFile());
    EXPECT_EQ (juce::parseXML (presetFile ("Drums Live.xml"))->getStringAttribute ("name"), "Drums Live");
    // A save by that name uses the folded file name, so the name now has two files.
    ASSERT_TRUE (saveRestore().savePreset ("Drums Live"));
    EXPECT_TRUE (presetFile ("drumslive.xml").existsAsFile());

    names.clear();
    saveRestore().listPresets (names);
    EXPECT_EQ (std::count (names.begin(), names.end(), "Drums Live"), 2);

    // Names that would leave the folder, or land on another preset's file, fail and change nothing.
    for (auto bad : { "../outside", "sub/inner", "..\\outside", "foreign" })
    {
        // "foreign" would need foreign.xml, which holds another company's document; the other
        // names would leave the folder or go into a subfolder.
        EXPECT_FALSE (saveRestore().renamePreset ("Drums Live", bad)) << bad;
    }
    EXPECT_FALSE (folder.getFile().getChildFile ("outside.xml").exists());
    // Both files of Drums Live are untouched by the failed renames.
    EXPECT_EQ (juce::parseXML (presetFile ("drumslive.xml"))->getStringAttribute ("name"), "Drums Live");
    EXPECT_EQ (juce::parseXML (presetFile ("Drums Live.xml"))->getStringAttribute ("name"), "Drums Live");
    EXPECT_FALSE (saveRestore().renamePreset ("No Such Preset", "Anything"));

    // One delete removes every file of that name.
    saveRestore().deletePreset ("Drums");
    EXPECT_FALSE (presetFile ("old/drums.xml").exists());
    EXPECT_FALSE (presetFile ("old/twin.xml").exists());
    // The foreign file is kept, as its company differs.
    EXPECT_TRUE (presetFile ("foreign.xml").exists());
    EXPECT_FALSE (saveRestore().presetExists ("Drums"));
}

TEST_F (SaveRestoreTest, HostileDocumentsAreNotKo40Documents)
{
    const std::string head = "<preset company=\"halvorn ltd\" product=\"ko40\" name=\"Hostile\">";
    // The root holding levels copies of open followed by as many of close.
    const auto nested = [&] (int levels, const std::string& open, const std::string& close)
    {
        std::string text = head;
        for (int i = 0; i < levels; ++i)
            text += open;
        for (int i = 0; i < levels; ++i)
            text += close;
        return text + "</preset>";
    };
    // A minimal accepted preset with the given name attribute.
    const auto named = [&] (const std::string& name)
    { return "<preset company=\"halvorn ltd\" product=\"ko40\" name=\"" + name + "\"><device/></preset>"; };

    struct Case
    {
        const char* what;
        std::string bytes;
        SaveRestore::ReadProblem problem;
    };

    // With the root counted, nested (maximumNesting, ...) is one level past the limit. The '>' and
    // '</a>' inside values and comments would mislead a depth count that ignores XML's quoting and
    // comments. The entity row grows eightfold per level: a is 8 characters, b is 64 and c is 512.
    const Case cases[] = {
        // JUCE's parser recurses once per level: this one overflowed the stack.
        { "100,000 levels", nested (100000, "<a>", "</a>"), SaveRestore::ReadProblem::notADocument },
        { "one level deeper than allowed", nested (SaveRestore::maximumNesting, "<a>", "</a>"), SaveRestore::ReadProblem::notADocument },
        { "levels behind attribute values that look like ends", nested (30000, "<a x=\"/>\" y='</a>'>", "</a>"), SaveRestore::ReadProblem::notADocument },
        { "levels between comments", nested (30000, "<a><!-- </a> -->", "</a>"), SaveRestore::ReadProblem::notADocument },
        { "entities that double at every level",
          "<?xml version=\"1.0\"?><!DOCTYPE preset [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
              + named ("&c;"),
          SaveRestore::ReadProblem::notADocument },
        { "an entity of its own", named ("&name;"), SaveRestore::ReadProblem::notADocument },
        { "a reference to a surrogate", named ("&#xD800;"), SaveRestore::ReadProblem::notADocument },
        { "a reference beyond Unicode", named ("&#x110000;"), SaveRestore::ReadProblem::notADocument },
        { "a reference to NUL", named ("&#0;"), SaveRestore::ReadProblem::notADocument },
        { "a byte that is not UTF-8", named ("a\xff"
                                             "b"),
          SaveRestore::ReadProblem::notADocument },
        { "an overlong UTF-8 form", named ("a\xc0\xaf"
                                           "b"),
          SaveRestore::ReadProblem::notADocument },
        { "a cut-off UTF-8 character", named ("a\xe2\x82"), SaveRestore::ReadProblem::notADocument },
        { "a NUL byte", named (std::string ("a\0b", 3)), SaveRestore::ReadProblem::notADocument },
        { "a '<' in an attribute", named ("a<b"), SaveRestore::ReadProblem::notADocument },
        { "larger than the cap", named (std::string ((size_t) SaveRestore::maximumDocumentSize, 'x')), SaveRestore::ReadProblem::tooLarge },
    };

    // A good preset, so the listing has something to keep.
    writeFile ("presets/good.xml", named ("Good"));

    for (const auto& c : cases)
    {
        const auto file = folder.getFile().getChildFile ("bad.xml");
        // Raw bytes, so NUL and invalid UTF-8 reach the file as given.
        writeBytes (file, c.bytes);
        clearWire();

        auto problem = SaveRestore::ReadProblem::none;
        // readDocument reports why through the problem pointer: tooLarge for the size row,
        // notADocument for every other row.
        EXPECT_EQ (SaveRestore::readDocument (file, &problem), nullptr) << c.what;
        EXPECT_EQ (problem, c.problem) << c.what;
        EXPECT_FALSE (saveRestore().restoreFromFile (file)) << c.what;
        // Nothing reaches the wire when restoreFromFile refuses the file.
        EXPECT_TRUE (writes().empty()) << c.what;

        // Among the presets it hides nothing and breaks nothing.
        writeBytes (presetFile ("hostile.xml"), c.bytes);
        // The same bytes saved as a preset. The listing must still hold Good alone, so the bad
        // file neither shows up nor stops the scan.
        juce::Array<juce::String> names;
        saveRestore().listPresets (names);
        EXPECT_EQ (names, juce::Array<juce::String> ({ "Good" })) << c.what;
    }

    // Neither a folder nor a pipe is a document, and a pipe with no writer does not hang a read.
    const auto pipe = folder.getFile().getChildFile ("pipe.xml");
    // A pipe with no writer: a plain open for reading waits until one appears.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    // A folder and a pipe are unreadable. A missing name, and a name below a file (bad.xml is a
    // file), are missing.
    const std::pair<juce::File, SaveRestore::ReadProblem> notFiles[] = {
        { folder.getFile(), SaveRestore::ReadProblem::unreadable },
        { pipe, SaveRestore::ReadProblem::unreadable },
        { folder.getFile().getChildFile ("missing.xml"), SaveRestore::ReadProblem::missing },
        { folder.getFile().getChildFile ("bad.xml/below.xml"), SaveRestore::ReadProblem::missing },
    };

    for (const auto& [file, expected] : notFiles)
    {
        auto problem = SaveRestore::ReadProblem::none;
        EXPECT_EQ (SaveRestore::readDocument (file, &problem), nullptr) << file.getFullPathName();
        EXPECT_EQ (problem, expected) << file.getFullPathName();
    }
}

TEST_F (SaveRestoreTest, BadFilesAreRefusedOrDefaultedAndNothingOutOfRangeReachesTheDevice)
{
    const std::string head = "<preset company=\"halvorn ltd\" product=\"ko40\" name=\"Bad\">";
    // preset wraps a device body, channelVolume gives one channel 3 element, and repeated joins
    // copies of a text.
    const auto preset = [&] (const std::string& device)
    { return head + "<device>" + device + "</device></preset>"; };
    const auto channelVolume = [] (const char* volume)
    { return "<channel input=\"3\" volume=\"" + std::string (volume) + "\"/>"; };
    const auto repeated = [] (const std::string& text, size_t times)
    {
        std::string all;
        for (size_t i = 0; i < times; ++i)
            all += text;
        return all;
    };

    struct Case
    {
        std::string what;
        std::string bytes;
        std::function<void()> check; // none: the file is not a Ko40 document
    };

    // Rows without a check must be refused: text or a second root after the root, a repeated
    // attribute, and the processing instruction rows.
    std::vector<Case> cases = {
        { "text after the root", preset (channelVolume ("0")) + "garbage" },
        { "a second root after the first", preset (channelVolume ("0")) + "<preset company=\"halvorn ltd\" product=\"ko40\"/>" },
        { "an attribute given twice", preset ("<channel input=\"3\" volume=\"0\" volume=\"-6\"/>") },
        // JUCE's parser went round for ever on these.
        { "text after a processing instruction inside an element", preset ("<?pi?>text" + channelVolume ("0")) },
        { "a reference after a processing instruction, a space and a comment", preset (channelVolume ("0") + "<?pi?> <!-- c -->&amp;") },
        { "every element without its attributes",
          preset ("<channel input=\"3\"/><system>" + repeated ("<routing/>", 7) + "</system><monitor-control/>"),
          [this]
          {
              EXPECT_EQ (channel (3).getVolumeDB(), -128.0);
              EXPECT_EQ (channel (3).getPan(), 0.5);
              EXPECT_EQ (monitor().getDimAttenuation(), -15.0);
              EXPECT_EQ (monitor().getCue1Volume(), -15.0);
              EXPECT_EQ (monitor().getMonitorOutput(), 0);
              EXPECT_EQ (monitor().getTalkbackInput(), -1);
              // A missing f1-mode gives FnMono.
              EXPECT_EQ (monitor().getFunctionKeyModes (MC::F1), MC::FnMono);
              // A missing optical-output-mode gives Spdif, as in the system model's restore test.
              EXPECT_EQ (system().getOpticalOutputMode(), SystemModel::Spdif);
              EXPECT_EQ (system().getRoutingModel (HalvornInterface::AnalogueOut1)->getLeftSource(), RoutingModel::MainSpeakers);
              EXPECT_EQ (system().getRoutingModel (HalvornInterface::AnalogueOut3)->getLeftSource(), RoutingModel::CueA);
          } },
        { "words where numbers belong, numbers where words belong",
          preset ("<channel input=\"3\" volume=\"loud\" pan=\"left\" cue1Vol=\"true\" mode=\"stereo\"/>"
                  "<system optical-output-mode=\"3\" optical-input-mode=\"true\"><routing mode=\"1\" source=\"0\"/></system>"
                  "<monitor-control dim-attenuation=\"quiet\" f1-mode=\"mono\" talkback-input=\"Mic 1\" active-monitor-output=\"alt\" mono-mode=\"sum\"/>"),
          [this]
          {
              EXPECT_EQ (channel (3).getVolumeDB(), -128.0);
              EXPECT_EQ (channel (3).getPan(), 0.5);
              EXPECT_EQ (channel (3).getCue1VolDB(), -128.0);
              // "stereo" is not a number, so the mode falls back to the default mono.
              EXPECT_EQ (channel (3).getMode(), Strip::Mono);
              // optical-output-mode "3" is not a word the model knows.
              EXPECT_EQ (system().getOpticalOutputMode(), SystemModel::Unknown) << "an unknown word sets nothing";
              EXPECT_EQ (system().getRoutingModel (HalvornInterface::AnalogueOut1)->getLeftSource(), RoutingModel::MainSpeakers);
              EXPECT_EQ (monitor().getDimAttenuation(), -15.0);
              EXPECT_EQ (monitor().getFunctionKeyModes (MC::F1), MC::FnMono);
              EXPECT_EQ (monitor().getTalkbackInput(), -1);
              EXPECT_EQ (monitor().getMonitorOutput(), 0);
              EXPECT_EQ (monitor().getMonoMode(), 0);
          } },
        { "a channel given twice: the last one counts", preset (channelVolume ("-1") + channelVolume ("-20")), [this]
          { EXPECT_EQ (channel (3).getVolumeDB(), -20.0); } },
        { "two monitor-control elements: the first one counts", preset ("<monitor-control dim-attenuation=\"-20\"/><monitor-control dim-attenuation=\"-40\"/>"), [this]
          { EXPECT_EQ (monitor().getDimAttenuation(), -20.0); } },
        { "two device elements: the first one counts", head + "<device>" + channelVolume ("-2") + "</device><device>" + channelVolume ("-30") + "</device></preset>", [this]
          { EXPECT_EQ (channel (3).getVolumeDB(), -2.0); } },
        { "more routing elements than output pairs: the extra one is ignored",
          preset ("<system>" + repeated ("<routing mode=\"stereo\" source=\"direct\"/>", 7) + "<routing mode=\"stereo\" source=\"alt-speakers\"/></system>"),
          [this]
          {
              // All seven output pairs from AnalogueOut1 to DigitalOut7 hold the Direct of the
              // first seven elements, while the eighth's alt speakers went nowhere.
              for (int output = HalvornInterface::AnalogueOut1; output <= HalvornInterface::DigitalOut7; output += 2)
                  EXPECT_EQ (system().getRoutingModel ((HalvornInterface::OUTPUT_DESTINATION) output)->getLeftSource(), RoutingModel::Direct) << output;
          } },
        { "as many channel elements as the size cap allows",
          preset (repeated (channelVolume ("-2"), (size_t) SaveRestore::maximumDocumentSize / channelVolume ("-2").size() - 4)),
          [this]
          { EXPECT_EQ (channel (3).getVolumeDB(), -2.0); } },
    };

    // Cut off anywhere, a document is no longer one.
    const auto whole = preset ("<channel input=\"3\" volume=\"0\" name=\"Vox\"/><monitor-control dim-attenuation=\"-20\"/>");
    // Every prefix, from 1 byte up to one short of the whole, is a case of its own and must be
    // refused.
    for (size_t length = 1; length < whole.size(); ++length)
        cases.push_back ({ "cut off after " + std::to_string (length) + " bytes", whole.substr (0, length) });

    // One file, overwritten for each case.
    const auto file = folder.getFile().getChildFile ("bad.xml");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The size-cap row stays within this. Each channel element is 32 bytes, so dropping four
        // frees 128 bytes for the 82 bytes of preset and device wrapper.
        ASSERT_LE (c.bytes.size(), (size_t) SaveRestore::maximumDocumentSize);

        // What a refused file must leave alone; an accepted one starts from a fresh connection.
        if (c.check)
            reconnect();
        // These values differ from the defaults, so a refused file that changed anything, or an
        // accepted one that fell back, shows.
        channel (3).setVolumeDB (-7.0);
        monitor().setDimAttenuation (-9.0);
        system().getRoutingModel (HalvornInterface::AnalogueOut1)->setSource (RoutingModel::Direct);
        const auto before = device->getState();
        clearWire();

        writeBytes (file, c.bytes);
        auto problem = SaveRestore::ReadProblem::none;
        // readDocument alone must accept exactly the rows that have a check.
        const bool accepted = SaveRestore::readDocument (file, &problem) != nullptr;
        ASSERT_EQ (accepted, c.check != nullptr);
        // restoreFromFile must agree with readDocument.
        EXPECT_EQ (saveRestore().restoreFromFile (file), accepted);

        if (accepted)
        {
            c.check();
        }
        else
        {
            EXPECT_EQ (problem, SaveRestore::ReadProblem::notADocument);
            EXPECT_TRUE (writes().empty());
            // The device keeps every field a restore could set.
            EXPECT_TRUE (restoredPart (device->getState()) == restoredPart (before));
        }

        // Accepted or refused, nothing DeviceRanges reports may be on the wire or in the models.
        EXPECT_EQ (DeviceRanges::badWrites (wire()), std::vector<std::string>());
        EXPECT_EQ (DeviceRanges::badModelValues (*interface), std::vector<std::string>());
    }
}

// Hand-written documents in XML's less common but valid forms must be read and applied like the
// program's own.
TEST_F (SaveRestoreTest, PlainDocumentsInAnyOfXmlsFormsAreRead)
{
    const std::string device = "<device><channel input=\"3\" volume=\"-2\"/></device>";
    const auto deepest = [&]
    {
        // The root and the device count as two levels.
        std::string inner;
        // Adds maximumNesting - 2 levels of x. With the root and the device, the deepest x sits
        // exactly at maximumNesting, one level short of the refused row above.
        for (int i = 2; i < SaveRestore::maximumNesting; ++i)
            inner = "<x>" + inner + "</x>";
        return "<device><channel input=\"3\" volume=\"-2\"/>" + inner + "</device>";
    }();

    // The rows are a byte-order mark with a header, single quotes and spaces, and comments, CDATA
    // and processing instructions holding '<'. Next come character references inside the
    // attributes (&#32; is a space, &#x6b; a k, &#97; an a), and the deepest allowed nesting.
    const std::pair<const char*, std::string> cases[] = {
        { "a byte-order mark and a header", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preset company=\"halvorn ltd\" product=\"ko40\" name=\"Plain\">" + device + "</preset>" },
        { "single quotes and spaces around =", "<preset company = 'halvorn ltd' product='ko40' name='Plain'>" + device + "</preset >" },
        { "comments, CDATA and processing instructions", "<!-- saved by hand --><?note x?><preset company=\"halvorn ltd\" product=\"ko40\" name=\"Plain\"><!-- <a> --><![CDATA[<b>]]>" + device + "<?pi <c>?></preset>" },
        { "entities and character references", "<preset company=\"halvorn&#32;ltd\" product=\"&#x6b;o40\" name=\"Pl&#97;in\">" + device + "</preset>" },
        { "as deep as allowed", "<preset company=\"halvorn ltd\" product=\"ko40\" name=\"Plain\">" + deepest + "</preset>" },
    };

    for (const auto& [what, bytes] : cases)
    {
        // Set away from -2 each round so the restore has to change it.
        channel (3).setVolumeDB (-50.0);
        const auto file = folder.getFile().getChildFile ("plain.xml");
        writeBytes (file, bytes);

        // No problem pointer: only acceptance matters here.
        auto document = SaveRestore::readDocument (file);
        ASSERT_NE (document, nullptr) << what;
        EXPECT_EQ (document->getStringAttribute ("name"), "Plain") << what;
        EXPECT_TRUE (saveRestore().restoreFromFile (file)) << what;
        EXPECT_EQ (channel (3).getVolumeDB(), -2.0) << what;
    }
}

TEST_F (SaveRestoreTest, NamesThatShareAFileNameKeepFilesOfTheirOwn)
{
    const auto presets = folder.getFile().getChildFile ("presets");

    channel (0).setVolumeDB (-4.0);
    ASSERT_TRUE (saveRestore().savePreset ("Drums"));
    channel (0).setVolumeDB (-9.0);
    ASSERT_TRUE (saveRestore().savePreset ("DRUMS"));
    ASSERT_TRUE (saveRestore().savePreset ("VOCAL BOOTH"));
    ASSERT_TRUE (saveRestore().savePreset ("Vocal Booth"));
    // The second name that folds to a taken file name gets "-2" before the extension, whichever
    // letter case came first.
    EXPECT_EQ (namesIn (presets), juce::StringArray ({ "drums-2.xml", "drums.xml", "vocalbooth-2.xml", "vocalbooth.xml" }));

    // Saving a name again replaces its own file only.
    channel (0).setVolumeDB (-11.0);
    // DRUMS saved again replaces drums-2.xml only; drums.xml keeps Drums.
    ASSERT_TRUE (saveRestore().savePreset ("DRUMS"));
    EXPECT_EQ (namesIn (presets).size(), 4);
    EXPECT_EQ (juce::parseXML (presetFile ("drums.xml"))->getStringAttribute ("name"), "Drums");
    EXPECT_EQ (juce::parseXML (presetFile ("drums-2.xml"))->getStringAttribute ("name"), "DRUMS");

    // Each name restores from its own file: -4 for Drums, and -11, the last save, for DRUMS.
    saveRestore().restorePreset ("Drums");
    EXPECT_EQ (channel (0).getVolumeDB(), -4.0);
    saveRestore().restorePreset ("DRUMS");
    EXPECT_EQ (channel (0).getVolumeDB(), -11.0);

    // A file that is not a preset at all is kept too.
    writeFile ("presets/notes.xml", "my own notes");
    // notes.xml holds no preset, so Notes goes to notes-2.xml and the text is kept.
    ASSERT_TRUE (saveRestore().savePreset ("Notes"));
    EXPECT_EQ (presetFile ("notes.xml").loadFileAsString(), "my own notes");
    EXPECT_EQ (juce::parseXML (presetFile ("notes-2.xml"))->getStringAttribute ("name"), "Notes");

    // The first free variant is taken once the first file is gone.
    ASSERT_TRUE (presetFile ("drums.xml").deleteFile());
    // drums.xml is free again and drums-2.xml is taken, so "drums" gets drums.xml.
    ASSERT_TRUE (saveRestore().savePreset ("drums"));
    EXPECT_EQ (juce::parseXML (presetFile ("drums.xml"))->getStringAttribute ("name"), "drums");
}

TEST_F (SaveRestoreTest, NameCasesChangeEverythingOrNothing)
{
    // longest is exactly the allowed length, so one more "n" goes one past.
    const auto longest = juce::String::repeatedString ("n", SaveRestore::maximumPresetNameLength);
    // Sixty-four characters of four bytes each: a valid name, but too long for a file name.
    const auto unwritable = juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb8"), SaveRestore::maximumPresetNameLength);

    struct Case
    {
        const char* what;
        std::function<bool (SaveRestore&)> action;
        bool succeeds;
        juce::StringArray presetsAfter; // sorted
    };

    // Each row starts from a folder holding only Live, runs one action and lists the presets
    // after. In the clash row, Other is saved first to other.xml, which "other" would need. The
    // last row renames onto live.xml, the file Live already has, which is allowed.
    const Case cases[] = {
        { "saving the longest name", [&] (SaveRestore& s)
          { return s.savePreset (longest); },
          true,
          { "Live", longest } },
        { "saving a name one character longer", [&] (SaveRestore& s)
          { return s.savePreset (longest + "n"); },
          false,
          { "Live" } },
        { "saving an empty name", [&] (SaveRestore& s)
          { return s.savePreset ({}); },
          false,
          { "Live" } },
        { "saving a name of other scripts", [&] (SaveRestore& s)
          { return s.savePreset (juce::String::fromUTF8 ("Ünïcödé \xe2\x98\x83 \t<&\">")); },
          true,
          { "Live", juce::String::fromUTF8 ("Ünïcödé \xe2\x98\x83 \t<&\">") } },
        { "renaming to a name one character too long", [&] (SaveRestore& s)
          { return s.renamePreset ("Live", longest + "n"); },
          false,
          { "Live" } },
        { "renaming to an empty name", [&] (SaveRestore& s)
          { return s.renamePreset ("Live", {}); },
          false,
          { "Live" } },
        { "renaming to a name whose file cannot be made", [&] (SaveRestore& s)
          { return s.renamePreset ("Live", unwritable); },
          false,
          { "Live" } },
        { "renaming onto another preset's file", [&] (SaveRestore& s)
          { return s.savePreset ("Other") && s.renamePreset ("Live", "other"); },
          false,
          { "Live", "Other" } },
        { "renaming to the longest name", [&] (SaveRestore& s)
          { return s.renamePreset ("Live", longest); },
          true,
          { longest } },
        { "renaming to its own file's name", [&] (SaveRestore& s)
          { return s.renamePreset ("Live", "live"); },
          true,
          { "live" } },
    };

    const auto presets = folder.getFile().getChildFile ("presets");

    for (const auto& c : cases)
    {
        // Wiped so no row sees the files of the one before.
        presets.deleteRecursively();
        ASSERT_TRUE (saveRestore().savePreset ("Live"));
        const auto before = presetFile ("live.xml").loadFileAsString();

        // The action runs on its own SaveRestore, while the listing uses a new one that reads the
        // files.
        auto files = saveRestore();
        EXPECT_EQ (c.action (files), c.succeeds) << c.what;

        juce::Array<juce::String> listed;
        saveRestore().listPresets (listed);
        juce::StringArray names (listed);
        names.sort (false);
        EXPECT_EQ (names, c.presetsAfter) << c.what;

        // A failed action leaves live.xml byte for byte as it was.
        if (! c.succeeds)
            EXPECT_EQ (presetFile ("live.xml").loadFileAsString(), before) << c.what;

        // Nothing half-done is left behind.
        for (const auto& name : namesIn (presets))
            EXPECT_TRUE (name.endsWith (".xml")) << c.what << ": " << name;
    }
}

TEST_F (SaveRestoreTest, EntriesActOnTheirOwnFileOnly)
{
    // Two files hold a preset named Drums: one saved, one copied by hand into a subfolder.
    ASSERT_TRUE (saveRestore().savePreset ("Drums"));
    ASSERT_TRUE (saveRestore().savePreset ("Keys"));
    presetFile ("sub").createDirectory();
    // The copy holds the same name attribute, so the folder now has two Drums files.
    ASSERT_TRUE (presetFile ("drums.xml").copyFileTo (presetFile ("sub/copy.xml")));

    const auto entries = saveRestore().listPresetEntries();
    juce::Array<juce::String> names;
    saveRestore().listPresets (names);
    // listPresetEntries and listPresets must give the same names in the same order.
    ASSERT_EQ ((int) entries.size(), names.size());
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ (entries[i].name, names[(int) i]) << "the entries come in the order of listPresets";
    ASSERT_EQ (entries.size(), 3u);
    // Three entries, with the subfolder's copy last.
    EXPECT_EQ (entries[2].file, presetFile ("sub/copy.xml"));

    struct Case
    {
        const char* what;
        std::function<bool (SaveRestore&)> act;
        bool result;
        juce::StringArray files; // preset files afterwards, with their names
    };

    // The entry for the copy, by its name and its file.
    const SaveRestore::PresetEntry copy { "Drums", presetFile ("sub/copy.xml") };
    // Deleting by entry removes only that file. An entry whose file now holds another name, or is
    // gone, is refused. Renaming the copy writes "Drums Two.xml" at the top of the presets folder
    // and removes the copy. A name that would leave the folder, or would land on keys.xml, is
    // refused.
    const Case cases[] = {
        { "delete the copy: the saved Drums stays", [&] (SaveRestore& s)
          { return s.deletePresetFile (copy); },
          true,
          { "drums.xml=Drums", "keys.xml=Keys" } },
        { "a file that no longer holds that name is left alone", [&] (SaveRestore& s)
          { return s.deletePresetFile ({ "Keys", presetFile ("drums.xml") }); },
          false,
          { "drums.xml=Drums", "keys.xml=Keys", "sub/copy.xml=Drums" } },
        { "a file that is gone", [&] (SaveRestore& s)
          { return s.deletePresetFile ({ "Drums", presetFile ("gone.xml") }); },
          false,
          { "drums.xml=Drums", "keys.xml=Keys", "sub/copy.xml=Drums" } },
        { "rename the copy: the saved Drums keeps its name", [&] (SaveRestore& s)
          { return s.renamePresetFile (copy, "Drums Two"); },
          true,
          { "Drums Two.xml=Drums Two", "drums.xml=Drums", "keys.xml=Keys" } },
        { "rename by file refuses what renamePreset refuses", [&] (SaveRestore& s)
          { return s.renamePresetFile (copy, "../Drums Two"); },
          false,
          { "drums.xml=Drums", "keys.xml=Keys", "sub/copy.xml=Drums" } },
        { "rename onto another preset's file", [&] (SaveRestore& s)
          { return s.renamePresetFile (copy, "keys"); },
          false,
          { "drums.xml=Drums", "keys.xml=Keys", "sub/copy.xml=Drums" } },
    };

    const auto original = presetFile ("sub/copy.xml").loadFileAsString();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from the same three files: any renamed result is removed, and the copy
        // is written back.
        presetFile ("Drums Two.xml").deleteFile();
        ASSERT_TRUE (presetFile ("sub/copy.xml").replaceWithText (original));

        auto files = saveRestore();
        EXPECT_EQ (c.act (files), c.result);

        // Each file as its path under presets, then "=", then the name it holds.
        juce::StringArray found;
        for (const auto& entry : saveRestore().listPresetEntries())
            found.add (entry.file.getRelativePathFrom (presetFile ({})) + "=" + entry.name);
        found.sort (false);
        EXPECT_EQ (found, c.files) << found.joinIntoString (", ").toStdString();
    }
}

TEST_F (SaveRestoreTest, ScansEnterNoLinkedFolderAndListEachPresetOnce)
{
    const auto presets = folder.getFile().getChildFile ("presets");
    ASSERT_TRUE (saveRestore().savePreset ("Vocal Booth"));
    writeFile ("presets/sub/drums.xml", "<preset company=\"halvorn ltd\" product=\"ko40\" name=\"Drums\"/>");

    // An ASSERT here ends only this lambda on failure.
    const auto link = [&] (const char* target, const char* name)
    { ASSERT_EQ (::symlink (target, presets.getChildFile (name).getFullPathName().toRawUTF8()), 0) << name; };

    // Links to the folder, to a parent, to a sibling and to the root of the file system: a scan
    // that followed them would loop or walk the whole system.
    link (".", "self");
    link ("..", "sub/up");
    link ("../sub", "sub/again");
    link ("/", "sub/everything");
    // Symbolic links to both preset files, and then a hard link, a second name for sub/drums.xml.
    link ("vocalbooth.xml", "alias.xml");
    link ("sub/drums.xml", "sub-drums.xml");
    ASSERT_EQ (::link (presetFile ("sub/drums.xml").getFullPathName().toRawUTF8(), presetFile ("drums-hard.xml").getFullPathName().toRawUTF8()), 0);

    // A valid preset behind a name that is not UTF-8 is passed over, not misread.
    const auto badName = presets.getFullPathName().toStdString() + "/\xff\xfe.xml";
    std::ofstream (badName, std::ios::binary) << "<preset company=\"halvorn ltd\" product=\"ko40\" name=\"Hidden\"/>";

    juce::Array<juce::String> names;
    saveRestore().listPresets (names);
    names.sort();
    // Each preset is listed once, however many names and links reach it.
    EXPECT_EQ (names, juce::Array<juce::String> ({ "Drums", "Vocal Booth" }));

    // Deleting a preset removes each of its names in the folder, links included, and nothing else.
    ASSERT_EQ (::unlink (badName.c_str()), 0); // no juce::String may hold its name, so the checks below would not see it
    // Removes vocalbooth.xml and its link alias.xml.
    EXPECT_TRUE (saveRestore().deletePreset ("Vocal Booth"));
    // Removes sub/drums.xml, sub-drums.xml and drums-hard.xml.
    EXPECT_TRUE (saveRestore().deletePreset ("Drums"));
    EXPECT_FALSE (saveRestore().presetExists ("Drums"));
    // Only sub and the folder links are left, untouched.
    EXPECT_EQ (namesIn (presets), juce::StringArray ({ "self", "sub", "sub/again", "sub/everything", "sub/up" }));
    // Nothing named Drums is left to delete.
    EXPECT_FALSE (saveRestore().deletePreset ("Drums"));
}

TEST_F (SaveRestoreTest, FailedWritesKeepThePreviousFiles)
{
    struct Case
    {
        const char* what;
        // The read-only and full cases change the file system, so they do it on a tmpfs that only
        // the child sees.
        bool needsOwnMounts;
        // Run in the child once the previous files exist; false when the failure cannot be set up.
        std::function<bool (const std::string& folder)> cause;
    };

    const Case cases[] = {
        // The documents are several kilobytes; a file size limit cuts their write short.
        { "a short write", false, [] (const std::string&)
          {
              ChildProcess::limitFileSize (2048);
              return true;
          } },
        { "a read-only folder", true, [] (const std::string& folder)
          { return ChildProcess::makeReadOnly (folder); } },
        { "a full disk", true, [] (const std::string& folder)
          { return ChildProcess::fillUp (folder); } },
    };

    for (const auto& c : cases)
    {
        // A folder per case, named after it.
        const auto root = folder.getFile().getChildFile (c.what).getFullPathName().toStdString();
        juce::File (root).createDirectory();

        const auto result = ChildProcess::run ([&]() -> std::string
                                               {
            // A 256k tmpfs over the case folder, so fillUp fills a small file system only the
            // child sees.
            if (c.needsOwnMounts && ! (ChildProcess::enterPrivateMounts() && ChildProcess::mountTmpfs (root, "256k")))
                return ChildProcess::unavailable;

            // Works on the child's copy of the fixture's interface, made by the fork.
            SaveRestore files (interface.get(), nullptr, juce::File (root));
            // These are the files that the failed writes must keep.
            if (! files.saveState() || ! files.savePreset ("Live"))
                return "the first files could not be written";

            const auto state = files.getStateFile();
            const auto preset = juce::File (root).getChildFile ("presets/live.xml");
            const auto stateText = state.loadFileAsString(), presetText = preset.loadFileAsString();
            // Names before the failure, to show that failed writes neither leave files behind nor
            // remove any.
            const auto namesBefore = namesIn (juce::File (root));

            // A changed volume, so any write that did land would differ from the saved text.
            channel (0).setVolumeDB (-3.0);
            if (! c.cause (root))
                return "the failure could not be caused";

            std::string report;
            // Each failed check adds its text, so an empty report means everything held.
            const auto check = [&] (bool ok, const char* what) { if (! ok) report += std::string (what) + "; "; };
            check (! files.saveState(), "saveState reported success");
            check (! files.savePreset ("Live"), "savePreset reported success");
            check (! files.renamePreset ("Live", "Late Show"), "renamePreset reported success");
            // Into a new file, which must not appear either.
            check (! files.saveToFile (juce::File (root).getChildFile ("other.xml"), "Other"), "saveToFile reported success");
            check (state.loadFileAsString() == stateText, "the state changed");
            check (preset.loadFileAsString() == presetText, "the preset changed");

            auto namesAfter = namesIn (juce::File (root));
            // The filler file comes from fillUp, not from SaveRestore.
            namesAfter.removeString ("filler");
            check (namesAfter == namesBefore, "files were left behind or removed");

            juce::Array<juce::String> listed;
            files.listPresets (listed);
            check (listed == juce::Array<juce::String> ({ "Live" }), "the preset list changed");

            // Only a read-only folder is expected to stop a delete, so the delete is tried in that
            // case alone.
            if (std::string (c.what) == "a read-only folder")
                check (! files.deletePreset ("Live") && preset.existsAsFile(), "deletePreset reported success");

            return report; });

        // Cases the system cannot set up are noted and passed over rather than failed.
        if (result.report == ChildProcess::unavailable)
        {
            std::printf ("note: \"%s\" not run here: %s\n", c.what, ChildProcess::unavailable);
            continue;
        }

        // A child that dies of a signal reports 128 plus the signal number, so a crash during a
        // write shows here.
        EXPECT_EQ (result.exitStatus, 0) << c.what;
        EXPECT_EQ (result.report, "") << c.what;
    }
}
