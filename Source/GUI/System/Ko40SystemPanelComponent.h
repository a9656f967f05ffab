#pragma once

#include "GUI/ScreenArtwork.h"

#include <juce_gui_basics/juce_gui_basics.h>

class HalvornInterface;
class MonitorControllerModel;
class SystemModel;
class WindowContent;

/** The system panel beside the master section: optical formats, clock, talkback, mono mode, dim
    and alternate-speaker trims, output routing and presets. */
class Ko40SystemPanelComponent : public juce::Component,
                                 public Ko40SystemPanelComponentImages
{
public:
    Ko40SystemPanelComponent (MonitorControllerModel* monitor, SystemModel* system, HalvornInterface* interface, WindowContent* content);

    void paint (juce::Graphics&) override;

    static constexpr int width = 500, height = 640;

private:
    juce::Image panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ko40SystemPanelComponent)
};
