/*
 * Declares image-only buttons. imageSlotFor turns a rule, the toggle state and the mouse state
 * into a picture slot counted from 1. The ImageButton template loads its pictures from raw data in
 * slot order and paints the one the slot names, faded while disabled. Each concrete button picks a
 * base, either juce::Button or ModifierKeyButton, along with a rule, a fixed drawing size and its
 * picture list; its KO40_IMAGE lines name the same pictures its constructor passes. Of these,
 * OutputModeButton alone adds a child label for text.
 */
#pragma once

#include "GUI/EmbeddedResources.h"
#include "GUI/ScaledImages.h"
#include "GUI/Widgets/ModifierKeyButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <utility>

/** How a button picks its picture from its toggle state and the mouse.
    A: over or down lights slot 2 (off) or 4 (on), else slot 1 or 3.
    B: down, over or idle pick slots 3, 2, 1 while off and 6, 5, 4 while on.
    C: while off as B; while on, over or down slot 3, else slot 4.
    D: down slot 3, over slot 2, else slot 1, whatever the toggle state.
    E: over or down slot 2, else slot 1, whatever the toggle state. */
enum class ImageButtonRule
{
    A,
    B,
    C,
    D,
    E
};

/** The picture slot, counted from 1, that a rule shows. */
int imageSlotFor (ImageButtonRule, bool toggleState, bool isMouseOver, bool isButtonDown);

/** A button that draws nothing but one of its pictures, scaled into its fixed drawing size. */
template <typename ButtonBase>
class ImageButton : public ButtonBase
{
public:
    using ImageData = std::pair<const char*, int>;

    // Pictures are kept in the order given, so the nth entry of imageData is slot n. The list must
    // hold at least as many entries as the highest slot the rule can return: 4 for A and C, 6 for
    // B, 3 for D and 2 for E.
    ImageButton (const juce::String& buttonName, ImageButtonRule rule, int width, int height, std::initializer_list<ImageData> imageData)
        : ButtonBase (buttonName), rule (rule), drawWidth (width), drawHeight (height)
    {
        for (const auto& [data, size] : imageData)
            images.add (ScaledImages::picture (data, size));
        // The component starts at the drawing size. A parent may resize it later, but the picture
        // is still drawn at drawWidth by drawHeight from the top-left corner.
        this->setSize (width, height);
    }

    // juce::Button calls this with the current mouse state. The toggle state is read here, so the
    // picture follows a toggle as soon as the button repaints.
    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override
    {
        // Example: rule A, toggled on, mouse over gives 3 + 1, which is slot 4.
        const auto slot = imageSlotFor (rule, this->getToggleState(), isMouseOver, isButtonDown);
        // Slots count from 1 while the array counts from 0, so slot 4 reads index 3.
        const auto& image = images.getReference (slot - 1);
        // The pictures have no disabled look of their own: a key that does nothing looks faded.
        ScaledImages::drawOnBackdrop (g, *this, image, 0, 0, drawWidth, drawHeight, this->isEnabled() ? 1.0f : 0.35f);
    }

    // Does nothing, because painting uses the fixed drawWidth and drawHeight rather than the
    // bounds; OutputModeButton overrides it to keep its label filling the button.
    void resized() override {}

private:
    // Fixed at construction; decides how paintButton maps state to a slot.
    const ImageButtonRule rule;
    // Drawing size in component pixels, which is also the initial component size.
    const int drawWidth, drawHeight;
    // One image per slot, stored at index slot minus one.
    juce::Array<juce::Image> images;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageButton)
};

class ChannelMuteButton : public ImageButton<juce::Button>
{
public:
    ChannelMuteButton();

    KO40_IMAGE (mute_normal_90x90_140x670y_png)
    KO40_IMAGE (mute_over_90x90_140x670y_png)
    KO40_IMAGE (mute_normalOn_90x90_140x670y_png)
    KO40_IMAGE (mute_overOn_90x90_140x670y_png)
};

// Built on ModifierKeyButton rather than juce::Button; the picture logic is the same either way.
class ChannelSoloButton : public ImageButton<ModifierKeyButton>
{
public:
    ChannelSoloButton();

    KO40_IMAGE (solo_normal_90x90_60x670y_png)
    KO40_IMAGE (solo_over_90x90_60x670y_png)
    KO40_IMAGE (solo_normalOn_90x90_60x670y_png)
    KO40_IMAGE (solo_overOn_90x90_60x670y_png)
};

class ChannelTalkbackButton : public ImageButton<juce::Button>
{
public:
    ChannelTalkbackButton();

    KO40_IMAGE (tb_normal_90x90_100x546y_png)
    KO40_IMAGE (tb_over_90x90_100x546y_png)
    KO40_IMAGE (tb_normalOn_90x90_100x546y_png)
    KO40_IMAGE (tb_overOn_90x90_100x546y_png)
};

// Uses rule B, so it needs six pictures: the first three are shown while off and the last three
// while on.
class ChannelLinkButton : public ImageButton<juce::Button>
{
public:
    ChannelLinkButton();

    KO40_IMAGE (stereoLink_normalOn_70x70_200x468y_png)
    KO40_IMAGE (stereoLink_overOn_70x70_200x468y_png)
    KO40_IMAGE (stereoLink_downOn_70x70_200x468y_png)
    KO40_IMAGE (stereoLink_normal_70x70_200x468y_png)
    KO40_IMAGE (stereoLink_over_70x70_200x468y_png)
    KO40_IMAGE (stereoLink_down_70x70_200x468y_png)
};

class AltMonButton : public ImageButton<ModifierKeyButton>
{
public:
    AltMonButton();

    KO40_IMAGE (altMonSwitch_off_90x90_100x1145y_png)
    KO40_IMAGE (altMonSwitch_off_over_90x90_100x1145y_png)
    KO40_IMAGE (altMonSwitch_on_90x90_100x1145y_png)
    KO40_IMAGE (altMonSwitch_on_over_90x90_100x1145y_png)
};

class Cue1SoloButton : public ImageButton<ModifierKeyButton>
{
public:
    Cue1SoloButton();

    KO40_IMAGE (cueMasterSolo_normal_90x90_316y_png)
    KO40_IMAGE (cueAmasterSolo_over_90x90_248x316y_png)
    KO40_IMAGE (cueMasterSolo_normalOn_90x90_316y_png)
    KO40_IMAGE (cueAmasterSolo_overOn_90x90_248x316y_png)
};

// Shares its first and third pictures with Cue1SoloButton and differs only in the ones shown under
// the mouse.
class Cue2SoloButton : public ImageButton<ModifierKeyButton>
{
public:
    Cue2SoloButton();

    KO40_IMAGE (cueMasterSolo_normal_90x90_316y_png)
    KO40_IMAGE (cueBmasterSolo_over_90x90_328x316y_png)
    KO40_IMAGE (cueMasterSolo_normalOn_90x90_316y_png)
    KO40_IMAGE (cueBmasterSolo_overOn_90x90_328x316y_png)
};

class DimButton : public ImageButton<juce::Button>
{
public:
    DimButton();

    KO40_IMAGE (dim_off_90x90_200x1144y_png)
    KO40_IMAGE (dim_off_over_90x90_200x1144y_png)
    KO40_IMAGE (dim_on_90x90_200x1144y_png)
    KO40_IMAGE (dim_on_over_90x90_200x1144y_png)
};

class MasterCutButton : public ImageButton<ModifierKeyButton>
{
public:
    MasterCutButton();

    KO40_IMAGE (masterCut_normal_90x90_300x1144y_png)
    KO40_IMAGE (masterCut_over_90x90_300x1144y_png)
    KO40_IMAGE (masterCut_normalOn_90x90_300x1144y_png)
    KO40_IMAGE (masterCut_overOn_90x90_300x1144y_png)
};

class MonoSumButton : public ImageButton<ModifierKeyButton>
{
public:
    MonoSumButton();

    KO40_IMAGE (mono_normal_90x90_100x786y_png)
    KO40_IMAGE (mono_over_90x90_100x786y_png)
    KO40_IMAGE (mono_normalOn_90x90_100x786y_png)
    KO40_IMAGE (mono_overOn_90x90_100x786y_png)
};

class PolarityInvertButton : public ImageButton<ModifierKeyButton>
{
public:
    PolarityInvertButton();

    KO40_IMAGE (polarity_normal_90x90_200x786y_png)
    KO40_IMAGE (polarity_over_90x90_200x786y_png)
    KO40_IMAGE (polarity_normalOn_90x90_200x786y_png2)
    KO40_IMAGE (polarity_overOn_90x90_200x786y_png2)
};

class TalkbackButton : public ImageButton<ModifierKeyButton>
{
public:
    TalkbackButton();

    KO40_IMAGE (tb_normal_90x90_300x786y_png)
    KO40_IMAGE (tb_over_90x90_300x786y_png)
    KO40_IMAGE (tb_normalOn_90x90_300x786y_png)
    KO40_IMAGE (tb_overOn_90x90_300x786y_png)
};

class SystemButton : public ImageButton<juce::Button>
{
public:
    SystemButton();

    KO40_IMAGE (system_normal_120x50_100x664y_png)
    KO40_IMAGE (system_over_120x50_100x664y_png)
    KO40_IMAGE (system_normalOn_120x50_100x664y_png)
    KO40_IMAGE (system_overOn_120x50_100x664y_png)
};

// Its first three pictures are shared with ViewMicLineButton and ViewOpticalButton; only the three
// shown while on differ.
class ViewDAWButton : public ImageButton<juce::Button>
{
public:
    ViewDAWButton();

    KO40_IMAGE (view_normal_80x80_328x_png)
    KO40_IMAGE (view_over_80x80_328x_png)
    KO40_IMAGE (view_down_80x80_328x_png)
    KO40_IMAGE (viewDaw_normalOn_80x80_328x630y_png)
    KO40_IMAGE (viewDaw_overOn_80x80_328x630y_png)
    KO40_IMAGE (viewDaw_downOn_80x80_328x630y_png)
};

class ViewMicLineButton : public ImageButton<juce::Button>
{
public:
    ViewMicLineButton();

    KO40_IMAGE (view_normal_80x80_328x_png)
    KO40_IMAGE (view_over_80x80_328x_png)
    KO40_IMAGE (view_down_80x80_328x_png)
    KO40_IMAGE (viewMicLine_normalOn_80x80_328x470y_png)
    KO40_IMAGE (viewMicLine_overOn_80x80_328x470y_png)
    KO40_IMAGE (viewMicLine_downOn_80x80_328x470y_png)
};

class ViewOpticalButton : public ImageButton<juce::Button>
{
public:
    ViewOpticalButton();

    KO40_IMAGE (view_normal_80x80_328x_png)
    KO40_IMAGE (view_over_80x80_328x_png)
    KO40_IMAGE (view_down_80x80_328x_png)
    KO40_IMAGE (viewOptical_normalOn_80x80_328x550y_png)
    KO40_IMAGE (viewOptical_overOn_80x80_328x550y_png)
    KO40_IMAGE (viewOptical_downOn_80x80_328x550y_png)
};

class RadioButton : public ImageButton<juce::Button>
{
public:
    RadioButton();

    KO40_IMAGE (hwknobRadio_normal_50x50_png)
    KO40_IMAGE (hwknobRadio_over_50x50_png)
    KO40_IMAGE (hwknobRadio_normalOn_50x50_png)
    KO40_IMAGE (hwknobRadio_overOn_50x50_png)
};

// A rule A picture button with an upper-cased text label laid over it that takes no clicks.
class OutputModeButton : public ImageButton<juce::Button>
{
public:
    OutputModeButton();

    /** Shows the text, upper-cased, on the button. */
    void setButtonText (const juce::String&);

    // Keeps the label covering the whole button whenever the button is resized.
    void resized() override;

    KO40_IMAGE (stereoFormatButton_normal_120x50_png)
    KO40_IMAGE (stereoFormatButton_over_120x50_png)
    KO40_IMAGE (stereoFormatButton_normalOn_120x50_png)
    KO40_IMAGE (stereoFormatButton_overOn_120x50_png)

private:
    // Shows STEREO until setButtonText is called; its bounds are set in the constructor and in
    // resized.
    juce::Label label { "Output Mode Button Label", "STEREO" };
};

class LoadButton : public ImageButton<juce::Button>
{
public:
    LoadButton();

    KO40_IMAGE (loadButton_normal_120x50_650x1240y_png)
    KO40_IMAGE (loadButton_over_120x50_650x1240y_png)
    KO40_IMAGE (loadButton_normalOn_120x50_650x1240y_png)
    KO40_IMAGE (loadButton_overOn_120x50_650x1240y_png)
};

class SaveButton : public ImageButton<juce::Button>
{
public:
    SaveButton();

    KO40_IMAGE (saveButton_normal_120x50_350x1240y_png)
    KO40_IMAGE (saveButton_over_120x50_350x1240y_png)
    KO40_IMAGE (saveButton_normalOn_120x50_350x1240y_png)
    KO40_IMAGE (saveButton_overOn_120x50_350x1240y_png)
};

class OkButton : public ImageButton<juce::Button>
{
public:
    OkButton();

    KO40_IMAGE (ok_normal_240x120_png)
    KO40_IMAGE (ok_over_240x120_png)
    KO40_IMAGE (ok_normalOn_240x120_png)
    KO40_IMAGE (ok_overOn_240x120_png)
};

class UpdateButton : public ImageButton<juce::Button>
{
public:
    explicit UpdateButton (const juce::String& name); // the name is not used: the button has none

    KO40_IMAGE (update_normal_240x120_png)
    KO40_IMAGE (update_over_240x120_png)
    KO40_IMAGE (update_normalOn_240x120_png)
    KO40_IMAGE (update_overOn_240x120_png)
};

class TakeOverButton : public ImageButton<juce::Button>
{
public:
    TakeOverButton();

    KO40_IMAGE (takeOver_normal_240x120_png)
    KO40_IMAGE (takeOver_over_240x120_png)
    KO40_IMAGE (takeOver_normalOn_240x120_png)
    KO40_IMAGE (takeOver_overOn_240x120_png)
};

class NotNowButton : public ImageButton<juce::Button>
{
public:
    NotNowButton();

    KO40_IMAGE (notNow_normal_240x120_png)
    KO40_IMAGE (notNow_over_240x120_png)
    KO40_IMAGE (notNow_normalOn_240x120_png)
    KO40_IMAGE (notNow_overOn_240x120_png)
};

// Lists its pictures in the order rule C expects: the third is shown both when pressed while off
// and when hovered while on.
class CancelButton : public ImageButton<juce::Button>
{
public:
    CancelButton();

    KO40_IMAGE (cancel_normal_240x120_png)
    KO40_IMAGE (cancel_over_240x120_png)
    KO40_IMAGE (cancel_overOn_240x120_png)
    KO40_IMAGE (cancel_normalOn_240x120_png)
};

class NextButton : public ImageButton<juce::Button>
{
public:
    NextButton();

    KO40_IMAGE (next_normal_240x120_png)
    KO40_IMAGE (next_over_240x120_png)
    KO40_IMAGE (next_overOn_240x120_png)
    KO40_IMAGE (next_normalOn_240x120_png)
};

// Three pictures for rule D; the third, shown while pressed, is used whatever the toggle state.
class LargeSaveButton : public ImageButton<juce::Button>
{
public:
    LargeSaveButton();

    KO40_IMAGE (save_normal_240x120_png)
    KO40_IMAGE (save_over_240x120_png)
    KO40_IMAGE (save_overOn_240x120_png)
};

// Two pictures for rule E, so it never shows its toggle state.
class DeleteButton : public ImageButton<juce::Button>
{
public:
    DeleteButton();

    KO40_IMAGE (delete_normal_80x80_png)
    KO40_IMAGE (delete_over_80x80_png)
};

class BrowseButton : public ImageButton<juce::Button>
{
public:
    BrowseButton();

    KO40_IMAGE (browse_normal_80x90_png)
    KO40_IMAGE (browse_over_80x90_png)
};
