#pragma once

#include "VirtualDevice/VirtualKo40.h"

#include <memory>
#include <string>

/** Presents virtual Ko40s as USB devices of a umockdev testbed: their descriptors in the fake
    sysfs, their device nodes answering the usbfs requests libusb makes. Only works in a process
    started under umockdev-wrapper. */
class UsbfsHarness
{
public:
    UsbfsHarness();
    ~UsbfsHarness();

    /** Adds a device on bus 1 at the next free address; returns its sysfs path. */
    std::string add (std::shared_ptr<VirtualKo40> device);
    /** Takes the device away the way the kernel announces it: a remove event, then the node goes. */
    void remove (const std::string& sysfsPath);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
