#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A label that tells its listeners when its in-place editor closes, changed or not. */
class CustomLabel : public juce::Label
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void editorHidden (CustomLabel*) {}
    };

    CustomLabel (const juce::String& componentName, const juce::String& labelText);

    void addCustomLabelListener (Listener*);
    void removeCustomLabelListener (Listener*);

protected:
    void editorAboutToBeHidden (juce::TextEditor*) override;

private:
    juce::ListenerList<Listener> customListeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLabel)
};

/** A label whose in-place editor limits the length and the characters of what can be typed. */
class RestrictableLabel : public juce::Label
{
public:
    RestrictableLabel (const juce::String& componentName, const juce::String& labelText);

    /** A length of 0 means no limit; empty allowed characters mean any character. */
    void setInputRestrictions (int maxTextLength, const juce::String& allowedCharacters);

protected:
    juce::TextEditor* createEditorComponent() override;

private:
    int maxLength = 0;
    juce::String allowed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RestrictableLabel)
};
