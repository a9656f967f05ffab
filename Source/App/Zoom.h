#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/*  The panel's zoom: every window and dialog of the program drawn larger, on top of the scale the
    desktop asks for (as JUCE reads it: the XSETTINGS window scaling factor, GNOME's scaling
    factor, or the display's DPI), through JUCE's global scale factor. A zoom at which the largest
    main window would not fit the display's work area is not offered.
*/
namespace Zoom
{
/** The zooms offered, in percent. */
constexpr std::array<int, 5> steps { 100, 125, 150, 175, 200 };

/** The zoom in use, in percent. */
int get();

/** Whether the largest main window fits the work area of the display that holds `window` (the
    main display when null) at this zoom. */
bool fits (int percent, const juce::Component* window = nullptr);

/** Zooms to one of the steps that fits; false, changing nothing, for any other. */
bool set (int percent, const juce::Component* window = nullptr);

/** The next step up or down from the zoom in use that fits; the zoom in use when there is none. */
int next (int direction, const juce::Component* window = nullptr);

/** The largest the main window's content gets: every input group, or the system panel. */
juce::Rectangle<int> largestContent();
} // namespace Zoom
