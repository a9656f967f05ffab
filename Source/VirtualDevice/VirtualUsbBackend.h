#pragma once

#include "USB/UsbBackend.h"
#include "VirtualKo40.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/** A USB bus that holds virtual Ko40s: the backend of the program's virtual mode and of the
    tests. Devices plugged in here enumerate, open, claim and answer transfers through the same
    seam as hardware does through libusb. */
class VirtualUsbBackend : public usb::UsbBackend
{
public:
    VirtualUsbBackend();
    ~VirtualUsbBackend() override;

    /** Puts a device on the bus (a new default Ko40 when none is given) and returns it. */
    std::shared_ptr<VirtualKo40> plug (std::shared_ptr<VirtualKo40> device = nullptr);
    void unplug (VirtualKo40& device);

    /** Every device that was plugged in here, on the bus or not. */
    std::vector<std::shared_ptr<VirtualKo40>> getDevices() const;

    /** The virtual backend the seam uses now, or null when another is installed. */
    static VirtualUsbBackend* getInstalled();

    /** Balance of init() and exit() calls: zero when every user let go. */
    int getInitCount() const;

    /** A bus without hot-plug events, as on systems where libusb cannot deliver them. */
    void setHotplugSupported (bool supported);

    int init() override;
    void exit() override;
    int getDeviceList (usb::DeviceList& result) override;
    std::unique_ptr<usb::HotplugRegistration> registerHotplug (uint16_t vid, uint16_t pid, usb::HotplugCallback callback, int& status) override;

private:
    struct Watcher;
    class Registration;
    void connectionChanged (const std::shared_ptr<VirtualKo40>& device, bool connected);
    void removeWatcher (const std::shared_ptr<Watcher>& watcher);

    mutable std::mutex lock;
    std::vector<std::shared_ptr<VirtualKo40>> devices;
    std::vector<std::shared_ptr<Watcher>> watchers;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    int initCount = 0;
    std::atomic<bool> hotplugSupported { true };
};
