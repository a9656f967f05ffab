/*
 * Declares the linked stereo strip that joins two ChannelStripModels under one fader, mute, solo,
 * name and pair of cue levels, with a base component for each side. The models are held as raw
 * pointers and the destructor deregisters from both. Both models must therefore outlive the strip.
 * The getters hand out the inner controls and bases by reference.
 */
#pragma once

#include "GUI/ScreenArtwork.h"
#include "GUI/Strips/Ko40ChannelBaseComponent.h"
#include "GUI/Widgets/ImageButtons.h"
#include "GUI/Widgets/Labels.h"

/** A linked pair: one fader, mute, solo, name and pair of cue levels for both inputs, over each
    input's own pans, read-out and meter. */
class Ko40StereoChannelComponent : public juce::Component, public Ko40StereoChannelComponentImages, public juce::Button::Listener, public ChannelStripModel::Listener, public ModifierKeyButton::Listener, public ComponentMouseEvent::Listener, public juce::Slider::Listener, public juce::Label::Listener, public ScaledImages::Backdrop
{
public:
    /* The left and right models must not be null. The constructor and destructor dereference both
       without a check. */
    Ko40StereoChannelComponent (ChannelStripModel* left, ChannelStripModel* right);
    ~Ko40StereoChannelComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    juce::Image getBackdrop (juce::Graphics&) override;

    void buttonClicked (juce::Button*) override;
    void buttonClicked (juce::Button*, const juce::ModifierKeys&) override;
    void parameterChanged (ChannelStripModel*, ChannelStripModel::Parameters, const juce::var&) override;
    void componentClicked (const juce::MouseEvent&) override;
    void labelTextChanged (juce::Label*) override;
    void sliderValueChanged (juce::Slider*) override;

    /** The scribble strip's length limit: as long as a model keeps a name. */
    static constexpr int maximumNameLength = ChannelStripModel::maximumNameLength;

    /* These references stay valid for the strip's lifetime. The bases exist from the end of the
       constructor onwards. */
    Ko40ChannelBaseComponent& getLeftBase() { return *leftBase; }
    Ko40ChannelBaseComponent& getRightBase() { return *rightBase; }
    CustomScaledFader& getFader() { return fader; }
    ChannelSoloButton& getSoloButton() { return solo; }
    ChannelMuteButton& getMuteButton() { return mute; }
    CustomScaledFader& getCue1Level() { return cue1Level; }
    CustomScaledFader& getCue2Level() { return cue2Level; }
    RestrictableLabel& getScribbleStrip() { return scribbleStrip; }

private:
    ChannelStripModel* leftModel;
    ChannelStripModel* rightModel;
    /* The bases are built in the constructor body because each one is given this strip. They are
       created before setSize first lays them out. */
    std::unique_ptr<Ko40ChannelBaseComponent> leftBase, rightBase;
    ComponentMouseEvent mouseEvent;
    juce::Image analogueHeader, dawHeader, opticalHeader;
    CustomScaledFader fader;
    ChannelSoloButton solo;
    ChannelMuteButton mute;
    CustomScaledFader cue1Level;
    CustomScaledFader cue2Level;
    /* The placeholder text stays only until the right model reports a name. */
    RestrictableLabel scribbleStrip { "Scribble Strip", "label text" };
    juce::Image panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ko40StereoChannelComponent)
};
