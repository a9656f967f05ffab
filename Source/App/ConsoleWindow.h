#pragma once

#include "Model/ChangeHistory.h"
#include "Model/PanelTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

class HalvornInterface;
class WindowContent;

/** The main window: it exists while the interface is in use, carries the menu bar, and saves
    the working state when it goes. */
class ConsoleWindow : public juce::DocumentWindow,
                      private PanelTimer
{
public:
    ConsoleWindow (HalvornInterface* interface, juce::MenuBarModel* menuBar);
    ~ConsoleWindow() override;

    void closeButtonPressed() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    void makeVisible();
    void makeInvisible();

    WindowContent* getWindowContent() const;

    /** Writes the working state now; it touches no window, so it works without a display. */
    void saveState();

    /** The user's changes since the window opened, to undo and redo. */
    ChangeHistory& getChangeHistory() { return *changeHistory; }

    static constexpr int initialContentWidth = 200, contentHeight = 655;
    /** How often the working state is saved while it changes: a crash, a power cut or a killed
        session loses at most this much. */
    static constexpr int saveIntervalMs = 1000;
    static inline const juce::Colour backgroundColour { 0xff5b5b5b };

private:
    void timerCallback() override;
    /** Tells the interface whether the panel is on screen: minimised or hidden, it reads no meters. */
    void updateOnScreen();

    HalvornInterface* interface;
    juce::String lastSavedState;
    std::unique_ptr<ChangeHistory> changeHistory;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConsoleWindow)
};
