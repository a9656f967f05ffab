#include "InterfaceFixture.h"
#include "TestHelpers.h"

#include "Persistence/SaveRestore.h"

#include <sys/stat.h>

using Strip = ChannelStripModel;
using MC = MonitorControllerModel;

namespace
{
/** The window's part of the state, as the main window gives it. */
struct GuiState : public SaveRestore::Content
{
    void serialiseSettings (juce::XmlElement* element) override
    {
        element->setAttribute ("analogue-inputs-visible", "1");
        element->setAttribute ("window-pos-x", 120);
    }

    void restoreSerialisedSettings (juce::XmlElement element) override { restored.push_back (element.toString()); }

    std::vector<juce::String> restored;
};

/** Everything of the device's state that a restore sets. */
auto restoredPart (const VirtualKo40::State& s)
{
    return std::make_tuple (s.nodes, s.audioMap, s.cut, s.dim, s.dimAttenuation, s.cue1Volume, s.cue2Volume, s.monitorSelect, s.talkbackInputByte, s.altTrim, s.monoMode, s.functionKeyModes, s.opticalInputMode, s.opticalOutputMode);
}

juce::int64 inodeOf (const juce::File& file)
{
    struct stat info
    {
    };
    ::stat (file.getFullPathName().toRawUTF8(), &info);
    return (juce::int64) info.st_ino;
}

const char* const freshStateDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "\r\n"
    "<preset company=\"halvorn ltd\" product=\"ko40\" schema-version=\"0.1.0\" software-version=\"1.1.2\">\r\n"
    "  <device>\r\n"
    "%CHANNELS%"
    "    <system optical-output-mode=\"adat\" optical-input-mode=\"adat\">\r\n"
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
    const juce::String pan = input < 10 ? "0.5" : (input % 2 == 0 ? "0" : "1");
    const auto mode = input < 10 ? 0 : (input % 2 == 0 ? 1 : 2);
    return "    <channel input=\"" + juce::String (input) + "\" name=\"\" volume=\"-128\" pan=\"" + pan + "\" cue1Vol=\"-128\" cue1Pan=\"" + pan + "\"\r\n"
           + "             cue2Vol=\"-128\" cue2Pan=\"" + pan + "\" cut=\"0\" mode=\"" + juce::String (mode) + "\"/>\r\n";
}
} // namespace

class SaveRestoreTest : public InterfaceTest
{
protected:
    SaveRestore saveRestore (SaveRestore::Content* content = nullptr)
    {
        return SaveRestore (interface.get(), content, folder.getFile());
    }

    void writeFile (const juce::String& relativePath, const juce::String& text)
    {
        auto file = folder.getFile().getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }

    juce::File presetFile (const juce::String& name) { return folder.getFile().getChildFile ("presets").getChildFile (name); }

    /** Moves the controller onto a second, fresh virtual Ko40. */
    std::shared_ptr<VirtualKo40> connectFreshDevice()
    {
        interface.reset();
        usb::setBackend (&otherBackend);
        auto fresh = otherBackend.plug();
        reconnect();
        return fresh;
    }

    void TearDown() override
    {
        InterfaceTest::TearDown();
        usb::setBackend (nullptr);
    }

    TestHelpers::TemporaryFolder folder;
    VirtualUsbBackend otherBackend;
};

TEST_F (SaveRestoreTest, AFreshStateDocumentReadsExactly)
{
    GuiState gui;
    ASSERT_TRUE (saveRestore (&gui).saveState());

    juce::String channels;
    for (int i = 0; i < 16; ++i)
        channels << freshChannel (i);

    const auto expected = juce::String (freshStateDocument).replace ("%CHANNELS%", channels);
    EXPECT_EQ (folder.getFile().getChildFile ("state.xml").loadFileAsString(), expected);
}

TEST_F (SaveRestoreTest, ASaveRestoredIntoAFreshInterfaceGivesTheSameDeviceState)
{
    struct Setup
    {
        const char* what;
        std::function<void (HalvornInterface&)> apply;
    };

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
        interface.reset();
        backend.unplug (*device);
        usb::setBackend (&backend);
        device = backend.plug (std::make_shared<VirtualKo40>());
        reconnect();
        setup.apply (*interface);
        ASSERT_TRUE (saveRestore().savePreset (setup.what));
        const auto file = presetFile (SaveRestore::getPresetFileName (setup.what));
        const auto savedText = file.loadFileAsString();

        // Applied to its own device too, so that every saved value has been written there.
        saveRestore().restorePreset (setup.what);
        const auto saved = device->getState();

        auto fresh = connectFreshDevice();
        saveRestore().restorePreset (setup.what);
        ASSERT_TRUE (saveRestore().savePreset (setup.what));
        EXPECT_EQ (file.loadFileAsString(), savedText) << setup.what;

        EXPECT_TRUE (restoredPart (fresh->getState()) == restoredPart (saved)) << setup.what;
        EXPECT_EQ (fresh->getState().nodes, saved.nodes) << setup.what;
        EXPECT_EQ (fresh->getState().audioMap, saved.audioMap) << setup.what;

        file.deleteFile();
        interface.reset();
        otherBackend.unplug (*fresh);
    }
}

TEST_F (SaveRestoreTest, HeadlessSavesLeaveTheWindowPartOut)
{
    ASSERT_TRUE (saveRestore().saveState());
    auto document = juce::parseXML (folder.getFile().getChildFile ("state.xml"));
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getChildByName ("gui"), nullptr);
    EXPECT_FALSE (document->hasAttribute ("name"));

    // Opening the state file itself as a configuration applies its window part as well.
    GuiState gui;
    ASSERT_TRUE (saveRestore (&gui).saveState());
    EXPECT_TRUE (saveRestore (&gui).restoreFromFile (folder.getFile().getChildFile ("state.xml")));
    ASSERT_EQ (gui.restored.size(), 1u);
    EXPECT_TRUE (gui.restored[0].contains ("window-pos-x=\"120\""));

    // A preset never touches the window.
    ASSERT_TRUE (saveRestore (&gui).savePreset ("Live"));
    saveRestore (&gui).restorePreset ("Live");
    EXPECT_EQ (gui.restored.size(), 1u);
    EXPECT_EQ (SaveRestore::getDefaultFolder(), juce::File ("~/.config/Halvorn/Ko40"));
}

TEST_F (SaveRestoreTest, FilesAreReplacedWholeNotRewrittenInPlace)
{
    auto state = folder.getFile().getChildFile ("state.xml");
    ASSERT_TRUE (saveRestore().saveState());
    const auto firstText = state.loadFileAsString();
    const auto firstInode = inodeOf (state);

    // A second name for the old file keeps the old text: the new one was moved into place.
    auto oldLink = folder.getFile().getChildFile ("old.xml");
    ASSERT_EQ (::link (state.getFullPathName().toRawUTF8(), oldLink.getFullPathName().toRawUTF8()), 0);

    channel (0).setVolumeDB (-1.0);
    ASSERT_TRUE (saveRestore().saveState());
    EXPECT_NE (inodeOf (state), firstInode);
    EXPECT_EQ (oldLink.loadFileAsString(), firstText);
    EXPECT_TRUE (state.loadFileAsString().contains ("volume=\"-1\""));
    EXPECT_EQ (folder.getFile().findChildFiles (juce::File::findFiles, false).size(), 2);

    // A state that cannot be written leaves nothing half-done behind.
    auto blocked = folder.getFile().getChildFile ("blocked");
    blocked.replaceWithText ("a file where a folder should be");
    EXPECT_FALSE (SaveRestore (interface.get(), nullptr, blocked).saveState());
    EXPECT_EQ (blocked.loadFileAsString(), "a file where a folder should be");
}

TEST_F (SaveRestoreTest, ForeignAndBrokenDocumentsChangeNothing)
{
    channel (3).setVolumeDB (-7.0);
    const auto before = device->getState();

    const juce::String validDevice = "<device><channel input=\"3\" volume=\"0\"/></device>";
    const auto document = [&] (const juce::String& rootAttributes, const juce::String& body = {})
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preset " + rootAttributes + ">" + (body.isEmpty() ? validDevice : body) + "</preset>\n";
    };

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
        EXPECT_TRUE (writes().empty()) << what;
        EXPECT_TRUE (device->getState().nodes == before.nodes) << what;
    }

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
              EXPECT_EQ (channel (3).getVolumeDB(), -128.0);
              EXPECT_EQ (channel (3).getPan(), 0.5);
              EXPECT_EQ (channel (3).getCue1VolDB(), -128.0);
              EXPECT_EQ (monitor().getDimAttenuation(), -15.0);
              EXPECT_EQ (monitor().getCue1Volume(), -15.0);
              EXPECT_EQ (monitor().getAltMonTrim(), 0.0);
          } },
        { "huge numbers", "<device><channel input=\"3\" volume=\"1e308\" pan=\"-1e300\" mode=\"4294967299\"/><monitor-control talkback-input=\"4294967297\" cue2-volume=\"1e999\"/></device>", [this]
          {
              EXPECT_EQ (channel (3).getVolumeDB(), 6.0);
              EXPECT_EQ (channel (3).getPan(), 0.0);
              EXPECT_EQ (channel (3).getMode(), Strip::Mono);
              EXPECT_EQ (monitor().getTalkbackInput(), -1);
              EXPECT_EQ (monitor().getCue2Volume(), -15.0);
          } },
        { "wrong words", "<device><system optical-output-mode=\"toslink\" optical-input-mode=\"SPDIF\"><routing mode=\"stereo\" source=\"speakers\"/><routing mode=\"quad\"/></system></device>", [this]
          {
              EXPECT_EQ (system().getOpticalOutputMode(), SystemModel::Adat);
              EXPECT_EQ (system().getRoutingModel (HalvornInterface::AnalogueOut1)->getLeftSource(), RoutingModel::MainSpeakers);
              EXPECT_EQ (system().getRoutingModel (HalvornInterface::AnalogueOut3)->getLeftSource(), RoutingModel::CueA);
          } },
    };

    for (const auto& c : cases)
    {
        reconnect();
        channel (3).setVolumeDB (-7.0);
        system().getRoutingModel (HalvornInterface::AnalogueOut3)->setSource (RoutingModel::Direct);
        clearWire();

        writeFile ("odd.xml", juce::String ("<preset company=\"halvorn ltd\" product=\"ko40\" name=\"odd\">") + c.device + "</preset>");
        EXPECT_TRUE (saveRestore().restoreFromFile (folder.getFile().getChildFile ("odd.xml"))) << c.what;
        c.check();

        for (auto& record : writes())
            EXPECT_EQ (record.find ("nan"), std::string::npos) << c.what;
    }
}

TEST_F (SaveRestoreTest, ExternalEntitiesAreNotFetched)
{
    writeFile ("secret.txt", "SECRET");
    writeFile ("presets/entity.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE preset [ <!ENTITY leak SYSTEM \"../secret.txt\"> ]>\n"
               "<preset company=\"halvorn ltd\" product=\"ko40\" name=\"Leaky\"><device><channel input=\"0\" name=\"&leak;\"/></device></preset>\n");

    saveRestore().restorePreset ("Leaky");
    EXPECT_FALSE (channel (0).getName().contains ("SECRET"));

    writeFile ("presets/dtd.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE preset SYSTEM \"../secret.txt\">\n"
               "<preset company=\"halvorn ltd\" product=\"ko40\" name=\"Leaky 2\"><device><channel input=\"1\" name=\"&x;\"/></device></preset>\n");
    saveRestore().restorePreset ("Leaky 2");
    EXPECT_FALSE (channel (1).getName().contains ("SECRET"));
}

TEST_F (SaveRestoreTest, PresetFileNames)
{
    const std::pair<const char*, const char*> names[] = {
        { "My Mix 1", "mymix1.xml" },
        { "Vocal Booth", "vocalbooth.xml" },
        { "A Very Long Preset Name For The Evening Show", "averylongpresetnamefortheeveni.xml" },
        { "../../escape", "escape.xml" },
        { "..\\up", "up.xml" },
        { "/etc/passwd", "etcpasswd.xml" },
    };

    for (auto& [name, fileName] : names)
    {
        EXPECT_EQ (SaveRestore::getPresetFileName (name), fileName) << name;
        ASSERT_TRUE (saveRestore().savePreset (name)) << name;
        auto file = presetFile (fileName);
        ASSERT_TRUE (file.existsAsFile()) << name;
        EXPECT_EQ (juce::parseXML (file)->getStringAttribute ("name"), name);
    }

    EXPECT_EQ (folder.getFile().getChildFile ("presets").findChildFiles (juce::File::findFilesAndDirectories, true).size(), (int) std::size (names));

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

    juce::Array<juce::String> names;
    saveRestore().listPresets (names);
    names.sort();
    EXPECT_EQ (names, juce::Array<juce::String> ({ "Drums", "Drums", "Vocal Booth" }));
    EXPECT_TRUE (saveRestore().presetExists ("Drums"));
    EXPECT_FALSE (saveRestore().presetExists ("drums"));

    // Both files of the same name are applied.
    saveRestore().restorePreset ("Drums");
    EXPECT_EQ (channel (1).getVolumeDB(), -4.0);
    EXPECT_EQ (channel (2).getVolumeDB(), -5.0);

    // A rename keeps the name as typed for the file; a later save by the same name adds a file.
    EXPECT_TRUE (saveRestore().renamePreset ("Vocal Booth", "Drums Live"));
    EXPECT_FALSE (presetFile ("vocalbooth.xml").exists());
    ASSERT_TRUE (presetFile ("Drums Live.xml").existsAsFile());
    EXPECT_EQ (juce::parseXML (presetFile ("Drums Live.xml"))->getStringAttribute ("name"), "Drums Live");
    ASSERT_TRUE (saveRestore().savePreset ("Drums Live"));
    EXPECT_TRUE (presetFile ("drumslive.xml").existsAsFile());

    names.clear();
    saveRestore().listPresets (names);
    EXPECT_EQ (std::count (names.begin(), names.end(), "Drums Live"), 2);

    // Names that would leave the folder, or land on another preset's file, fail and change nothing.
    for (auto bad : { "../outside", "sub/inner", "..\\outside", "foreign" })
    {
        EXPECT_FALSE (saveRestore().renamePreset ("Drums Live", bad)) << bad;
    }
    EXPECT_FALSE (folder.getFile().getChildFile ("outside.xml").exists());
    EXPECT_EQ (juce::parseXML (presetFile ("drumslive.xml"))->getStringAttribute ("name"), "Drums Live");
    EXPECT_EQ (juce::parseXML (presetFile ("Drums Live.xml"))->getStringAttribute ("name"), "Drums Live");
    EXPECT_FALSE (saveRestore().renamePreset ("No Such Preset", "Anything"));

    // One delete removes every file of that name.
    saveRestore().deletePreset ("Drums");
    EXPECT_FALSE (presetFile ("old/drums.xml").exists());
    EXPECT_FALSE (presetFile ("old/twin.xml").exists());
    EXPECT_TRUE (presetFile ("foreign.xml").exists());
    EXPECT_FALSE (saveRestore().presetExists ("Drums"));
}
