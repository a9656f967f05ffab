/*
 * Builds the master panel: cue faders, solo and monitor buttons, two meters, view buttons and a
 * backdrop composed from fixed pictures. User actions go from buttons, faders and a shared mouse
 * listener into setters of MonitorControllerModel. The model's changes come back through
 * parameterChanged and update controls without notification, and the meters take main or cue
 * levels depending on which cue is soloed. Keys F1 to F3 can be assigned from a popup menu to four
 * buttons; functionKeyButtons mirrors the model's function key modes, and a label shows a button's
 * key while the mouse is over it. View buttons and four commands switch the visibility of panels
 * in the parent WindowContent.
 */
#include "Ko40MasterSectionComponent.h"

#include "App/Commands.h"
#include "App/WindowContent.h"
#include "GUI/ScaledImages.h"
#include "Model/DecibelConversions.h"

using MC = MonitorControllerModel;

namespace
{
juce::Image load (const char* data, int size) { return ScaledImages::picture (data, size); }

void drawWhole (juce::Graphics& g, const juce::Image& image, int x, int y, int w, int h)
{
    ScaledImages::drawWhole (g, image, x, y, w, h);
}

bool isWithin (const juce::Component& component, const juce::Component* eventComponent)
{
    // Events from the fader's own child components count as well as those from the fader itself.
    return eventComponent == &component || component.isParentOf (eventComponent);
}
} // namespace

// The model pointer is used until the destructor, which unregisters from it, so the model has to
// outlive the panel.
Ko40MasterSectionComponent::Ko40MasterSectionComponent (MonitorControllerModel* monitorModel, HalvornInterface* halvornInterface)
    : model (monitorModel)
    , interface (halvornInterface)
{
    // Added in the order that sets their stacking: the F-key labels lie over the buttons.
    for (auto* child : std::initializer_list<juce::Component*> { &cue2Solo, &altMonButton, &dimButton, &cutButton, &monoButton, &polarityButton, &talkbackButton, &systemButton, &leftMeter, &rightMeter, &viewDaw, &viewAnalogue, &viewDigital, &cue1Solo, &cue1Fader, &cue2Fader, &monoKeyLabel, &polarityKeyLabel, &talkbackKeyLabel, &altMonKeyLabel })
        addAndMakeVisible (child);

    // Both cue faders run from -128 to 0 with no step, and show no text box.
    for (auto* fader : { &cue1Fader, &cue2Fader })
    {
        fader->setRange (-128.0, 0.0, 0.0);
        fader->setSliderStyle (juce::Slider::LinearVertical);
        fader->setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
        fader->setScale (&cueVolumeScale);
        fader->setSliderSnapsToMousePosition (false);
        fader->addListener (this);
        // Nested events reach mouseEvent, which forwards them to componentClicked for the
        // Alt-click or double-click reset.
        fader->addMouseListener (&mouseEvent, true);
    }
    // The look and feel picks the cue A (red) or cue B (blue) fader cap by the thumb colour.
    cue1Fader.setColour (juce::Slider::thumbColourId, juce::Colours::red);
    // These colours pass the look-and-feel's test of a red or blue channel at 255.
    cue2Fader.setColour (juce::Slider::thumbColourId, juce::Colours::blue);

    for (auto* label : { &monoKeyLabel, &polarityKeyLabel, &talkbackKeyLabel, &altMonKeyLabel })
    {
        label->setFont (juce::Font ("Zurich BdEx BT", 10.0f, juce::Font::plain));
        label->setJustificationType (juce::Justification::centred);
        label->setEditable (false, false, false);
        // Light text: the panel is dark around every assignable button.
        label->setColour (juce::Label::textColourId, juce::Colours::white);
        label->setColour (juce::TextEditor::textColourId, juce::Colours::black);
        label->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        // A label over its button must not take the mouse from it, or the hover would flicker.
        label->setInterceptsMouseClicks (false, false);
        // Labels start hidden; componentMouseEnter shows one only for a button that holds a key.
        label->setVisible (false);
    }

    // The pictures are decoded once here; getBackdrop only composes them.
    panelImage = load (masterSectionPanel2_400x1280_png, masterSectionPanel2_400x1280_pngSize);
    knobImage = load (hwvolumeknob_170x170_200x970y_png, hwvolumeknob_170x170_200x970y_pngSize);
    shadowImage = load (volumeKnob_shadowLayer_240x240_200x970y_png, volumeKnob_shadowLayer_240x240_200x970y_pngSize);
    scaleImage = load (volumeKnobScale_210x210_200x970y_png, volumeKnobScale_210x210_200x970y_pngSize);

    // This panel hears hover and click events from the four assignable buttons and the two faders
    // through mouseEvent.
    mouseEvent.addListener (this);
    for (auto* button : std::initializer_list<juce::Component*> { &monoButton, &polarityButton, &talkbackButton, &altMonButton })
        button->addMouseListener (&mouseEvent, true);

    leftMeter.addListener (this);
    rightMeter.addListener (this);
    // paint covers the whole panel with the backdrop, so JUCE need not paint what lies behind it.
    setOpaque (true);
    setSize (panelWidth, panelHeight);

    // Clicks on these seven come to the two-argument buttonClicked, which can open the key menu or
    // flip the state. The five below toggle themselves on click and come to the one-argument
    // overload. The casts pick which listener base of this panel is registered.
    for (auto* button : std::initializer_list<ModifierKeyButton*> { &cutButton, &talkbackButton, &monoButton, &polarityButton, &cue1Solo, &cue2Solo, &altMonButton })
        button->addListener (static_cast<ModifierKeyButton::Listener*> (this));
    for (auto* button : std::initializer_list<juce::Button*> { &dimButton, &viewDaw, &viewAnalogue, &viewDigital, &systemButton })
    {
        button->setClickingTogglesState (true);
        button->addListener (static_cast<juce::Button::Listener*> (this));
    }

    // Silence until the first levels arrive, so that no full-scale bar flashes at opening.
    leftMeter.setMeterValue (-128.0);
    // -128 is also the faders' minimum.
    rightMeter.setMeterValue (-128.0);
    // setSize above has already run resized, so the faders are 96 high and dragging the full range
    // takes 96 - 30 = 66 px, the travel of the cap's centre. Both faders are the same height, so
    // cue1Fader's height serves for both.
    cue1Fader.setMouseDragSensitivity (juce::jmax (1, cue1Fader.getHeight() - 30));
    cue2Fader.setMouseDragSensitivity (juce::jmax (1, cue1Fader.getHeight() - 30));

    // Keys 0 to 2 are F1 to F3, seeded from the model before it can send changes.
    for (int key = 0; key < 3; ++key)
        functionKeyButtons.set (key, buttonForMode (model->getFunctionKeyModes ((MC::FunctionKey) key)));

    // The panel registers with the model only after every control is set up, so parameterChanged
    // never finds one half-built.
    model->addListener (this);

    if (commandManager != nullptr)
        commandManager->registerAllCommandsForTarget (this);
}

Ko40MasterSectionComponent::~Ko40MasterSectionComponent()
{
    model->removeListener (this);
    leftMeter.removeListener (this);
    rightMeter.removeListener (this);
    // This undoes the mouse listener added to the faders and the assignable buttons.
    for (auto* child : getChildren())
        child->removeMouseListener (&mouseEvent);
}

void Ko40MasterSectionComponent::resized()
{
    // These boxes match Layout::Master, where the artwork paints their wells. The key labels sit
    // over the lower edge of their buttons, and the Alt Mon label just above its button.
    cue1Fader.setBounds (112, 42, 25, 96);
    cue2Fader.setBounds (152, 42, 25, 96);
    cue1Solo.setBounds (102, 136, 45, 45);
    cue2Solo.setBounds (142, 136, 45, 45);
    leftMeter.setBounds (27, 81, 27, 200);
    rightMeter.setBounds (47, 81, 27, 200);
    viewAnalogue.setBounds (144, 215, 40, 40);
    viewDigital.setBounds (144, 255, 40, 40);
    viewDaw.setBounds (144, 295, 40, 40);
    systemButton.setBounds (20, 320, 60, 25);
    monoButton.setBounds (28, 370, 45, 45);
    polarityButton.setBounds (78, 370, 45, 45);
    talkbackButton.setBounds (128, 370, 45, 45);
    monoKeyLabel.setBounds (28, 410, 45, 12);
    polarityKeyLabel.setBounds (78, 410, 45, 12);
    talkbackKeyLabel.setBounds (128, 410, 45, 12);
    altMonButton.setBounds (28, 550, 45, 45);
    altMonKeyLabel.setBounds (28, 543, 45, 12);
    dimButton.setBounds (78, 550, 45, 45);
    cutButton.setBounds (128, 550, 45, 45);
}

void Ko40MasterSectionComponent::paint (juce::Graphics& g)
{
    // The backdrop is composed over white, so the opaque flag set in the constructor holds.
    ScaledImages::drawWhole (g, getBackdrop (g), 0, 0, panelWidth, panelHeight);
}

juce::Image Ko40MasterSectionComponent::getBackdrop (juce::Graphics& g)
{
    return ScaledImages::composed (g, "master section", 0, panelWidth, panelHeight, juce::Colours::white, [this] (juce::Graphics& layers)
                                   {
                                       drawWhole (layers, panelImage, 0, 0, panelWidth, panelHeight);

                                       // The hardware's volume knob, as a fixed picture centred on (100, 485).
                                       drawWhole (layers, scaleImage, 100 - scaleImage.getWidth() / 4, 485 - scaleImage.getHeight() / 4, scaleImage.getWidth() / 2, scaleImage.getHeight() / 2);
                                       // The knob and shadow boxes are Layout::Master::knob and
                                       // knobShadow.
                                       drawWhole (layers, knobImage, 58, 443, 85, 85);
                                       drawWhole (layers, shadowImage, 40, 425, 120, 120); });
}

WindowContent* Ko40MasterSectionComponent::findParent()
{
    // The pointer is refreshed on every call and is null while the panel is not inside a
    // WindowContent.
    parent = dynamic_cast<WindowContent*> (getParentComponent());
    return parent;
}

void Ko40MasterSectionComponent::updateViewButtonStates()
{
    if (auto* content = findParent())
    {
        // No notification, so mirroring the parent's state does not run buttonClicked and write
        // that state back.
        viewDaw.setToggleState (content->getDawInputVisibility(), juce::dontSendNotification);
        viewAnalogue.setToggleState (content->getAnalogueInputVisibility(), juce::dontSendNotification);
        viewDigital.setToggleState (content->getDigitalInputVisibility(), juce::dontSendNotification);
        systemButton.setToggleState (content->getSystemVisibility(), juce::dontSendNotification);
    }
}

//==============================================================================
int Ko40MasterSectionComponent::modeForButton (const juce::Button* button) const
{
    // Buttons that have no function-key mode, and null, map to FnNone.
    if (button == nullptr)
        return MC::FnNone;
    if (button == &altMonButton)
        return MC::FnAltSpeakers;
    if (button == &talkbackButton)
        return MC::FnTalkback;
    if (button == &monoButton)
        return MC::FnMono;
    if (button == &polarityButton)
        return MC::FnPolarity;
    return MC::FnNone;
}

juce::Button* Ko40MasterSectionComponent::buttonForMode (int mode)
{
    switch (mode)
    {
        case MC::FnAltSpeakers:
            return &altMonButton;
        case MC::FnTalkback:
            return &talkbackButton;
        case MC::FnMono:
            return &monoButton;
        case MC::FnPolarity:
            return &polarityButton;
        default:
            return nullptr;
    }
}

juce::PopupMenu Ko40MasterSectionComponent::getFunctionKeyMenu (juce::Button* button) const
{
    const auto key = getAssignedFunctionKey (button);
    juce::PopupMenu menu;
    // Item ids 1 to 3 are F1 to F3, one more than the key index, and 4 is None. The current choice
    // is ticked.
    menu.addItem (1, "F1", true, key == 0);
    menu.addItem (2, "F2", true, key == 1);
    menu.addItem (3, "F3", true, key == 2);
    menu.addItem (4, "None", true, key < 0);
    return menu;
}

void Ko40MasterSectionComponent::showPopupMenu (juce::Button* button)
{
    if (! isAssignable (button))
        return;

    // Asynchronous, so that no loop runs inside this panel: an unplug while the menu is open may
    // delete the panel, and then the choice is dropped.
    getFunctionKeyMenu (button).showMenuAsync (juce::PopupMenu::Options(),
                                               [safeThis = juce::Component::SafePointer<Ko40MasterSectionComponent> (this), button] (int result)
                                               {
                                                   // SafePointer turns null if the panel was deleted
                                                   // while the menu was open, and then the result is
                                                   // dropped.
                                                   if (safeThis != nullptr)
                                                       safeThis->handleFunctionKeyMenuResult (result, button);
                                               });
}

void Ko40MasterSectionComponent::handleFunctionKeyMenuResult (int result, juce::Button* button)
{
    // Result 0, a dismissed menu, changes nothing.
    if (result >= 1 && result <= 3)
        setFunctionKeyAssignment ((MC::FunctionKey) (result - 1), button);
    else if (result == 4)
        clearFunctionKeyAssignment (button);
}

void Ko40MasterSectionComponent::setFunctionKeyAssignment (MC::FunctionKey key, juce::Button* button)
{
    if ((int) key < 0 || (int) key >= 3 || ! isAssignable (button))
        return;

    // A button holds at most one key. If mono is on F1 and is assigned F2, F1 is cleared in both
    // the array and the model, then F2 becomes FnMono. A button that held F2 before is
    // overwritten.
    for (int i = 0; i < 3; ++i)
    {
        if (i != (int) key && functionKeyButtons[i] == button)
        {
            functionKeyButtons.set (i, nullptr);
            model->setFunctionKeyModes ((MC::FunctionKey) i, MC::FnNone);
        }
    }

    functionKeyButtons.set ((int) key, button);
    model->setFunctionKeyModes (key, modeForButton (button));
}

void Ko40MasterSectionComponent::clearFunctionKeyAssignment (juce::Button* button)
{
    // Every key holding the button is cleared; a button that holds none changes nothing.
    for (int i = 0; i < 3; ++i)
    {
        if (button != nullptr && functionKeyButtons[i] == button)
        {
            functionKeyButtons.set (i, nullptr);
            model->setFunctionKeyModes ((MC::FunctionKey) i, MC::FnNone);
        }
    }
}

int Ko40MasterSectionComponent::getAssignedFunctionKey (juce::Button* button) const
{
    if (button == nullptr)
        return -1;
    // indexOf gives -1 when no key holds the button, which the menu shows as None.
    return functionKeyButtons.indexOf (button);
}

juce::Label* Ko40MasterSectionComponent::getFunctionKeyLabel (juce::Button* button)
{
    if (button == &monoButton)
        return &monoKeyLabel;
    if (button == &polarityButton)
        return &polarityKeyLabel;
    if (button == &talkbackButton)
        return &talkbackKeyLabel;
    if (button == &altMonButton)
        return &altMonKeyLabel;
    return nullptr;
}

void Ko40MasterSectionComponent::showFunctionKeyAssignment (juce::Button* button, MC::FunctionKey key)
{
    if (auto* label = getFunctionKeyLabel (button))
    {
        // Key 0 is shown as "F1".
        label->setText ("F" + juce::String ((int) key + 1), juce::dontSendNotification);
        label->setVisible (true);
    }
}

void Ko40MasterSectionComponent::hideFunctionKeyAssignment (juce::Button* button)
{
    if (auto* label = getFunctionKeyLabel (button))
        label->setVisible (false);
}

//==============================================================================
void Ko40MasterSectionComponent::buttonClicked (juce::Button* button)
{
    // By now the state has already been flipped, either by the button itself or by the
    // two-argument overload.
    const auto t = button->getToggleState();

    if (button == &altMonButton)
        model->setMonitorOutput (t ? 1 : 0);
    else if (button == &dimButton)
        model->setDim (t);
    else if (button == &cutButton)
        model->setCut (t);
    else if (button == &talkbackButton)
        model->setTalkback (t);
    else if (button == &monoButton)
        model->setMono (t);
    else if (button == &polarityButton)
        model->setPolarity (t);
    else if (button == &cue1Solo)
        model->setCue1Solo (t, false); // cue solos are never exclusive
    else if (button == &cue2Solo)
        model->setCue2Solo (t, false);
    else if (auto* content = findParent())
    {
        if (button == &viewDaw)
            content->setDawInputVisibility (t);
        else if (button == &viewAnalogue)
            content->setAnalogueInputVisibility (t);
        else if (button == &viewDigital)
            content->setDigitalInputVisibility (t);
        else if (button == &systemButton)
            content->setSystemVisibility (t);
    }
}

void Ko40MasterSectionComponent::buttonClicked (juce::Button* button, const juce::ModifierKeys& modifiers)
{
    // A popup-menu click on an assignable button opens the key menu and leaves its state alone.
    if (modifiers.isPopupMenu() && isAssignable (button))
    {
        showPopupMenu (button);
        return;
    }

    // The state is flipped silently, then passed on through the one-argument path, so the model
    // gets one write.
    button->setToggleState (! button->getToggleState(), juce::dontSendNotification);
    buttonClicked (button);
}

void Ko40MasterSectionComponent::componentClicked (const juce::MouseEvent& e)
{
    // Double-click as well as Alt-click: many X11 window managers keep Alt-click for themselves.
    if (! e.mods.isAltDown() && e.getNumberOfClicks() < 2)
        return;

    // 0 is the top of the fader range. The fader follows when the model reports the change through
    // parameterChanged.
    if (isWithin (cue1Fader, e.eventComponent))
        model->setCue1Volume (0.0);
    else if (isWithin (cue2Fader, e.eventComponent))
        model->setCue2Volume (0.0);
}

void Ko40MasterSectionComponent::componentMouseEnter (const juce::MouseEvent& e)
{
    // A fader is not a button, so the cast gives null and getAssignedFunctionKey returns -1, which
    // shows nothing.
    auto* button = dynamic_cast<juce::Button*> (e.eventComponent);
    const auto key = getAssignedFunctionKey (button);
    if (key >= 0)
        showFunctionKeyAssignment (button, (MC::FunctionKey) key);
}

void Ko40MasterSectionComponent::componentMouseExit (const juce::MouseEvent& e)
{
    if (auto* button = dynamic_cast<juce::Button*> (e.eventComponent))
        hideFunctionKeyAssignment (button);
}

void Ko40MasterSectionComponent::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &cue1Fader)
        model->setCue1Volume (slider->getValue());
    else if (slider == &cue2Fader)
        model->setCue2Volume (slider->getValue());
}

void Ko40MasterSectionComponent::clearPeaks()
{
    model->clearAllPeaks();
}

//==============================================================================
void Ko40MasterSectionComponent::parameterChanged (MC::Parameter parameter, const juce::var& value)
{
    // A value that is not a bool leaves the button unchanged.
    auto setButton = [&value] (juce::Button& button)
    {
        if (value.isBool())
            button.setToggleState ((bool) value, juce::dontSendNotification);
    };

    // The solo states are read on every call. Main levels reach the meters only with neither cue
    // soloed, and cue levels only while their cue is soloed.
    const auto soloed1 = model->getCue1Solo(), soloed2 = model->getCue2Solo();
    const auto mainShown = ! soloed1 && ! soloed2;

    switch (parameter)
    {
        case MC::MonitorCut:
            setButton (cutButton);
            break;
        case MC::Dim:
            setButton (dimButton);
            break;
        case MC::MonoSum:
            setButton (monoButton);
            break;
        case MC::Polarity:
            setButton (polarityButton);
            break;
        case MC::TalkbackOn:
            setButton (talkbackButton);
            break;
        case MC::MonitorOutput:
            if (value.isInt())
                altMonButton.setToggleState ((int) value != 0, juce::dontSendNotification);
            break;
        case MC::Cue1Level:
        case MC::Cue2Level:
            // Comes back once through sliderValueChanged, as a write of the same level.
            if (value.isDouble())
                (parameter == MC::Cue1Level ? cue1Fader : cue2Fader).setValue ((double) value, juce::sendNotificationAsync);
            break;
        case MC::Cue1Solo:
        case MC::Cue2Solo:
            if (value.isBool())
            {
                setButton (parameter == MC::Cue1Solo ? (juce::Button&) cue1Solo : (juce::Button&) cue2Solo);
                // A change of source clears the peak hold of both meters, so no peak from the
                // previous source stays shown.
                leftMeter.setPeak (-1);
                rightMeter.setPeak (-1);
            }
            break;
        case MC::MainMeterLeft:
        case MC::MainMeterRight:
            if (value.isDouble() && mainShown)
                meterFor (parameter, MC::MainMeterLeft).setMeterValue ((double) value);
            break;
        case MC::Cue1MeterLeft:
        case MC::Cue1MeterRight:
            if (value.isDouble() && soloed1)
                meterFor (parameter, MC::Cue1MeterLeft).setMeterValue ((double) value);
            break;
        case MC::Cue2MeterLeft:
        case MC::Cue2MeterRight:
            if (value.isDouble() && soloed2)
                meterFor (parameter, MC::Cue2MeterLeft).setMeterValue ((double) value);
            break;
        case MC::MainPeakLeft:
        case MC::MainPeakRight:
            if (value.isInt() && mainShown)
                meterFor (parameter, MC::MainPeakLeft).setPeak ((int) value);
            break;
        case MC::Cue1PeakLeft:
        case MC::Cue1PeakRight:
            if (value.isInt() && soloed1)
                meterFor (parameter, MC::Cue1PeakLeft).setPeak ((int) value);
            break;
        case MC::Cue2PeakLeft:
        case MC::Cue2PeakRight:
            if (value.isInt() && soloed2)
                meterFor (parameter, MC::Cue2PeakLeft).setPeak ((int) value);
            break;
        case MC::F1Mode:
        case MC::F2Mode:
        case MC::F3Mode:
            if (value.isInt())
                functionKeyButtons.set (parameter - MC::F1Mode, buttonForMode ((int) value));
            break;
        // These parameters belong to other panels; this one ignores them.
        case MC::MonoMode:
        case MC::TalkbackInput:
        case MC::MainVolume:
        case MC::DimAttenuation:
        case MC::GlobalSoloStatus:
        case MC::AltMonTrim:
            break;
    }
}

//==============================================================================
void Ko40MasterSectionComponent::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.addArray ({ CommandIDs::showAnalogueInputs, CommandIDs::showDigitalInputs, CommandIDs::showDawReturns, CommandIDs::showSystemPanel });
}

void Ko40MasterSectionComponent::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info)
{
    struct Row
    {
        juce::CommandID id;
        const char* name;
        const char* description;
        char key;
    };

    // Each command gets a command-modifier shortcut, 1 to 4 in the order of the view buttons.
    static const Row rows[] = {
        { CommandIDs::showAnalogueInputs, "Show Analogue Inputs", "Show analogue inputs.", '1' },
        { CommandIDs::showDigitalInputs, "Show Digital Inputs", "Show digital inputs.", '2' },
        { CommandIDs::showDawReturns, "Show DAW Returns", "Show DAW returns.", '3' },
        { CommandIDs::showSystemPanel, "Show System Panel", "Show system panel.", '4' },
    };

    for (const auto& row : rows)
    {
        if (row.id != id)
            continue;

        info.setInfo (row.name, row.description, CommandCategories::general, 0);
        info.addDefaultKeypress (row.key, juce::ModifierKeys::commandModifier);
        info.setActive (true);
        // The tick shows the panel's current visibility, and only inside a WindowContent.
        if (auto* content = dynamic_cast<WindowContent*> (getParentComponent()))
            info.setTicked (visibilityForCommand (*content, id));
    }
}

bool Ko40MasterSectionComponent::perform (const InvocationInfo& invocation)
{
    auto* button = viewButtonForCommand (invocation.commandID);
    auto* content = findParent();
    if (button == nullptr || content == nullptr)
        return false;

    // The button's own click path does the work.
    button->setToggleState (! visibilityForCommand (*content, invocation.commandID), juce::sendNotification);
    return true;
}

juce::Button* Ko40MasterSectionComponent::viewButtonForCommand (juce::CommandID id)
{
    switch (id)
    {
        case CommandIDs::showAnalogueInputs:
            return &viewAnalogue;
        case CommandIDs::showDigitalInputs:
            return &viewDigital;
        case CommandIDs::showDawReturns:
            return &viewDaw;
        case CommandIDs::showSystemPanel:
            return &systemButton;
        default:
            // An unknown command has no button, so perform returns false for it.
            return nullptr;
    }
}

bool Ko40MasterSectionComponent::visibilityForCommand (const WindowContent& content, juce::CommandID id)
{
    switch (id)
    {
        case CommandIDs::showAnalogueInputs:
            return content.getAnalogueInputVisibility();
        case CommandIDs::showDigitalInputs:
            return content.getDigitalInputVisibility();
        case CommandIDs::showDawReturns:
            return content.getDawInputVisibility();
        case CommandIDs::showSystemPanel:
            return content.getSystemVisibility();
        default:
            // Unknown commands count as hidden.
            return false;
    }
}
