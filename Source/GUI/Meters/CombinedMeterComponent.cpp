#include "CombinedMeterComponent.h"

#include "GUI/LayoutConstants.h"
#include "GUI/ScaledImages.h"

#include <cmath>

KO40_EMBEDDED_IMAGE (MeterComponent, meters_off_34x326with_background_png)
KO40_EMBEDDED_IMAGE (MeterComponent, masterMeters_on_34x326_80x350y_png)
KO40_EMBEDDED_IMAGE (MeterPeakComponent, peakHold_off_34x22_png)
KO40_EMBEDDED_IMAGE (MeterPeakComponent, peakHold_on_34x22_png)

namespace
{
// The bars fall as fast as they did at 2 dB every 30 ms.
constexpr double fallPerTick = 2.0 * MeterClock::tickMs / 30.0;
constexpr int readoutHoldMs = 500;
constexpr double silence = -128.0;
} // namespace

namespace
{
/** A picture resampled once to the size it is drawn at, the way a scaled drawImage resamples it,
    or drawn afresh where that is more pixels than it has. */
juce::Image scaled (const char* data, int size, int width, int height)
{
    const auto source = ScaledImages::picture (data, size);
    if (width > source.getWidth() || height > source.getHeight())
        return ScaledImages::atSize (source, width, height);

    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.drawImage (source, 0, 0, width, height, 0, 0, source.getWidth(), source.getHeight());
    return image;
}
} // namespace

MeterImages::AtScale MeterImages::at (juce::Graphics& g)
{
    const auto percent = juce::roundToInt (g.getInternalContext().getPhysicalPixelScaleFactor() * 100.0f);
    const auto size = [percent] (int units)
    { return juce::roundToInt (units * percent / 100.0); };
    const auto barW = size (Layout::Meter::bar.w), barH = size (Layout::Meter::bar.h);
    const auto peakW = size (Layout::Meter::peak.w), peakH = size (Layout::Meter::peak.h);

    const auto picture = [&g] (std::string_view kind, const char* data, int bytes, int width, int height)
    {
        const struct
        {
            const char* data;
            int bytes, width, height;
        } source { data, bytes, width, height };
        return ScaledImages::made (g, kind, 0, width, height, [&source]
                                   { return scaled (source.data, source.bytes, source.width, source.height); });
    };
    const auto background = [&]
    { return picture ("meter background", MeterComponent::meters_off_34x326with_background_png, MeterComponent::meters_off_34x326with_background_pngSize, barW, barH); };
    const auto lit = [&]
    { return picture ("meter lit", MeterComponent::masterMeters_on_34x326_80x350y_png, MeterComponent::masterMeters_on_34x326_80x350y_pngSize, barW, barH); };

    // The bar is opaque: its pictures flattened once into pictures without alpha are copied by a
    // paint, where the pictures themselves would be blended.
    const auto flattened = [&g, barW, barH] (std::string_view kind, std::initializer_list<std::function<juce::Image()>> layers)
    {
        return ScaledImages::made (g, kind, 0, barW, barH, [&layers, barW, barH]
                                   {
                                       juce::Image image (juce::Image::RGB, barW, barH, true);
                                       juce::Graphics flat (image);
                                       for (const auto& layer : layers)
                                           flat.drawImageAt (layer(), 0, 0);
                                       return image; });
    };
    return { flattened ("flat meter background", { background }),
             flattened ("flat meter lit", { background, lit }),
             picture ("peak off", MeterPeakComponent::peakHold_off_34x22_png, MeterPeakComponent::peakHold_off_34x22_pngSize, peakW, peakH),
             picture ("peak on", MeterPeakComponent::peakHold_on_34x22_png, MeterPeakComponent::peakHold_on_34x22_pngSize, peakW, peakH) };
}

namespace
{
/** A picture made for this scale, over the rectangle it covers: pixel for pixel. */
void drawAtScale (juce::Graphics& g, const juce::Image& image, int width, int height)
{
    if (image.getWidth() == width && image.getHeight() == height)
        g.drawImageAt (image, 0, 0);
    else
        g.drawImage (image, 0, 0, width, height, 0, 0, image.getWidth(), image.getHeight());
}
} // namespace

MeterClock::MeterClock()
    : PanelTimer (Stage::showing)
{
    clock->addListener (this);
}

MeterClock::~MeterClock() { clock->removeListener (this); }

void MeterClock::add (MeterComponent& bar)
{
    moving.addIfNotAlreadyThere (&bar);
    if (! isTimerRunning())
        startTimer (tickMs);
}

void MeterClock::remove (MeterComponent& bar)
{
    moving.removeFirstMatchingValue (&bar);
    if (moving.isEmpty())
        stopTimer();
}

void MeterClock::timerCallback()
{
    // A bar that arrives at its target leaves the clock during its tick.
    const auto bars = moving;
    for (auto* bar : bars)
        bar->timerCallback();
}

void MeterClock::tickEnded()
{
    // Painted now, with whatever the tick changed (bars, read-outs, lamps): the window's own
    // refresh would wake the message thread a second time for it. A window with nothing to paint
    // costs nothing here.
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        juce::ComponentPeer::getPeer (i)->performAnyPendingRepaintsNow();
}

MeterComponent::MeterComponent()
    : juce::Component ("Meter")
{
    setOpaque (true);
    setSize (Layout::Meter::bar.w, Layout::Meter::bar.h);
}

MeterComponent::~MeterComponent() { clock->remove (*this); }

void MeterComponent::setValue (double dB)
{
    // A level that is not a number would never compare equal and keep the bar ticking.
    target = std::isnan (dB) ? silence : dB;

    // Below the lowest step the bar is dark at any level, so a move there shows nothing and needs
    // no ticks: a noise floor keeps every bar at rest.
    if (Layout::Meter::litHeight (target) == 0 && Layout::Meter::litHeight (displayed) == 0)
    {
        displayed = target;
        clock->remove (*this);
        return;
    }

    if (displayed != target)
        clock->add (*this);
}

void MeterComponent::timerCallback()
{
    if (displayed != target)
    {
        const auto litBefore = Layout::Meter::litHeight (displayed);
        displayed = target > displayed ? target : juce::jmax (target, displayed - fallPerTick);
        const auto litAfter = Layout::Meter::litHeight (displayed);

        if (litAfter != litBefore)
        {
            const auto h = Layout::Meter::bar.h;
            repaint (0, h - juce::jmax (litBefore, litAfter), getWidth(), std::abs (litAfter - litBefore));
        }
    }

    if (displayed == target)
        clock->remove (*this);
}

void MeterComponent::paint (juce::Graphics& g)
{
    const auto pictures = MeterImages::at (g);
    drawAtScale (g, pictures.background, Layout::Meter::bar.w, Layout::Meter::bar.h);

    const auto lit = Layout::Meter::litHeight (displayed);
    if (lit > 0)
    {
        // The lit picture is as tall as the bar, so its bottom rows land where they belong.
        g.reduceClipRegion (0, Layout::Meter::bar.h - lit, Layout::Meter::bar.w, lit);
        drawAtScale (g, pictures.lit, Layout::Meter::bar.w, Layout::Meter::bar.h);
    }
}

MeterPeakComponent::MeterPeakComponent (CombinedMeterComponent* ownerToUse)
    : juce::Component ("Meter Peak Component")
    , owner (ownerToUse)
{
    setSize (Layout::Meter::peak.w, Layout::Meter::peak.h);
}

void MeterPeakComponent::setValue (int value)
{
    if (value >= 1)
        setLit (true);
    else if (value == -1)
        setLit (false);
}

void MeterPeakComponent::setLit (bool shouldBeLit)
{
    // The device reports the same flag at every poll; only a change is drawn.
    if (lit == shouldBeLit)
        return;

    lit = shouldBeLit;
    repaint();
}

void MeterPeakComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::transparentBlack);
    const auto pictures = MeterImages::at (g);
    drawAtScale (g, lit ? pictures.peakOn : pictures.peakOff, Layout::Meter::peak.w, Layout::Meter::peak.h);
}

void MeterPeakComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isAltDown())
    {
        if (owner != nullptr)
            owner->clearAllPeaks();
        return;
    }

    setLit (false);
}

CombinedMeterComponent::CombinedMeterComponent()
    : juce::Component ("Combined Meter")
    , PanelTimer (Stage::showing)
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
}

void CombinedMeterComponent::setMeterValue (double dB)
{
    meter.setValue (dB);
    heldMaximum = juce::jmax (heldMaximum, dB);

    // A silent meter showing silence has nothing to update; the first level above it opens the
    // next half second.
    if (heldMaximum > silence && ! isTimerRunning())
        startTimer (readoutHoldMs);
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
    // Label::setText repaints only when the text changes.
    readout.setText (juce::String (heldMaximum), juce::dontSendNotification);

    // Silence shown and nothing held: the next tick would change nothing.
    if (heldMaximum <= silence)
        stopTimer();

    heldMaximum = silence;
}

void CombinedMeterComponent::resized()
{
    const auto w = getWidth();
    meter.setBounds (w / 2 - 8, Layout::Meter::bar.y, Layout::Meter::bar.w, Layout::Meter::bar.h);
    peak.setBounds (w / 2 - 8, Layout::Meter::peak.y, Layout::Meter::peak.w, Layout::Meter::peak.h);
    readout.setBounds (0, getHeight() - 29, Layout::Meter::readout.w, Layout::Meter::readout.h);
}
