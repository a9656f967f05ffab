#include "DfuRequests.h"

#include <chrono>
#include <cstdio>
#include <thread>

std::unique_ptr<usb::DeviceHandle> dfu_devh;
int XMOS_DFU_IF = 0;

namespace
{
constexpr uint8_t REQUEST_TYPE_CLASS_OUT = 0x21; // host-to-device, class, interface
constexpr uint8_t REQUEST_TYPE_CLASS_IN = 0xA1; // device-to-host, class, interface
constexpr uint8_t DFU_INTERFACE_CLASS = 0xFE;
constexpr uint8_t DFU_INTERFACE_SUBCLASS = 0x01;

bool libusbInitialised = false;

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

bool isDfuInterface (const std::vector<usb::InterfaceSetting>& alternates)
{
    return ! alternates.empty()
           && alternates[0].bInterfaceClass == DFU_INTERFACE_CLASS
           && alternates[0].bInterfaceSubClass == DFU_INTERFACE_SUBCLASS;
}

/** Closes an open file on every path out of the image download. */
struct FileCloser
{
    void operator() (FILE* file) const { std::fclose (file); }
};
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
    const auto device = usb::findDevice (index, (unsigned) vid, (unsigned) pid);
    if (device == nullptr || device->open (dfu_devh) < 0)
        return -1;

    usb::ConfigDescriptor config;
    if (device->getActiveConfigDescriptor (config) < 0)
    {
        XMOS_DFU_IF = 0;
        return 0;
    }

    for (size_t i = 0; i < config.interfaces.size(); ++i)
        if (isDfuInterface (config.interfaces[i]))
            XMOS_DFU_IF = (int) i;

    return 0;
}

int enter_dfu_mode (int vid, int pid)
{
    std::printf ("... Detaching device from application mode\n");
    xmos_dfu_resetintodfu (XMOS_DFU_IF);

    if (dfu_devh != nullptr)
        dfu_devh->releaseInterface (XMOS_DFU_IF);
    dfu_devh.reset();

    dfu_sleep (10); // the device re-enumerates in DFU mode meanwhile

    if (find_usb_device (0, vid, pid) < 0)
    {
        std::fprintf (stderr, "Could not find/open device\n");
        return -1;
    }

    if (dfu_devh->claimInterface (0) < 0)
    {
        std::fprintf (stderr, "Error claiming interface 0\n");
        return -1;
    }

    std::printf ("... DFU firmware upgrade device opened\n");
    return 0;
}

int revert_to_factory()
{
    std::printf ("... Reverting device to factory image\n");
    const int result = xmos_dfu_revertfactory();
    if (result < 0)
        return result;

    dfu_sleep (2);
    return 0;
}

int exit_dfu_mode() { return xmos_dfu_resetfromdfu (XMOS_DFU_IF); }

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

int write_dfu_image (const char* path)
{
    std::unique_ptr<FILE, FileCloser> file (std::fopen (path, "rb"));
    if (file == nullptr)
    {
        std::fprintf (stderr, "Error: Failed to open input data file.\n");
        return -1;
    }

    if (std::fseek (file.get(), 0, SEEK_END) != 0)
    {
        std::fprintf (stderr, "Error: Failed to discover input data file size.\n");
        return -1;
    }

    const long size = std::ftell (file.get());
    if (size < 0 || std::fseek (file.get(), 0, SEEK_SET) != 0)
    {
        std::fprintf (stderr, "Error: Failed to input file pointer.\n");
        return -1;
    }

    const long fullBlocks = size / DFU_BLOCK_SIZE;
    const long remainder = size % DFU_BLOCK_SIZE;
    std::printf ("... Downloading image (%s) to device\n", path);

    unsigned char block[DFU_BLOCK_SIZE];
    unsigned char status = 0, state = 0, string = 0;
    unsigned int pollTimeout = 0;
    int blockNumber = 0;

    const auto sendBlock = [&] (size_t bytes)
    {
        std::fill (std::begin (block), std::end (block), (unsigned char) 0); // the last block is padded with zeros
        std::fread (block, 1, bytes, file.get());
        dfu_download (0, blockNumber++, DFU_BLOCK_SIZE, block);
        dfu_getStatus (0, &status, &pollTimeout, &state, &string);
    };

    for (long i = 0; i < fullBlocks; ++i)
        sendBlock (DFU_BLOCK_SIZE);

    if (remainder > 0)
        sendBlock ((size_t) remainder);

    // An empty block ends the image.
    dfu_download (0, 0, 0, nullptr);
    dfu_getStatus (0, &status, &pollTimeout, &state, &string);

    std::printf ("... Download complete\n");
    return 0;
}

//==============================================================================
void dfu_set_sleep_function (DfuSleepFunction sleeper) { sleepFunction = std::move (sleeper); }

void dfu_sleep (int seconds)
{
    if (sleepFunction)
        sleepFunction (seconds);
    else
        std::this_thread::sleep_for (std::chrono::seconds (seconds));
}
