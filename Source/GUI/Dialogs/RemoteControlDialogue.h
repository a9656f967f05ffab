#pragma once

#include "GenericDialogue.h"
#include "Remote/RemoteSettings.h"

#include <functional>

/** File > Remote Control...: in the message box's look, whether the panel takes OSC remote
    control, on which port, from this computer only or on one network interface, and which
    senders may control it there. It says what the risk is in one line. */
class RemoteControlDialogueComponent : public GenericDialogueComponent,
                                       private GenericDialogueComponent::Listener
{
public:
    /** `onAccept` is given the settings when OK is pressed and they can be used. */
    RemoteControlDialogueComponent (const RemoteSettings& current, std::function<void (const RemoteSettings&)> onAccept);
    ~RemoteControlDialogueComponent() override;

    void resized() override;

    juce::ToggleButton& getEnabledToggle() { return enabledToggle; }
    juce::TextEditor& getPortEditor() { return portEditor; }
    juce::ComboBox& getWhereBox() { return whereBox; }
    juce::TextEditor& getAllowedEditor() { return allowedEditor; }
    /** Why OK did not close the box, if it did not. */
    juce::String getProblem() const { return problemLabel.getText(); }

    /** The settings as the controls show them; nothing, with `problem` set, when one is unusable. */
    std::optional<RemoteSettings> readSettings (juce::String& problem) const;

    static constexpr int height = 470;

private:
    void okClicked() override;
    void cancelClicked() override;
    void updateEnablement();

    std::function<void (const RemoteSettings&)> onAccept;
    juce::ToggleButton enabledToggle;
    juce::Label portLabel, whereLabel, allowedLabel, problemLabel;
    juce::TextEditor portEditor, allowedEditor;
    juce::ComboBox whereBox;
    // The panel's own list look is the talkback input's, with its microphone.
    juce::LookAndFeel_V4 listLook { juce::LookAndFeel_V4::getDarkColourScheme() };
    juce::StringArray networkAddresses; // the choices after "This computer only", in order

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RemoteControlDialogueComponent)
};

/** Shows the dialog without a nested event loop and returns its window. */
juce::Component* showRemoteControlDialogAsync (juce::Component* centreAround, const RemoteSettings& current, std::function<void (const RemoteSettings&)> onAccept);
