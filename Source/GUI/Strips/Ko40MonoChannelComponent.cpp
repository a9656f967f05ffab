/*
 * Draws and runs one mono input strip. It adds a fader, solo and cut buttons and a
 * double-click-editable name strip to the shared controls of a Ko40ChannelBaseComponent it owns.
 * User actions write to the ChannelStripModel. Model changes come back through parameterChanged
 * and are shown without notification. The background is the panel with a header picked by the
 * model's input type, redrawn on each paint.
 */
#include "Ko40MonoChannelComponent.h"
#include "GUI/ScaledImages.h"

#include "GUI/LayoutConstants.h"
#include "Model/DecibelConversions.h"

namespace
{
const juce::Colour scribbleInk { 0xffeeeeee };

// Every picture of the strip goes through ScaledImages.
juce::Image picture (const char* data, int size) { return ScaledImages::picture (data, size); }
} // namespace

// Draws the panel, then one header over its top strip. An analogue input gets the analogue header,
// a digital input the digital one, and any other type the DAW header. The kind and the type go to
// ScaledImages::composed with the drawing.
juce::Image stripBackground (juce::Graphics& g, std::string_view kind, int width, ChannelStripModel::InputType type, const juce::Image& panel, const juce::Image& analogue, const juce::Image& digital, const juce::Image& daw)
{
    using namespace Layout;
    return ScaledImages::composed (g, kind, (int) type, width, Strip::height, juce::Colours::white, [&] (juce::Graphics& layers)
                                   {
                                       ScaledImages::drawWhole (layers, panel, 0, 0, width, Strip::height);
                                       const auto& header = type == ChannelStripModel::AnalogueInput  ? analogue
                                                            : type == ChannelStripModel::DigitalInput ? digital
                                                                                                      : daw;
                                       ScaledImages::drawWhole (layers, header, 0, 0, width, Strip::headerHeight); });
}

void setUpScribbleStrip (RestrictableLabel& label, int maximumLength)
{
    StripControls::setUpLabel (label, StripFonts::scribble());
    // The panel's writing area is dark: black marker would hardly read on it, shown or being edited.
    for (int id : { (int) juce::Label::textColourId, (int) juce::Label::textWhenEditingColourId, (int) juce::TextEditor::textColourId })
        label.setColour (id, scribbleInk);
    label.setColour (juce::TextEditor::highlightColourId, scribbleInk.withAlpha (0.3f));
    label.setColour (juce::CaretComponent::caretColourId, scribbleInk);
    // Double-click edits (a single click is too easy to make by accident); leaving the editor keeps the text.
    label.setEditable (false, true, false);
    // The length limit caps how many characters a name can have.
    label.setInputRestrictions (maximumLength, {});
}

Ko40MonoChannelComponent::Ko40MonoChannelComponent (ChannelStripModel* modelToUse)
    : juce::Component ("Ko40 Mono Channel")
    , model (modelToUse)
    , fader ("Channel Fader", &longFaderScale)
{
    using namespace Layout;
    // The optical header picture serves as the digital one when the backdrop is drawn.
    analogueHeader = picture (analogue_header_200x16_100x8y_png, analogue_header_200x16_100x8y_pngSize);
    dawHeader = picture (daw_header_200x16_100x8y_png, daw_header_200x16_100x8y_pngSize);
    opticalHeader = picture (optical_header_200x16_100x8y_png, optical_header_200x16_100x8y_pngSize);
    panel = picture (monoChannelPanel_200x1280_png, monoChannelPanel_200x1280_pngSize);

    // Given this strip as parent, so the shared controls become its children.
    base = std::make_unique<Ko40ChannelBaseComponent> (model, this);
    base->setMeterPosition (Strip::meter.x, Strip::meter.y);

    setUpScribbleStrip (scribbleStrip, maximumNameLength);
    scribbleStrip.addListener (this);
    addAndMakeVisible (scribbleStrip);

    // The channel fader runs from the lowest level up to +6 dB.
    StripControls::setUpFader (fader, DecibelConversions::minimumLevelDB, 6.0, Strip::fader.h);
    fader.addListener (this);
    addAndMakeVisible (fader);

    solo.setClickingTogglesState (true);
    // This class is both kinds of button listener, so the casts pick which one each button calls.
    // Solo gets the two-argument buttonClicked with the modifier keys, mute the plain one.
    solo.addListener (static_cast<ModifierKeyButton::Listener*> (this));
    addAndMakeVisible (solo);

    mute.setClickingTogglesState (true);
    mute.addListener (static_cast<juce::Button::Listener*> (this));
    addAndMakeVisible (mute);

    // The base hears the fader's hover too, for its read-out.
    mouseEvent.addListener (this);
    mouseEvent.addListener (base.get());
    fader.addMouseListener (&mouseEvent, true);

    // Sizing lays the controls out, now that they all exist.
    setOpaque (true);
    setSize (Layout::Strip::width, Layout::Strip::height);
    // Registered after every control exists, so a model change can reach them all.
    model->addListener (this);
}

Ko40MonoChannelComponent::~Ko40MonoChannelComponent()
{
    model->removeListener (this);
    fader.removeMouseListener (&mouseEvent);
}

void Ko40MonoChannelComponent::paint (juce::Graphics& g)
{
    // Backdrop first, then the base's paint on top (which does nothing unless overridden).
    ScaledImages::drawWhole (g, getBackdrop (g), 0, 0, getWidth(), getHeight());
    base->paint (g);
}

juce::Image Ko40MonoChannelComponent::getBackdrop (juce::Graphics& g)
{
    return stripBackground (g, "mono strip", Layout::Strip::width, model->getInputType(), panel, analogueHeader, opticalHeader, dawHeader);
}

void Ko40MonoChannelComponent::resized()
{
    using namespace Layout;
    // The name strip sits 43 pixels above the bottom edge, across the whole width.
    scribbleStrip.setBounds (0, getHeight() - 43, getWidth(), Strip::scribble.h);
    fader.setBounds (Strip::fader.x, Strip::fader.y, Strip::fader.w, Strip::fader.h);
    solo.setBounds (Strip::solo.x, Strip::solo.y, Strip::solo.w, Strip::solo.h);
    mute.setBounds (Strip::mute.x, Strip::mute.y, Strip::mute.w, Strip::mute.h);
    base->resized();
}

//==============================================================================
void Ko40MonoChannelComponent::buttonClicked (juce::Button* button)
{
    if (button == &mute)
        model->setCut (mute.getToggleState());
}

void Ko40MonoChannelComponent::buttonClicked (juce::Button* button, const juce::ModifierKeys& modifiers)
{
    if (button == &solo)
        model->setSolo (solo.getToggleState(), modifiers.isCommandDown());
}

void Ko40MonoChannelComponent::labelTextChanged (juce::Label* label)
{
    if (label == &scribbleStrip)
        model->setName (scribbleStrip.getText());
}

void Ko40MonoChannelComponent::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &fader)
        model->setVolumeDB (fader.getValue());
}

void Ko40MonoChannelComponent::componentClicked (const juce::MouseEvent& e)
{
    // Only the fader itself counts here. The base hears the same click, but it finds a slider that
    // is not one of its own and changes nothing.
    if (e.eventComponent == &fader && Ko40ChannelBaseComponent::isResetClick (e))
        model->setVolumeDB (0.0);
}

void Ko40MonoChannelComponent::parameterChanged (ChannelStripModel*, ChannelStripModel::Parameters parameter, const juce::var& value)
{
    switch (parameter)
    {
        case ChannelStripModel::Volume:
            if (value.isDouble())
                StripControls::follow (fader, value);
            break;
        case ChannelStripModel::Cut:
            if (value.isBool())
                mute.setToggleState (value, juce::dontSendNotification);
            break;
        case ChannelStripModel::Solo:
            if (value.isBool())
                solo.setToggleState (value, juce::dontSendNotification);
            break;
        case ChannelStripModel::Name:
            if (value.isString())
                scribbleStrip.setText (value.toString(), juce::dontSendNotification);
            break;
        default:
            break;
    }
}
