#pragma once

#include "EmbeddedResources.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The program-wide look: its colours, its two embedded typefaces, and knobs, faders, combo boxes,
    scroll bars and progress bars drawn from the embedded artwork. Owners tag knobs and faders with
    colours (see drawRotarySlider and drawLinearSlider) to choose between the cue and main artwork. */
class KoLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KoLookAndFeel();

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress, const juce::String& textToShow) override;
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override { return 13; }
    juce::Font getPopupMenuFont() override { return juce::Font (12.0f); }
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override { return juce::Font (9.0f); }
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;

    /** The frame of a sprite strip that shows a proportion: rounded up, so any value above the minimum leaves frame 0. */
    static int spriteFrame (double proportion, int numFrames);

    KO40_IMAGE (volumeKnobSprite_170x170_png)
    KO40_IMAGE (volumeKnob_shadowLayer_240x240_200x970y_png)
    KO40_IMAGE (volumeKnobScale_210x210_200x970y_png)
    KO40_IMAGE (volumeKnobOver_210x210_200x970y_png)
    KO40_IMAGE (cueAfader_normal_50x60_png)
    KO40_IMAGE (cueAfader_over_50x60_png)
    KO40_IMAGE (cueBfader_normal_50x60_png)
    KO40_IMAGE (cueBfader_over_50x60_png)
    KO40_IMAGE (cuePan_dropShadow_120x120_png)
    KO40_IMAGE (panKnob_sprite_90x90_png)
    KO40_IMAGE (panScale_120x120_png)
    KO40_IMAGE (cueApanOver_100x100_png)
    KO40_IMAGE (cueBpanOver_100x100_png)
    KO40_IMAGE (mainPanOver_100x100_png)
    KO40_IMAGE (mainFader_normal_80x120_png)
    KO40_IMAGE (mainFader_over_80x120_png)
    KO40_IMAGE (talkbackAssign_normal_170x48_100x660y_png)
    KO40_IMAGE (talkbackAssign_over_170x48_100x660y_png)
    KO40_IMAGE (talkbackAssign_overOn_170x48_100x660y_png)

private:
    void drawKnob (juce::Graphics&, int x, int y, int width, int height, juce::Slider&);
    void drawPanKnob (juce::Graphics&, int x, int y, juce::Slider&);

    juce::Image volumeKnobSprite, volumeKnobShadow, volumeKnobScale, volumeKnobOver;
    juce::Image cueAFader, cueAFaderOver, cueBFader, cueBFaderOver;
    juce::Image panShadow, panKnobSprite, panScale, cueAPanOver, cueBPanOver, mainPanOver;
    juce::Image mainFader, mainFaderOver;
    juce::Image comboNormal, comboOver, comboDown;

    juce::Typeface::Ptr delargeTypeface, zurichTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KoLookAndFeel)
};
