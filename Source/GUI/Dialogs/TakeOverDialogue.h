#pragma once

#include "GenericDialogue.h"

#include <functional>

/** Asks, in the message box's look, whether the panel may take the Ko40 over from the
    computer's sound system: Take Over or Not Now, and whether to do so whenever it is plugged
    in. */
class TakeOverDialogueComponent : public GenericDialogueComponent
{
public:
    TakeOverDialogueComponent();

    void resized() override;

    juce::Button& getTakeOverButton() { return takeOverButton; }
    juce::Button& getNotNowButton() { return notNowButton; }
    juce::ToggleButton& getAlwaysToggle() { return alwaysToggle; }

    static constexpr int height = 340;

private:
    TakeOverButton takeOverButton;
    NotNowButton notNowButton;
    juce::ToggleButton alwaysToggle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TakeOverDialogueComponent)
};

/** The user's answer. */
struct TakeOverChoice
{
    bool takeOver = false;
    bool always = false; // only with takeOver
};

/** Shows the question without a nested event loop and returns its window; `onChoice` runs once
    when it closes (Not Now for escape, the close button, or when every modal state is ended). */
juce::Component* showTakeOverDialogAsync (juce::Component* centreAround, std::function<void (TakeOverChoice)> onChoice);
