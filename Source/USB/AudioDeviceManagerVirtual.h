#pragma once

#include "AudioDeviceManager.h"
#include "Model/PanelTimer.h"
#include "VirtualDevice/VirtualUsbBackend.h"

/** The operating system's audio device for a virtual Ko40: "Halvorn Ko40", whose three clock
    sources are the virtual device's clock-selector pins. Selecting one sets the selector the way
    the system's audio driver would, beside the panel's own USB connection. */
class VirtualAudioDevice : public ExtendedAudioDevice
{
public:
    explicit VirtualAudioDevice (std::weak_ptr<VirtualKo40> device);

    juce::String getDeviceName() const override;
    void getClockSourceNames (juce::StringArray& names) const override;
    bool setClockSourceByName (const juce::String& name) override;
    juce::String getCurrentClockSourceName() const override;

    /** Sends a change message when the device's clock source has changed since the last check. */
    void checkClockSource();

private:
    std::weak_ptr<VirtualKo40> device;
    juce::String lastClockSourceName;
};

/** Lists one audio device per virtual Ko40 on the bus, in application mode. The bus and the
    clocks are checked on the message thread, so rebuilds never race with their users, on the
    panel's clock with the system model's poll. */
class VirtualAudioDevicesManager : public ExtendedAudioDevicesManager, private PanelTimer
{
public:
    explicit VirtualAudioDevicesManager (VirtualUsbBackend& backend);

    int getNumberOfDevices() const override { return devices.size(); }
    void getDeviceNames (juce::StringArray& names) const override;
    ExtendedAudioDevice* getDeviceByName (const juce::String& name) const override;
    ExtendedAudioDevice* getDeviceByIndex (unsigned int index) const override;

private:
    /** Rebuilds the device list when the bus changed (with a change message), and lets each
        device check its clock source. */
    void timerCallback() override;
    std::vector<std::shared_ptr<VirtualKo40>> findPresentDevices() const;
    void rebuild (const std::vector<std::shared_ptr<VirtualKo40>>& now);

    VirtualUsbBackend& backend;
    std::vector<std::weak_ptr<VirtualKo40>> present;
    juce::OwnedArray<VirtualAudioDevice> devices;
};
