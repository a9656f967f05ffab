#include <juce_events/juce_events.h>

// JUCE installs its X error handlers only in a standalone application; without them Xlib ends the
// process on the first harmless error (Xvfb has no window manager, so a dialog's window-type atoms
// do not exist). Marking this test program as standalone before JUCE starts gives it the program's
// own error handling. No application object is ever created from this factory.
static const bool xErrorsTolerated = []
{
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };
    return true;
}();
