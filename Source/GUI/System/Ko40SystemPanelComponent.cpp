#include "Ko40SystemPanelComponent.h"

Ko40SystemPanelComponent::Ko40SystemPanelComponent (MonitorControllerModel*, SystemModel*, HalvornInterface*, WindowContent*)
    : panel (juce::ImageCache::getFromMemory (systemPanel_1000x1280_png2, systemPanel_1000x1280_png2Size))
{
    setSize (width, height);
    setOpaque (true);
}

void Ko40SystemPanelComponent::paint (juce::Graphics& g)
{
    g.drawImage (panel, getLocalBounds().toFloat());
}
