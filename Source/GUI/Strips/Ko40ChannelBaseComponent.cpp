/*
 * Builds and runs the controls each strip has for one input: three pan knobs, two cue-level
 * faders, a value read-out and a meter. It adds them to the owning strip rather than to itself.
 * User moves go from sliderValueChanged to the model. Model changes come back through
 * parameterChanged and are shown without notification, so they are not sent back again. A mouse
 * watcher on the sliders shows a hovered value in the read-out, restores the resting pan text on
 * exit, and resets a control on a reset click.
 */
#include "Ko40ChannelBaseComponent.h"

#include "GUI/LayoutConstants.h"
#include "Model/DecibelConversions.h"

void StripControls::setUpPan (juce::Slider& slider, juce::Colour fillTag)
{
    // An interval of 0 makes the knob continuous.
    slider.setRange (0.0, 1.0, 0.0);
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
    slider.setColour (juce::Slider::thumbColourId, StripColours::knobThumb);
    slider.setColour (juce::Slider::rotarySliderFillColourId, fillTag);
}

void StripControls::setUpFader (juce::Slider& slider, double minimum, double maximum, int height)
{
    slider.setRange (minimum, maximum, 0.0);
    slider.setSliderStyle (juce::Slider::LinearVertical);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
    slider.setSliderSnapsToMousePosition (false);
    // Dragging across the fader's own height in pixels sweeps its whole range.
    slider.setMouseDragSensitivity (height);
}

void StripControls::follow (juce::Slider& slider, double value)
{
    // getThumbBeingDragged() is -1 when no thumb is held.
    if (slider.getThumbBeingDragged() < 0)
        slider.setValue (value, juce::dontSendNotification);
}

void StripControls::setUpLabel (juce::Label& label, const juce::Font& font)
{
    label.setFont (font);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textWhenEditingColourId, juce::Colours::black);
    label.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colours::transparentBlack);
    label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
}

//==============================================================================
Ko40ChannelBaseComponent::Ko40ChannelBaseComponent (ChannelStripModel* modelToUse, juce::Component* parent)
    : model (modelToUse)
    , cue1Level ("Cue 1 Volume Slider", &cueVolumeScale)
    , cue2Level ("Cue 2 Volume Slider", &cueVolumeScale)
{
    StripControls::setUpPan (mainPan, StripColours::mainPanTag);
    // The cue faders run from the lowest level up to 0 dB, with no gain above it.
    StripControls::setUpFader (cue1Level, DecibelConversions::minimumLevelDB, 0.0, Layout::Strip::cue1Level.h);
    StripControls::setUpFader (cue2Level, DecibelConversions::minimumLevelDB, 0.0, Layout::Strip::cue2Level.h);
    cue1Level.setColour (juce::Slider::thumbColourId, StripColours::cue1Tag);
    cue2Level.setColour (juce::Slider::thumbColourId, StripColours::cue2Tag);
    StripControls::setUpLabel (infoLabel, StripFonts::readout());
    infoLabel.setEditable (false);
    StripControls::setUpPan (cue1Pan, StripColours::cue1Tag);
    StripControls::setUpPan (cue2Pan, StripColours::cue2Tag);

    for (auto* c : std::initializer_list<juce::Component*> { &mainPan, &cue1Level, &cue2Level, &infoLabel, &cue1Pan, &cue2Pan, &meter })
        parent->addAndMakeVisible (c);

    for (auto* s : std::initializer_list<juce::Slider*> { &mainPan, &cue1Level, &cue2Level, &cue1Pan, &cue2Pan })
        s->addListener (this);

    meter.setMeterValue (DecibelConversions::minimumLevelDB);
    meter.addListener (this);

    mouseEvent.addListener (this);
    // The true flag also delivers events from each slider's child components; sliderOf maps them
    // back to the slider.
    for (auto* s : std::initializer_list<juce::Component*> { &mainPan, &cue1Pan, &cue2Pan, &cue1Level, &cue2Level })
        s->addMouseListener (&mouseEvent, true);

    // Places the controls at their default positions. The owning strip may move them with the
    // setters and lay them out again.
    resized();

    // Registered last, once every control that parameterChanged writes to is set up.
    if (model != nullptr)
        model->addListener (this);
}

Ko40ChannelBaseComponent::~Ko40ChannelBaseComponent()
{
    if (model != nullptr)
        model->removeListener (this);

    for (auto* s : std::initializer_list<juce::Component*> { &mainPan, &cue1Pan, &cue2Pan, &cue1Level, &cue2Level })
        s->removeMouseListener (&mouseEvent);

    meter.removeListener (this);
}

//==============================================================================
void Ko40ChannelBaseComponent::parameterChanged (ChannelStripModel*, ChannelStripModel::Parameters parameter, const juce::var& value)
{
    if (parameter == ChannelStripModel::Peak)
    {
        // Peaks arrive as ints. Every other parameter handled here must be a double.
        if (value.isInt())
            meter.setPeak (value);
        return;
    }

    if (! value.isDouble())
        return;

    const auto v = (double) value;

    switch (parameter)
    {
        case ChannelStripModel::Cue1Pan:
            // Set without notification, so sliderValueChanged does not write the value back to the
            // model.
            cue1Pan.setValue (v, juce::dontSendNotification);
            setInfoBox (panValueToText ((float) v));
            break;
        case ChannelStripModel::Cue2Pan:
            cue2Pan.setValue (v, juce::dontSendNotification);
            setInfoBox (panValueToText ((float) v));
            break;
        case ChannelStripModel::Pan:
            mainPan.setValue (v, juce::dontSendNotification);
            // A talkback input's main pan is hidden; its read-out keeps the cue pans.
            if (! isTalkbackInput())
                setInfoBox (panValueToText ((float) v));
            break;
        case ChannelStripModel::MeterValue:
            meter.setMeterValue (v);
            break;
        case ChannelStripModel::Cue1Volume:
            // The cue faders go through follow, so a fader in the user's hand is not pulled back
            // by the model's echo.
            StripControls::follow (cue1Level, v);
            setInfoBox (levelToText (v));
            break;
        case ChannelStripModel::Cue2Volume:
            StripControls::follow (cue2Level, v);
            setInfoBox (levelToText (v));
            break;
        // The base has no volume fader; a volume change only updates the read-out.
        case ChannelStripModel::Volume:
            if (! isTalkbackInput())
                setInfoBox (levelToText (v));
            break;
        default:
            break;
    }
}

void Ko40ChannelBaseComponent::sliderValueChanged (juce::Slider* slider)
{
    const auto v = slider->getValue();

    if (slider == &mainPan)
        model->setPan (v);
    else if (slider == &cue1Level)
        model->setCue1VolDB (v);
    else if (slider == &cue2Level)
        model->setCue2VolDB (v);
    else if (slider == &cue1Pan)
        model->setCue1Pan (v);
    else if (slider == &cue2Pan)
        model->setCue2Pan (v);
}

//==============================================================================
juce::Slider* Ko40ChannelBaseComponent::sliderOf (juce::Component* component)
{
    // Walks up from the event's component. A click on a slider's inner part still finds the
    // slider, and the search ends with null at the top of the hierarchy.
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
        if (auto* slider = dynamic_cast<juce::Slider*> (c))
            return slider;
    return nullptr;
}

void Ko40ChannelBaseComponent::componentClicked (const juce::MouseEvent& e)
{
    if (! isResetClick (e))
        return;

    auto* slider = sliderOf (e.eventComponent);

    // Resets go through the model, which sends the new value back to the control. Pans return to
    // centre (0.5), cue levels to 0 dB.
    if (slider == &mainPan)
        model->setPan (0.5);
    else if (slider == &cue1Pan)
        model->setCue1Pan (0.5);
    else if (slider == &cue2Pan)
        model->setCue2Pan (0.5);
    else if (slider == &cue1Level)
        model->setCue1VolDB (0.0);
    else if (slider == &cue2Level)
        model->setCue2VolDB (0.0);
}

void Ko40ChannelBaseComponent::componentMouseEnter (const juce::MouseEvent& e)
{
    auto* slider = sliderOf (e.eventComponent);

    if (slider == nullptr)
        return;

    if (slider == &mainPan || slider == &cue1Pan || slider == &cue2Pan)
    {
        setInfoBox (panValueToText ((float) slider->getValue()));
        return;
    }

    const auto name = slider->getName();
    // The name check also covers sliders the strip owns, such as the mono strip's "Channel Fader",
    // whose hover this base hears too.
    if (slider == &cue1Level || slider == &cue2Level || name == "Cue 1 Level Slider" || name == "Cue 2 Level Slider" || name == "Channel Fader")
        setInfoBox (levelToText (slider->getValue()));
}

void Ko40ChannelBaseComponent::componentMouseExit (const juce::MouseEvent& e)
{
    if (sliderOf (e.eventComponent) != nullptr)
        setInfoBox (restingText());
}

juce::String Ko40ChannelBaseComponent::restingText() const
{
    // With the main pan hidden, or on a talkback input, the cue 2 pan stands in for it.
    if (! panShown || isTalkbackInput())
        return panValueToText ((float) cue2Pan.getValue());

    return panValueToText ((float) mainPan.getValue());
}

void Ko40ChannelBaseComponent::clearPeaks()
{
    model->clearAllPeaks();
}

//==============================================================================
void Ko40ChannelBaseComponent::resized()
{
    using namespace Layout;
    // Positions come from the setters or their defaults; sizes come from the layout.
    mainPan.setBounds (panPosition.x, panPosition.y, Strip::mainPan.w, Strip::mainPan.h);
    cue1Level.setBounds (Strip::cue1Level.x, Strip::cue1Level.y, Strip::cue1Level.w, Strip::cue1Level.h);
    cue2Level.setBounds (Strip::cue2Level.x, Strip::cue2Level.y, Strip::cue2Level.w, Strip::cue2Level.h);
    infoLabel.setBounds (infoLabelPosition.x, infoLabelPosition.y, Strip::readout.w, Strip::readout.h);
    cue1Pan.setBounds (cue1PanPosition.x, cue1PanPosition.y, Strip::cue1Pan.w, Strip::cue1Pan.h);
    cue2Pan.setBounds (cue2PanPosition.x, cue2PanPosition.y, Strip::cue2Pan.w, Strip::cue2Pan.h);
    meter.setBounds (meterPosition.x, meterPosition.y, Meter::width, Meter::height);
}

void Ko40ChannelBaseComponent::setCueLevelVisibility (bool shouldBeVisible)
{
    cue1Level.setVisible (shouldBeVisible);
    cue2Level.setVisible (shouldBeVisible);
}

void Ko40ChannelBaseComponent::setPanVisibility (bool shouldBeVisible)
{
    // Remembered for restingText, which cannot ask a hidden slider.
    panShown = shouldBeVisible;
    mainPan.setVisible (shouldBeVisible);
}

void Ko40ChannelBaseComponent::setInfoBox (const juce::String& text, bool)
{
    infoLabel.setText (text, juce::dontSendNotification);
}

// The value is truncated, not rounded. 0.25 gives 100 - 50 = "L50" and 0.75 gives 200 x 0.25 =
// "R50". Just off centre, 0.499 gives "L0". Below 0 the left number passes 100: -0.1 gives "L120".
juce::String Ko40ChannelBaseComponent::panValueToText (float value)
{
    if (value == 0.5f)
        return "- C -";

    if (value < 0.5f)
        return "L" + juce::String ((int) (100.0f - 200.0f * value));

    if (value <= 1.0f)
        return "R" + juce::String ((int) (200.0f * (value - 0.5f)));

    return {};
}
