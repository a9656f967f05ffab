#pragma once

#include "UsbBackend.h"

namespace usb
{
/** The seam over libusb's default context: the backend for real hardware. Hot-plug events are
        pumped from libusb's poll descriptors on the JUCE message thread. */
class LibUsbBackend : public UsbBackend
{
public:
    int init() override;
    void exit() override;
    int getDeviceList (DeviceList& result) override;
    int scanDeviceList (DeviceList& result) override;
    std::unique_ptr<HotplugRegistration> registerHotplug (uint16_t vid, uint16_t pid, HotplugCallback callback, int& status) override;
};
} // namespace usb
