/*
 * Checks the Ko40 analogue and digital output routing panels inside a real window: their layout
 * and visibility for every mix of stereo and mono pairs, their slides, and the channel-map records
 * their clicks send. Each test sets the pair models first, builds a panel with show(), clicks
 * through ScreenMouse and calls finishSlide() to bring any animation to its end before checking
 * bounds. Loops over cases drop the panel and call reconnect() after each pass. The layout tables
 * follow one rule: a pair takes a 30-pixel row, and 30 more when it is mono.
 */
#include "InterfaceFixture.h"
#include "ScreenMouse.h"
#include "ScreenWindow.h"
#include "TestHelpers.h"

#include "GUI/ScreenArtwork.h"
#include "GUI/System/Ko40OutputRouting.h"

#include <gtest/gtest.h>

using Routing = RoutingModel;

namespace
{
/** One letter per pair, top to bottom: S stereo, M mono. */
using Modes = std::string;

/** The panels in a real window on a connected virtual Ko40; the mouse goes through the window's
    own event path, as a user's would. */
class RoutingPanelTest : public InterfaceTest
{
protected:
    void TearDown() override
    {
        // The panel was built with raw pointers to the system's routing models, so it is destroyed
        // before the base teardown.
        panel.reset();
        InterfaceTest::TearDown();
    }

    /** The model of the pair whose left output is `destination`. */
    Routing& routing (int destination) { return *system().getRoutingModel ((HalvornInterface::OUTPUT_DESTINATION) destination); }

    /** The models of a panel's pairs that have mode buttons, top to bottom. */
    std::vector<Routing*> modePairs (bool analogue)
    {
        // The analogue panel's third pair (4, the headphones) has no mode button, so it is left
        // out, and the index in the returned list matches the panel's pair index.
        if (analogue)
            return { &routing (0), &routing (2) };
        return { &routing (6), &routing (8), &routing (10), &routing (12) };
    }

    /** Sets the pairs' models to the modes (a mono pair plays cue A and cue B). */
    void setModes (bool analogue, const Modes& modes)
    {
        // Only the 'M' letters change a model, so an 'S' pair keeps whatever mode it already has;
        // the modes string needs one letter per returned model.
        const auto models = modePairs (analogue);
        for (size_t pair = 0; pair < models.size(); ++pair)
            if (modes[pair] == 'M')
                models[pair]->setSource (Routing::CueA, Routing::CueB);
    }

    // Replaces any earlier panel, so the old one is destroyed before the new one is added to the
    // window.
    OutputRoutingPanel& show (bool analogue)
    {
        if (analogue)
            panel = std::make_unique<Ko40AnalogueOutputRouting> (&routing (0), &routing (2), &routing (4));
        else
            panel = std::make_unique<Ko40DigitalOutputRouting> (&routing (6), &routing (8), &routing (10), &routing (12));

        window.open (340, 250);
        window.addAndMakeVisible (*panel);
        // Clearing the wire here means that later writes() checks don't count anything sent before
        // the panel was shown.
        clearWire();
        return *panel;
    }

    // This is a reference dynamic_cast, so it throws std::bad_cast unless show (true) built the
    // current panel.
    Ko40AnalogueOutputRouting& analoguePanel() { return dynamic_cast<Ko40AnalogueOutputRouting&> (*panel); }

    /** What a user sees after waiting for the slide: every component at its target, the unused hidden. */
    void finishSlide()
    {
        // Passing true moves each animated component to its final position instead of leaving it
        // where it was.
        panel->getAnimator().cancelAllAnimations (true);
        // Delivers the animator's pending messages now rather than on the message loop, so the
        // panel's end-of-slide handling has already run when the checks start.
        panel->getAnimator().dispatchPendingMessages();
    }

    void click (juce::Component& target) { mouse.click (target); }

    // Returns the text of the first Label child, or an empty string if the button has none.
    static juce::String modeButtonText (OutputModeButton& button)
    {
        for (auto* child : button.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->getText();
        return {};
    }

    /** Every pair's components where a pair whose stereo row sits at rowY[pair] puts them. */
    void expectLayout (const std::vector<int>& rowY, const std::string& what)
    {
        // getNumPairs() counts only pairs with a mode button: 2 on the analogue panel and 4 on the
        // digital panel. An ASSERT in this helper only returns from the helper.
        ASSERT_EQ ((int) rowY.size(), panel->getNumPairs());

        for (int pair = 0; pair < panel->getNumPairs(); ++pair)
        {
            SCOPED_TRACE (what + ", pair " + std::to_string (pair));
            const auto y = rowY[(size_t) pair];
            // A pair count of 2 can only be the analogue panel, which selects the right model
            // list.
            const auto mono = modePairs (panel->getNumPairs() == 2)[(size_t) pair]->getMode() == Routing::Mono;

            // The stereo row and the first mono row share one place. The second mono row drops 30
            // pixels when the pair is mono, and the link bar grows from 0 to 36 pixels tall. For a
            // mono pair at y 60, the second mono row is at 90 and the bar covers 73 to 109.
            EXPECT_EQ (panel->getStereoRow (pair).getBounds(), juce::Rectangle<int> (75, y, 255, 25));
            EXPECT_EQ (panel->getMonoRow (2 * pair).getBounds(), juce::Rectangle<int> (75, y, 255, 25));
            EXPECT_EQ (panel->getMonoRow (2 * pair + 1).getBounds(), juce::Rectangle<int> (75, mono ? y + 30 : y, 255, 25));
            EXPECT_EQ (panel->getLinkBar (pair).getBounds(), juce::Rectangle<int> (93, y + 13, 14, mono ? 36 : 0));
            EXPECT_EQ (panel->getStub (pair).getBounds(), juce::Rectangle<int> (58, y + 9, 14, 6));
            EXPECT_EQ (panel->getModeButton (pair).getBounds(), juce::Rectangle<int> (0, y, 60, 25));

            EXPECT_EQ (panel->getStereoRow (pair).isVisible(), ! mono);
            EXPECT_EQ (panel->getMonoRow (2 * pair).isVisible(), mono);
            EXPECT_EQ (panel->getMonoRow (2 * pair + 1).isVisible(), mono);
            EXPECT_EQ (panel->getLinkBar (pair).isVisible(), mono);
            EXPECT_TRUE (panel->getModeButton (pair).isVisible());
            EXPECT_TRUE (panel->getStub (pair).isVisible());

            // The button asks for the other mode.
            EXPECT_EQ (panel->getModeButton (pair).getToggleState(), mono);
            // The label shows the current mode, while the toggle state above is on only for mono.
            EXPECT_EQ (modeButtonText (panel->getModeButton (pair)), mono ? "MONO" : "STEREO");
        }
    }

    // The phones icon sits one pixel lower than the row, to its left.
    void expectHeadphones (int y, const std::string& what)
    {
        SCOPED_TRACE (what + ", headphones");
        EXPECT_EQ (analoguePanel().getHeadphoneRow().getBounds(), juce::Rectangle<int> (75, y, 255, 25));
        EXPECT_EQ (analoguePanel().getPhonesIcon().getBounds(), juce::Rectangle<int> (20, y + 1, 54, 24));
        EXPECT_TRUE (analoguePanel().getHeadphoneRow().isVisible());
        EXPECT_TRUE (analoguePanel().getPhonesIcon().isVisible());
    }

    ScreenWindow window;
    std::unique_ptr<OutputRoutingPanel> panel;
    ScreenMouse mouse;
};

// The expected positions for one mode string.
struct LayoutCase
{
    Modes modes;
    std::vector<int> rowY; // each pair's stereo row
    // This lies below the last pair. It is 60 for two stereo pairs and 30 more for each mono pair.
    int headphoneY = 0; // analogue only
};

// For "SM": pair 0 is stereo, so pair 1 is at 30; pair 1 is mono, so it takes 60 and the
// headphones land at 90.
const std::vector<LayoutCase> analogueLayouts {
    { "SS", { 0, 30 }, 60 },
    { "MS", { 0, 60 }, 90 },
    { "SM", { 0, 30 }, 90 },
    { "MM", { 0, 60 }, 120 },
};

// A mono last pair moves nothing below it, so "SSSM" has the same rows as "SSSS". For "MSMS", the
// rows are 0, then 60 after a mono pair, then 90, then 150 after the second mono pair.
const std::vector<LayoutCase> digitalLayouts {
    { "SSSS", { 0, 30, 60, 90 } },
    { "MSSS", { 0, 60, 90, 120 } },
    { "SMSS", { 0, 30, 90, 120 } },
    { "SSMS", { 0, 30, 60, 120 } },
    { "SSSM", { 0, 30, 60, 90 } },
    { "MMSS", { 0, 60, 120, 150 } },
    { "MSMS", { 0, 60, 90, 150 } },
    { "MSSM", { 0, 60, 90, 120 } },
    { "SMMS", { 0, 30, 90, 150 } },
    { "SMSM", { 0, 30, 90, 120 } },
    { "SSMM", { 0, 30, 60, 120 } },
    { "MMMS", { 0, 60, 120, 180 } },
    { "MMSM", { 0, 60, 120, 150 } },
    { "MSMM", { 0, 60, 90, 150 } },
    { "SMMM", { 0, 30, 90, 150 } },
    { "MMMM", { 0, 60, 120, 180 } },
};

const std::vector<int> allStereoAnalogue { 0, 30 };
const std::vector<int> allStereoDigital { 0, 30, 60, 90 };
} // namespace

// Each layout is checked three times: built in those modes, clicked into them from stereo, and
// clicked back.
TEST_F (RoutingPanelTest, EachCombinationOfModesIsLaidOutWhetherBuiltSoOrClickedTo)
{
    for (const auto analogue : { true, false })
    {
        for (const auto& layout : analogue ? analogueLayouts : digitalLayouts)
        {
            const auto what = std::string (analogue ? "analogue " : "digital ") + layout.modes;

            // Built while the pairs have these modes: placed at once.
            setModes (analogue, layout.modes);
            show (analogue);
            // A panel built while models are already mono places its components at once, without a
            // slide.
            EXPECT_FALSE (panel->getAnimator().isAnimating());
            expectLayout (layout.rowY, what + " built");
            if (analogue)
                expectHeadphones (layout.headphoneY, what + " built");

            // Built in stereo, then switched with the mode buttons, waiting for each slide as a user
            // would (a button on its way is only a picture of itself).
            panel.reset();
            // The click pass clicks only the 'M' pairs, so it expects every pair to start stereo
            // after reconnect().
            reconnect();
            show (analogue);
            for (size_t pair = 0; pair < layout.modes.size(); ++pair)
            {
                if (layout.modes[pair] == 'M')
                {
                    click (panel->getModeButton ((int) pair));
                    finishSlide();
                }
            }
            expectLayout (layout.rowY, what + " clicked");
            if (analogue)
                expectHeadphones (layout.headphoneY, what + " clicked");

            // And back.
            for (size_t pair = layout.modes.size(); pair-- > 0;)
            {
                if (layout.modes[pair] == 'M')
                {
                    click (panel->getModeButton ((int) pair));
                    finishSlide();
                }
            }
            // After every pair is back in stereo, the headphones return to 60.
            expectLayout (analogue ? allStereoAnalogue : allStereoDigital, what + " back to stereo");
            if (analogue)
                expectHeadphones (60, what + " back to stereo");

            panel.reset();
            reconnect();
        }
    }
}

TEST_F (RoutingPanelTest, ASwitchSlidesTheRowsBelowOverOneSecond)
{
    // Analogue: the rows below slide as pictures, the link bar grows live.
    show (true);
    // Switching pair 0 to mono starts a slide of everything below it, plus the growth of pair 0's
    // link bar.
    click (panel->getModeButton (0));
    auto& animator = panel->getAnimator();
    for (auto* moving : std::initializer_list<juce::Component*> { &panel->getMonoRow (1), &panel->getStereoRow (1), &panel->getModeButton (1), &panel->getStub (1), &analoguePanel().getHeadphoneRow(), &analoguePanel().getPhonesIcon(), &panel->getLinkBar (0) })
        EXPECT_TRUE (animator.isAnimating (moving)) << moving->getName();
    // Right after the click the headphone row is still at its old y, 60; its target is 90.
    EXPECT_EQ (analoguePanel().getHeadphoneRow().getY(), 60); // still on its way
    EXPECT_TRUE (panel->getLinkBar (0).isVisible());
    EXPECT_FALSE (panel->getStereoRow (1).isVisible()); // its picture moves instead

    // A second click during the slide ends the first one where it was going.
    click (panel->getModeButton (0));
    EXPECT_EQ (routing (0).getMode(), Routing::Stereo);
    finishSlide();
    expectLayout (allStereoAnalogue, "analogue clicked twice");
    expectHeadphones (60, "analogue clicked twice");

    // Digital: the link bar slides as a picture too.
    panel.reset();
    reconnect();
    show (false);
    click (panel->getModeButton (1));
    EXPECT_TRUE (panel->getAnimator().isAnimating (&panel->getLinkBar (1)));
    EXPECT_FALSE (panel->getLinkBar (1).isVisible());
    EXPECT_TRUE (panel->getAnimator().isAnimating (&panel->getStereoRow (3)));
    finishSlide();
    // After the slide this matches the "SMSS" entry in digitalLayouts.
    expectLayout ({ 0, 30, 90, 120 }, "digital SMSS");

    // The system panel drops its routing panels when it closes, maybe in the middle of a slide.
    click (panel->getModeButton (0));
    // The panel is destroyed mid-slide. Pumping the message loop afterwards must not touch it, and
    // the window ends with no children.
    ASSERT_TRUE (panel->getAnimator().isAnimating());
    panel.reset();
    TestHelpers::pumpFor (50); // the slide's pending messages go nowhere
    EXPECT_EQ (window.getNumChildComponents(), 0);
    // Changes a model that the destroyed panel showed, after that panel is gone.
    routing (6).setSource (Routing::CueB);
}

TEST_F (RoutingPanelTest, ClicksOnRowsWriteTheChannelMap)
{
    struct Case
    {
        const char* what;
        bool analogue;
        Modes modes;
        // A function rather than a reference, because the rows exist only after show() builds the
        // panel; the lambdas capture this to reach it.
        std::function<Ko40OutputRoutingComponent&()> row;
        Routing::Source clicked;
        // The left output of the pair whose model is checked.
        int destination;
        Routing::Mode mode;
        Routing::Source left, right;
        // The exact records expected from the single click, in order.
        std::vector<std::string> writes;
    };

    const std::vector<Case> cases {
        { "analogue 3 + 4 to cue B", true, "SS", [this]() -> auto& { return panel->getStereoRow (1);
}
, Routing::CueB, 2, Routing::Stereo, Routing::CueB, Routing::CueB, { routeRecord (2, 28), routeRecord (3, 29) }
}
,
    { "analogue 1 + 2 to the alternate speakers", true, "SS", [this]() -> auto& { return panel->getStereoRow (0);
}
, Routing::AltSpeakers, 0, Routing::Stereo, Routing::AltSpeakers, Routing::AltSpeakers, { routeRecord (0, 35), routeRecord (1, 36) }
}
,
    { "headphones to the alternate speakers", true, "SS", [this]() -> auto& { return analoguePanel().getHeadphoneRow();
}
, Routing::AltSpeakers, 4, Routing::Stereo, Routing::AltSpeakers, Routing::AltSpeakers, { routeRecord (4, 35), routeRecord (5, 36) }
}
,
    { "headphones below two mono pairs to cue A", true, "MM", [this]() -> auto& { return analoguePanel().getHeadphoneRow();
}
, Routing::CueA, 4, Routing::Stereo, Routing::CueA, Routing::CueA, { routeRecord (4, 26), routeRecord (5, 27) }
}
,
    { "digital 7 + 8 to the main speakers", false, "SSSS", [this]() -> auto& { return panel->getStereoRow (3);
}
, Routing::MainSpeakers, 12, Routing::Stereo, Routing::MainSpeakers, Routing::MainSpeakers, { routeRecord (12, 33), routeRecord (13, 34) }
}
,
    { "mono row 2 to cue A", true, "MS", [this]() -> auto& { return panel->getMonoRow (1);
}
, Routing::CueA, 0, Routing::Mono, Routing::CueA, Routing::CueA, { routeRecord (1, 31) }
}
,
    { "mono row 3 to direct", true, "SM", [this]() -> auto& { return panel->getMonoRow (2);
}
, Routing::Direct, 2, Routing::Mono, Routing::Direct, Routing::CueB, { routeRecord (2, 2) }
}
,
    { "digital mono row 3 to cue B", false, "SMSS", [this]() -> auto& { return panel->getMonoRow (2);
}
, Routing::CueB, 8, Routing::Mono, Routing::CueB, Routing::CueB, { routeRecord (8, 32) }
}
,
    { "digital mono row 8 to direct", false, "MMMM", [this]() -> auto& { return panel->getMonoRow (7);
}
, Routing::Direct, 12, Routing::Mono, Routing::CueA, Routing::Direct, { routeRecord (13, 13) }
}
,
}
// A mono row click writes one record, for that row's own output, and leaves the other side's
// source as setModes or the case set it. In "mono row 3 to direct", the left side becomes Direct
// and the right side keeps CueB.
;

for (const auto& c : cases)
{
    SCOPED_TRACE (c.what);
    // setModes changes only mono pairs, which relies on reconnect() at the end of the previous
    // pass.
    setModes (c.analogue, c.modes);
    show (c.analogue);

    auto& row = c.row();
    click (row.getSourceButton (c.clicked));

    // show() cleared the wire, so only the click's records are compared.
    EXPECT_EQ (writes(), c.writes);
    EXPECT_EQ (routing (c.destination).getMode(), c.mode);
    EXPECT_EQ (routing (c.destination).getLeftSource(), c.left);
    EXPECT_EQ (routing (c.destination).getRightSource(), c.right);
    // The clicked row shows the new source itself, not just the model.
    EXPECT_EQ (row.getValue(), c.clicked);

    panel.reset();
    reconnect();
}
}

TEST_F (RoutingPanelTest, MonoRowsOfferNoSpeakerFeeds)
{
    show (false);
    // On the digital panel built all stereo, this checks pair 0's stereo row and its two hidden
    // mono rows. A stereo row shows all five source buttons; a mono row shows only those numbered
    // from CueA upward.
    for (auto* row : { &panel->getStereoRow (0), &panel->getMonoRow (0), &panel->getMonoRow (1) })
        for (int source = 0; source < 5; ++source)
            EXPECT_EQ (row->getSourceButton (source).isVisible(), row->getMode() == Routing::Stereo || source >= Routing::CueA) << row->getNameLabel().getText() << " " << source;

    // Row names count outputs from 1 within the panel: pair 2 is "5 + 6" and mono row 7 is "8".
    EXPECT_EQ (panel->getStereoRow (2).getNameLabel().getText(), "5 + 6");
    EXPECT_EQ (panel->getMonoRow (7).getNameLabel().getText(), "8");
}

TEST_F (RoutingPanelTest, SwitchingAPairToMonoAndBack)
{
    struct Case
    {
        const char* what;
        bool analogue;
        int pair, destination;
        Routing::Source source;
        // Records sent by the click that makes the pair mono; both outputs get a record.
        std::vector<std::string> toMono;
        Routing::Source monoSource;
        // Records sent by the click that makes it stereo again. Per the cases, this is empty when
        // the mono pair is Direct.
        std::vector<std::string> toStereo;
    };

    // The speaker feeds cannot be split: such a pair becomes direct on both sides.
    const std::vector<Case> cases {
        { "analogue 1 + 2 on the main speakers", true, 0, 0, Routing::MainSpeakers, { routeRecord (0, 0), routeRecord (1, 1) }, Routing::Direct, {} },
        { "analogue 3 + 4 on cue B", true, 1, 2, Routing::CueB, { routeRecord (2, 32), routeRecord (3, 32) }, Routing::CueB, { routeRecord (2, 28), routeRecord (3, 29) } },
        { "digital 5 + 6 on the alternate speakers", false, 2, 10, Routing::AltSpeakers, { routeRecord (10, 10), routeRecord (11, 11) }, Routing::Direct, {} },
        { "digital 7 + 8 on cue A", false, 3, 12, Routing::CueA, { routeRecord (12, 31), routeRecord (13, 31) }, Routing::CueA, { routeRecord (12, 26), routeRecord (13, 27) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& model = routing (c.destination);
        // The single-argument setSource sets one source for a stereo pair.
        model.setSource (c.source);
        show (c.analogue);

        click (panel->getModeButton (c.pair));
        EXPECT_EQ (writes(), c.toMono);
        EXPECT_EQ (model.getMode(), Routing::Mono);
        EXPECT_EQ (model.getLeftSource(), c.monoSource);
        EXPECT_EQ (model.getRightSource(), c.monoSource);
        EXPECT_EQ (panel->getMonoRow (2 * c.pair).getValue(), c.monoSource);
        EXPECT_EQ (panel->getMonoRow (2 * c.pair + 1).getValue(), c.monoSource);
        finishSlide();

        // Clearing here keeps the mono switch's records out of the stereo comparison.
        clearWire();
        click (panel->getModeButton (c.pair));
        EXPECT_EQ (writes(), c.toStereo);
        EXPECT_EQ (model.getMode(), Routing::Stereo);
        // The source the pair had as mono is kept when it returns to stereo.
        EXPECT_EQ (model.getLeftSource(), c.monoSource);
        EXPECT_EQ (panel->getStereoRow (c.pair).getValue(), c.monoSource);
        finishSlide();
        expectLayout (c.analogue ? allStereoAnalogue : allStereoDigital, c.what);

        panel.reset();
        reconnect();
    }
}

TEST_F (RoutingPanelTest, APanelBuiltWhileAPairIsMonoShowsItAndOneClickMakesItStereo)
{
    // Two sources make the pair mono, as setModes also relies on; destination 10 is digital pair
    // 2, so its mono rows are 4 and 5.
    routing (10).setSource (Routing::CueA, Routing::Direct);
    show (false);

    EXPECT_FALSE (panel->getAnimator().isAnimating());
    EXPECT_TRUE (panel->getMonoRow (4).isVisible());
    EXPECT_TRUE (panel->getMonoRow (5).isVisible());
    EXPECT_EQ (panel->getMonoRow (4).getValue(), Routing::CueA);
    EXPECT_EQ (panel->getMonoRow (5).getValue(), Routing::Direct);
    EXPECT_EQ (modeButtonText (panel->getModeButton (2)), "MONO");
    EXPECT_TRUE (panel->getModeButton (2).getToggleState());

    // One click is enough to turn it stereo, because the button was built in its mono state. The
    // left source, CueA, becomes the stereo source.
    click (panel->getModeButton (2));
    EXPECT_EQ (routing (10).getMode(), Routing::Stereo);
    EXPECT_EQ (routing (10).getLeftSource(), Routing::CueA);
    EXPECT_EQ (writes(), (std::vector<std::string> { routeRecord (10, 26), routeRecord (11, 27) }));
    finishSlide();
    expectLayout (allStereoDigital, "digital after one click");
}

TEST_F (RoutingPanelTest, ARestoreThatChangesAPairsModeIsShownAndTheFirstModeClickWorks)
{
    struct Case
    {
        const char* what;
        bool analogue;
        Modes before;
        // A string that begins with "<routing mode" lists the digital pairs from the first, and is
        // placed after three analogue elements. The "digital 5 + 6 to mono" case starts with bare
        // elements, so its sixth element reaches digital pair 2.
        const char* routings; // the system element's routing children, pairs 1 + 2 to digital 7 + 8
        std::vector<int> rowY;
        int pair;
        // Two values mean the pair ends mono, one means it ends stereo.
        std::vector<Routing::Source> shown; // the pair's visible rows
        std::vector<std::string> firstClick;
    };

    const char* const stereo = R"(<routing mode="stereo" source="direct"/>)";
    const std::vector<Case> cases {
        { "analogue 3 + 4 to mono", true, "SS", R"(<routing mode="stereo" source="alt-speakers"/><routing mode="mono" left-source="cuea" right-source="cueb"/>)", { 0, 30 }, 1, { Routing::CueA, Routing::CueB }, { routeRecord (2, 26), routeRecord (3, 27) } },
        { "analogue 1 + 2 to stereo", true, "MS", R"(<routing mode="stereo" source="cueb"/>)", { 0, 30 }, 0, { Routing::CueB }, { routeRecord (0, 32), routeRecord (1, 32) } },
        { "digital 1 + 2 to stereo", false, "MSSS", R"(<routing mode="stereo" source="cueb"/><routing mode="stereo" source="cuea"/><routing mode="stereo" source="main-speakers"/><routing mode="stereo" source="cueb"/>)", { 0, 30, 60, 90 }, 0, { Routing::CueB }, { routeRecord (6, 32), routeRecord (7, 32) } },
        { "digital 5 + 6 to mono", false, "SSSS", R"(<routing/><routing/><routing/><routing/><routing/><routing mode="mono" left-source="direct" right-source="cuea"/>)", { 0, 30, 60, 120 }, 2, { Routing::Direct, Routing::CueA }, { routeRecord (11, 11) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setModes (c.analogue, c.before);
        show (c.analogue);

        // Wraps the case's routing elements in a system element.
        auto element = juce::parseXML (juce::String ("<system optical-output-mode=\"adat\" optical-input-mode=\"adat\">") + c.routings + "</system>");
        ASSERT_NE (element, nullptr);
        // For digital cases, three stereo analogue elements are put in front so the listed
        // elements land on the digital pairs.
        if (! c.analogue && juce::String (c.routings).startsWith ("<routing mode"))
        {
            // Keep the analogue pairs as they are; the digital pairs are the 4th to 7th elements.
            for (int i = 0; i < 3; ++i)
                element->prependChildElement (juce::parseXML (stereo).release());
        }
        system().restoreSerialisedSettings (*element);
        // A restore that changes a pair's mode can start a slide, so it is finished before the
        // layout is checked.
        finishSlide();

        expectLayout (c.rowY, c.what);
        const auto mono = c.shown.size() == 2;
        if (mono)
        {
            EXPECT_EQ (panel->getMonoRow (2 * c.pair).getValue(), c.shown[0]);
            EXPECT_EQ (panel->getMonoRow (2 * c.pair + 1).getValue(), c.shown[1]);
        }
        else
        {
            EXPECT_EQ (panel->getStereoRow (c.pair).getValue(), c.shown[0]);
        }

        // One click asks for the other mode.
        clearWire();
        click (panel->getModeButton (c.pair));
        const auto& model = *modePairs (c.analogue)[(size_t) c.pair];
        // The first click must flip the mode the restore set, which shows that the button followed
        // the restore.
        EXPECT_EQ (model.getMode(), mono ? Routing::Stereo : Routing::Mono);
        EXPECT_EQ (writes(), c.firstClick);

        panel.reset();
        reconnect();
    }
}

TEST_F (RoutingPanelTest, TheHeadphonePairStaysStereo)
{
    show (true);

    // A restore that would split the headphones keeps them stereo, with the left source.
    auto element = juce::parseXML (R"(<system><routing mode="stereo" source="main-speakers"/><routing mode="stereo" source="cuea"/><routing mode="mono" left-source="cueb" right-source="direct"/></system>)");
    // The third element, for the headphones, asks for mono.
    system().restoreSerialisedSettings (*element);
    EXPECT_EQ (routing (4).getMode(), Routing::Stereo);
    EXPECT_EQ (routing (4).getLeftSource(), Routing::CueB);
    // Other records may be sent by this restore too, so only the presence of the two headphone
    // records is checked.
    const auto sent = writes();
    for (const auto& record : { routeRecord (4, 28), routeRecord (5, 29) })
        EXPECT_NE (std::find (sent.begin(), sent.end(), record), sent.end()) << record;
    EXPECT_EQ (analoguePanel().getHeadphoneRow().getValue(), Routing::CueB);
    // The headphones stay in stereo, so nothing slides and their row stays at 60.
    EXPECT_FALSE (panel->getAnimator().isAnimating());
    expectHeadphones (60, "after the restore");

    // The other pairs still restore to mono.
    clearWire();
    // A single element reaches only pair 0, which becomes mono and pushes the headphones from 60
    // to 90 once the slide ends.
    element = juce::parseXML (R"(<system><routing mode="mono" left-source="cueb" right-source="direct"/></system>)");
    system().restoreSerialisedSettings (*element);
    EXPECT_EQ (routing (0).getMode(), Routing::Mono);
    EXPECT_EQ (routing (0).getRightSource(), Routing::Direct);
    finishSlide();
    expectHeadphones (90, "below a mono pair");

    // A restore of a broken headphone element changes nothing.
    for (const auto* broken : { R"(<routing mode="mono" left-source="cuea" right-source="speakers"/>)", R"(<routing mode="mono" left-source="cuea"/>)" })
    {
        element = juce::parseXML (juce::String (R"(<system><routing mode="stereo" source="main-speakers"/><routing mode="stereo" source="cuea"/>)") + broken + "</system>");
        system().restoreSerialisedSettings (*element);
        EXPECT_EQ (routing (4).getMode(), Routing::Stereo) << broken;
        EXPECT_EQ (routing (4).getLeftSource(), Routing::CueB) << broken;
    }
}

TEST_F (RoutingPanelTest, ModelChangesSetTheRowsWithoutWrites)
{
    show (true);
    // Model changes made in code update the rows while the panel is shown.
    routing (2).setSource (Routing::CueB);
    EXPECT_EQ (panel->getStereoRow (1).getValue(), Routing::CueB);
    routing (4).setSource (Routing::AltSpeakers);
    EXPECT_EQ (analoguePanel().getHeadphoneRow().getValue(), Routing::AltSpeakers);

    // Only the model's own writes reach the wire: the rows echo nothing.
    clearWire();
    routing (0).setSource (Routing::CueA);
    // Exactly the two records for pair 0 are sent, so the row's update adds none.
    EXPECT_EQ (writes(), (std::vector<std::string> { routeRecord (0, 26), routeRecord (1, 27) }));
    EXPECT_EQ (panel->getStereoRow (0).getValue(), Routing::CueA);
}

TEST_F (RoutingPanelTest, EveryCombinationIsDrawnAndKeptAsAPicture)
{
    // The pictures stay in the build folder for a look at the panels over their part of the system panel.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("RoutingPictures");
    // Nothing happens if the folder is already there.
    folder.createDirectory();
    // The system panel artwork, used as the background behind each snapshot.
    const auto systemPicture = juce::ImageCache::getFromMemory (Ko40SystemPanelComponentImages::systemPanel_1000x1280_png2, Ko40SystemPanelComponentImages::systemPanel_1000x1280_png2Size);

    for (const auto analogue : { true, false })
    {
        for (const auto& layout : analogue ? analogueLayouts : digitalLayouts)
        {
            SCOPED_TRACE (layout.modes);
            setModes (analogue, layout.modes);
            show (analogue);

            // A snapshot of the panel alone over a transparent background, so the alpha channel
            // shows only what the panel draws.
            const auto alone = panel->createComponentSnapshot (panel->getLocalBounds());

            // The link bar fills the gap between a mono pair's two names, and nothing is in a stereo pair's.
            for (int pair = 0; pair < panel->getNumPairs(); ++pair)
                EXPECT_EQ (alone.getPixelAt (100, layout.rowY[(size_t) pair] + 27).getAlpha() > 0, layout.modes[(size_t) pair] == 'M') << pair;

            // Where each panel sits on the system panel, in the panel's own pixel units.
            const juce::Point<int> origin (141, analogue ? 100 : 330);
            juce::Image picture (juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
            {
                juce::Graphics g (picture);
                // The source rectangle is doubled in each dimension, so the artwork is read at
                // twice the panel's scale and shrunk to the panel's size.
                g.drawImage (systemPicture, 0, 0, panel->getWidth(), panel->getHeight(), origin.x * 2, origin.y * 2, panel->getWidth() * 2, panel->getHeight() * 2);
                g.drawImageAt (alone, 0, 0);
            }
            const auto name = juce::String (analogue ? "analogue-" : "digital-") + layout.modes + ".png";
            // A FileOutputStream on an existing file appends to it, so the old picture is deleted
            // first.
            folder.getChildFile (name).deleteFile();
            juce::FileOutputStream out (folder.getChildFile (name));
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));

            panel.reset();
            reconnect();
        }
    }
}
