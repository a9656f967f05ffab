/*
 * Builds the system panel, sends each control's changes to a model setter and copies model
 * notifications back into the controls with dontSendNotification, so the copies do not travel back
 * to the models. The constructor sets up the faders, combo box and radio groups first, then
 * registers with the monitor and system models and with every channel model the interface hands
 * out, and only then builds the talkback list. That list depends on the channel names, the optical
 * input format and the sample rate, so a notification about any of them rebuilds it. The
 * destructor removes every listener the constructor added. The preset dialogs run modal loops
 * during which the panel itself may be deleted.
 */
#include "Ko40SystemPanelComponent.h"

#include "App/WindowContent.h"
#include "GUI/Dialogs/PresetDialogs.h"
#include "GUI/LayoutConstants.h"
#include "GUI/ScaledImages.h"
#include "USB/HalvornInterface.h"

using MC = MonitorControllerModel;
using Sys = SystemModel;

namespace
{
// Radio group IDs: when a button is switched on, JUCE switches off every other button with the
// same ID, so each group needs its own value.
constexpr int outputGroup = 1, inputGroup = 2, clockGroup = 3, monoGroup = 4;
constexpr int dawReturns = 6; // the computer's returns end the channel list and are never a microphone
// These are taken from the end of the offered range, and only one of them applies: with 30 channel
// models and S/PDIF, 30 − 6 − 6 = 18 channel indices are scanned.
constexpr int digitalInputsDroppedBySpdif = 6, digitalInputsDroppedAtHighRate = 4;
// Only rates above this count as high rate, so 48000 itself still offers every digital input.
constexpr int highestSingleSpeedRate = 48000;
// The values an Alt-click or double-click puts back. They go to the model, whose notification then
// moves the fader and its read-out.
constexpr double dimResetDB = -15.0, trimResetDB = 0.0;

void place (juce::Component& c, const Layout::Box& b) { c.setBounds (b.x, b.y, b.w, b.h); }

// The mouse listener also hears the fader's child components, so a click can report a child rather
// than the fader itself.
bool isWithin (const juce::Component& component, const juce::Component* eventComponent)
{
    return eventComponent == &component || component.isParentOf (eventComponent);
}

/** The read-outs drop the fraction: -12.7 dB reads -12. */
juce::String readoutText (double dB) { return juce::String ((int) dB); }
} // namespace

Ko40SystemPanelComponent::Ko40SystemPanelComponent (MonitorControllerModel* monitorModel, SystemModel* systemModel, HalvornInterface* halvornInterface, WindowContent* windowContent)
    : monitor (monitorModel)
    , system (systemModel)
    , interface (halvornInterface)
    , content (windowContent)
{
    setName ("Ko40 System Panel");

    // Each routing panel gets the routing model of each output pair, looked up by the pair's first
    // output.
    const auto routing = [this] (HalvornInterface::OUTPUT_DESTINATION destination)
    { return system->getRoutingModel (destination); };
    analogueRouting = std::make_unique<Ko40AnalogueOutputRouting> (routing (HalvornInterface::AnalogueOut1), routing (HalvornInterface::AnalogueOut3), routing (HalvornInterface::AnalogueOut5));
    digitalRouting = std::make_unique<Ko40DigitalOutputRouting> (routing (HalvornInterface::DigitalOut1), routing (HalvornInterface::DigitalOut3), routing (HalvornInterface::DigitalOut5), routing (HalvornInterface::DigitalOut7));

    // addAndMakeVisible puts each child above the ones added before it, so this order decides
    // which child is on top where two overlap.
    for (auto* child : std::initializer_list<juce::Component*> { &dimFader, &talkbackCombo, &opticalOutAdat, &opticalOutSpdif, &clockInternal, &clockOptical, &monoLeft, &monoCentre, &monoRight, &trimFader, &dimReadout, &trimReadout, &loadButton, &saveButton, analogueRouting.get(), digitalRouting.get(), &opticalInAdat, &opticalInSpdif, &clockLamp })
        addAndMakeVisible (child);

    for (auto* fader : { &dimFader, &trimFader })
    {
        fader->setSliderStyle (juce::Slider::LinearVertical);
        fader->setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
        // White has red 255: the look and feel draws the cue 1 fader cap on both.
        fader->setColour (juce::Slider::thumbColourId, juce::Colours::white);
        fader->setColour (juce::Slider::rotarySliderFillColourId, juce::Colour ((juce::uint8) 255, (juce::uint8) 0, (juce::uint8) 0, (juce::uint8) 0));
        // As the master section's faders: a click on the cap or the slot does not make it jump.
        fader->setSliderSnapsToMousePosition (false);
        fader->setMouseDragSensitivity (Layout::System::dimFader.h - Layout::cueCapHeight);
        fader->addListener (this);
    }
    // An interval of 0 makes both faders continuous; only the read-outs round.
    dimFader.setRange (-30.0, 0.0, 0.0);
    trimFader.setRange (-15.0, 15.0, 0.0);
    // Their read-outs show whole decibels: a notch is one.
    dimFader.setWheelStep (1.0);
    trimFader.setWheelStep (1.0);

    for (auto* readout : { &dimReadout, &trimReadout })
    {
        readout->setFont (juce::Font ("Zurich BlkEx BT", 9.0f, juce::Font::plain));
        readout->setJustificationType (juce::Justification::centred);
        readout->setEditable (false, false, false);
        readout->setColour (juce::Label::textColourId, juce::Colours::white);
        readout->setColour (juce::TextEditor::textColourId, juce::Colours::black);
        readout->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    }

    talkbackCombo.setEditableText (false);
    talkbackCombo.setJustificationType (juce::Justification::centredLeft);
    // An empty text leaves the box blank when the model's talkback input is no longer in the list.
    talkbackCombo.setTextWhenNothingSelected ({});
    talkbackCombo.setTextWhenNoChoicesAvailable ("(no choices)");
    talkbackCombo.addListener (this);

    // Every radio button toggles when clicked and joins one of the four groups.
    const std::pair<RadioButton*, int> radios[] = { { &opticalInAdat, inputGroup }, { &opticalInSpdif, inputGroup }, { &opticalOutAdat, outputGroup }, { &opticalOutSpdif, outputGroup }, { &clockInternal, clockGroup }, { &clockOptical, clockGroup }, { &monoLeft, monoGroup }, { &monoCentre, monoGroup }, { &monoRight, monoGroup } };
    for (const auto& [button, group] : radios)
    {
        button->setClickingTogglesState (true);
        button->setRadioGroupId (group);
        button->addListener (this);
    }
    loadButton.addListener (this);
    saveButton.addListener (this);

    panel = ScaledImages::picture (systemPanel_1000x1280_png2, systemPanel_1000x1280_png2Size);

    monitor->addListener (this);
    system->addListener (this);

    // Each registration announces the channel's name, which rebuilds the list so far.
    for (unsigned int index = 0;; ++index)
    {
        // The interface returns channel models by index until it returns null, which ends the
        // loop.
        auto* channel = interface->getChannelModel (index);
        if (channel == nullptr)
            break;
        channels.add (channel);
        channel->addListener (this);
    }
    // Rebuilds the list once more after all channels are registered, in case no channel announced
    // its name.
    refreshTalkbackChannelList();

    // Alt-clicks and double-clicks anywhere on a fader, including its child components, reach
    // componentClicked through mouseEvent.
    mouseEvent.addListener (this);
    dimFader.addMouseListener (&mouseEvent, true);
    trimFader.addMouseListener (&mouseEvent, true);

    // Declaring the panel opaque holds because paint fills every pixel before it draws the
    // artwork.
    setOpaque (true);
    setSize (width, height);
}

Ko40SystemPanelComponent::~Ko40SystemPanelComponent()
{
    // Undoes every registration the constructor made, so no model keeps a pointer to a deleted
    // panel.
    monitor->removeListener (this);
    system->removeListener (this);
    for (auto* channel : channels)
        channel->removeListener (this);
    dimFader.removeMouseListener (&mouseEvent);
    trimFader.removeMouseListener (&mouseEvent);
}

// Every child gets a fixed box from Layout::System, whatever the panel's current size.
void Ko40SystemPanelComponent::resized()
{
    namespace L = Layout::System;
    place (opticalInAdat, L::opticalInAdat);
    place (opticalInSpdif, L::opticalInSpdif);
    place (opticalOutAdat, L::opticalOutAdat);
    place (opticalOutSpdif, L::opticalOutSpdif);
    place (clockInternal, L::clockInternal);
    place (clockOptical, L::clockOptical);
    place (clockLamp, L::clockLamp);
    place (talkbackCombo, L::talkbackCombo);
    place (monoLeft, L::monoLeft);
    place (monoCentre, L::monoCentre);
    place (monoRight, L::monoRight);
    place (dimFader, L::dimFader);
    place (trimFader, L::trimFader);
    place (dimReadout, L::dimReadout);
    place (trimReadout, L::trimReadout);
    place (saveButton, L::save);
    place (loadButton, L::load);
    place (*analogueRouting, L::analogueRouting);
    place (*digitalRouting, L::digitalRouting);
}

void Ko40SystemPanelComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
    ScaledImages::drawWhole (g, panel, 0, 0, getWidth(), getHeight());
}

//==============================================================================
void Ko40SystemPanelComponent::buttonClicked (juce::Button* button)
{
    // Save and load return before the toggle check, because they are not toggle buttons.
    if (button == &saveButton)
        return openSaveDialog();
    if (button == &loadButton)
        return openManageDialog();

    // A radio button that its group turns off reports a click as well; only the chosen one acts.
    if (! button->getToggleState())
        return;

    // Except for the clock, the buttons change nothing on the panel themselves; the model's
    // notification updates them. The mono buttons use left 1, centre 0 and right 2, the same
    // numbers parameterChanged reads back.
    if (button == &opticalInAdat)
        system->setOpticalInputMode (Sys::Adat);
    else if (button == &opticalInSpdif)
        system->setOpticalInputMode (Sys::Spdif);
    else if (button == &opticalOutAdat)
        system->setOpticalOutputMode (Sys::Adat);
    else if (button == &opticalOutSpdif)
        system->setOpticalOutputMode (Sys::Spdif);
    else if (button == &clockInternal || button == &clockOptical)
    {
        system->setClockSource (button == &clockInternal ? Sys::InternalClock : Sys::OpticalClock);
        // The model announces nothing here, and it may have refused the choice.
        showClockSource();
    }
    else if (button == &monoLeft)
        monitor->setMonoMode (1);
    else if (button == &monoCentre)
        monitor->setMonoMode (0);
    else if (button == &monoRight)
        monitor->setMonoMode (2);
}

// A single click without Alt does nothing, and a double-click on the trim fader puts it back to 0
// dB.
void Ko40SystemPanelComponent::componentClicked (const juce::MouseEvent& e)
{
    // Double-click as well as Alt-click: many X11 window managers keep Alt-click for themselves.
    if (! e.mods.isAltDown() && e.getNumberOfClicks() < 2)
        return;

    if (isWithin (dimFader, e.eventComponent))
        monitor->setDimAttenuation (dimResetDB);
    else if (isWithin (trimFader, e.eventComponent))
        monitor->setAltMonTrim (trimResetDB);
}

// Moving a fader goes straight to the model; the read-out text changes only when the model
// notifies parameterChanged.
void Ko40SystemPanelComponent::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &dimFader)
        monitor->setDimAttenuation (slider->getValue());
    else if (slider == &trimFader)
        monitor->setAltMonTrim (slider->getValue());
}

void Ko40SystemPanelComponent::comboBoxChanged (juce::ComboBox* combo)
{
    if (combo != &talkbackCombo)
        return;

    const auto id = talkbackCombo.getSelectedId();
    // IDs below 2 mean no talkback input: 1 for "None", and 0 when nothing is selected after a
    // clear or a vanished input. ID 5 selects channel index 3.
    monitor->setTalkbackInput (id < firstInputId ? -1 : id - firstInputId);
}

void Ko40SystemPanelComponent::openSaveDialog()
{
    // The dialog is a local: an unplug ends its loop and may delete this panel before it returns.
    SavePresetDialog dialog (interface, content);
    dialog.showModalDialog (content);
}

void Ko40SystemPanelComponent::openManageDialog()
{
    // Drops the dialog kept from the last Load click before opening a new one, so the panel keeps
    // at most one.
    manageDialog.reset();

    // Held here while its loop runs, so that a panel deleted meanwhile cannot delete a dialog
    // that is still running; kept by the panel only if the panel is still there afterwards.
    auto dialog = std::make_unique<ManagePresetsDialogWindow> (interface, content);
    const juce::Component::SafePointer<Ko40SystemPanelComponent> safeThis (this);
    dialog->showModalDialog (nullptr);

    if (safeThis != nullptr)
        manageDialog = std::move (dialog);
}

//==============================================================================
void Ko40SystemPanelComponent::parameterChanged (MC::Parameter parameter, const juce::var& value)
{
    // Values arrive as var. A dim or trim value that is not a double, or a talkback value that is
    // not an int, is ignored rather than converted.
    switch (parameter)
    {
        case MC::DimAttenuation:
        case MC::AltMonTrim:
            if (value.isDouble())
            {
                const auto dim = parameter == MC::DimAttenuation;
                (dim ? dimFader : trimFader).setValue ((double) value, juce::dontSendNotification);
                (dim ? dimReadout : trimReadout).setText (readoutText ((double) value), juce::dontSendNotification);
            }
            break;
        case MC::MonoMode:
        {
            const auto mode = monitor->getMonoMode();
            // A mono mode other than 0, 1 or 2 leaves all three buttons as they were.
            if (auto* button = mode == 1 ? &monoLeft : mode == 0 ? &monoCentre
                                                   : mode == 2   ? &monoRight
                                                                 : nullptr)
                button->setToggleState (true, juce::dontSendNotification);
            break;
        }
        case MC::TalkbackInput:
            // Talkback input -1 maps to ID 1, "None". Input 3 maps to ID 5.
            if (value.isInt())
                talkbackCombo.setSelectedId ((int) value + firstInputId, juce::dontSendNotification);
            break;
        default:
            break;
    }
}

void Ko40SystemPanelComponent::parameterChanged (ChannelStripModel*, ChannelStripModel::Parameters parameter, const juce::var&)
{
    // Only a rename changes the list. The rebuild selects the model's input again by ID, so the
    // choice survives it.
    if (parameter == ChannelStripModel::Name)
        refreshTalkbackChannelList();
}

void Ko40SystemPanelComponent::parameterChanged (Sys::Parameter parameter)
{
    switch (parameter)
    {
        // The optical input mode changes both which lock the lamp shows and how many inputs the
        // talkback list offers.
        case Sys::OpticalInputMode:
            showOpticalMode (system->getOpticalInputMode(), opticalInAdat, opticalInSpdif);
            updateStatusLED();
            refreshTalkbackChannelList();
            break;
        case Sys::OpticalOutputMode:
            showOpticalMode (system->getOpticalOutputMode(), opticalOutAdat, opticalOutSpdif);
            break;
        case Sys::CurrentClockSource:
            showClockSource();
            break;
        case Sys::SpdifClockValidity:
        case Sys::AdatClockValidity:
            updateStatusLED();
            break;
        case Sys::SampleRate:
            refreshTalkbackChannelList();
            break;
    }
}

void Ko40SystemPanelComponent::showOpticalMode (int mode, RadioButton& adat, RadioButton& spdif)
{
    // A mode the panel has not been told is not shown as either.
    adat.setToggleState (mode == Sys::Adat, juce::dontSendNotification);
    // Unknown switches both buttons off. Any value other than Adat and Unknown shows as S/PDIF.
    spdif.setToggleState (mode != Sys::Adat && mode != Sys::Unknown, juce::dontSendNotification);
}

void Ko40SystemPanelComponent::showClockSource()
{
    (system->getClockSource() == Sys::InternalClock ? clockInternal : clockOptical).setToggleState (true, juce::dontSendNotification);
}

void Ko40SystemPanelComponent::updateStatusLED()
{
    // Reads the input format rather than the mode button's setting. When the format is neither
    // ADAT nor S/PDIF, the lamp keeps its last status.
    const auto mode = system->getOpticalInputFormat();
    if (mode != Sys::Adat && mode != Sys::Spdif)
        return;

    const auto locked = system->getClockStatus (mode == Sys::Adat ? Sys::AdatClock : Sys::SpdifClock);
    clockLamp.setStatus (locked ? StatusLED::sync : StatusLED::error);
}

void Ko40SystemPanelComponent::refreshTalkbackChannelList()
{
    talkbackCombo.clear (juce::sendNotification);
    talkbackCombo.addItem ("None", noTalkbackId);

    // The DAW returns always come off the end. Only one of the two optical reductions applies, and
    // S/PDIF takes precedence over the high-rate one.
    auto offered = channels.size() - dawReturns;
    if (system->getOpticalInputFormat() == Sys::Spdif)
        offered -= digitalInputsDroppedBySpdif;
    else if (system->getSampleRate() > highestSingleSpeedRate)
        offered -= digitalInputsDroppedAtHighRate;

    // Channels of any other input type are skipped but keep their index, so the IDs can have gaps:
    // channel i always has ID i + 2.
    for (int i = 0; i < offered; ++i)
    {
        const auto type = channels[i]->getInputType();
        if (type == ChannelStripModel::AnalogueInput || type == ChannelStripModel::DigitalInput)
            talkbackCombo.addItem (channels[i]->getName(), i + firstInputId);
    }

    // An input that is no longer offered leaves nothing selected; the asynchronous change that
    // follows then writes "none" to the model.
    talkbackCombo.setSelectedId (monitor->getTalkbackInput() + firstInputId, juce::sendNotification);
}
