#include "TestHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
/** A window that counts its paints. */
struct CountingWindow : public juce::Component
{
    CountingWindow()
    {
        setSize (200, 100);
        addToDesktop (0);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::grey);
        ++paints;
    }

    int paints = 0;
};
} // namespace

// The window's refresh timer runs only while something waits to be painted (patches/): a window
// that has gone idle must still paint what is asked of it, and still serve a vblank listener.
TEST (WindowRefresh, AnIdleWindowStillPaintsARepaintAndServesAVBlankListener)
{
    CountingWindow window;
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return window.paints > 0; }));
    TestHelpers::pumpFor (100); // nothing left to paint: the timer has stopped

    const auto before = window.paints;
    window.repaint (10, 10, 20, 20);
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return window.paints > before; }));

    TestHelpers::pumpFor (100);
    int vblanks = 0;
    {
        juce::VBlankAttachment attachment (&window, [&vblanks]
                                           { ++vblanks; });
        EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return vblanks >= 3; }));
    }
}
