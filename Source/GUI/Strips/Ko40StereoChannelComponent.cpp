/*
 * Drives two channel models from one set of shared controls, while each input keeps its own pans,
 * meter and read-out through a Ko40ChannelBaseComponent per side. Edits on the shared fader, cue
 * levels, mute and name are written to the left model and then to the right one. Solo also goes to
 * both, but only the left side can take the command-key exclusive solo. In the other direction,
 * the left model alone sets what the shared controls show, and the right model supplies only the
 * name. The ComponentMouseEvent relay passes mouse events from the three sliders to this strip and
 * to both bases, so hovers and reset clicks reach all three.
 */
#include "Ko40StereoChannelComponent.h"
#include "GUI/ScaledImages.h"

#include "GUI/LayoutConstants.h"
#include "GUI/Strips/Ko40MonoChannelComponent.h"
#include "Model/DecibelConversions.h"

namespace
{
juce::Image picture (const char* data, int size) { return ScaledImages::picture (data, size); }
void place (juce::Component& c, const Layout::Box& b) { c.setBounds (b.x, b.y, b.w, b.h); }
} // namespace

Ko40StereoChannelComponent::Ko40StereoChannelComponent (ChannelStripModel* left, ChannelStripModel* right)
    : leftModel (left)
    , rightModel (right)
    , fader ("Channel Fader", &longFaderScale)
    , cue1Level ("Cue 1 Level Slider", &cueVolumeScale)
    , cue2Level ("Cue 2 Level Slider", &cueVolumeScale)
{
    using namespace Layout;
    analogueHeader = picture (analogue_header_400x16_200x8y_png, analogue_header_400x16_200x8y_pngSize);
    dawHeader = picture (daw_header_400x16_200x8y_png, daw_header_400x16_200x8y_pngSize);
    opticalHeader = picture (optical_header_400x16_200x8y_png, optical_header_400x16_200x8y_pngSize);
    panel = picture (stereoChannelPanel_400x1280_png, stereoChannelPanel_400x1280_pngSize);

    leftBase = std::make_unique<Ko40ChannelBaseComponent> (leftModel, this);
    rightBase = std::make_unique<Ko40ChannelBaseComponent> (rightModel, this);

    // Index 0 is the left input and 1 the right; every StereoStrip position table is read with
    // that index. The bases' own cue levels are hidden because the two shared cue sliders below
    // stand in for them.
    const std::pair<Ko40ChannelBaseComponent*, int> sides[] = { { leftBase.get(), 0 }, { rightBase.get(), 1 } };
    for (auto [b, i] : sides)
    {
        b->setCueLevelVisibility (false);
        b->setCue1PanPosition (StereoStrip::cue1Pan[i].x, StereoStrip::cue1Pan[i].y);
        b->setCue2PanPosition (StereoStrip::cue2Pan[i].x, StereoStrip::cue2Pan[i].y);
        b->setMeterPosition (StereoStrip::meter[i].x, StereoStrip::meter[i].y);
        b->setInfoLabelPosition (StereoStrip::readout[i].x, StereoStrip::readout[i].y);
        b->setPanPosition (StereoStrip::mainPan[i].x, StereoStrip::mainPan[i].y);
    }

    // The main fader is given 6.0 where the cue levels below get 0.0, so only the main fader
    // reaches above unity.
    StripControls::setUpFader (fader, DecibelConversions::minimumLevelDB, 6.0, StereoStrip::fader.h);
    addAndMakeVisible (fader);

    solo.setClickingTogglesState (true);
    // The strip is both kinds of listener, so the cast picks which one each button gets. Solo
    // reports to the overload that carries the modifier keys, and mute to the plain one.
    solo.addListener (static_cast<ModifierKeyButton::Listener*> (this));
    addAndMakeVisible (solo);

    mute.setClickingTogglesState (true);
    mute.addListener (static_cast<juce::Button::Listener*> (this));
    addAndMakeVisible (mute);

    const std::pair<CustomScaledFader*, juce::Colour> cueLevels[] = { { &cue1Level, StripColours::cue1Tag }, { &cue2Level, StripColours::cue2Tag } };
    for (auto [slider, tag] : cueLevels)
    {
        StripControls::setUpFader (*slider, DecibelConversions::minimumLevelDB, 0.0, StereoStrip::cue1Level.h);
        slider->setColour (juce::Slider::thumbColourId, tag);
        // This colour's alpha is zero, so the rotary fill colour draws nothing on the cue sliders.
        slider->setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0x00ff0000));
        addAndMakeVisible (slider);
    }

    setUpScribbleStrip (scribbleStrip, maximumNameLength);
    scribbleStrip.addListener (this);
    addAndMakeVisible (scribbleStrip);

    // Each of the three sliders feeds the models through sliderValueChanged. Its mouse events,
    // children included, go to the relay that serves hovers and reset clicks.
    for (auto* s : { &fader, &cue1Level, &cue2Level })
    {
        s->addListener (this);
        s->addMouseListener (&mouseEvent, true);
    }

    // Both bases show the shared sliders' values on hover.
    mouseEvent.addListener (this);
    mouseEvent.addListener (leftBase.get());
    mouseEvent.addListener (rightBase.get());

    // Sizing lays the controls out, now that they all exist.
    setOpaque (true);
    // setSize calls resized, which places every control and both bases. It must therefore come
    // after all of them exist.
    setSize (Layout::StereoStrip::width, Layout::StereoStrip::height);
    // The model listeners are added last, so no notification can reach a half-built strip.
    leftModel->addListener (this);
    rightModel->addListener (this);
}

Ko40StereoChannelComponent::~Ko40StereoChannelComponent()
{
    // The relay is removed from the sliders, but the sliders are not removed from this strip. They
    // are members and are destroyed with it.
    leftModel->removeListener (this);
    rightModel->removeListener (this);
    for (auto* s : { &fader, &cue1Level, &cue2Level })
        s->removeMouseListener (&mouseEvent);
}

void Ko40StereoChannelComponent::paint (juce::Graphics& g)
{
    // The bases are painted straight into this strip's Graphics after the backdrop, so their parts
    // land on top of it.
    ScaledImages::drawWhole (g, getBackdrop (g), 0, 0, getWidth(), getHeight());
    leftBase->paint (g);
    rightBase->paint (g);
}

juce::Image Ko40StereoChannelComponent::getBackdrop (juce::Graphics& g)
{
    // The header follows the left model's input type only. The optical header fills the
    // stripBackground parameter named for digital.
    return stripBackground (g, "stereo strip", Layout::StereoStrip::width, leftModel->getInputType(), panel, analogueHeader, opticalHeader, dawHeader);
}

void Ko40StereoChannelComponent::resized()
{
    using namespace Layout;
    place (fader, StereoStrip::fader);
    place (solo, StereoStrip::solo);
    place (mute, StereoStrip::mute);
    place (cue1Level, StereoStrip::cue1Level);
    place (cue2Level, StereoStrip::cue2Level);
    // Unlike the other controls, the scribble strip is pinned 43 pixels above the strip's bottom
    // and spans its full width. Only its height comes from the layout table.
    scribbleStrip.setBounds (0, getHeight() - 43, getWidth(), StereoStrip::scribble.h);
    leftBase->resized();
    rightBase->resized();
}

//==============================================================================
void Ko40StereoChannelComponent::sliderValueChanged (juce::Slider* slider)
{
    // One value is written to both models. For example, a fader move to -10 gives both inputs -10
    // dB, so the pair stays matched.
    const auto v = slider->getValue();

    for (auto* m : { leftModel, rightModel })
    {
        if (slider == &fader)
            m->setVolumeDB (v);
        else if (slider == &cue1Level)
            m->setCue1VolDB (v);
        else if (slider == &cue2Level)
            m->setCue2VolDB (v);
    }
}

void Ko40StereoChannelComponent::buttonClicked (juce::Button* button)
{
    // clickingTogglesState has already flipped the button by the time this runs, so the new state
    // is the one written to both models.
    if (button == &mute)
        for (auto* m : { leftModel, rightModel })
            m->setCut (mute.getToggleState());
}

void Ko40StereoChannelComponent::buttonClicked (juce::Button* button, const juce::ModifierKeys& modifiers)
{
    if (button != &solo)
        return;

    // Only the left input solos exclusively, or it would clear its own partner's solo.
    leftModel->setSolo (solo.getToggleState(), modifiers.isCommandDown());
    // The right side follows the same on or off state, but never exclusively.
    rightModel->setSolo (solo.getToggleState(), false);
}

void Ko40StereoChannelComponent::labelTextChanged (juce::Label* label)
{
    // The same text names both inputs. The label is set up in the constructor with
    // maximumNameLength as its limit.
    if (label == &scribbleStrip)
        for (auto* m : { leftModel, rightModel })
            m->setName (scribbleStrip.getText());
}

void Ko40StereoChannelComponent::componentClicked (const juce::MouseEvent& e)
{
    // Only clicks that Ko40ChannelBaseComponent counts as resets are handled. The clicked slider
    // is then set to 0 dB in both models. Its own position updates through the left model's
    // notification.
    if (! Ko40ChannelBaseComponent::isResetClick (e))
        return;

    for (auto* m : { leftModel, rightModel })
    {
        if (e.eventComponent == &fader)
            m->setVolumeDB (0.0);
        else if (e.eventComponent == &cue1Level)
            m->setCue1VolDB (0.0);
        else if (e.eventComponent == &cue2Level)
            m->setCue2VolDB (0.0);
    }
}

void Ko40StereoChannelComponent::parameterChanged (ChannelStripModel* model, ChannelStripModel::Parameters parameter, const juce::var& value)
{
    // Only the name is taken from the right model. The left model's Name notification falls to the
    // default case below, so the label shows the name the right model reports.
    if (model == rightModel)
    {
        if (parameter == ChannelStripModel::Name && value.isString())
            scribbleStrip.setText (value.toString(), juce::dontSendNotification);
        return;
    }

    if (model != leftModel)
        return;

    // Values of an unexpected type are ignored. dontSendNotification stops each update from
    // re-entering sliderValueChanged or buttonClicked and writing back to both models.
    switch (parameter)
    {
        case ChannelStripModel::Volume:
            if (value.isDouble())
                fader.setValue (value, juce::dontSendNotification);
            break;
        case ChannelStripModel::Cue1Volume:
            if (value.isDouble())
                cue1Level.setValue (value, juce::dontSendNotification);
            break;
        case ChannelStripModel::Cue2Volume:
            if (value.isDouble())
                cue2Level.setValue (value, juce::dontSendNotification);
            break;
        case ChannelStripModel::Cut:
            if (value.isBool())
                mute.setToggleState (value, juce::dontSendNotification);
            break;
        case ChannelStripModel::Solo:
            if (value.isBool())
                solo.setToggleState (value, juce::dontSendNotification);
            break;
        default:
            break;
    }
}
