#include "CombinedMeterComponent.h"

#include "GUI/LayoutConstants.h"

KO40_EMBEDDED_IMAGE (MeterComponent, meters_off_34x326with_background_png)
KO40_EMBEDDED_IMAGE (MeterComponent, masterMeters_on_34x326_80x350y_png)
KO40_EMBEDDED_IMAGE (MeterPeakComponent, peakHold_off_34x22_png)
KO40_EMBEDDED_IMAGE (MeterPeakComponent, peakHold_on_34x22_png)

namespace
{
constexpr double fallPerTick = 2.0;
constexpr int barTickMs = 30;
constexpr int readoutHoldMs = 500;
constexpr double silence = -128.0;
} // namespace

MeterComponent::MeterComponent()
    : juce::Component ("Meter")
    , litImage (juce::ImageCache::getFromMemory (masterMeters_on_34x326_80x350y_png, masterMeters_on_34x326_80x350y_pngSize))
    , backgroundImage (juce::ImageCache::getFromMemory (meters_off_34x326with_background_png, meters_off_34x326with_background_pngSize))
{
    setOpaque (true);
    setSize (Layout::Meter::bar.w, Layout::Meter::bar.h);
    startTimer (barTickMs);
}

void MeterComponent::setValue (double dB)
{
    target = dB;
}

void MeterComponent::timerCallback()
{
    if (displayed == target)
        return;

    displayed = target > displayed ? target : juce::jmax (target, displayed - fallPerTick);
    repaint();
}

void MeterComponent::paint (juce::Graphics& g)
{
    const auto w = Layout::Meter::bar.w, h = Layout::Meter::bar.h;
    g.drawImage (backgroundImage, 0, 0, w, h, 0, 0, backgroundImage.getWidth(), backgroundImage.getHeight());

    const auto lit = Layout::Meter::litHeight (displayed);
    if (lit > 0)
        g.drawImage (litImage, 0, h - lit, w, lit, 0, litImage.getHeight() - 2 * lit, litImage.getWidth(), 2 * lit);
}

MeterPeakComponent::MeterPeakComponent (CombinedMeterComponent* ownerToUse)
    : juce::Component ("Meter Peak Component")
    , offImage (juce::ImageCache::getFromMemory (peakHold_off_34x22_png, peakHold_off_34x22_pngSize))
    , onImage (juce::ImageCache::getFromMemory (peakHold_on_34x22_png, peakHold_on_34x22_pngSize))
    , owner (ownerToUse)
{
    setSize (Layout::Meter::peak.w, Layout::Meter::peak.h);
}

void MeterPeakComponent::setValue (int value)
{
    if (value >= 1)
        lit = true;
    else if (value == -1)
        lit = false;
    else
        return;

    repaint();
}

void MeterPeakComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::transparentBlack);
    const auto& image = lit ? onImage : offImage;
    g.drawImage (image, 0, 0, Layout::Meter::peak.w, Layout::Meter::peak.h, 0, 0, image.getWidth(), image.getHeight());
}

void MeterPeakComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isAltDown())
    {
        if (owner != nullptr)
            owner->clearAllPeaks();
        return;
    }

    lit = false;
    repaint();
}

CombinedMeterComponent::CombinedMeterComponent()
    : juce::Component ("Combined Meter")
{
    addAndMakeVisible (meter);
    addAndMakeVisible (peak);
    addAndMakeVisible (readout);

    readout.setFont (juce::Font ("Zurich BdEx BT", 9.0f, juce::Font::plain));
    readout.setJustificationType (juce::Justification::centred);
    readout.setEditable (false);
    readout.setColour (juce::Label::textColourId, juce::Colours::white);
    readout.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    readout.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);

    setSize (Layout::Meter::width, Layout::Meter::height);
    heldMaximum = silence;
    startTimer (readoutHoldMs);
}

void CombinedMeterComponent::setMeterValue (double dB)
{
    meter.setValue (dB);
    heldMaximum = juce::jmax (heldMaximum, dB);
}

void CombinedMeterComponent::setPeak (int value)
{
    peak.setValue (value);
}

void CombinedMeterComponent::addListener (Listener* listener)
{
    listeners.add (listener);
}

void CombinedMeterComponent::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void CombinedMeterComponent::clearAllPeaks()
{
    listeners.call ([] (Listener& l)
                    { l.clearPeaks(); });
}

void CombinedMeterComponent::timerCallback()
{
    readout.setText (juce::String (heldMaximum), juce::dontSendNotification);
    heldMaximum = silence;
}

void CombinedMeterComponent::resized()
{
    const auto w = getWidth();
    meter.setBounds (w / 2 - 8, Layout::Meter::bar.y, Layout::Meter::bar.w, Layout::Meter::bar.h);
    peak.setBounds (w / 2 - 8, Layout::Meter::peak.y, Layout::Meter::peak.w, Layout::Meter::peak.h);
    readout.setBounds (0, getHeight() - 29, Layout::Meter::readout.w, Layout::Meter::readout.h);
}
