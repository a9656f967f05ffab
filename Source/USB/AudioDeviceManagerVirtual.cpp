/*
 * Presents each virtual device on the backend's bus that is connected and not in DFU mode as one
 * audio device, whose three clock sources are the selector's pins 1 to 3. A timer compares the
 * devices now present with the weak pointers kept at the last rebuild. Any difference replaces the
 * whole list and sends a change message. Then each device compares its current clock source name
 * with the last one it saw. Devices hold only weak pointers, so one that has left gives an empty
 * source name and refuses selection.
 */
#include "AudioDeviceManagerVirtual.h"

#include "MonitorControllerRequests.h"

namespace
{
const char* const clockSourceNames[] = { "Halvorn Internal Clock", "Halvorn S/PDIF Clock", "Halvorn ADAT Clock" };
// On the ticks the minimised panel wakes for anyway.
constexpr int checkIntervalMs = 400;
} // namespace

// The last name starts as the current one, so the first check announces nothing; device is
// declared first, so it is already set here.
VirtualAudioDevice::VirtualAudioDevice (std::weak_ptr<VirtualKo40> ko40)
    : device (std::move (ko40))
    , lastClockSourceName (getCurrentClockSourceName())
{
}

juce::String VirtualAudioDevice::getDeviceName() const
{
    return "Halvorn Ko40";
}

void VirtualAudioDevice::getClockSourceNames (juce::StringArray& names) const
{
    names = juce::StringArray (clockSourceNames, (int) std::size (clockSourceNames));
}

bool VirtualAudioDevice::setClockSourceByName (const juce::String& name)
{
    auto ko40 = device.lock();

    for (int i = 0; i < (int) std::size (clockSourceNames); ++i)
    {
        juce::Logger::outputDebugString (name + " / " + clockSourceNames[i]);

        if (name != clockSourceNames[i])
            continue;

        if (ko40 == nullptr)
            return false;

        // The selector's pins count from 1.
        uint8_t pin = (uint8_t) (i + 1);

        // A class write to the interface, with the selector's unit in the high byte of wIndex and
        // the pin as the one data byte: the third name gives pin 3.
        if (ko40->handleControlTransfer (0x21, 1, 0x0100, CLOCK_SELECTOR_UNIT << 8, &pin, 1) < 0)
            return false;

        // The system announces its own changes as well as others'.
        checkClockSource();
        return true;
    }

    return false;
}

juce::String VirtualAudioDevice::getCurrentClockSourceName() const
{
    auto ko40 = device.lock();

    if (ko40 == nullptr || ! ko40->isConnected())
        return {};

    const auto pin = ko40->getState().clockPin;
    // A pin outside 1 to 3 gives the empty name.
    return pin >= 1 && pin <= (int) std::size (clockSourceNames) ? clockSourceNames[pin - 1] : "";
}

void VirtualAudioDevice::checkClockSource()
{
    const auto name = getCurrentClockSourceName();

    if (name != lastClockSourceName)
    {
        lastClockSourceName = name;
        sendChangeMessage();
    }
}

//==============================================================================
VirtualAudioDevicesManager::VirtualAudioDevicesManager (VirtualUsbBackend& usbBackend)
    : backend (usbBackend)
{
    // The list is filled before the first tick, with no change message, so callers see the devices
    // at once.
    rebuild (findPresentDevices());
    startTimer (checkIntervalMs);
}

std::vector<std::shared_ptr<VirtualKo40>> VirtualAudioDevicesManager::findPresentDevices() const
{
    std::vector<std::shared_ptr<VirtualKo40>> result;

    for (auto& ko40 : backend.getDevices())
        if (ko40->isConnected() && ! ko40->isInDfuMode())
            result.push_back (ko40);

    return result;
}

void VirtualAudioDevicesManager::rebuild (const std::vector<std::shared_ptr<VirtualKo40>>& now)
{
    // Every device object is replaced, as the operating system's list is.
    devices.clear();
    present.clear();

    for (auto& ko40 : now)
    {
        present.push_back (ko40);
        devices.add (new VirtualAudioDevice (ko40));
    }
}

void VirtualAudioDevicesManager::timerCallback()
{
    const auto now = findPresentDevices();

    // Equal only for the same devices in the same order: a weak pointer whose device is gone locks
    // to null, which never matches a connected device.
    const auto unchanged = now.size() == present.size()
                           && std::equal (now.begin(), now.end(), present.begin(), [] (auto& a, auto& b)
                                          { return a == b.lock(); });

    if (! unchanged)
    {
        rebuild (now);
        sendChangeMessage();
    }

    // Devices built by this rebuild start from the current name, so they report only later
    // changes.
    for (auto* audioDevice : devices)
        audioDevice->checkClockSource();
}

void VirtualAudioDevicesManager::getDeviceNames (juce::StringArray& names) const
{
    names.clear();

    for (auto* audioDevice : devices)
        names.add (audioDevice->getDeviceName());
}

ExtendedAudioDevice* VirtualAudioDevicesManager::getDeviceByName (const juce::String& name) const
{
    // Every device has the same name, so this returns the first device whenever there is one.
    for (auto* audioDevice : devices)
        if (audioDevice->getDeviceName() == name)
            return audioDevice;

    return nullptr;
}

ExtendedAudioDevice* VirtualAudioDevicesManager::getDeviceByIndex (unsigned int index) const
{
    // Out of range gives null.
    return devices[(int) index];
}
