#pragma once

#include <juce_graphics/juce_graphics.h>

#include <sys/types.h>

/** The Ko40 program run as a user runs it, in a home folder of its own, on the test display. */
class ProgramUnderTest
{
public:
    explicit ProgramUnderTest (const juce::File& home);
    ~ProgramUnderTest();

    /** Starts the program with these arguments (a trace file is always added). */
    bool start (const juce::StringArray& arguments);
    /** Waits for it to end; its exit status, or -1 if it had to be killed. */
    int waitForExit (int timeoutMs = 10000);
    bool isRunning();
    /** Sends the program a signal, as a logout, a closed terminal or Ctrl+C do. */
    void signal (int signalNumber) const;

    /** A visible window of this title from `minimumWidth` to `maximumWidth` wide, once mapped. */
    juce::String waitForWindow (const juce::String& title, int minimumWidth, int timeoutMs = 10000, int maximumWidth = 1600) const;
    /** Waits until this window of that title is no longer shown; false if it still is after the time. */
    bool waitForWindowToClose (const juce::String& title, const juce::String& window, int timeoutMs = 10000) const;
    /** Every visible window of that title. */
    juce::StringArray findWindows (const juce::String& title) const;
    juce::Rectangle<int> getGeometry (const juce::String& window) const;
    /** What xprop says of one property of a window. */
    juce::String windowProperty (const juce::String& window, const juce::String& name) const;

    /** The window manager the tests run under (KO40_WINDOW_MANAGER), or empty for a bare display. */
    static juce::String windowManager();

    /** Mouse and keys through xdotool, at positions inside a window's content. */
    void click (const juce::String& window, juce::Point<int> position, int button = 1, const juce::String& modifierKeys = {}) const;
    void doubleClick (const juce::String& window, juce::Point<int> position) const;
    void drag (const juce::String& window, juce::Point<int> from, juce::Point<int> to) const;
    void key (const juce::String& window, const juce::String& keys) const;
    void type (const juce::String& window, const juce::String& text) const;

    void screenshot (const juce::String& name) const;

    /** The UDP ports the program's own sockets are bound to, from /proc. */
    juce::Array<int> boundUdpPorts() const;

    juce::StringArray traceLines() const;
    std::unique_ptr<juce::XmlElement> stateDocument() const;
    juce::File getStateFile() const;

private:
    juce::File home, traceFile;
    pid_t pid = -1;
};

/** Runs a command (no shell) and returns what it printed. */
juce::String runCommand (const juce::StringArray& command);

/** Whether `condition` holds within ten seconds (or the time given): a loaded machine draws,
    writes and saves a moment after the click, and nothing but polling tells when. */
template <typename Condition>
bool eventually (Condition&& condition, int timeoutMs = 10000)
{
    // By the clock: on a slow machine the condition itself takes a while to ask.
    for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;;)
    {
        if (condition())
            return true;
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep (50);
    }
}

/** Acts until `done` holds, at most five times two seconds apart: a loaded machine shows a
    window, or a button enabled, a moment before it takes a click or a key. */
template <typename Action, typename Condition>
bool repeatUntil (Action&& act, Condition&& done)
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        act();
        if (eventually (done, 2000))
            return true;
    }
    return false;
}

template <typename Condition>
bool clickUntil (const ProgramUnderTest& program, const juce::String& window, juce::Point<int> position, Condition&& done)
{
    return repeatUntil ([&]
                        { program.click (window, position); },
                        done);
}
