#include "DfuRequests.h"
#include "Files/WholeFile.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

std::unique_ptr<usb::DeviceHandle> dfu_devh;
int XMOS_DFU_IF = DFU_NO_INTERFACE;

namespace
{
constexpr uint8_t REQUEST_TYPE_CLASS_OUT = 0x21; // host-to-device, class, interface
constexpr uint8_t REQUEST_TYPE_CLASS_IN = 0xA1; // device-to-host, class, interface
constexpr uint8_t DFU_INTERFACE_CLASS = 0xFE;
constexpr uint8_t DFU_INTERFACE_SUBCLASS = 0x01;
constexpr uint8_t DFU_INTERFACE_PROTOCOL_DFU_MODE = 0x02; // 0x01 is the run-time (application) protocol

bool libusbInitialised = false;

// Whether the device find_usb_device opened was in DFU mode: its interface 0 the DFU interface.
bool openedInDfuMode = false;

DfuSleepFunction sleepFunction;

int dfuOut (uint8_t bRequest, uint16_t wValue, uint16_t wIndex, unsigned char* data, uint16_t wLength)
{
    if (dfu_devh == nullptr)
        return LIBUSB_ERROR_NO_DEVICE;
    return dfu_devh->controlTransfer (REQUEST_TYPE_CLASS_OUT, bRequest, wValue, wIndex, data, wLength, usb::dfuTimeoutMs);
}

int dfuIn (uint8_t bRequest, uint16_t wValue, uint16_t wIndex, unsigned char* data, uint16_t wLength)
{
    if (dfu_devh == nullptr)
        return LIBUSB_ERROR_NO_DEVICE;
    return dfu_devh->controlTransfer (REQUEST_TYPE_CLASS_IN, bRequest, wValue, wIndex, data, wLength, usb::dfuTimeoutMs);
}

constexpr uint8_t DFU_INTERFACE_PROTOCOL_RUNTIME = 0x01;

bool isDfuInterface (const std::vector<usb::InterfaceSetting>& alternates)
{
    return ! alternates.empty()
           && alternates[0].bInterfaceClass == DFU_INTERFACE_CLASS
           && alternates[0].bInterfaceSubClass == DFU_INTERFACE_SUBCLASS
           && (alternates[0].bInterfaceProtocol == DFU_INTERFACE_PROTOCOL_RUNTIME || alternates[0].bInterfaceProtocol == DFU_INTERFACE_PROTOCOL_DFU_MODE);
}

/** In DFU mode the DFU interface, with the DFU-mode protocol, is interface 0. */
bool isInDfuMode (const usb::ConfigDescriptor& config)
{
    return ! config.interfaces.empty() && isDfuInterface (config.interfaces[0])
           && config.interfaces[0][0].bInterfaceProtocol == DFU_INTERFACE_PROTOCOL_DFU_MODE;
}

int openDevice (usb::Device& device)
{
    openedInDfuMode = false;
    if (device.open (dfu_devh) < 0)
        return -1;

    // Found afresh on every open: a number kept from another device, or 0 by default, would send
    // the reset to the Audio Control interface.
    XMOS_DFU_IF = DFU_NO_INTERFACE;
    usb::ConfigDescriptor config;
    if (device.getActiveConfigDescriptor (config) < 0)
        return 0;

    for (const auto& alternates : config.interfaces)
        if (isDfuInterface (alternates))
            XMOS_DFU_IF = alternates[0].bInterfaceNumber;

    openedInDfuMode = isInDfuMode (config);
    return 0;
}

bool hasIds (usb::Device& device, int vid, int pid)
{
    usb::DeviceDescriptor descriptor;
    return device.getDeviceDescriptor (descriptor) == LIBUSB_SUCCESS && descriptor.idVendor == vid && descriptor.idProduct == pid;
}

/** What one look at the bus saw of the device. */
struct Sighting
{
    enum Kind
    {
        absent,
        inOtherMode, // or in no mode yet: the kernel may still be configuring it
        inWantedMode
    };

    Kind kind = absent;
    std::shared_ptr<usb::Device> device;
};

Sighting lookForDevice (int vid, int pid, bool dfuMode)
{
    Sighting sighting;
    usb::DeviceList list;
    if (usb::getBackend().scanDeviceList (list) < 0)
        return sighting;

    for (auto& device : list)
    {
        if (! hasIds (*device, vid, pid))
            continue;

        usb::ConfigDescriptor config;
        if (device->getActiveConfigDescriptor (config) == LIBUSB_SUCCESS && isInDfuMode (config) == dfuMode)
            return { Sighting::inWantedMode, device };
        sighting.kind = Sighting::inOtherMode;
    }
    return sighting;
}

/** Looks for the device in the wanted mode, with a fresh scan of the bus every poll interval, for
    at most `timeoutMs`, and returns the last look; 0 looks once, at once. A device that restarts
    is away for longer than one interval, so the first look waits one. */
Sighting waitForDevice (int vid, int pid, bool dfuMode, int timeoutMs)
{
    for (int waited = 0;;)
    {
        if (waited < timeoutMs)
        {
            dfu_sleep (DFU_POLL_INTERVAL_MS);
            waited += DFU_POLL_INTERVAL_MS;
        }
        auto sighting = lookForDevice (vid, pid, dfuMode);
        if (sighting.kind == Sighting::inWantedMode || waited >= timeoutMs || juce::Thread::currentThreadShouldExit())
            return sighting;
    }
}

} // namespace

//==============================================================================
int dfu_detach (int intf, int timeout) { return dfuOut (DFU_DETACH, (uint16_t) timeout, (uint16_t) intf, nullptr, 0); }

int dfu_download (int intf, int block, int size, unsigned char* data)
{
    std::printf ("... Downloading block number %d size %d\r", block, size);
    std::fflush (stdout);
    return dfuOut (DFU_DNLOAD, (uint16_t) block, (uint16_t) intf, data, (uint16_t) size);
}

int dfu_upload (int intf, int block, int size, unsigned char* data)
{
    return dfuIn (DFU_UPLOAD, (uint16_t) block, (uint16_t) intf, data, (uint16_t) size);
}

int dfu_getStatus (int intf, unsigned char* status, unsigned int* pollTimeout, unsigned char* state, unsigned char* string)
{
    unsigned char reply[6] = {};
    const int result = dfuIn (DFU_GETSTATUS, 0, (uint16_t) intf, reply, sizeof (reply));

    *status = reply[0]; // bStatus
    *pollTimeout = (unsigned int) (reply[1] | (reply[2] << 8) | (reply[3] << 16)); // bwPollTimeout
    *state = reply[4]; // bState
    *string = reply[5]; // iString
    return result;
}

int dfu_clrStatus (int intf) { return dfuOut (DFU_CLRSTATUS, 0, (uint16_t) intf, nullptr, 0); }

int dfu_getState (int intf, unsigned char* state) { return dfuIn (DFU_GETSTATE, 0, (uint16_t) intf, state, 1); }

int dfu_abort (int intf) { return dfuOut (DFU_ABORT, 0, (uint16_t) intf, nullptr, 0); }

int xmos_dfu_resetdevice() { return dfuOut (XMOS_DFU_RESETDEVICE, 0, 0, nullptr, 0); }

int xmos_dfu_revertfactory() { return dfuOut (XMOS_DFU_REVERTFACTORY, 0, 0, nullptr, 0); }

int xmos_dfu_resetintodfu (int intf) { return dfuOut (XMOS_DFU_RESETINTODFU, 0, (uint16_t) intf, nullptr, 0); }

int xmos_dfu_resetfromdfu (int intf) { return dfuOut (XMOS_DFU_RESETFROMDFU, 0, (uint16_t) intf, nullptr, 0); }

int xmos_dfu_save_state (int intf)
{
    dfuOut (XMOS_DFU_SAVESTATE, 0, (uint16_t) intf, nullptr, 0);
    std::printf ("Save state command sent\n");
    return 0;
}

int xmos_dfu_restore_state (int intf)
{
    const int result = dfuOut (XMOS_DFU_RESTORESTATE, 0, (uint16_t) intf, nullptr, 0);
    std::printf ("Restore state command sent\n");
    return result;
}

//==============================================================================
int init_usb()
{
    if (usb::getBackend().init() < 0)
    {
        std::fprintf (stderr, "failed to initialise libusb\n");
        return -1;
    }
    libusbInitialised = true;
    return 0;
}

int find_usb_device (unsigned index, int vid, int pid)
{
    openedInDfuMode = false;
    usb::DeviceList list;
    if (usb::getBackend().scanDeviceList (list) < 0)
        return -1;

    unsigned found = 0;
    for (auto& device : list)
        if (hasIds (*device, vid, pid) && found++ == index)
            return openDevice (*device);
    return -1;
}

int enter_dfu_mode (int vid, int pid)
{
    // A unit an interrupted update left in DFU mode refuses the reset into it: it is used as it is.
    if (! openedInDfuMode)
    {
        if (XMOS_DFU_IF == DFU_NO_INTERFACE)
        {
            std::fprintf (stderr, "The device has no DFU interface\n");
            return DFU_ERROR_NO_INTERFACE;
        }

        // Claimed first, so that usbfs need not claim it on the request's behalf.
        if (dfu_devh == nullptr || dfu_devh->claimInterface (XMOS_DFU_IF) < 0)
        {
            std::fprintf (stderr, "Error claiming interface %d\n", XMOS_DFU_IF);
            return DFU_ERROR_INTERFACE_BUSY;
        }

        std::printf ("... Detaching device from application mode\n");
        const int reset = xmos_dfu_resetintodfu (XMOS_DFU_IF);

        dfu_devh->releaseInterface (XMOS_DFU_IF);
        dfu_devh.reset();

        // A stall is the unit's refusal: it stays in its application.
        const auto sighting = waitForDevice (vid, pid, true, reset == LIBUSB_ERROR_PIPE ? 0 : DFU_REENUMERATION_TIMEOUT_MS);
        if (sighting.kind == Sighting::absent)
        {
            std::fprintf (stderr, "Could not find/open device\n");
            return DFU_ERROR_NOT_BACK;
        }

        // A device still in application mode has its audio control interface at 0: the factory
        // revert and the blocks must not go there.
        if (sighting.kind == Sighting::inOtherMode)
        {
            std::fprintf (stderr, "Device did not enter DFU mode\n");
            return DFU_ERROR_MODE_UNCHANGED;
        }

        if (openDevice (*sighting.device) < 0)
        {
            std::fprintf (stderr, "Could not find/open device\n");
            return DFU_ERROR_NOT_OPENED;
        }
    }

    if (dfu_devh == nullptr || dfu_devh->claimInterface (0) < 0)
    {
        std::fprintf (stderr, "Error claiming interface 0\n");
        return DFU_ERROR_NOT_OPENED;
    }

    std::printf ("... DFU firmware upgrade device opened\n");
    return 0;
}

int revert_to_factory()
{
    std::printf ("... Reverting device to factory image\n");
    // dfu_write_image waits for the unit to answer again.
    const int result = xmos_dfu_revertfactory();
    return result < 0 ? result : 0;
}

int exit_dfu_mode() { return xmos_dfu_resetfromdfu (XMOS_DFU_IF); }

int return_to_application (int vid, int pid, int& release)
{
    const int reset = exit_dfu_mode();

    if (dfu_devh != nullptr)
        dfu_devh->releaseInterface (0);
    dfu_devh.reset();

    // A stall is the unit's refusal: it stays in DFU mode.
    const auto sighting = waitForDevice (vid, pid, false, reset == LIBUSB_ERROR_PIPE ? 0 : DFU_REENUMERATION_TIMEOUT_MS);
    if (sighting.kind == Sighting::absent)
        return DFU_ERROR_NOT_BACK;

    usb::DeviceDescriptor descriptor;
    if (sighting.kind != Sighting::inWantedMode || sighting.device->getDeviceDescriptor (descriptor) < 0)
        return DFU_ERROR_MODE_UNCHANGED;

    release = descriptor.bcdDevice;
    return 0;
}

int close_usb()
{
    if (dfu_devh != nullptr)
        dfu_devh->releaseInterface (0);
    dfu_devh.reset();

    if (libusbInitialised)
        usb::getBackend().exit();
    libusbInitialised = false;
    return 0;
}

int dfu_check_image (const char* path, std::vector<unsigned char>& image, std::string& why)
{
    image.clear();

    const std::string tooLarge = "the image is larger than " + std::to_string (DFU_MAX_BLOCKS) + " blocks of "
                                 + std::to_string (DFU_BLOCK_SIZE) + " bytes (" + std::to_string (DFU_MAX_IMAGE_SIZE) + " bytes)";
    std::string bytes;
    int error = 0;

    // Judged on the bytes read, not a size seen before: the file may change meanwhile.
    switch (WholeFile::readAll (path, DFU_MAX_IMAGE_SIZE, bytes, &error))
    {
        case WholeFile::ReadResult::read:
            break;
        case WholeFile::ReadResult::missing:
            why = std::string ("cannot open the file (") + std::strerror (error) + ")";
            return DFU_IMAGE_UNREADABLE;
        case WholeFile::ReadResult::unreadable:
            why = std::string ("cannot read the file (") + std::strerror (error) + ")";
            return DFU_IMAGE_UNREADABLE;
        case WholeFile::ReadResult::folder:
            why = "it is a folder, not a file";
            return DFU_IMAGE_NOT_A_FILE;
        case WholeFile::ReadResult::notAFile:
            why = "it is not a regular file";
            return DFU_IMAGE_NOT_A_FILE;
        case WholeFile::ReadResult::tooLarge:
            why = tooLarge;
            return DFU_IMAGE_TOO_LARGE;
    }

    if (bytes.empty())
    {
        why = "the file is empty";
        return DFU_IMAGE_EMPTY;
    }

    image.assign (bytes.begin(), bytes.end());
    return DFU_IMAGE_OK;
}

int write_dfu_image (const char* path)
{
    // The whole image is checked before the first block goes out: a download cut short leaves
    // the device without a firmware.
    std::vector<unsigned char> image;
    std::string why;
    const int check = dfu_check_image (path, image, why);
    if (check == DFU_IMAGE_UNREADABLE)
    {
        std::fprintf (stderr, "Error: Failed to open input data file.\n");
        return -1;
    }
    if (check != DFU_IMAGE_OK)
    {
        std::fprintf (stderr, "Error: Input data file refused: %s.\n", why.c_str());
        return -1;
    }

    std::printf ("... Downloading image (%s) to device\n", path);

    int block = 0, detail = 0;
    if (dfu_write_image (image, {}, {}, block, detail) != DFU_WRITE_OK)
    {
        std::fprintf (stderr, "Error: the device did not take block %d of the image (%d)\n", block, detail);
        return -1;
    }

    std::printf ("... Download complete\n");
    return 0;
}

int dfu_write_image (const std::vector<unsigned char>& image,
                     const std::function<void (int)>& written,
                     const std::function<bool()>& shouldStop,
                     int& block,
                     int& detail)
{
    constexpr int statusReplySize = 6;
    constexpr unsigned char dfuIdleState = 2, dfuErrorState = 10;

    unsigned char status = 0, state = 0, string = 0;
    unsigned int pollTimeout = 0;
    block = detail = 0;

    // A unit reverting to its factory image answers once it is done.
    bool answered = false;
    for (int waited = 0;; waited += DFU_POLL_INTERVAL_MS)
    {
        const int read = dfu_getStatus (0, &status, &pollTimeout, &state, &string);
        answered = read == statusReplySize;
        if (answered || read == LIBUSB_ERROR_NO_DEVICE || waited >= DFU_REVERT_TIMEOUT_MS || (shouldStop && shouldStop()))
            break;
        dfu_sleep (DFU_POLL_INTERVAL_MS);
    }

    // A unit an earlier attempt left in its error state, or in the middle of a download, takes
    // no new image until that is cleared.
    if (answered && state != dfuIdleState)
    {
        if (state == dfuErrorState)
            dfu_clrStatus (0);
        else
            dfu_abort (0);
    }

    const auto blocks = (image.size() + DFU_BLOCK_SIZE - 1) / DFU_BLOCK_SIZE;
    for (size_t n = 0; n < blocks; ++n)
    {
        block = (int) n;
        if (shouldStop && shouldStop())
            return DFU_WRITE_STOPPED;

        unsigned char bytes[DFU_BLOCK_SIZE] = {}; // the last block is padded with zeros
        const size_t offset = n * DFU_BLOCK_SIZE;
        std::copy (image.begin() + (long) offset, image.begin() + (long) std::min (image.size(), offset + DFU_BLOCK_SIZE), bytes);

        if (const int sent = dfu_download (0, (int) n, DFU_BLOCK_SIZE, bytes); sent != DFU_BLOCK_SIZE)
        {
            detail = sent;
            return DFU_WRITE_BLOCK_NOT_TAKEN;
        }
        if (dfu_getStatus (0, &status, &pollTimeout, &state, &string) != statusReplySize)
            return DFU_WRITE_STATUS_UNREADABLE;
        if (status != 0)
        {
            detail = status;
            return DFU_WRITE_BLOCK_REFUSED;
        }

        if (written)
            written ((int) n);
    }

    // An empty block ends the image.
    block = (int) blocks;
    if (dfu_download (0, 0, 0, nullptr) != 0 || dfu_getStatus (0, &status, &pollTimeout, &state, &string) != statusReplySize || status != 0)
        return DFU_WRITE_END_REFUSED;

    return DFU_WRITE_OK;
}

//==============================================================================
void dfu_set_sleep_function (DfuSleepFunction sleeper) { sleepFunction = std::move (sleeper); }

void dfu_sleep (int milliseconds)
{
    if (sleepFunction)
    {
        sleepFunction (milliseconds);
        return;
    }

    // In slices, so that a job asked to stop is not held here: its owner waits for it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    for (auto now = std::chrono::steady_clock::now(); now < end && ! juce::Thread::currentThreadShouldExit(); now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for (std::min<std::chrono::steady_clock::duration> (end - now, std::chrono::milliseconds (20)));
}
