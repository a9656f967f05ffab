#pragma once

#include "Model/SystemModel.h"
#include "Persistence/SaveRestore.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ChannelStripContainer;
class HalvornInterface;
class Ko40MasterSectionComponent;
class Ko40SystemPanelComponent;

/** The main window's content: the scrolling row of input strip containers, the master section
    and, when shown, the system panel. Its width follows what is shown, with a one-second slide.
    It is the window's share of the working state. */
class WindowContent : public juce::Component,
                      public SaveRestore::Content,
                      private juce::ChangeListener,
                      private SystemModel::Listener
{
public:
    enum InputSource
    {
        AnalogueInputs = 0,
        DigitalInputs = 1,
        DawInputs = 2
    };

    explicit WindowContent (HalvornInterface* interface);
    ~WindowContent() override;

    void paint (juce::Graphics&) override;

    /** The defaults: analogue and DAW inputs shown, digital inputs and the system panel hidden. */
    void initialise();

    void setAnalogueInputVisibility (bool shouldBeVisible);
    void setDigitalInputVisibility (bool shouldBeVisible);
    void setDawInputVisibility (bool shouldBeVisible);
    void setSystemVisibility (bool shouldBeVisible);

    bool getAnalogueInputVisibility() const { return analogueInputsVisible; }
    bool getDigitalInputVisibility() const { return digitalInputsVisible; }
    bool getDawInputVisibility() const { return dawInputsVisible; }
    bool getSystemVisibility() const { return systemVisible; }

    void serialiseSettings (juce::XmlElement* element) override;
    /** Moves the window back into the work area of its display, as after a change of zoom. */
    void keepWindowOnScreen();
    void restoreSerialisedSettings (juce::XmlElement element) override;
    void deviceSettingsRestored() override;

    Ko40MasterSectionComponent* getMasterSection() const { return masterSection.get(); }
    int getNumContainers() const { return containers.size(); }
    ChannelStripContainer* getContainer (int index) const { return containers[index]; }
    juce::Viewport& getViewport() { return viewport; }

    /** The widths the layout aims at. */
    unsigned int calculateInputViewportWidth() const;
    unsigned int calculateTargetWindowWidth() const;

    /** The number of digital containers the optical input carries now: 1, 2 or 4. */
    int currentDigitalInputCount() const;

    static constexpr int containerWidth = 200, containerHeight = 640;
    /** The widest the content gets: five containers of inputs (or fewer beside the system panel)
        and the master section. */
    static constexpr int largestWidth = 5 * containerWidth + 200;
    static constexpr int layoutAnimationMs = 1000;

private:
    bool addChannelContainer (InputSource source, unsigned int index, ChannelStripContainer* container);
    void removeInputSource (InputSource source);
    void updateInputsViewport();
    void animateWindowWidth (unsigned int targetWidth);
    void viewStateChanged();

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void parameterChanged (SystemModel::Parameter) override;

    bool dawInputsVisible = false, analogueInputsVisible = false, digitalInputsVisible = false, systemVisible = false;
    int digitalContainerCount = 0;
    juce::ComponentAnimator animator;
    std::unique_ptr<Ko40MasterSectionComponent> masterSection;
    juce::OwnedArray<ChannelStripContainer> containers;
    std::unique_ptr<Ko40SystemPanelComponent> systemPanel;
    HalvornInterface* interface;
    juce::Component stripRow;
    juce::Viewport viewport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowContent)
};
