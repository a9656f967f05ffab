#include "Ctl/Ko40Ctl.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
class Ko40CtlTest : public ::testing::Test
{
protected:
    int run (std::vector<std::string> args)
    {
        args.insert (args.begin(), { "ko40ctl", "--virtual-device", "--usb-trace", traceFile.getFullPathName().toStdString() });
        std::vector<const char*> argv;
        for (auto& a : args)
            argv.push_back (a.c_str());
        return Ko40Ctl::run ((int) argv.size(), argv.data());
    }

    /** The transfers the last run sent after the connection had been read. */
    juce::StringArray writes() const
    {
        juce::StringArray lines;
        lines.addLines (traceFile.loadFileAsString());
        juce::StringArray result;
        for (auto& line : lines)
            if (line.startsWith ("OUT 21"))
                result.add (line);
        return result;
    }

    TestHelpers::TemporaryFolder folder;
    juce::File traceFile = folder.getFile().getChildFile ("trace.txt");
};
} // namespace

TEST_F (Ko40CtlTest, SettersLeaveTheirWireBytesInTheTrace)
{
    struct Case
    {
        std::vector<std::string> command;
        const char* wire;
    };
    const Case cases[] = {
        { { "node-set", "3", "-6" }, "OUT 21 01 0103 3c00 2 00fa 2" },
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
        SCOPED_TRACE (c.command.front());
        EXPECT_EQ (run (c.command), 0);
        EXPECT_EQ (writes(), juce::StringArray (c.wire));
    }
}

TEST_F (Ko40CtlTest, RefusedArgumentsFailWithoutTraffic)
{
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
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "internal\n48000\n0\n1\n");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ (run ({ "meters" }), 0);
    const auto meters = ::testing::internal::GetCapturedStdout();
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
    EXPECT_EQ (run ({ "dfu-write", folder.getFile().getChildFile ("missing.bin").getFullPathName().toStdString() }), 1);
    EXPECT_NE (::testing::internal::GetCapturedStderr().find ("cannot open"), std::string::npos);
}
