#include "ConsoleWindow.h"

#include "Persistence/SaveRestore.h"
#include "USB/HalvornInterface.h"
#include "WindowContent.h"

ConsoleWindow::ConsoleWindow (HalvornInterface* owner, juce::MenuBarModel* menuBar)
    : juce::DocumentWindow (juce::JUCEApplicationBase::getInstance() != nullptr ? juce::JUCEApplicationBase::getInstance()->getApplicationName() : juce::String ("Ko40"),
                            backgroundColour,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::maximiseButton | juce::DocumentWindow::closeButton,
                            false)
    , interface (owner)
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    setMenuBar (menuBar);

    auto* content = new WindowContent (interface);
    setContentOwned (content, false);
    setContentComponentSize (initialContentWidth, contentHeight);
    centreWithSize (getWidth(), getHeight());

    content->initialise();
    SaveRestore files (interface, content);
    files.restoreState();

    // What was restored is what the file holds: nothing is written until something changes,
    // but a first run writes its state at once.
    if (files.getStateFile().existsAsFile())
        lastSavedState = files.getStateText();
    startTimer (saveIntervalMs);

    // What the connection restored is where the history starts.
    changeHistory = std::make_unique<ChangeHistory> (*interface);
}

void ConsoleWindow::timerCallback()
{
    if (auto* content = getWindowContent())
        SaveRestore (interface, content).saveStateIfChanged (lastSavedState);
}

ConsoleWindow::~ConsoleWindow()
{
    changeHistory.reset();
    stopTimer();
    saveState();

    removeFromDesktop();
    setMenuBar (nullptr);
    clearContentComponent();
}

void ConsoleWindow::saveState()
{
    if (auto* content = getWindowContent())
        SaveRestore (interface, content).saveState();
}

void ConsoleWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    updateOnScreen();
}

void ConsoleWindow::parentHierarchyChanged()
{
    juce::DocumentWindow::parentHierarchyChanged();
    updateOnScreen();
}

void ConsoleWindow::updateOnScreen()
{
    // Called with the window's minimisation too (JUCE tells a minimise as a visibility change).
    if (interface != nullptr)
        interface->setOnScreen (isShowing());
}

void ConsoleWindow::closeButtonPressed()
{
    // Ignored while a dialog is open, as a quit from the system is.
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

void ConsoleWindow::makeVisible()
{
    setVisible (true);
    addToDesktop();
}

void ConsoleWindow::makeInvisible()
{
    removeFromDesktop();
    setVisible (false);
}

WindowContent* ConsoleWindow::getWindowContent() const
{
    return dynamic_cast<WindowContent*> (getContentComponent());
}
