/*
 * Shows the talkback microphone's input as a meter-only base with its pan hidden. A fixed white
 * INPUT caption sits above it, with a toggle that switches talkback through a
 * MonitorControllerModel. The channel model goes only to the base. The talkback button reads and
 * writes the monitor model. The monitor may be null: the button then still toggles on screen, but
 * nothing is sent and no listener is registered. The backdrop is the bare panel passed through
 * ScaledImages::composed under the "talkback strip" key.
 */
#include "Ko40TalkbackChannelComponent.h"
#include "GUI/ScaledImages.h"

#include "GUI/LayoutConstants.h"

namespace
{
void place (juce::Component& c, const Layout::Box& b) { c.setBounds (b.x, b.y, b.w, b.h); }
} // namespace

Ko40TalkbackChannelComponent::Ko40TalkbackChannelComponent (ChannelStripModel* model, MonitorControllerModel* monitorToUse)
    : juce::Component ("Ko40 Talkback Channel")
    , monitor (monitorToUse)
{
    using namespace Layout;
    panel = ScaledImages::picture (talkbackPanel_200x1280_png, talkbackPanel_200x1280_pngSize);
    base = std::make_unique<Ko40ChannelBaseComponent> (model, this);
    base->setMeterPosition (TalkbackStrip::meter.x, TalkbackStrip::meter.y);
    // The talkback input has no main pan, so the base shows only its meter and whatever else it
    // draws itself.
    base->setPanVisibility (false);

    StripControls::setUpLabel (inputLabel, StripFonts::readout());
    // The caption is fixed text and cannot be edited.
    inputLabel.setEditable (false);
    inputLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (inputLabel);

    talkbackButton.setClickingTogglesState (true);
    talkbackButton.addListener (this);
    addAndMakeVisible (talkbackButton);

    // Sizing lays the controls out, now that they all exist.
    setOpaque (true);
    // setSize lays out the label, button and base, so it runs after all three exist.
    setSize (Layout::Strip::width, Layout::Strip::height);

    // The listener is added only after the button exists, because parameterChanged writes to that
    // button.
    if (monitor != nullptr)
        monitor->addListener (this);
}

Ko40TalkbackChannelComponent::~Ko40TalkbackChannelComponent()
{
    if (monitor != nullptr)
        monitor->removeListener (this);
}

void Ko40TalkbackChannelComponent::paint (juce::Graphics& g)
{
    ScaledImages::drawWhole (g, getBackdrop (g), 0, 0, getWidth(), getHeight());
    base->paint (g);
}

juce::Image Ko40TalkbackChannelComponent::getBackdrop (juce::Graphics& g)
{
    using namespace Layout;
    return ScaledImages::composed (g, "talkback strip", 0, Strip::width, Strip::height, juce::Colours::white, [&] (juce::Graphics& layers)
                                   { ScaledImages::drawWhole (layers, panel, 0, 0, Strip::width, Strip::height); });
}

void Ko40TalkbackChannelComponent::resized()
{
    place (inputLabel, Layout::TalkbackStrip::inputLabel);
    place (talkbackButton, Layout::TalkbackStrip::talkback);
    base->resized();
}

void Ko40TalkbackChannelComponent::parameterChanged (MonitorControllerModel::Parameter parameter, const juce::var& value)
{
    // Only a bool TalkbackOn value is shown. Without dontSendNotification, the update would call
    // buttonClicked and send the same state back to the monitor.
    if (parameter == MonitorControllerModel::TalkbackOn && value.isBool())
        talkbackButton.setToggleState (value, juce::dontSendNotification);
}

void Ko40TalkbackChannelComponent::buttonClicked (juce::Button* button)
{
    // A null monitor leaves the click local to the button.
    if (button == &talkbackButton && monitor != nullptr)
        monitor->setTalkback (talkbackButton.getToggleState());
}
