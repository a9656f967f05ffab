#include "UsbTakeOver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include <unistd.h>

namespace
{
constexpr int CONTROL_INTERFACE = 0;
constexpr uint8_t AUDIO_CLASS = 0x01;
constexpr const char* USBFS_DRIVER = "usbfs"; // what the kernel calls a program's claim

std::string markerPath; // where the markers go, and an older version's marker
std::string ownMarker; // this process's

/** When a process started, in clock ticks since boot (field 22 of /proc/PID/stat): with the
    process id, it names one process, never a later one given the same id. Nothing for a process
    that is gone or has ended and waits to be reaped. */
std::optional<unsigned long long> startTimeOf (const std::string& pid)
{
    std::string stat;
    if (FILE* file = std::fopen (("/proc/" + pid + "/stat").c_str(), "r"))
    {
        char buffer[1024];
        const auto length = std::fread (buffer, 1, sizeof (buffer), file);
        stat.assign (buffer, length);
        std::fclose (file);
    }

    // The name (field 2) may hold spaces and parentheses; the fields after its last ')' do not.
    const auto nameEnd = stat.rfind (')');
    if (nameEnd == std::string::npos)
        return std::nullopt;

    std::istringstream fields (stat.substr (nameEnd + 1));
    std::string field;
    fields >> field; // 3: the state
    if (field.empty() || field == "Z" || field == "X")
        return std::nullopt;
    for (int number = 4; number < 22; ++number)
        fields >> field;

    unsigned long long startTime = 0;
    if (! (fields >> startTime))
        return std::nullopt;
    return startTime;
}

/** Written beside and renamed over, so a crash leaves the old marker or the new one. False, and
    said why, when it could not be written. */
bool writeMarker (const std::string& portPath)
{
    if (markerPath.empty())
        return true;

    std::error_code ignored;
    std::filesystem::create_directories (std::filesystem::path (markerPath).parent_path(), ignored);

    int error = ESRCH; // no start time of its own to name the marker by
    if (! ownMarker.empty())
    {
        const auto temporary = ownMarker + ".new";
        error = 0;
        if (FILE* file = std::fopen (temporary.c_str(), "w"))
        {
            if (std::fprintf (file, "%s\n", portPath.c_str()) < 0)
                error = errno;
            if (std::fclose (file) != 0 && error == 0)
                error = errno;
            if (error == 0 && std::rename (temporary.c_str(), ownMarker.c_str()) != 0)
                error = errno;
            if (error != 0)
                std::remove (temporary.c_str());
        }
        else
        {
            error = errno;
        }
    }

    if (error != 0)
        std::fprintf (stderr,
                      "ERROR: The Ko40 is not taken over: its marker %s cannot be written (%s), and without it a crash would leave the Ko40 without sound\n",
                      (ownMarker.empty() ? markerPath : ownMarker).c_str(),
                      std::strerror (error));
    return error == 0;
}

void removeMarker()
{
    if (! ownMarker.empty())
        std::remove (ownMarker.c_str());
}

/** The first line of a marker. */
std::string readPortPath (const std::string& path)
{
    std::string portPath;
    if (FILE* file = std::fopen (path.c_str(), "r"))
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

bool isNumber (const std::string& text)
{
    return ! text.empty() && std::all_of (text.begin(), text.end(), [] (char c)
                                          { return c >= '0' && c <= '9'; });
}

/** Whether a file beside the markers is one whose owner is gone: an older version's marker,
    which names no owner (the base name alone), or one whose process has ended. A running
    program's marker, this one's included, is left to it. */
bool isLeftOver (const std::string& name, const std::string& baseName)
{
    if (name == baseName)
        return true;

    // ".PID.START", nothing else (not a marker being written).
    if (name.rfind (baseName + ".", 0) != 0)
        return false;
    const auto owner = name.substr (baseName.size() + 1);
    const auto dot = owner.find ('.');
    if (dot == std::string::npos)
        return false;
    const auto pid = owner.substr (0, dot), startTime = owner.substr (dot + 1);
    if (! isNumber (pid) || ! isNumber (startTime))
        return false;

    const auto running = startTimeOf (pid);
    return ! running || std::to_string (*running) != startTime;
}

std::vector<std::string> markersLeftOver()
{
    const std::filesystem::path base (markerPath);
    std::vector<std::string> result;

    std::error_code error;
    for (std::filesystem::directory_iterator it (base.parent_path(), error), end; ! error && it != end; it.increment (error))
    {
        std::error_code notAFile;
        if (it->is_regular_file (notAFile) && isLeftOver (it->path().filename().string(), base.filename().string()))
            result.push_back (it->path().string());
    }

    std::sort (result.begin(), result.end());
    return result;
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

/** The driver that holds an interface; empty for none, or when that cannot be told. */
std::string driverOf (usb::DeviceHandle& handle, int interfaceNumber)
{
    std::string name;
    return handle.kernelDriverName (interfaceNumber, name) == LIBUSB_SUCCESS ? name : std::string();
}

/** Before anything is detached: the interfaces besides 0 that interface 0's driver holds (those
    its association names, MIDI ones too), which go with it and must be its own again at the
    give-back. An audio interface another program holds refuses the take-over here: the card
    would come back without it, after a drop-out for nothing. */
int lookBeforeTakingOver (usb::DeviceHandle& handle, const usb::ConfigDescriptor& config, std::vector<int>& soundDriverInterfaces)
{
    const auto soundDriver = driverOf (handle, CONTROL_INTERFACE);
    if (soundDriver == USBFS_DRIVER)
        return USB_REFUSAL_HELD_BY_PROGRAM;

    for (const auto& alternates : config.interfaces)
    {
        if (alternates.empty() || alternates[0].bInterfaceNumber == CONTROL_INTERFACE)
            continue;

        const int number = alternates[0].bInterfaceNumber;
        const auto driver = driverOf (handle, number);
        if (driver == USBFS_DRIVER && alternates[0].bInterfaceClass == AUDIO_CLASS)
            return USB_REFUSAL_HELD_BY_PROGRAM;
        if (! soundDriver.empty() && driver == soundDriver)
            soundDriverInterfaces.push_back (number);
    }
    return USB_REFUSAL_NONE;
}

/** Interface 0 from its kernel driver in one step, then the other interfaces that driver holds. */
int takeOver (usb::DeviceHandle& handle, const usb::ConfigDescriptor& config, const std::string& portPath, usb_audio_claim& claim)
{
    std::vector<int> soundDriverInterfaces;
    if (const int refusal = lookBeforeTakingOver (handle, config, soundDriverInterfaces); refusal != USB_REFUSAL_NONE)
        return refusal;

    // Before anything is detached: a run that ends without giving back leaves this behind, and
    // without it nothing could mend that.
    if (! writeMarker (portPath))
        return USB_REFUSAL_NO_MARKER;

    handle.setAutoDetachKernelDriver (true);
    if (const int result = handle.claimInterface (CONTROL_INTERFACE); result != LIBUSB_SUCCESS)
    {
        handle.setAutoDetachKernelDriver (false);
        removeMarker();
        return refusalFor (result);
    }

    claim.claimed = claim.takenOver = true;

    // The driver's card is down now, but the interfaces it took for it stay bound to it until
    // they are taken too; only free ones join the card that comes back at the give-back.
    for (int other : soundDriverInterfaces)
    {
        if (const int result = handle.claimInterface (other); result != LIBUSB_SUCCESS)
        {
            std::fprintf (stderr, "ERROR: Cannot claim the Ko40's interface %d (%s)\n", other, libusb_error_name (result));
            usb_release_audio_interfaces (handle, claim);
            return refusalFor (result);
        }
        claim.soundDriverInterfaces.push_back (other);
    }

    return USB_REFUSAL_NONE;
}

bool soundDriverHolds (usb::DeviceHandle& handle, const std::vector<int>& interfaces)
{
    if (handle.kernelDriverActive (CONTROL_INTERFACE) != 1)
        return false;

    for (int other : interfaces)
        if (handle.kernelDriverActive (other) != 1)
            return false;
    return true;
}
} // namespace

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
        // A sound driver loaded while it was ours passed it by (the first plug-in after boot
        // loads it): it may bind now. No driver that wants it is no fault.
        if (handle.releaseInterface (CONTROL_INTERFACE) == LIBUSB_SUCCESS)
            handle.attachKernelDriver (CONTROL_INTERFACE);
        return 0;
    }

    // The driver's other interfaces must be free when interface 0 goes back, or the card it
    // builds then has no streams.
    for (auto it = held.soundDriverInterfaces.rbegin(); it != held.soundDriverInterfaces.rend(); ++it)
        handle.releaseInterface (*it);

    // With the automatic detach on, this release also lets the driver probe interface 0.
    if (handle.releaseInterface (CONTROL_INTERFACE) == LIBUSB_ERROR_NO_DEVICE)
    {
        removeMarker(); // unplugged: the driver binds it afresh when it comes back
        return 0;
    }

    if (! soundDriverHolds (handle, held.soundDriverInterfaces))
    {
        // Once more, from a clean start: the driver lets go of everything, then probes again.
        handle.detachKernelDriver (CONTROL_INTERFACE);
        for (int other : held.soundDriverInterfaces)
            handle.detachKernelDriver (other);
        handle.attachKernelDriver (CONTROL_INTERFACE);

        if (! soundDriverHolds (handle, held.soundDriverInterfaces))
        {
            std::fprintf (stderr, "ERROR: The sound driver did not take the Ko40 back: unplug it and plug it in again\n");
            return -1;
        }
    }

    removeMarker();
    return 0;
}

void usb_set_take_over_marker (const std::string& path)
{
    markerPath = path;
    ownMarker.clear();
    if (const auto startTime = startTimeOf ("self"); startTime && ! path.empty())
        ownMarker = path + "." + std::to_string (::getpid()) + "." + std::to_string (*startTime); // "taken-over.1234.56789"
}

namespace
{
/** Gives back the Ko40 one left-over marker names. The marker goes once nothing is left to mend;
    it stays while another program holds the Ko40, or when it could not be given back. */
int giveBackLeftOver (const std::string& marker, unsigned vid, unsigned pid)
{
    const auto portPath = readPortPath (marker);
    if (portPath.empty())
    {
        std::remove (marker.c_str());
        return 0;
    }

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
        std::remove (marker.c_str());
        return 0;
    }

    std::unique_ptr<usb::DeviceHandle> handle;
    usb::ConfigDescriptor config;
    if (device->open (handle) < 0 || device->getActiveConfigDescriptor (config) < 0)
        return 0;

    // The driver has it again, or something else holds it now: nothing to mend, or not yet.
    const int active = handle->kernelDriverActive (CONTROL_INTERFACE);
    if (active != 0)
    {
        if (active == 1)
            std::remove (marker.c_str());
        return 0;
    }

    // usbfs reports no kernel driver for another program's claim either; that program's claim
    // refuses ours, and the marker waits for the next start.
    usb_audio_claim claim;
    const int refusal = takeOver (*handle, config, portPath, claim);
    if (! claim.claimed)
    {
        if (refusal == USB_REFUSAL_NONE)
            std::remove (marker.c_str()); // it left
        return refusal == USB_REFUSAL_NONE || refusal == USB_REFUSAL_HELD_BY_PROGRAM ? 0 : -1;
    }

    if (usb_release_audio_interfaces (*handle, claim) != 0)
        return -1;
    std::remove (marker.c_str());
    return 1;
}
} // namespace

int usb_give_back_left_over (unsigned vid, unsigned pid)
{
    if (markerPath.empty())
        return 0;

    const auto markers = markersLeftOver();
    if (markers.empty())
        return 0;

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

    int result = 0;
    for (const auto& marker : markers)
    {
        const int given = giveBackLeftOver (marker, vid, pid);
        result = result < 0 || given < 0 ? -1 : std::max (result, given);
    }
    return result;
}
