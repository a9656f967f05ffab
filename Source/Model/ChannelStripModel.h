#pragma once

#include <juce_core/juce_core.h>

class HalvornInterface;

/** One input of the device's mixer: its main-mix and cue-mix sends, pans, cut, solo and name,
    turned into the six mix-node levels the device mixes with. Setters write the device first and
    then announce the change. */
class ChannelStripModel
{
public:
    enum Mode
    {
        Mono = 0,
        StereoLeft = 1,
        StereoRight = 2,
        Talkback = 3
    };

    enum InputType
    {
        AnalogueInput = 0,
        DigitalInput = 1,
        DawInput = 2
    };

    enum Parameters
    {
        Name = 0,
        Volume,
        Cut,
        Solo,
        Pan,
        Cue1Volume,
        Cue2Volume,
        Cue1Pan,
        Cue2Pan,
        MeterValue,
        Peak,
        GlobalSolo,
        CueMixNodes,
        ChannelMode
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void parameterChanged (ChannelStripModel* model, ChannelStripModel::Parameters parameter, const juce::var& value) {}
    };

    ChannelStripModel (HalvornInterface* interface, unsigned int input);
    virtual ~ChannelStripModel() = default;

    /** The single entry for changes that are stored and announced (setters, meters, peaks,
        global solo, talkback mode). Values of the wrong var type are ignored. */
    virtual void updateParameter (unsigned int parameter, juce::var value);

    juce::String getName() const;
    /** An empty name restores the default one. */
    void setName (const juce::String& newName);

    void setVolumeDB (double dB);
    void setCue1VolDB (double dB);
    void setCue2VolDB (double dB);
    void setPan (double newPan);
    void setCue1Pan (double newPan);
    void setCue2Pan (double newPan);

    double getVolumeDB() const { return volumeDB; }
    double getPan() const { return pan; }
    double getCue1VolDB() const { return cue1VolDB; }
    double getCue1Pan() const { return cue1Pan; }
    double getCue2VolDB() const { return cue2VolDB; }
    double getCue2Pan() const { return cue2Pan; }

    /** Cut silences the input in the main mix only; the cue mixes keep playing it. */
    void setCut (bool shouldBeCut);
    /** With exclusive set, every other solo (inputs and cues) is cleared first. */
    void setSolo (bool shouldBeSoloed, bool exclusive);
    bool getCut() const { return cut; }
    bool getSolo() const { return solo; }

    /** Stores the mode without announcing it; talkback mode also sets up the sends. */
    void setMode (Mode newMode);
    Mode getMode() const { return mode; }
    InputType getInputType() const { return inputType; }
    double getMeterValue() const { return meterValue; }
    bool getGlobalSolo() const { return globalSolo; }

    /** Silent in the main mix, unity and centred in both cue mixes. */
    void setupForTalkback();

    /** Replays the current state to the new listener at once. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    void sendNotification (unsigned int parameter, const juce::var& value);

    void clearAllPeaks();

    void serialiseSettings (juce::XmlElement* element) const;
    void restoreSerialisedSettings (juce::XmlElement element);

    /** The pan law: linear gains of the left and right sides, -3 dB each at the centre. */
    static void calculatePanAttenuation (double pan, double& gainL, double& gainR);
    /** A level and a pan as the left and right node levels, each kept in -128 to +6 dB. */
    static void calculateNodeLevels (double levelDB, double pan, double& outL, double& outR);

    /** The level and pan that give these left and right node levels: the pan law turned round.
        A side at the floor is a hard pan; both at the floor keep the pan given. */
    static void calculateLevelAndPan (double outL, double outR, double& levelDB, double& pan);

    /** Another program set a pair of this input's nodes (0 main, 1 cue 1, 2 cue 2): the pair's
        level and pan follow, and nothing is written back. The main pair is left alone while the
        panel holds it at the floor for a cut or another input's solo. */
    void nodesChangedOnDevice (int pair, double outL, double outR);

    static double enforceVolumeRange (double dB);
    static double enforcePanRange (double pan);
    /** Only the four modes: any other number would not be a Mode at all. */
    static bool isValidMode (int mode) { return mode >= Mono && mode <= Talkback; }
    /** One side of a linked pair, which the panel shows as one stereo strip. */
    static bool isStereo (Mode mode) { return mode == StereoLeft || mode == StereoRight; }

    /** The loudest a send may be set, by a fader, a file or a remote client. */
    static constexpr double maximumLevelDB = 6.0;

    /** What a strip's scribble area shows. */
    static constexpr int maximumNameLength = 16;

private:
    void setMainMixNodes();
    void setCue1MixNodes();
    void setCue2MixNodes();
    void writeNodePair (unsigned int leftMix, double levelDB, double nodePan);

    double volumeDB = -128.0;
    double pan = 0.5;
    bool cut = false;
    bool solo = false;
    bool globalSolo = false;
    double cue1VolDB = -128.0;
    double cue1Pan = 0.5;
    double cue2VolDB = -128.0;
    double cue2Pan = 0.5;
    unsigned int input;
    double meterValue = -128.0;
    Mode mode = Mono;
    juce::String name;
    int channelMapType = 0;
    InputType inputType = DawInput;
    juce::ListenerList<Listener> listeners;
    HalvornInterface* interface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStripModel)
};
