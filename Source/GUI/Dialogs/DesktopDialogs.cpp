/*
 * Marks JUCE dialog windows on X11 as dialogs of the window they belong to. makeDialogOf sets the
 * window-type property and the transient-for hint through a separate display connection, opened on
 * first use. findOwner picks that owner window when the caller names none. runModal and
 * launchAsync each create a dialog from its LaunchOptions and mark it before running it, so the
 * marking comes before the window is first shown.
 */
#include "DesktopDialogs.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace
{
/** A connection of our own for the window manager's properties: JUCE keeps its display to
    itself. The server applies them before JUCE maps the window, as they are flushed first. */
Display* propertyConnection()
{
    struct Closer
    {
        void operator() (Display* d) const { XCloseDisplay (d); }
    };
    // Opened on the first call and closed at static destruction. If no display can be opened, the
    // pointer stays null, the deleter is never called, and every later call returns null.
    static const std::unique_ptr<Display, Closer> display (XOpenDisplay (nullptr));
    return display.get();
}

::Window windowOf (juce::Component* component)
{
    if (component == nullptr)
        return 0;
    if (auto* peer = component->getTopLevelComponent()->getPeer())
        return (::Window) peer->getNativeHandle();
    return 0;
}
} // namespace

juce::Component* DesktopDialogs::findOwner (juce::Component* parent)
{
    if (parent != nullptr)
        return parent->getTopLevelComponent();

    if (auto* active = juce::TopLevelWindow::getActiveTopLevelWindow())
        return active;

    // Counts down from the last index, so among the showing windows the highest-numbered one is
    // chosen.
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto* window = juce::TopLevelWindow::getTopLevelWindow (i); window->isShowing())
            return window;

    return nullptr;
}

void DesktopDialogs::makeDialogOf (juce::Component& window, juce::Component* owner)
{
    const auto dialog = windowOf (&window);
    auto* display = propertyConnection();
    if (dialog == 0 || display == nullptr)
        return;

    const auto type = XInternAtom (display, "_NET_WM_WINDOW_TYPE", False);
    const auto dialogType = XInternAtom (display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty (display, dialog, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (&dialogType), 1);

    // The hint is skipped when there is no owner window, or when the owner resolves to the dialog
    // itself.
    if (const auto ownerWindow = windowOf (findOwner (owner)); ownerWindow != 0 && ownerWindow != dialog)
        XSetTransientForHint (display, dialog, ownerWindow);

    XSync (display, False);
}

int DesktopDialogs::runModal (juce::DialogWindow::LaunchOptions& options)
{
    std::unique_ptr<juce::DialogWindow> window (options.create());
    makeDialogOf (*window, options.componentToCentreAround);
    return window->runModalLoop();
}

juce::DialogWindow* DesktopDialogs::launchAsync (juce::DialogWindow::LaunchOptions& options)
{
    auto* window = options.create();
    makeDialogOf (*window, options.componentToCentreAround);
    // The last argument makes the window delete itself when it is dismissed, so the returned
    // pointer is good only until then.
    window->enterModalState (true, nullptr, true);
    return window;
}
