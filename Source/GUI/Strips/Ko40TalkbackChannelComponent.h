#pragma once

#include "GUI/ScreenArtwork.h"
#include "GUI/Strips/Ko40ChannelBaseComponent.h"
#include "GUI/Widgets/ImageButtons.h"
#include "Model/MonitorControllerModel.h"

/** The talkback microphone's input: no fader, name, mute or solo (it is silent in the main mix),
    its cue sends and pans, and the talkback switch. */
class Ko40TalkbackChannelComponent : public juce::Component, public Ko40TalkbackChannelComponentImages, public MonitorControllerModel::Listener, public juce::Button::Listener, public ScaledImages::Backdrop
{
public:
    Ko40TalkbackChannelComponent (ChannelStripModel* model, MonitorControllerModel* monitor);
    ~Ko40TalkbackChannelComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    juce::Image getBackdrop (juce::Graphics&) override;

    void parameterChanged (MonitorControllerModel::Parameter, const juce::var&) override;
    void buttonClicked (juce::Button*) override;

    Ko40ChannelBaseComponent& getBase() { return *base; }
    ChannelTalkbackButton& getTalkbackButton() { return talkbackButton; }
    juce::Label& getInputLabel() { return inputLabel; }

private:
    MonitorControllerModel* monitor;
    std::unique_ptr<Ko40ChannelBaseComponent> base;
    juce::Label inputLabel { "Input Label", "INPUT" };
    ChannelTalkbackButton talkbackButton;
    juce::Image panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ko40TalkbackChannelComponent)
};
