#include "TestHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <malloc.h>

namespace
{
/** A window that counts its paints. */
struct CountingWindow : public juce::Component
{
    explicit CountingWindow (int width = 200, int height = 100)
    {
        setSize (width, height);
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

/** What the program has allocated and not freed, mapped blocks included. */
size_t bytesInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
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

// The image a window is painted through goes three seconds after its last paint. The meters'
// clock asks every window for its pending repaints at each tick; a window with none to make (one
// behind another, say) must still let its image go.
TEST (WindowRefresh, AnIdleWindowLetsItsImageGoThoughAskedForRepaintsAtEveryTick)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator keeps its own accounts";
#endif
    // Some 5 MB of image.
    CountingWindow window (1600, 1000);
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return window.paints > 0; }));
    const auto holding = bytesInUse();

    // Three seconds on, with room for a busy machine.
    const auto end = juce::Time::getMillisecondCounter() + 8000;
    while (bytesInUse() + 3'000'000 >= holding && juce::Time::getMillisecondCounter() < end)
    {
        if (auto* peer = window.getPeer())
            peer->performAnyPendingRepaintsNow();
        TestHelpers::pumpFor (50);
    }

    EXPECT_LT (bytesInUse() + 3'000'000, holding);
}
