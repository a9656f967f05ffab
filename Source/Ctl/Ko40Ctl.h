#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class VirtualKo40;

/*  ko40ctl: the Ko40 from the command line, for people with one on their desk and for scripts.
    One command per invocation, or one per line of a file, all in one connection.
*/
namespace Ko40Ctl
{
using Arguments = std::vector<std::string>;

struct Command
{
    std::string name;
    std::string usage; // the arguments, as shown in the help
    std::string help;
    size_t minArguments, maxArguments;
    bool needsMixer; // runs on an open mixer connection
    /** Returns true on success; reports its own errors on standard error. */
    std::function<bool (const Arguments&)> run;
};

/** Every command the tool knows, in the order the help lists them. */
const std::vector<Command>& getCommands();

/** The whole tool: parses the options, runs the commands, returns the exit status.
    With --virtual-device, `virtualDeviceReady` (when given) sees the virtual Ko40 once it is on
    the bus and before any command runs, so a caller can set it up or watch it.
    For the run, SIGINT, SIGTERM and SIGHUP are blocked in the calling thread, and so in every
    thread it starts, and SIGPIPE is ignored: a program calls this before it starts any other
    thread, so that these signals reach the run's own wait. */
int run (int argc, const char* const* argv, const std::function<void (const std::shared_ptr<VirtualKo40>&)>& virtualDeviceReady = {});

/** A number as printed by %g in the C locale, whatever the program's locale; never "-0". */
std::string formatNumber (double value);

/** Outside text for a message: quoted, and cut after a few dozen characters so that a huge
    argument does not flood the terminal. The text must be valid UTF-8. */
std::string quoteForMessage (const std::string& text);
} // namespace Ko40Ctl
