#include "AudioDeviceManager.h"

#include "AudioDeviceManagerVirtual.h"

std::unique_ptr<ExtendedAudioDevicesManager> ExtendedAudioDevicesManager::createDefault()
{
    // In virtual mode the virtual interface has its operating-system device too.
    if (auto* virtualBackend = VirtualUsbBackend::getInstalled())
        return std::make_unique<VirtualAudioDevicesManager> (*virtualBackend);

    return std::make_unique<NoAudioDevicesManager>();
}
