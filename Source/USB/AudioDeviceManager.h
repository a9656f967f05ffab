#pragma once

#include <juce_events/juce_events.h>

/*  The operating system's view of audio devices, as far as the panel needs it: find the
    interface's device by name and choose its clock source by name. Change messages arrive on the
    message thread: the manager sends one after each rebuild of its device list (which replaces
    every device object), a device after each change of its clock source.
*/

class ExtendedAudioDevice : public juce::ChangeBroadcaster
{
public:
    ~ExtendedAudioDevice() override = default;

    virtual juce::String getDeviceName() const = 0;
    virtual void getClockSourceNames (juce::StringArray& names) const = 0;
    /** Returns whether a source of exactly this name exists and was selected. */
    virtual bool setClockSourceByName (const juce::String& name) = 0;
    /** Empty when the current source is not one of the device's. */
    virtual juce::String getCurrentClockSourceName() const = 0;
};

class ExtendedAudioDevicesManager : public juce::ChangeBroadcaster
{
public:
    ~ExtendedAudioDevicesManager() override = default;

    virtual int getNumberOfDevices() const = 0;
    virtual void getDeviceNames (juce::StringArray& names) const = 0;
    /** The first device of exactly this name, or null. Valid until the next change message. */
    virtual ExtendedAudioDevice* getDeviceByName (const juce::String& name) const = 0;
    virtual ExtendedAudioDevice* getDeviceByIndex (unsigned int index) const = 0;

    /** The manager for this platform and USB backend. */
    static std::unique_ptr<ExtendedAudioDevicesManager> createDefault();
};

/** Linux publishes no clock control for the real interface: no devices, so the clock is chosen
    with the device's own USB request. */
class NoAudioDevicesManager : public ExtendedAudioDevicesManager
{
public:
    int getNumberOfDevices() const override { return 0; }
    void getDeviceNames (juce::StringArray& names) const override { names.clear(); }
    ExtendedAudioDevice* getDeviceByName (const juce::String&) const override { return nullptr; }
    ExtendedAudioDevice* getDeviceByIndex (unsigned int) const override { return nullptr; }
};
