/*
 * Drives the ko40ctl command-line tool's state and preset commands in-process by building an argv
 * and calling Ko40Ctl::run directly. For each test, the fixture points HOME and XDG_CONFIG_HOME
 * into a fresh temporary folder, so SaveRestore's default folder (state.xml and the presets
 * folder) belongs to that test alone; TearDown puts both variables back. Tests judge a command by
 * its exit status, by what it prints on standard output or standard error, by the USB trace file
 * written under --virtual-device, and by the files left behind. The last test runs each command in
 * a child process so that a file-size limit or a read-only mount can make its writes fail without
 * touching the test process.
 */
#include "Ctl/Ko40Ctl.h"
#include "Persistence/SaveRestore.h"
#include "TestHelpers.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Prepends the program name so arguments reach Ko40Ctl::run as they would from a shell, with the
// command at argv[1] or later. The char pointers point into the strings of `arguments`, which is
// neither resized nor destroyed before run returns, so they stay valid for the call.
int ko40ctl (std::vector<std::string> arguments)
{
    arguments.insert (arguments.begin(), "ko40ctl");
    std::vector<const char*> argv;
    for (auto& a : arguments)
        argv.push_back (a.c_str());
    return Ko40Ctl::run ((int) argv.size(), argv.data());
}

// Full path as a std::string, the form both the argument lists and the POSIX calls below take.
std::string path (const juce::File& file) { return file.getFullPathName().toStdString(); }
} // namespace

class StateCommandTest : public ::testing::Test
{
protected:
    // The commands use the default folders, so HOME and XDG_CONFIG_HOME point into a fresh
    // temporary folder.
    void SetUp() override
    {
        previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        // getenv tells an unset variable from an empty one; keeping nullopt lets TearDown unset
        // XDG_CONFIG_HOME rather than leave it set to an empty string.
        previousConfig = std::getenv ("XDG_CONFIG_HOME") != nullptr ? std::optional<std::string> (std::getenv ("XDG_CONFIG_HOME")) : std::nullopt;
        setenv ("HOME", path (home.getFile()).c_str(), 1);
        setenv ("XDG_CONFIG_HOME", path (home.getFile().getChildFile ("config")).c_str(), 1);
        // A fatal failure in SetUp skips the test body, so no command runs unless SaveRestore
        // really resolves its default folder inside the temporary home; otherwise the commands
        // would write into the user's real folders.
        ASSERT_TRUE (SaveRestore::getDefaultFolder().isAChildOf (home.getFile()));
    }

    void TearDown() override
    {
        setenv ("HOME", previousHome.toRawUTF8(), 1);
        if (previousConfig)
            setenv ("XDG_CONFIG_HOME", previousConfig->c_str(), 1);
        else
            unsetenv ("XDG_CONFIG_HOME");
    }

    // Where preset-save, preset-rename and preset-delete keep their files under the redirected
    // default folder.
    juce::File presets() const { return SaveRestore::getDefaultFolder().getChildFile ("presets"); }

    /** The names preset-list prints, sorted. */
    std::vector<std::string> listed()
    {
        // Each output line is taken as one preset name; sorting makes the result independent of
        // the order in which preset-list walks the folder.
        testing::internal::CaptureStdout();
        EXPECT_EQ (ko40ctl ({ "preset-list" }), 0);
        std::vector<std::string> names;
        std::istringstream lines (testing::internal::GetCapturedStdout());
        for (std::string line; std::getline (lines, line);)
            names.push_back (line);
        std::sort (names.begin(), names.end());
        return names;
    }

    /** Runs ko40ctl and hands back its exit status and what it said on standard error. */
    std::pair<int, std::string> ko40ctlSaying (std::vector<std::string> arguments)
    {
        testing::internal::CaptureStderr();
        // Only standard error is captured here; standard output passes through.
        const int status = ko40ctl (std::move (arguments));
        return { status, testing::internal::GetCapturedStderr() };
    }

    // `folder` holds each test's own input documents and trace files, `home` becomes HOME; the
    // fixture is built anew for every test, so both start empty.
    TestHelpers::TemporaryFolder folder, home;
    juce::String previousHome;
    std::optional<std::string> previousConfig;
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

    // --usb-trace writes one line per transfer to the virtual device; the records below are
    // checked with contains, so neither their order nor any other records in the trace matter.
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
    // The product attribute differs from the accepted document only in letter case, so the
    // document must be refused even though the text otherwise matches.
    foreign.replaceWithText ("<preset company=\"halvorn ltd\" product=\"KO40\"/>");
    // Removed first, so that nothing from the successful load above remains in the trace.
    trace.deleteFile();
    EXPECT_EQ (ko40ctl ({ "--virtual-device", "--usb-trace", path (trace), "state-load", path (foreign) }), 1);
    // A file that does not exist also fails the command with status 1.
    EXPECT_EQ (ko40ctl ({ "--virtual-device", "state-load", path (folder.getFile().getChildFile ("missing.xml")) }), 1);
}

TEST_F (StateCommandTest, PresetsFromTheCommandLine)
{
    // The file name is made from the name without spaces and in lower case ("My Mix 1" gives
    // mymix1.xml), and saving a preset also writes the working state file.
    EXPECT_EQ (ko40ctl ({ "--virtual-device", "preset-save", "My Mix 1" }), 0);
    EXPECT_TRUE (SaveRestore::getDefaultFolder().getChildFile ("presets/mymix1.xml").existsAsFile());
    EXPECT_TRUE (SaveRestore::getDefaultFolder().getChildFile ("state.xml").existsAsFile());

    testing::internal::CaptureStdout();
    EXPECT_EQ (ko40ctl ({ "preset-list" }), 0);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "My Mix 1\n");

    // A new name that reaches out of the presets folder is refused with status 1 before anything
    // is renamed.
    EXPECT_EQ (ko40ctl ({ "preset-rename", "My Mix 1", "../Elsewhere" }), 1);
    EXPECT_EQ (ko40ctl ({ "preset-rename", "My Mix 1", "Late Show" }), 0);
    EXPECT_EQ (ko40ctl ({ "--virtual-device", "preset-load", "Late Show" }), 0);
    // After the rename, the old name no longer names any preset, so loading it fails.
    EXPECT_EQ (ko40ctl ({ "--virtual-device", "preset-load", "My Mix 1" }), 1);

    auto saved = folder.getFile().getChildFile ("setup.xml");
    EXPECT_EQ (ko40ctl ({ "--virtual-device", "state-save", path (saved) }), 0);
    // readDocument hands back null for a file it cannot accept, so a non-null result shows
    // state-save wrote a readable document.
    EXPECT_NE (SaveRestore::readDocument (saved), nullptr);

    EXPECT_EQ (ko40ctl ({ "preset-delete", "Late Show" }), 0);
    // Deleting the same name a second time fails, because nothing of that name is left.
    EXPECT_EQ (ko40ctl ({ "preset-delete", "Late Show" }), 1);
    EXPECT_FALSE (SaveRestore::getDefaultFolder().getChildFile ("presets/Late Show.xml").exists());
}

// Each bad file must fail state-load with status 1, a one-line reason on standard error that names
// the file, and no OUT record in the trace.
TEST_F (StateCommandTest, StateLoadSaysWhatIsWrongWithTheFile)
{
    const auto root = folder.getFile();
    // One byte more than maximumDocumentSize, so the size check is refused at its exact boundary.
    std::ofstream (path (root.getChildFile ("large.xml"))) << std::string ((size_t) SaveRestore::maximumDocumentSize + 1, ' ');
    root.getChildFile ("foreign.xml").replaceWithText ("<preset company=\"halvorn ltd\" product=\"ko80\"/>");
    // 50000 levels of nesting inside an otherwise acceptable root; the expected outcome is the
    // same refusal as for a foreign document.
    root.getChildFile ("deep.xml").replaceWithText ("<preset company=\"halvorn ltd\" product=\"ko40\">" + juce::String::repeatedString ("<a>", 50000) + juce::String::repeatedString ("</a>", 50000) + "</preset>");
    // A named pipe is neither a regular file nor a folder; the case below expects "cannot be read"
    // rather than a command that waits for a writer.
    ASSERT_EQ (::mkfifo (path (root.getChildFile ("pipe.xml")).c_str(), 0600), 0);

    const std::pair<std::string, std::string> cases[] = {
        { path (root.getChildFile ("missing.xml")), "missing.xml' does not exist" },
        { path (root), "' is a folder, not a document" },
        { path (root.getChildFile ("pipe.xml")), "pipe.xml' cannot be read" },
        { path (root.getChildFile ("large.xml")), "large.xml' is larger than 1048576 bytes" },
        { path (root.getChildFile ("foreign.xml")), "foreign.xml' is not a Ko40 state or preset document" },
        { path (root.getChildFile ("deep.xml")), "deep.xml' is not a Ko40 state or preset document" },
        { path (root) + "/not-utf8-\xff.xml", "not valid UTF-8" },
    };

    for (const auto& [file, message] : cases)
    {
        // The trace is removed before each case so that a record can only have come from that
        // case's run.
        auto trace = root.getChildFile ("t.txt");
        trace.deleteFile();
        const auto [status, said] = ko40ctlSaying ({ "--virtual-device", "--usb-trace", path (trace), "state-load", file });
        EXPECT_EQ (status, 1) << file;
        EXPECT_NE (said.find (message), std::string::npos) << said;
        // The first newline must be the last character, for example in "x\n" (size 2, found at 1),
        // so the reason is exactly one line; an empty output is caught by the message check above.
        EXPECT_EQ (said.find ("\n"), said.size() - 1) << said; // one line
        // A trace that was never created reads as an empty string, which also passes.
        EXPECT_EQ (trace.loadFileAsString().contains ("OUT "), false) << file;
    }
}

TEST_F (StateCommandTest, PresetNameCases)
{
    // Exactly maximumPresetNameLength characters, which must be accepted; `longest + "n"` is one
    // over and must be refused.
    const std::string longest (SaveRestore::maximumPresetNameLength, 'n');
    std::string unwritable;
    // Repeats a four-byte sequence maximumPresetNameLength times, so the name is four times the
    // limit in bytes; the case using it expects the name check to pass and the rename on disk to
    // fail with "could not be renamed".
    for (int i = 0; i < SaveRestore::maximumPresetNameLength; ++i)
        unwritable += "\xf0\x9f\x8e\xb8";

    struct Case
    {
        std::vector<std::string> command;
        int status;
        std::string message;
        // Compared with listed(), which sorts, so each list here must be given in sorted order.
        std::vector<std::string> presetsAfter; // sorted
    };

    // "a\xff" "b" is split in two literals because a hex escape consumes every following hex
    // digit, and "\xffb" would be a single escape; the split keeps the invalid byte followed by a
    // plain "b". A name differing only in case saves as a second preset, saving the same name
    // again leaves one preset, and renaming to "mymix1" succeeds.
    const Case cases[] = {
        { { "--virtual-device", "preset-save", "MY MIX 1" }, 0, "", { "MY MIX 1", "My Mix 1" } },
        { { "--virtual-device", "preset-save", "My Mix 1" }, 0, "", { "My Mix 1" } },
        { { "--virtual-device", "preset-save", longest }, 0, "", { "My Mix 1", longest } },
        { { "--virtual-device", "preset-save", longest + "n" }, 1, "a preset name has 1 to 64 characters", { "My Mix 1" } },
        { { "--virtual-device", "preset-save", "" }, 1, "a preset name has 1 to 64 characters", { "My Mix 1" } },
        { { "--virtual-device", "preset-save", "a\xff"
                                               "b" },
          1,
          "not valid UTF-8",
          { "My Mix 1" } },
        { { "preset-rename", "My Mix 1", longest + "n" }, 1, "a preset name has 1 to 64 characters", { "My Mix 1" } },
        { { "preset-rename", "My Mix 1", "a\xff"
                                         "b" },
          1,
          "not valid UTF-8",
          { "My Mix 1" } },
        { { "preset-rename", "My Mix 1", unwritable }, 1, "could not be renamed", { "My Mix 1" } },
        { { "preset-rename", "My Mix 1", "mymix1" }, 0, "", { "mymix1" } },
        { { "preset-rename", "a\xff"
                             "b",
            "Fine" },
          1,
          "not valid UTF-8",
          { "My Mix 1" } },
        { { "--virtual-device", "preset-load", "a\xff"
                                               "b" },
          1,
          "not valid UTF-8",
          { "My Mix 1" } },
        { { "preset-delete", "a\xff"
                             "b" },
          1,
          "not valid UTF-8",
          { "My Mix 1" } },
        { { "preset-delete", "My Mix 1" }, 0, "", {} },
    };

    for (const auto& c : cases)
    {
        // Every case starts from a presets folder holding only "My Mix 1", so no case depends on
        // what an earlier one left behind.
        presets().deleteRecursively();
        ASSERT_EQ (ko40ctl ({ "--virtual-device", "preset-save", "My Mix 1" }), 0);

        const auto [status, said] = ko40ctlSaying (c.command);
        // A short label for failure messages: the last two arguments with the last cut to 20
        // characters, for example "preset-save " followed by twenty 'n' for the longest name.
        const auto what = c.command[c.command.size() - 2] + " " + c.command.back().substr (0, 20);
        EXPECT_EQ (status, c.status) << what;
        // For the successful cases the message is empty and find("") returns 0, so only status and
        // listing are checked for them.
        EXPECT_NE (said.find (c.message), std::string::npos) << what << ": " << said;
        EXPECT_LT (said.size(), 400u) << what; // a long argument is cut to 60 characters in the message
        EXPECT_EQ (listed(), c.presetsAfter) << what;
    }
}

// A command whose write fails must exit with 1, report why, and leave state.xml, live.xml and the
// presets folder exactly as they were.
TEST_F (StateCommandTest, AFailedWriteFailsTheCommandAndKeepsTheFiles)
{
    auto good = folder.getFile().getChildFile ("good.xml");
    // A valid document, so that only the write of the working state can make state-load fail.
    good.replaceWithText ("<preset company=\"halvorn ltd\" product=\"ko40\" name=\"Good\"><device><channel input=\"2\" volume=\"-3\"/></device></preset>");
    ASSERT_EQ (ko40ctl ({ "--virtual-device", "preset-save", "Live" }), 0);

    const auto state = SaveRestore::getDefaultFolder().getChildFile ("state.xml");
    const auto preset = presets().getChildFile ("live.xml");
    // Snapshots taken before any case; every case is compared against these texts.
    const auto stateText = state.loadFileAsString(), presetText = preset.loadFileAsString();
    const auto said = folder.getFile().getChildFile ("said.txt");

    struct Case
    {
        std::vector<std::string> command;
        // Deletion is not blocked by a file-size limit, so that case instead needs a private mount
        // namespace in which the presets folder is read-only.
        bool needsOwnMounts;
        std::string message;
    };

    // The first two as `(trap '' XFSZ; ulimit -f 2; ko40ctl ...)` would run them.
    const Case cases[] = {
        { { "--virtual-device", "state-load", path (good) }, false, "the working state could not be written" },
        { { "--virtual-device", "preset-save", "Live" }, false, "the preset could not be written" },
        { { "preset-delete", "Live" }, true, "could not be deleted" },
    };

    for (const auto& c : cases)
    {
        // Running in a child process keeps the size limit, the mounts and the redirected standard
        // error out of the test process; the lambda's returned string comes back as result.report.
        const auto result = ChildProcess::run ([&]() -> std::string
                                               {
            if (c.needsOwnMounts)
            {
                // Where private mounts cannot be set up, the child reports `unavailable` and the
                // case is skipped with a note instead of failing.
                if (! ChildProcess::enterPrivateMounts() || ! ChildProcess::makeReadOnly (path (presets())))
                    return ChildProcess::unavailable;
            }
            else
            {
                // In the child, writes past 2048 bytes fail, matching the shell form given above.
                ChildProcess::limitFileSize (2048);
            }

            // The child's standard error goes to said.txt, which the parent reads afterwards;
            // O_TRUNC clears the previous case's text.
            const int out = ::open (path (said).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2 (out, 2);
            return std::to_string (ko40ctl (c.command)); });

        if (result.report == ChildProcess::unavailable)
        {
            std::printf ("note: %s not run here: %s\n", c.command.back().c_str(), ChildProcess::unavailable);
            continue;
        }

        // The child hands back the exit status as text, so a failed command shows as "1".
        EXPECT_EQ (result.report, "1") << c.command[1];
        EXPECT_TRUE (said.loadFileAsString().contains (c.message)) << said.loadFileAsString();
        EXPECT_EQ (state.loadFileAsString(), stateText) << c.command[1];
        EXPECT_EQ (preset.loadFileAsString(), presetText) << c.command[1];
        // A recursive count of one file (live.xml) shows the failed command left no second or
        // partial file anywhere under the presets folder.
        EXPECT_EQ (presets().findChildFiles (juce::File::findFiles, true, "*").size(), 1) << c.command[1];
    }
}
