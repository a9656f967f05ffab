/*
 * Passes each click, with the modifier keys held at that moment, and each state change to a second
 * listener list. Every call goes through a BailOutChecker, so if a listener deletes the button,
 * the remaining calls are skipped rather than reaching a freed component.
 */
#include "ModifierKeyButton.h"

ModifierKeyButton::ModifierKeyButton (const juce::String& name)
    : juce::Button (name)
{
}

void ModifierKeyButton::addListener (Listener* listener)
{
    modifierListeners.add (listener);
}

void ModifierKeyButton::removeListener (Listener* listener)
{
    modifierListeners.remove (listener);
}

void ModifierKeyButton::clicked (const juce::ModifierKeys& modifiers)
{
    juce::Component::BailOutChecker checker (this);
    modifierListeners.callChecked (checker, [this, &modifiers] (Listener& l)
                                   { l.buttonClicked (this, modifiers); });
}

void ModifierKeyButton::buttonStateChanged()
{
    juce::Component::BailOutChecker checker (this);
    modifierListeners.callChecked (checker, [this] (Listener& l)
                                   { l.buttonStateChanged (this); });
}
