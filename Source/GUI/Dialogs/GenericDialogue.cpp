/*
 * Shows a fixed-size message box. GenericDialogueComponent paints a background picture under a
 * title, a message and OK and Cancel buttons, and passes their clicks on to its listeners.
 * GenericDialogueWindow builds a fresh component each time showModalDialog runs, registers itself
 * as that component's listener and runs it modally through DesktopDialogs::runModal while a
 * DialogLoop counts the loop. OK ends the modal state with 1 and Cancel with 0, by finding the
 * DialogWindow that holds the component.
 */
#include "GenericDialogue.h"

#include "DesktopDialogs.h"
#include "GUI/ScaledImages.h"
#include "ModalDialogs.h"

#include "GUI/LayoutConstants.h"

KO40_EMBEDDED_IMAGE (GenericDialogueComponent, genericDialogue_png)

namespace
{
// Copies a layout box into a JUCE rectangle field by field, so layout constants serve directly as
// bounds.
juce::Rectangle<int> bounds (const Layout::Box& b) { return { b.x, b.y, b.w, b.h }; }

// The text editor colours matter only if an editor opens on the label; setEditable (false) keeps
// clicks from opening one.
void setUpLabel (juce::Label& label, const juce::Font& font, juce::Justification justification)
{
    label.setFont (font);
    label.setJustificationType (justification);
    label.setEditable (false);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
}
} // namespace

GenericDialogueComponent::GenericDialogueComponent (const juce::String& title, const juce::String& message)
    : background (ScaledImages::picture (genericDialogue_png, genericDialogue_pngSize))
{
    setUpLabel (titleLabel, juce::Font ("Zurich BdEx BT", 15.0f, juce::Font::bold), juce::Justification::centred);
    setUpLabel (messageLabel, juce::Font ("Zurich BdEx BT", 14.0f, juce::Font::plain), juce::Justification::topLeft);
    titleLabel.setText (title, juce::dontSendNotification);
    messageLabel.setText (message, juce::dontSendNotification);

    // Children are stacked in the order they are added, so the buttons lie above the labels
    // wherever their bounds overlap.
    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &messageLabel, &cancelButton, &okButton })
        addAndMakeVisible (child);
    cancelButton.addListener (this);
    okButton.addListener (this);

    setSize (Layout::Dialogue::width, Layout::Dialogue::height);
}

void GenericDialogueComponent::addListener (Listener* listener)
{
    listeners.add (listener);
}

void GenericDialogueComponent::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void GenericDialogueComponent::setCancelButtonVisibility (bool shouldBeVisible)
{
    cancelButton.setVisible (shouldBeVisible);
}

void GenericDialogueComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
    ScaledImages::drawWhole (g, background, 0, 0, getWidth(), getHeight());
}

void GenericDialogueComponent::resized()
{
    titleLabel.setBounds (bounds (Layout::Dialogue::title));
    messageLabel.setBounds (bounds (Layout::Dialogue::message));
    // The buttons take x, width and height from the layout but sit 84 pixels above the bottom
    // edge, so they follow the component's height.
    cancelButton.setBounds (Layout::Dialogue::cancel.x, getHeight() - 84, Layout::Dialogue::cancel.w, Layout::Dialogue::cancel.h);
    okButton.setBounds (Layout::Dialogue::ok.x, getHeight() - 84, Layout::Dialogue::ok.w, Layout::Dialogue::ok.h);
}

void GenericDialogueComponent::buttonClicked (juce::Button* button)
{
    // If one listener's callback deletes this component, callChecked stops before calling the
    // rest.
    juce::Component::BailOutChecker checker (this);
    if (button == &cancelButton)
        listeners.callChecked (checker, [] (Listener& l)
                               { l.cancelClicked(); });
    else if (button == &okButton)
        listeners.callChecked (checker, [] (Listener& l)
                               { l.okClicked(); });
}

// Upper-cased once here, so the window title and both labels show upper-case text.
GenericDialogueWindow::GenericDialogueWindow (const juce::String& titleText, const juce::String& messageText)
    : title (titleText.toUpperCase())
    , message (messageText.toUpperCase())
{
}

void GenericDialogueWindow::setCancelButtonVisibility (bool shouldBeVisible)
{
    cancelVisible = shouldBeVisible;
}

int GenericDialogueWindow::showModalDialog (juce::Component* parent)
{
    // Each call makes a new component and destroys any previous one; the window holds it unowned,
    // so it outlives the loop for getContent.
    content = std::make_unique<GenericDialogueComponent> (title, message);
    // Applies the stored flag, so setCancelButtonVisibility on the window changes nothing for a
    // component already built.
    content->setCancelButtonVisibility (cancelVisible);
    content->addListener (this);

    juce::DialogWindow::LaunchOptions options;
    options.content.setNonOwned (content.get());
    options.dialogTitle = title;
    options.escapeKeyTriggersCloseButton = true;
    options.componentToCentreAround = parent;
    options.useNativeTitleBar = true;
    // Nothing in the program is resizable: the background would stretch under fixed labels.
    options.resizable = false;
    // Counts this nested loop while runModal runs, so DialogLoop::getNumRunning includes it.
    const DialogLoop loop;
    return DesktopDialogs::runModal (options);
}

void GenericDialogueWindow::okClicked()
{
    finish (1);
}

void GenericDialogueWindow::cancelClicked()
{
    finish (0);
}

// Does nothing before the first showModalDialog, while content is null, or when no DialogWindow
// holds the component.
void GenericDialogueWindow::finish (int result)
{
    if (content != nullptr)
        if (auto* window = content->findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState (result);
}
