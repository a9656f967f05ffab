#pragma once

#include "PanelTimer.h"
#include "RoutingModel.h"

#include <juce_events/juce_events.h>

class ExtendedAudioDevice;
class ExtendedAudioDevicesManager;

/** The device's system settings: optical input and output modes, clock source and its validity,
    sample rate, and the seven output-pair routings. Polls the device every 200 ms on the panel's
    clock and follows the operating system's view of the interface's clock. */
class SystemModel : public PanelTimer, public juce::ChangeListener
{
public:
    static constexpr int pollIntervalMs = 200;

    /** Unknown until the user chooses or a file sets it: the device has no read for it. */
    enum OpticalMode
    {
        Unknown = -1,
        Adat = 0,
        Spdif = 1
    };

    /** Clock-source unit numbers; 0 asks for the optical input's clock, whichever format it carries. */
    enum ClockSource
    {
        OpticalClock = 0,
        InternalClock = 41,
        SpdifClock = 42,
        AdatClock = 43
    };

    enum Parameter
    {
        SpdifClockValidity = 0,
        AdatClockValidity,
        OpticalInputMode,
        OpticalOutputMode,
        CurrentClockSource,
        SampleRate
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void parameterChanged (SystemModel::Parameter parameter) {}
    };

    static constexpr const char* deviceName = "Halvorn Ko40";
    static constexpr const char* internalClockName = "Halvorn Internal Clock";
    static constexpr const char* spdifClockName = "Halvorn S/PDIF Clock";
    static constexpr const char* adatClockName = "Halvorn ADAT Clock";

    /** Builds the routing models, which write their default routing to the device. */
    explicit SystemModel (HalvornInterface* interface);
    ~SystemModel() override;

    /** Polls clock validity, clock source and sample rate. */
    void timerCallback() override;
    /** While the announcements are of what the device or the operating system reported. */
    bool isReportingDevice() const { return reportingDevice; }
    /** Device-list and clock-source changes from the operating system. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Replays the current state to the new listener at once (not the sample rate). */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    void updateParameter (Parameter parameter);

    /** Only 0 and 1 reach the device; any value is stored and announced. */
    void setOpticalOutputMode (int mode);
    void setOpticalInputMode (int mode);
    int getOpticalOutputMode() const { return opticalOutputMode; }
    int getOpticalInputMode() const { return opticalInputMode; }
    /** The optical input's format as far as it can be told: the mode set, or while it is
        unknown, what the clock validities show (S/PDIF only when its clock alone is valid).
        While the mode is unknown, a change of this is announced as OpticalInputMode. */
    int getOpticalInputFormat() const;
    int getSampleRate() const { return sampleRate; }
    int getClockSource() const { return clockSource; }
    bool getClockStatus (int source) const;

    /** Announces nothing itself: the change comes back through the poll or the operating system. */
    void setClockSource (int source);

    RoutingModel* getRoutingModel (HalvornInterface::OUTPUT_DESTINATION destination) const;

    void checkClockStatus();

    void serialiseSettings (juce::XmlElement* element) const;
    void restoreSerialisedSettings (juce::XmlElement element);

private:
    /** Looked up by name at each use: the manager replaces its device objects on every change of
        the device list, so a kept pointer could be stale. */
    ExtendedAudioDevice* getAudioDevice() const;
    bool selectClock (uint8_t clockId, const char* clockName, ExtendedAudioDevice* device);

    juce::ListenerList<Listener> listeners;
    juce::OwnedArray<RoutingModel> routingModels;
    bool spdifClockValid = false;
    bool adatClockValid = false;
    int sampleRate = 44100;
    int opticalOutputMode = Unknown;
    int opticalInputMode = Unknown;
    int clockSource = InternalClock;
    bool reportingDevice = false;
    HalvornInterface* interface;
    std::unique_ptr<ExtendedAudioDevicesManager> deviceManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemModel)
};
