#pragma once

#include <functional>
#include <string>
#include <vector>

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

/** The whole tool: parses the options, runs the commands, returns the exit status. */
int run (int argc, const char* const* argv);
} // namespace Ko40Ctl
