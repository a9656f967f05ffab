#pragma once

#include <memory>
#include <string>

class VirtualKo40;

/*  The virtual Ko40's sound card as our USB audio driver makes it, in user space: alsa-lib's
    external control plugin presents the controls of the same table, and each read and write sends
    the virtual Ko40 the request the driver sends. So the way through a sound card runs without a
    kernel, where alsa-lib loads the plugin into this process (see pluginConfiguration).
*/
namespace VirtualSoundCard
{
/** The card number it reports. */
constexpr int cardNumber = 99;
/** The control device's name for alsa-lib. */
constexpr char deviceName[] = "ko40virtual";

/** Presents this Ko40's controls from now on; null: none, as at an unplug, when every open
    control of the card fails and its users are told that it went. */
void attach (std::shared_ptr<VirtualKo40> device);

/** An ALSA configuration (ALSA_CONFIG_PATH) that keeps the system's and adds the device, served
    by the plugin library at this path. */
std::string pluginConfiguration (const std::string& pluginPath);
} // namespace VirtualSoundCard
