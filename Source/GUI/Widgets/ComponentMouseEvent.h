#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A mouse listener that an owner attaches to any component (with addMouseListener) to hear of
    clicks on it and of the mouse entering and leaving it. The event's eventComponent says which. */
class ComponentMouseEvent : public juce::MouseListener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void componentClicked (const juce::MouseEvent&) {}
        virtual void componentMouseEnter (const juce::MouseEvent&) {}
        virtual void componentMouseExit (const juce::MouseEvent&) {}
    };

    ComponentMouseEvent() = default;

    void addListener (Listener*);
    void removeListener (Listener*);

    void mouseUp (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

private:
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentMouseEvent)
};
