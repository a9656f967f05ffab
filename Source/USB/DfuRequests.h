#pragma once

#include "UsbBackend.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/*  Firmware download: USB DFU 1.1 plus the XMOS requests that move the device between its
    application and DFU modes. Used from the firmware job's thread only, while no mixer
    connection and no arrival watcher exist; this module keeps its own device handle.
*/

constexpr uint8_t DFU_DETACH = 0;
constexpr uint8_t DFU_DNLOAD = 1;
constexpr uint8_t DFU_UPLOAD = 2;
constexpr uint8_t DFU_GETSTATUS = 3;
constexpr uint8_t DFU_CLRSTATUS = 4;
constexpr uint8_t DFU_GETSTATE = 5;
constexpr uint8_t DFU_ABORT = 6;
constexpr uint8_t XMOS_DFU_RESETDEVICE = 0xF0;
constexpr uint8_t XMOS_DFU_REVERTFACTORY = 0xF1;
constexpr uint8_t XMOS_DFU_RESETINTODFU = 0xF2;
constexpr uint8_t XMOS_DFU_RESETFROMDFU = 0xF3;
constexpr uint8_t XMOS_DFU_SAVESTATE = 0xF5;
constexpr uint8_t XMOS_DFU_RESTORESTATE = 0xF6;

constexpr int DFU_BLOCK_SIZE = 64;

/** Block numbers travel in 16 bits, so an image has at most this many blocks. */
constexpr long DFU_MAX_BLOCKS = 65536;
constexpr long DFU_MAX_IMAGE_SIZE = DFU_MAX_BLOCKS * DFU_BLOCK_SIZE;

/** Results of dfu_check_image. */
constexpr int DFU_IMAGE_OK = 0;
constexpr int DFU_IMAGE_UNREADABLE = -1;
constexpr int DFU_IMAGE_NOT_A_FILE = -2;
constexpr int DFU_IMAGE_EMPTY = -3;
constexpr int DFU_IMAGE_TOO_LARGE = -4;

/** XMOS_DFU_IF when the opened device has no DFU interface. */
constexpr int DFU_NO_INTERFACE = -1;

/** Failures of enter_dfu_mode and return_to_application. Nothing was sent to the device for
    DFU_ERROR_NO_INTERFACE and DFU_ERROR_INTERFACE_BUSY. */
constexpr int DFU_ERROR_NOT_BACK = -1; // no device with its IDs on the bus when the wait ended
constexpr int DFU_ERROR_NO_INTERFACE = -2;
constexpr int DFU_ERROR_INTERFACE_BUSY = -3;
constexpr int DFU_ERROR_MODE_UNCHANGED = -4; // on the bus, still in the mode it was to leave
constexpr int DFU_ERROR_NOT_OPENED = -5; // in DFU mode, but its interface 0 could not be had

/** The device leaves the bus at a reset into or out of DFU mode and comes back, in the other mode,
    about a second later; after the revert to the factory image it answers its status again once
    the revert is done. It is looked for this often, for at most these times. */
constexpr int DFU_POLL_INTERVAL_MS = 100;
constexpr int DFU_REENUMERATION_TIMEOUT_MS = 10000;
constexpr int DFU_REVERT_TIMEOUT_MS = 2000;

/** The DFU module's device handle and DFU interface number. */
extern std::unique_ptr<usb::DeviceHandle> dfu_devh;
extern int XMOS_DFU_IF;

int dfu_detach (int intf, int timeout);
int dfu_download (int intf, int block, int size, unsigned char* data);
int dfu_upload (int intf, int block, int size, unsigned char* data);
int dfu_getStatus (int intf, unsigned char* status, unsigned int* pollTimeout, unsigned char* state, unsigned char* string);
int dfu_clrStatus (int intf);
int dfu_getState (int intf, unsigned char* state);
int dfu_abort (int intf);
int xmos_dfu_resetdevice();
int xmos_dfu_revertfactory();
int xmos_dfu_resetintodfu (int intf);
int xmos_dfu_resetfromdfu (int intf);
int xmos_dfu_save_state (int intf);
int xmos_dfu_restore_state (int intf);

int init_usb();
/** Opens the index-th device with these IDs, in whichever mode it is, from a fresh scan of the bus. */
int find_usb_device (unsigned index, int vid, int pid);
/** Puts the device find_usb_device opened into DFU mode and opens it there with its interface 0
    claimed: 0, or a DFU_ERROR_ result. A device opened in DFU mode (an interrupted update left it
    there) is used as it is. */
int enter_dfu_mode (int vid, int pid);
int revert_to_factory();
int exit_dfu_mode();
/** Restarts the device from DFU mode and waits until it is back in its application: 0 with the
    release it reports, or DFU_ERROR_NOT_BACK or DFU_ERROR_MODE_UNCHANGED. */
int return_to_application (int vid, int pid, int& release);
int close_usb();
int write_dfu_image (const char* path);

/** Results of dfu_write_image. */
constexpr int DFU_WRITE_OK = 0;
constexpr int DFU_WRITE_BLOCK_NOT_TAKEN = -1; // `detail`: the bytes taken, or the libusb code
constexpr int DFU_WRITE_STATUS_UNREADABLE = -2;
constexpr int DFU_WRITE_BLOCK_REFUSED = -3; // `detail`: the DFU status
constexpr int DFU_WRITE_END_REFUSED = -4;
constexpr int DFU_WRITE_STOPPED = -5;

/** The one block download, for every caller: writes an image, checked beforehand, to the device
    opened in DFU mode (interface 0). Its status is read first, once it answers (a unit reverting
    to its factory image answers when it is done); a unit an earlier attempt left in its error
    state, or in the middle of a download, is cleared; then every block, the last padded with
    zeros, must be taken whole and answered with a whole status of 0, and the empty block that
    ends the image likewise. `written` hears each block number as it is accepted; `shouldStop` is asked before
    each block. On a failure `block` and `detail` say where and what (see above). */
int dfu_write_image (const std::vector<unsigned char>& image,
                     const std::function<void (int block)>& written,
                     const std::function<bool()>& shouldStop,
                     int& block,
                     int& detail);

/** Reads a firmware image whole and checks it, before anything touches the device: a readable
    regular file, not empty, at most DFU_MAX_BLOCKS blocks. Returns DFU_IMAGE_OK with the bytes
    in `image`, or one of the other DFU_IMAGE_ results with the reason, as a sentence fragment,
    in `why`. */
int dfu_check_image (const char* path, std::vector<unsigned char>& image, std::string& why);

/** The pauses between the looks for the device go through this, so tests need not sleep. */
using DfuSleepFunction = std::function<void (int milliseconds)>;
void dfu_set_sleep_function (DfuSleepFunction sleeper);
void dfu_sleep (int milliseconds);
