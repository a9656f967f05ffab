/*
 * Turns each rule's toggle and mouse state into a picture slot, and gives each concrete button its
 * name, rule, drawing size and pictures. Each button's KO40_EMBEDDED_IMAGE lines name the pictures
 * that its constructor then passes to ImageButton as a data pointer plus matching Size value, in
 * slot order. ImageButton loads them once and paints by slot. Several buttons reuse the same
 * picture names. OutputModeButton also lays a label that takes no clicks over its pictures and
 * keeps that label sized to the button.
 */
#include "ImageButtons.h"

// Each rule is a small formula rather than a table; slots count from 1, and the returned slot must
// not exceed the number of pictures the button was given.
int imageSlotFor (ImageButtonRule rule, bool on, bool over, bool down)
{
    switch (rule)
    {
        // Over and down together still add only 1. Example: off and over gives 1 + 1 = 2; on and
        // idle gives 3 + 0 = 3; on and pressed gives 3 + 1 = 4.
        case ImageButtonRule::A:
            return (on ? 3 : 1) + ((over || down) ? 1 : 0);
        // Down beats over, and being on shifts every slot by 3. Example: on and down gives 3 + 3 =
        // 6; off and over gives 0 + 2 = 2; on and idle gives 3 + 1 = 4.
        case ImageButtonRule::B:
            return (on ? 3 : 0) + (down ? 3 : over ? 2
                                                   : 1);
        // While on, hover and press share slot 3, which is also the slot an off button shows while
        // pressed, and idle moves to slot 4. Example: on and over gives 3; on and idle gives 4.
        case ImageButtonRule::C:
            if (on)
                return (over || down) ? 3 : 4;
            // While off this is the same formula as rule D.
            return down ? 3 : over ? 2
                                   : 1;
        // The toggle state is ignored, so a toggled D button looks the same as an untoggled one.
        case ImageButtonRule::D:
            return down ? 3 : over ? 2
                                   : 1;
        // Only two slots, so over and down cannot be told apart and the toggle state never shows.
        case ImageButtonRule::E:
            return (over || down) ? 2 : 1;
    }
    // Reached only if rule holds a value outside the five enumerators, such as one cast from an
    // integer; slot 1 exists for any button given at least one picture.
    return 1;
}

// Rule A, 45 by 45. The first entry is shown off and idle, the second off and hovered or pressed,
// the third on and idle, and the fourth on and hovered or pressed.
KO40_EMBEDDED_IMAGE (ChannelMuteButton, mute_normal_90x90_140x670y_png)
KO40_EMBEDDED_IMAGE (ChannelMuteButton, mute_over_90x90_140x670y_png)
KO40_EMBEDDED_IMAGE (ChannelMuteButton, mute_normalOn_90x90_140x670y_png)
KO40_EMBEDDED_IMAGE (ChannelMuteButton, mute_overOn_90x90_140x670y_png)

ChannelMuteButton::ChannelMuteButton()
    : ImageButton<juce::Button> ("Channel Mute Button", ImageButtonRule::A, 45, 45, { { mute_normal_90x90_140x670y_png, mute_normal_90x90_140x670y_pngSize }, { mute_over_90x90_140x670y_png, mute_over_90x90_140x670y_pngSize }, { mute_normalOn_90x90_140x670y_png, mute_normalOn_90x90_140x670y_pngSize }, { mute_overOn_90x90_140x670y_png, mute_overOn_90x90_140x670y_pngSize } })
{
}

// Same slot order as ChannelMuteButton under rule A, but on a ModifierKeyButton base. The pressed
// look reuses the hover entry, since rule A gives down and over the same slot.
KO40_EMBEDDED_IMAGE (ChannelSoloButton, solo_normal_90x90_60x670y_png)
KO40_EMBEDDED_IMAGE (ChannelSoloButton, solo_over_90x90_60x670y_png)
KO40_EMBEDDED_IMAGE (ChannelSoloButton, solo_normalOn_90x90_60x670y_png)
KO40_EMBEDDED_IMAGE (ChannelSoloButton, solo_overOn_90x90_60x670y_png)

ChannelSoloButton::ChannelSoloButton()
    : ImageButton<ModifierKeyButton> ("Solo Button", ImageButtonRule::A, 45, 45, { { solo_normal_90x90_60x670y_png, solo_normal_90x90_60x670y_pngSize }, { solo_over_90x90_60x670y_png, solo_over_90x90_60x670y_pngSize }, { solo_normalOn_90x90_60x670y_png, solo_normalOn_90x90_60x670y_pngSize }, { solo_overOn_90x90_60x670y_png, solo_overOn_90x90_60x670y_pngSize } })
{
}

// Rule A on a plain juce::Button. These pictures are distinct from the ones TalkbackButton uses,
// despite the shared tb_ prefix.
KO40_EMBEDDED_IMAGE (ChannelTalkbackButton, tb_normal_90x90_100x546y_png)
KO40_EMBEDDED_IMAGE (ChannelTalkbackButton, tb_over_90x90_100x546y_png)
KO40_EMBEDDED_IMAGE (ChannelTalkbackButton, tb_normalOn_90x90_100x546y_png)
KO40_EMBEDDED_IMAGE (ChannelTalkbackButton, tb_overOn_90x90_100x546y_png)

ChannelTalkbackButton::ChannelTalkbackButton()
    : ImageButton<juce::Button> ("Channel Talkback Button", ImageButtonRule::A, 45, 45, { { tb_normal_90x90_100x546y_png, tb_normal_90x90_100x546y_pngSize }, { tb_over_90x90_100x546y_png, tb_over_90x90_100x546y_pngSize }, { tb_normalOn_90x90_100x546y_png, tb_normalOn_90x90_100x546y_pngSize }, { tb_overOn_90x90_100x546y_png, tb_overOn_90x90_100x546y_pngSize } })
{
}

// Rule B at 35 by 35. List entries 1 to 3 are shown while the toggle is off, for idle, over and
// down; entries 4 to 6 are shown while it is on. Example: toggled on and pressed gives 3 + 3 = 6,
// the last entry.
KO40_EMBEDDED_IMAGE (ChannelLinkButton, stereoLink_normalOn_70x70_200x468y_png)
KO40_EMBEDDED_IMAGE (ChannelLinkButton, stereoLink_overOn_70x70_200x468y_png)
KO40_EMBEDDED_IMAGE (ChannelLinkButton, stereoLink_downOn_70x70_200x468y_png)
KO40_EMBEDDED_IMAGE (ChannelLinkButton, stereoLink_normal_70x70_200x468y_png)
KO40_EMBEDDED_IMAGE (ChannelLinkButton, stereoLink_over_70x70_200x468y_png)
KO40_EMBEDDED_IMAGE (ChannelLinkButton, stereoLink_down_70x70_200x468y_png)

ChannelLinkButton::ChannelLinkButton()
    : ImageButton<juce::Button> ("Channel Link Button", ImageButtonRule::B, 35, 35, { { stereoLink_normalOn_70x70_200x468y_png, stereoLink_normalOn_70x70_200x468y_pngSize }, { stereoLink_overOn_70x70_200x468y_png, stereoLink_overOn_70x70_200x468y_pngSize }, { stereoLink_downOn_70x70_200x468y_png, stereoLink_downOn_70x70_200x468y_pngSize }, { stereoLink_normal_70x70_200x468y_png, stereoLink_normal_70x70_200x468y_pngSize }, { stereoLink_over_70x70_200x468y_png, stereoLink_over_70x70_200x468y_pngSize }, { stereoLink_down_70x70_200x468y_png, stereoLink_down_70x70_200x468y_pngSize } })
{
}

// Passes an empty name, so the base button has neither a component name nor button text. Rule A
// with four pictures on a ModifierKeyButton base.
KO40_EMBEDDED_IMAGE (AltMonButton, altMonSwitch_off_90x90_100x1145y_png)
KO40_EMBEDDED_IMAGE (AltMonButton, altMonSwitch_off_over_90x90_100x1145y_png)
KO40_EMBEDDED_IMAGE (AltMonButton, altMonSwitch_on_90x90_100x1145y_png)
KO40_EMBEDDED_IMAGE (AltMonButton, altMonSwitch_on_over_90x90_100x1145y_png)

AltMonButton::AltMonButton()
    : ImageButton<ModifierKeyButton> ("", ImageButtonRule::A, 45, 45, { { altMonSwitch_off_90x90_100x1145y_png, altMonSwitch_off_90x90_100x1145y_pngSize }, { altMonSwitch_off_over_90x90_100x1145y_png, altMonSwitch_off_over_90x90_100x1145y_pngSize }, { altMonSwitch_on_90x90_100x1145y_png, altMonSwitch_on_90x90_100x1145y_pngSize }, { altMonSwitch_on_over_90x90_100x1145y_png, altMonSwitch_on_over_90x90_100x1145y_pngSize } })
{
}

// The pictures listed first and third are also used by Cue2SoloButton. Only the second and fourth
// entries, shown under the mouse, differ between the two cue buttons.
KO40_EMBEDDED_IMAGE (Cue1SoloButton, cueMasterSolo_normal_90x90_316y_png)
KO40_EMBEDDED_IMAGE (Cue1SoloButton, cueAmasterSolo_over_90x90_248x316y_png)
KO40_EMBEDDED_IMAGE (Cue1SoloButton, cueMasterSolo_normalOn_90x90_316y_png)
KO40_EMBEDDED_IMAGE (Cue1SoloButton, cueAmasterSolo_overOn_90x90_248x316y_png)

Cue1SoloButton::Cue1SoloButton()
    : ImageButton<ModifierKeyButton> ("Cue 1 Solo Button", ImageButtonRule::A, 45, 45, { { cueMasterSolo_normal_90x90_316y_png, cueMasterSolo_normal_90x90_316y_pngSize }, { cueAmasterSolo_over_90x90_248x316y_png, cueAmasterSolo_over_90x90_248x316y_pngSize }, { cueMasterSolo_normalOn_90x90_316y_png, cueMasterSolo_normalOn_90x90_316y_pngSize }, { cueAmasterSolo_overOn_90x90_248x316y_png, cueAmasterSolo_overOn_90x90_248x316y_pngSize } })
{
}

// Differs from Cue1SoloButton only in its name and its second and fourth entries; the rule, size
// and base are the same.
KO40_EMBEDDED_IMAGE (Cue2SoloButton, cueMasterSolo_normal_90x90_316y_png)
KO40_EMBEDDED_IMAGE (Cue2SoloButton, cueBmasterSolo_over_90x90_328x316y_png)
KO40_EMBEDDED_IMAGE (Cue2SoloButton, cueMasterSolo_normalOn_90x90_316y_png)
KO40_EMBEDDED_IMAGE (Cue2SoloButton, cueBmasterSolo_overOn_90x90_328x316y_png)

Cue2SoloButton::Cue2SoloButton()
    : ImageButton<ModifierKeyButton> ("Cue 2 Solo Button", ImageButtonRule::A, 45, 45, { { cueMasterSolo_normal_90x90_316y_png, cueMasterSolo_normal_90x90_316y_pngSize }, { cueBmasterSolo_over_90x90_328x316y_png, cueBmasterSolo_over_90x90_328x316y_pngSize }, { cueMasterSolo_normalOn_90x90_316y_png, cueMasterSolo_normalOn_90x90_316y_pngSize }, { cueBmasterSolo_overOn_90x90_328x316y_png, cueBmasterSolo_overOn_90x90_328x316y_pngSize } })
{
}

// Rule A at 45 by 45 on a plain juce::Button, unlike MasterCutButton, which uses
// ModifierKeyButton.
KO40_EMBEDDED_IMAGE (DimButton, dim_off_90x90_200x1144y_png)
KO40_EMBEDDED_IMAGE (DimButton, dim_off_over_90x90_200x1144y_png)
KO40_EMBEDDED_IMAGE (DimButton, dim_on_90x90_200x1144y_png)
KO40_EMBEDDED_IMAGE (DimButton, dim_on_over_90x90_200x1144y_png)

DimButton::DimButton()
    : ImageButton<juce::Button> ("Dim Button", ImageButtonRule::A, 45, 45, { { dim_off_90x90_200x1144y_png, dim_off_90x90_200x1144y_pngSize }, { dim_off_over_90x90_200x1144y_png, dim_off_over_90x90_200x1144y_pngSize }, { dim_on_90x90_200x1144y_png, dim_on_90x90_200x1144y_pngSize }, { dim_on_over_90x90_200x1144y_png, dim_on_over_90x90_200x1144y_pngSize } })
{
}

// Empty name, like AltMonButton. Under rule A, entries three and four appear only while toggled
// on.
KO40_EMBEDDED_IMAGE (MasterCutButton, masterCut_normal_90x90_300x1144y_png)
KO40_EMBEDDED_IMAGE (MasterCutButton, masterCut_over_90x90_300x1144y_png)
KO40_EMBEDDED_IMAGE (MasterCutButton, masterCut_normalOn_90x90_300x1144y_png)
KO40_EMBEDDED_IMAGE (MasterCutButton, masterCut_overOn_90x90_300x1144y_png)

MasterCutButton::MasterCutButton()
    : ImageButton<ModifierKeyButton> ("", ImageButtonRule::A, 45, 45, { { masterCut_normal_90x90_300x1144y_png, masterCut_normal_90x90_300x1144y_pngSize }, { masterCut_over_90x90_300x1144y_png, masterCut_over_90x90_300x1144y_pngSize }, { masterCut_normalOn_90x90_300x1144y_png, masterCut_normalOn_90x90_300x1144y_pngSize }, { masterCut_overOn_90x90_300x1144y_png, masterCut_overOn_90x90_300x1144y_pngSize } })
{
}

// Empty name and rule A. Example: toggled off with the mouse held down gives slot 1 + 1 = 2, the
// second entry.
KO40_EMBEDDED_IMAGE (MonoSumButton, mono_normal_90x90_100x786y_png)
KO40_EMBEDDED_IMAGE (MonoSumButton, mono_over_90x90_100x786y_png)
KO40_EMBEDDED_IMAGE (MonoSumButton, mono_normalOn_90x90_100x786y_png)
KO40_EMBEDDED_IMAGE (MonoSumButton, mono_overOn_90x90_100x786y_png)

MonoSumButton::MonoSumButton()
    : ImageButton<ModifierKeyButton> ("", ImageButtonRule::A, 45, 45, { { mono_normal_90x90_100x786y_png, mono_normal_90x90_100x786y_pngSize }, { mono_over_90x90_100x786y_png, mono_over_90x90_100x786y_pngSize }, { mono_normalOn_90x90_100x786y_png, mono_normalOn_90x90_100x786y_pngSize }, { mono_overOn_90x90_100x786y_png, mono_overOn_90x90_100x786y_pngSize } })
{
}

// The last two picture names end in png2, and so do their Size values, such as
// polarity_normalOn_90x90_200x786y_png2Size. The constructor must use that same spelling.
KO40_EMBEDDED_IMAGE (PolarityInvertButton, polarity_normal_90x90_200x786y_png)
KO40_EMBEDDED_IMAGE (PolarityInvertButton, polarity_over_90x90_200x786y_png)
KO40_EMBEDDED_IMAGE (PolarityInvertButton, polarity_normalOn_90x90_200x786y_png2)
KO40_EMBEDDED_IMAGE (PolarityInvertButton, polarity_overOn_90x90_200x786y_png2)

PolarityInvertButton::PolarityInvertButton()
    : ImageButton<ModifierKeyButton> ("", ImageButtonRule::A, 45, 45, { { polarity_normal_90x90_200x786y_png, polarity_normal_90x90_200x786y_pngSize }, { polarity_over_90x90_200x786y_png, polarity_over_90x90_200x786y_pngSize }, { polarity_normalOn_90x90_200x786y_png2, polarity_normalOn_90x90_200x786y_png2Size }, { polarity_overOn_90x90_200x786y_png2, polarity_overOn_90x90_200x786y_png2Size } })
{
}

// ModifierKeyButton base, rule A, 45 by 45. Its pictures are separate from
// ChannelTalkbackButton's.
KO40_EMBEDDED_IMAGE (TalkbackButton, tb_normal_90x90_300x786y_png)
KO40_EMBEDDED_IMAGE (TalkbackButton, tb_over_90x90_300x786y_png)
KO40_EMBEDDED_IMAGE (TalkbackButton, tb_normalOn_90x90_300x786y_png)
KO40_EMBEDDED_IMAGE (TalkbackButton, tb_overOn_90x90_300x786y_png)

TalkbackButton::TalkbackButton()
    : ImageButton<ModifierKeyButton> ("Talkback Button", ImageButtonRule::A, 45, 45, { { tb_normal_90x90_300x786y_png, tb_normal_90x90_300x786y_pngSize }, { tb_over_90x90_300x786y_png, tb_over_90x90_300x786y_pngSize }, { tb_normalOn_90x90_300x786y_png, tb_normalOn_90x90_300x786y_pngSize }, { tb_overOn_90x90_300x786y_png, tb_overOn_90x90_300x786y_pngSize } })
{
}

// Rule A with four pictures, drawn into a 60 by 25 area instead of the square 45 by 45 used above.
KO40_EMBEDDED_IMAGE (SystemButton, system_normal_120x50_100x664y_png)
KO40_EMBEDDED_IMAGE (SystemButton, system_over_120x50_100x664y_png)
KO40_EMBEDDED_IMAGE (SystemButton, system_normalOn_120x50_100x664y_png)
KO40_EMBEDDED_IMAGE (SystemButton, system_overOn_120x50_100x664y_png)

SystemButton::SystemButton()
    : ImageButton<juce::Button> ("System Button", ImageButtonRule::A, 60, 25, { { system_normal_120x50_100x664y_png, system_normal_120x50_100x664y_pngSize }, { system_over_120x50_100x664y_png, system_over_120x50_100x664y_pngSize }, { system_normalOn_120x50_100x664y_png, system_normalOn_120x50_100x664y_pngSize }, { system_overOn_120x50_100x664y_png, system_overOn_120x50_100x664y_pngSize } })
{
}

// Rule B at 40 by 40. The first three entries, shown while off, are shared with the other two View
// buttons, so all three look alike until toggled on.
KO40_EMBEDDED_IMAGE (ViewDAWButton, view_normal_80x80_328x_png)
KO40_EMBEDDED_IMAGE (ViewDAWButton, view_over_80x80_328x_png)
KO40_EMBEDDED_IMAGE (ViewDAWButton, view_down_80x80_328x_png)
KO40_EMBEDDED_IMAGE (ViewDAWButton, viewDaw_normalOn_80x80_328x630y_png)
KO40_EMBEDDED_IMAGE (ViewDAWButton, viewDaw_overOn_80x80_328x630y_png)
KO40_EMBEDDED_IMAGE (ViewDAWButton, viewDaw_downOn_80x80_328x630y_png)

ViewDAWButton::ViewDAWButton()
    : ImageButton<juce::Button> ("View DAW Button", ImageButtonRule::B, 40, 40, { { view_normal_80x80_328x_png, view_normal_80x80_328x_pngSize }, { view_over_80x80_328x_png, view_over_80x80_328x_pngSize }, { view_down_80x80_328x_png, view_down_80x80_328x_pngSize }, { viewDaw_normalOn_80x80_328x630y_png, viewDaw_normalOn_80x80_328x630y_pngSize }, { viewDaw_overOn_80x80_328x630y_png, viewDaw_overOn_80x80_328x630y_pngSize }, { viewDaw_downOn_80x80_328x630y_png, viewDaw_downOn_80x80_328x630y_pngSize } })
{
}

// Same first three entries as ViewDAWButton. Entries 4 to 6 give its own idle, over and down look
// while on.
KO40_EMBEDDED_IMAGE (ViewMicLineButton, view_normal_80x80_328x_png)
KO40_EMBEDDED_IMAGE (ViewMicLineButton, view_over_80x80_328x_png)
KO40_EMBEDDED_IMAGE (ViewMicLineButton, view_down_80x80_328x_png)
KO40_EMBEDDED_IMAGE (ViewMicLineButton, viewMicLine_normalOn_80x80_328x470y_png)
KO40_EMBEDDED_IMAGE (ViewMicLineButton, viewMicLine_overOn_80x80_328x470y_png)
KO40_EMBEDDED_IMAGE (ViewMicLineButton, viewMicLine_downOn_80x80_328x470y_png)

ViewMicLineButton::ViewMicLineButton()
    : ImageButton<juce::Button> ("View Mic/Line Button", ImageButtonRule::B, 40, 40, { { view_normal_80x80_328x_png, view_normal_80x80_328x_pngSize }, { view_over_80x80_328x_png, view_over_80x80_328x_pngSize }, { view_down_80x80_328x_png, view_down_80x80_328x_pngSize }, { viewMicLine_normalOn_80x80_328x470y_png, viewMicLine_normalOn_80x80_328x470y_pngSize }, { viewMicLine_overOn_80x80_328x470y_png, viewMicLine_overOn_80x80_328x470y_pngSize }, { viewMicLine_downOn_80x80_328x470y_png, viewMicLine_downOn_80x80_328x470y_pngSize } })
{
}

// The third View button: shared entries 1 to 3 and its own entries 4 to 6 under rule B.
KO40_EMBEDDED_IMAGE (ViewOpticalButton, view_normal_80x80_328x_png)
KO40_EMBEDDED_IMAGE (ViewOpticalButton, view_over_80x80_328x_png)
KO40_EMBEDDED_IMAGE (ViewOpticalButton, view_down_80x80_328x_png)
KO40_EMBEDDED_IMAGE (ViewOpticalButton, viewOptical_normalOn_80x80_328x550y_png)
KO40_EMBEDDED_IMAGE (ViewOpticalButton, viewOptical_overOn_80x80_328x550y_png)
KO40_EMBEDDED_IMAGE (ViewOpticalButton, viewOptical_downOn_80x80_328x550y_png)

ViewOpticalButton::ViewOpticalButton()
    : ImageButton<juce::Button> ("View Optical Button", ImageButtonRule::B, 40, 40, { { view_normal_80x80_328x_png, view_normal_80x80_328x_pngSize }, { view_over_80x80_328x_png, view_over_80x80_328x_pngSize }, { view_down_80x80_328x_png, view_down_80x80_328x_pngSize }, { viewOptical_normalOn_80x80_328x550y_png, viewOptical_normalOn_80x80_328x550y_pngSize }, { viewOptical_overOn_80x80_328x550y_png, viewOptical_overOn_80x80_328x550y_pngSize }, { viewOptical_downOn_80x80_328x550y_png, viewOptical_downOn_80x80_328x550y_pngSize } })
{
}

// The smallest of these buttons at 25 by 25, with rule A's four pictures. Nothing here sets a
// radio group, so any grouping is left to its owner.
KO40_EMBEDDED_IMAGE (RadioButton, hwknobRadio_normal_50x50_png)
KO40_EMBEDDED_IMAGE (RadioButton, hwknobRadio_over_50x50_png)
KO40_EMBEDDED_IMAGE (RadioButton, hwknobRadio_normalOn_50x50_png)
KO40_EMBEDDED_IMAGE (RadioButton, hwknobRadio_overOn_50x50_png)

RadioButton::RadioButton()
    : ImageButton<juce::Button> ("Radio Button", ImageButtonRule::A, 25, 25, { { hwknobRadio_normal_50x50_png, hwknobRadio_normal_50x50_pngSize }, { hwknobRadio_over_50x50_png, hwknobRadio_over_50x50_pngSize }, { hwknobRadio_normalOn_50x50_png, hwknobRadio_normalOn_50x50_pngSize }, { hwknobRadio_overOn_50x50_png, hwknobRadio_overOn_50x50_pngSize } })
{
}

// Rule A at 60 by 25, plus a text label drawn above whichever picture is showing.
KO40_EMBEDDED_IMAGE (OutputModeButton, stereoFormatButton_normal_120x50_png)
KO40_EMBEDDED_IMAGE (OutputModeButton, stereoFormatButton_over_120x50_png)
KO40_EMBEDDED_IMAGE (OutputModeButton, stereoFormatButton_normalOn_120x50_png)
KO40_EMBEDDED_IMAGE (OutputModeButton, stereoFormatButton_overOn_120x50_png)

OutputModeButton::OutputModeButton()
    : ImageButton<juce::Button> ("Output Mode Button", ImageButtonRule::A, 60, 25, { { stereoFormatButton_normal_120x50_png, stereoFormatButton_normal_120x50_pngSize }, { stereoFormatButton_over_120x50_png, stereoFormatButton_over_120x50_pngSize }, { stereoFormatButton_normalOn_120x50_png, stereoFormatButton_normalOn_120x50_pngSize }, { stereoFormatButton_overOn_120x50_png, stereoFormatButton_overOn_120x50_pngSize } })
{
    // Small 9-point text so it fits inside the 25-pixel-high button.
    label.setFont (juce::Font ("Zurich BlkEx BT", 9.0f, juce::Font::plain));
    label.setJustificationType (juce::Justification::centred);
    label.setEditable (false);
    // The two TextEditor colours that follow only matter for the editor a label shows while being
    // edited.
    label.setColour (juce::Label::textColourId, juce::Colours::black);
    label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    // The label covers the whole button, so without this it would take the clicks and hover itself
    // and the button beneath would never see them.
    label.setInterceptsMouseClicks (false, false);
    // As a child component, the label is painted after the button's own picture, so it sits on
    // top.
    addAndMakeVisible (label);
    // Needed here because the base constructor's setSize ran while the object was still an
    // ImageButton. That call reached the empty ImageButton::resized, not this class's, and the
    // label did not exist yet. By now the bounds are 60 by 25.
    label.setBounds (getLocalBounds());
}

// Hides juce::Button::setButtonText, which is not virtual. A call made through a juce::Button
// pointer or reference sets the base's text and leaves this label unchanged.
void OutputModeButton::setButtonText (const juce::String& text)
{
    // Example: "mono" is shown as MONO. dontSendNotification keeps the label from telling its
    // listeners.
    label.setText (text.toUpperCase(), juce::dontSendNotification);
}

// Runs on every later resize, so the label keeps matching the bounds even though the picture is
// still drawn at 60 by 25.
void OutputModeButton::resized()
{
    label.setBounds (getLocalBounds());
}

// No label of its own, unlike OutputModeButton; it paints only its pictures under rule A at 60 by
// 25.
KO40_EMBEDDED_IMAGE (LoadButton, loadButton_normal_120x50_650x1240y_png)
KO40_EMBEDDED_IMAGE (LoadButton, loadButton_over_120x50_650x1240y_png)
KO40_EMBEDDED_IMAGE (LoadButton, loadButton_normalOn_120x50_650x1240y_png)
KO40_EMBEDDED_IMAGE (LoadButton, loadButton_overOn_120x50_650x1240y_png)

LoadButton::LoadButton()
    : ImageButton<juce::Button> ("Load Button", ImageButtonRule::A, 60, 25, { { loadButton_normal_120x50_650x1240y_png, loadButton_normal_120x50_650x1240y_pngSize }, { loadButton_over_120x50_650x1240y_png, loadButton_over_120x50_650x1240y_pngSize }, { loadButton_normalOn_120x50_650x1240y_png, loadButton_normalOn_120x50_650x1240y_pngSize }, { loadButton_overOn_120x50_650x1240y_png, loadButton_overOn_120x50_650x1240y_pngSize } })
{
}

// Same shape as LoadButton: rule A, four pictures, 60 by 25.
KO40_EMBEDDED_IMAGE (SaveButton, saveButton_normal_120x50_350x1240y_png)
KO40_EMBEDDED_IMAGE (SaveButton, saveButton_over_120x50_350x1240y_png)
KO40_EMBEDDED_IMAGE (SaveButton, saveButton_normalOn_120x50_350x1240y_png)
KO40_EMBEDDED_IMAGE (SaveButton, saveButton_overOn_120x50_350x1240y_png)

SaveButton::SaveButton()
    : ImageButton<juce::Button> ("Save Button", ImageButtonRule::A, 60, 25, { { saveButton_normal_120x50_350x1240y_png, saveButton_normal_120x50_350x1240y_pngSize }, { saveButton_over_120x50_350x1240y_png, saveButton_over_120x50_350x1240y_pngSize }, { saveButton_normalOn_120x50_350x1240y_png, saveButton_normalOn_120x50_350x1240y_pngSize }, { saveButton_overOn_120x50_350x1240y_png, saveButton_overOn_120x50_350x1240y_pngSize } })
{
}

// The first of the 120 by 60 buttons, with rule A and four pictures in the usual rule A order.
KO40_EMBEDDED_IMAGE (OkButton, ok_normal_240x120_png)
KO40_EMBEDDED_IMAGE (OkButton, ok_over_240x120_png)
KO40_EMBEDDED_IMAGE (OkButton, ok_normalOn_240x120_png)
KO40_EMBEDDED_IMAGE (OkButton, ok_overOn_240x120_png)

OkButton::OkButton()
    : ImageButton<juce::Button> ("Ok Button", ImageButtonRule::A, 120, 60, { { ok_normal_240x120_png, ok_normal_240x120_pngSize }, { ok_over_240x120_png, ok_over_240x120_pngSize }, { ok_normalOn_240x120_png, ok_normalOn_240x120_pngSize }, { ok_overOn_240x120_png, ok_overOn_240x120_pngSize } })
{
}

// Rule A at 120 by 60; the base always gets an empty name here.
KO40_EMBEDDED_IMAGE (UpdateButton, update_normal_240x120_png)
KO40_EMBEDDED_IMAGE (UpdateButton, update_over_240x120_png)
KO40_EMBEDDED_IMAGE (UpdateButton, update_normalOn_240x120_png)
KO40_EMBEDDED_IMAGE (UpdateButton, update_overOn_240x120_png)

UpdateButton::UpdateButton (const juce::String&)
    : ImageButton<juce::Button> ("", ImageButtonRule::A, 120, 60, { { update_normal_240x120_png, update_normal_240x120_pngSize }, { update_over_240x120_png, update_over_240x120_pngSize }, { update_normalOn_240x120_png, update_normalOn_240x120_pngSize }, { update_overOn_240x120_png, update_overOn_240x120_pngSize } })
{
}

// Rule A at 120 by 60. Example: toggled on and idle gives slot 3 + 0 = 3, the third entry.
KO40_EMBEDDED_IMAGE (TakeOverButton, takeOver_normal_240x120_png)
KO40_EMBEDDED_IMAGE (TakeOverButton, takeOver_over_240x120_png)
KO40_EMBEDDED_IMAGE (TakeOverButton, takeOver_normalOn_240x120_png)
KO40_EMBEDDED_IMAGE (TakeOverButton, takeOver_overOn_240x120_png)

TakeOverButton::TakeOverButton()
    : ImageButton<juce::Button> ("Take Over Button", ImageButtonRule::A, 120, 60, { { takeOver_normal_240x120_png, takeOver_normal_240x120_pngSize }, { takeOver_over_240x120_png, takeOver_over_240x120_pngSize }, { takeOver_normalOn_240x120_png, takeOver_normalOn_240x120_pngSize }, { takeOver_overOn_240x120_png, takeOver_overOn_240x120_pngSize } })
{
}

// Rule A at 120 by 60; hover and press share slot 2 while off and slot 4 while on.
KO40_EMBEDDED_IMAGE (NotNowButton, notNow_normal_240x120_png)
KO40_EMBEDDED_IMAGE (NotNowButton, notNow_over_240x120_png)
KO40_EMBEDDED_IMAGE (NotNowButton, notNow_normalOn_240x120_png)
KO40_EMBEDDED_IMAGE (NotNowButton, notNow_overOn_240x120_png)

NotNowButton::NotNowButton()
    : ImageButton<juce::Button> ("Not Now Button", ImageButtonRule::A, 120, 60, { { notNow_normal_240x120_png, notNow_normal_240x120_pngSize }, { notNow_over_240x120_png, notNow_over_240x120_pngSize }, { notNow_normalOn_240x120_png, notNow_normalOn_240x120_pngSize }, { notNow_overOn_240x120_png, notNow_overOn_240x120_pngSize } })
{
}

// Rule C, so the list order differs from rule A's. The third entry shows when pressed while off
// and when hovered or pressed while on; the fourth shows when on and idle. Example: off and
// pressed gives slot 3.
KO40_EMBEDDED_IMAGE (CancelButton, cancel_normal_240x120_png)
KO40_EMBEDDED_IMAGE (CancelButton, cancel_over_240x120_png)
KO40_EMBEDDED_IMAGE (CancelButton, cancel_overOn_240x120_png)
KO40_EMBEDDED_IMAGE (CancelButton, cancel_normalOn_240x120_png)

CancelButton::CancelButton()
    : ImageButton<juce::Button> ("Cancel Button", ImageButtonRule::C, 120, 60, { { cancel_normal_240x120_png, cancel_normal_240x120_pngSize }, { cancel_over_240x120_png, cancel_over_240x120_pngSize }, { cancel_overOn_240x120_png, cancel_overOn_240x120_pngSize }, { cancel_normalOn_240x120_png, cancel_normalOn_240x120_pngSize } })
{
}

// Same rule C ordering as CancelButton. When toggled on, it shows entry 4 at rest and entry 3
// under the mouse.
KO40_EMBEDDED_IMAGE (NextButton, next_normal_240x120_png)
KO40_EMBEDDED_IMAGE (NextButton, next_over_240x120_png)
KO40_EMBEDDED_IMAGE (NextButton, next_overOn_240x120_png)
KO40_EMBEDDED_IMAGE (NextButton, next_normalOn_240x120_png)

NextButton::NextButton()
    : ImageButton<juce::Button> ("Next Button", ImageButtonRule::C, 120, 60, { { next_normal_240x120_png, next_normal_240x120_pngSize }, { next_over_240x120_png, next_over_240x120_pngSize }, { next_overOn_240x120_png, next_overOn_240x120_pngSize }, { next_normalOn_240x120_png, next_normalOn_240x120_pngSize } })
{
}

// Rule D needs three pictures, for idle, over and down, and ignores the toggle state, so only
// three are listed.
KO40_EMBEDDED_IMAGE (LargeSaveButton, save_normal_240x120_png)
KO40_EMBEDDED_IMAGE (LargeSaveButton, save_over_240x120_png)
KO40_EMBEDDED_IMAGE (LargeSaveButton, save_overOn_240x120_png)

LargeSaveButton::LargeSaveButton()
    : ImageButton<juce::Button> ("Large Save Button", ImageButtonRule::D, 120, 60, { { save_normal_240x120_png, save_normal_240x120_pngSize }, { save_over_240x120_png, save_over_240x120_pngSize }, { save_overOn_240x120_png, save_overOn_240x120_pngSize } })
{
}

// Rule E needs only two pictures: the second while the mouse is over or pressing, the first
// otherwise.
KO40_EMBEDDED_IMAGE (DeleteButton, delete_normal_80x80_png)
KO40_EMBEDDED_IMAGE (DeleteButton, delete_over_80x80_png)

DeleteButton::DeleteButton()
    : ImageButton<juce::Button> ("Delete Button", ImageButtonRule::E, 40, 40, { { delete_normal_80x80_png, delete_normal_80x80_pngSize }, { delete_over_80x80_png, delete_over_80x80_pngSize } })
{
}

// Rule E with two pictures, drawn into an area 40 wide and 45 high.
KO40_EMBEDDED_IMAGE (BrowseButton, browse_normal_80x90_png)
KO40_EMBEDDED_IMAGE (BrowseButton, browse_over_80x90_png)

BrowseButton::BrowseButton()
    : ImageButton<juce::Button> ("Browse Button", ImageButtonRule::E, 40, 45, { { browse_normal_80x90_png, browse_normal_80x90_pngSize }, { browse_over_80x90_png, browse_over_80x90_pngSize } })
{
}
