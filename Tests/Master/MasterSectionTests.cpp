/*
 * Drives the Ko40 master section panel in a real window on a connected virtual Ko40 and checks
 * three things together: the MonitorControllerModel, the records written to the device (writes()),
 * and the panel's own buttons, labels, faders and meters. Mouse input goes through ScreenMouse and
 * the window's event path. Function-key assignment is tested through the panel's menu and its
 * result handler. A second fixture places the panel inside WindowContent with an
 * ApplicationCommandManager to test the four view commands, which can be reached by key press, by
 * the menu and by the panel's buttons. Both fixtures clear the wire after setup so that each test
 * sees only the records it caused.
 */
#include "InterfaceFixture.h"
#include "ScreenMouse.h"
#include "ScreenWindow.h"
#include "TestHelpers.h"

#include "App/Commands.h"
#include "App/WindowContent.h"
#include "GUI/KoLookAndFeel.h"
#include "GUI/Master/Ko40MasterSectionComponent.h"

#include <gtest/gtest.h>

using MC = MonitorControllerModel;

namespace
{
// Builds the record for function key assignment: monitor code 16 with the key index and the mode
// byte. For example, functionKeyRecord(1, 8) is monitorRecord(16, {1, 8}), which puts mode 8 on
// F2; the cases below send 255 when a key is left with no mode.
std::string functionKeyRecord (int key, int mode)
{
    return monitorRecord (16, { (uint8_t) key, (uint8_t) mode });
}

using Modes = std::array<int, 3>;

/** The panel in a real window on a connected virtual Ko40; the mouse goes through the window's
    own event path, as a user's would. */
class MasterSectionTest : public InterfaceTest
{
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        panel = std::make_unique<Ko40MasterSectionComponent> (&monitor(), interface.get());
        window.show (*panel);
        // Records sent while the panel opens and shows are cleared, so tests compare only their
        // own writes.
        clearWire();
    }

    void TearDown() override
    {
        // Any menu a test left open is cancelled, and its asynchronous close is pumped, before the
        // panel it was opened from is destroyed.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        TestHelpers::pumpFor (10);
        panel.reset();
        InterfaceTest::TearDown();
    }

    void sendMouse (juce::Point<float> position, juce::ModifierKeys mods) { mouse.move (window, position, mods); }
    juce::Point<float> centreOf (juce::Component& target) { return ScreenMouse::centreIn (window, target); }

    void hover (juce::Component& target) { sendMouse (centreOf (target), {}); }

    /** Somewhere on the panel's picture, away from every control. */
    void hoverAway() { sendMouse ({ 190.0f, 630.0f }, {}); }

    void click (juce::Component& target, int button = juce::ModifierKeys::leftButtonModifier, int keys = 0, int clicks = 1) { mouse.click (target, button, keys, clicks); }

    /** Points at an item of the open menu (counted from 0) and presses return, as a user would. */
    static void chooseFromOpenMenu (int index)
    {
        // Because this is a void helper, a failed ASSERT returns only from the helper, not from
        // the calling test.
        auto* menu = juce::Component::getCurrentlyModalComponent();
        ASSERT_NE (menu, nullptr);
        ASSERT_GT (menu->getNumChildComponents(), index);
        auto* item = menu->getChildComponent (index);
        const auto at = menu->getLocalPoint (item, item->getLocalBounds().getCentre());
        juce::Desktop::setMousePosition (menu->localPointToGlobal (at));
        // The synthetic mouse event at the item's centre makes the menu highlight that item, and
        // Return then chooses the highlighted one; the index counts the menu's child components.
        menu->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), {}, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    }

    void rightClick (juce::Component& target) { click (target, juce::ModifierKeys::rightButtonModifier); }

    // Reads F1, F2 and F3 from the model, in the same order as a Modes array.
    Modes modes() { return { monitor().getFunctionKeyModes (MC::F1), monitor().getFunctionKeyModes (MC::F2), monitor().getFunctionKeyModes (MC::F3) }; }

    void setModes (const Modes& m)
    {
        for (int key = 0; key < 3; ++key)
            monitor().setFunctionKeyModes ((MC::FunctionKey) key, m[(size_t) key]);
        // Records from the model's changes are cleared, so a case starts with an empty wire.
        clearWire();
    }

    /** The four assignable buttons, in the order of a case's expectations. */
    std::array<juce::Button*, 4> assignable() { return { &panel->getMonoButton(), &panel->getPolarityButton(), &panel->getTalkbackButton(), &panel->getAltMonButton() }; }

    // Lists the item IDs of ticked items on the menu's top level only, since MenuItemIterator does
    // not search submenus by default.
    static std::vector<int> tickedItems (const juce::PopupMenu& menu)
    {
        std::vector<int> ticked;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().isTicked)
                ticked.push_back (it.getItem().itemID);
        return ticked;
    }

    ScreenWindow window;
    std::unique_ptr<Ko40MasterSectionComponent> panel;
    ScreenMouse mouse;
};
} // namespace

// Each case sets the three modes and checks the menu's ticks, then hands the choice straight to
// the result handler. Tracing "talkback from F3 to F1": F3 is first cleared to 255 and then F1 is
// set to 8, giving {8, 9, 255}, with talkback on F1 (0) and alternate speakers on F2 (1). In the
// first case, mono loses F2 to talkback and ends on no key (-1).
TEST_F (MasterSectionTest, FunctionKeyAssignmentRules)
{
    enum Target
    {
        mono,
        polarity,
        talkback,
        altMon
    };

    struct Case
    {
        const char* what;
        Modes before;
        Target button;
        std::vector<int> ticked; // the menu's ticks before the choice
        int choice; // 0 dismissed, 1 to 3 F1 to F3, 4 None
        std::vector<std::string> sent;
        Modes after;
        // -1 means the button sits on no function key.
        std::array<int, 4> keys; // the key of mono, polarity, talkback and alternate speakers
    };

    const Case cases[] = {
        { "talkback to F2 while F2 held mono", { 5, 2, 9 }, talkback, { 4 }, 2, { functionKeyRecord (1, 8) }, { 5, 8, 9 }, { -1, 0, 1, 2 } },
        { "talkback from F3 to F1", { 2, 9, 8 }, talkback, { 3 }, 1, { functionKeyRecord (2, 255), functionKeyRecord (0, 8) }, { 8, 9, 255 }, { -1, -1, 0, 1 } },
        { "None for a button on no key", { 2, 9, 8 }, polarity, { 4 }, 4, {}, { 2, 9, 8 }, { 0, -1, 2, 1 } },
        { "None for a button on a key", { 2, 9, 8 }, altMon, { 2 }, 4, { functionKeyRecord (1, 255) }, { 2, 255, 8 }, { 0, -1, 2, -1 } },
        { "the key it already has", { 2, 9, 8 }, mono, { 1 }, 1, {}, { 2, 9, 8 }, { 0, -1, 2, 1 } },
        { "dismissed", { 2, 9, 8 }, mono, { 1 }, 0, {}, { 2, 9, 8 }, { 0, -1, 2, 1 } },
        { "polarity onto a key with a mode that has no button", { 0, 9, 8 }, polarity, { 4 }, 1, { functionKeyRecord (0, 5) }, { 5, 9, 8 }, { -1, 0, 2, 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setModes (c.before);
        // Target's order matches the order of assignable(), so the enum value indexes it.
        auto* button = assignable()[(size_t) c.button];

        // The ticks are read from the panel's own menu before the choice; in these cases 4 is the
        // None item, ticked when the button sits on no key.
        EXPECT_EQ (tickedItems (panel->getFunctionKeyMenu (button)), c.ticked);
        panel->handleFunctionKeyMenuResult (c.choice, button);

        EXPECT_EQ (writes(), c.sent);
        EXPECT_EQ (modes(), c.after);
        // The device's F1 mode is compared as well, showing the write reached the virtual Ko40 and
        // not just the model.
        EXPECT_EQ (device->getState().functionKeyModes[0], c.after[0]);

        for (size_t i = 0; i < 4; ++i)
        {
            auto* b = assignable()[i];
            EXPECT_EQ (panel->getAssignedFunctionKey (b), c.keys[i]) << "button " << i;

            // Hovering shows the key the button sits on, and nothing for a button on no key.
            hover (*b);
            auto* label = panel->getFunctionKeyLabel (b);
            EXPECT_EQ (label->isVisible(), c.keys[i] >= 0) << "button " << i;
            if (c.keys[i] >= 0)
                EXPECT_EQ (label->getText(), "F" + juce::String (c.keys[i] + 1));
            // Moving away from every control must hide the label again, so no label lingers from
            // one button to the next.
            hoverAway();
            EXPECT_FALSE (label->isVisible()) << "button " << i;
        }
    }
}

// Mode values 0, 1, 11 and 255 on F1 leave that key with no button, so mono shows no label and its
// menu ticks only None (4).
TEST_F (MasterSectionTest, AModeWithNoButtonLeavesItsKeyWithoutOne)
{
    // From the model while the panel is open, and from the device's state when the panel opens.
    for (const auto mode : { 0, 1, 11, 255 })
    {
        SCOPED_TRACE (mode);
        monitor().updateParameter (MC::F1Mode, mode);
        EXPECT_EQ (panel->getFunctionKeyButton (0), nullptr);
        hover (panel->getMonoButton());
        EXPECT_FALSE (panel->getFunctionKeyLabel (&panel->getMonoButton())->isVisible());
        EXPECT_EQ (tickedItems (panel->getFunctionKeyMenu (&panel->getMonoButton())), std::vector<int> { 4 });
        hoverAway();
    }

    monitor().setFunctionKeyModes (MC::F2, 3);
    // A panel built after F2 is set to mode 3 reads the modes at construction: F1 (still 255 from
    // the loop) and F2 have no button, while F3 keeps talkback.
    Ko40MasterSectionComponent another (&monitor(), interface.get());
    EXPECT_EQ (another.getFunctionKeyButton (0), nullptr);
    EXPECT_EQ (another.getFunctionKeyButton (1), nullptr);
    EXPECT_EQ (another.getFunctionKeyButton (2), &another.getTalkbackButton());
    EXPECT_EQ (panel->getFunctionKeyButton (2), &panel->getTalkbackButton());
}

TEST_F (MasterSectionTest, ClicksSetTheModelAndTheButtonFollows)
{
    // A soloed input shows that no cue solo clears the input solos.
    channel (0).setSolo (true, false);
    // The input solo set above has its records cleared, so only the cue buttons' records are
    // compared.
    clearWire();

    struct Case
    {
        const char* what;
        std::function<juce::Button&()> button;
        int mouseButton;
        std::function<bool()> modelState;
        int code;
        // The byte sent when the button turns on; both cue solos share code 21, and cue 2 sends 2
        // instead of 1.
        uint8_t onByte = 1;
    };
    const auto left = juce::ModifierKeys::leftButtonModifier, right = juce::ModifierKeys::rightButtonModifier;
    const Case cases[] = {
        { "cut", [&]() -> juce::Button&
          { return panel->getCutButton(); },
          left,
          [&]
          { return monitor().getCut(); },
          4 },
        { "cut, right button", [&]() -> juce::Button&
          { return panel->getCutButton(); },
          right,
          [&]
          { return monitor().getCut(); },
          4 },
        { "dim", [&]() -> juce::Button&
          { return panel->getDimButton(); },
          left,
          [&]
          { return monitor().getDim(); },
          5 },
        { "mono", [&]() -> juce::Button&
          { return panel->getMonoButton(); },
          left,
          [&]
          { return monitor().getMono(); },
          0 },
        { "polarity", [&]() -> juce::Button&
          { return panel->getPolarityButton(); },
          left,
          [&]
          { return monitor().getPolarity(); },
          3 },
        { "talkback", [&]() -> juce::Button&
          { return panel->getTalkbackButton(); },
          left,
          [&]
          { return monitor().getTalkback(); },
          7 },
        { "alternate speakers", [&]() -> juce::Button&
          { return panel->getAltMonButton(); },
          left,
          [&]
          { return monitor().getMonitorOutput() == 1; },
          12 },
        { "cue 1 solo", [&]() -> juce::Button&
          { return panel->getCue1SoloButton(); },
          left,
          [&]
          { return monitor().getCue1Solo(); },
          21,
          1 },
        { "cue 2 solo, right button", [&]() -> juce::Button&
          { return panel->getCue2SoloButton(); },
          right,
          [&]
          { return monitor().getCue2Solo(); },
          21,
          2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& button = c.button();
        // Each button is clicked twice, turning on and then off, so a case ends with the model
        // back where it started.
        for (const bool on : { true, false })
        {
            clearWire();
            click (button, c.mouseButton);
            EXPECT_EQ (c.modelState(), on);
            EXPECT_EQ (button.getToggleState(), on);
            // Exactly one record per click: code c.code with onByte when turned on and 0 when
            // turned off.
            EXPECT_EQ (writes(), (std::vector<std::string> { monitorRecord (c.code, { (uint8_t) (on ? c.onByte : 0) }) }));
        }
    }
    // The input solo survives both cue solos, so cue solos are not exclusive.
    EXPECT_TRUE (channel (0).getSolo()) << "a cue solo is never exclusive";
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "no menu on cut or a cue solo";
}

// A right click on any of the four assignable buttons opens a menu without toggling the button or
// sending anything.
TEST_F (MasterSectionTest, RightClickOnAnAssignableButtonOpensTheMenuInsteadOfToggling)
{
    for (auto* button : assignable())
    {
        SCOPED_TRACE (button->getName());
        clearWire();
        rightClick (*button);
        auto* menu = juce::Component::getCurrentlyModalComponent();
        EXPECT_NE (menu, nullptr);
        EXPECT_TRUE (menu != nullptr && menu->isShowing());
        EXPECT_FALSE (button->getToggleState());
        EXPECT_TRUE (writes().empty());

        // This returns true only if a menu was open; the menu's close is asynchronous, so the pump
        // waits for the modal state to clear.
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
        EXPECT_TRUE (TestHelpers::pumpUntil ([]
                                             { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
        EXPECT_TRUE (writes().empty()) << "a dismissed menu changes nothing";
    }
}

TEST_F (MasterSectionTest, AChoiceInTheRealMenuAssignsTheKey)
{
    // F2 holds mono; the user puts talkback there with the keyboard.
    setModes ({ 5, 2, 9 });
    // From modes {5, 2, 9}, item 1 of the real menu is F2, so talkback replaces mono there.
    rightClick (panel->getTalkbackButton());
    chooseFromOpenMenu (1);

    // The menu's result is delivered asynchronously, so the model is polled instead of read at
    // once.
    EXPECT_TRUE (TestHelpers::pumpUntil ([this]
                                         { return monitor().getFunctionKeyModes (MC::F2) == MC::FnTalkback; }));
    EXPECT_EQ (writes(), (std::vector<std::string> { functionKeyRecord (1, 8) }));
    EXPECT_EQ (panel->getAssignedFunctionKey (&panel->getMonoButton()), -1);
}

TEST_F (MasterSectionTest, TheMenuOutlivesItsPanelSafely)
{
    // An unplug deletes the panel while its menu is open; the user's later choice is dropped.
    rightClick (panel->getPolarityButton());
    ASSERT_NE (juce::Component::getCurrentlyModalComponent(), nullptr);

    // The panel is destroyed while its menu is still modal; choosing item 0 afterwards must not
    // reach the deleted panel.
    panel.reset();
    chooseFromOpenMenu (0);
    EXPECT_TRUE (TestHelpers::pumpUntil ([]
                                         { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    EXPECT_TRUE (writes().empty());
    // {2, 9, 8} are the fixture's starting modes, so nothing was assigned.
    EXPECT_EQ (modes(), (Modes { 2, 9, 8 }));
}

TEST_F (MasterSectionTest, AltClickAndDoubleClickResetACueFader)
{
    struct Case
    {
        const char* what;
        int cue;
        int keys, clicks;
        bool resets;
    };
    const Case cases[] = {
        { "alt-click cue 1", 1, juce::ModifierKeys::altModifier, 1, true },
        { "double-click cue 1", 1, 0, 2, true },
        { "alt-click cue 2", 2, juce::ModifierKeys::altModifier, 1, true },
        { "double-click cue 2", 2, 0, 2, true },
        { "plain click cue 1", 1, 0, 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& fader = c.cue == 1 ? panel->getCue1Fader() : panel->getCue2Fader();
        auto getLevel = [&]
        { return c.cue == 1 ? monitor().getCue1Volume() : monitor().getCue2Volume(); };
        // The level starts at -30.0 and the fader is awaited, so a reset to 0.0 is visible both in
        // the model and on the fader.
        c.cue == 1 ? monitor().setCue1Volume (-30.0) : monitor().setCue2Volume (-30.0);
        ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return fader.getValue() == -30.0; }));
        clearWire();

        click (fader, juce::ModifierKeys::leftButtonModifier, c.keys, c.clicks);
        TestHelpers::pumpFor (20); // the fader's asynchronous echo

        const auto expected = c.resets ? 0.0 : -30.0;
        EXPECT_EQ (getLevel(), expected);
        EXPECT_EQ (fader.getValue(), expected);
        const auto sent = writes();
        if (c.resets)
        {
            ASSERT_FALSE (sent.empty());
            // The last record decides the outcome: code 19 for cue 1 or 20 for cue 2, carrying the
            // 0.0 level.
            EXPECT_EQ (sent.back(), monitorRecord (c.cue == 1 ? 19 : 20, levelBytes (0.0)));
        }
        else
        {
            // Only cue 1 has a plain-click case, so code 19 at -30.0 is the only record allowed.
            for (const auto& record : sent)
                EXPECT_EQ (record, monitorRecord (19, levelBytes (-30.0))) << "at most the same level again";
        }
    }
}

TEST_F (MasterSectionTest, AltClickOnAnAssignableButtonIsAPlainClick)
{
    click (panel->getMonoButton(), juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::altModifier);
    EXPECT_TRUE (monitor().getMono());
    EXPECT_EQ (writes(), (std::vector<std::string> { monitorRecord (0, { 1 }) }));
}

// Each step raises the test level by 5 (from -100 to -95, -90 and so on), and each right parameter
// is reached by adding 1 to its left one. A source's level shows only when that source is routed:
// main with no solo, otherwise the soloed cue.
TEST_F (MasterSectionTest, MetersFollowTheSoloedCue)
{
    auto& leftMeter = panel->getLeftMeter();
    auto& rightMeter = panel->getRightMeter();
    auto shown = [&] (CombinedMeterComponent& m)
    {
        // The meter's timer is called directly so the displayed level advances without waiting for
        // real time.
        m.getMeter().timerCallback();
        return m.getMeter().getDisplayedLevel();
    };

    // Before any level arrives the meters show silence, not a full-scale bar.
    EXPECT_EQ (shown (leftMeter), -128.0);
    EXPECT_EQ (shown (rightMeter), -128.0);

    struct Source
    {
        const char* name;
        MC::Parameter meterLeft, peakLeft;
    };
    const Source sources[] = { { "main", MC::MainMeterLeft, MC::MainPeakLeft }, { "cue 1", MC::Cue1MeterLeft, MC::Cue1PeakLeft }, { "cue 2", MC::Cue2MeterLeft, MC::Cue2PeakLeft } };

    // Levels rise from one check to the next, so a routed level always shows at the next tick.
    double level = -100.0;
    for (int soloed = 0; soloed < 3; ++soloed)
    {
        if (soloed > 0)
        {
            // Both peak lamps are lit before the solo click, to show that the change clears them.
            leftMeter.setPeak (1);
            rightMeter.setPeak (1);
            // Clicking cue 2 while cue 1 is soloed moves the solo, as the checks on both cue solos
            // below show.
            click (soloed == 1 ? (juce::Button&) panel->getCue1SoloButton() : (juce::Button&) panel->getCue2SoloButton());
            EXPECT_FALSE (leftMeter.getPeak().isLit()) << "a solo change clears the peak marks";
            EXPECT_FALSE (rightMeter.getPeak().isLit());
        }
        EXPECT_EQ (monitor().getCue1Solo(), soloed == 1);
        EXPECT_EQ (monitor().getCue2Solo(), soloed == 2);

        for (int source = 0; source < 3; ++source)
        {
            SCOPED_TRACE (juce::String ("soloed ") + juce::String (soloed) + ", " + sources[source].name);
            const auto routed = source == soloed;
            level += 5.0;
            monitor().updateParameter (sources[source].meterLeft, level);
            monitor().updateParameter (sources[source].meterLeft + 1, level - 1.0);
            EXPECT_EQ (shown (leftMeter) == level, routed);
            EXPECT_EQ (shown (rightMeter) == level - 1.0, routed);

            // Only the right peak is set, so the left lamp stays dark and the right one lights
            // only for the routed source; setPeak(-1) then clears it for the next step.
            monitor().updateParameter (sources[source].peakLeft + 1, 1);
            EXPECT_FALSE (leftMeter.getPeak().isLit());
            EXPECT_EQ (rightMeter.getPeak().isLit(), routed);
            rightMeter.setPeak (-1);
        }
    }

    // Back to the main mix: the last cue reading stays until the next main level.
    click (panel->getCue2SoloButton());
    EXPECT_FALSE (monitor().getCue2Solo());
    const auto lastCue = leftMeter.getMeter().getDisplayedLevel();
    monitor().updateParameter (MC::Cue2MeterLeft, -1.0);
    // A new cue 2 level of -1.0, above the last cue reading, no longer shows; the displayed level
    // may only hold or fall.
    EXPECT_LE (shown (leftMeter), lastCue);
    monitor().updateParameter (MC::MainMeterLeft, -0.5);
    EXPECT_EQ (shown (leftMeter), -0.5);
}

TEST_F (MasterSectionTest, AltClickOnALampClearsThePeaksOfTheWholeMixer)
{
    monitor().updateParameter (MC::MainPeakLeft, 1);
    monitor().updateParameter (MC::MainPeakRight, 1);
    ASSERT_TRUE (panel->getLeftMeter().getPeak().isLit());
    ASSERT_TRUE (panel->getRightMeter().getPeak().isLit());

    // An alt-click on the left lamp also clears the right one, because the clear goes through the
    // model.
    click (panel->getLeftMeter().getPeak(), juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::altModifier);
    EXPECT_FALSE (panel->getLeftMeter().getPeak().isLit());
    EXPECT_FALSE (panel->getRightMeter().getPeak().isLit()) << "cleared through the model, not by the click";
}

// The cases run in order on a single panel and each change persists, so cut stays on and cue 1
// stays at -12.0 for the wrong-type checks at the end.
TEST_F (MasterSectionTest, TheModelAndTheHardwareSetTheControls)
{
    struct Case
    {
        const char* what;
        std::function<void()> change;
        std::function<bool()> shown;
    };
    const Case cases[] = {
        { "cut", [&]
          { monitor().setCut (true); },
          [&]
          { return panel->getCutButton().getToggleState(); } },
        { "dim on the hardware", [&]
          { device->pressButton (VirtualKo40::Button::dim); },
          [&]
          { return panel->getDimButton().getToggleState(); } },
        { "mono on the hardware", [&]
          { device->pressButton (VirtualKo40::Button::mono); },
          [&]
          { return panel->getMonoButton().getToggleState(); } },
        { "polarity", [&]
          { monitor().setPolarity (true); },
          [&]
          { return panel->getPolarityButton().getToggleState(); } },
        { "talkback on the hardware", [&]
          { device->pressButton (VirtualKo40::Button::talkback); },
          [&]
          { return panel->getTalkbackButton().getToggleState(); } },
        { "alternate speakers", [&]
          { monitor().setMonitorOutput (1); },
          [&]
          { return panel->getAltMonButton().getToggleState(); } },
        { "cue 2 solo", [&]
          { monitor().setCue2Solo (true, false); },
          [&]
          { return panel->getCue2SoloButton().getToggleState(); } },
        { "cue 1 level", [&]
          { monitor().setCue1Volume (-12.0); },
          [&]
          { return panel->getCue1Fader().getValue() == -12.0; } },
        { "cue 2 level", [&]
          { monitor().setCue2Volume (-6.0); },
          [&]
          { return panel->getCue2Fader().getValue() == -6.0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (c.shown());
        c.change();
        EXPECT_TRUE (TestHelpers::pumpUntil (c.shown));
    }

    // A value of the wrong type is ignored.
    panel->parameterChanged (MC::MonitorCut, juce::var (0));
    // An integer var for the cut parameter and a string var for the cue 1 level are both ignored,
    // leaving the values set above.
    EXPECT_TRUE (panel->getCutButton().getToggleState());
    panel->parameterChanged (MC::Cue1Level, juce::var ("0"));
    EXPECT_EQ (panel->getCue1Fader().getValue(), -12.0);
}

// With no WindowContent above it, the view commands show no tick, perform returns false, and the
// system button toggles only itself without writing to the device.
TEST_F (MasterSectionTest, ViewButtonsWithoutAParentChangeOnlyThemselves)
{
    juce::Array<juce::CommandID> commands;
    panel->getAllCommands (commands);
    for (const auto id : commands)
    {
        juce::ApplicationCommandInfo info (id);
        panel->getCommandInfo (id, info);
        EXPECT_EQ (info.flags & juce::ApplicationCommandInfo::isTicked, 0);
        EXPECT_FALSE (panel->perform (juce::ApplicationCommandTarget::InvocationInfo (id)));
    }

    click (panel->getSystemButton());
    EXPECT_TRUE (panel->getSystemButton().getToggleState());
    EXPECT_TRUE (writes().empty());
}

TEST_F (MasterSectionTest, ThePanelIsDrawnAndKeptAsAPicture)
{
    // The picture stays in the build folder for a look at the panel.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("MasterPictures");
    // The picture goes to MasterPictures/master.png under the working folder, which is created if
    // missing.
    folder.createDirectory();

    monitor().setCue1Volume (-10.0);
    monitor().setCue2Volume (-40.0);
    monitor().setDim (true);
    monitor().setTalkback (true);
    monitor().updateParameter (MC::MainMeterLeft, -6.0);
    monitor().updateParameter (MC::MainMeterRight, -18.0);
    monitor().updateParameter (MC::MainPeakLeft, 1);
    for (auto* meter : { &panel->getLeftMeter(), &panel->getRightMeter() })
        meter->getMeter().timerCallback();
    hover (panel->getAltMonButton());

    const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
    juce::FileOutputStream out (folder.getChildFile ("master.png"));
    // FileOutputStream opens an existing file at its end, so rewinding and truncating replaces the
    // picture from an earlier run.
    out.setPosition (0);
    out.truncate();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));

    // The panel covers the whole area, and the knob is drawn over it.
    for (auto [x, y] : { std::pair { 2, 2 }, { 197, 637 }, { 100, 320 } })
        EXPECT_EQ (image.getPixelAt (x, y).getAlpha(), 255) << x << ", " << y;
    // The panel asset (400x1280) is drawn alone at 200x640, the panel's size, so any pixel that
    // differs from it was drawn by a control.
    juce::Image bare (juce::Image::ARGB, 200, 640, true);
    {
        juce::Graphics g (bare);
        const auto panelPicture = juce::ImageCache::getFromMemory (Ko40MasterSectionComponent::masterSectionPanel2_400x1280_png, Ko40MasterSectionComponent::masterSectionPanel2_400x1280_pngSize);
        g.drawImage (panelPicture, 0, 0, 200, 640, 0, 0, panelPicture.getWidth(), panelPicture.getHeight());
    }
    // The pixel at (100, 485) changes only if the cue knob is drawn over the panel picture there.
    EXPECT_NE (image.getPixelAt (100, 485), bare.getPixelAt (100, 485)) << "the knob";

    // The hover label reads on the dark panel: its text is much lighter than the panel there.
    const auto labelArea = panel->getFunctionKeyLabel (&panel->getAltMonButton())->getBounds().withTrimmedBottom (7);
    float lightest = 0.0f, panelLightest = 0.0f;
    for (int y = labelArea.getY(); y < labelArea.getBottom(); ++y)
        for (int x = labelArea.getX(); x < labelArea.getRight(); ++x)
        {
            lightest = juce::jmax (lightest, image.getPixelAt (x, y).getPerceivedBrightness());
            panelLightest = juce::jmax (panelLightest, bare.getPixelAt (x, y).getPerceivedBrightness());
        }
    // The label's lightest pixel must beat the bare panel's lightest pixel in the same area by
    // more than 0.4 perceived brightness.
    EXPECT_GT (lightest, panelLightest + 0.4f);
}

namespace
{
/** The panel inside the real main window content, with the program's command manager. */
class MasterSectionCommandTest : public InterfaceTest
{
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        // The program-wide commandManager pointer is set before WindowContent is built and cleared
        // in TearDown only after the content is gone.
        commandManager = &manager;
        content = std::make_unique<WindowContent> (interface.get());
        content->initialise();
        // The master section is the first command target, so the key mappings and invokeDirectly
        // reach it.
        manager.setFirstCommandTarget (content->getMasterSection());
    }

    void TearDown() override
    {
        manager.setFirstCommandTarget (nullptr);
        content.reset();
        commandManager = nullptr;
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        InterfaceTest::TearDown();
    }

    // One row per view command: its registration details, its Ctrl-digit key, how to read its
    // group's visibility, and the panel button that toggles it.
    struct View
    {
        juce::CommandID id;
        const char* name;
        const char* description;
        char key;
        std::function<bool (WindowContent&)> visible;
        std::function<juce::Button&(Ko40MasterSectionComponent&)> button;
    };

    static const std::vector<View>& views()
    {
        // Built once per process and returned by reference for both tests.
        static const std::vector<View> table = {
            { CommandIDs::showAnalogueInputs, "Show Analogue Inputs", "Show analogue inputs.", '1', [] (WindowContent& c)
              { return c.getAnalogueInputVisibility(); },
              [] (Ko40MasterSectionComponent& m) -> juce::Button&
              { return m.getViewAnalogueButton(); } },
            { CommandIDs::showDigitalInputs, "Show Digital Inputs", "Show digital inputs.", '2', [] (WindowContent& c)
              { return c.getDigitalInputVisibility(); },
              [] (Ko40MasterSectionComponent& m) -> juce::Button&
              { return m.getViewDigitalButton(); } },
            { CommandIDs::showDawReturns, "Show DAW Returns", "Show DAW returns.", '3', [] (WindowContent& c)
              { return c.getDawInputVisibility(); },
              [] (Ko40MasterSectionComponent& m) -> juce::Button&
              { return m.getViewDawButton(); } },
            { CommandIDs::showSystemPanel, "Show System Panel", "Show system panel.", '4', [] (WindowContent& c)
              { return c.getSystemVisibility(); },
              [] (Ko40MasterSectionComponent& m) -> juce::Button&
              { return m.getSystemButton(); } },
        };
        return table;
    }

    Ko40MasterSectionComponent& master() { return *content->getMasterSection(); }

    // A one-item menu built by addCommandItem asks the manager for the command's current info, so
    // its tick mirrors the command's state.
    bool tickedInMenu (juce::CommandID id)
    {
        juce::PopupMenu menu;
        menu.addCommandItem (&manager, id);
        juce::PopupMenu::MenuItemIterator it (menu);
        return it.next() && it.getItem().isTicked;
    }

    KoLookAndFeel lookAndFeel;
    juce::ApplicationCommandManager manager;
    std::unique_ptr<WindowContent> content;
};
} // namespace

TEST_F (MasterSectionCommandTest, TheFourViewCommandsAreRegisteredAndTickWithTheGroups)
{
    juce::Array<juce::CommandID> ids;
    master().getAllCommands (ids);
    EXPECT_EQ (ids, (juce::Array<juce::CommandID> { CommandIDs::showAnalogueInputs, CommandIDs::showDigitalInputs, CommandIDs::showDawReturns, CommandIDs::showSystemPanel }));

    for (const auto& view : views())
    {
        SCOPED_TRACE (view.name);
        const auto* registered = manager.getCommandForID (view.id);
        ASSERT_NE (registered, nullptr) << "registered with the program's command manager";
        EXPECT_EQ (registered->shortName, view.name);
        EXPECT_EQ (registered->description, view.description);
        EXPECT_EQ (registered->categoryName, CommandCategories::general);
        EXPECT_EQ (registered->defaultKeypresses, (juce::Array<juce::KeyPress> { juce::KeyPress (view.key, juce::ModifierKeys::commandModifier, 0) }));

        const auto shown = view.visible (*content);
        // On the first start, only the analogue inputs and the DAW returns are visible.
        EXPECT_EQ (shown, view.id == CommandIDs::showAnalogueInputs || view.id == CommandIDs::showDawReturns) << "the first start's groups";
        juce::ApplicationCommandInfo info (view.id);
        master().getCommandInfo (view.id, info);
        EXPECT_EQ ((info.flags & juce::ApplicationCommandInfo::isTicked) != 0, shown);
        EXPECT_EQ ((info.flags & juce::ApplicationCommandInfo::isDisabled) != 0, false);
        EXPECT_EQ (tickedInMenu (view.id), shown);
        EXPECT_EQ (view.button (master()).getToggleState(), shown);
    }
}

// Each view is toggled three times, by key, by direct invoke and by button, so it ends opposite to
// where it started.
TEST_F (MasterSectionCommandTest, KeysCommandsAndButtonsToggleTheGroups)
{
    for (const auto& view : views())
    {
        SCOPED_TRACE (view.name);
        auto& button = view.button (master());
        const auto before = view.visible (*content);

        // Ctrl and the digit, as the user types it.
        manager.getKeyMappings()->keyPressed (juce::KeyPress (view.key, juce::ModifierKeys::commandModifier, 0), nullptr);
        // The key press is dispatched asynchronously, so the visibility is polled.
        ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return view.visible (*content) != before; }));
        EXPECT_EQ (button.getToggleState(), ! before);
        EXPECT_EQ (tickedInMenu (view.id), ! before);

        // The menu's command, performed at once.
        EXPECT_TRUE (manager.invokeDirectly (view.id, false));
        // invokeDirectly with false runs synchronously, so the visibility is checked at once.
        EXPECT_EQ (view.visible (*content), before);
        EXPECT_EQ (button.getToggleState(), before);

        // The button on the panel.
        button.triggerClick();
        // The button's click reaches the command asynchronously, so the visibility is polled
        // again.
        ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return view.visible (*content) != before; }));
        EXPECT_EQ (tickedInMenu (view.id), ! before);
    }
}
