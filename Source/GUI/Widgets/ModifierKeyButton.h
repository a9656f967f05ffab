#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A button that tells its own listeners which modifier keys were held at the click. They hear it
    before the ordinary button listeners, so an owner registered both ways gets the modifiers first. */
class ModifierKeyButton : public juce::Button
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void buttonClicked (juce::Button*, const juce::ModifierKeys&) = 0;
        virtual void buttonStateChanged (juce::Button*) {}
    };

    explicit ModifierKeyButton (const juce::String& name);

    void addListener (Listener*);
    void removeListener (Listener*);
    using juce::Button::addListener;
    using juce::Button::removeListener;

protected:
    void clicked (const juce::ModifierKeys&) override;
    void buttonStateChanged() override;

private:
    juce::ListenerList<Listener> modifierListeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModifierKeyButton)
};
