/*
 * Checks ProgramOptions::parse against a table of command lines, each paired with the start of the
 * error it must give, and then reads two parsed values back. parse returns an optional that holds
 * options only when no error was written, so the table's empty string marks a line that must be
 * accepted.
 */
#include "App/ProgramOptions.h"

#include <gtest/gtest.h>

TEST (ProgramOptions, ValuesAreCheckedAndBadOnesSayWhy)
{
    struct Case
    {
        std::vector<std::string> arguments;
        const char* error; // the start of the message; empty when the line is accepted
    };
    // Plain http passes for a loopback address and fails for a named host, and a file address is
    // refused. Block numbers with letters or a minus sign are refused, as are ports 0, 65536 and
    // 90a, and release 0x10000.
    const Case cases[] = {
        { {}, "" },
        { { "--virtual-device", "--virtual-release", "0x0111", "--no-firmware-check" }, "" },
        { { "--update-feed", "https://mirror.example.com/products.json" }, "" },
        { { "--update-feed", "http://127.0.0.1:8080/products.json" }, "" },
        { { "--update-feed", "http://updates.example.com/products.json" }, "'http://updates.example.com/products.json' is not an update feed address" },
        { { "--update-feed", "file:///etc/passwd" }, "'file:///etc/passwd' is not an update feed address" },
        { { "--update-feed" }, "missing value for option '--update-feed'" },
        { { "--virtual-dfu-error", "12" }, "" },
        { { "--virtual-dfu-error", "-1" }, "'-1' is not a block number" },
        { { "--virtual-dfu-error", "3x" }, "'3x' is not a block number" },
        { { "--virtual-device", "--virtual-signal", "off" }, "" },
        { { "--virtual-signal", "loud" }, "'loud' is not a test signal" },
        { { "--remote-control", "9040" }, "" },
        { { "--remote-control", "0" }, "'0' is not a port number" },
        { { "--remote-control", "65536" }, "'65536' is not a port number" },
        { { "--remote-control", "90a" }, "'90a' is not a port number" },
        { { "--virtual-release", "0x10000" }, "'0x10000' is not a release number" },
        { { "--frobnicate" }, "unknown option '--frobnicate'" },
    };

    for (const auto& c : cases)
    {
        std::string error;
        const auto options = ProgramOptions::parse (c.arguments, error);
        // The last argument names the case in a failure message, and "(none)" names the empty
        // command line.
        SCOPED_TRACE (c.arguments.empty() ? std::string ("(none)") : c.arguments.back());
        EXPECT_EQ (options.has_value(), std::string (c.error).empty());
        // rfind from position 0 matches only at the start, so this is a prefix check; for an
        // accepted line c.error is empty, and rfind returns 0 whatever error holds.
        EXPECT_EQ (error.rfind (c.error, 0), 0u) << error;
    }

    std::string error;
    const auto options = ProgramOptions::parse ({ "--update-feed", "https://mirror.example.com/products.json", "--virtual-dfu-error", "12" }, error);
    ASSERT_TRUE (options.has_value());
    EXPECT_EQ (options->updateFeed, "https://mirror.example.com/products.json");
    EXPECT_EQ (options->virtualDfuErrorBlock, 12);
}
