#include "Ctl/Ko40Ctl.h"
#include "Persistence/SaveRestore.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
int ko40ctl (std::vector<std::string> arguments)
{
    arguments.insert (arguments.begin(), "ko40ctl");
    std::vector<const char*> argv;
    for (auto& a : arguments)
        argv.push_back (a.c_str());
    return Ko40Ctl::run ((int) argv.size(), argv.data());
}

std::string path (const juce::File& file) { return file.getFullPathName().toStdString(); }
} // namespace

class StateCommandTest : public ::testing::Test
{
protected:
    // The commands use the default folders, so HOME points into a fresh temporary folder.
    void SetUp() override
    {
        previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        setenv ("HOME", path (home.getFile()).c_str(), 1);
        ASSERT_TRUE (SaveRestore::getDefaultFolder().isAChildOf (home.getFile()));
    }

    void TearDown() override { setenv ("HOME", previousHome.toRawUTF8(), 1); }

    TestHelpers::TemporaryFolder folder, home;
    juce::String previousHome;
};

TEST_F (StateCommandTest, StateLoadWritesTheFilesValuesThroughTheLaws)
{
    auto mix = folder.getFile().getChildFile ("mix.xml");
    mix.replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<preset company="halvorn ltd" product="ko40" name="Mix">
  <device>
    <channel input="2" volume="0" pan="0"/>
    <channel input="3" volume="-6" pan="0.5" cue1Vol="0" cue1Pan="1"/>
    <system optical-output-mode="spdif" optical-input-mode="adat"><routing mode="stereo" source="alt-speakers"/></system>
    <monitor-control dim-attenuation="-20" cue1-volume="-6" talkback-input="0"/>
  </device>
</preset>
)");
    auto trace = folder.getFile().getChildFile ("t.txt");

    ASSERT_EQ (ko40ctl ({ "--virtual-device", "--usb-trace", path (trace), "state-load", path (mix) }), 0);

    juce::StringArray lines;
    trace.readLines (lines);

    const char* const expected[] = {
        "OUT 21 01 010c 3c00 2 0000 2", // input 2, main left: 0 dB hard left
        "OUT 21 01 010d 3c00 2 0080 2", // main right: silence
        "OUT 21 01 0112 3c00 2 00f7 2", // input 3 at -6 dB, centred: -9 dB each side
        "OUT 21 01 0113 3c00 2 00f7 2",
        "OUT 21 01 0115 3c00 2 0000 2", // input 3's cue 1 send, hard right
        "OUT 21 01 0000 3300 1 23 1", // outputs 1 + 2 from the alternate speakers
        "OUT 21 01 0001 3300 1 24 1",
        "OUT 21 01 0600 3600 2 00ec 2", // dim attenuation -20 dB
        "OUT 21 01 1300 3600 2 00fa 2", // cue 1 master -6 dB
        "OUT 21 01 0800 3600 1 0e 1", // talkback from Mic 1
        "OUT 21 01 0100 1400 1 01 1", // optical output S/PDIF
    };

    for (auto* record : expected)
        EXPECT_TRUE (lines.contains (record)) << record;

    // Refused documents fail the command and write nothing.
    auto foreign = folder.getFile().getChildFile ("foreign.xml");
    foreign.replaceWithText ("<preset company=\"halvorn ltd\" product=\"KO40\"/>");
    trace.deleteFile();
    EXPECT_EQ (ko40ctl ({ "--virtual-device", "--usb-trace", path (trace), "state-load", path (foreign) }), 1);
    EXPECT_EQ (ko40ctl ({ "--virtual-device", "state-load", path (folder.getFile().getChildFile ("missing.xml")) }), 1);
}

TEST_F (StateCommandTest, PresetsFromTheCommandLine)
{
    EXPECT_EQ (ko40ctl ({ "--virtual-device", "preset-save", "My Mix 1" }), 0);
    EXPECT_TRUE (SaveRestore::getDefaultFolder().getChildFile ("presets/mymix1.xml").existsAsFile());
    EXPECT_TRUE (SaveRestore::getDefaultFolder().getChildFile ("state.xml").existsAsFile());

    testing::internal::CaptureStdout();
    EXPECT_EQ (ko40ctl ({ "preset-list" }), 0);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "My Mix 1\n");

    EXPECT_EQ (ko40ctl ({ "preset-rename", "My Mix 1", "../Elsewhere" }), 1);
    EXPECT_EQ (ko40ctl ({ "preset-rename", "My Mix 1", "Late Show" }), 0);
    EXPECT_EQ (ko40ctl ({ "--virtual-device", "preset-load", "Late Show" }), 0);
    EXPECT_EQ (ko40ctl ({ "--virtual-device", "preset-load", "My Mix 1" }), 1);

    auto saved = folder.getFile().getChildFile ("setup.xml");
    EXPECT_EQ (ko40ctl ({ "--virtual-device", "state-save", path (saved) }), 0);
    EXPECT_NE (SaveRestore::readDocument (saved), nullptr);

    EXPECT_EQ (ko40ctl ({ "preset-delete", "Late Show" }), 0);
    EXPECT_EQ (ko40ctl ({ "preset-delete", "Late Show" }), 1);
    EXPECT_FALSE (SaveRestore::getDefaultFolder().getChildFile ("presets/Late Show.xml").exists());
}
