/*
 * A fixed-size window whose only content is a centred white label. The window is fitted to the
 * label's 360 by 110. setMessage swaps the text without notifying anyone, and closing the window
 * asks the application to quit.
 */
#include "WaitingWindow.h"

#include "ConsoleWindow.h"

WaitingWindow::WaitingWindow (juce::MenuBarModel* menuBar)
    : juce::DocumentWindow ("Ko40", ConsoleWindow::backgroundColour, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false)
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    setMenuBar (menuBar);

    label.setJustificationType (juce::Justification::centred);
    label.setFont (juce::Font ("Zurich BdEx BT", 13.0f, juce::Font::plain));
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setSize (360, 110);
    // Not owned: the label is a member, so the destructor clears the content before the label
    // itself goes.
    setContentNonOwned (&label, true);
    centreWithSize (getWidth(), getHeight());
}

WaitingWindow::~WaitingWindow()
{
    setMenuBar (nullptr);
    clearContentComponent();
}

void WaitingWindow::setMessage (const juce::String& message)
{
    label.setText (message, juce::dontSendNotification);
}

void WaitingWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}
