#pragma once

#include "GUI/ScreenArtwork.h"
#include "GUI/System/Ko40OutputRouting.h"
#include "GUI/Widgets/ComponentMouseEvent.h"
#include "GUI/Widgets/ImageButtons.h"
#include "GUI/Widgets/StatusLED.h"
#include "GUI/Widgets/SteppedSlider.h"
#include "Model/ChannelStripModel.h"
#include "Model/MonitorControllerModel.h"
#include "Model/SystemModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class HalvornInterface;
class ManagePresetsDialogWindow;
class WindowContent;

/** The system panel beside the master section: optical formats, clock, talkback, mono mode, dim
    and alternate-speaker trims, output routing and presets. Views hold no mixer state: every
    control calls a model setter and takes values back only from the models' notifications. */
class Ko40SystemPanelComponent : public juce::Component,
                                 public MonitorControllerModel::Listener,
                                 public juce::Button::Listener,
                                 public ChannelStripModel::Listener,
                                 public SystemModel::Listener,
                                 public ComponentMouseEvent::Listener,
                                 public juce::Slider::Listener,
                                 public juce::ComboBox::Listener,
                                 public Ko40SystemPanelComponentImages
{
public:
    Ko40SystemPanelComponent (MonitorControllerModel* monitor, SystemModel* system, HalvornInterface* interface, WindowContent* content);
    ~Ko40SystemPanelComponent() override;

    /** Offers "None" and the analogue and digital inputs the optical input carries now, then
        selects the model's talkback input again; one asynchronous comboBoxChanged follows, which
        writes that selection (none, if the input is no longer offered) back to the model. */
    void refreshTalkbackChannelList();
    /** The lamp shows the optical input's lock in its current format, whatever the clock source. */
    void updateStatusLED();

    void paint (juce::Graphics&) override;
    void resized() override;

    void parameterChanged (MonitorControllerModel::Parameter, const juce::var&) override;
    void parameterChanged (ChannelStripModel*, ChannelStripModel::Parameters, const juce::var&) override;
    void parameterChanged (SystemModel::Parameter) override;
    void buttonClicked (juce::Button*) override;
    void componentClicked (const juce::MouseEvent&) override;
    void sliderValueChanged (juce::Slider*) override;
    void comboBoxChanged (juce::ComboBox*) override;

    // The children, for the window's tests.
    RadioButton& getOpticalInputAdatButton() { return opticalInAdat; }
    RadioButton& getOpticalInputSpdifButton() { return opticalInSpdif; }
    RadioButton& getOpticalOutputAdatButton() { return opticalOutAdat; }
    RadioButton& getOpticalOutputSpdifButton() { return opticalOutSpdif; }
    RadioButton& getInternalClockButton() { return clockInternal; }
    RadioButton& getOpticalClockButton() { return clockOptical; }
    RadioButton& getMonoLeftButton() { return monoLeft; }
    RadioButton& getMonoCentreButton() { return monoCentre; }
    RadioButton& getMonoRightButton() { return monoRight; }
    StatusLED& getClockLamp() { return clockLamp; }
    juce::ComboBox& getTalkbackCombo() { return talkbackCombo; }
    juce::Slider& getDimFader() { return dimFader; }
    juce::Slider& getTrimFader() { return trimFader; }
    juce::Label& getDimReadout() { return dimReadout; }
    juce::Label& getTrimReadout() { return trimReadout; }
    SaveButton& getSaveButton() { return saveButton; }
    LoadButton& getLoadButton() { return loadButton; }
    Ko40AnalogueOutputRouting& getAnalogueRouting() { return *analogueRouting; }
    Ko40DigitalOutputRouting& getDigitalRouting() { return *digitalRouting; }

    /** The load-and-manage dialog of the last Load click, once it has closed; null until then. */
    ManagePresetsDialogWindow* getManageDialog() const { return manageDialog.get(); }

    static constexpr int width = 500, height = 640;
    /** The talkback list's item IDs: "None", then each offered input as its index + 2. */
    static constexpr int noTalkbackId = 1, firstInputId = 2;

private:
    void showOpticalMode (int mode, RadioButton& adat, RadioButton& spdif);
    void showClockSource();
    void openSaveDialog();
    void openManageDialog();

    MonitorControllerModel* monitor;
    SystemModel* system;
    HalvornInterface* interface;
    WindowContent* content;
    juce::Array<ChannelStripModel*> channels;
    std::unique_ptr<ManagePresetsDialogWindow> manageDialog;

    // Declared before the children so that it outlives every component it is attached to.
    ComponentMouseEvent mouseEvent;

    SteppedSlider dimFader { "Dim Attenuation Slider" };
    juce::ComboBox talkbackCombo { "TalkbackCombo" };
    RadioButton opticalOutAdat, opticalOutSpdif, clockInternal, clockOptical, monoLeft, monoCentre, monoRight;
    SteppedSlider trimFader { "Alt Output Trim Slider" };
    juce::Label dimReadout { "Dim Attenuation Label", "-30" };
    juce::Label trimReadout { "Alt Monitor Trim Label", "-15" };
    LoadButton loadButton;
    SaveButton saveButton;
    std::unique_ptr<Ko40AnalogueOutputRouting> analogueRouting;
    std::unique_ptr<Ko40DigitalOutputRouting> digitalRouting;
    RadioButton opticalInAdat, opticalInSpdif;
    StatusLED clockLamp;

    juce::Image panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ko40SystemPanelComponent)
};
