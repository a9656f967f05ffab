#pragma once

#include "GUI/Meters/CombinedMeterComponent.h"
#include "GUI/Widgets/ComponentMouseEvent.h"
#include "Model/ChannelStripModel.h"
#include "Model/CustomScaledFader.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The controls every strip has for one input: cue levels and pans, the main pan, the value
    read-out and the meter. Not a component itself: it puts its controls into the strip that owns
    it, which calls resized() and paint() from its own. */
class Ko40ChannelBaseComponent : public ChannelStripModel::Listener, public juce::Slider::Listener, public ComponentMouseEvent::Listener, public CombinedMeterComponent::Listener
{
public:
    Ko40ChannelBaseComponent (ChannelStripModel* model, juce::Component* parent);
    ~Ko40ChannelBaseComponent() override;

    void parameterChanged (ChannelStripModel*, ChannelStripModel::Parameters, const juce::var&) override;
    void componentClicked (const juce::MouseEvent&) override;
    void componentMouseEnter (const juce::MouseEvent&) override;
    void componentMouseExit (const juce::MouseEvent&) override;
    void clearPeaks() override;
    virtual void paint (juce::Graphics&) {}
    virtual void resized();
    void sliderValueChanged (juce::Slider*) override;

    void setMeterPosition (int x, int y) { meterPosition = { x, y }; }
    void setCue1PanPosition (int x, int y) { cue1PanPosition = { x, y }; }
    void setCue2PanPosition (int x, int y) { cue2PanPosition = { x, y }; }
    void setInfoLabelPosition (int x, int y) { infoLabelPosition = { x, y }; }
    void setPanPosition (int x, int y) { panPosition = { x, y }; }

    void setCueLevelVisibility (bool shouldBeVisible);
    void setPanVisibility (bool shouldBeVisible);

    /** The read-out's text, set without notification. */
    void setInfoBox (const juce::String& text, bool unused = false);

    /** "- C -" at the centre, "L0" to "L100" and "R0" to "R100" either side, empty beyond 1. */
    static juce::String panValueToText (float value);
    /** A level as the read-out shows it: two decimals. */
    static juce::String levelToText (double dB) { return juce::String (dB, 2); }

    /** A click that resets a control: Alt held, or a double click (many window managers take Alt-click). */
    static bool isResetClick (const juce::MouseEvent& e) { return e.mods.isAltDown() || e.getNumberOfClicks() >= 2; }

    ChannelStripModel* getModel() const { return model; }
    CombinedMeterComponent& getMeter() { return meter; }
    SteppedSlider& getCue1Pan() { return cue1Pan; }
    SteppedSlider& getCue2Pan() { return cue2Pan; }
    CustomScaledFader& getCue1Level() { return cue1Level; }
    CustomScaledFader& getCue2Level() { return cue2Level; }
    SteppedSlider& getPan() { return mainPan; }
    juce::Label& getInfoLabel() { return infoLabel; }

private:
    /** The slider an event came from: the component itself or the slider it is part of. */
    static juce::Slider* sliderOf (juce::Component*);
    /** What the read-out shows when no control is hovered: the pan that is on show. */
    juce::String restingText() const;
    bool isTalkbackInput() const { return model->getMode() == ChannelStripModel::Talkback; }

    ChannelStripModel* model;
    CombinedMeterComponent meter;
    SteppedSlider cue1Pan { "Cue 1 Pan Slider" };
    SteppedSlider cue2Pan { "Cue 2 Pan Slider" };
    juce::Point<int> meterPosition { 37, 380 };
    juce::Point<int> cue1PanPosition { 40, 34 };
    juce::Point<int> cue2PanPosition { 40, 145 };
    juce::Point<int> infoLabelPosition { 30, 227 };
    juce::Point<int> panPosition { 20, 243 };
    bool panShown = true;
    ComponentMouseEvent mouseEvent;
    CustomScaledFader cue1Level;
    CustomScaledFader cue2Level;
    SteppedSlider mainPan { "Pan Slider" };
    juce::Label infoLabel { "Info Label", "-127" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ko40ChannelBaseComponent)
};

namespace StripColours
{
// Colour tags: the look and feel picks the cue 1, cue 2 or main artwork by them.
const juce::Colour knobThumb { 0xff4c4cd8 };
const juce::Colour mainPanTag { 0xffb481d0 };
const juce::Colour cue1Tag { 0xffff0000 };
const juce::Colour cue2Tag { 0xff0000ff };
} // namespace StripColours

namespace StripFonts
{
inline juce::Font readout() { return juce::Font ("Zurich BlkEx BT", 9.0f, juce::Font::plain); }
inline juce::Font scribble() { return juce::Font ("delarge marker pen", 19.6f, juce::Font::plain); }
} // namespace StripFonts

namespace StripControls
{
/** A knob of 0 to 1 with the given fill tag. */
void setUpPan (juce::Slider&, juce::Colour fillTag);
/** A vertical fader of its law: no text box, no jump to the mouse, its own height as sensitivity. */
void setUpFader (juce::Slider&, double minimum, double maximum, int height);
/** A label whose in-place editor writes black on transparent. */
void setUpLabel (juce::Label&, const juce::Font&);
/** The model's value shown, unless the user holds the slider: its echo must not pull it back. */
void follow (juce::Slider&, double value);
} // namespace StripControls
