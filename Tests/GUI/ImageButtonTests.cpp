/*
 * Checks the image buttons. It checks the rules that map toggle, over and down to a picture slot,
 * each button's name and size, that a painted button matches its chosen picture drawn alone pixel
 * for pixel, and the output mode label. allButtons holds a factory for each button, caseFor finds
 * one by name, and paintedAs puts a button in a state and renders it.
 */
#include "GUI/Widgets/ImageButtons.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

#include <functional>

TEST (ImageButtonRules, PickASlotFromToggleOverAndDown)
{
    // Pressing wins over hovering under every rule: each down row has the same slot whether over
    // or not.
    struct Case
    {
        bool on, over, down;
        int a, b, c, d, e;
    };
    // (toggle, over, down) -> slot under rules A to E
    const Case cases[] {
        { false, false, false, 1, 1, 1, 1, 1 },
        { false, true, false, 2, 2, 2, 2, 2 },
        { false, false, true, 2, 3, 3, 3, 2 },
        { false, true, true, 2, 3, 3, 3, 2 },
        { true, false, false, 3, 4, 4, 1, 1 },
        { true, true, false, 4, 5, 3, 2, 2 },
        { true, false, true, 4, 6, 3, 3, 2 },
        { true, true, true, 4, 6, 3, 3, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("toggle ") + (c.on ? "on" : "off") + ", over " + (c.over ? "yes" : "no") + ", down " + (c.down ? "yes" : "no"));
        EXPECT_EQ (imageSlotFor (ImageButtonRule::A, c.on, c.over, c.down), c.a);
        EXPECT_EQ (imageSlotFor (ImageButtonRule::B, c.on, c.over, c.down), c.b);
        EXPECT_EQ (imageSlotFor (ImageButtonRule::C, c.on, c.over, c.down), c.c);
        EXPECT_EQ (imageSlotFor (ImageButtonRule::D, c.on, c.over, c.down), c.d);
        EXPECT_EQ (imageSlotFor (ImageButtonRule::E, c.on, c.over, c.down), c.e);
    }
}

namespace
{
struct ButtonCase
{
    // A factory, so each case paints a new button and no state carries over from another case.
    std::function<std::unique_ptr<juce::Button>()> make;
    const char* name;
    int width, height;
};

template <typename ButtonType>
std::function<std::unique_ptr<juce::Button>()> maker()
{
    // Default-constructs the button type. UpdateButton needs its text, so it gets its own lambda.
    return []
    { return std::unique_ptr<juce::Button> (new ButtonType()); };
}

const ButtonCase& caseFor (const std::vector<ButtonCase>& cases, const char* name)
{
    // Dereferences the search result, so the name must be in the table. An empty name finds the
    // first unnamed entry, AltMonButton.
    return *std::find_if (cases.begin(), cases.end(), [name] (const ButtonCase& c)
                          { return juce::String (c.name) == name; });
}

std::vector<ButtonCase> allButtons()
{
    // 27 entries. An empty name means the button is expected to have no name.
    return {
        { maker<ChannelMuteButton>(), "Channel Mute Button", 45, 45 },
        { maker<ChannelSoloButton>(), "Solo Button", 45, 45 },
        { maker<ChannelTalkbackButton>(), "Channel Talkback Button", 45, 45 },
        { maker<ChannelLinkButton>(), "Channel Link Button", 35, 35 },
        { maker<AltMonButton>(), "", 45, 45 },
        { maker<Cue1SoloButton>(), "Cue 1 Solo Button", 45, 45 },
        { maker<Cue2SoloButton>(), "Cue 2 Solo Button", 45, 45 },
        { maker<DimButton>(), "Dim Button", 45, 45 },
        { maker<MasterCutButton>(), "", 45, 45 },
        { maker<MonoSumButton>(), "", 45, 45 },
        { maker<PolarityInvertButton>(), "", 45, 45 },
        { maker<TalkbackButton>(), "Talkback Button", 45, 45 },
        { maker<SystemButton>(), "System Button", 60, 25 },
        { maker<ViewDAWButton>(), "View DAW Button", 40, 40 },
        { maker<ViewMicLineButton>(), "View Mic/Line Button", 40, 40 },
        { maker<ViewOpticalButton>(), "View Optical Button", 40, 40 },
        { maker<RadioButton>(), "Radio Button", 25, 25 },
        { maker<OutputModeButton>(), "Output Mode Button", 60, 25 },
        { maker<LoadButton>(), "Load Button", 60, 25 },
        { maker<SaveButton>(), "Save Button", 60, 25 },
        { maker<OkButton>(), "Ok Button", 120, 60 },
        { []
          { return std::unique_ptr<juce::Button> (new UpdateButton ("Update")); },
          "",
          120,
          60 },
        { maker<CancelButton>(), "Cancel Button", 120, 60 },
        { maker<NextButton>(), "Next Button", 120, 60 },
        { maker<LargeSaveButton>(), "Large Save Button", 120, 60 },
        { maker<DeleteButton>(), "Delete Button", 40, 40 },
        { maker<BrowseButton>(), "Browse Button", 40, 45 },
    };
}

/** The button as painted in a state; a pressed button is always under the mouse. */
juce::Image paintedAs (juce::Button& button, bool on, bool over, bool down)
{
    // dontSendNotification changes the toggle without calling listeners. buttonDown is set even
    // when over is false, which is why a pressed button counts as under the mouse.
    button.setToggleState (on, juce::dontSendNotification);
    button.setState (down ? juce::Button::buttonDown : over ? juce::Button::buttonOver
                                                            : juce::Button::buttonNormal);
    return RenderHelpers::render (button);
}
} // namespace

TEST (ImageButtons, HaveTheirNamesAndSizes)
{
    const auto buttons = allButtons();
    EXPECT_EQ (buttons.size(), 27u);
    for (const auto& c : buttons)
    {
        const auto button = c.make();
        EXPECT_EQ (button->getName(), c.name);
        EXPECT_EQ (button->getWidth(), c.width) << c.name;
        EXPECT_EQ (button->getHeight(), c.height) << c.name;
        EXPECT_FALSE (button->getClickingTogglesState()) << c.name; // the owner decides
    }
}

TEST (ImageButtons, DrawExactlyThePictureTheirRuleChooses)
{
    struct Case
    {
        const char* button;
        bool on, over, down;
        const char* data;
        int size;
    };
    // Each case gives the embedded picture the button must show in that state. The pictures chosen
    // show the rules at work, for example the Large Save Button showing its plain picture while
    // on.
    const Case cases[] {
        { "Channel Mute Button", false, false, false, ChannelMuteButton::mute_normal_90x90_140x670y_png, ChannelMuteButton::mute_normal_90x90_140x670y_pngSize },
        { "Channel Mute Button", true, true, false, ChannelMuteButton::mute_overOn_90x90_140x670y_png, ChannelMuteButton::mute_overOn_90x90_140x670y_pngSize },
        // The link key shows its pictures named On while it is off.
        { "Channel Link Button", false, true, true, ChannelLinkButton::stereoLink_downOn_70x70_200x468y_png, ChannelLinkButton::stereoLink_downOn_70x70_200x468y_pngSize },
        { "Channel Link Button", true, true, false, ChannelLinkButton::stereoLink_over_70x70_200x468y_png, ChannelLinkButton::stereoLink_over_70x70_200x468y_pngSize },
        { "View Optical Button", false, false, false, ViewOpticalButton::view_normal_80x80_328x_png, ViewOpticalButton::view_normal_80x80_328x_pngSize },
        { "View Optical Button", true, false, false, ViewOpticalButton::viewOptical_normalOn_80x80_328x550y_png, ViewOpticalButton::viewOptical_normalOn_80x80_328x550y_pngSize },
        { "Cancel Button", true, false, false, CancelButton::cancel_normalOn_240x120_png, CancelButton::cancel_normalOn_240x120_pngSize },
        { "Next Button", true, true, false, NextButton::next_overOn_240x120_png, NextButton::next_overOn_240x120_pngSize },
        { "Large Save Button", true, false, false, LargeSaveButton::save_normal_240x120_png, LargeSaveButton::save_normal_240x120_pngSize },
        { "Large Save Button", false, true, true, LargeSaveButton::save_overOn_240x120_png, LargeSaveButton::save_overOn_240x120_pngSize },
        { "Delete Button", true, true, true, DeleteButton::delete_over_80x80_png, DeleteButton::delete_over_80x80_pngSize },
        { "Browse Button", true, false, false, BrowseButton::browse_normal_80x90_png, BrowseButton::browse_normal_80x90_pngSize },
        { "Radio Button", true, false, false, RadioButton::hwknobRadio_normalOn_50x50_png, RadioButton::hwknobRadio_normalOn_50x50_pngSize },
    };

    const auto buttons = allButtons();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.button) + (c.on ? " on" : " off") + (c.over ? " over" : "") + (c.down ? " down" : ""));
        const auto button = caseFor (buttons, c.button).make();
        // The expected image is the picture drawn alone at the button's own size.
        const auto expected = RenderHelpers::drawnAlone (c.data, c.size, button->getWidth(), button->getHeight());
        EXPECT_TRUE (RenderHelpers::sameImages (paintedAs (*button, c.on, c.over, c.down), expected));
    }
}

TEST (ImageButtons, DrawAtTheirOwnSizeWhateverTheirBounds)
{
    // Bounds much wider than the radio's 25x25 picture: the rendered image follows the bounds, but
    // the picture stays at its left, leaving x = 100 transparent.
    RadioButton radio;
    radio.setBounds (0, 0, 196, 24);
    const auto image = paintedAs (radio, true, false, false);
    EXPECT_EQ (image.getWidth(), 196);
    EXPECT_EQ (image.getPixelAt (100, 12).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (12, 12).getAlpha(), 0);
}

TEST (ImageButtons, OutputModeButtonShowsItsTextInUpperCase)
{
    OutputModeButton button;
    // The label is the button's first child and shows the button text in upper case.
    const auto* label = dynamic_cast<juce::Label*> (button.getChildComponent (0));
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getText(), "STEREO");
    button.setButtonText ("Mono");
    EXPECT_EQ (label->getText(), "MONO");
    bool clicksOnLabel = true, clicksOnChildren = true;
    label->getInterceptsMouseClicks (clicksOnLabel, clicksOnChildren);
    // The label lets clicks through to the button underneath.
    EXPECT_FALSE (clicksOnLabel);
}
