/*
 * Runs the command-line tool in this process against a fresh virtual Ko40 on each call, then
 * checks its exit status, what it printed, and the USB trace it left. The cases expect each run's
 * trace to hold only that run, so writes() and transfers() describe the last run alone. The
 * prepare callback reaches the device before any command runs, and that is how tests inject
 * refused or short transfers and unplugs. connectionTransfers() measures how many transfers
 * opening the device takes, so those faults can be aimed past the connection at the command. HOME
 * and XDG_CONFIG_HOME point into the test's folder during each test and are put back afterwards.
 */
#include "Ctl/Ko40Ctl.h"
#include "TestHelpers.h"
#include "USB/UsbBackend.h"
#include "VirtualDevice/VirtualKo40.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>

#include <unistd.h>

namespace
{
class Ko40CtlTest : public ::testing::Test
{
protected:
    /** The preset and state commands use the default folders: point them into the test's own. */
    void SetUp() override
    {
        // Each variable's previous value, or the fact that it was unset, is kept so that TearDown
        // can restore the environment exactly.
        for (const char* name : { "HOME", "XDG_CONFIG_HOME" })
        {
            const char* value = std::getenv (name);
            savedEnvironment.push_back ({ name, value != nullptr ? std::optional<std::string> (value) : std::nullopt });
        }
        setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", folder.getFile().getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        // A variable that was unset before the test is removed again rather than left set to the
        // test's folder.
        for (const auto& [name, value] : savedEnvironment)
            value ? setenv (name.c_str(), value->c_str(), 1) : unsetenv (name.c_str());
    }

    /** Runs the tool on a fresh virtual Ko40, which `prepare` may set up first. */
    int run (std::vector<std::string> args, std::function<void (VirtualKo40&)> prepare = {})
    {
        // The tool name is argv[0], followed by the options for the virtual device and the trace
        // file. So "preset-save" lands at index 4 and its name at index 5, which is why the UTF-8
        // cases expect "argument 5" and, for node-set's level, "argument 6".
        args.insert (args.begin(), { "ko40ctl", "--virtual-device", "--usb-trace", traceFile.getFullPathName().toStdString() });
        std::vector<const char*> argv;
        for (auto& a : args)
            argv.push_back (a.c_str());
        // The callback receives the device the tool creates. Keeping it in lastDevice lets a test
        // read its state, transfer count or host after the run.
        return Ko40Ctl::run ((int) argv.size(), argv.data(), [&] (const std::shared_ptr<VirtualKo40>& device)
                             {
                                 lastDevice = device;
                                 if (prepare)
                                     prepare (*device); });
    }

    /** Runs the tool and returns what it wrote on standard error. */
    std::string runForErrors (std::vector<std::string> args, std::function<void (VirtualKo40&)> prepare = {}, int expectedStatus = 1)
    {
        ::testing::internal::CaptureStderr();
        // EXPECT rather than ASSERT, so the stderr capture is always ended and its text returned
        // even when the status is wrong.
        EXPECT_EQ (run (std::move (args), std::move (prepare)), expectedStatus);
        return ::testing::internal::GetCapturedStderr();
    }

    /** A new script file for each call, so that several can be made before they run. */
    std::string script (const std::string& text)
    {
        // The counter yields script1.txt, script2.txt and so on, so scripts built while filling a
        // case table do not overwrite each other before they run.
        const auto file = folder.getFile().getChildFile ("script" + juce::String (++scripts) + ".txt");
        file.replaceWithData (text.data(), text.size());
        return file.getFullPathName().toStdString();
    }

    /** Transfers a connection makes before any command: a fault set after them hits the command. */
    int connectionTransfers()
    {
        // A plain read opens the connection and does one command. The device's transfer count
        // afterwards is the number used as "skip" by the fault tests.
        EXPECT_EQ (run ({ "node-get", "0" }), 0);
        return lastDevice->getTransferCount();
    }

    /** Every transfer record of the last run. */
    juce::StringArray transfers() const
    {
        juce::StringArray result;
        // Only OUT and IN lines are transfers. Lines starting with "#", such as "# open 0" or "#
        // release 2 0", are trace events and are left out.
        for (auto& line : juce::StringArray::fromLines (traceFile.loadFileAsString()))
            if (line.startsWith ("OUT ") || line.startsWith ("IN "))
                result.add (line);
        return result;
    }

    /** The transfers the last run sent after the connection had been read. */
    juce::StringArray writes() const
    {
        juce::StringArray lines;
        lines.addLines (traceFile.loadFileAsString());
        juce::StringArray result;
        // Only lines starting "OUT 21" count as writes. IN lines and the reads made while
        // connecting are left out, so a refused command shows an empty list.
        for (auto& line : lines)
            if (line.startsWith ("OUT 21"))
                result.add (line);
        return result;
    }

    TestHelpers::TemporaryFolder folder;
    juce::File traceFile = folder.getFile().getChildFile ("trace.txt");
    std::shared_ptr<VirtualKo40> lastDevice;
    int scripts = 0;
    // Each entry is a variable name and its previous value; nullopt marks a variable that was not
    // set.
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment;
};

bool contains (const std::string& text, const std::string& part) { return text.find (part) != std::string::npos; }
} // namespace

TEST_F (Ko40CtlTest, SettersLeaveTheirWireBytesInTheTrace)
{
    struct Case
    {
        std::vector<std::string> command;
        const char* wire;
    };
    // Each run starts on a fresh device, so each case expects exactly one write: the trace line
    // that the setter produced.
    const Case cases[] = {
        { { "node-set", "3", "-6" }, "OUT 21 01 0103 3c00 2 00fa 2" },
        { { "node-set", "010", "+6" }, "OUT 21 01 010a 3c00 2 0006 2" }, // decimal, not octal
        { { "node-set", "09", "-127" }, "OUT 21 01 0109 3c00 2 0081 2" },
        { { "cut-set", "2", "1" }, "OUT 21 01 0102 0b00 1 01 1" },
        { { "selector-set", "1", "0" }, "OUT 21 01 0601 3200 1 00 1" },
        { { "volume-set", "4", "-0.5" }, "OUT 21 01 0204 0a00 2 80ff 2" },
        { { "route-set", "5", "37" }, "OUT 21 01 0005 3300 1 25 1" },
        { { "record-route-set", "0", "24" }, "OUT 21 01 0000 3400 1 18 1" },
        { { "mc-set", "function-key", "2", "255" }, "OUT 21 01 1000 3600 2 02ff 2" },
        { { "mc-set", "talkback-input", "0" }, "OUT 21 01 0800 3600 1 0e 1" },
        { { "optical-in-set", "spdif" }, "OUT 21 01 0000 1400 1 01 1" },
        { { "clock-set", "adat" }, "OUT 21 01 0100 2800 1 03 1" },
    };

    for (const auto& c : cases)
    {
        // Several cases share a first word, so the trace names the command and the expected line
        // in the failure tells the cases apart.
        SCOPED_TRACE (c.command.front());
        EXPECT_EQ (run (c.command), 0);
        EXPECT_EQ (writes(), juce::StringArray (c.wire));
    }
}

TEST_F (Ko40CtlTest, RefusedArgumentsFailWithoutTraffic)
{
    // Each command is refused before any transfer, whether its index, value, mode or name is bad
    // or an argument is missing. Each must exit with 1, say something on stderr and write nothing.
    for (std::vector<std::string> command : { std::vector<std::string> { "node-set", "96", "0" },
                                              { "node-set", "3", "nan" },
                                              { "mc-set", "dim-atten", "1" },
                                              { "mc-set", "function-key", "0", "12" },
                                              { "mc-get", "source" },
                                              { "clock-set", "word" },
                                              { "cut-set", "2" },
                                              { "frobnicate" } })
    {
        SCOPED_TRACE (command.front());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ (run (command), 1);
        EXPECT_FALSE (::testing::internal::GetCapturedStderr().empty());
        EXPECT_TRUE (writes().isEmpty());
    }
}

TEST_F (Ko40CtlTest, ScriptRunsEveryLineInOneConnectionAndReportsFailure)
{
    const auto script = folder.getFile().getChildFile ("script.txt");
    script.replaceWithText ("node-set 0 0\n# a comment\n\nmc-set dim-atten 5\nnode-set 1 -3\n");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ (run ({ "-f", script.getFullPathName().toStdString() }), 1);
    EXPECT_NE (::testing::internal::GetCapturedStderr().find ("line 4 failed"), std::string::npos);
    EXPECT_EQ (writes(), juce::StringArray ("OUT 21 01 0100 3c00 2 0000 2", "OUT 21 01 0101 3c00 2 00fd 2"));
    const auto lines = juce::StringArray::fromLines (traceFile.loadFileAsString());
    // A single "# open 0" shows that every line of the script shared one connection.
    EXPECT_EQ (std::count (lines.begin(), lines.end(), "# open 0"), 1)
        << "one connection";
}

TEST_F (Ko40CtlTest, ReadsPrintTheDeviceState)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ (run ({ "clock-get" }), 0);
    EXPECT_EQ (run ({ "rate-get" }), 0);
    EXPECT_EQ (run ({ "mc-get", "dim-atten" }), 0);
    EXPECT_EQ (run ({ "clock-valid-get", "internal" }), 0);
    // The four runs print into one capture, so their answers appear in order, one per line.
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "internal\n48000\n0\n1\n");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ (run ({ "meters" }), 0);
    const auto meters = ::testing::internal::GetCapturedStdout();
    // rfind with position 0 is a starts-with test: the meter listing must begin with input 0's
    // line.
    EXPECT_EQ (meters.rfind ("input 0: -128 dB peak 0\n", 0), 0u);
    EXPECT_NE (meters.find ("mix 5: -128 dB peak 0\n"), std::string::npos);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ (run ({ "info" }), 0);
    const auto info = ::testing::internal::GetCapturedStdout();
    for (auto* expected : { "Device: Halvorn Ko40", "Mixer 0: unit 60, 16 inputs, 6 outputs", "  input 0: AUD - Mic 1", "  source 23: AUD - Digi 8", "Audio-output map: unit 51, 30 sources, 14 outputs", "  source 24: MIX - Main L (mix)", "USB-record map: unit 52, 30 sources, 10 outputs" })
        EXPECT_NE (info.find (expected), std::string::npos) << expected;
}

TEST_F (Ko40CtlTest, FirmwareGoesDownInBlocksAndBadImagesFail)
{
    const auto image = folder.getFile().getChildFile ("ko40.bin");
    // 130 bytes split into blocks of 64 give 64 + 64 + 2, so three blocks, the last padded out.
    image.replaceWithText (juce::String::repeatedString ("x", 130));

    ::testing::internal::CaptureStderr();
    EXPECT_EQ (run ({ "dfu-write", image.getFullPathName().toStdString() }), 0);
    EXPECT_NE (::testing::internal::GetCapturedStderr().find ("Writing firmware: 3 of 3 blocks"), std::string::npos);

    const auto lines = juce::StringArray::fromLines (traceFile.loadFileAsString());
    const auto count = [&] (const juce::String& prefix)
    { return std::count_if (lines.begin(), lines.end(), [&] (const juce::String& l)
                            { return l.startsWith (prefix); }); };
    EXPECT_EQ (count ("OUT 21 01 0002 0000 64 7878"), 1) << "the last block, padded";
    EXPECT_EQ (count ("OUT 21 01 0000 0000 0 - 0"), 1) << "the end of the image";
    EXPECT_EQ (count ("OUT 21 f3"), 1) << "back to the application";

    ::testing::internal::CaptureStderr();
    // A missing image fails the run with status 1 and a "cannot open" message.
    EXPECT_EQ (run ({ "dfu-write", folder.getFile().getChildFile ("missing.bin").getFullPathName().toStdString() }), 1);
    EXPECT_NE (::testing::internal::GetCapturedStderr().find ("cannot open"), std::string::npos);
}

TEST_F (Ko40CtlTest, OutOfRangeArgumentsNameTheirRangeAndNeverReachTheWire)
{
    struct Case
    {
        std::vector<std::string> command;
        const char* message;
    };
    // The messages give the ranges the device reported. Hex forms ("0x10", "0x1p2"), NaN,
    // infinity, a decimal comma and an integer too long for any type are all refused rather than
    // parsed. For route-set, 30 is refused between the sources 0 to 29 and the feeds 31 to 38.
    // record-route-set has no feed range, so 31 is refused there.
    const Case cases[] = {
        // Levels: the node's reported range, and 0 dB at most for the output and monitor volumes.
        { { "node-set", "0", "1000" }, "the level of node 0 must be a level from -128 to 6 dB, not '1000'" },
        { { "node-set", "0", "6.01" }, "from -128 to 6 dB" },
        { { "node-set", "0", "-128.5" }, "from -128 to 6 dB" },
        { { "node-set", "3", "nan" }, "from -128 to 6 dB" },
        { { "node-set", "3", "inf" }, "from -128 to 6 dB" },
        { { "node-set", "3", "0x1p2" }, "from -128 to 6 dB" },
        { { "node-set", "3", "-6,5" }, "from -128 to 6 dB" },
        { { "volume-set", "0", "1e9" }, "volume must be a level from -128 to 0 dB, not '1e9'" },
        { { "mc-set", "main-volume", "200" }, "main volume must be a level from -128 to 0 dB" },
        { { "mc-set", "cue1-volume", "0.5" }, "cue 1 volume must be a level from -128 to 0 dB" },
        { { "mc-set", "cue2-volume", "-129" }, "cue 2 volume must be a level from -128 to 0 dB" },
        { { "mc-set", "dim-atten", "1" }, "dim attenuation must be a level from -128 to 0 dB" },
        { { "mc-set", "alt-trim", "20.01" }, "alternate-speaker trim must be a level from -20 to 20 dB" },
        // Indices and choices: the counts the device reported, and the monitor controller's codes.
        { { "node-set", "96", "0" }, "node must be a whole number from 0 to 95, not '96'" },
        { { "node-set", "0x10", "0" }, "node must be a whole number from 0 to 95" },
        { { "node-set", "99999999999999999999999", "0" }, "node must be a whole number from 0 to 95" },
        { { "cut-set", "16", "1" }, "input must be a whole number from 0 to 15" },
        { { "selector-set", "16", "0" }, "mixer input must be a whole number from 0 to 15" },
        { { "selector-set", "0", "24" }, "source must be a whole number from 0 to 23" },
        { { "volume-set", "14", "0" }, "output must be a whole number from 0 to 13" },
        { { "route-set", "14", "0" }, "output must be a whole number from 0 to 13" },
        { { "route-set", "0", "255" }, "source must be a whole number from 0 to 29, or a mixer feed from 31 to 38, not '255'" },
        { { "route-set", "0", "30" }, "from 0 to 29, or a mixer feed from 31 to 38" },
        { { "route-set", "0", "39" }, "from 0 to 29, or a mixer feed from 31 to 38" },
        { { "record-route-set", "10", "0" }, "record channel must be a whole number from 0 to 9" },
        { { "record-route-set", "0", "31" }, "source must be a whole number from 0 to 29, not '31'" },
        { { "mc-set", "monitor-select", "4" }, "monitor select must be a whole number from 0 to 3" },
        { { "mc-set", "source", "4" }, "monitor source must be a whole number from 0 to 3" },
        { { "mc-set", "mono-mode", "3" }, "mono mode must be a whole number from 0 to 2" },
        { { "mc-set", "talkback-input", "16" }, "talkback input must be a whole number from -1 to 15" },
        { { "mc-set", "talkback-input", "-2" }, "talkback input must be a whole number from -1 to 15" },
        { { "mc-set", "function-key", "5", "0" }, "function key must be a whole number from 0 to 4" },
        { { "mc-set", "function-key", "0", "12" }, "function-key mode must be a whole number from 0 to 11, or 255" },
        { { "mc-set", "function-key", "0", "254" }, "function-key mode must be a whole number from 0 to 11, or 255" },
        { { "mc-set", "dim", "2" }, "a switch must be 0 or 1, not '2'" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.command[0] + " " + c.command[1]);
        const auto errors = runForErrors (c.command);
        EXPECT_TRUE (contains (errors, c.message)) << errors;
        EXPECT_TRUE (writes().isEmpty());
    }
}

TEST_F (Ko40CtlTest, FailedSettersNameWhatFailedAndFailTheRun)
{
    // skip is the number of transfers the connection takes. Passing it to the fault setters lets
    // the connection through so that the fault hits the command.
    const int skip = connectionTransfers();

    struct Case
    {
        std::vector<std::string> command;
        const char* what;
    };
    const Case cases[] = {
        { { "node-set", "3", "-6" }, "the level of node 3" },
        { { "cut-set", "2", "1" }, "the cut of input 2" },
        { { "solo-set", "2", "1" }, "the solo of input 2" },
        { { "selector-set", "1", "0" }, "the source of mixer input 1" },
        { { "volume-set", "4", "-1" }, "the volume of output 4" },
        { { "route-set", "5", "37" }, "the source of output 5" },
        { { "record-route-set", "0", "24" }, "the source of record channel 0" },
        { { "mc-set", "dim", "1" }, "dim" },
        { { "mc-set", "main-volume", "-10" }, "main volume" },
        { { "mc-set", "function-key", "2", "255" }, "the mode of function key 2" },
        { { "optical-in-set", "spdif" }, "the optical input format" },
        { { "optical-out-set", "spdif" }, "the optical output format" },
        { { "clock-set", "adat" }, "the clock source" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.command.front());
        // Each setter is tried once with a refused transfer and once with a gone device. The
        // message must name the setting and the reason, and a single write shows the tool made one
        // attempt only.
        for (const auto& [code, reason] : { std::pair<int, const char*> { LIBUSB_ERROR_PIPE, "the device did not take it" }, { LIBUSB_ERROR_NO_DEVICE, "the Ko40 is gone" } })
        {
            // The structured binding is copied into the lambda as "code = code" because C++17 does
            // not allow capturing a structured binding directly.
            const auto errors = runForErrors (c.command, [&, code = code] (VirtualKo40& device)
                                              { device.failTransfers (code, -1, skip); });
            EXPECT_TRUE (contains (errors, std::string (c.what) + " could not be set: " + reason)) << errors;
            EXPECT_EQ (writes().size(), 1) << "one attempt";
        }
    }

    // The cache keeps what the device has, so a read after the failure shows the old level.
    ::testing::internal::CaptureStdout();
    // The script reads node 3, fails to set it to -6, and reads it again. Both reads must print
    // the same text and neither may be "-6".
    runForErrors ({ "-f", script ("node-get 3\nnode-set 3 -6\nnode-get 3\n") }, [&] (VirtualKo40& device)
                  { device.failTransfers (LIBUSB_ERROR_PIPE, 1, skip); });
    const auto printed = juce::StringArray::fromLines (::testing::internal::GetCapturedStdout());
    EXPECT_EQ (printed[0], printed[1]);
    EXPECT_NE (printed[1], "-6");
}

TEST_F (Ko40CtlTest, AShortMeterBlockIsNotPrintedAsLevels)
{
    const int skip = connectionTransfers();
    // The shortened transfer comes two transfers after the connection's. The run must then report
    // meter block 2 as unreadable instead of printing levels.
    const auto errors = runForErrors ({ "meters" }, [&] (VirtualKo40& device)
                                      { device.shortenTransfers (1, skip + 2); });
    EXPECT_TRUE (contains (errors, "meter block 2 could not be read")) << errors;
}

TEST_F (Ko40CtlTest, ScriptStopsOnceTheDeviceIsGone)
{
    std::string lines;
    // 2000 lines alternate between -1 and -2 dB on node 0, far more than the 100 transfers the
    // device allows before it is unplugged.
    for (int i = 0; i < 2000; ++i)
        lines += i % 2 == 0 ? "node-set 0 -1\n" : "node-set 0 -2\n";
    const auto path = script (lines);
    const int skip = connectionTransfers();

    // Unplugged in the middle: the line that met the gone device is the last one tried.
    auto errors = runForErrors ({ "-f", path }, [&] (VirtualKo40& device)
                                { device.unplugAfterTransfers (skip + 100); });
    EXPECT_TRUE (contains (errors, "the Ko40 is gone; the script stops at line 101")) << errors;
    EXPECT_EQ (writes().size(), 101);
    EXPECT_TRUE (writes()[100].endsWith (" -4")) << writes()[100];

    // Not there from the start: one attempt to open it.
    errors = runForErrors ({ "-f", path }, [] (VirtualKo40& device)
                           { device.unplug(); });
    EXPECT_TRUE (contains (errors, "no Ko40 could be opened")) << errors;
    EXPECT_TRUE (contains (errors, "the script stops at line 1\n")) << errors;
    EXPECT_TRUE (transfers().isEmpty());
}

TEST_F (Ko40CtlTest, CommandLineAndScriptMistakesAreNamed)
{
    // Ten million digits are longer than any number type, and echoing them whole would break the
    // 500-byte limit checked below.
    const std::string huge (10'000'000, '7');
    // A huge argument is echoed as its first 60 characters followed by "...", inside quotes.
    const std::string cut = "'" + std::string (60, '7') + "...'";
    // The literal is split after \xff so that the hex escape does not also take "b" as a hex
    // digit.
    const std::string notUtf8 = "a\xff"
                                "b";

    struct Case
    {
        std::vector<std::string> arguments;
        std::string message;
    };
    // For a failed script line the whole line is quoted and cut at the same 60 characters:
    // "node-set 1 " is 11 characters, plus 49 digits. A "#" after a command is not a comment, so
    // node-set answers with its usage.
    const Case cases[] = {
        { { "-f" }, "ko40ctl: missing value for option '-f'" },
        { { "--usb-trace" }, "ko40ctl: missing value for option '--usb-trace'" },
        { { "-f", folder.getFile().getFullPathName().toStdString() }, "is a folder, not a script" },
        { { "-f", folder.getFile().getChildFile ("missing.txt").getFullPathName().toStdString() }, "No such file or directory" },
        { { "--frobnicate" }, "unknown option '--frobnicate'" },
        { { huge }, "unknown command " + cut },
        { { "node-set", huge, "0" }, "node must be a whole number from 0 to 95, not " + cut },
        { { "preset-save", notUtf8 }, "argument 5 is not valid UTF-8" },
        { { "node-set", "1", notUtf8 }, "argument 6 is not valid UTF-8" },
        { { "-f", script ("node-set 1 " + notUtf8 + "\n") }, "line 1 is not valid UTF-8" },
        { { "-f", script ("node-set 1 " + huge + "\n") }, "line 1 failed: 'node-set 1 " + std::string (49, '7') + "...'" },
        { { "-f", script ("node-set 1 -6 # a remark\n") }, "usage: node-set NODE DB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        const auto errors = runForErrors (c.arguments);
        EXPECT_TRUE (contains (errors, c.message)) << errors.substr (0, 500);
        // Every message must stay under 500 bytes, however long the argument was.
        EXPECT_LT (errors.size(), 500u) << "huge arguments are cut";
        EXPECT_TRUE (writes().isEmpty());
    }

    // Bytes that are not UTF-8 stop everything before anything is opened or written.
    for (const auto& arguments : { std::vector<std::string> { "preset-save", notUtf8 }, { "--usb-trace", notUtf8, "info" } })
    {
        // The file is deleted first so that the existence check sees only this run.
        traceFile.deleteFile();
        runForErrors (arguments);
        EXPECT_FALSE (traceFile.existsAsFile());
    }
}

TEST_F (Ko40CtlTest, OnlyLinesStartingWithHashAreComments)
{
    // Leading spaces or a tab before "#" still make a comment, but "#" inside a word does not. So
    // "a#b" is saved as a preset name, and nothing at all may appear on stderr.
    EXPECT_EQ (runForErrors ({ "-f", script ("  # an indented remark\n\t#another\npreset-save a#b\n") }, {}, 0), "");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ (run ({ "preset-list" }), 0);
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "a#b\n");
}

TEST_F (Ko40CtlTest, PrintedNumbersDoNotFollowTheLocale)
{
    // %g in the C locale, without a -0.
    const std::pair<double, const char*> cases[] = { { -6.0, "-6" }, { 0.5, "0.5" }, { -0.0, "0" }, { -128.0, "-128" }, { -3.25390625, "-3.25391" }, { 1e-7, "1e-07" } };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (Ko40Ctl::formatNumber (value), text);

    // A locale whose decimal point is a comma: an installed one, or one made for the test.
    struct Locale
    {
        // The restorer is declared before any locale change, so the C locale and LOCPATH are put
        // back even when the test skips or an assertion returns early.
        ~Locale()
        {
            std::setlocale (LC_NUMERIC, "C");
            unsetenv ("LOCPATH");
        }
    } restore;
    // An installed locale is tried first. Only if it is missing is one compiled into the test
    // folder and found through LOCPATH.
    bool commaLocale = std::setlocale (LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (! commaLocale)
    {
        const auto locales = folder.getFile().getChildFile ("locales");
        locales.createDirectory();
        juce::ChildProcess localedef;
        if (localedef.start (juce::StringArray { "localedef", "-i", "de_DE", "-f", "UTF-8", locales.getChildFile ("de_DE.UTF-8").getFullPathName() }))
            localedef.waitForProcessToFinish (60000);
        setenv ("LOCPATH", locales.getFullPathName().toRawUTF8(), 1);
        commaLocale = std::setlocale (LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    if (! commaLocale)
        GTEST_SKIP() << "no locale with a decimal comma here, and none could be made (localedef and the locales package)";

    char printed[16];
    // The C library's own %g proves the comma locale is really in force before the tool's output
    // is judged under it.
    std::snprintf (printed, sizeof (printed), "%g", 0.5);
    ASSERT_STREQ (printed, "0,5") << "the locale is in force";

    ::testing::internal::CaptureStdout();
    // The expected start fixes node 3 reading back as "0.5", then "-6", then input 0's meter line.
    // All of it must be printed with a point even though the locale uses a comma.
    EXPECT_EQ (run ({ "-f", script ("node-set 3 0.5\nnode-get 3\nnode-set 3 -6\nnode-get 3\nmeters\n") }, [] (VirtualKo40& device)
                    { device.setInputSignal (0, -0.5); }),
               0);
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ (output.rfind ("0.5\n-6\ninput 0: 0 dB peak 0\ninput 1: -128 dB", 0), 0u) << output;
}

TEST_F (Ko40CtlTest, RefusedFirmwareImagesNeverTouchTheDevice)
{
    const auto root = folder.getFile();
    // sparseFile makes files of these sizes without writing their bytes, so even the 10 MiB case
    // takes no real disk space.
    const auto sized = [&] (const char* name, juce::int64 size)
    { return TestHelpers::sparseFile (root.getChildFile (name), size).getFullPathName().toStdString(); };

    // 65536 * 64 + 1 is one byte past 65536 full blocks of 64 bytes, so a single extra byte is
    // enough to be refused.
    const std::pair<std::string, const char*> cases[] = {
        { sized ("empty.bin", 0), "the file is empty" },
        { root.getFullPathName().toStdString(), "it is a folder, not a file" },
        { root.getChildFile ("missing.bin").getFullPathName().toStdString(), "cannot open the file (No such file or directory)" },
        { sized ("large.bin", 65536 * 64 + 1), "the image is larger than 65536 blocks of 64 bytes" },
        { sized ("huge.bin", 10 * 1024 * 1024), "the image is larger than 65536 blocks of 64 bytes" },
    };

    for (const auto& [path, why] : cases)
    {
        SCOPED_TRACE (why);
        const auto errors = runForErrors ({ "dfu-write", path });
        EXPECT_TRUE (contains (errors, "firmware image '")) << errors;
        EXPECT_TRUE (contains (errors, why)) << errors;
        // No transfer, no DFU mode and no factory revert: each refusal must happen before the
        // device is touched at all.
        EXPECT_TRUE (transfers().isEmpty());
        EXPECT_FALSE (lastDevice->isInDfuMode());
        EXPECT_FALSE (lastDevice->wasRevertedToFactory());
    }
}

TEST_F (Ko40CtlTest, AKo40TheSoundDriverHoldsIsUsedOnlyWithTakeOverAndAlwaysGivenBack)
{
    // Asks the virtual device's host whether the sound card is whole. It is checked after the
    // refused run and after every take-over run.
    const auto cardIsWhole = [this]
    {
        return lastDevice->withHost ([] (LinuxUsbHost& host)
                                     { return host.soundCardIsWhole(); });
    };

    // Refused, with the cause and the way round it, and nothing on the wire.
    const auto errors = runForErrors ({ "--virtual-held-by-driver", "node-get", "0" });
    EXPECT_NE (errors.find ("in use by the computer's sound driver"), std::string::npos) << errors;
    EXPECT_NE (errors.find ("--take-over"), std::string::npos) << errors;
    EXPECT_TRUE (transfers().isEmpty());
    EXPECT_TRUE (cardIsWhole());

    // Taken over for the run and given back at its end, whether the command worked or not.
    struct Case
    {
        std::vector<std::string> command;
        int status;
    };
    // The cases are a working set (status 0), a bad level (status 1), and a script whose second
    // line fails (status 1). The card must be whole after each of them.
    for (const auto& c : { Case { { "node-set", "7", "-6" }, 0 }, Case { { "node-set", "7", "loud" }, 1 }, Case { { "-f", script ("node-set 7 -6\nnode-get 999\n") }, 1 } })
    {
        SCOPED_TRACE (c.command.back());
        auto args = c.command;
        // The take-over options go before the case's own command.
        args.insert (args.begin(), { "--take-over", "--virtual-held-by-driver" });
        ::testing::internal::CaptureStderr();
        EXPECT_EQ (run (args), c.status);
        ::testing::internal::GetCapturedStderr();
        // On failure the host's own description is printed to show what was left held.
        EXPECT_TRUE (cardIsWhole()) << lastDevice->withHost ([] (LinuxUsbHost& host)
                                                             { return host.describe(); });

        // The streams went back before interface 0.
        const auto trace = juce::StringArray::fromLines (traceFile.loadFileAsString());
        // indexOf gives -1 for a missing line, and -1 would pass EXPECT_LT. The EXPECT_GE below
        // makes sure release 2 is really in the trace.
        EXPECT_LT (trace.indexOf ("# release 2 0"), trace.indexOf ("# release 0 0"));
        EXPECT_LT (trace.indexOf ("# release 1 0"), trace.indexOf ("# release 0 0"));
        EXPECT_GE (trace.indexOf ("# release 2 0"), 0);
    }
    // lastDevice is from the script case, whose first line set node 7 to -6 before its second line
    // failed. So a script that fails later keeps the writes it made earlier.
    EXPECT_EQ (lastDevice->getState().nodes[7], -6.0);
}
