#pragma once

#include "VirtualDevice/VirtualKo40.h"

#include <memory>
#include <string>

/*  A Linux computer with the virtual Ko40 plugged in and its stock sound driver loaded, seen as
    the take-over sees it: which driver holds each interface, and which sound cards the driver
    built. One is our model of the kernel (LinuxUsbHost behind umockdev's usbfs), the other the
    real kernel (Debian's, in the kernel rig, the Ko40 on its bus through USB/IP). The take-over
    cases run against both and must come out the same, so a model that strays fails a test.
*/
class LinuxComputer
{
public:
    virtual ~LinuxComputer() = default;

    /** "model" or "kernel", for test messages. */
    virtual std::string getName() const = 0;

    virtual VirtualKo40& getKo40() = 0;

    /** The driver that holds an interface: "snd-usb-audio", "usbfs" (a program's claim), or
        empty for none. */
    virtual std::string driverOf (int interfaceNumber) = 0;

    /** The sound driver has the Ko40 whole: interface 0 and every streaming interface, for a live
        card with its playback and capture streams. */
    virtual bool soundCardIsWhole() = 0;

    /** Sound cards the driver has built for the Ko40 since this computer was set up: one per
        probe of interface 0 that bound. */
    virtual int getCardsBuilt() = 0;

    /** Requests usbfs sent to an interface nobody had claimed, claiming it on their behalf (the
        kernel's "did not claim interface N before use"). */
    virtual int getUnclaimedUses() = 0;

    /** Another program takes this interface from whichever driver has it, and keeps it until
        the computer goes. Returns false when it could not. */
    virtual bool claimForAnotherProgram (int interfaceNumber) = 0;

    /** The cable comes out, and goes back in; plugIn() returns once the sound driver has had its
        chance to bind. */
    virtual void unplug() = 0;
    virtual void plugIn() = 0;

    /** The sound driver's module is loaded (it binds an interface 0 nobody holds, as udev has it
        loaded at the first plug-in after boot) or taken out (it lets go of everything). */
    virtual void setSoundDriverLoaded (bool loaded) = 0;

    /** The Ko40 is reset (USBDEVFS_RESET from another program, or the kernel's own recovery). */
    virtual void reset() = 0;

    /** Waits until the kernel has released what closed files and ended processes held. */
    virtual void settle() = 0;

    /** The Ko40 as the computer enumerated it: where it is not on the bus, -1 as its release. */
    struct Enumerated
    {
        enum Mode
        {
            absent,
            configuring, // on the bus, its interfaces not there yet
            application,
            firmwareUpdate
        };

        Mode mode = absent;
        int release = -1;
    };
    virtual Enumerated enumerated() = 0;

    /** From now on the kernel's announcements of devices that come and go reach no program, as
        where no udev daemon runs (a container, a minimal system): libusb's kept device lists stop
        following the bus. */
    virtual void withholdUdevAnnouncements() = 0;

    /** Every interface's driver and the Ko40's cards, for test messages. */
    virtual std::string describe() = 0;

    /** The computer the tests run on, with a Ko40 made with these options: the real kernel in
        the kernel rig, the model anywhere else (then the process must run under
        umockdev-wrapper). */
    static std::unique_ptr<LinuxComputer> create (const VirtualKo40::Options& options = {});
};
