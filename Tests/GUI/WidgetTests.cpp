/*
 * Drives the program's widgets by calling their handlers directly and checks what they draw, hold
 * and report. mouseEventOn builds a synthetic event, and click puts a component on the desktop and
 * sends it that event as a press and a release. Recorder implements four listener interfaces and
 * writes each callback's name into one list, so a test can compare the whole order of
 * notifications at once. RenderHelpers turns a component into an image, so the LED test can
 * compare pixels.
 */
#include "Common/TestHelpers.h"
#include "GUI/Widgets/ComponentMouseEvent.h"
#include "GUI/Widgets/ImageButtons.h"
#include "GUI/Widgets/Labels.h"
#include "GUI/Widgets/StatusLED.h"
#include "GUI/Widgets/TextEditorWithPlaceholder.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

namespace
{
// Builds an event from the main mouse source with `component` as both event and originating
// component, the press at the same place and time as the event, and one click with no drag; the
// default (5, 5) lies inside any component at least 6 pixels square.
juce::MouseEvent mouseEventOn (juce::Component& component, juce::ModifierKeys mods, juce::Point<float> position = { 5.0f, 5.0f })
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, mods, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, 1, false };
}

/** A press and release through the component's own mouse handlers, on screen as a button must be. */
void click (juce::Component& component, const juce::MouseEvent& e)
{
    // Only added once, so the second click in the solo test reuses the window from the first.
    if (! component.isOnDesktop())
    {
        component.addToDesktop (0);
        component.setVisible (true);
    }
    // Both handlers are called on the component itself rather than through desktop input, so the
    // modifiers in `e` reach it unchanged.
    component.mouseDown (e);
    component.mouseUp (e);
}

/** What a listener heard, in order. */
struct Recorder : public ModifierKeyButton::Listener, public juce::Button::Listener, public ComponentMouseEvent::Listener, public CustomLabel::Listener
{
    // One entry per callback, in the order they arrived.
    juce::StringArray heard;
    // The modifiers of the most recent modifier click.
    juce::ModifierKeys modifiers;
    // The event component of the most recent mouse callback.
    juce::Component* eventComponent = nullptr;

    void buttonClicked (juce::Button*, const juce::ModifierKeys& m) override
    {
        heard.add ("modifier click");
        modifiers = m;
    }
    void buttonClicked (juce::Button*) override { heard.add ("plain click"); }
    void componentClicked (const juce::MouseEvent& e) override { record ("clicked", e); }
    void componentMouseEnter (const juce::MouseEvent& e) override { record ("enter", e); }
    void componentMouseExit (const juce::MouseEvent& e) override { record ("exit", e); }
    void editorHidden (CustomLabel*) override { heard.add ("editor hidden"); }

    void record (const char* what, const juce::MouseEvent& e)
    {
        heard.add (what);
        eventComponent = e.eventComponent;
    }
};
} // namespace

TEST (RestrictableLabel, LimitsWhatItsEditorAccepts)
{
    struct Case
    {
        int maxLength;
        const char* allowed;
        const char* expected;
        bool restrict;
    };
    const char* typed = "KICK DRUM ROOM MIC 12";
    // The typed text is 21 characters: a limit of 8 keeps "KICK DRU" and 16 keeps "KICK DRUM ROOM
    // M"; 0 with no allowed characters leaves it whole, like no restriction at all; allowing only
    // digits keeps just "12".
    for (const auto& c : { Case { 8, "", "KICK DRU", true }, Case { 16, "", "KICK DRUM ROOM M", true }, Case { 0, "", "KICK DRUM ROOM MIC 12", true }, Case { 0, "", "KICK DRUM ROOM MIC 12", false }, Case { 0, "0123456789", "12", true } })
    {
        SCOPED_TRACE (juce::String (c.maxLength) + " '" + c.allowed + "'");
        RestrictableLabel label ("Scribble Strip", "DRUMMERS");
        label.setSize (100, 40);
        if (c.restrict)
            label.setInputRestrictions (c.maxLength, c.allowed);
        label.showEditor();
        auto* editor = label.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        // The editor opens holding "DRUMMERS", and it is cleared so that only the typed text
        // counts toward the limit.
        editor->setText ({});
        editor->insertTextAtCaret (typed);
        EXPECT_EQ (editor->getText(), c.expected);
    }
}

TEST (CustomLabel, TellsItsListenersWhenItsEditorCloses)
{
    CustomLabel label ("", "Preset 1");
    label.setSize (100, 20);
    Recorder recorder;
    label.addCustomLabelListener (&recorder);

    label.showEditor();
    label.hideEditor (true); // closed without a change
    label.showEditor();
    label.getCurrentTextEditor()->setText ("Preset 2");
    label.hideEditor (false);

    // One notice per close, whether the edit was discarded or kept.
    EXPECT_EQ (recorder.heard, juce::StringArray ({ "editor hidden", "editor hidden" }));
    EXPECT_EQ (label.getText(), "Preset 2");
}

TEST (TextEditorWithPlaceholder, TheHintIsNeverTextAndFocusKeepsWhatWasTyped)
{
    TextEditorWithPlaceholder editor ("Name Editor", "Name");
    // The hint is only drawn: an untouched field is empty.
    EXPECT_EQ (editor.getText(), "");
    EXPECT_EQ (editor.getTextToShowWhenEmpty(), "Name");
    // The field uses the grey text colour before anything is typed and, as checked at the end,
    // still uses it after.
    EXPECT_EQ (editor.findColour (juce::TextEditor::textColourId), juce::Colour (0xff808080));

    // No cause of focus puts the hint into the text.
    for (auto cause : { juce::Component::focusChangedByMouseClick, juce::Component::focusChangedByTabKey, juce::Component::focusChangedDirectly })
    {
        editor.focusGained (cause);
        EXPECT_EQ (editor.getText(), "");
    }

    editor.insertTextAtCaret ("Live set");
    // Losing and regaining focus must not clear what was typed.
    editor.focusLost (juce::Component::focusChangedByMouseClick);
    editor.focusGained (juce::Component::focusChangedByMouseClick);
    EXPECT_EQ (editor.getText(), "Live set");
    EXPECT_EQ (editor.findColour (juce::TextEditor::textColourId), juce::Colour (0xff808080));
}

TEST (ModifierKeyButton, ItsOwnListenersHearTheClickWithModifiersFirst)
{
    ChannelSoloButton solo;
    Recorder recorder;
    // The casts pick the addListener overload, since Recorder is both kinds of listener and the
    // call would otherwise be ambiguous.
    solo.addListener (static_cast<juce::Button::Listener*> (&recorder));
    solo.addListener (static_cast<ModifierKeyButton::Listener*> (&recorder));

    const auto commandClick = mouseEventOn (solo, juce::ModifierKeys (juce::ModifierKeys::commandModifier | juce::ModifierKeys::leftButtonModifier));
    click (solo, commandClick);

    // The modifier listener is told before the plain button listener.
    EXPECT_EQ (recorder.heard, juce::StringArray ({ "modifier click", "plain click" }));
    EXPECT_TRUE (recorder.modifiers.isCommandDown());
    EXPECT_FALSE (recorder.modifiers.isAltDown());

    // Removed from its own list, the owner hears only the plain click.
    solo.removeListener (static_cast<ModifierKeyButton::Listener*> (&recorder));
    recorder.heard.clear();
    click (solo, commandClick);
    EXPECT_EQ (recorder.heard, juce::StringArray ({ "plain click" }));
}

TEST (ModifierKeyButton, StopsTellingListenersOnceTheButtonIsDeleted)
{
    auto button = std::make_unique<TalkbackButton>();
    struct Deleter : ModifierKeyButton::Listener
    {
        std::unique_ptr<TalkbackButton>& owned;
        explicit Deleter (std::unique_ptr<TalkbackButton>& b)
            : owned (b) {}
        // Deletes the button from inside its own click notification.
        void buttonClicked (juce::Button*, const juce::ModifierKeys&) override { owned.reset(); }
    } deleter (button);
    // Listeners are called from the most recently added, so the one added first comes after the deleter.
    Recorder after;
    button->addListener (static_cast<ModifierKeyButton::Listener*> (&after));
    button->addListener (static_cast<juce::Button::Listener*> (&after));
    button->addListener (static_cast<ModifierKeyButton::Listener*> (&deleter));

    // A plain left click with no modifier keys still reaches the modifier listeners.
    click (*button, mouseEventOn (*button, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));

    EXPECT_EQ (button, nullptr);
    // Neither of the later listener's callbacks ran after the button was gone.
    EXPECT_TRUE (after.heard.isEmpty());
}

TEST (ComponentMouseEvent, ReportsClicksEnteringAndLeavingOfTheComponentsItWatches)
{
    juce::Slider pan ("Pan Slider");
    pan.setSize (60, 60);
    ComponentMouseEvent watcher;
    Recorder recorder;
    watcher.addListener (&recorder);
    // True also sends the watcher events from the slider's child components.
    pan.addMouseListener (&watcher, true);

    const auto e = mouseEventOn (pan, juce::ModifierKeys (juce::ModifierKeys::altModifier));
    // The watcher's handlers are called directly, and it forwards `e` as it stands, so the event
    // component is the slider.
    watcher.mouseEnter (e);
    EXPECT_EQ (recorder.eventComponent, &pan);
    watcher.mouseUp (e);
    watcher.mouseExit (e);
    watcher.mouseDown (e); // a press alone is not a click
    EXPECT_EQ (recorder.heard, juce::StringArray ({ "enter", "clicked", "exit" }));

    watcher.removeListener (&recorder);
    watcher.mouseUp (e);
    // Still three entries: a removed listener hears no more clicks.
    EXPECT_EQ (recorder.heard.size(), 3);
    // The watcher is destroyed before the slider, so it is taken off the slider's listeners first.
    pan.removeMouseListener (&watcher);
}

TEST (StatusLED, DrawsThePictureOfItsStatusAndNothingForOthers)
{
    StatusLED led;
    EXPECT_EQ (led.getName(), "Status LED");
    EXPECT_EQ (led.getStatus(), StatusLED::off);

    struct Case
    {
        StatusLED::Status status;
        const char* data;
        int size;
    };
    for (const auto& c : { Case { StatusLED::off, StatusLED::lockLed_off_28x28_140x534y_png, StatusLED::lockLed_off_28x28_140x534y_pngSize }, Case { StatusLED::sync, StatusLED::lockLed_sync_28x28_140x534y_png, StatusLED::lockLed_sync_28x28_140x534y_pngSize }, Case { StatusLED::error, StatusLED::lockLed_error_28x28_140x534y_png, StatusLED::lockLed_error_28x28_140x534y_pngSize } })
    {
        led.setStatus (c.status);
        // sameImages fails on any size difference, so this also checks that the LED is 14 by 14.
        EXPECT_TRUE (RenderHelpers::sameImages (RenderHelpers::render (led), RenderHelpers::drawnAlone (c.data, c.size, 14, 14))) << (int) c.status;
    }

    // A status cast from 3, which is none of the three cases above, must paint nothing.
    led.setStatus (static_cast<StatusLED::Status> (3));
    EXPECT_TRUE (RenderHelpers::isBlank (RenderHelpers::render (led)));
}
