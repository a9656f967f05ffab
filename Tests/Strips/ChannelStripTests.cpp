/*
 * Tests the channel strip container and its mono, stereo and talkback strips through a real
 * desktop window. The Mouse helper sends moves, presses, drags and wheel notches through the
 * container's peer. The StripTest fixture puts each container on screen and points the mouse at
 * the one shown last. The tests check the records written to the wire and the state of the channel
 * and monitor models. Each test relies on SetUp installing the look and feel before any container
 * is built, and on TearDown destroying the containers before it is removed.
 */
#include "Common/TestHelpers.h"
#include "GUI/KoLookAndFeel.h"
#include "GUI/RenderHelpers.h"
#include "GUI/Strips/ChannelStripContainer.h"
#include "GUI/Strips/Ko40MonoChannelComponent.h"
#include "GUI/Strips/Ko40StereoChannelComponent.h"
#include "GUI/Strips/Ko40TalkbackChannelComponent.h"
#include "InterfaceFixture.h"
#include "Model/ChangeHistory.h"
#include "Model/DecibelConversions.h"

#include <algorithm>

using Strip = ChannelStripModel;
using Format = ChannelStripContainer::ViewFormat;

namespace
{
// Input indices as passed to channel(); a pair's right input is always the left one plus one, so
// show (digi1) builds the Digi 1 and Digi 2 pair, while digi3 starts the next pair.
constexpr unsigned int mic1 = 0, mic2 = 1, digi1 = 2, digi2 = 3, digi3 = 4;

/** A mouse on the container's own window: events go through the peer, as the window system's do. */
class Mouse
{
public:
    // Holds only a reference, so every call must come after show has aimed a fresh Mouse at a
    // container that is still alive.
    explicit Mouse (juce::Component& windowToUse)
        : window (windowToUse) {}

    // The peer takes window-relative positions, so the centre of c is converted from c's own
    // coordinates; c must lie inside the window for the point to land on it.
    juce::Point<float> centreOf (juce::Component& c) const
    {
        return window.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
    }

    // Sent with no button flag, this only hovers: the components under the point get enter, move
    // and exit, which is what the read-out tests use.
    void moveTo (juce::Point<float> p, juce::ModifierKeys mods = {}) { send (p, mods); }

    /** A press and release; the next click within the double-click time makes a double click. */
    void click (juce::Component& c, juce::ModifierKeys mods = {}, bool soon = false)
    {
        // Two seconds puts this click well past the double-click time of the previous one, and 50
        // ms keeps it inside; doubleClick relies on exactly this gap.
        time += soon ? 50 : 2000;
        const auto p = centreOf (c);
        // The first event moves the pointer there with no button held, so enter and move arrive
        // before the press, as they would from a real mouse.
        send (p, mods);
        send (p, mods.withFlags (juce::ModifierKeys::leftButtonModifier));
        send (p, mods);
    }

    void doubleClick (juce::Component& c)
    {
        // The first click stands alone in time, and the second one 50 ms later makes it a double
        // click.
        click (c);
        click (c, {}, true);
    }

    // Leaves the button down and records the point in at, so dragBy and release continue from
    // where the press landed.
    void press (juce::Component& c)
    {
        time += 2000;
        at = centreOf (c);
        send (at, {});
        send (at, juce::ModifierKeys::leftButtonModifier);
    }

    // Moves the held pointer by dy pixels, building on earlier drags; a negative dy moves up,
    // which raises a vertical slider.
    void dragBy (float dy)
    {
        at.y += dy;
        send (at, juce::ModifierKeys::leftButtonModifier);
    }

    // Lifts the button at the last dragged point, so the slider sees the gesture end where the
    // drag left it.
    void release() { send (at, {}); }

    /** One notch of the wheel over the control (+1 up, -1 down), with keys held. */
    void wheel (juce::Component& c, int notch, juce::ModifierKeys mods = {})
    {
        // Keys are set only for this event and cleared afterwards, so a Shift wheel cannot leak
        // into later clicks.
        juce::ModifierKeys::currentModifiers = mods;
        time += 50;
        // A notch of about 0.195 on the vertical axis, with no horizontal delta and no reversal,
        // smoothing or inertia; a negative notch scrolls down.
        const juce::MouseWheelDetails details { 0.0f, notch * 50.0f / 256.0f, false, false, false };
        window.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, centreOf (c), time, details);
        juce::ModifierKeys::currentModifiers = {};
    }

private:
    void send (juce::Point<float> p, juce::ModifierKeys mods)
    {
        // The window system records the keys before it delivers the event; buttons read them.
        juce::ModifierKeys::currentModifiers = mods;
        // Each event advances the clock by 5 ms, so timestamps keep rising within a click and its
        // three events stay well under the 50 ms gap before a double click.
        time += 5;
        // Going through the peer means hit-testing, enter and exit, and drag routing to the
        // pressed component all happen as they do for real input, instead of calling a component's
        // handlers directly.
        window.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& window;
    // Starts from the wall clock, so the first gap measured against any earlier event is large.
    juce::int64 time = juce::Time::currentTimeMillis();
    // Set only by press; dragBy and release read it.
    juce::Point<float> at;
};

// Held for the reset tests.
const juce::ModifierKeys alt { juce::ModifierKeys::altModifier };
// Held for exclusive solo.
const juce::ModifierKeys command { juce::ModifierKeys::commandModifier };
} // namespace

// Builds containers over the base fixture's interface and reads back the channel and monitor
// models and the wire records through helpers it does not declare.
class StripTest : public InterfaceTest
{
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        // Every component built after this draws with KoLookAndFeel, so the sizes and pictures
        // checked below depend on it.
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    }

    void TearDown() override
    {
        // The containers go first, while their look and feel is still the default and the
        // interface they listen to is alive. Clearing the keys stops a test that ended mid-gesture
        // from leaking them into the next one.
        containers.clear();
        juce::ModifierKeys::currentModifiers = {};
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        InterfaceTest::TearDown();
    }

    /** The pair's container, on screen so the mouse can reach it. */
    ChannelStripContainer& show (unsigned int leftInput)
    {
        // The container gets the left input, the next input and the monitor model. The OwnedArray
        // owns it, so several can be on screen at once. addToDesktop gives it its own peer, which
        // the Mouse needs.
        auto* c = containers.add (new ChannelStripContainer (&channel (leftInput), &channel (leftInput + 1), &monitor()));
        c->addToDesktop (0);
        c->setVisible (true);
        // Only the most recently shown container can be reached by the mouse.
        mouse = std::make_unique<Mouse> (*c);
        return *c;
    }

    /** The slides end where they would after a second. */
    static void finishSlides (ChannelStripContainer& c) { c.getAnimator().cancelAllAnimations (true); }

    // The dynamic_cast yields null when the strip is of another kind, so the tests compare against
    // nullptr to learn which kind the container built.
    static Ko40MonoChannelComponent* mono (juce::Component* c) { return dynamic_cast<Ko40MonoChannelComponent*> (c); }
    static Ko40StereoChannelComponent* stereo (juce::Component* c) { return dynamic_cast<Ko40StereoChannelComponent*> (c); }
    static Ko40TalkbackChannelComponent* talkback (juce::Component* c) { return dynamic_cast<Ko40TalkbackChannelComponent*> (c); }

    // True when the record is among those in writes(), so it only sees what was written since the
    // last clearWire().
    bool wrote (const std::string& record) const
    {
        const auto w = writes();
        return std::find (w.begin(), w.end(), record) != w.end();
    }

    /** The two node writes of a send: its level through the pan law. */
    static std::vector<std::string> nodes (unsigned int leftMix, unsigned int input, double level, double pan)
    {
        // The pan law splits one level into a left and a right node level, and the two records go
        // to mixes leftMix and leftMix + 1. For example, nodes (2, mic2, -20.0, 0.7) gives mic2's
        // two cue 1 node writes at -20 dB panned 0.7.
        double l, r;
        Strip::calculateNodeLevels (level, pan, l, r);
        return { nodeRecord (leftMix, input, l), nodeRecord (leftMix + 1, input, r) };
    }

    // Declared before containers, so it is destroyed after them even if TearDown is not reached.
    KoLookAndFeel lookAndFeel;
    juce::OwnedArray<ChannelStripContainer> containers;
    std::unique_ptr<Mouse> mouse;
};

//==============================================================================
TEST_F (StripTest, FormatsFollowTheModesAndUndefinedPairsGetADefinedOne)
{
    // Each case gives a pair of modes, the format formatForModes picks for them, and the modes the
    // channels hold once a container has shown that format, since showing rewrites pairs the
    // format cannot display.
    struct Case
    {
        Strip::Mode left, right;
        int format;
        Strip::Mode shownLeft, shownRight; // the modes once the format is shown
    };

    const auto M = Strip::Mono, L = Strip::StereoLeft, R = Strip::StereoRight, T = Strip::Talkback;
    // Examples of rewriting: { T, R } shows TalkbackLeft and turns the orphan right half Mono; {
    // R, M } becomes a proper StereoLeft and StereoRight pair; { T, T } shows TalkbackLeft but
    // leaves both inputs as Talkback.
    const Case cases[] = {
        { M, M, Format::TwoMono, M, M },
        { M, T, Format::TalkbackRight, M, T },
        { L, R, Format::Stereo, L, R },
        { T, M, Format::TalkbackLeft, T, M },
        // Combinations no run of the program leads to, but a state file or preset can hold.
        { T, R, Format::TalkbackLeft, T, M },
        { L, T, Format::TalkbackRight, M, T },
        { M, R, Format::TwoMono, M, M },
        { R, M, Format::Stereo, L, R },
        { L, M, Format::Stereo, L, R },
        { R, L, Format::Stereo, L, R },
        { T, T, Format::TalkbackLeft, T, T },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.left) + " " + juce::String (c.right));
        // The static choice is checked on its own, before a container applies it.
        EXPECT_EQ (ChannelStripContainer::formatForModes (c.left, c.right), c.format);

        channel (digi1).setMode (c.left);
        channel (digi2).setMode (c.right);
        auto& container = show (digi1);

        EXPECT_EQ (container.getViewFormat(), c.format);
        EXPECT_EQ (channel (digi1).getMode(), c.shownLeft);
        EXPECT_EQ (channel (digi2).getMode(), c.shownRight);
        // Every format fills the same 200 by 640 area.
        EXPECT_EQ (container.getWidth(), 200);
        EXPECT_EQ (container.getHeight(), 640);

        // The link button shows only where linking can be toggled, is on only for Stereo, and
        // keeps one place whether shown or not.
        const auto linkable = c.format == Format::TwoMono || c.format == Format::Stereo;
        EXPECT_EQ (container.getLinkButton().isVisible(), linkable);
        EXPECT_EQ (container.getLinkButton().getToggleState(), c.format == Format::Stereo);
        EXPECT_EQ (container.getLinkButton().getBounds(), juce::Rectangle<int> (83, 217, 35, 35));

        if (c.format == Format::Stereo)
        {
            ASSERT_NE (stereo (container.getStereoStrip()), nullptr);
            EXPECT_EQ (container.getStereoStrip()->getBounds(), juce::Rectangle<int> (0, 0, 200, 640));
            // The stereo strip joins both inputs' names with a plus sign.
            EXPECT_EQ (stereo (container.getStereoStrip())->getScribbleStrip().getText(), "Digi 1+2");
        }
        else
        {
            auto* left = container.getLeftStrip();
            auto* right = container.getRightStrip();
            EXPECT_EQ (container.getStereoStrip(), nullptr);
            EXPECT_EQ (talkback (left) != nullptr, c.format == Format::TalkbackLeft);
            EXPECT_EQ (talkback (right) != nullptr, c.format == Format::TalkbackRight);
            // Two 100-pixel halves sit side by side.
            EXPECT_EQ (left->getBounds(), juce::Rectangle<int> (0, 0, 100, 640));
            EXPECT_EQ (right->getBounds(), juce::Rectangle<int> (100, 0, 100, 640));
            // A mono strip never keeps the pair's stereo name.
            for (auto [strip, name] : { std::pair { left, "Digi 1" }, std::pair { right, "Digi 2" } })
                if (auto* m = mono (strip))
                    EXPECT_EQ (m->getScribbleStrip().getText(), name);
        }

        // The container is destroyed and both inputs are returned to Mono, so the next case builds
        // its own container from a known state.
        containers.clear();
        channel (digi1).setMode (M);
        channel (digi2).setMode (M);
    }
}

TEST_F (StripTest, TheDawPairsOpenLinked)
{
    // Inputs 10 and 11 have no mode set in this test, yet the container opens them linked.
    auto& container = show (10);
    EXPECT_EQ (container.getViewFormat(), Format::Stereo);
    EXPECT_TRUE (container.getLinkButton().getToggleState());
    EXPECT_EQ (stereo (container.getStereoStrip())->getScribbleStrip().getText(), "DAW 1+2");
}

TEST_F (StripTest, RestoredModesAreShownAtOnce)
{
    auto& container = show (digi1);
    // A second container on Digi 3 and its partner shows that each container refreshes on its own.
    auto& other = show (digi3);
    ASSERT_EQ (container.getViewFormat(), Format::TwoMono);

    // A state in which Digi 1 and 2 are linked and Digi 3 is the talkback microphone.
    channel (digi1).setMode (Strip::StereoLeft);
    channel (digi2).setMode (Strip::StereoRight);
    channel (digi3).setMode (Strip::Talkback);
    // The linked and talkback state is saved to XML, then every mode is set back to Mono, so the
    // restore below has something to change.
    juce::XmlElement saved ("state");
    interface->serialiseSettings (&saved);
    for (auto input : { digi1, digi2, digi3 })
        channel (input).setMode (Strip::Mono);

    interface->restoreSerialisedSettings (saved);
    ASSERT_EQ (channel (digi1).getMode(), Strip::StereoLeft);
    // Restoring sets the modes without the notices the container listens for, so the view keeps
    // the old format until refreshFromModes is called.
    EXPECT_EQ (container.getViewFormat(), Format::TwoMono) << "restoring announces no modes";

    // Each container is refreshed by hand.
    container.refreshFromModes();
    other.refreshFromModes();

    EXPECT_EQ (container.getViewFormat(), Format::Stereo);
    EXPECT_TRUE (container.getLinkButton().getToggleState());
    // A refresh jumps straight to the new format with no slide.
    EXPECT_FALSE (container.getAnimator().isAnimating());
    ASSERT_NE (stereo (container.getStereoStrip()), nullptr);
    EXPECT_EQ (stereo (container.getStereoStrip())->getScribbleStrip().getText(), "Digi 1+2");
    // Digi 3 as Talkback with its partner Mono gives TalkbackLeft, which cannot be linked, so the
    // button is hidden.
    EXPECT_EQ (other.getViewFormat(), Format::TalkbackLeft);
    EXPECT_FALSE (other.getLinkButton().isVisible());

    // Back to two mono inputs, as a preset without the link would leave them.
    channel (digi1).setMode (Strip::Mono);
    channel (digi2).setMode (Strip::Mono);
    container.refreshFromModes();
    EXPECT_EQ (container.getViewFormat(), Format::TwoMono);
    EXPECT_FALSE (container.getLinkButton().getToggleState());
    EXPECT_EQ (container.getStereoStrip(), nullptr);
    // The left strip is already at x 0; nothing slides in from -100 on a refresh.
    EXPECT_EQ (container.getLeftStrip()->getPosition(), juce::Point<int> (0, 0));
    EXPECT_EQ (mono (container.getRightStrip())->getScribbleStrip().getText(), "Digi 2");

    // Nothing is rebuilt while the format stays.
    auto* left = container.getLeftStrip();
    container.refreshFromModes();
    EXPECT_EQ (container.getLeftStrip(), left);
}

TEST_F (StripTest, LinkingCopiesTheLeftSettingsAndUnlinkingSlidesMonoStripsBackIn)
{
    auto& l = channel (mic1);
    auto& r = channel (mic2);
    l.setVolumeDB (-10.0);
    l.setCut (true);
    l.setSolo (true, false);
    l.setCue1VolDB (-20.0);
    l.setCue2VolDB (-30.0);
    l.setPan (0.2);
    // The right input's pans differ from the left's, so the checks below can show that linking
    // leaves pans alone.
    r.setPan (0.9);
    r.setCue1Pan (0.7);

    auto& container = show (mic1);
    // Clears the wire, so wrote() sees only what the link click sends.
    clearWire();
    mouse->click (container.getLinkButton());

    EXPECT_EQ (container.getViewFormat(), Format::Stereo);
    EXPECT_EQ (l.getMode(), Strip::StereoLeft);
    EXPECT_EQ (r.getMode(), Strip::StereoRight);
    // Volume, cut, solo and both cue levels are copied from left to right; the pans are not.
    EXPECT_EQ (r.getVolumeDB(), -10.0);
    EXPECT_TRUE (r.getCut());
    EXPECT_TRUE (r.getSolo());
    EXPECT_TRUE (l.getSolo()) << "copying the solo is not exclusive";
    EXPECT_EQ (r.getCue1VolDB(), -20.0);
    EXPECT_EQ (r.getCue2VolDB(), -30.0);
    EXPECT_EQ (r.getPan(), 0.9);
    EXPECT_EQ (r.getCue1Pan(), 0.7);
    EXPECT_EQ (l.getPan(), 0.2);
    // The copied cue 1 level of -20 dB reaches the device as mic2's nodes on mixes 2 and 3, with
    // mic2's own 0.7 cue 1 pan.
    for (const auto& record : nodes (2, mic2, -20.0, 0.7))
        EXPECT_TRUE (wrote (record)) << record;

    auto* s = stereo (container.getStereoStrip());
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->getScribbleStrip().getText(), "Mic 1+2");
    // The new stereo strip shows the copied cut and level.
    EXPECT_TRUE (s->getMuteButton().getToggleState());
    EXPECT_EQ (s->getFader().getValue(), -10.0);
    // The halves open like doors over the stereo strip.
    EXPECT_TRUE (container.getAnimator().isAnimating (container.getLeftStrip()));
    finishSlides (container);
    // Once the slides end, the mono halves sit just outside the 200-wide container, one at -100
    // and one at 200.
    EXPECT_EQ (container.getLeftStrip()->getX(), -100);
    EXPECT_EQ (container.getRightStrip()->getX(), 200);

    // A second click unlinks.
    mouse->click (container.getLinkButton());
    EXPECT_EQ (container.getViewFormat(), Format::TwoMono);
    EXPECT_EQ (l.getMode(), Strip::Mono);
    EXPECT_EQ (r.getMode(), Strip::Mono);
    EXPECT_FALSE (container.getLinkButton().getToggleState());
    auto* left = mono (container.getLeftStrip());
    auto* right = mono (container.getRightStrip());
    ASSERT_TRUE (left != nullptr && right != nullptr);
    // The new mono strips start at the off-screen places where the old halves ended, then slide in
    // to x 0 and 100.
    EXPECT_EQ (left->getX(), -100);
    EXPECT_EQ (right->getX(), 200);
    finishSlides (container);
    EXPECT_EQ (left->getX(), 0);
    EXPECT_EQ (right->getX(), 100);
    EXPECT_EQ (left->getScribbleStrip().getText(), "Mic 1");
    EXPECT_EQ (right->getScribbleStrip().getText(), "Mic 2");
    EXPECT_EQ (r.getPan(), 0.9) << "unlinking touches no levels or pans";
}

TEST_F (StripTest, ALinkedInputChosenForTalkbackUnlinksItsPartner)
{
    auto& container = show (digi1);
    mouse->click (container.getLinkButton());
    finishSlides (container);
    ASSERT_EQ (container.getViewFormat(), Format::Stereo);

    // Choosing the right input of a linked pair for talkback makes it Talkback and returns its
    // partner to Mono, all without a click.
    monitor().setTalkbackInput ((int) digi2);

    EXPECT_EQ (container.getViewFormat(), Format::TalkbackRight);
    EXPECT_EQ (channel (digi1).getMode(), Strip::Mono);
    EXPECT_FALSE (container.getLinkButton().isVisible());
    EXPECT_FALSE (container.getLinkButton().getToggleState());
    ASSERT_NE (talkback (container.getRightStrip()), nullptr);
    // The halves close over the stereo strip, which goes once they have.
    finishSlides (container);
    // The stereo strip is removed only after the slides end, and not at once, so the message loop
    // is pumped until it is gone.
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return container.getStereoStrip() == nullptr; }));
    ASSERT_NE (mono (container.getLeftStrip()), nullptr);
    EXPECT_EQ (mono (container.getLeftStrip())->getScribbleStrip().getText(), "Digi 1");

    // Moving the talkback elsewhere gives two mono strips again, the link still off.
    monitor().setTalkbackInput ((int) mic1);
    EXPECT_EQ (container.getViewFormat(), Format::TwoMono);
    EXPECT_TRUE (container.getLinkButton().isVisible());
    EXPECT_FALSE (container.getLinkButton().getToggleState());
    EXPECT_EQ (mono (container.getRightStrip())->getScribbleStrip().getText(), "Digi 2");

    // And within the pair: from the right input to the left one.
    monitor().setTalkbackInput ((int) digi2);
    monitor().setTalkbackInput ((int) digi1);
    EXPECT_EQ (container.getViewFormat(), Format::TalkbackLeft);
    EXPECT_NE (talkback (container.getLeftStrip()), nullptr);
    EXPECT_NE (mono (container.getRightStrip()), nullptr);
}

TEST_F (StripTest, APairLinkedWhileItsGroupIsHiddenStaysWhatTheDeviceHolds)
{
    // No container: the group is hidden. The talkback still unlinks the partner.
    channel (mic1).setMode (Strip::StereoLeft);
    channel (mic2).setMode (Strip::StereoRight);
    // With no container, the model itself unlinks mic1 when mic2 becomes the talkback input.
    monitor().setTalkbackInput ((int) mic2);
    EXPECT_EQ (channel (mic1).getMode(), Strip::Mono);
    // A value of -1 selects no talkback input, which returns mic2 to Mono rather than re-linking
    // it.
    monitor().setTalkbackInput (-1);
    EXPECT_EQ (channel (mic2).getMode(), Strip::Mono);
    EXPECT_EQ (ChannelStripContainer::formatForModes (channel (mic1).getMode(), channel (mic2).getMode()), Format::TwoMono);

    // A pair shown as one stereo strip plays what the strip shows on both halves.
    channel (mic1).setMode (Strip::StereoLeft);
    channel (mic2).setMode (Strip::StereoRight);
    channel (mic1).setVolumeDB (-6.0);
    channel (mic2).setVolumeDB (-20.0);
    channel (mic2).setCue1VolDB (0.0);
    // Showing a linked pair whose halves disagree makes the right input take the left's values:
    // its -20 dB becomes -6 dB and its cue 1 level matches.
    auto& container = show (mic1);
    EXPECT_EQ (container.getViewFormat(), Format::Stereo);
    EXPECT_EQ (channel (mic2).getVolumeDB(), -6.0);
    EXPECT_EQ (channel (mic2).getCue1VolDB(), channel (mic1).getCue1VolDB());
}

TEST_F (StripTest, TheStereoStripWritesBothInputs)
{
    auto& container = show (digi1);
    mouse->click (container.getLinkButton());
    finishSlides (container);
    auto* s = stereo (container.getStereoStrip());
    ASSERT_NE (s, nullptr);
    auto& l = channel (digi1);
    auto& r = channel (digi2);
    clearWire();

    // Synchronous notification makes the listener write both models before the checks.
    s->getFader().setValue (-6.0, juce::sendNotificationSync);
    s->getCue1Level().setValue (-12.0, juce::sendNotificationSync);
    s->getCue2Level().setValue (-18.0, juce::sendNotificationSync);

    for (auto* m : { &l, &r })
    {
        EXPECT_EQ (m->getVolumeDB(), -6.0);
        EXPECT_EQ (m->getCue1VolDB(), -12.0);
        EXPECT_EQ (m->getCue2VolDB(), -18.0);
    }
    // Each input gets its own main-mix node writes on mixes 0 and 1, at the shared -6 dB level and
    // its own pan.
    for (auto input : { digi1, digi2 })
        for (const auto& record : nodes (0, input, -6.0, channel (input).getPan()))
            EXPECT_TRUE (wrote (record)) << record;

    // The shared controls follow the left model, without writing back.
    clearWire();
    // A change on the left model moves the shared fader but is not copied to the right model, so
    // only the left input's two nodes are written.
    l.setVolumeDB (-3.0);
    EXPECT_EQ (s->getFader().getValue(), -3.0);
    EXPECT_EQ (r.getVolumeDB(), -6.0);
    EXPECT_EQ (writes(), nodes (0, digi1, -3.0, l.getPan())) << "only the left input's own nodes";

    // The shared mute cuts both inputs.
    mouse->click (s->getMuteButton());
    EXPECT_TRUE (l.getCut() && r.getCut());

    auto& editor = s->getScribbleStrip();
    // hideEditor (false) commits the typed text, so the name reaches both models. Sixteen
    // characters of "OVERHEADS LEFT+RIGHT" leave "OVERHEADS LEFT+R".
    editor.showEditor();
    ASSERT_NE (editor.getCurrentTextEditor(), nullptr);
    editor.getCurrentTextEditor()->setText ({});
    editor.getCurrentTextEditor()->insertTextAtCaret ("OVERHEADS LEFT+RIGHT");
    editor.hideEditor (false);
    EXPECT_EQ (l.getName(), "OVERHEADS LEFT+R") << "a stereo name has 16 characters";
    EXPECT_EQ (r.getName(), "OVERHEADS LEFT+R");

    // Each half keeps its own pans.
    s->getLeftBase().getPan().setValue (0.1, juce::sendNotificationSync);
    s->getRightBase().getCue2Pan().setValue (0.8, juce::sendNotificationSync);
    EXPECT_EQ (l.getPan(), 0.1);
    EXPECT_EQ (r.getCue2Pan(), 0.8);
    EXPECT_NE (r.getPan(), 0.1);
}

TEST_F (StripTest, TheMonoStripsNameHasEightCharacters)
{
    auto& container = show (mic1);
    auto& label = mono (container.getLeftStrip())->getScribbleStrip();
    label.showEditor();
    ASSERT_NE (label.getCurrentTextEditor(), nullptr);
    label.getCurrentTextEditor()->setText ({});
    // Twelve typed characters are cut to eight: "KICK DRUM IN" becomes "KICK DRU".
    label.getCurrentTextEditor()->insertTextAtCaret ("KICK DRUM IN");
    label.hideEditor (false);
    EXPECT_EQ (channel (mic1).getName(), "KICK DRU");

    // An empty name gives the input's own name back.
    label.showEditor();
    // Committing an empty name makes the label show the input's default name again.
    label.getCurrentTextEditor()->setText ({});
    label.hideEditor (false);
    EXPECT_EQ (label.getText(), "Mic 1");
}

TEST_F (StripTest, AModelEchoDoesNotMoveASliderTheUserHolds)
{
    auto& container = show (mic1);
    auto* strip = mono (container.getLeftStrip());
    auto& model = channel (mic1);

    // Each case pairs a slider with an echo that writes the model as a device report would, and
    // with a getter for the stored value.
    struct Case
    {
        const char* what;
        juce::Slider& slider;
        std::function<void (double)> echo;
        std::function<double()> stored;
    };
    const Case cases[] = {
        { "fader", strip->getFader(), [&] (double v)
          { model.setVolumeDB (v); },
          [&]
          { return model.getVolumeDB(); } },
        { "cue 1 level", strip->getBase().getCue1Level(), [&] (double v)
          { model.setCue1VolDB (v); },
          [&]
          { return model.getCue1VolDB(); } },
        { "cue 2 level", strip->getBase().getCue2Level(), [&] (double v)
          { model.setCue2VolDB (v); },
          [&]
          { return model.getCue2VolDB(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts at -40 dB, so the drag up is sure to raise the value.
        c.echo (-40.0);

        // Presses at the centre and drags 30 pixels up, leaving the button held.
        mouse->press (c.slider);
        mouse->dragBy (-30.0f);
        const auto held = c.slider.getValue();
        EXPECT_GT (held, -40.0);
        EXPECT_EQ (c.stored(), held) << "the drag writes the model";

        // An echo arriving while the slider is held changes the model but not the slider.
        c.echo (-60.0);
        EXPECT_EQ (c.slider.getValue(), held) << "the slider stays under the hand";

        mouse->release();
        // After the release, a model change reaches the slider again.
        c.echo (-50.0);
        EXPECT_EQ (c.slider.getValue(), -50.0) << "released, it follows the model again";
    }
}

TEST_F (StripTest, AltClickAndDoubleClickResetLevelsAndCentrePans)
{
    auto& monoContainer = show (mic1);
    auto* m = mono (monoContainer.getLeftStrip());
    auto& mic = channel (mic1);

    // Each case has a control to click, an offset that moves its value away from the reset, a
    // reader for the value, and the value a reset gives: 0 dB for levels and 0.5, the centre, for
    // pans.
    struct Case
    {
        const char* what;
        std::function<juce::Component&()> control;
        std::function<void()> offset;
        std::function<double()> value;
        double reset;
    };

    auto& daw = channel (10);
    auto& dawRight = channel (11);
    const Case monoCases[] = {
        { "fader", [&]() -> juce::Component&
          { return m->getFader(); },
          [&]
          { mic.setVolumeDB (-30.0); },
          [&]
          { return mic.getVolumeDB(); },
          0.0 },
        { "cue 1 level", [&]() -> juce::Component&
          { return m->getBase().getCue1Level(); },
          [&]
          { mic.setCue1VolDB (-30.0); },
          [&]
          { return mic.getCue1VolDB(); },
          0.0 },
        { "cue 2 level", [&]() -> juce::Component&
          { return m->getBase().getCue2Level(); },
          [&]
          { mic.setCue2VolDB (-30.0); },
          [&]
          { return mic.getCue2VolDB(); },
          0.0 },
        { "main pan", [&]() -> juce::Component&
          { return m->getBase().getPan(); },
          [&]
          { mic.setPan (0.2); },
          [&]
          { return mic.getPan(); },
          0.5 },
        { "cue 1 pan", [&]() -> juce::Component&
          { return m->getBase().getCue1Pan(); },
          [&]
          { mic.setCue1Pan (0.2); },
          [&]
          { return mic.getCue1Pan(); },
          0.5 },
        { "cue 2 pan", [&]() -> juce::Component&
          { return m->getBase().getCue2Pan(); },
          [&]
          { mic.setCue2Pan (0.9); },
          [&]
          { return mic.getCue2Pan(); },
          0.5 },
    };

    // For each control: a plain click, then an Alt-click, then the offset again and a double
    // click, so each reset path is checked from a value off the reset.
    const auto run = [this] (const Case& c)
    {
        SCOPED_TRACE (c.what);
        c.offset();
        const auto before = c.value();
        // The click presses and releases at the centre with no drag, so the value must stay.
        mouse->click (c.control());
        EXPECT_EQ (c.value(), before) << "a plain click resets nothing";
        mouse->click (c.control(), alt);
        EXPECT_EQ (c.value(), c.reset) << "Alt-click";
        c.offset();
        mouse->doubleClick (c.control());
        EXPECT_EQ (c.value(), c.reset) << "double click";
    };

    for (const auto& c : monoCases)
        run (c);

    containers.clear();
    auto& dawContainer = show (10);
    auto* s = stereo (dawContainer.getStereoStrip());
    // The stereo level cases read the sum of both inputs, so a reset must bring both halves from
    // -30 dB to 0 dB; a reset of one half alone leaves the sum at -30.
    const Case stereoCases[] = {
        { "stereo fader", [&]() -> juce::Component&
          { return s->getFader(); },
          [&]
          { s->getFader().setValue (-30.0, juce::sendNotificationSync); },
          [&]
          { return daw.getVolumeDB() + dawRight.getVolumeDB(); },
          0.0 },
        { "stereo cue 1 level", [&]() -> juce::Component&
          { return s->getCue1Level(); },
          [&]
          { s->getCue1Level().setValue (-30.0, juce::sendNotificationSync); },
          [&]
          { return daw.getCue1VolDB() + dawRight.getCue1VolDB(); },
          0.0 },
        { "stereo cue 2 level", [&]() -> juce::Component&
          { return s->getCue2Level(); },
          [&]
          { s->getCue2Level().setValue (-30.0, juce::sendNotificationSync); },
          [&]
          { return daw.getCue2VolDB() + dawRight.getCue2VolDB(); },
          0.0 },
        { "right main pan", [&]() -> juce::Component&
          { return s->getRightBase().getPan(); },
          [&]
          { dawRight.setPan (0.9); },
          [&]
          { return dawRight.getPan(); },
          0.5 },
    };

    for (const auto& c : stereoCases)
        run (c);
}

TEST_F (StripTest, AWheelNotchMovesOneStepAndANotchBackReturnsExactly)
{
    auto& container = show (mic1);
    auto* m = mono (container.getLeftStrip());
    auto& mic = channel (mic1);

    struct Case
    {
        const char* what;
        std::function<SteppedSlider&()> control;
        std::vector<double> values; // every value the control can rest at, in order
        std::function<void (double)> set;
        std::function<double()> get;
        size_t writesPerNotch; // at most: a side whose node does not move is not written
    };
    // The pan rests on 101 values from 0.00 to 1.00 in hundredths.
    std::vector<double> panGrid;
    for (int i = 0; i <= 100; ++i)
        panGrid.push_back (i / 100.0);
    const Case cases[] = {
        { "fader", [&]() -> SteppedSlider&
          { return m->getFader(); },
          std::vector<double> (longFaderScale.begin(), longFaderScale.end()),
          [&] (double v)
          { mic.setVolumeDB (v); },
          [&]
          { return mic.getVolumeDB(); },
          2 },
        { "cue 1 level", [&]() -> SteppedSlider&
          { return m->getBase().getCue1Level(); },
          std::vector<double> (cueVolumeScale.begin(), cueVolumeScale.end()),
          [&] (double v)
          { mic.setCue1VolDB (v); },
          [&]
          { return mic.getCue1VolDB(); },
          2 },
        { "main pan", [&]() -> SteppedSlider&
          { return m->getBase().getPan(); },
          panGrid,
          [&] (double v)
          { mic.setPan (v); },
          [&]
          { return mic.getPan(); },
          2 },
    };

    mic.setVolumeDB (-20.0); // the pan moves nodes only with a level
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // From each resting value, one notch up and then one notch back down.
        for (size_t i = 0; i < c.values.size(); ++i)
        {
            c.set (c.values[i]);
            clearWire();
            mouse->wheel (c.control(), 1);
            // At the top a notch up stays put, so the expected value is clamped to the last entry.
            const auto up = c.values[std::min (i + 1, c.values.size() - 1)];
            ASSERT_EQ (c.get(), up) << "from " << c.values[i];
            // No record is sent when the value does not move; otherwise at most the pair of node
            // writes for that control.
            EXPECT_LE (writes().size(), up != c.values[i] ? c.writesPerNotch : 0u) << "one setting per notch";

            mouse->wheel (c.control(), -1);
            // From the top, the notch up did nothing, so the notch down lands on the value just
            // below it.
            ASSERT_EQ (c.get(), i + 1 < c.values.size() ? c.values[i] : c.values[i - 1]) << "back from " << up;
        }

        // Shift, or a wheel on its side, is the strip row's to scroll.
        c.set (c.values[1]);
        mouse->wheel (c.control(), 1, juce::ModifierKeys::shiftModifier);
        EXPECT_EQ (c.get(), c.values[1]);
    }
}

TEST_F (StripTest, ALinkIsOneStepThatUndoSplitsAgain)
{
    // The history records changes made on the interface.
    ChangeHistory history (*interface);
    auto& container = show (mic1);
    channel (mic1).setVolumeDB (-10.0);
    channel (mic2).setVolumeDB (-30.0);
    // Runs the message loop briefly, as between the other steps, before the click.
    TestHelpers::pumpFor (20);

    // The click links the pair and gives the right input the left one's level.
    mouse->click (container.getLinkButton());
    TestHelpers::pumpFor (20);
    finishSlides (container);
    ASSERT_EQ (container.getViewFormat(), Format::Stereo);
    // The undo step is named after the pair's stereo name plus "Link".
    EXPECT_EQ (history.getUndoName(), "Mic 1+2 Link") << "named as the pair is";

    ASSERT_TRUE (history.undo());
    TestHelpers::pumpFor (20);
    finishSlides (container);
    EXPECT_EQ (container.getViewFormat(), Format::TwoMono);
    EXPECT_EQ (channel (mic1).getMode(), Strip::Mono);
    EXPECT_EQ (channel (mic2).getMode(), Strip::Mono);
    // The undo restores the right input's own -30 dB, so the copied level belonged to the same
    // step as the link.
    EXPECT_EQ (channel (mic2).getVolumeDB(), -30.0);

    ASSERT_TRUE (history.redo());
    TestHelpers::pumpFor (20);
    finishSlides (container);
    EXPECT_EQ (container.getViewFormat(), Format::Stereo);
    EXPECT_EQ (channel (mic2).getMode(), Strip::StereoRight);
    // Redo makes the right input StereoRight again and gives it back the copied level.
    EXPECT_EQ (channel (mic2).getVolumeDB(), -10.0);
}

TEST_F (StripTest, CommandClickSolosExclusively)
{
    // Mono: the other solos go; a plain click keeps them.
    auto& container = show (mic1);
    auto* strip = mono (container.getLeftStrip());
    // Digi 3 is soloed in another pair, so the test can see whether a click clears it.
    channel (digi3).setSolo (true, false);

    // A plain click adds mic1's solo and keeps Digi 3's.
    mouse->click (strip->getSoloButton());
    EXPECT_TRUE (channel (mic1).getSolo());
    EXPECT_TRUE (channel (digi3).getSolo());

    mouse->click (strip->getSoloButton());
    EXPECT_FALSE (channel (mic1).getSolo());

    // A Command-click solos mic1 and clears every other solo, here Digi 3's.
    mouse->click (strip->getSoloButton(), command);
    EXPECT_TRUE (channel (mic1).getSolo());
    EXPECT_FALSE (channel (digi3).getSolo());
    EXPECT_TRUE (strip->getSoloButton().getToggleState());

    // Stereo: exclusive for the left input only, so the right one stays soloed with it.
    containers.clear();
    auto& daw = show (10);
    auto* s = stereo (daw.getStereoStrip());
    // On the stereo strip, the exclusive solo clears others but keeps both halves soloed.
    mouse->click (s->getSoloButton(), command);
    EXPECT_TRUE (channel (10).getSolo());
    EXPECT_TRUE (channel (11).getSolo());
    EXPECT_FALSE (channel (mic1).getSolo());
}

TEST (PanText, ReadsAsTheKnobSits)
{
    // Centre reads "- C -"; otherwise the distance from 0.5 is scaled to 100 at either end, for
    // example (0.5 - 0.25) x 200 = 50 gives L50. Just off centre reads L0 or R0, and a value past
    // 1.0 reads as empty text.
    const std::pair<float, const char*> cases[] = {
        { 0.5f, "- C -" },
        { 0.0f, "L100" },
        { 0.25f, "L50" },
        { 0.499f, "L0" },
        { 0.75f, "R50" },
        { 0.501f, "R0" },
        { 1.0f, "R100" },
        { 1.01f, "" },
    };

    for (auto [value, text] : cases)
        EXPECT_EQ (Ko40ChannelBaseComponent::panValueToText (value), text) << value;
}

TEST_F (StripTest, TheReadOutShowsWhatIsHoveredAndThenThePanAgain)
{
    channel (mic1).setPan (0.25);
    channel (mic1).setVolumeDB (-12.5);
    channel (mic1).setCue1Pan (0.75);
    auto& container = show (mic1);
    auto* strip = mono (container.getLeftStrip());
    auto& readout = strip->getBase().getInfoLabel();
    // This point at the top of the container rests over no control, so moving there ends any
    // hover.
    const auto away = juce::Point<float> (50.0f, 5.0f);

    // With nothing hovered, the read-out shows the main pan.
    EXPECT_EQ (readout.getText(), "L50") << "after registering, the main pan";

    struct Case
    {
        const char* what;
        juce::Component& control;
        const char* shown;
    };
    // Each hovered control puts its own value in the read-out; a cue 2 level never set here reads
    // "-128.00".
    const Case cases[] = {
        { "fader", strip->getFader(), "-12.50" },
        { "cue 1 pan", strip->getBase().getCue1Pan(), "R50" },
        { "cue 2 level", strip->getBase().getCue2Level(), "-128.00" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        mouse->moveTo (mouse->centreOf (c.control));
        EXPECT_EQ (readout.getText(), c.shown);
        mouse->moveTo (away);
        EXPECT_EQ (readout.getText(), "L50");
    }

    // The stereo fader shows in both read-outs.
    containers.clear();
    channel (10).setVolumeDB (-3.0);
    auto& daw = show (10);
    auto* s = stereo (daw.getStereoStrip());
    // Hovering the shared fader fills both halves' read-outs; once the mouse leaves, each shows
    // its own main pan.
    mouse->moveTo (mouse->centreOf (s->getFader()));
    EXPECT_EQ (s->getLeftBase().getInfoLabel().getText(), "-3.00");
    EXPECT_EQ (s->getRightBase().getInfoLabel().getText(), "-3.00");
    mouse->moveTo (away);
    EXPECT_EQ (s->getLeftBase().getInfoLabel().getText(), "L100");
    EXPECT_EQ (s->getRightBase().getInfoLabel().getText(), "R100");
}

TEST_F (StripTest, TheTalkbackStripShowsItsCuePansAndSwitchesTalkback)
{
    auto& container = show (digi1);
    monitor().setTalkbackInput ((int) digi2);
    auto* strip = talkback (container.getRightStrip());
    ASSERT_NE (strip, nullptr);
    auto& base = strip->getBase();
    auto& readout = base.getInfoLabel();

    // The talkback strip hides its main pan and shows the cue 2 pan in its place, centred here.
    EXPECT_FALSE (base.getPan().isVisible());
    EXPECT_EQ (readout.getText(), "- C -");

    channel (digi2).setCue2Pan (0.0);
    channel (digi2).setPan (1.0);
    channel (digi2).setVolumeDB (-20.0);
    // Setting the main pan and level leaves the read-out alone; only the cue 2 pan moves it.
    EXPECT_EQ (readout.getText(), "L100") << "the hidden main pan and level stay out of the read-out";

    mouse->moveTo (mouse->centreOf (base.getCue1Level()));
    EXPECT_EQ (readout.getText(), "0.00");
    mouse->moveTo (mouse->centreOf (base.getCue1Pan()));
    EXPECT_EQ (readout.getText(), "- C -");
    // This point lies at the top of the right half, over the talkback strip but over none of its
    // controls.
    mouse->moveTo ({ 150.0f, 5.0f });
    EXPECT_EQ (readout.getText(), "L100") << "leaving shows the cue 2 pan, not the hidden main pan";

    clearWire();
    // The click turns talkback on in the monitor model and on the device, and is written as
    // monitor record 7 with the value 1.
    mouse->click (strip->getTalkbackButton());
    EXPECT_TRUE (monitor().getTalkback());
    EXPECT_TRUE (device->getState().talkback);
    EXPECT_TRUE (wrote (monitorRecord (7, { 1 })));

    // A model change turns the button off with no click.
    monitor().setTalkback (false);
    EXPECT_FALSE (strip->getTalkbackButton().getToggleState());
}

TEST_F (StripTest, EveryFormatIsDrawnAndKeptAsAPicture)
{
    // The pictures stay in the build folder for a look at the strips.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("StripPictures");
    folder.createDirectory();

    monitor().setTalkbackInput ((int) digi2);
    channel (mic1).setVolumeDB (-10.0);
    channel (mic1).setCue1VolDB (-6.0);
    channel (mic1).setCue1Pan (0.2);
    channel (mic1).setSolo (true, false);
    channel (digi1).setName ("KICK");
    // The longest names the strips take.
    channel (mic2).setName ("DRUMMERS");
    channel (11).setName ("OVERHEAD MICS LR");

    // Three pairs give one picture of each kind: mono, talkback on the right (Digi 2 was made
    // talkback above) and the DAW stereo pair.
    const std::pair<unsigned int, const char*> pairs[] = { { mic1, "mono-mic" }, { digi1, "talkback-right" }, { 10, "stereo-daw" } };
    juce::Array<juce::Image> pictures;

    for (auto [input, name] : pairs)
    {
        auto& container = show (input);
        // Slides are finished, so each picture shows the strips where they end.
        container.getAnimator().cancelAllAnimations (true);
        const auto image = container.createComponentSnapshot (container.getLocalBounds());
        pictures.add (image);

        juce::FileOutputStream out (folder.getChildFile (juce::String (name) + ".png"));
        // Seeks to the start and truncates, so a rerun overwrites the old file and leaves none of
        // its bytes past the new end.
        out.setPosition (0);
        out.truncate();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));

        // Both halves are drawn: no transparent column in the panel.
        for (auto x : { 5, 95, 105, 195 })
            EXPECT_EQ (image.getPixelAt (x, 320).getAlpha(), 255) << name << " at " << x;
    }

    // The same header pixel must differ between the mic picture and the DAW picture.
    EXPECT_NE (pictures[0].getPixelAt (150, 4), pictures[2].getPixelAt (150, 4)) << "the header tells an analogue pair from a DAW pair";
}

TEST_F (StripTest, ControlsComposedOverTheStripLookAsIfBlendedOverIt)
{
    // Over a sibling a control blends its picture; alone on the strip it copies one composed once
    // with the strip's pixels under it. Both must show the same in every state the model puts the
    // controls in, at each zoom, there and back.
    auto& container = show (mic1);
    finishSlides (container);
    auto& strip = *mono (container.getLeftStrip());
    // Added as the lowest child, it puts a sibling under every control.
    juce::Component under; // paints nothing, but lies under every control

    // Renders the strip with or without the sibling under its controls, clipped to its bounds at
    // the given scale.
    const auto render = [&] (float scale, bool overSibling)
    {
        if (overSibling)
        {
            strip.addAndMakeVisible (under, 0);
            under.setBounds (strip.getLocalBounds());
        }
        else
        {
            strip.removeChildComponent (&under);
        }
        return strip.createComponentSnapshot (strip.getLocalBounds(), true, scale);
    };

    auto& model = channel (mic1);
    const std::function<void()> states[] = {
        [&]
        { model.setCut (true); },
        [&]
        {
            model.setSolo (true, false);
            model.setVolumeDB (-20.0);
        },
        [&]
        {
            model.setCut (false);
            model.setPan (0.1);
            model.setCue1VolDB (-30.0);
        },
        [&]
        {
            model.setSolo (false, false);
            model.setPan (0.5);
        },
    };

    // The first picture is taken before any state, so the first state has something to differ
    // from.
    auto previous = render (1.0f, false);
    for (size_t i = 0; i < std::size (states); ++i)
    {
        states[i]();
        const auto shown = render (1.0f, false);
        // Each state must change the picture, or equal pictures below would prove nothing.
        EXPECT_FALSE (RenderHelpers::sameImages (shown, previous)) << "state " << i << " shows";
        previous = shown;

        // Going to 2x and back to 1x checks that both ways of drawing still match after a change
        // of zoom.
        for (const auto scale : { 1.0f, 2.0f, 1.0f })
            EXPECT_TRUE (RenderHelpers::sameImages (render (scale, false), render (scale, true))) << "state " << i << " at " << scale;
    }
}
