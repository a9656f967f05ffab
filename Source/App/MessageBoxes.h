#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The program's message box without a nested event loop: it returns at once, and onClosed runs
    when the box is closed (with 1 for OK, 0 for escape or when the box was dismissed because
    the program ended every modal state). */
void showMessageBoxAsync (const juce::String& title, const juce::String& message, juce::Component* centreAround, std::function<void (int)> onClosed = {});

/** Ends every modal dialog and open menu, each with result 0. */
void endModalState();

/** Whether a modal dialog or a menu is open. */
bool isInModalState();
