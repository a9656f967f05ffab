#pragma once

#include "VirtualDevice/VirtualKo40.h"

#include <memory>
#include <string>

/** Presents virtual Ko40s as USB devices of a umockdev testbed: their descriptors in the fake
    sysfs, their device nodes answering the usbfs requests libusb makes. Only works in a process
    started under umockdev-wrapper.

    The harness follows each device on and off the bus as the kernel would: when it leaves (an
    unplug, a reset into or out of DFU mode) a "remove" uevent goes out and what it had not
    answered ends with -ESHUTDOWN; when it comes back it is announced at a new address on the
    same port, with the descriptors of its present mode. A node of an earlier arrival answers
    every request with ENODEV once what was submitted to it has been reaped.

    Each device's host side follows the kernel's rules for its interfaces (LinuxUsbHost):
    claims per open file, the sound driver's bindings, and usbfs's check of every request.

    A device that does not answer (VirtualKo40::setUnresponsive, or a transfer it fails with
    LIBUSB_ERROR_TIMEOUT) keeps the URB until libusb's own time-out discards it. */
class UsbfsHarness
{
public:
    UsbfsHarness();
    ~UsbfsHarness();

    /** Puts the device on port N of bus 1 (a new port each time) and follows it from now on;
        returns the port's sysfs path, which stays the same across the device's arrivals. */
    std::string add (std::shared_ptr<VirtualKo40> device);

    /** Unplugs the device on this port. */
    void remove (const std::string& sysfsPath);

    /** Unplugs the device on this port when a program next claims this interface of it: the
        claim finds it gone, as when the cable comes out between two of a program's claims. */
    void removeAtClaim (const std::string& sysfsPath, int interfaceNumber);

    /** Whether arrivals and departures are announced as udev's daemon announces them (the
        default). Without the announcements, libusb's kept device lists stop following the bus,
        as where no udev daemon runs (a container, a minimal system); a fresh scan still finds
        what is there. */
    void setAnnouncing (bool announcing);

    /** The kernel releases a closed file's interface claims at once; umockdev tells the harness
        of a closed file only when asked. It asks before every request; a test that looks at the
        host's state after a program closed the device (or ended) asks here first. */
    void releaseClosedFiles();
    // (umockdev 0.17 never sees the end of a process killed in the middle of a request: tests
    // end a process while it waits for input.)

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
