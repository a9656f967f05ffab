/*
 * Tests KoLookAndFeel by drawing JUCE sliders, progress bars, scroll bars and menus through it and
 * checking the rendered pixels. The fixture's helpers build a slider bound to the shared look and
 * feel, render it with RenderHelpers::render, then unbind it before the slider goes out of scope.
 * The tests cover knob sprite frame choice, which component sizes are drawn at all, fader cap
 * placement, cue cap choice by thumb colour, font mapping, progress bar and scroll bar layout, the
 * pan knob hover ring and menu text contrast.
 */
#include "GUI/KoLookAndFeel.h"
#include "RenderHelpers.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using RenderHelpers::isBlank;
using RenderHelpers::render;
using RenderHelpers::sameImages;
using RenderHelpers::visibleRows;

namespace
{
// Fixture holding one look and feel that every test in it draws through.
struct LookAndFeelTest : ::testing::Test
{
    KoLookAndFeel lookAndFeel;

    // Returns a slider still bound to the fixture's look and feel, so the caller must call
    // setLookAndFeel (nullptr) before dropping it. The range 0 to 1 with interval 0 makes the
    // value equal to the proportion of travel.
    std::unique_ptr<juce::Slider> makeSlider (juce::Slider::SliderStyle style, int width, int height, double value)
    {
        auto slider = std::make_unique<juce::Slider> (style, juce::Slider::NoTextBox);
        slider->setLookAndFeel (&lookAndFeel);
        slider->setRange (0.0, 1.0, 0.0);
        slider->setValue (value, juce::dontSendNotification);
        slider->setSize (width, height);
        return slider;
    }

    // Renders a square rotary slider of the given edge length, so size picks the knob kind.
    juce::Image renderKnob (int size, double value)
    {
        auto slider = makeSlider (juce::Slider::RotaryVerticalDrag, size, size, value);
        auto image = render (*slider);
        slider->setLookAndFeel (nullptr);
        return image;
    }

    // Height comes before width here, unlike makeSlider. With no thumb colour the slider keeps the
    // look and feel's default, which the cue fader test relies on.
    juce::Image renderFader (int height, int width, double value, std::optional<juce::Colour> thumb = {}, juce::Slider::SliderStyle style = juce::Slider::LinearVertical)
    {
        auto slider = makeSlider (style, width, height, value);
        if (thumb)
            slider->setColour (juce::Slider::thumbColourId, *thumb);
        auto image = render (*slider);
        slider->setLookAndFeel (nullptr);
        return image;
    }
};
} // namespace

// The cases show frame = ceil (proportion × (frames − 1)), clamped to the frame range: 0.5 of 61
// is 30, 1e-9 of 61 rounds up to 1, 0.999 of 101 is 99.9 and becomes 100, and −0.5 and 1.5 clamp
// to 0 and 60.
TEST (SpriteFrame, FollowsTheProportionRoundedUp)
{
    struct Case
    {
        double proportion;
        int frames, expected;
    };
    for (const auto& c : { Case { 0.0, 61, 0 }, Case { 1.0, 61, 60 }, Case { 1.0e-9, 61, 1 }, Case { 0.5, 61, 30 }, Case { 0.5, 101, 50 }, Case { 1.0, 101, 100 }, Case { 0.999, 101, 100 }, Case { -0.5, 61, 0 }, Case { 1.5, 61, 60 } })
        EXPECT_EQ (KoLookAndFeel::spriteFrame (c.proportion, c.frames), c.expected) << c.proportion << " of " << c.frames;
}

// A 60-pixel knob has 61 frames and a 120-pixel knob has 101.
TEST_F (LookAndFeelTest, KnobsShowTheFrameOfTheirValue)
{
    for (const auto& [size, frames] : { std::pair { 60, 61 }, std::pair { 120, 101 } })
    {
        SCOPED_TRACE (size);
        // One frame's share of the range, for example 1/60 for 61 frames, so a value of step is
        // exactly frame 1.
        const auto step = 1.0 / (frames - 1);
        const auto atMinimum = renderKnob (size, 0.0);
        // 1e-6 rounds up to frame 1, so it must differ from frame 0 and match a value of exactly
        // step.
        const auto justAbove = renderKnob (size, 1.0e-6);
        EXPECT_FALSE (isBlank (atMinimum));
        EXPECT_FALSE (sameImages (atMinimum, justAbove));
        EXPECT_TRUE (sameImages (justAbove, renderKnob (size, step)));

        const auto atMaximum = renderKnob (size, 1.0);
        // 1 − step/2 gives frames − 1.5, which rounds up to the last frame. 1 − step lands exactly
        // on the frame before it.
        EXPECT_TRUE (sameImages (atMaximum, renderKnob (size, 1.0 - step * 0.5)));
        EXPECT_FALSE (sameImages (atMaximum, renderKnob (size, 1.0 - step)));
    }
}

// Sizes just off 60 and 120, and one between them, must leave the image blank, as must a
// horizontal fader.
TEST_F (LookAndFeelTest, OnlyTheTwoKnobSizesAndVerticalFadersAreDrawn)
{
    for (const auto size : { 59, 61, 80, 119, 121 })
        EXPECT_TRUE (isBlank (renderKnob (size, 0.5))) << size;

    EXPECT_TRUE (isBlank (renderFader (25, 96, 0.5, {}, juce::Slider::LinearHorizontal)));
}

// The cap top is the travel times (1 − value), so 0.5 on a 66-pixel travel puts it at row 33.
TEST_F (LookAndFeelTest, FaderCapsFollowTheProportionOfTheirTravel)
{
    struct Case
    {
        int height, width;
        double value;
        int capTop, capHeight;
    };
    // Cue faders (96 high) travel 66 pixels with a 30-pixel cap, channel faders (238) 178 with a 60-pixel one.
    for (const auto& c : { Case { 96, 25, 0.0, 66, 30 }, Case { 96, 25, 0.5, 33, 30 }, Case { 96, 25, 1.0, 0, 30 }, Case { 238, 40, 0.0, 178, 60 }, Case { 238, 40, 0.5, 89, 60 }, Case { 238, 40, 1.0, 0, 60 } })
    {
        SCOPED_TRACE (juce::String (c.height) + " at " + juce::String (c.value));
        const auto rows = visibleRows (renderFader (c.height, c.width, c.value));
        ASSERT_GE (rows.getStart(), 0);
        // The visible rows may start up to three rows below the cap top and end up to three rows
        // above its last row, which leaves room for transparent edge rows in the cap picture.
        EXPECT_GE (rows.getStart(), c.capTop);
        EXPECT_LE (rows.getStart(), c.capTop + 3);
        EXPECT_LE (rows.getEnd(), c.capTop + c.capHeight - 1);
        EXPECT_GE (rows.getEnd(), c.capTop + c.capHeight - 4);
    }
}

// A red channel of exactly 255 selects one cue cap. Otherwise a blue of exactly 255 selects the
// other, and any other colour draws nothing at the cue height.
TEST_F (LookAndFeelTest, CueFadersAreChosenByTheirThumbColour)
{
    const auto red = renderFader (96, 25, 0.5, juce::Colour (0xffff0000));
    const auto blue = renderFader (96, 25, 0.5, juce::Colour (0xff0000ff));

    EXPECT_FALSE (isBlank (red));
    EXPECT_FALSE (isBlank (blue));
    EXPECT_FALSE (sameImages (red, blue));
    // Red 255 decides first: the default yellow and magenta are cue 1 caps.
    EXPECT_TRUE (sameImages (red, renderFader (96, 25, 0.5)));
    EXPECT_TRUE (sameImages (red, renderFader (96, 25, 0.5, juce::Colour (0xffff00ff))));
    // 0xff2020ff still has blue 255, so it gets the blue cap even though red is not zero.
    EXPECT_TRUE (sameImages (blue, renderFader (96, 25, 0.5, juce::Colour (0xff2020ff))));
    EXPECT_TRUE (isBlank (renderFader (96, 25, 0.5, juce::Colour (0xff00ff00))));
    // Red and blue at 254 reach neither threshold, which shows the test needs exactly 255.
    EXPECT_TRUE (isBlank (renderFader (96, 25, 0.5, juce::Colour (0xfffe00fe))));

    // Any other height is a channel fader, whatever its colour.
    EXPECT_FALSE (isBlank (renderFader (97, 40, 0.5, juce::Colour (0xff00ff00))));
}

// Only the full marker pen name maps to that typeface. Other names, a bold style and the default
// font all get Zurich BdEx BT.
TEST_F (LookAndFeelTest, FontsByNameGetTheTwoEmbeddedTypefaces)
{
    struct Case
    {
        juce::Font font;
        const char* typeface;
    };
    for (const auto& c : { Case { juce::Font ("Zurich BdEx BT", 12.0f, juce::Font::plain), "Zurich BdEx BT" }, Case { juce::Font ("Zurich BlkEx BT", 9.0f, juce::Font::bold), "Zurich BdEx BT" }, Case { juce::Font (10.0f), "Zurich BdEx BT" }, Case { juce::Font ("delarge marker pen", 19.6f, juce::Font::plain), "delarge marker pen" }, Case { juce::Font ("Delarge", 12.0f, juce::Font::plain), "Zurich BdEx BT" } })
    {
        auto typeface = lookAndFeel.getTypefaceForFont (c.font);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), c.typeface) << c.font.getTypefaceName();
    }
}

TEST_F (LookAndFeelTest, ProgressBarDrawsItsBarAndItsTextIndependently)
{
    const auto draw = [this] (double progress, const juce::String& text)
    {
        // A cleared 302 × 32 image, so the blank check at the end sees only what drawProgressBar
        // adds.
        juce::Image image (juce::Image::ARGB, 302, 32, true);
        juce::Graphics g (image);
        double value = 0.0;
        // ProgressBar keeps a reference to value, so the local must outlive the bar. The drawn
        // progress comes from the argument, not from this value.
        juce::ProgressBar bar (value);
        lookAndFeel.drawProgressBar (g, bar, 302, 32, progress, text);
        return image;
    };
    // Matches the bar's fill colour exactly, so antialiased edge pixels are not counted.
    const auto isBar = [] (juce::Colour c)
    { return c.getAlpha() == 255 && c.getRed() == 164 && c.getGreen() == 104 && c.getBlue() == 197; };
    const auto countBar = [&isBar] (const juce::Image& image, int y)
    {
        int n = 0;
        for (int x = 0; x < image.getWidth(); ++x)
            n += isBar (image.getPixelAt (x, y)) ? 1 : 0;
        return n;
    };
    // A bright, unsaturated, mostly opaque pixel is taken as a sign of drawn text.
    const auto hasWhite = [] (const juce::Image& image)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.9f && image.getPixelAt (x, y).getSaturation() < 0.1f && image.getPixelAt (x, y).getAlpha() > 200)
                    return true;
        return false;
    };

    const auto half = draw (0.5, {});
    EXPECT_NEAR (countBar (half, 16), 149, 2); // half of the 298 pixels inside the 2-pixel margins
    EXPECT_FALSE (hasWhite (half));
    // A progress of 2.0 fills no more than the 298 inner pixels.
    EXPECT_NEAR (countBar (draw (2.0, {}), 16), 298, 2); // limited to the bar's width

    // Negative progress draws no bar but still draws the text.
    const auto negative = draw (-1.0, "Writing");
    EXPECT_EQ (countBar (negative, 16), 0);
    EXPECT_TRUE (hasWhite (negative));

    EXPECT_TRUE (isBlank (draw (-1.0, {})));
}

TEST_F (LookAndFeelTest, DefaultScrollBarFillsItsWidthWithTheTrack)
{
    juce::ScrollBar bar (true);
    bar.setLookAndFeel (&lookAndFeel);
    bar.setBounds (0, 0, lookAndFeel.getDefaultScrollbarWidth(), 200);
    bar.setRangeLimits (0.0, 100.0);
    // The thumb covers 50 to 75 of a 0 to 100 range, roughly half to three quarters of the way
    // down the 200 rows, so row 130 falls on it and row 20 on the bare slot.
    bar.setCurrentRange (50.0, 25.0);
    const auto image = render (bar);
    bar.setLookAndFeel (nullptr);

    // No indent below 16 pixels: the slot reaches the edge; the white thumb sits inset by one pixel.
    EXPECT_GT (image.getPixelAt (0, 20).getAlpha(), 200);
    EXPECT_LT (image.getPixelAt (0, 20).getBrightness(), 0.3f);
    // Column 6 is inside the one-pixel inset, where the white thumb is drawn.
    const auto thumbMiddle = image.getPixelAt (6, 130);
    EXPECT_GT (thumbMiddle.getBrightness(), 0.9f);
    EXPECT_LT (image.getPixelAt (0, 130).getBrightness(), 0.5f);
}

TEST_F (LookAndFeelTest, PanKnobsHoverWithTheRingOfTheirColourTag)
{
    // A real window, and a mouse moved over the knob through the window's own event path.
    juce::Component window;
    window.setSize (100, 100);
    auto knob = makeSlider (juce::Slider::RotaryVerticalDrag, 60, 60, 0.5);
    window.addAndMakeVisible (*knob);
    knob->setTopLeftPosition (20, 20);
    // addToDesktop gives the window a peer, which moveMouseTo needs for getPeer.
    window.addToDesktop (0);
    window.setVisible (true);
    TestHelpers::pumpFor (100); // let the window system place the window first

    // The rotary fill colour serves as the knob's colour tag, and each render reflects the current
    // hover state.
    const auto renderWithTag = [&] (juce::Colour tag)
    {
        knob->setColour (juce::Slider::rotarySliderFillColourId, tag);
        return render (*knob);
    };
    const auto moveMouseTo = [&] (juce::Point<float> position)
    {
        // JUCE asks the display where the pointer is, so the pointer really moves too.
        juce::Desktop::setMousePosition (window.localPointToGlobal (position.roundToInt()));
        // An event with no modifiers counts as a plain move, which updates the hover state through
        // the peer.
        window.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, {}, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };

    const juce::Colour cue1 (0xffff0000), cue2 (0xff0000ff), mainPan (juce::Colour::fromRGB (180, 129, 208)), untagged (0xff00ff00);
    const auto idle = renderWithTag (cue1);

    moveMouseTo ({ 50.0f, 50.0f });
    // Every later hover comparison depends on JUCE having registered the pointer over the knob.
    ASSERT_TRUE (knob->isMouseOver (true));
    const auto cue1Hover = renderWithTag (cue1), cue2Hover = renderWithTag (cue2), mainHover = renderWithTag (mainPan);

    EXPECT_FALSE (sameImages (idle, cue1Hover));
    EXPECT_FALSE (sameImages (cue1Hover, cue2Hover));
    EXPECT_FALSE (sameImages (cue1Hover, mainHover));
    EXPECT_FALSE (sameImages (cue2Hover, mainHover));
    EXPECT_TRUE (sameImages (idle, renderWithTag (untagged))) << "no tag, no ring";
    EXPECT_TRUE (sameImages (cue1Hover, renderWithTag (juce::Colour (0xffff00ff)))) << "red 255 decides first";

    // (5, 5) lies outside the knob, which spans 20 to 80 in the window.
    moveMouseTo ({ 5.0f, 5.0f });
    EXPECT_TRUE (sameImages (idle, renderWithTag (cue1))) << "the ring goes with the mouse";

    // Unbinds the knob from the look and feel before it is destroyed.
    knob->setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelTest, MenuTextIsDarkOnTheLightMenus)
{
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::textColourId), juce::Colours::black);
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::headerTextColourId), juce::Colours::black);

    // What the user sees: the darkest drawn pixel against the background it is drawn on.
    juce::MenuBarComponent menuBar;
    menuBar.setLookAndFeel (&lookAndFeel);
    const juce::Rectangle<int> area (0, 0, 120, 24);
    menuBar.setSize (area.getWidth(), area.getHeight());
    // Each case fills its background first, so the darkest pixel can only come from text or
    // decoration.
    const std::pair<const char*, std::function<void (juce::Graphics&)>> cases[] = {
        { "menu item", [&] (juce::Graphics& g)
          {
              g.fillAll (lookAndFeel.findColour (juce::PopupMenu::backgroundColourId));
              lookAndFeel.drawPopupMenuItem (g, area, false, true, false, false, false, "Show Analogue Inputs", {}, nullptr, nullptr);
          } },
        { "menu header", [&] (juce::Graphics& g)
          {
              g.fillAll (lookAndFeel.findColour (juce::PopupMenu::backgroundColourId));
              lookAndFeel.drawPopupMenuSectionHeader (g, area, "View");
          } },
        { "menu bar", [&] (juce::Graphics& g)
          {
              g.fillAll (juce::Colours::white);
              lookAndFeel.drawMenuBarBackground (g, area.getWidth(), area.getHeight(), false, menuBar);
              lookAndFeel.drawMenuBarItem (g, area.getWidth(), area.getHeight(), 0, "View", false, false, false, menuBar);
          } },
    };

    for (const auto& [what, draw] : cases)
    {
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        {
            juce::Graphics g (image);
            draw (g);
        }
        float darkest = 1.0f;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                darkest = juce::jmin (darkest, image.getPixelAt (x, y).getPerceivedBrightness());
        // The background is sampled near the right edge at mid-height, where the short labels do
        // not reach.
        const auto background = image.getPixelAt (area.getWidth() - 2, area.getHeight() / 2).getPerceivedBrightness();
        EXPECT_GT (background, 0.6f) << what;
        EXPECT_LT (darkest, 0.2f) << what << ": the text is as light as its background";
    }
    // Unbinds the menu bar before it is destroyed.
    menuBar.setLookAndFeel (nullptr);
}
