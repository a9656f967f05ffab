#include "GUI/ImageInventory.h"
#include "GUI/ScaledImages.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace
{
juce::Image embedded (const char* name)
{
    const auto& images = getEmbeddedImages();
    const auto entry = std::find_if (images.begin(), images.end(), [name] (const EmbeddedImage& e)
                                     { return juce::String (e.name) == name; });
    return entry != images.end() ? ScaledImages::picture (entry->data, entry->size) : juce::Image();
}

/** A window drawn as the panel draws its own: a composed picture, a picture resampled to the
    pixels it covers, a frame of a knob strip. It repaints all the time, as the panel does while
    its meters move. */
class PictureWindow : public juce::Component,
                      private juce::Timer
{
public:
    PictureWindow()
    {
        setOpaque (true);
        setBounds (0, 0, width, height);
        addToDesktop (0);
        setVisible (true);
        startTimer (30);
    }

    /** As the zoom does: JUCE keeps a window's pixels when the scale changes, not its size. */
    void zoom (float scale)
    {
        juce::Desktop::getInstance().setGlobalScaleFactor (scale);
        setSize (width, height);
    }

    void paint (juce::Graphics& g) override
    {
        ScaledImages::drawComposed (g, "test panel", 0, 0, 0, width, height, juce::Colours::white, [this] (juce::Graphics& layers)
                                    { ScaledImages::drawWhole (layers, panel, 0, 0, width, height); });
        ScaledImages::drawWhole (g, dialog, 0, 0, 400, 300);
        ScaledImages::drawFrame (g, knob, 50, 500, 500, 85, 85);
        paintedAt = g.getInternalContext().getPhysicalPixelScaleFactor();
    }

    static constexpr int width = 700, height = 500;
    float paintedAt = 0.0f;

private:
    void timerCallback() override { repaint(); }

    const juce::Image panel = embedded ("systemPanel_1000x1280_png2");
    const juce::Image dialog = embedded ("savePreset_800x600_png");
    const juce::Image knob = embedded ("volumeKnobSprite_170x170_png");
};

double residentMiB()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    return status.fromFirstOccurrenceOf ("VmRSS:", false, false).trim().getDoubleValue() / 1024.0;
}
} // namespace

TEST (ZoomMemory, AZoomRoundTripLeavesNoPicturesOfTheOtherScaleBehind)
{
    PictureWindow window;
    const auto paintsAt = [&window] (float scale)
    {
        window.paintedAt = 0.0f;
        return TestHelpers::pumpUntil ([&]
                                       { return std::abs (window.paintedAt - scale) < 0.01f; });
    };

    // What 100% keeps, once the pictures made on the way there have gone.
    ASSERT_TRUE (paintsAt (1.0f));
    TestHelpers::pumpFor (2500);
    const auto keptAt100 = ScaledImages::getKeptBytes();
    const auto residentAt100 = residentMiB();

    window.zoom (2.0f);
    ASSERT_TRUE (paintsAt (2.0f));
    TestHelpers::pumpFor (300);
    // The window is 1400 x 1000 pixels now: 5.6 MB a picture of it.
    const auto keptAt200 = ScaledImages::getKeptBytes();
    EXPECT_GT (keptAt200, keptAt100 + 5'600'000);

    window.zoom (1.0f);
    EXPECT_TRUE (paintsAt (1.0f));
    // At most: a slow build may still have been letting go of pictures made on the way to 100%
    // when it was measured, and any picture of 200% is larger than all of those.
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return ScaledImages::getKeptBytes() <= keptAt100; },
                                         10000));

    // Nor anything else of that size: what the process holds is what it held at 100%, give or
    // take a third of one such picture. (The address sanitizer keeps what is freed a while.)
#if ! defined(__SANITIZE_ADDRESS__)
    EXPECT_LT (residentMiB(), residentAt100 + 1.8);
#else
    juce::ignoreUnused (residentAt100);
#endif
}
