#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Every test runs on the message thread, so the code under test sees the same thread it sees in
// the program; tests that wait for asynchronous work pump the loop with TestHelpers.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // JUCE installs its X error handlers only in a standalone application; without them Xlib ends
    // the process on the first harmless error (Xvfb has no window manager, so some window-type
    // atoms do not exist). No application object is ever created from this factory.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
