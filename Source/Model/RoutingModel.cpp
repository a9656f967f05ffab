/*
 * Turns one output pair's choice of sources into writes to the device's audio channel map, then
 * tells the listeners. In stereo mode the left source picks a feed whose left channel goes to the
 * left output and the next channel to the right. A direct source maps each output to its own
 * number. In mono mode each output is routed alone, and only a cue or direct source writes
 * anything. Settings are saved as the words in sourceWords, indexed by the Source value. A restore
 * ignores unknown words and falls back to the default when the mode is missing or unknown.
 */
#include "RoutingModel.h"

#include "USB/UsbMixer.h"

namespace
{
// Channel-map sources of the firmware's mixer feeds.
enum FeedSource
{
    cueAStereo = 26,
    cueBStereo = 28,
    cueAMono = 31,
    cueBMono = 32,
    mainSpeakerFeed = 33,
    altSpeakerFeed = 35,
    headphoneMainFeed = 37
};

// The order must match the Source values 0 to 4, as an index here is cast to a Source and back.
const char* const sourceWords[] = { "main-speakers", "alt-speakers", "cuea", "cueb", "direct" };

int findSourceWord (const juce::String& word)
{
    for (int i = 0; i < (int) std::size (sourceWords); ++i)
        if (word == sourceWords[i])
            return i;

    return -1;
}

juce::String getSourceWord (RoutingModel::Source source)
{
    // A value outside the table is saved as the main speakers.
    return juce::isPositiveAndBelow ((int) source, (int) std::size (sourceWords)) ? sourceWords[source] : sourceWords[0];
}
} // namespace

RoutingModel::RoutingModel (HalvornInterface::OUTPUT_DESTINATION left, HalvornInterface::OUTPUT_DESTINATION right)
    : leftDestination (left)
    , rightDestination (right)
{
    setToDefault();
}

void RoutingModel::setToDefault()
{
    switch (leftDestination)
    {
        case HalvornInterface::AnalogueOut1:
        case HalvornInterface::AnalogueOut5:
            setSource (MainSpeakers);
            break;
        case HalvornInterface::AnalogueOut3:
            setSource (CueA);
            break;
        default:
            setSource (Direct);
            break;
    }
}

void RoutingModel::setSource (Source source)
{
    leftSource = rightSource = source;
    mode = Stereo;
    configureRouting();
}

void RoutingModel::setSource (Source left, Source right)
{
    // This relies on the enum order: MainSpeakers (0) and AltSpeakers (1) are below CueA (2), so a
    // split with either is dropped without any write or notification.
    if (left < CueA || right < CueA)
        return;

    leftSource = left;
    rightSource = right;
    mode = Mono;
    configureRouting();
}

void RoutingModel::configureRouting()
{
    if (mode == Mono)
        configureMonoRouting();
    else
        configureStereoRouting();

    updateListeners();
}

void RoutingModel::configureStereoRouting()
{
    int source;

    switch (leftSource)
    {
        case MainSpeakers:
            // The headphones on analogue 5 take the headphone feed, channels 37 and 38, instead of
            // 33 and 34.
            source = leftDestination == HalvornInterface::AnalogueOut5 ? headphoneMainFeed : mainSpeakerFeed;
            break;
        case AltSpeakers:
            source = altSpeakerFeed;
            break;
        case CueA:
            source = cueAStereo;
            break;
        case CueB:
            source = cueBStereo;
            break;
        case Direct:
            // Each output passes its own channel straight through; configureRouting still notifies
            // the listeners after this return.
            usb_set_aud_channel_map (leftDestination, leftDestination);
            usb_set_aud_channel_map (rightDestination, rightDestination);
            return;
        default:
            return;
    }

    // For CueB the left output gets channel 28 and the right gets 29.
    usb_set_aud_channel_map (leftDestination, source);
    usb_set_aud_channel_map (rightDestination, source + 1);
}

void RoutingModel::configureMonoRouting()
{
    // The speaker sources write nothing here; the two-source setSource already refuses them.
    const auto route = [] (HalvornInterface::OUTPUT_DESTINATION output, Source source)
    {
        if (source == CueA)
            usb_set_aud_channel_map (output, cueAMono);
        else if (source == CueB)
            usb_set_aud_channel_map (output, cueBMono);
        else if (source == Direct)
            usb_set_aud_channel_map (output, output);
    };

    route (leftDestination, leftSource);
    route (rightDestination, rightSource);
}

//==============================================================================
void RoutingModel::addListener (Listener* listener)
{
    listeners.add (listener);
}

void RoutingModel::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void RoutingModel::updateListeners()
{
    // This also runs from the constructor through setToDefault, before any listener can have been
    // added.
    listeners.call ([this] (Listener& l)
                    { l.routingChanged (this); });
}

//==============================================================================
void RoutingModel::serialiseSettings (juce::XmlElement* element) const
{
    if (element == nullptr)
        return;

    if (mode == Stereo)
    {
        element->setAttribute ("mode", "stereo");
        // Stereo mode keeps both sources equal, so the left one stands for the pair.
        element->setAttribute ("source", getSourceWord (leftSource));
    }
    else
    {
        element->setAttribute ("mode", "mono");
        element->setAttribute ("left-source", getSourceWord (leftSource));
        element->setAttribute ("right-source", getSourceWord (rightSource));
    }
}

void RoutingModel::restoreSerialisedSettings (juce::XmlElement element)
{
    const auto modeWord = element.getStringAttribute ("mode");

    if (modeWord == "stereo")
    {
        const auto source = findSourceWord (element.getStringAttribute ("source"));

        // An unknown or missing word leaves the routing as it was, with nothing written to the
        // device.
        if (element.hasAttribute ("source") && source >= 0)
            setSource ((Source) source);
    }
    else if (modeWord == "mono")
    {
        if (! element.hasAttribute ("left-source") || ! element.hasAttribute ("right-source"))
            return;

        const auto left = findSourceWord (element.getStringAttribute ("left-source"));
        const auto right = findSourceWord (element.getStringAttribute ("right-source"));

        if (left < 0 || right < 0)
            return;

        // The headphones are always a stereo pair on screen, with no way back from mono there.
        if (leftDestination == HalvornInterface::AnalogueOut5)
            setSource ((Source) left);
        else
            setSource ((Source) left, (Source) right);
    }
    else
    {
        // The default is also written to the device and announced.
        setToDefault();
    }
}
