#pragma once

#include "GUI/KoLookAndFeel.h"
#include "TestHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A real top-level window on the test display, with the program's look as the default while it
    lives, so that ScreenMouse reaches what it holds through the window's own event path. What it
    holds must go before the models it shows do; the window leaves the display when it goes. */
class ScreenWindow : public juce::Component
{
public:
    ScreenWindow() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }

    ~ScreenWindow() override
    {
        removeFromDesktop();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    /** Puts the window on the display at this size, unless it is there already, and lets the
        window system place it. */
    void open (int width, int height)
    {
        if (getPeer() != nullptr)
            return;

        setSize (width, height);
        addToDesktop (0);
        setVisible (true);
        TestHelpers::pumpFor (100);
    }

    /** The window the size of the content, holding it, on the display. */
    void show (juce::Component& content)
    {
        setSize (content.getWidth(), content.getHeight());
        addAndMakeVisible (content);
        open (content.getWidth(), content.getHeight());
    }

private:
    KoLookAndFeel lookAndFeel;
};
