#include "Ko40SystemPanelComponent.h"

#include "GUI/ScaledImages.h"

Ko40SystemPanelComponent::Ko40SystemPanelComponent (MonitorControllerModel*, SystemModel*, HalvornInterface*, WindowContent*)
    : panel (juce::ImageCache::getFromMemory (systemPanel_1000x1280_png2, systemPanel_1000x1280_png2Size))
{
    setSize (width, height);
    setOpaque (true);
}

void Ko40SystemPanelComponent::paint (juce::Graphics& g)
{
    ScaledImages::drawWhole (g, panel, 0, 0, getWidth(), getHeight());
}
