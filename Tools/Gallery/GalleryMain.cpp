// Renders the whole visual language of the panel into PNG files: every embedded picture, every image
// button in each state, knobs, faders and meters at several values, the message box and mock-ups of
// the screens built from the layout constants; then one contact sheet of them all.

#include "GUI/Dialogs/GenericDialogue.h"
#include "GUI/ImageInventory.h"
#include "GUI/KoLookAndFeel.h"
#include "GUI/LayoutConstants.h"
#include "GUI/Meters/CombinedMeterComponent.h"
#include "GUI/ScreenArtwork.h"
#include "GUI/Widgets/ImageButtons.h"
#include "GUI/Widgets/StatusLED.h"

#include <iostream>

namespace
{
const juce::Colour background { 0xff101113 };
const juce::Colour ink { 0xffb8bbc2 };

// Decodes embedded PNG bytes through the image cache, so asking again for the same data pointer
// returns the cached image instead of decoding twice.
juce::Image picture (const char* data, int size) { return juce::ImageCache::getFromMemory (data, size); }
// Copies the four fields of a layout box into a rectangle, so the mock-ups place controls exactly
// where the layout constants say.
juce::Rectangle<int> bounds (const Layout::Box& b) { return { b.x, b.y, b.w, b.h }; }

// Paints the component and all its children into a transparent image of the component's current
// size. A component that was never sized yields an empty image, so callers must size it first.
// Passing true ignores the component's own alpha level.
juce::Image snapshot (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

/** Tiles with captions, flowed into rows of a fixed width. */
class Sheet
{
public:
    // The title is drawn in a band at the top. The first row of tiles starts at y 40, just below
    // it.
    Sheet (juce::String titleText, int widthToUse)
        : title (std::move (titleText)), width (widthToUse) {}

    void add (const juce::Image& image, const juce::String& caption)
    {
        // A tile is as wide as its image or its caption, whichever is wider. The caption's share
        // is capped at 220 pixels, plus 4 for spacing. For example, a 100-pixel image with a
        // 300-pixel caption gives a 220-pixel tile.
        const auto tileW = juce::jmax (image.getWidth(), juce::jmin (220, juce::Font (10.0f).getStringWidth (caption) + 4));
        // The row wraps when this tile would cross the right margin. It does not wrap while the
        // row is still empty (x equals margin), so a tile wider than the sheet gets a row of its
        // own instead of wrapping forever.
        if (x + tileW > width - margin && x > margin)
            newRow();
        tiles.push_back ({ image, caption, { x, y } });
        // Each row is as tall as its tallest image plus 16 pixels for the caption line below it.
        rowHeight = juce::jmax (rowHeight, image.getHeight() + 16);
        x += tileW + margin;
    }

    // Starts a new row below the current one. Calling this on a row that is still empty only adds
    // one more margin of 12 pixels, which is how owner groups and button sets get visible gaps.
    void newRow()
    {
        y += rowHeight + margin;
        x = margin;
        rowHeight = 0;
    }

    // The height counts the last row even if it was never closed with newRow, plus a bottom
    // margin. A sheet with no tiles is 52 pixels tall and holds only the title.
    juce::Image render() const
    {
        juce::Image image (juce::Image::ARGB, width, y + rowHeight + margin, true);
        juce::Graphics g (image);
        g.fillAll (background);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font ("Zurich BdEx BT", 18.0f, juce::Font::plain));
        g.drawText (title, margin, 6, width - 2 * margin, 24, juce::Justification::centredLeft);
        g.setFont (juce::Font ("Zurich BdEx BT", 9.0f, juce::Font::plain));
        for (const auto& tile : tiles)
        {
            g.drawImageAt (tile.image, tile.position.x, tile.position.y);
            g.setColour (ink);
            // Each caption sits 2 pixels below its image on a single 12-pixel line. It is at least
            // 220 pixels wide and ends in an ellipsis when it runs too long.
            g.drawText (tile.caption, tile.position.x, tile.position.y + tile.image.getHeight() + 2, juce::jmax (tile.image.getWidth(), 220), 12, juce::Justification::topLeft, true);
        }
        return image;
    }

private:
    struct Tile
    {
        juce::Image image;
        juce::String caption;
        juce::Point<int> position;
    };

    // This one margin is used for the outer border, the gaps between tiles and the gaps between
    // rows.
    static constexpr int margin = 12;
    juce::String title;
    // x and y are where the next tile will go. rowHeight is the tallest tile in the current row so
    // far, with its caption.
    int width, x = margin, y = 40, rowHeight = 0;
    std::vector<Tile> tiles;
};

// A sprite strip is read as square frames stacked downwards, each as tall as the image is wide.
// Three frames are drawn at half size side by side: the first, the middle and the last. For
// example, a 64-pixel-wide strip with 100 frames gives a 96x32 image using frames 0, 50 and 99,
// taken from source y 0, 3200 and 6336. Anything else is simply halved, and is never smaller than
// 1 pixel.
juce::Image halfSize (const juce::Image& image, int frameCount)
{
    // Sprite strips are shown as their first, middle and last frames side by side.
    if (frameCount > 1)
    {
        const auto side = image.getWidth();
        juce::Image strip (juce::Image::ARGB, side * 3 / 2, side / 2, true);
        juce::Graphics g (strip);
        int i = 0;
        for (auto frame : { 0, frameCount / 2, frameCount - 1 })
            g.drawImage (image, (i++) * side / 2, 0, side / 2, side / 2, 0, frame * side, side, side);
        return strip;
    }
    return image.rescaled (juce::jmax (1, image.getWidth() / 2), juce::jmax (1, image.getHeight() / 2), juce::Graphics::highResamplingQuality);
}

// Walks the embedded image list in order and starts a new row whenever the owning class changes.
// No row break is made before the first owner.
Sheet pictures()
{
    Sheet sheet ("Every embedded picture, at the size it is drawn", 1800);
    juce::String owner;
    for (const auto& entry : getEmbeddedImages())
    {
        if (owner != entry.owner && owner.isNotEmpty())
            sheet.newRow();
        owner = entry.owner;
        const auto image = picture (entry.data, entry.size);
        // An image more than four times as tall as it is wide is treated as a strip of
        // height/width frames, so a 50x500 image counts as 10 frames. The width check keeps the
        // division away from zero-width images.
        const auto frames = image.getWidth() > 0 && image.getHeight() > image.getWidth() * 4 ? image.getHeight() / image.getWidth() : 1;
        sheet.add (halfSize (image, frames), juce::String (entry.owner) + " " + entry.name);
    }
    return sheet;
}

// Takes six snapshots: off then on, each idle, hovered and pressed. setState forces the look of
// that state without any mouse input. The button is captured at whatever size it already has,
// because nothing here sets its size. The set ends its row.
template <typename ButtonType>
void addButtonStates (Sheet& sheet, ButtonType& button, const juce::String& name)
{
    for (const auto on : { false, true })
        for (const auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
        {
            button.setToggleState (on, juce::dontSendNotification);
            button.setState (state);
            sheet.add (snapshot (button), name + (on ? " on " : " off ") + (state == juce::Button::buttonNormal ? "idle" : state == juce::Button::buttonOver ? "over"
                                                                                                                                                             : "down"));
        }
    sheet.newRow();
}

Sheet buttons()
{
    Sheet sheet ("Image buttons: off then on; idle, hovered, pressed", 1800);
// Each use builds a button in its own scope, with any extra constructor arguments. The button is
// destroyed right after its states are captured. The caption is the type name turned into a
// string.
#define KO40_BUTTON(Type, ...)                  \
    {                                           \
        Type button { __VA_ARGS__ };            \
        addButtonStates (sheet, button, #Type); \
    }
    KO40_BUTTON (ChannelMuteButton)
    KO40_BUTTON (ChannelSoloButton)
    KO40_BUTTON (ChannelTalkbackButton)
    KO40_BUTTON (ChannelLinkButton)
    KO40_BUTTON (AltMonButton)
    KO40_BUTTON (Cue1SoloButton)
    KO40_BUTTON (Cue2SoloButton)
    KO40_BUTTON (DimButton)
    KO40_BUTTON (MasterCutButton)
    KO40_BUTTON (MonoSumButton)
    KO40_BUTTON (PolarityInvertButton)
    KO40_BUTTON (TalkbackButton)
    KO40_BUTTON (SystemButton)
    KO40_BUTTON (ViewDAWButton)
    KO40_BUTTON (ViewMicLineButton)
    KO40_BUTTON (ViewOpticalButton)
    KO40_BUTTON (RadioButton)
    KO40_BUTTON (LoadButton)
    KO40_BUTTON (SaveButton)
    KO40_BUTTON (OkButton)
    KO40_BUTTON (UpdateButton, "Update")
    KO40_BUTTON (CancelButton)
    KO40_BUTTON (NextButton)
    KO40_BUTTON (LargeSaveButton)
    KO40_BUTTON (DeleteButton)
    KO40_BUTTON (BrowseButton)
#undef KO40_BUTTON
    OutputModeButton mode;
    // The same mode button is captured twice, once per text, giving twelve tiles in two rows.
    mode.setButtonText ("Stereo");
    addButtonStates (sheet, mode, "OutputModeButton STEREO");
    mode.setButtonText ("Mono");
    addButtonStates (sheet, mode, "OutputModeButton MONO");
    return sheet;
}

// Only the rotary fill colour is set; the look and feel decides where it appears.
void tagKnob (juce::Slider& slider, juce::Colour tag)
{
    slider.setColour (juce::Slider::rotarySliderFillColourId, tag);
}

Sheet controls()
{
    Sheet sheet ("Knobs, faders, meters, lamps, combo box and progress bar", 1800);
    // These are proportions of each control's range, from empty to full.
    const double values[] { 0.0, 0.25, 0.5, 0.75, 1.0 };

    // Each pan knob is a 60x60 rotary slider on a 0 to 1 range, so the value equals the
    // proportion. Each colour gets its own row of five.
    for (const auto& [name, tag] : { std::pair<const char*, juce::Colour> { "cue A pan", juce::Colours::red }, { "cue B pan", juce::Colours::blue }, { "main pan", juce::Colour (0xffb481d0) } })
    {
        for (auto v : values)
        {
            juce::Slider knob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
            knob.setRange (0.0, 1.0);
            knob.setValue (v);
            knob.setSize (60, 60);
            tagKnob (knob, tag);
            sheet.add (snapshot (knob), juce::String (name) + " " + juce::String (v, 2));
        }
        sheet.newRow();
    }
    // The volume knob runs from -128 to 0 dB. The proportion maps as -128 + 128 * v, so 0.25 gives
    // -96 and the caption reads "-96 dB".
    for (auto v : values)
    {
        juce::Slider knob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        knob.setRange (-128.0, 0.0);
        knob.setValue (-128.0 + 128.0 * v);
        knob.setSize (120, 120);
        sheet.add (snapshot (knob), "volume " + juce::String (-128.0 + 128.0 * v, 0) + " dB");
    }
    sheet.newRow();

    // The tuple is in the order name, thumb colour, height, width. A cue fader is therefore 25
    // wide and 96 tall, and the channel fader is 40 by 238.
    for (const auto& [name, thumb, height, width] : { std::tuple<const char*, juce::Colour, int, int> { "cue A fader", juce::Colours::red, 96, 25 }, { "cue B fader", juce::Colours::blue, 96, 25 }, { "channel fader", juce::Colours::yellow, 238, 40 } })
    {
        for (auto v : { 0.0, 0.5, 1.0 })
        {
            juce::Slider fader (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
            fader.setRange (0.0, 1.0);
            fader.setValue (v);
            fader.setColour (juce::Slider::thumbColourId, thumb);
            fader.setSize (width, height);
            // The fader is framed on a dark fill with 5 pixels on each side, so its transparent
            // track shows up against the sheet.
            juce::Image framed (juce::Image::ARGB, width + 10, height, true);
            {
                juce::Graphics g (framed);
                g.setColour (juce::Colour (0xff2a2b2f));
                g.fillRect (framed.getBounds());
                g.drawImageAt (snapshot (fader), 5, 0);
            }
            sheet.add (framed, juce::String (name) + " " + juce::String (v, 1));
        }
    }
    sheet.newRow();

    // The two loudest levels also set the peak flag. This matches the mock-ups, which light the
    // peak above -3 dB.
    for (const auto& [level, peak] : { std::pair { 0.0, 1 }, std::pair { -3.0, 1 }, std::pair { -10.0, 0 }, std::pair { -20.0, 0 }, std::pair { -40.0, 0 }, std::pair { -66.0, 0 }, std::pair { -128.0, 0 } })
    {
        CombinedMeterComponent meter;
        meter.setMeterValue (level);
        meter.setPeak (peak);
        // Both timer callbacks are called once by hand, because this program never runs a message
        // loop from which the meters' timers could fire.
        meter.getMeter().timerCallback();
        meter.timerCallback();
        // The frame is 47 pixels wide and the meter is drawn 10 pixels in, on the same dark fill
        // the faders use.
        juce::Image framed (juce::Image::ARGB, 47, 200, true);
        {
            juce::Graphics g (framed);
            g.fillAll (juce::Colour (0xff2a2b2f));
            g.drawImageAt (snapshot (meter), 10, 0);
        }
        sheet.add (framed, juce::String (level, 0) + " dB");
    }

    for (auto status : { StatusLED::off, StatusLED::sync, StatusLED::error })
    {
        StatusLED led;
        led.setStatus (status);
        // Every lamp is scaled to 28x28, whatever size it was captured at.
        sheet.add (snapshot (led).rescaled (28, 28), juce::String ("lamp ") + (status == StatusLED::off ? "off" : status == StatusLED::sync ? "sync"
                                                                                                                                            : "error"));
    }

    juce::ComboBox combo ("TalkbackCombo");
    // Item ids start at 1, so id 2 selects "Mic 1".
    combo.addItemList ({ "None", "Mic 1", "Mic 2" }, 1);
    combo.setSelectedId (2);
    combo.setSize (85, 24);
    sheet.add (snapshot (combo), "talkback combo");

    double progress = 0.42;
    // The progress bar keeps a reference to this variable, which lives until the function returns,
    // after the bar is captured. The 0.42 matches the caption.
    juce::ProgressBar bar (progress);
    bar.setPercentageDisplay (false);
    bar.setSize (302, 32);
    juce::Image framed (juce::Image::ARGB, 302, 32, true);
    {
        juce::Graphics g (framed);
        g.fillAll (juce::Colour (0xff131416));
        g.drawImageAt (snapshot (bar), 0, 0);
    }
    sheet.add (framed, "progress bar 42%");
    return sheet;
}

Sheet messageBoxes()
{
    Sheet sheet ("Message box", 1800);
    // The first dialogue hides its cancel button so only OK shows. The second keeps both buttons.
    GenericDialogueComponent complete ("FIRMWARE UPDATE COMPLETE", "THE KO40 HAS RESTARTED WITH ITS NEW FIRMWARE.");
    complete.setCancelButtonVisibility (false);
    sheet.add (snapshot (complete), "OK only");
    GenericDialogueComponent required ("FIRMWARE UPDATE REQUIRED", "THIS KO40 NEEDS A NEWER FIRMWARE BEFORE IT CAN BE USED. UPDATE NOW?");
    sheet.add (snapshot (required), "OK and Cancel");
    return sheet;
}

// ----------------------------------------------------------------------------------------------
// Mock-ups: panel pictures with the controls at the places the layout constants give.

/** A panel picture with children placed on it. */
class MockPanel : public juce::Component
{
public:
    // The panel picture is stretched to the given size, whatever its own pixel size is.
    MockPanel (juce::Image panelImage, int w, int h)
        : panel (std::move (panelImage)) { setSize (w, h); }

    void paint (juce::Graphics& g) override
    {
        g.drawImage (panel, 0, 0, getWidth(), getHeight(), 0, 0, panel.getWidth(), panel.getHeight());
        // Overlays are drawn after the panel picture, in the order they were added. Because
        // children paint after paint(), every placed control ends up above every overlay.
        for (const auto& [image, area] : overlays)
            g.drawImage (image, area.toFloat());
    }

    // Builds a child from the forwarded arguments, shows it and gives it the area. The OwnedArray
    // deletes it with the panel, so the returned reference is valid only while the panel lives.
    template <typename ComponentType, typename... Args>
    ComponentType& place (juce::Rectangle<int> area, Args&&... args)
    {
        auto* c = new ComponentType (std::forward<Args> (args)...);
        owned.add (c);
        addAndMakeVisible (c);
        c->setBounds (area);
        return *c;
    }

    // On a 0 to 1 range the proportion is the value. Callers pass a default colour for whichever
    // of thumb or fill their style does not use.
    juce::Slider& slider (juce::Rectangle<int> area, juce::Slider::SliderStyle style, double proportion, juce::Colour thumb, juce::Colour tag)
    {
        auto& s = place<juce::Slider> (area, style, juce::Slider::NoTextBox);
        s.setRange (0.0, 1.0);
        s.setValue (proportion);
        s.setColour (juce::Slider::thumbColourId, thumb);
        s.setColour (juce::Slider::rotarySliderFillColourId, tag);
        return s;
    }

    juce::Label& label (juce::Rectangle<int> area, const juce::String& text, const juce::Font& font)
    {
        // The label gets an empty component name and the given text.
        auto& l = place<juce::Label> (area, juce::String(), text);
        l.setFont (font);
        l.setJustificationType (juce::Justification::centred);
        l.setColour (juce::Label::textColourId, juce::Colours::white);
        return l;
    }

    // Stores the image handle with its target area; it is drawn at paint time, scaled to that
    // area.
    void overlay (const juce::Image& image, juce::Rectangle<int> area) { overlays.push_back ({ image, area }); }

private:
    juce::Image panel;
    std::vector<std::pair<juce::Image, juce::Rectangle<int>>> overlays;
    juce::OwnedArray<juce::Component> owned;
};

// Places the controls common to every strip. When levels is false, the two cue level faders are
// left out so the caller can place them once for a pair. The peak lamp lights only above -3 dB: -4
// stays dark and -2 lights it.
void stripBase (MockPanel& strip, const Layout::Box& cue1Level, const Layout::Box& cue2Level, const Layout::Box& cue1Pan, const Layout::Box& cue2Pan, const Layout::Box& mainPan, const Layout::Box& readout, const Layout::Box& meterBox, bool levels, double level)
{
    if (levels)
    {
        strip.slider (bounds (cue1Level), juce::Slider::LinearVertical, 0.8, juce::Colours::red, {});
        strip.slider (bounds (cue2Level), juce::Slider::LinearVertical, 0.55, juce::Colours::blue, {});
    }
    strip.slider (bounds (cue1Pan), juce::Slider::RotaryVerticalDrag, 0.3, {}, juce::Colours::red);
    strip.slider (bounds (cue2Pan), juce::Slider::RotaryVerticalDrag, 0.7, {}, juce::Colours::blue);
    strip.slider (bounds (mainPan), juce::Slider::RotaryVerticalDrag, 0.5, {}, juce::Colour (0xffb481d0));
    strip.label (bounds (readout), "- C -", juce::Font ("Zurich BlkEx BT", 9.0f, juce::Font::plain));
    auto& meter = strip.place<CombinedMeterComponent> (bounds (meterBox));
    meter.setMeterValue (level);
    meter.setPeak (level > -3.0 ? 1 : 0);
    meter.getMeter().timerCallback();
    meter.timerCallback();
}

// The header picture is drawn across the top of the panel. The solo and mute states follow from
// the level: at -4 dB solo is on and mute off, and at -70 dB mute is on and solo off. The fader
// sits at 148/178, about 0.83.
juce::Image monoStrip (const char* headerData, int headerSize, double level, const juce::String& name)
{
    using namespace Layout::Strip;
    MockPanel strip (picture (Ko40MonoChannelComponentImages::monoChannelPanel_200x1280_png, Ko40MonoChannelComponentImages::monoChannelPanel_200x1280_pngSize), width, height);
    strip.overlay (picture (headerData, headerSize), { 0, 0, width, headerHeight });
    stripBase (strip, cue1Level, cue2Level, cue1Pan, cue2Pan, mainPan, readout, meter, true, level);
    strip.place<ChannelSoloButton> (bounds (solo)).setToggleState (level > -10.0, juce::dontSendNotification);
    strip.place<ChannelMuteButton> (bounds (mute)).setToggleState (level < -60.0, juce::dontSendNotification);
    strip.slider (bounds (fader), juce::Slider::LinearVertical, 148.0 / 178.0, juce::Colours::yellow, {});
    strip.label (bounds (scribble), name, juce::Font ("delarge marker pen", 19.6f, juce::Font::plain));
    return snapshot (strip);
}

// The two sides share one pair of cue level boxes. So stripBase runs per side without them, and
// the two level faders are placed once afterwards. The left side meters at -8 dB and the right at
// -14.
juce::Image stereoStrip()
{
    using namespace Layout::StereoStrip;
    MockPanel strip (picture (Ko40StereoChannelComponentImages::stereoChannelPanel_400x1280_png, Ko40StereoChannelComponentImages::stereoChannelPanel_400x1280_pngSize), width, height);
    strip.overlay (picture (Ko40StereoChannelComponentImages::daw_header_400x16_200x8y_png, Ko40StereoChannelComponentImages::daw_header_400x16_200x8y_pngSize), { 0, 0, width, 8 });
    for (int side = 0; side < 2; ++side)
        stripBase (strip, cue1Level, cue2Level, cue1Pan[side], cue2Pan[side], mainPan[side], readout[side], meter[side], false, side == 0 ? -8.0 : -14.0);
    strip.slider (bounds (cue1Level), juce::Slider::LinearVertical, 0.7, juce::Colours::red, {});
    strip.slider (bounds (cue2Level), juce::Slider::LinearVertical, 0.4, juce::Colours::blue, {});
    strip.place<ChannelLinkButton> (bounds (Layout::StereoStrip::link)).setToggleState (true, juce::dontSendNotification);
    strip.place<ChannelSoloButton> (bounds (solo));
    strip.place<ChannelMuteButton> (bounds (mute));
    strip.slider (bounds (fader), juce::Slider::LinearVertical, 0.7, juce::Colours::yellow, {});
    strip.label (bounds (scribble), "Playback", juce::Font ("delarge marker pen", 19.6f, juce::Font::plain));
    return snapshot (strip);
}

// stripBase always places a main pan knob. Here it is found again among the children by its bounds
// and hidden. The meter uses the talkback layout box instead of the strip's. No header, solo, mute
// or fader is added.
juce::Image talkbackStrip()
{
    using namespace Layout::Strip;
    MockPanel strip (picture (Ko40TalkbackChannelComponentImages::talkbackPanel_200x1280_png, Ko40TalkbackChannelComponentImages::talkbackPanel_200x1280_pngSize), width, height);
    stripBase (strip, cue1Level, cue2Level, cue1Pan, cue2Pan, mainPan, readout, Layout::TalkbackStrip::meter, true, -22.0);
    for (auto* c : strip.getChildren())
        if (auto* s = dynamic_cast<juce::Slider*> (c); s != nullptr && s->getBounds() == bounds (mainPan))
            s->setVisible (false);
    strip.place<ChannelTalkbackButton> (bounds (Layout::TalkbackStrip::talkback)).setToggleState (true, juce::dontSendNotification);
    strip.label (bounds (Layout::TalkbackStrip::inputLabel), "INPUT", juce::Font ("Zurich BlkEx BT", 9.0f, juce::Font::plain));
    return snapshot (strip);
}

juce::Image masterSection()
{
    using namespace Layout::Master;
    // The knob scale, the knob and then its shadow layer are overlaid in that order, so the shadow
    // is painted over the knob picture.
    MockPanel master (picture (Ko40MasterSectionComponentImages::masterSectionPanel2_400x1280_png, Ko40MasterSectionComponentImages::masterSectionPanel2_400x1280_pngSize), width, height);
    master.overlay (picture (Ko40MasterSectionComponentImages::volumeKnobScale_210x210_200x970y_png, Ko40MasterSectionComponentImages::volumeKnobScale_210x210_200x970y_pngSize), bounds (knobScale));
    master.overlay (picture (VolumeKnobImages::hwvolumeknob_170x170_200x970y_png, VolumeKnobImages::hwvolumeknob_170x170_200x970y_pngSize), bounds (knob));
    master.overlay (picture (Ko40MasterSectionComponentImages::volumeKnob_shadowLayer_240x240_200x970y_png, Ko40MasterSectionComponentImages::volumeKnob_shadowLayer_240x240_200x970y_pngSize), bounds (knobShadow));
    master.slider (bounds (cue1Fader), juce::Slider::LinearVertical, 0.85, juce::Colours::red, {});
    master.slider (bounds (cue2Fader), juce::Slider::LinearVertical, 0.6, juce::Colours::blue, {});
    master.place<Cue1SoloButton> (bounds (cue1Solo));
    master.place<Cue2SoloButton> (bounds (cue2Solo)).setToggleState (true, juce::dontSendNotification);
    // The left meter at -6 dB leaves the peak dark, while the right at -2 dB lights it.
    for (const auto& [box, level] : { std::pair { leftMeter, -6.0 }, std::pair { rightMeter, -2.0 } })
    {
        auto& meter = master.place<CombinedMeterComponent> (bounds (box));
        meter.setMeterValue (level);
        meter.setPeak (level > -3.0 ? 1 : 0);
        meter.getMeter().timerCallback();
        meter.timerCallback();
    }
    master.place<ViewMicLineButton> (bounds (viewMicLine)).setToggleState (true, juce::dontSendNotification);
    master.place<ViewOpticalButton> (bounds (viewOptical));
    master.place<ViewDAWButton> (bounds (viewDaw)).setToggleState (true, juce::dontSendNotification);
    master.place<SystemButton> (bounds (Layout::Master::system));
    master.place<MonoSumButton> (bounds (mono));
    master.place<PolarityInvertButton> (bounds (polarity)).setToggleState (true, juce::dontSendNotification);
    master.place<TalkbackButton> (bounds (talkback));
    // This label reuses the mono button's x but has a fixed y of 410 and a fixed size.
    master.label ({ mono.x, 410, 45, 12 }, "F1", juce::Font ("Zurich BdEx BT", 10.0f, juce::Font::plain));
    master.place<AltMonButton> (bounds (altMon)).setToggleState (true, juce::dontSendNotification);
    master.place<DimButton> (bounds (dim)).setToggleState (true, juce::dontSendNotification);
    master.place<MasterCutButton> (bounds (cut));
    return snapshot (master);
}

// Draws one output row centred on mid, one pixel below the row's middle. The line picture starts
// 47 pixels right of the origin and is 178x6. A 50x20 number bar sits at the origin with the name
// label over it.
void routingRow (MockPanel& panel, juce::Point<int> origin, const juce::String& name, int source, bool mono)
{
    using namespace Layout::Routing;
    const auto lines = mono ? picture (Ko40OutputRoutingComponentImages::monoOutputLines_356x12_706x_png, Ko40OutputRoutingComponentImages::monoOutputLines_356x12_706x_pngSize)
                            : picture (Ko40OutputRoutingComponentImages::lines_356x12_706x_png, Ko40OutputRoutingComponentImages::lines_356x12_706x_pngSize);
    const auto mid = origin.y + rowHeight / 2 + 1;
    panel.overlay (lines, { origin.x + 47, mid - 3, 178, 6 });
    panel.overlay (picture (Ko40OutputRoutingComponentImages::numberBar_100x40_png, Ko40OutputRoutingComponentImages::numberBar_100x40_pngSize), { origin.x, mid - 10, 50, 20 });
    panel.label ({ origin.x, mid - 10, 50, 20 }, name, juce::Font (11.8f));
    // The buttons' top edge is about 48% of the way down the row, less 12 pixels.
    const auto buttonY = origin.y + juce::roundToInt (rowHeight * 0.4833) - 12;
    // Mono rows show only buttons 2 to 4, while stereo rows show all five. Only the button whose
    // index equals source is turned on, so a source outside the shown range leaves every button
    // off.
    for (int i = mono ? 2 : 0; i < 5; ++i)
        panel.place<RadioButton> ({ origin.x + sourceButtonX[i], buttonY, sourceButtonSize, sourceButtonSize }).setToggleState (i == source, juce::dontSendNotification);
}

juce::Image systemPanel()
{
    using namespace Layout::System;
    MockPanel panel (picture (Ko40SystemPanelComponentImages::systemPanel_1000x1280_png2, Ko40SystemPanelComponentImages::systemPanel_1000x1280_png2Size), width, height);
    for (const auto& [box, on] : { std::pair { opticalInAdat, true }, { opticalInSpdif, false }, { opticalOutAdat, false }, { opticalOutSpdif, true }, { clockInternal, false }, { clockOptical, true }, { monoLeft, false }, { monoCentre, true }, { monoRight, false } })
        panel.place<RadioButton> (bounds (box)).setToggleState (on, juce::dontSendNotification);
    panel.place<StatusLED> (bounds (clockLamp)).setStatus (StatusLED::sync);
    auto& combo = panel.place<juce::ComboBox> (bounds (talkbackCombo), "TalkbackCombo");
    combo.addItemList ({ "None", "Mic 1", "Mic 2" }, 1);
    combo.setSelectedId (2);
    panel.slider (bounds (dimFader), juce::Slider::LinearVertical, 0.5, juce::Colours::red, {});
    panel.slider (bounds (trimFader), juce::Slider::LinearVertical, 0.5, juce::Colours::blue, {});
    panel.label (bounds (dimReadout), "-15", juce::Font ("Zurich BlkEx BT", 9.0f, juce::Font::plain));
    panel.label (bounds (trimReadout), "0", juce::Font ("Zurich BlkEx BT", 9.0f, juce::Font::plain));

    // Each output pair gets a 60x25 mode button at its row's left edge. When firstMono is set, the
    // first pair is mono and fills two rows, labelled "1" and "2" with sources 2 and 3. Every
    // other pair fills one row labelled like "3 + 4", with source pair % 5. For example, the
    // analogue block uses rows 0 to 3. The digital block uses rows 0 to 3 with sources 0 to 3.
    const auto routing = [&panel] (const Layout::Box& area, int pairs, bool firstMono)
    {
        int row = 0;
        for (int pair = 0; pair < pairs; ++pair)
        {
            const auto y = area.y + row * Layout::Routing::rowPitch;
            auto& mode = panel.place<OutputModeButton> (juce::Rectangle<int> { area.x, y, 60, 25 });
            const auto mono = firstMono && pair == 0;
            mode.setButtonText (mono ? "Mono" : "Stereo");
            mode.setToggleState (mono, juce::dontSendNotification);
            const auto first = juce::String (pair * 2 + 1), second = juce::String (pair * 2 + 2);
            if (mono)
            {
                routingRow (panel, { area.x + Layout::Routing::rowX, y }, first, 2, true);
                routingRow (panel, { area.x + Layout::Routing::rowX, y + Layout::Routing::rowPitch }, second, 3, true);
                ++row;
            }
            else
                routingRow (panel, { area.x + Layout::Routing::rowX, y }, first + " + " + second, pair % 5, false);
            ++row;
        }
    };
    routing (analogueRouting, 3, true);
    routing (digitalRouting, 4, false);
    panel.place<SaveButton> (bounds (save));
    panel.place<LoadButton> (bounds (load));
    return snapshot (panel);
}

// Six mock-ups go into one sheet and wrap at its 1800-pixel width.
Sheet screens()
{
    Sheet sheet ("Screens put together from the pictures and the layout constants", 1800);
    sheet.add (monoStrip (Ko40MonoChannelComponentImages::analogue_header_200x16_100x8y_png, Ko40MonoChannelComponentImages::analogue_header_200x16_100x8y_pngSize, -4.0, "Vocal"), "mono strip, analogue");
    sheet.add (monoStrip (Ko40MonoChannelComponentImages::optical_header_200x16_100x8y_png, Ko40MonoChannelComponentImages::optical_header_200x16_100x8y_pngSize, -70.0, "DRUMMERS"), "mono strip, optical, muted");
    sheet.add (stereoStrip(), "stereo strip, DAW, linked");
    sheet.add (talkbackStrip(), "talkback strip");
    sheet.add (masterSection(), "master section");
    sheet.add (systemPanel(), "system panel");
    return sheet;
}

bool write (const juce::Image& image, const juce::File& file)
{
    // The old file is deleted first because a file output stream appends to an existing file
    // instead of replacing it. The result is false if the stream did not open or PNG encoding
    // failed.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}
} // namespace

int main (int argc, char** argv)
{
    // Exit code 2 is for wrong usage and 1 for a failed write.
    if (argc != 2)
    {
        std::cerr << "usage: ko40_gallery OUTPUT_FOLDER\n";
        return 2;
    }

    // The GUI initialiser must exist before any component, font or image cache is used.
    juce::ScopedJuceInitialiser_GUI juce;
    KoLookAndFeel lookAndFeel;
    // Set before any sheet is built, so every component created from here on paints with this look
    // and feel. It is cleared again before the local object is destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    // A relative argument resolves against the working directory, and an absolute one is used as
    // given. The result of creating the folder is not checked, so a failure shows up only when the
    // first write fails.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    // The order here is the order of the parts, top to bottom, on the contact sheet.
    std::vector<std::pair<juce::String, juce::Image>> parts;
    parts.emplace_back ("screens", screens().render());
    parts.emplace_back ("buttons", buttons().render());
    parts.emplace_back ("controls", controls().render());
    parts.emplace_back ("message-box", messageBoxes().render());
    parts.emplace_back ("pictures", pictures().render());

    // The contact sheet is as wide as the widest part and as tall as all parts together.
    int width = 0, height = 0;
    for (const auto& [name, image] : parts)
    {
        if (! write (image, folder.getChildFile (name + ".png")))
        {
            std::cerr << "ko40_gallery: cannot write " << folder.getChildFile (name + ".png").getFullPathName() << "\n";
            return 1;
        }
        width = juce::jmax (width, image.getWidth());
        height += image.getHeight();
    }

    // The sheet has no alpha channel and is filled with the background first, so any part narrower
    // than the widest sits on that colour.
    juce::Image sheet (juce::Image::RGB, width, height, true);
    {
        juce::Graphics g (sheet);
        g.fillAll (background);
        int y = 0;
        for (const auto& part : parts)
        {
            g.drawImageAt (part.second, 0, y);
            y += part.second.getHeight();
        }
    }
    const auto sheetFile = folder.getChildFile ("contact-sheet.png");
    if (! write (sheet, sheetFile))
    {
        std::cerr << "ko40_gallery: cannot write " << sheetFile.getFullPathName() << "\n";
        return 1;
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    std::cout << "Gallery written to " << folder.getFullPathName() << "\n";
    return 0;
}
