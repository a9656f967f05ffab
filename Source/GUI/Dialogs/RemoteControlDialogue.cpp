/*
 * Builds the Remote Control dialog in the generic message box's look and turns its controls into a
 * RemoteSettings. The constructor fills each control from the current settings. updateEnablement
 * greys out fields whenever the toggle or the listen choice changes. okClicked runs readSettings,
 * shows any problem, and only on success passes the settings to onAccept and ends the enclosing
 * DialogWindow's modal state with 1; cancel ends it with 0. The combo box ids follow one rule: id
 * 1 is this computer only, and id i + 2 is networkAddresses[i], which readSettings reverses by
 * subtracting 2.
 */
#include "RemoteControlDialogue.h"

#include "DesktopDialogs.h"

#include "GUI/LayoutConstants.h"

namespace
{
// One fill colour shared by both text fields and the combo box background.
const juce::Colour fieldColour { 0xff303030 };

void styleLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font ("Zurich BdEx BT", 13.0f, juce::Font::plain));
    label.setColour (juce::Label::textColourId, juce::Colours::white);
}

void styleEditor (juce::TextEditor& editor)
{
    editor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    editor.setColour (juce::TextEditor::backgroundColourId, fieldColour);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::grey);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::white);
    editor.setColour (juce::TextEditor::highlightColourId, juce::Colours::grey);
    editor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    editor.setColour (juce::CaretComponent::caretColourId, juce::Colours::white);
}

/** This computer's own IPv4 addresses on its networks, without the loopback one. */
juce::StringArray networkInterfaceAddresses()
{
    juce::StringArray addresses;
    // Passing false leaves out IPv6 addresses. addIfNotAlreadyThere drops an address that more
    // than one interface reports.
    for (const auto& address : juce::IPAddress::getAllAddresses (false))
    {
        const auto text = address.toString();
        // Drops the loopback range and the unspecified address, neither of which names a network
        // to listen on.
        if (! text.startsWith ("127.") && text != "0.0.0.0")
            addresses.addIfNotAlreadyThere (text);
    }
    return addresses;
}
} // namespace

RemoteControlDialogueComponent::RemoteControlDialogueComponent (const RemoteSettings& current, std::function<void (const RemoteSettings&)> accept)
    : GenericDialogueComponent (juce::translate ("Remote Control").toUpperCase(),
                                juce::translate ("Anyone allowed can change what is heard, at any level.").toUpperCase())
    , onAccept (std::move (accept))
    , enabledToggle (juce::translate ("Allow remote control over OSC"))
{
    // The component listens to its own base for OK and Cancel; the destructor removes it again.
    addListener (this);
    setCancelButtonVisibility (true);

    enabledToggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    enabledToggle.setColour (juce::ToggleButton::tickColourId, juce::Colours::white);
    enabledToggle.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colours::lightgrey);
    enabledToggle.setToggleState (current.enabled, juce::dontSendNotification);
    enabledToggle.onClick = [this]
    { updateEnablement(); };

    styleLabel (portLabel, juce::translate ("UDP port"));
    styleLabel (whereLabel, juce::translate ("Listen on"));
    styleLabel (allowedLabel, juce::translate ("Allowed senders (IPv4 addresses)"));
    styleLabel (problemLabel, {});
    problemLabel.setColour (juce::Label::textColourId, juce::Colour (0xffff8060));

    styleEditor (portEditor);
    // At most five digits can be typed, so up to 99999; readSettings enforces the real 1 to 65535
    // range.
    portEditor.setInputRestrictions (5, "0123456789");
    portEditor.setText (juce::String (current.port), false);

    styleEditor (allowedEditor);
    // Commas and spaces are allowed because they are the separators readSettings splits on.
    allowedEditor.setInputRestrictions (0, "0123456789., ");
    allowedEditor.setText (current.allowed.joinIntoString (" "), false);

    // A saved interface that is gone stays on offer, so the setting shows as it is.
    networkAddresses = networkInterfaceAddresses();
    // The saved address is appended after the discovered ones, so it is offered last.
    if (! current.isThisComputerOnly())
        networkAddresses.addIfNotAlreadyThere (current.networkAddress);

    whereBox.addItem (juce::translate ("This computer only"), 1);
    for (int i = 0; i < networkAddresses.size(); ++i)
        whereBox.addItem (juce::translate ("The network at") + " " + networkAddresses[i], i + 2);
    whereBox.setSelectedId (current.isThisComputerOnly() ? 1 : networkAddresses.indexOf (current.networkAddress) + 2, juce::dontSendNotification);
    // listLook is declared after whereBox and so is destroyed first; the destructor detaches it
    // before that happens.
    whereBox.setLookAndFeel (&listLook);
    whereBox.setColour (juce::ComboBox::backgroundColourId, fieldColour);
    whereBox.setColour (juce::ComboBox::outlineColourId, juce::Colours::grey);
    whereBox.onChange = [this]
    { updateEnablement(); };

    for (auto* child : std::initializer_list<juce::Component*> { &enabledToggle, &portLabel, &portEditor, &whereLabel, &whereBox, &allowedLabel, &allowedEditor, &problemLabel })
        addAndMakeVisible (child);

    // Run once after every control is filled, so the initial greying matches the current settings.
    updateEnablement();
    setSize (Layout::Dialogue::width, height);
}

RemoteControlDialogueComponent::~RemoteControlDialogueComponent()
{
    whereBox.setLookAndFeel (nullptr);
    removeListener (this);
}

void RemoteControlDialogueComponent::resized()
{
    GenericDialogueComponent::resized();

    const int left = Layout::Dialogue::message.x, width = Layout::Dialogue::message.w;
    // Scales the layout's message top to this taller box. Each row below it then starts 34 px
    // after the one above.
    const int messageTop = Layout::Dialogue::message.y * getHeight() / Layout::Dialogue::height;
    getMessageLabel().setBounds (left, messageTop, width, 40);

    int y = messageTop + 44;
    enabledToggle.setBounds (left - 4, y, width + 8, 26);
    y += 34;
    portLabel.setBounds (left, y, 120, 24);
    portEditor.setBounds (left + 130, y, 80, 24);
    y += 34;
    whereLabel.setBounds (left, y, 120, 24);
    whereBox.setBounds (left + 130, y, width - 130, 24);
    y += 34;
    allowedLabel.setBounds (left, y, width, 24);
    y += 26;
    allowedEditor.setBounds (left, y, width, 24);
    y += 28;
    problemLabel.setBounds (left, y, width, 24);
}

void RemoteControlDialogueComponent::updateEnablement()
{
    const bool on = enabledToggle.getToggleState();
    // Any id above 1 is a network address, and only then does the allowed list apply.
    const bool onANetwork = whereBox.getSelectedId() > 1;
    portEditor.setEnabled (on);
    whereBox.setEnabled (on);
    allowedEditor.setEnabled (on && onANetwork);
    allowedLabel.setEnabled (on && onANetwork);
}

std::optional<RemoteSettings> RemoteControlDialogueComponent::readSettings (juce::String& problem) const
{
    RemoteSettings settings;
    settings.enabled = enabledToggle.getToggleState();

    const auto portText = portEditor.getText().trim();
    // The port is checked even while the toggle is off. containsOnly rejects text such as "8 0".
    // "0" and "70000" fail the range check, while "8000" passes.
    settings.port = portText.getIntValue();
    if (portText.isEmpty() || ! portText.containsOnly ("0123456789") || settings.port < 1 || settings.port > 65535)
    {
        problem = juce::translate ("The port is a whole number from 1 to 65535.");
        return std::nullopt;
    }

    // With "This computer only" chosen, networkAddress and allowed keep their RemoteSettings
    // defaults.
    if (whereBox.getSelectedId() > 1)
    {
        settings.networkAddress = networkAddresses[whereBox.getSelectedId() - 2];
        settings.allowed = juce::StringArray::fromTokens (allowedEditor.getText(), ", ", {});
        settings.allowed.removeEmptyStrings();
        settings.allowed.removeDuplicates (false);

        for (const auto& address : settings.allowed)
        {
            if (! RemoteSettings::isIPv4Address (address))
            {
                // Only the first bad entry is reported, cut to 20 characters so the problem line
                // stays short.
                problem = "\"" + address.substring (0, 20) + "\" " + juce::translate ("is not an IPv4 address such as 192.168.1.20.");
                return std::nullopt;
            }
        }

        // The count is taken after duplicates are removed, so repeated entries do not count
        // against the limit.
        if (settings.allowed.size() > RemoteSettings::maximumAllowed)
        {
            problem = juce::translate ("At most") + " " + juce::String (RemoteSettings::maximumAllowed) + " " + juce::translate ("senders can be allowed.");
            return std::nullopt;
        }
    }

    return settings;
}

void RemoteControlDialogueComponent::okClicked()
{
    juce::String problem;
    const auto settings = readSettings (problem);
    // The problem is always written, so a successful OK clears an earlier message.
    problemLabel.setText (problem, juce::dontSendNotification);
    if (! settings)
        return;

    if (onAccept != nullptr)
        onAccept (*settings);
    // Outside a DialogWindow, OK still hands the settings to onAccept but closes nothing.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (1);
}

void RemoteControlDialogueComponent::cancelClicked()
{
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}

juce::Component* showRemoteControlDialogAsync (juce::Component* centreAround, const RemoteSettings& current, std::function<void (const RemoteSettings&)> onAccept)
{
    juce::DialogWindow::LaunchOptions options;
    // The dialog window owns the content and deletes it with itself.
    options.content.setOwned (new RemoteControlDialogueComponent (current, std::move (onAccept)));
    options.dialogTitle = juce::translate ("Remote Control");
    options.escapeKeyTriggersCloseButton = true;
    options.componentToCentreAround = centreAround;
    options.useNativeTitleBar = true;
    options.resizable = false;
    // No modal callback is attached: onAccept is the only way the chosen settings leave the
    // dialog.
    return DesktopDialogs::launchAsync (options);
}
