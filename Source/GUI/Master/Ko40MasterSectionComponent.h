#pragma once

#include "GUI/Meters/CombinedMeterComponent.h"
#include "GUI/ScreenArtwork.h"
#include "GUI/Widgets/ComponentMouseEvent.h"
#include "GUI/Widgets/ImageButtons.h"
#include "GUI/Widgets/ModifierKeyButton.h"
#include "Model/CustomScaledFader.h"
#include "Model/MonitorControllerModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class HalvornInterface;
class WindowContent;

/** The 200 x 640 panel right of the input strips: the monitor controller's buttons, the cue
    masters and their solos, the output meters, the function-key assignment and the buttons and
    commands that show the input groups and the system panel. The main volume lives on the
    hardware's knob, so the panel only draws a picture of it. */
class Ko40MasterSectionComponent : public juce::Component,
                                   public MonitorControllerModel::Listener,
                                   public juce::Button::Listener,
                                   public ModifierKeyButton::Listener,
                                   public ComponentMouseEvent::Listener,
                                   public juce::ApplicationCommandTarget,
                                   public CombinedMeterComponent::Listener,
                                   public juce::Slider::Listener,
                                   public Ko40MasterSectionComponentImages,
                                   public VolumeKnobImages,
                                   public ScaledImages::Backdrop
{
public:
    /** Registers its view commands with the program's command manager when there is one. */
    Ko40MasterSectionComponent (MonitorControllerModel* model, HalvornInterface* interface);
    ~Ko40MasterSectionComponent() override;

    /** Sets the view and system buttons from the parent WindowContent's visibilities, silently. */
    void updateViewButtonStates();

    // Function keys. A key drives at most one of the four assignable buttons, and a button sits
    // on at most one key.
    /** Opens the F1 / F2 / F3 / None menu for an assignable button; it returns at once. */
    void showPopupMenu (juce::Button* button);
    /** The menu it opens: F1, F2, F3 and None (ids 1 to 4), the button's current choice ticked. */
    juce::PopupMenu getFunctionKeyMenu (juce::Button* button) const;
    /** What choosing a menu item does: 1 to 3 puts the button on F1 to F3, 4 takes it off its key,
        anything else (0: dismissed) does nothing. */
    void handleFunctionKeyMenuResult (int result, juce::Button* button);
    void setFunctionKeyAssignment (MonitorControllerModel::FunctionKey key, juce::Button* button);
    void clearFunctionKeyAssignment (juce::Button* button);
    /** The key (0 to 2) that drives the button, or -1. */
    int getAssignedFunctionKey (juce::Button* button) const;
    void showFunctionKeyAssignment (juce::Button* button, MonitorControllerModel::FunctionKey key);
    void hideFunctionKeyAssignment (juce::Button* button);
    /** The button a key drives, or null. */
    juce::Button* getFunctionKeyButton (int key) const { return functionKeyButtons[key]; }
    /** The F-key label shown above or below an assignable button, or null for other buttons. */
    juce::Label* getFunctionKeyLabel (juce::Button* button);

    void paint (juce::Graphics&) override;
    void resized() override;
    juce::Image getBackdrop (juce::Graphics&) override;

    void parameterChanged (MonitorControllerModel::Parameter, const juce::var&) override;
    void buttonClicked (juce::Button*) override;
    void buttonClicked (juce::Button*, const juce::ModifierKeys&) override;
    void buttonStateChanged (juce::Button*) override {}
    void componentClicked (const juce::MouseEvent&) override;
    void componentMouseEnter (const juce::MouseEvent&) override;
    void componentMouseExit (const juce::MouseEvent&) override;
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>&) override;
    void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) override;
    bool perform (const InvocationInfo&) override;
    void clearPeaks() override;
    void sliderValueChanged (juce::Slider*) override;

    // The children, for the window's tests and for the program's own callers.
    CustomScaledFader& getCue1Fader() { return cue1Fader; }
    CustomScaledFader& getCue2Fader() { return cue2Fader; }
    Cue1SoloButton& getCue1SoloButton() { return cue1Solo; }
    Cue2SoloButton& getCue2SoloButton() { return cue2Solo; }
    CombinedMeterComponent& getLeftMeter() { return leftMeter; }
    CombinedMeterComponent& getRightMeter() { return rightMeter; }
    ViewMicLineButton& getViewAnalogueButton() { return viewAnalogue; }
    ViewOpticalButton& getViewDigitalButton() { return viewDigital; }
    ViewDAWButton& getViewDawButton() { return viewDaw; }
    SystemButton& getSystemButton() { return systemButton; }
    MonoSumButton& getMonoButton() { return monoButton; }
    PolarityInvertButton& getPolarityButton() { return polarityButton; }
    TalkbackButton& getTalkbackButton() { return talkbackButton; }
    AltMonButton& getAltMonButton() { return altMonButton; }
    DimButton& getDimButton() { return dimButton; }
    MasterCutButton& getCutButton() { return cutButton; }

    static constexpr int panelWidth = 200, panelHeight = 640;

private:
    WindowContent* findParent();
    /** The button a device mode drives, or null for a mode the panel has no button for. */
    juce::Button* buttonForMode (int mode);
    /** The device mode of an assignable button, or FnNone. */
    int modeForButton (const juce::Button* button) const;
    bool isAssignable (const juce::Button* button) const { return modeForButton (button) != MonitorControllerModel::FnNone; }
    juce::Button* viewButtonForCommand (juce::CommandID);
    static bool visibilityForCommand (const WindowContent&, juce::CommandID);
    CombinedMeterComponent& meterFor (int parameter, int firstOfPair) { return parameter == firstOfPair ? leftMeter : rightMeter; }

    MonitorControllerModel* model;
    WindowContent* parent = nullptr;
    HalvornInterface* interface;
    juce::Image knobImage, shadowImage, scaleImage;
    juce::Array<juce::Button*> functionKeyButtons { nullptr, nullptr, nullptr };
    // Declared before the children so that it outlives every component it is attached to.
    ComponentMouseEvent mouseEvent;

    CustomScaledFader cue1Fader { "Cue 1 Master Slider" }, cue2Fader { "Cue 2 Master Slider" };
    Cue2SoloButton cue2Solo;
    AltMonButton altMonButton;
    DimButton dimButton;
    MasterCutButton cutButton;
    MonoSumButton monoButton;
    PolarityInvertButton polarityButton;
    TalkbackButton talkbackButton;
    SystemButton systemButton;
    CombinedMeterComponent leftMeter, rightMeter;
    ViewDAWButton viewDaw;
    ViewMicLineButton viewAnalogue;
    ViewOpticalButton viewDigital;
    Cue1SoloButton cue1Solo;
    juce::Label monoKeyLabel { "Mono F Key Label", "F1" };
    juce::Label polarityKeyLabel { "Polarity F Key Label", "F1" };
    juce::Label talkbackKeyLabel { "Talkback F Key Label", "F1" };
    juce::Label altMonKeyLabel { "Alt Monitor F Key Label", "F1" };

    juce::Image panelImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ko40MasterSectionComponent)
};
