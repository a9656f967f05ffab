/*
 * Drives the Ko40 system panel in a real window against a connected virtual device. It checks that
 * clicks, drags, wheel notches and keyboard choices reach the monitor and system models and the
 * recorded writes, and that model changes reach the controls without writing again. The fixture
 * builds the panel only after the first poll has settled the sample rate, then clears the recorded
 * writes so each test sees only its own traffic. Helpers wrap mouse gestures, menu choices and
 * device settling, and each waits on the message loop before tests assert, because the panel
 * updates its list and lamp asynchronously.
 */
#include "InterfaceFixture.h"
#include "ScreenMouse.h"
#include "ScreenWindow.h"
#include "TestHelpers.h"

#include "GUI/Dialogs/PresetDialogs.h"
#include "GUI/System/Ko40SystemPanelComponent.h"
#include "USB/MonitorControllerRequests.h"

#include <gtest/gtest.h>

using MC = MonitorControllerModel;
using Sys = SystemModel;

namespace
{
// Builders for the exact record text the tests expect among the writes, so each comparison is
// against the whole record rather than a parsed field.
std::string opticalInputRecord (int mode) { return setRecord (0, 0, 20, { (uint8_t) mode }); }
std::string opticalOutputRecord (int mode) { return setRecord (1, 0, 20, { (uint8_t) mode }); }
std::string clockRecord (int pin) { return setRecord (1, 0, 40, { (uint8_t) pin }); }
std::string monoModeRecord (int mode) { return monitorRecord (1, { (uint8_t) mode }); }
// A talkback input n is written as the byte n + 14 and any negative input, meaning none, as 0xff:
// input 3 gives 17 and -1 gives 0xff.
std::string talkbackInputRecord (int input) { return monitorRecord (8, { (uint8_t) (input >= 0 ? input + 14 : 0xff) }); }

// One talkback list entry: the combo item id with its text, compared together so a whole list can
// be checked in one EXPECT_EQ.
struct Item
{
    int id;
    juce::String name;
    bool operator== (const Item& other) const { return id == other.id && name == other.name; }
};

// Lets gtest print an Item in failure messages as "id name" rather than as raw bytes.
void PrintTo (const Item& item, std::ostream* os) { *os << item.id << " " << item.name; }

/** The panel in a real window on a connected virtual Ko40; the mouse goes through the window's
    own event path, as a user's would. */
class SystemPanelTest : public InterfaceTest
{
protected:
    // Order matters: the base fixture connects first, the panel is built only once the rate reads
    // 48000, and the wire is cleared last so writes made while building and showing the panel are
    // not counted.
    void SetUp() override
    {
        InterfaceTest::SetUp();
        // The first poll learns the device's rate; settle it before the panel lists inputs.
        ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                             { return system().getSampleRate() == 48000; }));
        panel = std::make_unique<Ko40SystemPanelComponent> (&monitor(), &system(), interface.get(), nullptr);
        window.show (*panel);
        deliverPendingMessages();
        clearWire();
    }

    // Modal menus and dialogs are cancelled and their dismissal is pumped before the panel goes,
    // and the panel, which holds pointers to monitor(), system() and interface, is destroyed
    // before the base fixture's TearDown runs.
    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        TestHelpers::pumpFor (10);
        panel.reset();
        InterfaceTest::TearDown();
    }

    /** Runs the message loop until everything posted so far, the talkback list's change
        included, has been delivered. */
    static void deliverPendingMessages()
    {
        // The flag is shared rather than a local, so the posted lambda still has valid memory if
        // pumpUntil gives up and the message runs later.
        auto delivered = std::make_shared<bool> (false);
        // Posted messages run in order, so this one is delivered only after everything queued
        // before it; its flag therefore marks the queue as drained up to this point.
        juce::MessageManager::callAsync ([delivered]
                                         { *delivered = true; });
        // An ASSERT in a void helper returns only from the helper; the calling test then carries
        // on with its later checks.
        ASSERT_TRUE (TestHelpers::pumpUntil ([delivered]
                                             { return *delivered; }));
    }

    void sendMouse (juce::Point<float> position, juce::ModifierKeys mods) { mouse.move (window, position, mods); }
    juce::Point<float> centreOf (juce::Component& target) { return ScreenMouse::centreIn (window, target); }

    /** A press and release (or several, counted as one multiple click) with keys held. */
    void click (juce::Component& target, int keys = 0, int clicks = 1) { mouse.click (target, juce::ModifierKeys::leftButtonModifier, keys, clicks); }

    /** Presses on a fader's centre and drags it up by some pixels. */
    void dragUp (juce::Slider& fader, float pixels)
    {
        // The pointer first moves there with no button held, then presses, then moves up in
        // 4-pixel steps and releases at the full distance: 20 pixels gives moves at 4, 8, 12, 16
        // and 20.
        mouse.startGesture();
        const auto at = centreOf (fader);
        const juce::ModifierKeys down (juce::ModifierKeys::leftButtonModifier);
        sendMouse (at, {});
        sendMouse (at, down);
        // The steps let the slider see a run of drags rather than a single jump.
        for (float moved = 4.0f; moved <= pixels; moved += 4.0f)
            sendMouse (at.translated (0.0f, -moved), down);
        sendMouse (at.translated (0.0f, -pixels), {});
    }

    /** Opens the list with the mouse and picks an item (counted from 0) with the keyboard. */
    void chooseTalkbackItem (int index)
    {
        // The popup list becomes the modal component once it is open; it is waited for because
        // opening goes through the message loop.
        click (panel->getTalkbackCombo());
        ASSERT_TRUE (TestHelpers::pumpUntil ([]
                                             { return juce::Component::getCurrentlyModalComponent() != nullptr; }));
        auto* menu = juce::Component::getCurrentlyModalComponent();
        // Guards getChildComponent below: an index past the menu's items fails the test here
        // instead of dereferencing null.
        ASSERT_GT (menu->getNumChildComponents(), index);
        auto* item = menu->getChildComponent (index);
        // Hovering over the item highlights it, so the Return key then picks that item as a
        // keyboard choice would.
        const auto at = menu->getLocalPoint (item, item->getLocalBounds().getCentre());
        mouse.move (*menu, at.toFloat());
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // The choice is handled once the menu has closed; deliverPendingMessages then lets the
        // list's asynchronous update run before the caller checks.
        ASSERT_TRUE (TestHelpers::pumpUntil ([]
                                             { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
        deliverPendingMessages();
    }

    // Reads every combo item's id and text in display order, for comparison with fullList or a
    // prefix of it.
    std::vector<Item> talkbackItems()
    {
        std::vector<Item> items;
        auto& combo = panel->getTalkbackCombo();
        for (int i = 0; i < combo.getNumItems(); ++i)
            items.push_back ({ combo.getItemId (i), combo.getItemText (i) });
        return items;
    }

    /** Waits for the poll to see the device's rate and lock, then for the list's change. */
    void settleDevice (int rate, bool locked)
    {
        // Which lock is awaited depends on the current format: ADAT waits on the AdatClock status,
        // anything else on the SpdifClock status. The clock is chosen before the wait, from the
        // model's format at the time of the call.
        device->setSampleRate (rate);
        device->setOpticalLock (locked);
        const auto clock = system().getOpticalInputFormat() == Sys::Adat ? Sys::AdatClock : Sys::SpdifClock;
        ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return system().getSampleRate() == rate && system().getClockStatus (clock) == locked; }));
        deliverPendingMessages();
    }

    ScreenWindow window;
    std::unique_ptr<Ko40SystemPanelComponent> panel;
    ScreenMouse mouse;
};

// The ids run from 1 to 11, so a talkback input maps to id input + 2: -1 is id 1 "None", 0 is id 2
// "Mic 1", and input 9 is id 11 "Digi 8".
const std::vector<Item> fullList { { 1, "None" }, { 2, "Mic 1" }, { 3, "Mic 2" }, { 4, "Digi 1" }, { 5, "Digi 2" }, { 6, "Digi 3" }, { 7, "Digi 4" }, { 8, "Digi 5" }, { 9, "Digi 6" }, { 10, "Digi 7" }, { 11, "Digi 8" } };
} // namespace

TEST_F (SystemPanelTest, EachControlCallsItsModelSetter)
{
    struct Case
    {
        const char* what;
        std::function<juce::Component&()> control;
        std::function<int()> modelValue;
        int expected;
        std::vector<std::string> sent;
    };

    // From the defaults (ADAT in and out, internal clock, centre mono), each click changes something.
    const Case cases[] = {
        { "optical input S/PDIF", [&]() -> juce::Component&
          { return panel->getOpticalInputSpdifButton(); },
          [&]
          { return system().getOpticalInputMode(); },
          Sys::Spdif,
          { opticalInputRecord (1) } },
        { "optical input ADAT", [&]() -> juce::Component&
          { return panel->getOpticalInputAdatButton(); },
          [&]
          { return system().getOpticalInputMode(); },
          Sys::Adat,
          { opticalInputRecord (0) } },
        { "optical output S/PDIF", [&]() -> juce::Component&
          { return panel->getOpticalOutputSpdifButton(); },
          [&]
          { return system().getOpticalOutputMode(); },
          Sys::Spdif,
          { opticalOutputRecord (1) } },
        { "optical output ADAT", [&]() -> juce::Component&
          { return panel->getOpticalOutputAdatButton(); },
          [&]
          { return system().getOpticalOutputMode(); },
          Sys::Adat,
          { opticalOutputRecord (0) } },
        { "clock from the optical input", [&]() -> juce::Component&
          { return panel->getOpticalClockButton(); },
          [&]
          { return system().getClockSource(); },
          Sys::AdatClock,
          { clockRecord (3) } },
        { "internal clock", [&]() -> juce::Component&
          { return panel->getInternalClockButton(); },
          [&]
          { return system().getClockSource(); },
          Sys::InternalClock,
          { clockRecord (1) } },
        { "mono L", [&]() -> juce::Component&
          { return panel->getMonoLeftButton(); },
          [&]
          { return monitor().getMonoMode(); },
          1,
          { monoModeRecord (1) } },
        { "mono R", [&]() -> juce::Component&
          { return panel->getMonoRightButton(); },
          [&]
          { return monitor().getMonoMode(); },
          2,
          { monoModeRecord (2) } },
        { "mono C", [&]() -> juce::Component&
          { return panel->getMonoCentreButton(); },
          [&]
          { return monitor().getMonoMode(); },
          0,
          { monoModeRecord (0) } },
    };

    // The cases run in sequence on one panel, so each starts from the state the previous one left;
    // ADAT follows S/PDIF so that each click is still a change.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clearWire();
        // A reference dynamic_cast throws std::bad_cast if the control is not a Button, which
        // gtest reports as a failure for this case.
        auto& button = dynamic_cast<juce::Button&> (c.control());
        click (button);
        EXPECT_EQ (c.modelValue(), c.expected);
        // The clicked radio button must show as on, not only the model must change.
        EXPECT_TRUE (button.getToggleState());
        // A radio button turned off by its group writes nothing.
        EXPECT_EQ (writes(), c.sent);
    }
}

TEST_F (SystemPanelTest, FadersSetTheLevelsAndAltOrDoubleClickResetsThem)
{
    struct Case
    {
        const char* what;
        bool dim;
        int keys, clicks;
        double expected;
    };
    const Case cases[] = {
        { "alt-click dim", true, juce::ModifierKeys::altModifier, 1, -15.0 },
        { "double-click dim", true, 0, 2, -15.0 },
        { "plain click dim", true, 0, 1, -25.0 },
        { "alt-click trim", false, juce::ModifierKeys::altModifier, 1, 0.0 },
        { "double-click trim", false, 0, 2, 0.0 },
        { "plain click trim", false, 0, 1, -10.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case resets the level before clicking, -25 dB for dim and -10 dB for trim, so a
        // plain centre click is expected to leave it there while an alt-click or double-click
        // resets it to -15 dB or 0 dB.
        auto& fader = c.dim ? panel->getDimFader() : panel->getTrimFader();
        const auto level = [&]
        { return c.dim ? monitor().getDimAttenuation() : monitor().getAltMonTrim(); };
        c.dim ? monitor().setDimAttenuation (-25.0) : monitor().setAltMonTrim (-10.0);
        clearWire();

        click (fader, c.keys, c.clicks);

        EXPECT_EQ (level(), c.expected);
        EXPECT_EQ (fader.getValue(), c.expected);
        const auto sent = writes();
        // A click that leaves the level unchanged must write nothing; any change writes exactly
        // one record, monitor record 6 for dim and 11 for trim.
        if (c.expected == (c.dim ? -25.0 : -10.0))
            EXPECT_TRUE (sent.empty());
        else
            EXPECT_EQ (sent, (std::vector<std::string> { monitorRecord (c.dim ? 6 : 11, levelBytes (c.expected)) }));
    }

    // A drag moves the level with the fader.
    for (auto* fader : { &panel->getDimFader(), &panel->getTrimFader() })
    {
        SCOPED_TRACE (fader->getName());
        const auto isDim = fader == &panel->getDimFader();
        // The fader starts from whatever the last click case left, so the check is only that the
        // drag raised the level, not a fixed value.
        const auto before = fader->getValue();
        clearWire();
        dragUp (*fader, 20.0f);
        const auto level = isDim ? monitor().getDimAttenuation() : monitor().getAltMonTrim();
        EXPECT_GT (level, before);
        EXPECT_EQ (level, fader->getValue());
        ASSERT_FALSE (writes().empty());
        // A drag may write several times; only the last write has to carry the final level.
        EXPECT_EQ (writes().back(), monitorRecord (isDim ? 6 : 11, levelBytes (level)));
    }

    // A wheel notch moves a level by 1 dB, within its range, with one write.
    struct Notch
    {
        bool dim;
        double from;
        int notch;
        double expected;
    };
    // Each case sets a start and turns one notch: dim -25 up gives -24, dim 0 up stays 0 and dim
    // -30 down stays -30 at its limits, trim 15 up stays 15.
    const Notch notches[] = { { true, -25.0, 1, -24.0 }, { true, -24.0, -1, -25.0 }, { true, 0.0, 1, 0.0 }, { true, -30.0, -1, -30.0 }, { false, -10.0, 1, -9.0 }, { false, -9.0, -1, -10.0 }, { false, 15.0, 1, 15.0 } };
    for (const auto& n : notches)
    {
        SCOPED_TRACE (juce::String (n.dim ? "dim " : "trim ") + juce::String (n.from) + " by " + juce::String (n.notch));
        auto& fader = n.dim ? panel->getDimFader() : panel->getTrimFader();
        n.dim ? monitor().setDimAttenuation (n.from) : monitor().setAltMonTrim (n.from);
        clearWire();

        mouse.wheel (fader, n.notch);

        EXPECT_EQ (n.dim ? monitor().getDimAttenuation() : monitor().getAltMonTrim(), n.expected);
        EXPECT_EQ (fader.getValue(), n.expected);
        // A notch stopped by the range limit changes nothing and must write nothing.
        if (n.expected == n.from)
            EXPECT_TRUE (writes().empty());
        else
            EXPECT_EQ (writes(), (std::vector<std::string> { monitorRecord (n.dim ? 6 : 11, levelBytes (n.expected)) }));
    }
}

TEST_F (SystemPanelTest, ModelChangesShowWithoutEchoAndReadoutsTruncate)
{
    struct Case
    {
        const char* what;
        bool dim;
        double dB;
        const char* readout;
    };
    // Readouts drop the fraction toward zero: -12.7 shows "-12", 14.9 shows "14", and -0.4 shows
    // "0" with no minus sign.
    const Case cases[] = {
        { "dim -12.7", true, -12.7, "-12" },
        { "dim -0.4", true, -0.4, "0" },
        { "dim -30", true, -30.0, "-30" },
        { "trim 14.9", false, 14.9, "14" },
        { "trim -14.9", false, -14.9, "-14" },
        { "trim -15", false, -15.0, "-15" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.dim ? monitor().setDimAttenuation (c.dB) : monitor().setAltMonTrim (c.dB);
        clearWire();
        // Gives any asynchronous refresh time to run before the fader, the readout and the absence
        // of writes are checked.
        TestHelpers::pumpFor (20);
        EXPECT_EQ ((c.dim ? panel->getDimFader() : panel->getTrimFader()).getValue(), c.dB);
        EXPECT_EQ ((c.dim ? panel->getDimReadout() : panel->getTrimReadout()).getText(), c.readout);
        EXPECT_TRUE (writes().empty()) << "the fader is set without notification";
    }

    // Switches set elsewhere (a preset, another view) move the panel's buttons.
    monitor().setMonoMode (2);
    system().setOpticalInputMode (Sys::Spdif);
    system().setOpticalOutputMode (Sys::Spdif);
    // Talkback input 1 maps to id 1 + 2 = 3, whose text is "Mic 2".
    monitor().setTalkbackInput (1);
    clearWire();
    deliverPendingMessages();
    EXPECT_TRUE (panel->getMonoRightButton().getToggleState());
    EXPECT_FALSE (panel->getMonoCentreButton().getToggleState());
    EXPECT_TRUE (panel->getOpticalInputSpdifButton().getToggleState());
    EXPECT_FALSE (panel->getOpticalInputAdatButton().getToggleState());
    EXPECT_TRUE (panel->getOpticalOutputSpdifButton().getToggleState());
    EXPECT_EQ (panel->getTalkbackCombo().getSelectedId(), 3);
    EXPECT_EQ (panel->getTalkbackCombo().getText(), "Mic 2");

    // A clock chosen elsewhere is learnt from the poll.
    uint8_t adatPin = 3;
    // The transfer goes straight to the virtual device with pin 3, the same pin the optical clock
    // button writes, bypassing the model, so only the next poll can tell the model and the panel.
    device->handleControlTransfer (0x21, 1, 0x0100, 40 << 8, &adatPin, 1);
    ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                         { return system().getClockSource() == Sys::AdatClock; }));
    EXPECT_TRUE (panel->getOpticalClockButton().getToggleState());
    EXPECT_FALSE (panel->getInternalClockButton().getToggleState());
}

TEST_F (SystemPanelTest, TalkbackListFollowsTheOpticalFormatAndRate)
{
    struct Case
    {
        const char* what;
        int inputMode, rate, talkbackBefore;
        std::vector<Item> items;
        int talkbackAfter;
    };
    // Builds the first count entries of fullList, which is what the list keeps when fewer digital
    // inputs are available.
    const auto upTo = [] (size_t count)
    { return std::vector<Item> (fullList.begin(), fullList.begin() + (long) count); };

    const Case cases[] = {
        { "ADAT at 48 kHz keeps Digi 8", Sys::Adat, 48000, 9, fullList, 9 },
        { "ADAT at 96 kHz offers four digital inputs", Sys::Adat, 96000, 5, upTo (7), 5 },
        { "ADAT at 96 kHz drops Digi 5", Sys::Adat, 96000, 6, upTo (7), -1 },
        { "S/PDIF offers two digital inputs", Sys::Spdif, 48000, 3, upTo (5), 3 },
        { "S/PDIF drops Digi 4", Sys::Spdif, 48000, 5, upTo (5), -1 },
        { "S/PDIF at 96 kHz", Sys::Spdif, 96000, 0, upTo (5), 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case starts from ADAT at 48 kHz unlocked with the case's talkback input, so the
        // later click and rate change alone decide the list.
        system().setOpticalInputMode (Sys::Adat);
        settleDevice (48000, false);
        monitor().setTalkbackInput (c.talkbackBefore);
        deliverPendingMessages();
        clearWire();

        click (c.inputMode == Sys::Adat ? panel->getOpticalInputAdatButton() : panel->getOpticalInputSpdifButton());
        settleDevice (c.rate, false);

        EXPECT_EQ (talkbackItems(), c.items);
        EXPECT_EQ (monitor().getTalkbackInput(), c.talkbackAfter);
        EXPECT_EQ (panel->getTalkbackCombo().getSelectedId(), c.talkbackAfter + 2);
        // The device's stored byte follows the same mapping as talkbackInputRecord: input 5
        // becomes 19 and none becomes 0xff.
        EXPECT_EQ (device->getState().talkbackInputByte, c.talkbackAfter >= 0 ? c.talkbackAfter + 14 : 0xff);
        const auto sent = writes();
        ASSERT_FALSE (sent.empty());
        EXPECT_EQ (sent.back(), talkbackInputRecord (c.talkbackAfter)) << "each refresh writes the selection again";
    }
}

TEST_F (SystemPanelTest, ChoosingFromTheListSetsTheTalkbackInput)
{
    const struct
    {
        // index is the row in the open menu, input the talkback input expected; with the full ADAT
        // list, row r picks input r - 1, so row 0 is None (-1) and row 4 is input 3.
        int index, input;
    } choices[] = { { 4, 3 }, { 0, -1 }, { 1, 0 } };

    for (const auto& choice : choices)
    {
        SCOPED_TRACE (choice.index);
        clearWire();
        chooseTalkbackItem (choice.index);
        EXPECT_EQ (monitor().getTalkbackInput(), choice.input);
        // Last, after the chosen strip's own talkback set-up.
        ASSERT_FALSE (writes().empty());
        EXPECT_EQ (writes().back(), talkbackInputRecord (choice.input));
        EXPECT_EQ (panel->getTalkbackCombo().getSelectedId(), choice.input + 2);
    }
}

TEST_F (SystemPanelTest, RenamingAChannelUpdatesTheList)
{
    // Channel 0 names list row 1 and channel 3 names row 4, since the list starts with None and
    // the mics before the digital inputs.
    channel (3).setName ("Kick");
    channel (0).setName ("Vocal");
    channel (12).setName ("Click"); // a computer return is never offered
    deliverPendingMessages();

    auto expected = fullList;
    expected[1].name = "Vocal";
    expected[4].name = "Kick";
    EXPECT_EQ (talkbackItems(), expected);

    // A rename also sets the selection again, so an input the list does not offer becomes none.
    system().setOpticalInputMode (Sys::Spdif);
    deliverPendingMessages();
    // Under S/PDIF the list offers only five entries, so input 7 has no item and the combo shows
    // no selection, id 0.
    monitor().setTalkbackInput (7);
    EXPECT_EQ (panel->getTalkbackCombo().getSelectedId(), 0);
    clearWire();
    channel (1).setName ("Talk");
    deliverPendingMessages();
    // The rename rebuilds the list and sets the selection again, and the input the list does not
    // offer is cleared to -1, with that single write.
    EXPECT_EQ (monitor().getTalkbackInput(), -1);
    EXPECT_EQ (writes(), (std::vector<std::string> { talkbackInputRecord (-1) }));
    EXPECT_EQ (panel->getTalkbackCombo().getText(), "None");
}

TEST_F (SystemPanelTest, LampShowsTheLockOfTheOpticalInputsFormat)
{
    struct Case
    {
        const char* what;
        int inputMode;
        bool locked;
        int clock;
        StatusLED::Status lamp;
    };
    const Case cases[] = {
        { "ADAT unlocked", Sys::Adat, false, Sys::InternalClock, StatusLED::error },
        { "ADAT locked", Sys::Adat, true, Sys::InternalClock, StatusLED::sync },
        { "ADAT locked on its own clock", Sys::Adat, true, Sys::OpticalClock, StatusLED::sync },
        { "S/PDIF locked", Sys::Spdif, true, Sys::InternalClock, StatusLED::sync },
        { "S/PDIF unlocked on its own clock", Sys::Spdif, false, Sys::OpticalClock, StatusLED::error },
    };

    // Each case clicks its format and clock, then settles the device's lock; the lamp follows the
    // lock of the chosen input format whichever clock source is selected.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        click (c.inputMode == Sys::Adat ? panel->getOpticalInputAdatButton() : panel->getOpticalInputSpdifButton());
        click (c.clock == Sys::InternalClock ? panel->getInternalClockButton() : panel->getOpticalClockButton());
        settleDevice (48000, c.locked);
        EXPECT_EQ (panel->getClockLamp().getStatus(), c.lamp);
    }

    // Switching the format switches which lock the lamp shows, before any poll.
    click (panel->getOpticalInputSpdifButton());
    settleDevice (48000, true);
    click (panel->getOpticalInputAdatButton());
    // Right after the switch to ADAT the model reports no ADAT lock, though the device is still
    // locked from the S/PDIF step, so the lamp shows error without waiting for a poll.
    EXPECT_FALSE (system().getClockStatus (Sys::AdatClock));
    EXPECT_EQ (panel->getClockLamp().getStatus(), StatusLED::error);
}

TEST_F (SystemPanelTest, UntilAnOpticalModeIsChosenNoneIsShownAndTheLockTellsTheFormat)
{
    // The device's modes cannot be read: a connection without a file knows neither.
    const auto lit = [this]
    {
        // The order is input ADAT, input S/PDIF, output ADAT, output S/PDIF, which the later
        // expected vectors follow.
        std::vector<bool> states;
        for (auto* button : { &panel->getOpticalInputAdatButton(), &panel->getOpticalInputSpdifButton(), &panel->getOpticalOutputAdatButton(), &panel->getOpticalOutputSpdifButton() })
            states.push_back (button->getToggleState());
        return states;
    };
    EXPECT_EQ (lit(), std::vector<bool> (4, false));

    // The unit was set to S/PDIF elsewhere and locks: the lamp and the list go by that lock.
    set_optical_input_mode (Sys::Spdif);
    device->setOpticalLock (true);
    ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                         { return system().getClockStatus (Sys::SpdifClock); }));
    deliverPendingMessages();
    // The format is learnt from which lock the poll reports, here the S/PDIF one, while neither
    // mode button is lit.
    EXPECT_EQ (system().getOpticalInputFormat(), Sys::Spdif);
    EXPECT_EQ (panel->getClockLamp().getStatus(), StatusLED::sync);
    EXPECT_EQ (talkbackItems(), std::vector<Item> (fullList.begin(), fullList.begin() + 5));
    EXPECT_EQ (lit(), std::vector<bool> (4, false));

    // Saved and restored, the modes stay the device's own: nothing goes to the optical unit.
    juce::XmlElement saved ("system");
    system().serialiseSettings (&saved);
    // A mode never chosen is saved as "unknown", and restoring that must leave the device's own
    // mode alone.
    EXPECT_EQ (saved.getStringAttribute ("optical-input-mode"), "unknown");
    EXPECT_EQ (saved.getStringAttribute ("optical-output-mode"), "unknown");
    clearWire();
    system().restoreSerialisedSettings (saved);
    for (const auto& write : writes())
        EXPECT_NE (write.substr (15, 4), "1400") << "a write to the optical unit: " << write;
    // The device keeps the S/PDIF mode it was given outside the model, so the restore did not
    // reset it.
    EXPECT_EQ (device->getState().opticalInputMode, Sys::Spdif);

    // Once chosen, the choice is shown and kept.
    click (panel->getOpticalOutputAdatButton());
    // Only the output ADAT button, third in lit's order, is on; the input buttons stay off because
    // no input mode has been chosen.
    EXPECT_EQ (lit(), (std::vector<bool> { false, false, true, false }));
    system().serialiseSettings (&saved);
    EXPECT_EQ (saved.getStringAttribute ("optical-output-mode"), "adat");
}

TEST_F (SystemPanelTest, ClockButtonsShowTheSourceTheModelKept)
{
    struct Case
    {
        const char* what;
        int inputMode;
        bool refused;
        bool opticalShown;
    };
    const Case cases[] = {
        { "optical clock in ADAT mode", Sys::Adat, false, true },
        { "optical clock in S/PDIF mode", Sys::Spdif, false, true },
        { "S/PDIF clock refused", Sys::Spdif, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from the internal clock and the case's input format, asserted before
        // the optical clock is tried.
        click (panel->getInternalClockButton());
        click (c.inputMode == Sys::Adat ? panel->getOpticalInputAdatButton() : panel->getOpticalInputSpdifButton());
        ASSERT_EQ (system().getClockSource(), Sys::InternalClock);

        if (c.refused)
            device->failTransfers (LIBUSB_ERROR_PIPE, 1);
        click (panel->getOpticalClockButton());

        EXPECT_EQ (system().getClockSource() != Sys::InternalClock, c.opticalShown);
        EXPECT_EQ (panel->getOpticalClockButton().getToggleState(), c.opticalShown);
        EXPECT_EQ (panel->getInternalClockButton().getToggleState(), ! c.opticalShown);
    }
}

TEST_F (SystemPanelTest, EachCombinationOfPairModesIsDrawnAndKeptAsAPicture)
{
    // The pictures stay in the build folder for a look at the panel.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("SystemPictures");
    // createDirectory leaves an existing folder in place, so repeated runs reuse it.
    folder.createDirectory();

    click (panel->getOpticalInputSpdifButton());
    settleDevice (48000, true);
    monitor().setDimAttenuation (-12.7);
    monitor().setAltMonTrim (6.0);
    channel (0).setName ("VOCAL MIC");
    monitor().setTalkbackInput (0);
    deliverPendingMessages();

    // Analogue 1 + 2 and 3 + 4 in all four combinations; each digital pair is mono in some of them.
    const struct
    {
        const char* name;
        std::array<bool, 2> analogueMono;
        std::array<bool, 4> digitalMono;
    } layouts[] = {
        { "all-stereo", { false, false }, { false, false, false, false } },
        { "first-pairs-mono", { true, false }, { true, false, true, false } },
        { "second-pairs-mono", { false, true }, { false, true, false, true } },
        { "all-mono", { true, true }, { true, true, true, true } },
    };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.name);
        auto& analogue = panel->getAnalogueRouting();
        auto& digital = panel->getDigitalRouting();
        // Pair indices count pairs, not channels: two analogue pairs and four digital pairs, each
        // set mono or stereo from the layout.
        for (int pair = 0; pair < 2; ++pair)
            analogue.setOutputMode (pair, layout.analogueMono[(size_t) pair] ? RoutingModel::Mono : RoutingModel::Stereo);
        for (int pair = 0; pair < 4; ++pair)
            digital.setOutputMode (pair, layout.digitalMono[(size_t) pair] ? RoutingModel::Mono : RoutingModel::Stereo);
        // Passing true moves the animated rows straight to their final places, so the snapshot and
        // bounds checks see the settled layout.
        analogue.getAnimator().cancelAllAnimations (true);
        digital.getAnimator().cancelAllAnimations (true);

        const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
        juce::FileOutputStream out (folder.getChildFile (juce::String (layout.name) + ".png"));
        // A FileOutputStream on an existing file writes at its end, so it is rewound and truncated
        // to replace a picture from an earlier run.
        out.setPosition (0);
        out.truncate();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));

        // The routing rows stay inside their panels, clear of the preset buttons below.
        EXPECT_LE (analogue.getBottom(), digital.getY());
        for (auto* child : digital.getChildren())
            if (child->isVisible())
                EXPECT_LE (digital.getY() + child->getBottom(), panel->getSaveButton().getY()) << child->getName();
    }

    // The read-outs are light text on their dark wells.
    const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
    for (auto* readout : { &panel->getDimReadout(), &panel->getTrimReadout() })
    {
        // Over each readout's area the brightest and darkest pixels are tracked; a spread above
        // 0.5 means the text stands out from its well.
        float lightest = 0.0f, darkest = 1.0f;
        const auto area = readout->getBounds();
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto brightness = image.getPixelAt (x, y).getPerceivedBrightness();
                lightest = juce::jmax (lightest, brightness);
                darkest = juce::jmin (darkest, brightness);
            }
        EXPECT_GT (lightest - darkest, 0.5f) << readout->getName();
    }
}

TEST_F (SystemPanelTest, SaveAndLoadRunTheirDialogsAndOutliveTheirPanel)
{
    // The dialogs list and write presets in the configuration folder: a temporary one here.
    TestHelpers::TemporaryFolder config;
    // Saved so the variable can be set back after the test; the dialogs then look for presets
    // under the temporary folder instead.
    const auto previousConfig = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    ::setenv ("XDG_CONFIG_HOME", config.getFile().getFullPathName().toRawUTF8(), 1);

    struct Case
    {
        const char* what;
        bool load;
        bool panelDeleted; // as an unplug may, while the dialog runs
    };
    const Case cases[] = {
        { "save", false, false },
        { "load", true, false },
        { "load, the panel deleted meanwhile", true, true },
        { "save, the panel deleted meanwhile", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A case that deleted the panel leaves it null, so the next case builds a fresh one in the
        // same window.
        if (panel == nullptr)
        {
            panel = std::make_unique<Ko40SystemPanelComponent> (&monitor(), &system(), interface.get(), nullptr);
            window.addAndMakeVisible (*panel);
        }

        bool loadShown = false, saveShown = false;
        // Runs inside the dialog's modal loop, which the click below enters.
        juce::MessageManager::callAsync ([&]
                                         {
                                             auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
                                             auto* shown = dialog != nullptr ? dialog->getContentComponent() : nullptr;
                                             loadShown = dynamic_cast<LoadPresetDialogueComponent*> (shown) != nullptr;
                                             saveShown = dynamic_cast<SavePresetDialogueComponent*> (shown) != nullptr;
                                             if (c.panelDeleted)
                                                 panel.reset();
                                             juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); });
        // The load and save buttons are cast to a common Button reference so one click call serves
        // both cases.
        auto& button = c.load ? (juce::Button&) panel->getLoadButton() : (juce::Button&) panel->getSaveButton();
        click (button);

        EXPECT_EQ (loadShown, c.load);
        EXPECT_EQ (saveShown, ! c.load);
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
        // The click must return without touching the panel after it was deleted, and only the
        // cases that deleted it leave it null.
        EXPECT_EQ (panel == nullptr, c.panelDeleted);
        if (panel != nullptr && c.load)
            EXPECT_NE (panel->getManageDialog(), nullptr) << "the panel keeps the dialog of its last Load";
    }

    juce::Array<juce::File> written;
    // The search is recursive, so a preset written anywhere under the temporary folder would be
    // found.
    config.getFile().findChildFiles (written, juce::File::findFiles, true);
    EXPECT_TRUE (written.isEmpty()) << "a dismissed dialog saves nothing";
    ::setenv ("XDG_CONFIG_HOME", previousConfig.toRawUTF8(), 1);
}
