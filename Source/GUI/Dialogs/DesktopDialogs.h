#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*  Dialogs as the desktop should see them. JUCE gives a dialog window the window manager's normal
    type and no owner, so a window manager adds minimise and maximise buttons and lets it fall
    behind the main window. Each dialog of the program is told, before it is first shown, that it
    is a dialog of the window it belongs to.
*/
namespace DesktopDialogs
{
/** The window the program's dialogs belong to when no other is given: the active one of the
    program, or else any of its windows on screen. */
juce::Component* findOwner (juce::Component* parent);

/** Marks a window that is on the desktop but not yet shown as a dialog of `owner`'s window. */
void makeDialogOf (juce::Component& window, juce::Component* owner);

/** Creates the dialog, marks it and runs it modally; its result. */
int runModal (juce::DialogWindow::LaunchOptions& options);

/** Creates the dialog, marks it and shows it modally without waiting; it deletes itself. */
juce::DialogWindow* launchAsync (juce::DialogWindow::LaunchOptions& options);
} // namespace DesktopDialogs
