#include "UsbTakeOver.h"

#include <cstdio>
#include <filesystem>

namespace
{
constexpr int CONTROL_INTERFACE = 0;
constexpr uint8_t AUDIO_CLASS = 0x01;
constexpr uint8_t AUDIO_STREAMING_SUBCLASS = 0x02;

std::string markerPath;

void writeMarker (const std::string& portPath)
{
    if (markerPath.empty())
        return;

    // Written beside and renamed over, so a crash leaves the old marker or the new one.
    std::error_code ignored;
    std::filesystem::create_directories (std::filesystem::path (markerPath).parent_path(), ignored);
    const auto temporary = markerPath + ".new";
    if (FILE* file = std::fopen (temporary.c_str(), "w"))
    {
        const bool written = std::fprintf (file, "%s\n", portPath.c_str()) > 0;
        if (std::fclose (file) == 0 && written)
            std::rename (temporary.c_str(), markerPath.c_str());
        else
            std::remove (temporary.c_str());
    }
}

void removeMarker()
{
    if (! markerPath.empty())
        std::remove (markerPath.c_str());
}

std::string readMarker()
{
    std::string portPath;
    if (FILE* file = std::fopen (markerPath.c_str(), "r"))
    {
        char line[256] = {};
        if (std::fgets (line, sizeof (line), file) != nullptr)
            portPath = line;
        std::fclose (file);
    }

    while (! portPath.empty() && (portPath.back() == '\n' || portPath.back() == '\r'))
        portPath.pop_back();
    return portPath;
}

int refusalFor (int claimResult)
{
    switch (claimResult)
    {
        case LIBUSB_ERROR_NO_DEVICE:
            return USB_REFUSAL_NONE; // it left: nothing to explain
        case LIBUSB_ERROR_BUSY:
            return USB_REFUSAL_HELD_BY_PROGRAM; // usbfs: another program's claim, not a driver's
        default:
            return USB_REFUSAL_CLAIM_FAILED;
    }
}

/** Interface 0 from its kernel driver in one step, then every streaming interface. */
int takeOver (usb::DeviceHandle& handle, const usb::ConfigDescriptor& config, const std::string& portPath, usb_audio_claim& claim)
{
    // Before anything is detached: a run that ends without giving back leaves this behind.
    writeMarker (portPath);

    handle.setAutoDetachKernelDriver (true);
    if (const int result = handle.claimInterface (CONTROL_INTERFACE); result != LIBUSB_SUCCESS)
    {
        handle.setAutoDetachKernelDriver (false);
        removeMarker();
        return refusalFor (result);
    }

    claim.claimed = claim.takenOver = true;

    // The driver's card is down now, but its streaming interfaces stay bound to it until they
    // are taken too; only free ones join the card that comes back at the give-back.
    for (int streaming : usb_streaming_interfaces (config))
    {
        if (const int result = handle.claimInterface (streaming); result != LIBUSB_SUCCESS)
        {
            std::fprintf (stderr, "ERROR: Cannot claim the Ko40's audio streaming interface %d (%s)\n", streaming, libusb_error_name (result));
            usb_release_audio_interfaces (handle, claim);
            return refusalFor (result);
        }
        claim.streamingInterfaces.push_back (streaming);
    }

    return USB_REFUSAL_NONE;
}

bool soundDriverHolds (usb::DeviceHandle& handle, const std::vector<int>& streamingInterfaces)
{
    if (handle.kernelDriverActive (CONTROL_INTERFACE) != 1)
        return false;

    for (int streaming : streamingInterfaces)
        if (handle.kernelDriverActive (streaming) != 1)
            return false;
    return true;
}
} // namespace

std::vector<int> usb_streaming_interfaces (const usb::ConfigDescriptor& config)
{
    std::vector<int> result;
    for (const auto& alternates : config.interfaces)
        if (! alternates.empty() && alternates[0].bInterfaceClass == AUDIO_CLASS && alternates[0].bInterfaceSubClass == AUDIO_STREAMING_SUBCLASS)
            result.push_back (alternates[0].bInterfaceNumber);
    return result;
}

int usb_claim_audio_interfaces (usb::DeviceHandle& handle, const usb::ConfigDescriptor& config, const std::string& portPath, bool allowTakeOver, usb_audio_claim& claim)
{
    claim = {};

    if (handle.kernelDriverActive (CONTROL_INTERFACE) == 1)
    {
        if (! allowTakeOver)
            return USB_REFUSAL_HELD_BY_SOUND_DRIVER;
        return takeOver (handle, config, portPath, claim);
    }

    // Free, or a program's: claimed here, so that usbfs never claims it behind our back at the
    // first request (and keeps the sound driver from binding when the Ko40 has just arrived).
    const int result = handle.claimInterface (CONTROL_INTERFACE);
    if (result != LIBUSB_SUCCESS)
        return refusalFor (result);

    claim.claimed = true;
    return USB_REFUSAL_NONE;
}

int usb_release_audio_interfaces (usb::DeviceHandle& handle, usb_audio_claim& claim)
{
    const auto held = claim;
    claim = {};

    if (! held.claimed)
        return 0;

    if (! held.takenOver)
    {
        handle.releaseInterface (CONTROL_INTERFACE);
        return 0;
    }

    // The streaming interfaces must be free when interface 0 goes back, or the card the driver
    // builds then has no streams.
    for (auto it = held.streamingInterfaces.rbegin(); it != held.streamingInterfaces.rend(); ++it)
        handle.releaseInterface (*it);

    // With the automatic detach on, this release also lets the driver probe interface 0.
    if (handle.releaseInterface (CONTROL_INTERFACE) == LIBUSB_ERROR_NO_DEVICE)
    {
        removeMarker(); // unplugged: the driver binds it afresh when it comes back
        return 0;
    }

    if (! soundDriverHolds (handle, held.streamingInterfaces))
    {
        // Once more, from a clean start: the driver lets go of everything, then probes again.
        handle.detachKernelDriver (CONTROL_INTERFACE);
        for (int streaming : held.streamingInterfaces)
            handle.detachKernelDriver (streaming);
        handle.attachKernelDriver (CONTROL_INTERFACE);

        if (! soundDriverHolds (handle, held.streamingInterfaces))
        {
            std::fprintf (stderr, "ERROR: The sound driver did not take the Ko40 back: unplug it and plug it in again\n");
            return -1;
        }
    }

    removeMarker();
    return 0;
}

void usb_set_take_over_marker (const std::string& path) { markerPath = path; }

int usb_give_back_left_over (unsigned vid, unsigned pid)
{
    if (markerPath.empty())
        return 0;

    const auto portPath = readMarker();
    if (portPath.empty())
    {
        removeMarker();
        return 0;
    }

    struct Library
    {
        const bool ready = usb::getBackend().init() == LIBUSB_SUCCESS;
        ~Library()
        {
            if (ready)
                usb::getBackend().exit();
        }
    } library;
    if (! library.ready)
        return 0;

    std::shared_ptr<usb::Device> device;
    for (unsigned index = 0; device == nullptr; ++index)
    {
        auto candidate = usb::findDevice (index, vid, pid);
        if (candidate == nullptr)
            break;
        if (candidate->getPortPath() == portPath)
            device = candidate;
    }

    // Not there: the driver binds it afresh when it is plugged in.
    if (device == nullptr)
    {
        removeMarker();
        return 0;
    }

    std::unique_ptr<usb::DeviceHandle> handle;
    usb::ConfigDescriptor config;
    if (device->open (handle) < 0 || device->getActiveConfigDescriptor (config) < 0)
        return 0;

    // The driver has it again, or something else holds it now (another panel or ko40ctl
    // run that is using it): nothing to mend.
    const int active = handle->kernelDriverActive (CONTROL_INTERFACE);
    if (active != 0)
    {
        if (active == 1)
            removeMarker();
        return 0;
    }

    usb_audio_claim claim;
    if (takeOver (*handle, config, portPath, claim) != USB_REFUSAL_NONE)
        return 0;

    return usb_release_audio_interfaces (*handle, claim) == 0 ? 1 : -1;
}
