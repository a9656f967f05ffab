#pragma once

#include "GUI/Widgets/ImageButtons.h"
#include "Model/ChannelStripModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MonitorControllerModel;

/** One pair of mixer inputs, 200 x 640: two mono strips, a linked stereo strip, or a talkback
    strip beside a mono strip, with the stereo-link button between the halves. */
class ChannelStripContainer : public juce::Component, public juce::Button::Listener, public ChannelStripModel::Listener, private juce::ChangeListener
{
public:
    enum ViewFormat
    {
        None = -1,
        TwoMono = 0,
        Stereo = 1,
        TalkbackLeft = 2,
        TalkbackRight = 3
    };

    ChannelStripContainer (ChannelStripModel* left, ChannelStripModel* right, MonitorControllerModel* monitor);
    ~ChannelStripContainer() override;

    /** Builds the strips of a format (sliding between mono and stereo) and sets the link button from it. */
    void setViewFormat (int newFormat);
    int getViewFormat() const { return viewFormat; }

    /** Shows the format of the two models' modes, for modes set without notification (a restored
        state or preset). Nothing is rebuilt when the format is already shown. */
    void refreshFromModes();

    /** The format a pair of modes is shown in: a talkback input beside a mono strip, stereo when
        the left input is linked, otherwise two mono strips. */
    static int formatForModes (ChannelStripModel::Mode left, ChannelStripModel::Mode right);

    ChannelLinkButton& getLinkButton() { return linkButton; }
    ChannelStripModel* getLeftModel() const { return leftModel; }
    ChannelStripModel* getRightModel() const { return rightModel; }

    /** The strips in the slots (the stereo one may be behind the mono ones, or none). */
    juce::Component* getLeftStrip() const { return leftStrip.get(); }
    juce::Component* getRightStrip() const { return rightStrip.get(); }
    juce::Component* getStereoStrip() const { return stereoStrip.get(); }
    juce::ComponentAnimator& getAnimator() { return animator; }

    void animateStereoToMono (juce::Component* left, juce::Component* right);
    void animateMonoToStereo();

    void buttonClicked (juce::Button*) override;
    void parameterChanged (ChannelStripModel*, ChannelStripModel::Parameters, const juce::var&) override;
    void resized() override {}

private:
    void showFormat (int newFormat, bool animate);
    /** Once the slides are over, the strips they covered or pushed out go: they would only keep
        listening to the models, and a stereo strip would keep a name the pair no longer has. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Makes the modes agree with the format they are shown in, so names and links are not stale. */
    void alignModes (int format);
    /** The right input takes the left one's level, cut, solo and cue levels, as at a link. */
    void rightFollowsLeft();
    void placeSideStrips (int oldFormat, bool animate);
    void moveTo (juce::Component&, juce::Rectangle<int>, bool animate);

    ChannelStripModel* leftModel;
    ChannelStripModel* rightModel;
    MonitorControllerModel* monitor;
    ChannelLinkButton linkButton;
    int viewFormat = None;
    std::unique_ptr<juce::Component> leftStrip, rightStrip, stereoStrip;
    juce::ComponentAnimator animator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStripContainer)
};
