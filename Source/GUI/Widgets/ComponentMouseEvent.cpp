/*
 * Forwards mouse-up, enter and exit events from every component this is attached to onto each
 * registered Listener, with a mouse-up reported as componentClicked.
 */
#include "ComponentMouseEvent.h"

void ComponentMouseEvent::addListener (Listener* listener)
{
    listeners.add (listener);
}

void ComponentMouseEvent::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void ComponentMouseEvent::mouseUp (const juce::MouseEvent& e)
{
    // Any mouse-up counts as a click; neither position nor drag distance is checked.
    listeners.call ([&e] (Listener& l)
                    { l.componentClicked (e); });
}

void ComponentMouseEvent::mouseEnter (const juce::MouseEvent& e)
{
    listeners.call ([&e] (Listener& l)
                    { l.componentMouseEnter (e); });
}

void ComponentMouseEvent::mouseExit (const juce::MouseEvent& e)
{
    listeners.call ([&e] (Listener& l)
                    { l.componentMouseExit (e); });
}
