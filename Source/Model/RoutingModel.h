#pragma once

#include "USB/HalvornInterface.h"

/** What one pair of device outputs plays: a stereo source for the pair, or a source per output.
    Every accepted choice is written to the device's audio-output channel map at once. */
class RoutingModel
{
public:
    enum Mode
    {
        Mono = 0,
        Stereo = 1
    };

    enum Source
    {
        MainSpeakers = 0,
        AltSpeakers = 1,
        CueA = 2,
        CueB = 3,
        Direct = 4
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void routingChanged (RoutingModel* model) {}
    };

    /** Writes the pair's default routing to the device at once. */
    RoutingModel (HalvornInterface::OUTPUT_DESTINATION left, HalvornInterface::OUTPUT_DESTINATION right);

    /** Main speakers on the first pair and the headphones, cue A on analogue 3 + 4, direct elsewhere. */
    void setToDefault();
    /** The pair plays one stereo source. */
    void setSource (Source source);
    /** Each output plays its own source; the speaker feeds cannot be split, so they are refused. */
    void setSource (Source left, Source right);

    Mode getMode() const { return mode; }
    Source getLeftSource() const { return leftSource; }
    Source getRightSource() const { return rightSource; }

    /** No initial notification. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    void updateListeners();

    void serialiseSettings (juce::XmlElement* element) const;
    void restoreSerialisedSettings (juce::XmlElement element);

private:
    void configureRouting();
    void configureStereoRouting();
    void configureMonoRouting();

    juce::ListenerList<Listener> listeners;
    Mode mode = Stereo;
    Source leftSource = MainSpeakers;
    Source rightSource = MainSpeakers;
    HalvornInterface::OUTPUT_DESTINATION leftDestination;
    HalvornInterface::OUTPUT_DESTINATION rightDestination;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoutingModel)
};
