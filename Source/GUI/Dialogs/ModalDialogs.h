#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Counts the nested event loops the program's dialogs run, one object for each while it runs.
    What such a dialog uses must outlive its loop; JUCE goes on dispatching messages for a
    moment after a loop is ended, so work that would delete it waits until none runs. */
class DialogLoop
{
public:
    DialogLoop() { ++running; }
    ~DialogLoop() { --running; }

    static int getNumRunning() { return running; }

private:
    static inline int running = 0;

    DialogLoop (const DialogLoop&) = delete;
    DialogLoop& operator= (const DialogLoop&) = delete;
};

/** Runs a fixed-size dialog around `content` (kept by its owner) modally, centred on `parent` (on
    the screen when null) and a dialog of its window, and returns its result. The keyboard goes to
    `firstFocus` when given. Escape and the title bar's close end it with 0. */
int runDialogModally (juce::Component& content, juce::Component* parent, const juce::String& title, juce::Component* firstFocus = nullptr);

/** Ends the modal dialog that holds `content` with this result; nothing when there is none. */
void closeDialogOf (juce::Component* content, int result);

/** The short red line under a dialog's fields that says why nothing happened. */
void setUpProblemLabel (juce::Label& label, float fontHeight = 12.0f);
