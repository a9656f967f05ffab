/*
 * Runs the ko40-usbip command. It parses the options into the device's settings and the
 * attachment's settings, puts a VirtualKo40 on the bus through UsbIpAttachment, and waits for the
 * first attach or failure through an Announcer, which also prints every later change. A poll loop
 * then waits on a signalfd for the quit signals and on standard input for commands, which it
 * splits into lines and hands to the device. Every way out of the loop destroys the attachment
 * before returning, so the Ko40 leaves the bus before the process ends.
 */
#include "UsbIpProgram.h"

#include "UsbIpDevice.h"
#include "VirtualKo40.h"

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace UsbIpProgram
{
namespace
{
    // Printed to standard output for --help, and to standard error after any parse error.
    const char* const usage =
        "usage: ko40-usbip [--release HEX] [--wiring direct|mixer] [--device-log FILE] [--vhci-port N]\n"
        "\n"
        "Puts a virtual Ko40 on this machine's USB bus through vhci_hcd (as root, with the module\n"
        "loaded) and keeps it there until SIGTERM, SIGINT, SIGHUP or 'quit'. Prints 'attached port N'\n"
        "and 'detached port N' as the Ko40 comes and goes (a firmware update re-enumerates it).\n"
        "\n"
        "Commands, one a line on standard input: unplug, plug, power-cycle, quit.\n"
        "\n"
        "  --release HEX       the firmware release the Ko40 reports (0x0112 unless given)\n"
        "  --wiring WIRING     what feeds the output terminals: 'direct' from the inputs (the default),\n"
        "                      or 'mixer' through the mixer, the output volume and the channel maps\n"
        "  --device-log FILE   one line per control request the host sends, as --usb-trace writes them\n"
        "  --vhci-port N       a high-speed port of vhci_hcd.0 (the first free one unless given)\n";

    // Both option sets start from their own defaults; only the options given on the command line
    // overwrite fields.
    struct Arguments
    {
        VirtualKo40::Options device;
        UsbIpAttachment::Options attachment;
        bool help = false;
    };

    /** A release as the descriptor holds it: 0x0112, or plain hex digits. */
    std::optional<uint16_t> parseRelease (std::string text)
    {
        // A leading 0x or 0X is dropped and the rest is read as base 16, so '0x0112' and '112'
        // both give 0x0112.
        if (text.rfind ("0x", 0) == 0 || text.rfind ("0X", 0) == 0)
            text = text.substr (2);
        unsigned value = 0;
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value, 16);
        // Whatever is left must be entirely hex digits and fit in 16 bits: '0x' alone leaves
        // nothing, '0x10000' is above 0xFFFF, and '12g' leaves a digit unread, so each of these is
        // refused.
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0xFFFF)
            return std::nullopt;
        return (uint16_t) value;
    }

    std::optional<int> parsePort (const std::string& text)
    {
        int value = 0;
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
        // Decimal only. Trailing characters or a negative number are refused, so -1, the
        // attachment's 'first free port', comes only from leaving the option out.
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
            return std::nullopt;
        return value;
    }

    std::optional<Arguments> parseArguments (int argc, char** argv, std::string& error)
    {
        Arguments arguments;
        // Options may come in any order, and one given twice keeps its last value. --help does not
        // stop the scan, so a bad option after it still fails the whole parse.
        for (int i = 1; i < argc; ++i)
        {
            const std::string option = argv[i];
            if (option == "--help" || option == "-h")
            {
                arguments.help = true;
                continue;
            }

            if (option != "--release" && option != "--wiring" && option != "--device-log" && option != "--vhci-port")
            {
                error = "unknown option " + option;
                return std::nullopt;
            }
            // An option that takes a value cannot be the last argument; when it has one, the loop
            // skips past that value.
            if (i + 1 >= argc)
            {
                error = option + " needs a value";
                return std::nullopt;
            }
            const std::string value = argv[++i];

            if (option == "--release")
            {
                const auto release = parseRelease (value);
                if (! release)
                {
                    error = "'" + value + "' is not a release number such as 0x0112";
                    return std::nullopt;
                }
                arguments.device.release = *release;
            }
            else if (option == "--wiring")
            {
                if (value != "direct" && value != "mixer")
                {
                    error = "'" + value + "' is not a wiring: direct or mixer";
                    return std::nullopt;
                }
                arguments.device.outputWiring = value == "mixer" ? VirtualKo40::OutputWiring::throughMixer : VirtualKo40::OutputWiring::fromInputs;
            }
            else if (option == "--device-log")
                arguments.attachment.deviceLog = value;
            else
            {
                const auto port = parsePort (value);
                if (! port)
                {
                    error = "'" + value + "' is not a port number";
                    return std::nullopt;
                }
                arguments.attachment.port = *port;
            }
        }
        return arguments;
    }

    /** What the program says on standard output: one line per attach or detach, for scripts. */
    class Announcer
    {
    public:
        // Called on the attachment's own thread. The lock keeps two changes' lines from
        // interleaving and guards firstOutcome against the main thread's wait. Attach and detach
        // lines are flushed at once so a script reading through a pipe sees them immediately;
        // failures go to standard error instead.
        void changed (const UsbIpAttachment::Change& change)
        {
            const std::lock_guard<std::mutex> guard (lock);
            switch (change.kind)
            {
                case UsbIpAttachment::Change::Kind::attached:
                    std::printf ("attached port %d\n", change.port);
                    std::fflush (stdout);
                    break;
                case UsbIpAttachment::Change::Kind::detached:
                    std::printf ("detached port %d\n", change.port);
                    std::fflush (stdout);
                    break;
                case UsbIpAttachment::Change::Kind::failed:
                    std::fprintf (stderr, "ko40-usbip: cannot attach the Ko40: %s\n", change.reason.c_str());
                    break;
            }
            // Only the first change is kept, so later attaches or detaches do not alter what
            // waitForFirstAttach answers.
            if (! firstOutcome)
                firstOutcome = change.kind;
            arrived.notify_all();
        }

        /** Waits for the first attach or failure; true if the Ko40 is attached. */
        bool waitForFirstAttach()
        {
            std::unique_lock<std::mutex> guard (lock);
            arrived.wait (guard, [this]
                          { return firstOutcome.has_value(); });
            // A first change of detached counts as not attached, just as failed does.
            return *firstOutcome == UsbIpAttachment::Change::Kind::attached;
        }

    private:
        std::mutex lock;
        std::condition_variable arrived;
        std::optional<UsbIpAttachment::Change::Kind> firstOutcome;
    };

    /** Runs one line of standard input; false for quit. */
    bool runCommand (const std::string& line, VirtualKo40& device)
    {
        // Commands are matched whole, after trimming; an empty line is ignored without complaint.
        if (line == "quit")
            return false;
        if (line == "unplug")
            device.unplug();
        else if (line == "plug")
            device.plugIn();
        else if (line == "power-cycle")
            device.powerCycle();
        else if (! line.empty())
            std::fprintf (stderr, "ko40-usbip: unknown command '%s' (unplug, plug, power-cycle, quit)\n", line.c_str());
        return true;
    }

    // Strips spaces, tabs and carriage returns from both ends, so '  plug\r' from a CRLF terminal
    // becomes 'plug' and a blank line becomes empty.
    std::string trimmed (const std::string& text)
    {
        const auto first = text.find_first_not_of (" \t\r");
        if (first == std::string::npos)
            return {};
        return text.substr (first, text.find_last_not_of (" \t\r") - first + 1);
    }
} // namespace

int run (int argc, char** argv)
{
    std::string error;
    const auto arguments = parseArguments (argc, argv, error);
    if (! arguments)
    {
        // Usage errors exit with 2, failures to start with 1, and a normal end with 0.
        std::fprintf (stderr, "ko40-usbip: %s\n%s", error.c_str(), usage);
        return 2;
    }
    if (arguments->help)
    {
        std::fputs (usage, stdout);
        return 0;
    }

    // The signals that end the program come through a descriptor to the main loop, blocked
    // before any thread starts so that none of them takes one: every way out detaches the Ko40.
    sigset_t quitSignals;
    sigemptyset (&quitSignals);
    sigaddset (&quitSignals, SIGINT);
    sigaddset (&quitSignals, SIGTERM);
    sigaddset (&quitSignals, SIGHUP);
    pthread_sigmask (SIG_BLOCK, &quitSignals, nullptr);
    std::signal (SIGPIPE, SIG_IGN); // a reader of our output that goes away is no reason to leave
    // The descriptor turns a pending quit signal into readable data that the poll loop can wait
    // on.
    const int signals = ::signalfd (-1, &quitSignals, SFD_CLOEXEC);
    if (signals < 0)
    {
        std::perror ("ko40-usbip: signalfd");
        return 1;
    }

    auto device = std::make_shared<VirtualKo40> (arguments->device);
    Announcer announcer;
    auto attachment = std::make_unique<UsbIpAttachment> (device, arguments->attachment, [&announcer] (const UsbIpAttachment::Change& change)
                                                         { announcer.changed (change); });
    // Blocks until the listener hears of the first attach or failure. On failure the attachment is
    // destroyed before returning, so no thread is left following the device.
    if (! announcer.waitForFirstAttach())
    {
        attachment.reset();
        ::close (signals);
        return 1;
    }

    bool inputOpen = true, running = true;
    std::string input;
    while (running)
    {
        // Once standard input has ended, its slot gets descriptor -1, which poll skips, so the
        // loop then waits on signals alone.
        pollfd sources[] { { signals, POLLIN, 0 }, { inputOpen ? STDIN_FILENO : -1, POLLIN, 0 } };
        if (::poll (sources, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            std::perror ("ko40-usbip: poll");
            break;
        }
        // A quit signal is checked first and wins over any input that arrived with it; the signal
        // is never read from the descriptor, only used to leave the loop.
        if ((sources[0].revents & POLLIN) != 0)
            break;
        if ((sources[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;

        char chunk[256];
        const ssize_t got = ::read (STDIN_FILENO, chunk, sizeof (chunk));
        // Zero means end of input and closes it for good. An interrupted read keeps it open; any
        // other error closes it too.
        if (got <= 0)
        {
            // Without input the Ko40 stays until a signal comes.
            inputOpen = got < 0 && errno == EINTR;
            continue;
        }
        input.append (chunk, (size_t) got);

        // Only complete lines run; a partial line stays in the buffer for the next read. Once quit
        // is seen, the rest of the buffer is never run.
        for (auto newline = input.find ('\n'); running && newline != std::string::npos; newline = input.find ('\n'))
        {
            const auto line = trimmed (input.substr (0, newline));
            input.erase (0, newline + 1);
            running = runCommand (line, *device);
        }
    }

    // Destroying the attachment detaches the Ko40 before the signal descriptor is closed and the
    // status is returned.
    attachment.reset();
    ::close (signals);
    return 0;
}
} // namespace UsbIpProgram
