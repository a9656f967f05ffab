#include "DisplayLoss.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <utility>

namespace
{
std::function<void()> lastWordsBeforeExit;
XIOErrorHandler previousHandler = nullptr;

int connectionLost (Display*)
{
    std::fprintf (stderr, "Ko40: the connection to the display was lost\n");

    // Once only: the last words might meet the broken connection again.
    if (auto lastWords = std::exchange (lastWordsBeforeExit, nullptr))
        lastWords();

    return 0; // Xlib exits the program
}
} // namespace

DisplayLoss::DisplayLoss (std::function<void()> lastWords)
{
    lastWordsBeforeExit = std::move (lastWords);
    previousHandler = XSetIOErrorHandler (connectionLost);
}

DisplayLoss::~DisplayLoss()
{
    XSetIOErrorHandler (previousHandler);
    previousHandler = nullptr;
    lastWordsBeforeExit = nullptr;
}
