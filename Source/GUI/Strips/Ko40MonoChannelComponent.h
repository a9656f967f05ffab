#pragma once

#include "GUI/ScreenArtwork.h"
#include "GUI/Strips/Ko40ChannelBaseComponent.h"
#include "GUI/Widgets/ImageButtons.h"
#include "GUI/Widgets/Labels.h"

#include <string_view>

/** One input on its own: fader, mute, solo and scribble strip over the common controls. */
class Ko40MonoChannelComponent : public juce::Component, public Ko40MonoChannelComponentImages, public juce::Button::Listener, public ChannelStripModel::Listener, public ModifierKeyButton::Listener, public ComponentMouseEvent::Listener, public juce::Label::Listener, public juce::Slider::Listener, public ScaledImages::Backdrop
{
public:
    explicit Ko40MonoChannelComponent (ChannelStripModel* model);
    ~Ko40MonoChannelComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    juce::Image getBackdrop (juce::Graphics&) override;

    void buttonClicked (juce::Button*) override;
    void buttonClicked (juce::Button*, const juce::ModifierKeys&) override;
    void parameterChanged (ChannelStripModel*, ChannelStripModel::Parameters, const juce::var&) override;
    void componentClicked (const juce::MouseEvent&) override;
    void labelTextChanged (juce::Label*) override;
    void sliderValueChanged (juce::Slider*) override;

    /** The scribble strip's length limit. */
    static constexpr int maximumNameLength = 8;

    ChannelStripModel* getModel() const { return model; }
    Ko40ChannelBaseComponent& getBase() { return *base; }
    CustomScaledFader& getFader() { return fader; }
    ChannelSoloButton& getSoloButton() { return solo; }
    ChannelMuteButton& getMuteButton() { return mute; }
    RestrictableLabel& getScribbleStrip() { return scribbleStrip; }

private:
    std::unique_ptr<Ko40ChannelBaseComponent> base;
    ChannelStripModel* model;
    ComponentMouseEvent mouseEvent;
    juce::Image analogueHeader, dawHeader, opticalHeader;
    RestrictableLabel scribbleStrip { "Scribble Strip", "DRUMMERS" };
    CustomScaledFader fader;
    ChannelSoloButton solo;
    ChannelMuteButton mute;
    juce::Image panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ko40MonoChannelComponent)
};

/** A strip's still background, `width` wide: its panel with the header of its input's type over
    the top, from the strip's set of three, composed once per size. */
juce::Image stripBackground (juce::Graphics&, std::string_view kind, int width, ChannelStripModel::InputType, const juce::Image& panel, const juce::Image& analogue, const juce::Image& digital, const juce::Image& daw);

/** The scribble strip's settings shared by the mono and stereo strips. */
void setUpScribbleStrip (RestrictableLabel&, int maximumLength);
