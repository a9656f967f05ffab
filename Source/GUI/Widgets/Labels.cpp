/*
 * Two label subclasses that hook into the label's in-place editor. CustomLabel passes
 * editorAboutToBeHidden to its own listener list, and a BailOutChecker stops the calls if a
 * listener deletes the label. RestrictableLabel stores a length limit and a character limit and
 * applies both to each editor the base class creates, so limits set while an editor is open take
 * effect from the next edit.
 */
#include "Labels.h"

CustomLabel::CustomLabel (const juce::String& componentName, const juce::String& labelText)
    : juce::Label (componentName, labelText)
{
}

void CustomLabel::addCustomLabelListener (Listener* listener)
{
    customListeners.add (listener);
}

void CustomLabel::removeCustomLabelListener (Listener* listener)
{
    customListeners.remove (listener);
}

void CustomLabel::editorAboutToBeHidden (juce::TextEditor*)
{
    juce::Component::BailOutChecker checker (this);
    customListeners.callChecked (checker, [this] (Listener& l)
                                 { l.editorHidden (this); });
}

RestrictableLabel::RestrictableLabel (const juce::String& componentName, const juce::String& labelText)
    : juce::Label (componentName, labelText)
{
}

void RestrictableLabel::setInputRestrictions (int maxTextLength, const juce::String& allowedCharacters)
{
    maxLength = maxTextLength;
    allowed = allowedCharacters;
}

juce::TextEditor* RestrictableLabel::createEditorComponent()
{
    auto* editor = juce::Label::createEditorComponent();
    editor->setInputRestrictions (maxLength, allowed);
    return editor;
}
