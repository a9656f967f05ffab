/*
 * Checks the generic dialog's results, its upper-case texts and its fixed size by running the box
 * modally and acting on it from a timer. runAndThen schedules the action, then blocks in
 * showModalDialog until the action ends the box, and returns its result. The fixture installs
 * KoLookAndFeel as the default for each test.
 */
#include "GUI/Dialogs/GenericDialogue.h"
#include "GUI/KoLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
/** Runs the box and, once it is on screen, does something to it; returns the box's result. */
int runAndThen (GenericDialogueWindow& box, std::function<void (GenericDialogueComponent&)> action)
{
    // The timer fires inside the message loop that showModalDialog runs, so the action finds the
    // box on screen. If there is no content, nothing is done and the box stays open.
    juce::Timer::callAfterDelay (200, [&box, action]
                                 {
            if (auto* content = box.getContent())
                action (*content); });
    return box.showModalDialog (nullptr);
}

struct GenericDialogueTest : ::testing::Test
{
    KoLookAndFeel lookAndFeel;
    // Set before the test body builds its box, and cleared in the destructor before the
    // lookAndFeel member is destroyed.
    GenericDialogueTest() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    ~GenericDialogueTest() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
};
} // namespace

TEST_F (GenericDialogueTest, OkGivesOneAndShowsTheTextsInUpperCase)
{
    GenericDialogueWindow box ("Firmware Update Complete", "The Ko40 restarts with release 1.1.2.");
    box.setCancelButtonVisibility (false);

    juce::String title, message;
    bool cancelShown = true, onScreen = false;
    const auto result = runAndThen (box, [&] (GenericDialogueComponent& content)
                                    {
        title = content.getTitleText();
        message = content.getMessageText();
        cancelShown = content.getCancelButton().isVisible();
        onScreen = content.isShowing();
        // Clicking OK is what ends the modal loop, so it comes last, after the state has been
        // read.
        content.getOkButton().triggerClick(); });

    EXPECT_EQ (result, 1);
    EXPECT_TRUE (onScreen);
    EXPECT_EQ (title, "FIRMWARE UPDATE COMPLETE");
    EXPECT_EQ (message, "THE KO40 RESTARTS WITH RELEASE 1.1.2.");
    EXPECT_FALSE (cancelShown);
}

TEST_F (GenericDialogueTest, EscapeGivesZero)
{
    GenericDialogueWindow box ("Firmware Update Required", "Update now?");
    box.setCancelButtonVisibility (false);
    const auto result = runAndThen (box, [] (GenericDialogueComponent& content)
                                    {
        auto* window = content.findParentComponentOfClass<juce::DialogWindow>();
        ASSERT_NE (window, nullptr);
        // Called through juce::Component, where keyPressed is public.
        static_cast<juce::Component*> (window)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); });
    EXPECT_EQ (result, 0);
}

TEST_F (GenericDialogueTest, CancelGivesZeroWhenShown)
{
    GenericDialogueWindow box ("Delete", "Really?");
    bool cancelShown = false;
    const auto result = runAndThen (box, [&cancelShown] (GenericDialogueComponent& content)
                                    {
        cancelShown = content.getCancelButton().isVisible();
        content.getCancelButton().triggerClick(); });
    EXPECT_TRUE (cancelShown);
    EXPECT_EQ (result, 0);
}

TEST_F (GenericDialogueTest, TheBoxCannotBeResized)
{
    GenericDialogueWindow box ("Connection error", "Unplug the Ko40 and plug it in again.");
    bool resizable = true, found = false;
    runAndThen (box, [&] (GenericDialogueComponent& content)
                {
        if (auto* window = content.findParentComponentOfClass<juce::DialogWindow>())
        {
            found = true;
            resizable = window->isResizable();
        }
        content.getOkButton().triggerClick(); });
    EXPECT_TRUE (found);
    EXPECT_FALSE (resizable);
}
