#pragma once

#include "GUI/Dialogs/GenericDialogue.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The titles of the dialogs on screen: a message box's as it shows it (upper-cased), any other
    dialog's window name. */
inline juce::StringArray openMessages()
{
    juce::StringArray titles;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
        {
            if (auto* box = dynamic_cast<GenericDialogueComponent*> (dialog->getContentComponent()))
                titles.add (box->getTitleText());
            else
                titles.add (dialog->getName());
        }
    return titles;
}
