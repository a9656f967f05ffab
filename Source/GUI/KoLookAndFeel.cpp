/*
 * Loads every embedded picture and both typefaces once, in the constructor, and answers JUCE's
 * drawing callbacks from them. Knobs and faders are told apart by size: a 120x120 rotary slider
 * gets the volume knob, a 60x60 one the pan knob, a 96-high vertical slider a cue fader cap and
 * any other vertical slider the main cap. Among cue and main artwork, a colour tag on the control
 * chooses: red channel 255 for cue A, blue channel 255 for cue B, and one exact colour for the
 * main pan ring. Sprite strips hold square frames stacked vertically, and spriteFrame turns a
 * slider's value into one of those frames.
 */
#include "KoLookAndFeel.h"
#include "ScaledImages.h"

#include <cmath>

// Each line defines the bytes and count of a pair that KO40_IMAGE declares inside the class,
// taking them from the resource generated under the class's own name.
KO40_EMBEDDED_IMAGE (KoLookAndFeel, volumeKnobSprite_170x170_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, volumeKnob_shadowLayer_240x240_200x970y_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, volumeKnobScale_210x210_200x970y_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, volumeKnobOver_210x210_200x970y_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, cueAfader_normal_50x60_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, cueAfader_over_50x60_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, cueBfader_normal_50x60_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, cueBfader_over_50x60_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, cuePan_dropShadow_120x120_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, panKnob_sprite_90x90_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, panScale_120x120_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, cueApanOver_100x100_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, cueBpanOver_100x100_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, mainPanOver_100x100_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, mainFader_normal_80x120_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, mainFader_over_80x120_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, talkbackAssign_normal_170x48_100x660y_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, talkbackAssign_over_170x48_100x660y_png)
KO40_EMBEDDED_IMAGE (KoLookAndFeel, talkbackAssign_overOn_170x48_100x660y_png)

namespace
{
juce::Image load (const char* data, int size) { return ScaledImages::picture (data, size); }

juce::Typeface::Ptr loadTypeface (const char* data, int size)
{
    // The stream reads the embedded bytes in place, with no internal copy; the CustomTypeface is
    // built from it here, and the reference-counted pointer owns the new typeface.
    juce::MemoryInputStream stream (data, (size_t) size, false);
    return new juce::CustomTypeface (stream);
}

/** The whole image scaled into a rectangle. */
void drawWhole (juce::Graphics& g, const juce::Image& image, int x, int y, int w, int h)
{
    // Image drawing uses the opacity of the current colour, so an opaque colour stops a
    // translucent one left by earlier drawing from fading the picture.
    g.setColour (juce::Colours::black);
    ScaledImages::drawWhole (g, image, x, y, w, h);
}

void drawHalfSize (juce::Graphics& g, const juce::Image& image, int x, int y)
{
    // The artwork is drawn at twice panel pixels, so half its size fits the panel: a 240x240
    // shadow covers 120x120.
    drawWhole (g, image, x, y, image.getWidth() / 2, image.getHeight() / 2);
}

/** A half-size picture that a control draws over its parent's backdrop. */
void drawHalfSizeOnBackdrop (juce::Graphics& g, const juce::Component& control, const juce::Image& image, int x, int y)
{
    ScaledImages::drawOnBackdrop (g, control, image, x, y, image.getWidth() / 2, image.getHeight() / 2);
}

void drawSpriteFrame (juce::Graphics& g, const juce::Image& sprite, int frame, int x, int y, int w, int h)
{
    g.setColour (juce::Colours::black);
    ScaledImages::drawFrame (g, sprite, frame, x, y, w, h);
}

int numFrames (const juce::Image& sprite)
{
    // Frames are squares as wide as the strip, so a strip 170 wide and 1700 high holds 10 frames;
    // integer division drops a partial frame, and a zero width gives 0 frames instead of dividing
    // by zero.
    return sprite.getWidth() > 0 ? sprite.getHeight() / sprite.getWidth() : 0;
}

double valueProportion (const juce::Slider& slider)
{
    // The proportion is linear in the value and ignores any skew. A zero range yields 0, so it
    // never divides by zero.
    const auto range = slider.getMaximum() - slider.getMinimum();
    return range > 0.0 ? (slider.getValue() - slider.getMinimum()) / range : 0.0;
}
} // namespace

// All nineteen pictures are decoded here, once per look-and-feel, so drawing never decodes.
KoLookAndFeel::KoLookAndFeel()
    : volumeKnobSprite (load (volumeKnobSprite_170x170_png, volumeKnobSprite_170x170_pngSize))
    , volumeKnobShadow (load (volumeKnob_shadowLayer_240x240_200x970y_png, volumeKnob_shadowLayer_240x240_200x970y_pngSize))
    , volumeKnobScale (load (volumeKnobScale_210x210_200x970y_png, volumeKnobScale_210x210_200x970y_pngSize))
    , volumeKnobOver (load (volumeKnobOver_210x210_200x970y_png, volumeKnobOver_210x210_200x970y_pngSize))
    , cueAFader (load (cueAfader_normal_50x60_png, cueAfader_normal_50x60_pngSize))
    , cueAFaderOver (load (cueAfader_over_50x60_png, cueAfader_over_50x60_pngSize))
    , cueBFader (load (cueBfader_normal_50x60_png, cueBfader_normal_50x60_pngSize))
    , cueBFaderOver (load (cueBfader_over_50x60_png, cueBfader_over_50x60_pngSize))
    , panShadow (load (cuePan_dropShadow_120x120_png, cuePan_dropShadow_120x120_pngSize))
    , panKnobSprite (load (panKnob_sprite_90x90_png, panKnob_sprite_90x90_pngSize))
    , panScale (load (panScale_120x120_png, panScale_120x120_pngSize))
    , cueAPanOver (load (cueApanOver_100x100_png, cueApanOver_100x100_pngSize))
    , cueBPanOver (load (cueBpanOver_100x100_png, cueBpanOver_100x100_pngSize))
    , mainPanOver (load (mainPanOver_100x100_png, mainPanOver_100x100_pngSize))
    , mainFader (load (mainFader_normal_80x120_png, mainFader_normal_80x120_pngSize))
    , mainFaderOver (load (mainFader_over_80x120_png, mainFader_over_80x120_pngSize))
    , comboNormal (load (talkbackAssign_normal_170x48_100x660y_png, talkbackAssign_normal_170x48_100x660y_pngSize))
    , comboOver (load (talkbackAssign_over_170x48_100x660y_png, talkbackAssign_over_170x48_100x660y_pngSize))
    , comboDown (load (talkbackAssign_overOn_170x48_100x660y_png, talkbackAssign_overOn_170x48_100x660y_pngSize))
{
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xffbbbbff));
    // Nothing here has set the combo box outline yet, so this copies whatever the inherited scheme
    // gives it.
    setColour (juce::ListBox::outlineColourId, findColour (juce::ComboBox::outlineColourId));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xffbbbbdd));
    setColour (juce::ScrollBar::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::thumbColourId, juce::Colours::yellow);
    setColour (juce::Slider::trackColourId, juce::Colour (0x7f000000));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::green);
    setColour (juce::ProgressBar::backgroundColourId, juce::Colours::white.withAlpha (0.6f));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colours::green.withAlpha (0.7f));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xffeef5f8));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xbfa4c2ce));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::black);
    // The dark scheme's white text would vanish on the light menus and the light menu bar.
    setColour (juce::PopupMenu::textColourId, juce::Colours::black);
    setColour (juce::PopupMenu::headerTextColourId, juce::Colours::black);
    setColour (juce::TextButton::textColourOffId, juce::Colours::black);
    // This reads the button colour set at the top, so it has to come after that line.
    setColour (juce::TextEditor::focusedOutlineColourId, findColour (juce::TextButton::buttonColourId));
    // This replaces the thumb colour set earlier. The last setColour for an id is the one
    // findColour returns, so thumbs are white.
    setColour (juce::ScrollBar::thumbColourId, juce::Colours::white);
    setColour (juce::ScrollBar::trackColourId, juce::Colour (0xff393939));

    // The default sans-serif name reaches getTypefaceForFont below, and there it falls to the
    // Zurich typeface like every name without "delarge".
    setDefaultSansSerifTypefaceName ("Zurich BdEx BT");
    delargeTypeface = loadTypeface (DelargeFont::delarge, DelargeFont::delargeSize);
    zurichTypeface = loadTypeface (ZurichBdExBTFont::zurichbdedbt, ZurichBdExBTFont::zurichbdedbtSize);
}

juce::Typeface::Ptr KoLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // The test is a case-sensitive substring match, so any name containing "delarge" gets the
    // marker typeface and every other font gets Zurich.
    return font.getTypefaceName().contains ("delarge") ? delargeTypeface : zurichTypeface;
}

int KoLookAndFeel::spriteFrame (double proportion, int frames)
{
    if (frames <= 0)
        return 0;
    // Rounding up keeps frame 0 for the minimum alone. With 11 frames, 0.01 * 10 = 0.1 rounds up
    // to frame 1, 0 stays frame 0 and 1 gives frame 10. Proportions outside 0 to 1 are clamped to
    // the first or last frame.
    return juce::jlimit (0, frames - 1, (int) std::ceil (proportion * (frames - 1)));
}

void KoLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int width, int height, double progress, const juce::String& textToShow)
{
    if (progress >= 0.0)
    {
        // The bar is inset 2 px on every side. Progress 0.5 in a 104-wide bar fills 50 px. A
        // negative progress skips the bar and draws only the text.
        const auto barWidth = juce::jlimit (0.0, (double) width - 4.0, progress * (width - 4));
        g.setColour (juce::Colour (0xffa468c5));
        g.fillRoundedRectangle (2.0f, 2.0f, (float) barWidth, (float) height - 4.0f, 5.0f);
    }

    if (textToShow.isNotEmpty())
    {
        g.setColour (juce::Colours::white);
        // The text is 40% of the bar's height: 12 px in a 30-high bar.
        g.setFont ((float) height * 0.4f);
        g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}

// Layers are painted in order: the slot in the track colour, a shade over the slot, the thumb, a
// highlight on the thumb's far half and a thin outline. The hover and pressed flags are ignored.
void KoLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool, bool)
{
    g.fillAll (scrollbar.findColour (juce::ScrollBar::backgroundColourId));

    // A bar thinner than 16 px loses its slot inset so the thumb keeps its width: at 13 px the
    // thumb is 13 - 2 = 11 px across.
    const auto slotIndent = juce::jmin (width, height) < 16 ? 0.0f : 1.0f;
    const auto thumbIndent = slotIndent + 1.0f;
    juce::Path slotPath, thumbPath;
    float gx1 = 0.0f, gy1 = 0.0f, gx2 = 0.0f, gy2 = 0.0f;

    if (isScrollbarVertical)
    {
        const auto slotWidth = (float) width - slotIndent * 2.0f;
        slotPath.addRoundedRectangle ((float) x + slotIndent, (float) y + slotIndent, slotWidth, (float) height - slotIndent * 2.0f, slotWidth * 0.25f);
        if (thumbSize > 0)
        {
            const auto thumbWidth = (float) width - thumbIndent * 2.0f;
            thumbPath.addRoundedRectangle ((float) x + thumbIndent, (float) thumbStartPosition + thumbIndent, thumbWidth, (float) thumbSize - thumbIndent * 2.0f, thumbWidth * 0.25f);
        }
        // The slot's gradient runs across the bar, from its near edge to 70% of its thickness.
        gx1 = (float) x;
        gx2 = (float) x + (float) width * 0.7f;
    }
    else
    {
        const auto slotHeight = (float) height - slotIndent * 2.0f;
        slotPath.addRoundedRectangle ((float) x + slotIndent, (float) y + slotIndent, (float) width - slotIndent * 2.0f, slotHeight, slotHeight * 0.25f);
        if (thumbSize > 0)
        {
            const auto thumbHeight = (float) height - thumbIndent * 2.0f;
            thumbPath.addRoundedRectangle ((float) thumbStartPosition + thumbIndent, (float) y + thumbIndent, (float) thumbSize - thumbIndent * 2.0f, thumbHeight, thumbHeight * 0.25f);
        }
        gy1 = (float) y;
        gy2 = (float) y + (float) height * 0.7f;
    }

    const auto thumbColour = scrollbar.findColour (juce::ScrollBar::thumbColourId);
    juce::Colour trackColour1, trackColour2;
    // The constructor sets the track colour on this look-and-feel, so this branch is taken and the
    // slot is the flat 0xff393939 unless the bar sets its own colour.
    if (scrollbar.isColourSpecified (juce::ScrollBar::trackColourId) || isColourSpecified (juce::ScrollBar::trackColourId))
    {
        trackColour1 = trackColour2 = scrollbar.findColour (juce::ScrollBar::trackColourId);
    }
    else
    {
        trackColour1 = thumbColour.overlaidWith (juce::Colour (0x44000000));
        trackColour2 = thumbColour.overlaidWith (juce::Colour (0x19000000));
    }

    g.setGradientFill (juce::ColourGradient (trackColour1, gx1, gy1, trackColour2, gx2, gy2, false));
    g.fillPath (slotPath);

    // A second gradient, from 60% of the thickness to the far edge, serves both the slot shade and
    // the thumb highlight below.
    if (isScrollbarVertical)
    {
        gx1 = (float) x + (float) width * 0.6f;
        gx2 = (float) (x + width);
    }
    else
    {
        gy1 = (float) y + (float) height * 0.6f;
        gy2 = (float) (y + height);
    }

    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, gx1, gy1, juce::Colour (0x19000000), gx2, gy2, false));
    g.fillPath (slotPath);

    g.setColour (thumbColour);
    g.fillPath (thumbPath);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x10000000), gx1, gy1, juce::Colours::transparentBlack, gx2, gy2, false));
    {
        // The saved state restores the clip after the block, so the outline below is stroked round
        // the whole thumb.
        juce::Graphics::ScopedSaveState state (g);
        if (isScrollbarVertical)
            g.reduceClipRegion (x + width / 2, y, width, height);
        else
            g.reduceClipRegion (x, y + height / 2, width, height);
        g.fillPath (thumbPath);
    }

    g.setColour (juce::Colour (0x4c000000));
    g.strokePath (thumbPath, juce::PathStrokeType (0.4f));
}

void KoLookAndFeel::drawComboBox (juce::Graphics& g, int, int, bool isButtonDown, int, int, int, int, juce::ComboBox& box)
{
    // The picture is chosen by state: pressed first, then hover, then normal. It is drawn at half
    // size from the corner, whatever size the box has, so a 170x48 picture covers 85x24, the
    // talkback combo box's size in Layout::System.
    drawHalfSize (g, isButtonDown ? comboDown : box.isMouseOver (true) ? comboOver
                                                                       : comboNormal,
                  0,
                  0);
}

void KoLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The text starts 17 px in. Because the label takes no clicks, they fall through to the box
    // and open its menu.
    label.setBounds (17, 1, box.getWidth() - 17, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
    label.setInterceptsMouseClicks (false, false);
}

void KoLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int, int, int, float, float, float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Every other style draws nothing, and the positions JUCE passes are ignored.
    if (style != juce::Slider::LinearVertical)
        return;

    // The slider's own height, not the framework's inset track, decides both the kind and the travel.
    const auto sliderHeight = slider.getHeight();
    // This uses the slider's own value-to-position mapping, unlike valueProportion, so a skewed
    // fader's cap sits where the slider maps the value.
    const auto p = slider.valueToProportionOfLength (slider.getValue());
    const auto over = slider.isMouseOver (true);
    const auto capTop = [&] (const juce::Image& reference)
    {
        // The cap picture is drawn at half height, so subtracting half its height keeps it inside
        // the slider. A 96-high slider with a 60-high cap travels 66 px: value 0 puts the top at
        // 66, 0.5 at 33 and 1 at 0.
        const auto travel = sliderHeight - reference.getHeight() / 2;
        return (int) (travel - p * travel);
    };

    // The 96-high sliders are the cue faders. Only a thumb colour whose red or blue channel is 255
    // draws a cap; red is tested first, and any other colour draws nothing.
    if (sliderHeight == 96)
    {
        const auto thumb = slider.findColour (juce::Slider::thumbColourId);
        // Both cue caps move by the cue A picture's height, so the four cue pictures have to share
        // it.
        const auto y = capTop (cueAFaderOver);
        if (thumb.getRed() == 255)
            drawHalfSizeOnBackdrop (g, slider, over ? cueAFaderOver : cueAFader, x, y);
        else if (thumb.getBlue() == 255)
            drawHalfSizeOnBackdrop (g, slider, over ? cueBFaderOver : cueBFader, x, y);
        return;
    }

    // A main fader of any other height moves by the normal main cap's height, with the hover
    // picture in the same place.
    drawHalfSizeOnBackdrop (g, slider, over ? mainFaderOver : mainFader, x, capTop (mainFader));
}

void KoLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // As JUCE draws a label, less the outline when it is transparent, as all the panel's are: JUCE
    // fills it anyway, which costs as much as a visible one.
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    // A disabled label draws its text and outline at half alpha.
    const auto alpha = label.isEnabled() ? 1.0f : 0.5f;

    if (! label.isBeingEdited())
    {
        const auto font = getLabelFont (label);
        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);
        const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        // The text may take as many lines as whole font heights fit its area, with at least one:
        // 28 px at a 12 px font allows 2.
        g.drawFittedText (label.getText(), textArea, label.getJustificationType(), juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
    }

    const auto outline = label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha);
    if (! outline.isTransparent())
    {
        g.setColour (outline);
        g.drawRect (label.getLocalBounds());
    }
}

void KoLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float, float, float, juce::Slider& slider)
{
    // Only these two exact sizes draw; a rotary slider of any other size is left blank.
    if (width == 120 && height == 120)
        drawKnob (g, x, y, width, height, slider);
    else if (width == 60 && height == 60)
        drawPanKnob (g, x, y, slider);
}

void KoLookAndFeel::drawKnob (juce::Graphics& g, int x, int y, int, int, juce::Slider& slider)
{
    // The hover ring goes under the scale, both 7 px in. A 170-wide sprite gives an 85 px frame at
    // 17 px in, ending at 102, and the shadow is drawn last from the corner so it lies over
    // everything.
    if (slider.isMouseOver (true))
        drawHalfSize (g, volumeKnobOver, x + 7, y + 7);
    drawHalfSize (g, volumeKnobScale, x + 7, y + 7);
    const auto side = volumeKnobSprite.getWidth() / 2;
    drawSpriteFrame (g, volumeKnobSprite, spriteFrame (valueProportion (slider), numFrames (volumeKnobSprite)), x + 17, y + 17, side, side);
    drawHalfSize (g, volumeKnobShadow, x, y);
}

void KoLookAndFeel::drawPanKnob (juce::Graphics& g, int x, int y, juce::Slider& slider)
{
    // The centre of the 60x60 knob, which the hover ring is centred on.
    const auto cx = (float) x + 30.0f, cy = (float) y + 30.0f;
    const juce::Image* ring = nullptr;

    if (slider.isMouseOver (true))
    {
        // Red 255 marks cue A and blue 255 cue B, tested in that order; only the exact colour 180,
        // 129, 208 marks the main pan. Any other tag gets no ring.
        const auto tag = slider.findColour (juce::Slider::rotarySliderFillColourId);
        if (tag.getRed() == 255)
            ring = &cueAPanOver;
        else if (tag.getBlue() == 255)
            ring = &cueBPanOver;
        else if (tag.getRed() == 180 && tag.getGreen() == 129 && tag.getBlue() == 208)
            ring = &mainPanOver;

        if (ring != nullptr)
        {
            // Half the drawn size is a quarter of the picture: a 100x100 ring is drawn 50 wide at
            // cx - 25, so it is centred.
            const auto r = juce::jmin ((float) ring->getWidth() / 4.0f, (float) ring->getHeight() / 4.0f);
            drawHalfSize (g, *ring, (int) (cx - r), (int) (cy - r));
        }
    }

    // The scale, the knob turned to its frame and the shadow over it: one picture per frame.
    const auto frame = spriteFrame (valueProportion (slider), numFrames (panKnobSprite));
    // The three layers go onto a transparent 60x60 picture, and the frame is captured so each
    // picture shows the knob turned to that frame.
    const auto knob = ScaledImages::composed (g, "pan knob", frame, 60, 60, juce::Colours::transparentBlack, [this, frame] (juce::Graphics& layers)
                                              {
                                                  drawHalfSize (layers, panScale, 0, 0);
                                                  // The strip is taller than it is wide, so its width
                                                  // decides. A 90-wide strip gives r = 22.5, a 44 px
                                                  // side and a corner at (int) 8.5 = 8, which centres
                                                  // the frame at 30.
                                                  const auto r = juce::jmin ((float) panKnobSprite.getWidth() / 4.0f, (float) panKnobSprite.getHeight() / 4.0f);
                                                  const auto side = 2 * (int) r;
                                                  drawSpriteFrame (layers, panKnobSprite, frame, (int) (31.0f - r), (int) (31.0f - r), side, side);
                                                  drawHalfSize (layers, panShadow, 0, 0); });

    // Over its hover ring the knob is blended; without the ring it can be composed over the backdrop.
    if (ring != nullptr)
        drawWhole (g, knob, x, y, 60, 60);
    else
        ScaledImages::drawOnBackdrop (g, slider, knob, x, y, 60, 60);
}
