#pragma once

#include "UsbBackend.h"

#include <cstdint>
#include <functional>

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
int find_usb_device (unsigned index, int vid, int pid);
int enter_dfu_mode (int vid, int pid);
int revert_to_factory();
int exit_dfu_mode();
int close_usb();
int write_dfu_image (const char* path);

/** The waits while the device re-enumerates go through this, so tests need not sleep. */
using DfuSleepFunction = std::function<void (int seconds)>;
void dfu_set_sleep_function (DfuSleepFunction sleeper);
void dfu_sleep (int seconds);
