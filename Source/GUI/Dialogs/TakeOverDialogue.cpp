/*
 * Asks whether the panel may take the Ko40 over, offering Take Over, Not Now and an "always"
 * toggle. Each answer ends the enclosing DialogWindow's modal state with one of three result
 * codes. showTakeOverDialogAsync launches the window without a nested loop and attaches a modal
 * callback. That callback maps the code to a TakeOverChoice and passes it to onChoice.
 */
#include "TakeOverDialogue.h"

#include "DesktopDialogs.h"

#include "GUI/LayoutConstants.h"

namespace
{
// Result codes carried by exitModalState. "Always" exists only alongside taking over; there is no
// code for "always" with Not Now.
constexpr int notNowResult = 0, takeOverResult = 1, alwaysTakeOverResult = 2;
} // namespace

TakeOverDialogueComponent::TakeOverDialogueComponent()
    : GenericDialogueComponent (juce::translate ("The Ko40 is in use").toUpperCase(),
                                juce::translate ("The Ko40 is in use by the computer's sound system. To show and change its mixer, the panel must "
                                                 "take it over: playing and recording through the Ko40 stop until you close the panel or give it "
                                                 "back. Close your audio programs first.")
                                    .toUpperCase())
    , alwaysToggle (juce::translate ("Always take over the Ko40 when it is plugged in"))
{
    // The message box's own keys make way for the two answers.
    getOkButton().setVisible (false);
    // The message box's own OK and Cancel are hidden, so only the two answer buttons close the
    // box.
    setCancelButtonVisibility (false);

    alwaysToggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    alwaysToggle.setColour (juce::ToggleButton::tickColourId, juce::Colours::white);
    alwaysToggle.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colours::lightgrey);

    for (auto* child : std::initializer_list<juce::Component*> { &takeOverButton, &notNowButton, &alwaysToggle })
        addAndMakeVisible (child);

    // Ends the modal state with the given code; it does nothing if the component is not inside a
    // DialogWindow.
    const auto finish = [this] (int result)
    {
        if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState (result);
    };
    // The toggle is read only when Take Over is clicked. Ticking it and then choosing Not Now
    // records nothing.
    takeOverButton.onClick = [this, finish]
    { finish (alwaysToggle.getToggleState() ? alwaysTakeOverResult : takeOverResult); };
    notNowButton.onClick = [finish]
    { finish (notNowResult); };

    setSize (Layout::Dialogue::width, height);
}

void TakeOverDialogueComponent::resized()
{
    GenericDialogueComponent::resized();

    // The longer message takes the room the taller box gives; the answers sit where the message
    // box has its keys.
    // The background's well grows with the box: the text starts that much lower.
    const int messageTop = Layout::Dialogue::message.y * getHeight() / Layout::Dialogue::height;
    // The message fills the space down to 124 px above the bottom. At height 340, the message ends
    // at 216, the toggle sits at 220 and the buttons sit at 256.
    getMessageLabel().setBounds (Layout::Dialogue::message.x, messageTop, Layout::Dialogue::message.w, getHeight() - 84 - 40 - messageTop);
    alwaysToggle.setBounds (Layout::Dialogue::message.x - 4, getHeight() - 84 - 36, Layout::Dialogue::message.w + 8, 28);
    notNowButton.setBounds (Layout::Dialogue::cancel.x, getHeight() - 84, Layout::Dialogue::cancel.w, Layout::Dialogue::cancel.h);
    takeOverButton.setBounds (Layout::Dialogue::ok.x, getHeight() - 84, Layout::Dialogue::ok.w, Layout::Dialogue::ok.h);
}

juce::Component* showTakeOverDialogAsync (juce::Component* centreAround, std::function<void (TakeOverChoice)> onChoice)
{
    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (new TakeOverDialogueComponent());
    options.dialogTitle = juce::translate ("Take Over Ko40");
    options.escapeKeyTriggersCloseButton = true;
    options.componentToCentreAround = centreAround;
    options.useNativeTitleBar = true;
    options.resizable = false;

    auto* window = DesktopDialogs::launchAsync (options);
    // The callback owns onChoice and receives whatever result code ended the modal state.
    juce::ModalComponentManager::getInstance()->attachCallback (window, juce::ModalCallbackFunction::create ([onChoice = std::move (onChoice)] (int result)
                                                                                                             {
                                                                                                                  TakeOverChoice choice;
                                                                                                                  // Result 2 gives takeOver and always; 1 gives
                                                                                                                  // takeOver alone. 0, or any other code, gives
                                                                                                                  // neither.
                                                                                                                  choice.takeOver = result == takeOverResult || result == alwaysTakeOverResult;
                                                                                                                  choice.always = result == alwaysTakeOverResult;
                                                                                                                  if (onChoice != nullptr)
                                                                                                                      onChoice (choice); }));
    return window;
}
