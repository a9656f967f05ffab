#pragma once

#include "Model/ChannelStripModel.h"
#include "Model/PanelTimer.h"

#include <functional>

class MonitorControllerModel;
class SystemModel;
class ExtendedAudioDevicesManager;

/** Prints "Runtime Error: " and the message on standard output, without a line break. */
void RuntimeError (const juce::String& message);

/** The connected interface: opens and closes the USB connection, owns the mixer-state models,
    turns their requests into device requests, keeps the solo logic across inputs and cues, and
    polls the meters every 50 ms on the panel's clock while they are shown.

    A request that times out or finds the device gone ends the traffic: every request after it
    fails at once, the polls stop, and onDeviceLost says so. A silent device would otherwise
    hold the message thread for a whole time-out at every request of every poll. */
class HalvornInterface : public PanelTimer
{
public:
    /** The device outputs that the audio-output channel map routes. */
    enum OUTPUT_DESTINATION
    {
        AnalogueOut1 = 0,
        AnalogueOut2,
        AnalogueOut3,
        AnalogueOut4,
        AnalogueOut5, // 5 and 6 feed the headphones
        AnalogueOut6,
        DigitalOut1,
        DigitalOut2,
        DigitalOut3,
        DigitalOut4,
        DigitalOut5,
        DigitalOut6,
        DigitalOut7,
        DigitalOut8
    };

    static constexpr unsigned int numMixerInputs = 16;
    static constexpr unsigned int numMixes = 6;

    using AudioDevicesManagerFactory = std::function<std::unique_ptr<ExtendedAudioDevicesManager>()>;

    HalvornInterface();
    /** The factory gives the system model its view of the operating system's audio devices. */
    explicit HalvornInterface (AudioDevicesManagerFactory audioDevicesManagerFactory);
    ~HalvornInterface() override;

    /** Reads the meter blocks and hands them to the models, while they are shown. */
    void timerCallback() override;

    /** Whether the panel is on screen. Off screen (its window minimised or hidden) no meter is
        read and the monitor controller is polled five times a second; back on screen the meters
        are read at once. */
    void setOnScreen (bool);
    /** A remote client subscribed to the meters keeps them read while the panel is off screen. */
    void setMetersSubscribed (bool);
    bool areMetersRead() const { return onScreen || metersSubscribed; }

    virtual void setMixerNode (unsigned int mix, unsigned int input, double dB);
    virtual int setMixerInputCut (unsigned int input, bool cut);
    /** Sends nothing: solo is carried out on the mix nodes by the channel models. */
    virtual void setMixerInputSolo (unsigned int input, bool solo, bool exclusive);
    virtual int setOutputVolume (unsigned int output, double dB);
    virtual int setMonitorControllerDim (bool dim);
    virtual int setMonitorControllerMono (bool mono);
    virtual int setMonitorControllerMonoMode (unsigned int mode);
    virtual int setMonitorControllerPolarity (bool invert);
    virtual int setMonitorControllerCut (bool cut);
    virtual int setMonitorControllerTalkback (bool talkback);
    virtual int setMonitorControllerDimAttentuation (double dB);
    virtual int setMonitorControllerAltOutputTrim (double dB);
    virtual int setMonitorControllerMonitorOutput (int output);
    /** Moves the talkback mode from the previous input to this one (-1 for none). */
    virtual int setMonitorControllerTalkbackInput (int input);

    /** 0 on success or when already connected, -1 when the device cannot be opened. */
    int connect();
    void disconnect();
    int getConnectionStatus() const { return connectionStatus; }

    /** Connected, and no request has timed out or found the device gone since. */
    bool isResponding() const;

    /** Told once, on the message thread, when the connected device stopped answering or left;
        the models keep the set-up as it was. The interface must not be deleted from inside. */
    std::function<void()> onDeviceLost;

    ChannelStripModel* getChannelModel (unsigned int input) const;
    MonitorControllerModel* getMonitorControllerModel() const { return monitorControllerModel.get(); }
    SystemModel* getSystemModel() const { return systemModel.get(); }
    int getNumChannels() const { return channels.size(); }

    ChannelStripModel* registerChannelView (unsigned int input, ChannelStripModel::Listener* view);
    void deregisterChannelView (unsigned int input, ChannelStripModel::Listener* view);

    /** The default name of an input: the pair's name while it is linked in stereo. */
    juce::String getChannelName (unsigned int input) const;

    bool getGlobalSoloStatus() const;
    /** Called by the monitor controller when a cue solo changes (0 cue 1, 1 cue 2). */
    void setCueSolo (int cue, bool solo, bool exclusive);
    /** Clears the peak holds shown for every input and mix; the device's flags show again at the next poll. */
    void clearAllPeaks();

    std::unique_ptr<ExtendedAudioDevicesManager> createAudioDevicesManager() const;

    void serialiseSettings (juce::XmlElement* parent) const;
    void restoreSerialisedSettings (juce::XmlElement element);

private:
    void readMeters();
    void applyDeviceChanges();
    void applyDeviceChange (int unit, int cs, int cn, int value);
    void stopWatchingChanges();
    bool checkMixerInputBounds (unsigned int input) const;
    bool checkMixerMixBounds (unsigned int mix) const;
    bool checkChannelStripModelBounds (unsigned int input) const;
    bool hasFirstChannelModel() const { return channels[0] != nullptr; }

    void clearGlobalSoloStatus (ChannelStripModel* except, bool keepCue1, bool keepCue2);
    void updateGlobalSoloStatus();

    void updatePolling();

    bool globalSoloStatus = false;
    bool onScreen = true, metersSubscribed = false;
    int talkbackInput = -1;
    int connectionStatus = 0;
    int changeDescriptor = -1; // over a sound card: its control events
    juce::OwnedArray<ChannelStripModel> channels;
    std::unique_ptr<MonitorControllerModel> monitorControllerModel;
    std::unique_ptr<SystemModel> systemModel;
    juce::StringArray channelNames;
    juce::StringArray stereoChannelNames;
    AudioDevicesManagerFactory audioDevicesManagerFactory;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalvornInterface)
};
