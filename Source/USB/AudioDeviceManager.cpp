#include "AudioDeviceManager.h"

std::unique_ptr<ExtendedAudioDevicesManager> ExtendedAudioDevicesManager::createDefault()
{
    return std::make_unique<NoAudioDevicesManager>();
}
