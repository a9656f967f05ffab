#include "DesktopLauncher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

bool openWithDesktop (const juce::String& documentOrAddress)
{
    const juce::String program ("xdg-open");
    char* const argv[] = { const_cast<char*> (program.toRawUTF8()), const_cast<char*> (documentOrAddress.toRawUTF8()), nullptr };

    pid_t child = 0;
    if (posix_spawnp (&child, argv[0], nullptr, nullptr, argv, environ) != 0)
        return false;

    // Reaped in the background, so that no zombie stays behind while the panel runs for days.
    std::thread ([child]
                 { ::waitpid (child, nullptr, 0); })
        .detach();
    return true;
}
