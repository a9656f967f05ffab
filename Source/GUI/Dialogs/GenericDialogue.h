#pragma once

#include "GUI/EmbeddedResources.h"
#include "GUI/Widgets/ImageButtons.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The content of the message box: title, message, an OK and an optional Cancel key. */
class GenericDialogueComponent : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void cancelClicked() {}
        virtual void okClicked() {}
    };

    GenericDialogueComponent (const juce::String& title, const juce::String& message);

    void addListener (Listener*);
    void removeListener (Listener*);
    void setCancelButtonVisibility (bool);

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    juce::String getTitleText() const { return titleLabel.getText(); }
    juce::String getMessageText() const { return messageLabel.getText(); }
    juce::Button& getOkButton() { return okButton; }
    juce::Button& getCancelButton() { return cancelButton; }

    KO40_IMAGE (genericDialogue_png)

protected:
    juce::Label& getMessageLabel() { return messageLabel; }

private:
    juce::ListenerList<Listener> listeners;
    juce::Label titleLabel { "Title Label", "Title" };
    juce::Label messageLabel { "Body Label", "Title" };
    CancelButton cancelButton;
    OkButton okButton;
    juce::Image background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GenericDialogueComponent)
};

/** A modal message box. Its title and message are shown in upper case; showModalDialog returns 1
    for OK and 0 for Cancel, escape or closing the window. */
class GenericDialogueWindow : public GenericDialogueComponent::Listener
{
public:
    GenericDialogueWindow (const juce::String& title, const juce::String& message);

    /** Call before showing. */
    void setCancelButtonVisibility (bool);

    /** Runs the box modally, centred on the parent (on the screen when null). */
    int showModalDialog (juce::Component* parent);

    /** The content while the box is shown, or after it was shown. */
    GenericDialogueComponent* getContent() const { return content.get(); }

    void okClicked() override;
    void cancelClicked() override;

private:
    void finish (int result);

    std::unique_ptr<GenericDialogueComponent> content;
    juce::String title, message;
    bool cancelVisible = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GenericDialogueWindow)
};
