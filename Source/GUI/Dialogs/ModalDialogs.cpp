#include "ModalDialogs.h"

#include "DesktopDialogs.h"

#include <memory>

int runDialogModally (juce::Component& content, juce::Component* parent, const juce::String& title, juce::Component* firstFocus)
{
    juce::DialogWindow::LaunchOptions options;
    options.content.setNonOwned (&content);
    options.dialogTitle = title;
    options.escapeKeyTriggersCloseButton = true;
    options.componentToCentreAround = parent;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;

    // The window is sized for the framework's own title bar before it takes the native one, and
    // would then stretch the content over the difference; the pictures fit only the content's size.
    const auto size = content.getBounds().getBottomRight();
    std::unique_ptr<juce::DialogWindow> window (options.create());
    window->setContentComponentSize (size.x, size.y);
    window->centreAroundComponent (parent, window->getWidth(), window->getHeight());
    DesktopDialogs::makeDialogOf (*window, parent);

    // Where the user types next: first in the window's focus order, and the window passes the
    // keyboard on to it whenever it takes it (when shown, and when brought back to the front).
    // Escape still reaches the window, which closes.
    if (auto* editor = dynamic_cast<juce::TextEditor*> (firstFocus))
        editor->setEscapeAndReturnKeysConsumed (false);
    if (firstFocus != nullptr)
    {
        firstFocus->setExplicitFocusOrder (1);
        window->setWantsKeyboardFocus (false);
    }

    const DialogLoop loop;
    return window->runModalLoop();
}

void closeDialogOf (juce::Component* content, int result)
{
    if (content != nullptr)
        if (auto* window = content->findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState (result);
}

void setUpProblemLabel (juce::Label& label, float fontHeight)
{
    label.setFont (juce::Font ("Zurich BdEx BT", fontHeight, juce::Font::plain));
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, juce::Colour (0xffff8a80));
    label.setMinimumHorizontalScale (0.8f);
    label.setInterceptsMouseClicks (false, false);
}
