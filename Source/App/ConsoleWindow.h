#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class HalvornInterface;
class WindowContent;

/** The main window: it exists while the interface is in use, carries the menu bar, and saves
    the working state when it goes. */
class ConsoleWindow : public juce::DocumentWindow
{
public:
    ConsoleWindow (HalvornInterface* interface, juce::MenuBarModel* menuBar);
    ~ConsoleWindow() override;

    void closeButtonPressed() override;

    void makeVisible();
    void makeInvisible();

    WindowContent* getWindowContent() const;

    static constexpr int initialContentWidth = 200, contentHeight = 655;
    static inline const juce::Colour backgroundColour { 0xff5b5b5b };

private:
    HalvornInterface* interface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConsoleWindow)
};
