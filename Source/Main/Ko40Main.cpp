/*
 * Options are parsed before JUCE starts. A parse error goes to stderr with exit code 1, help goes
 * to stdout with exit code 0, and only otherwise does JUCE create a ConsoleApplication through
 * createApplication.
 */
#include "App/ConsoleApplication.h"

#include <cstdio>

static juce::JUCEApplicationBase* createApplication() { return new ConsoleApplication(); }

int main (int argc, char* argv[])
{
    // Help and mistakes are answered before the program opens a display.
    std::string error;
    const auto options = ProgramOptions::parse ({ argv + 1, argv + argc }, error);

    if (! options)
    {
        std::fprintf (stderr, "Ko40: %s\n", error.c_str());
        return 1;
    }

    if (options->showHelp)
    {
        std::fputs (ProgramOptions::helpText(), stdout);
        return 0;
    }

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
