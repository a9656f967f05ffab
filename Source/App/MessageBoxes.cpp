/*
 * Builds the program's message box, which has only an OK key, on the generic dialogue component.
 * It launches the box as a modal window without blocking and hands back that window. It also
 * offers helpers that close one box, or every modal component, through JUCE's
 * ModalComponentManager.
 */
#include "MessageBoxes.h"

#include "GUI/Dialogs/DesktopDialogs.h"
#include "GUI/Dialogs/GenericDialogue.h"

namespace
{
/** The message box's content, which closes its own window from its OK key. */
class MessageBoxContent : public GenericDialogueComponent,
                          private GenericDialogueComponent::Listener
{
public:
    MessageBoxContent (const juce::String& title, const juce::String& message)
        : GenericDialogueComponent (title.toUpperCase(), message.toUpperCase())
    {
        // An OK-only box: escape, closeBox or endModalState are the only other ways out.
        setCancelButtonVisibility (false);
        addListener (this);
    }

private:
    void okClicked() override
    {
        // Ends the enclosing dialog window's modal state with 1, which the callback attached in
        // showMessageBoxAsync receives.
        if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState (1);
    }
};
} // namespace

juce::Component* showMessageBoxAsync (const juce::String& title, const juce::String& message, juce::Component* centreAround, std::function<void (int)> onClosed)
{
    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (new MessageBoxContent (juce::translate (title), juce::translate (message)));
    options.dialogTitle = juce::translate (title);
    options.escapeKeyTriggersCloseButton = true;
    options.componentToCentreAround = centreAround;
    options.useNativeTitleBar = true;
    options.resizable = false;

    auto* window = DesktopDialogs::launchAsync (options);

    // The callback is attached to the window once it is launched. Without a callback, the box
    // simply closes.
    if (onClosed != nullptr)
        juce::ModalComponentManager::getInstance()->attachCallback (window, juce::ModalCallbackFunction::create (std::move (onClosed)));
    return window;
}

void closeBox (juce::Component* box)
{
    // Launched to delete itself when its modal state ends.
    if (box != nullptr && box->isCurrentlyModal (false))
        box->exitModalState (0);
}

void endModalState()
{
    // Menus are dismissed on their own first, then every remaining modal component is cancelled.
    juce::PopupMenu::dismissAllActiveMenus();
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
}

bool isInModalState()
{
    // Open menus are modal components too.
    return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
}
