/*
 * Turns the command-line arguments into a ProgramOptions value in a single pass. Each argument is
 * checked as UTF-8 and matched against the known options. An option that takes a value consumes
 * the next argument through a shared lambda, which reports a missing value. The first unknown,
 * incomplete or malformed argument stops parsing, with a short message in error and no options.
 * Text echoed into a message is cut to a fixed number of bytes. Numbers go through
 * std::from_chars, which accepts no leading space or '+'.
 */
#include "ProgramOptions.h"

#include "Text/OutsideText.h"
#include "Update/HalvornUpdate.h"

#include <charconv>
#include <limits>

namespace
{
/** A release as the descriptor holds it: 0x0111, or plain hex digits. */
std::optional<int> parseRelease (const std::string& text)
{
    auto digits = text;
    // An optional 0x or 0X prefix is stripped, so "0x0111" and "0111" both give 0x111 (273).
    if (digits.rfind ("0x", 0) == 0 || digits.rfind ("0X", 0) == 0)
        digits = digits.substr (2);

    int value = 0;
    const auto [end, error] = std::from_chars (digits.data(), digits.data() + digits.size(), value, 16);

    // The whole text must be hex digits. "12g" stops at g and fails the end check. A lone "0x" is
    // empty after the strip. "-1" parses as negative and fails. 0x10000 is above 0xFFFF and is
    // refused.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 0 || value > 0xFFFF)
        return std::nullopt;

    return value;
}

/** A decimal whole number from minimum to maximum, and nothing else. */
std::optional<int> parseWholeNumber (const std::string& text, int minimum, int maximum)
{
    int value = 0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
    // Trailing characters as in "80a", a leading space or '+', an int overflow
    // (result_out_of_range) and any value outside minimum to maximum all give nothing.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < minimum || value > maximum)
        return std::nullopt;
    return value;
}
} // namespace

std::optional<ProgramOptions> ProgramOptions::parse (const std::vector<std::string>& arguments, std::string& error)
{
    ProgramOptions options;

    // i also moves forward inside value(), so an option's value is never read as an option of its
    // own.
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (! OutsideText::isValidUtf8 (argument))
        {
            // i + 1 is the argument's place in the list counted from 1, without the program name.
            error = "argument " + std::to_string (i + 1) + " is not valid UTF-8";
            return std::nullopt;
        }

        // Gives the argument after the option and moves i past it. At the end of the list it sets
        // error and gives nullptr, which each caller turns into nothing.
        const auto value = [&]() -> const std::string*
        {
            if (i + 1 < arguments.size())
                return &arguments[++i];

            error = "missing value for option '" + argument + "'";
            return nullptr;
        };

        // Flags take no value and may repeat; a repeat changes nothing more.
        if (argument == "--no-firmware-check")
        {
            options.checkFirmware = false;
        }
        else if (argument == "--virtual-device")
        {
            options.virtualDevice = true;
        }
        else if (argument == "--libusb")
        {
            options.overLibusb = true;
        }
        else if (argument == "--virtual-held-by-driver")
        {
            options.virtualHeldByDriver = true;
        }
        else if (argument == "--virtual-release")
        {
            // As with every option that takes a value, a later occurrence overrides an earlier
            // one.
            const auto* text = value();
            if (text == nullptr)
                return std::nullopt;

            const auto release = parseRelease (*text);
            if (! release)
            {
                // At most 20 bytes of the bad text are echoed, so a long argument cannot swamp the
                // message.
                error = "'" + text->substr (0, 20) + "' is not a release number such as 0x0112";
                return std::nullopt;
            }
            options.virtualRelease = *release;
        }
        else if (argument == "--virtual-dfu-error")
        {
            const auto* text = value();
            if (text == nullptr)
                return std::nullopt;

            // Any non-negative int is accepted. The default of -1 in the options stands for no
            // refused block.
            const auto block = parseWholeNumber (*text, 0, std::numeric_limits<int>::max());
            if (! block)
            {
                error = "'" + text->substr (0, 20) + "' is not a block number (0 or more)";
                return std::nullopt;
            }
            options.virtualDfuErrorBlock = *block;
        }
        else if (argument == "--virtual-signal")
        {
            const auto* text = value();
            if (text == nullptr)
                return std::nullopt;

            // Only these three exact lower-case words: "Steady" is refused.
            if (*text != "off" && *text != "steady" && *text != "moving")
            {
                error = "'" + text->substr (0, 20) + "' is not a test signal: off, steady or moving";
                return std::nullopt;
            }
            options.virtualSignal = *text;
        }
        else if (argument == "--update-feed")
        {
            const auto* text = value();
            if (text == nullptr)
                return std::nullopt;

            // HalvornUpdate decides what address is allowed; the text is handed over as UTF-8 with
            // its byte length.
            if (! HalvornUpdate::isAllowedAddress (juce::String::fromUTF8 (text->data(), (int) text->size())))
            {
                error = "'" + text->substr (0, 80) + "' is not an update feed address: https, or plain http only to 127.0.0.1, ::1 or localhost";
                return std::nullopt;
            }
            options.updateFeed = *text;
        }
        else if (argument == "--usb-trace")
        {
            const auto* text = value();
            if (text == nullptr)
                return std::nullopt;
            // The path is taken as given; nothing here checks that it can be written.
            options.usbTracePath = *text;
        }
        else if (argument == "--remote-control")
        {
            const auto* text = value();
            if (text == nullptr)
                return std::nullopt;

            // 0 is refused here, since 0 in remoteControlPort means the saved setting applies.
            const auto port = parseWholeNumber (*text, 1, 65535);
            if (! port)
            {
                error = "'" + text->substr (0, 20) + "' is not a port number (1 to 65535)";
                return std::nullopt;
            }
            options.remoteControlPort = *port;
        }
        else if (argument == "-h" || argument == "--help")
        {
            // Help is only recorded: later arguments are still parsed, so an unknown one after
            // --help still fails.
            options.showHelp = true;
        }
        else
        {
            error = "unknown option '" + argument.substr (0, 60) + "' (see --help)";
            return std::nullopt;
        }
    }

    // With no arguments every default holds, e.g. virtualRelease 0x0112 and virtualSignal
    // "moving".
    return options;
}

const char* ProgramOptions::helpText()
{
    // The defaults and ranges named here are the ones parse and ProgramOptions.h use; a change to
    // either needs the same change here.
    return "Usage: Ko40 [OPTION...]\n"
           "The control panel of the Halvorn Ko40 USB audio interface.\n\n"
           "Options:\n"
           "  --virtual-device          work with a virtual Ko40 instead of the hardware, with its\n"
           "                            front panel in a window of its own\n"
           "  --virtual-release HEX     the firmware release the virtual Ko40 reports (0x0112 unless\n"
           "                            given; 0x0111 shows the firmware check)\n"
           "  --virtual-held-by-driver  the virtual Ko40 is held by the computer's sound driver, as a\n"
           "                            real one is on a Linux desktop, until the panel takes it over\n"
           "  --virtual-dfu-error BLOCK\n"
           "                            the virtual Ko40 refuses this block (counted from 0) of the\n"
           "                            next firmware download with a DFU status error\n"
           "  --virtual-signal KIND     the test signal on the virtual Ko40's inputs: off, steady\n"
           "                            or moving (unless given: moving)\n"
           "  --update-feed URL         read the firmware update feed at URL (https, or plain http\n"
           "                            to this computer) instead of the maker's\n"
           "  --usb-trace FILE          record every USB control transfer in FILE\n"
           "  --libusb                  talk to the Ko40 over libusb, taken over from the sound\n"
           "                            driver, even where its sound card has the mixer controls\n"
           "  --remote-control PORT     take OSC remote control on this UDP port, from this\n"
           "                            computer only, for this run (the saved setting stays)\n"
           "  --no-firmware-check       use a Ko40 whose firmware is older than 1.1.2 as it is\n"
           "  -h, --help                this text\n";
}
