#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The program's message box without a nested event loop: it returns its window at once, and
    onClosed runs when the box is closed (with 1 for OK, 0 for escape or when the box was
    dismissed because the program ended every modal state or closeBox closed it). */
juce::Component* showMessageBoxAsync (const juce::String& title, const juce::String& message, juce::Component* centreAround, std::function<void (int)> onClosed = {});

/** Closes a box shown without a nested loop, with result 0, if it is still there. */
void closeBox (juce::Component* box);

/** Ends every modal dialog and open menu, each with result 0. */
void endModalState();

/** Whether a modal dialog or a menu is open. */
bool isInModalState();
