#include "Zoom.h"

#include "ConsoleWindow.h"
#include "WindowContent.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Room for a window manager's title bar and borders around the window.
constexpr int decorationAllowance = 40;

const juce::Displays::Display* displayOf (const juce::Component* window)
{
    auto& displays = juce::Desktop::getInstance().getDisplays();
    if (window != nullptr && window->isOnDesktop())
        return displays.getDisplayForRect (window->getScreenBounds());
    return displays.getPrimaryDisplay();
}
} // namespace

int Zoom::get()
{
    return (int) std::lround (juce::Desktop::getInstance().getGlobalScaleFactor() * 100.0f);
}

juce::Rectangle<int> Zoom::largestContent()
{
    // The menu bar sits above the content.
    const auto menuBarHeight = juce::LookAndFeel::getDefaultLookAndFeel().getDefaultMenuBarHeight();
    return { WindowContent::largestWidth, ConsoleWindow::contentHeight + menuBarHeight };
}

bool Zoom::fits (int percent, const juce::Component* window)
{
    const auto* display = displayOf (window);
    if (display == nullptr)
        return percent == 100;

    // The work area in unzoomed units: JUCE gives it divided by the zoom in use.
    const auto area = display->userArea.toDouble() * (get() / 100.0);
    const auto needed = (largestContent().toDouble() + juce::Point<double> (decorationAllowance, decorationAllowance)) * (percent / 100.0);
    return needed.getRight() <= area.getWidth() && needed.getBottom() <= area.getHeight();
}

bool Zoom::set (int percent, const juce::Component* window)
{
    if (std::find (steps.begin(), steps.end(), percent) == steps.end() || ! fits (percent, window))
        return false;

    if (percent == get())
        return true;

    // JUCE keeps each window's pixels through a change of scale, which shrinks or grows what it
    // holds: every window is given its own size back, at the new scale.
    auto& desktop = juce::Desktop::getInstance();
    std::vector<std::pair<juce::Component::SafePointer<juce::Component>, juce::Rectangle<int>>> windows;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* component = desktop.getComponent (i))
            windows.emplace_back (component, component->getBounds());

    desktop.setGlobalScaleFactor ((float) percent / 100.0f);

    for (auto& [window, bounds] : windows)
        if (window != nullptr)
            window->setBounds (bounds);
    return true;
}

int Zoom::next (int direction, const juce::Component* window)
{
    const auto current = get();
    if (direction > 0)
    {
        for (const auto step : steps)
            if (step > current && fits (step, window))
                return step;
    }
    else
    {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
            if (*it < current && fits (*it, window))
                return *it;
    }
    return current;
}
