#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Shown while no interface is in use: says why, and carries the menu bar so that Check for
    Updates and Help stay within reach. Closing it quits. */
class WaitingWindow : public juce::DocumentWindow
{
public:
    explicit WaitingWindow (juce::MenuBarModel* menuBar);
    ~WaitingWindow() override;

    void setMessage (const juce::String& message);
    juce::String getMessage() const { return label.getText(); }

    void closeButtonPressed() override;

private:
    juce::Label label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaitingWindow)
};
