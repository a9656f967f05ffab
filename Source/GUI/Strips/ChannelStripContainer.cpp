/*
 * Shows a pair of mixer inputs as two mono strips, one stereo strip, or a talkback strip beside a
 * mono strip. The format is derived from the two models' modes, and the modes are then made to
 * agree with it. Mode changes come in through parameterChanged, the link button through
 * buttonClicked and restored state through refreshFromModes. All three rebuild the strips through
 * showFormat. Moving between mono and stereo slides the mono strips like doors, over or off a
 * stereo strip kept at the back. When the animator reports the slides are over,
 * changeListenerCallback drops whichever strips are no longer shown.
 */
#include "ChannelStripContainer.h"

#include "GUI/LayoutConstants.h"
#include "GUI/Strips/Ko40MonoChannelComponent.h"
#include "GUI/Strips/Ko40StereoChannelComponent.h"
#include "GUI/Strips/Ko40TalkbackChannelComponent.h"

namespace
{
// The length of every slide, in milliseconds.
constexpr int slideMs = 1000;
} // namespace

// Both models are dereferenced at once and must not be null. The monitor is only passed on to
// talkback strips.
ChannelStripContainer::ChannelStripContainer (ChannelStripModel* left, ChannelStripModel* right, MonitorControllerModel* monitorToUse)
    : leftModel (left)
    , rightModel (right)
    , monitor (monitorToUse)
{
    // The replay on registration holds no mode, so it changes nothing here.
    leftModel->addListener (this);
    rightModel->addListener (this);

    const auto& link = Layout::StereoStrip::link;
    linkButton.setBounds (link.x, link.y, link.w, link.h);
    linkButton.setClickingTogglesState (true);
    linkButton.addListener (this);
    addAndMakeVisible (linkButton);
    // Set up before any strip is built, so the first slide already reaches changeListenerCallback.
    animator.addChangeListener (this);

    // Brings a pair loaded as StereoLeft and StereoRight up as one stereo strip, shown without
    // sliding and carrying the left input's settings.
    const auto format = formatForModes (leftModel->getMode(), rightModel->getMode());
    alignModes (format);
    if (format == Stereo)
        rightFollowsLeft();
    showFormat (format, false);
    setSize (Layout::StereoStrip::width, Layout::StereoStrip::height);
}

ChannelStripContainer::~ChannelStripContainer()
{
    // The change listener is removed before cancelling, so no clean-up callback can arrive for a
    // container being destroyed.
    leftModel->removeListener (this);
    rightModel->removeListener (this);
    animator.removeChangeListener (this);
    animator.cancelAllAnimations (false);
}

void ChannelStripContainer::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The animator also reports a change while a slide is under way. Clean-up waits until nothing
    // is moving.
    if (animator.isAnimating())
        return;

    if (viewFormat == Stereo)
    {
        leftStrip.reset();
        rightStrip.reset();
    }
    else
    {
        stereoStrip.reset();
    }
}

// Talkback is checked before stereo, and the left input first: two talkback modes give
// TalkbackLeft. Only the left mode decides stereo, so StereoLeft beside Mono gives Stereo, and
// alignModes then makes the right input StereoRight.
int ChannelStripContainer::formatForModes (ChannelStripModel::Mode left, ChannelStripModel::Mode right)
{
    if (left == ChannelStripModel::Talkback)
        return TalkbackLeft;
    if (right == ChannelStripModel::Talkback)
        return TalkbackRight;
    if (ChannelStripModel::isStereo (left))
        return Stereo;
    return TwoMono;
}

void ChannelStripContainer::alignModes (int format)
{
    // Turns only a stereo mode into Mono. Mono and talkback modes are left as they are.
    const auto unlink = [] (ChannelStripModel* m)
    {
        if (ChannelStripModel::isStereo (m->getMode()))
            m->setMode (ChannelStripModel::Mono);
    };

    switch (format)
    {
        case Stereo:
            leftModel->setMode (ChannelStripModel::StereoLeft);
            rightModel->setMode (ChannelStripModel::StereoRight);
            break;
        case TalkbackLeft:
            unlink (rightModel);
            break;
        case TalkbackRight:
            unlink (leftModel);
            break;
        case TwoMono:
            unlink (leftModel);
            unlink (rightModel);
            break;
        // None, or any other value, leaves both modes unchanged.
        default:
            break;
    }
}

void ChannelStripContainer::rightFollowsLeft()
{
    // A linked pair starts from the left input's settings; each keeps its own pans.
    rightModel->setVolumeDB (leftModel->getVolumeDB());
    rightModel->setCut (leftModel->getCut());
    // Passed false, as for a solo click without Command held.
    rightModel->setSolo (leftModel->getSolo(), false);
    rightModel->setCue1VolDB (leftModel->getCue1VolDB());
    rightModel->setCue2VolDB (leftModel->getCue2VolDB());
}

void ChannelStripContainer::refreshFromModes()
{
    const auto format = formatForModes (leftModel->getMode(), rightModel->getMode());
    alignModes (format);

    // One stereo strip shows the left input's settings: the device must play them on both.
    if (format == Stereo)
        rightFollowsLeft();

    // A restored set-up shows at once, without sliding.
    if (format != viewFormat)
        showFormat (format, false);
}

//==============================================================================
void ChannelStripContainer::setViewFormat (int newFormat)
{
    // Always animates; refreshFromModes and the constructor call showFormat directly, without
    // sliding.
    showFormat (newFormat, true);
}

void ChannelStripContainer::showFormat (int newFormat, bool animate)
{
    // A value outside None to TalkbackRight is ignored, and viewFormat keeps its old value.
    if (newFormat < None || newFormat > TalkbackRight)
        return;

    // Kept before the overwrite so placeSideStrips can tell whether the doors must close over a
    // stereo strip.
    const auto oldFormat = viewFormat;
    viewFormat = newFormat;

    switch (newFormat)
    {
        case TwoMono:
            // Assigning replaces any strips already in the slots, destroying them.
            leftStrip = std::make_unique<Ko40MonoChannelComponent> (leftModel);
            rightStrip = std::make_unique<Ko40MonoChannelComponent> (rightModel);
            placeSideStrips (oldFormat, animate);
            break;

        case Stereo:
            if (animate)
                animateMonoToStereo();
            else
            {
                // Nothing to open like doors: only the stereo strip is left.
                leftStrip.reset();
                rightStrip.reset();
                stereoStrip = std::make_unique<Ko40StereoChannelComponent> (leftModel, rightModel);
                stereoStrip->setTopLeftPosition (0, 0);
                // Z-order 0 puts the stereo strip at the back, under any mono strips still sliding
                // off.
                addAndMakeVisible (*stereoStrip, 0);
            }
            break;

        case TalkbackLeft:
            // Only talkback strips get the monitor model.
            leftStrip = std::make_unique<Ko40TalkbackChannelComponent> (leftModel, monitor);
            rightStrip = std::make_unique<Ko40MonoChannelComponent> (rightModel);
            placeSideStrips (oldFormat, animate);
            break;

        case TalkbackRight:
            leftStrip = std::make_unique<Ko40MonoChannelComponent> (leftModel);
            rightStrip = std::make_unique<Ko40TalkbackChannelComponent> (rightModel, monitor);
            placeSideStrips (oldFormat, animate);
            break;

        case None:
        default:
            leftStrip.reset();
            rightStrip.reset();
            stereoStrip.reset();
            break;
    }

    // The link button is hidden for talkback formats. Its state is set without notification, so
    // buttonClicked does not run again. toFront (false) keeps it above strips added since, without
    // taking focus.
    linkButton.setVisible (newFormat == TwoMono || newFormat == Stereo);
    linkButton.setToggleState (newFormat == Stereo, juce::dontSendNotification);
    linkButton.toFront (false);
}

void ChannelStripContainer::placeSideStrips (int oldFormat, bool animate)
{
    // Leaving Stereo with animation: the stereo strip stays behind the doors until
    // changeListenerCallback removes it.
    if (oldFormat == Stereo && animate)
    {
        animateStereoToMono (leftStrip.get(), rightStrip.get());
        return;
    }

    // No doors to close over it: a stereo strip left behind would only show its stale name.
    stereoStrip.reset();
    leftStrip->setTopLeftPosition (0, 0);
    rightStrip->setTopLeftPosition (Layout::Strip::width, 0);
    addAndMakeVisible (*leftStrip);
    addAndMakeVisible (*rightStrip);
}

void ChannelStripContainer::moveTo (juce::Component& component, juce::Rectangle<int> target, bool animate)
{
    if (animate)
        animator.animateComponent (&component, target, 1.0f, slideMs, false, 0.0, 0.0);
    else
        component.setBounds (target);
}

void ChannelStripContainer::animateMonoToStereo()
{
    stereoStrip = std::make_unique<Ko40StereoChannelComponent> (leftModel, rightModel);
    stereoStrip->setTopLeftPosition (0, 0);
    addAndMakeVisible (*stereoStrip, 0);

    // With w as the strip width, the left door moves from x = 0 to -w and the right from w to 2w.
    // Either slot may be empty, for example when coming from None.
    if (leftStrip != nullptr)
        moveTo (*leftStrip, leftStrip->getBounds().translated (-Layout::Strip::width, 0), true);
    if (rightStrip != nullptr)
        moveTo (*rightStrip, rightStrip->getBounds().translated (Layout::Strip::width, 0), true);
}

void ChannelStripContainer::animateStereoToMono (juce::Component* left, juce::Component* right)
{
    const auto w = Layout::Strip::width;
    // Each door starts just outside its side and slides to its slot: left from -w to 0, right from
    // 2w to w.
    const std::pair<juce::Component*, int> doors[] = { { left, 0 }, { right, w } };

    for (auto [strip, x] : doors)
    {
        if (strip == nullptr)
            continue;
        strip->setTopLeftPosition (x == 0 ? -w : 2 * w, 0);
        // Added without a z-order, so the door comes in on top of the stereo strip.
        addAndMakeVisible (strip);
        moveTo (*strip, strip->getBounds().withX (x), true);
    }
}

//==============================================================================
void ChannelStripContainer::buttonClicked (juce::Button* button)
{
    if (button != &linkButton)
        return;

    // Clicking has already flipped the toggle state. Switched on while not stereo: both inputs
    // link, the right one takes the left's settings, and the doors open.
    if (linkButton.getToggleState() && viewFormat != Stereo)
    {
        leftModel->setMode (ChannelStripModel::StereoLeft);
        rightModel->setMode (ChannelStripModel::StereoRight);
        rightFollowsLeft();
        setViewFormat (Stereo);
    }
    else if (viewFormat != TwoMono)
    {
        // Switched off: both inputs become Mono and the doors close over the stereo strip.
        leftModel->setMode (ChannelStripModel::Mono);
        rightModel->setMode (ChannelStripModel::Mono);
        setViewFormat (TwoMono);
    }
}

void ChannelStripContainer::parameterChanged (ChannelStripModel* model, ChannelStripModel::Parameters parameter, const juce::var& value)
{
    // Only mode changes carrying an int value are handled, and only from this pair's two models.
    if (parameter != ChannelStripModel::ChannelMode || ! value.isInt())
        return;
    if (model != leftModel && model != rightModel)
        return;

    // The talkback input cannot stay half of a link: its partner becomes a mono input.
    const auto format = formatForModes (leftModel->getMode(), rightModel->getMode());
    alignModes (format);

    // Rebuilds only when the format changes. Example: the right input turns Talkback while the
    // pair is stereo. This gives TalkbackRight, the left input becomes Mono, and the two strips
    // slide in over the stereo strip.
    if (format != viewFormat)
        setViewFormat (format);
}
