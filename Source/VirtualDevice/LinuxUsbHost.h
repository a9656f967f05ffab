#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

/*  What a Linux host does with the interfaces of a USB audio device: which driver holds each one,
    what usbfs lets a program do with them, and which sound card the USB audio driver builds from
    them. The virtual Ko40's hosts (the virtual bus and the tests' usbfs harness) answer through
    it, so that the panel meets the rules it meets on a stock desktop.

    This is our reading of the kernel source, not the kernel:
    - drivers/usb/core/devio.c: claimintf() (a claim fails with EBUSY while any driver, usbfs for
      another program included, holds the interface; claiming one's own again succeeds),
      releaseintf(), checkintf() and check_ctrlrecip() (a class or standard request addressed to
      an interface the program has not claimed makes usbfs claim it there and then, with the
      warning "did not claim interface N before use", and fails with EBUSY when that claim
      fails; vendor requests and requests to the device pass), proc_getdriver() (ENODATA with no
      driver), proc_disconnect_claim() (lets the driver go and claims, unless the driver is the
      one named with USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER), proc_ioctl() (USBDEVFS_DISCONNECT:
      ENODATA with no driver; USBDEVFS_CONNECT: EBUSY while a driver holds it, otherwise
      device_attach(), whose 1 says a driver bound) and usbdev_release() (closing releases the
      claims and binds nothing). usbfs_driver has neither pre_reset/post_reset nor reset_resume.
    - drivers/usb/core/driver.c: usb_driver_release_interface() binds nothing in the released
      interface's place; usb_forced_unbind_intf() marks what it unbinds, and
      usb_unbind_and_rebind_marked_interfaces() lets every marked interface go, then binds them
      afresh in interface order, passing by one that a probe claimed meanwhile
      (usb_driver_claim_interface() clears the mark); usb_resume_interface() marks an interface
      whose driver has no reset_resume.
    - drivers/usb/core/hub.c: usb_reset_device() force-unbinds every interface whose driver lacks
      pre_reset/post_reset, and binds the marked ones afresh after the reset.
    - drivers/base/dd.c: a driver being loaded (__driver_attach()) probes only interfaces that no
      driver, usbfs included, holds (__driver_probe_device(): EBUSY).
    - sound/usb/card.c: the driver matches Audio Control interfaces only (class 1, subclass 1);
      usb_audio_probe() builds a card on the control interface, and snd_usb_create_stream() claims
      each streaming interface for it, skipping one that is claimed already ("skipping, already
      claimed"), so that card has no stream there; it takes only the interfaces its association
      names (snd_usb_create_streams()), and leaves one whose formats do not parse unclaimed.
      usb_audio_disconnect() on the control interface shuts the card down; the streaming
      interfaces, claimed with USB_AUDIO_IFACE_UNUSED, stay bound to the driver, for the dead
      card, until each is let go on its own. usb_audio_driver has reset_resume, not
      pre_reset/post_reset.

    Results are those of the ioctls: 0 (or the CONNECT count) on success, a negative errno.
    Not thread-safe: the device that owns it locks around every call.
*/
class LinuxUsbHost
{
public:
    static constexpr const char* soundDriverName = "snd-usb-audio";
    static constexpr const char* usbfsDriverName = "usbfs";

    // The flags of USBDEVFS_DISCONNECT_CLAIM.
    static constexpr unsigned disconnectClaimIfDriver = 0x01;
    static constexpr unsigned disconnectClaimExceptDriver = 0x02;

    struct Interface
    {
        int number = 0;
        int interfaceClass = 0, interfaceSubClass = 0;
    };

    /** A sound card the driver built: live until its control interface is let go. */
    struct Card
    {
        int number = 0;
        bool live = false;
        std::vector<int> streams; // the streaming interfaces it took at its probe
    };

    /** The device enumerated with these interfaces. Earlier bindings and claims are forgotten;
        the sound driver binds now if it is loaded on this host. */
    void deviceArrived (const std::vector<Interface>& interfaces, bool soundDriverLoaded);
    void deviceLeft();

    /** The sound driver's module is loaded while the device is there (udev loads it at the
        first plug-in after boot): it binds a control interface nobody holds, and passes by one
        a program has claimed. */
    void loadSoundDriver();

    /** The device was reset (USBDEVFS_RESET, or the kernel's error recovery): no driver keeps
        its interfaces across it, so each is let go and bound afresh, and a program's interface 0
        goes to the sound driver. */
    void reset();
    /** The device resumed from a suspend that reset it: the sound driver resumes its own
        interfaces, usbfs cannot, so a program's are let go and bound afresh. */
    void resetResume();

    /** The sound driver's probes take no stream of this interface, as of one its association
        does not name or whose formats do not parse. Kept across arrivals. */
    void leaveOutOfCards (int interfaceNumber) { leftOutOfCards.insert (interfaceNumber); }

    /** The sound driver's next `count` probes fail and bind nothing; a negative count fails
        every one. */
    void failProbes (int count) { failingProbes = count; }

    /** Each probe of the sound driver calls this first, with the device locked, as the kernel
        locks it: a probe talking to a Ko40 that does not answer waits out its time-outs there.
        Empty for none. */
    void setProbeWait (std::function<void()> wait) { probeWait = std::move (wait); }

    /** What each probe of the sound driver that binds sends the device, as far as it changes
        what the device holds; called with the device locked. */
    void setProbeRequests (std::function<void()> requests) { probeRequests = std::move (requests); }

    /** Another program claims this interface through usbfs, as far as the driver lets it. */
    int claimForAnotherProgram (int interfaceNumber);

    //==============================================================================
    // usbfs, for one program's open file (`owner`).
    int getDriver (int interfaceNumber, std::string& name) const;
    int claim (int interfaceNumber, const void* owner);
    int release (int interfaceNumber, const void* owner);
    int disconnectClaim (int interfaceNumber, const void* owner, unsigned flags, const std::string& driver);
    int disconnect (int interfaceNumber);
    int connect (int interfaceNumber);
    /** The check usbfs makes on a control request before it goes to the device. */
    int checkControlRequest (uint8_t bmRequestType, uint16_t wIndex, const void* owner);
    /** The file was closed: its claims go, nothing binds. */
    void closed (const void* owner);

    //==============================================================================
    // What tests look at.

    /** The control interface is the driver's, for a live card that holds every streaming
        interface its probe takes: the device plays and records. */
    bool soundCardIsWhole() const;
    /** Interfaces the driver holds (for whichever card). */
    bool heldBySoundDriver (int interfaceNumber) const;
    const void* claimedBy (int interfaceNumber) const;
    std::vector<Card> getCards() const;
    /** Requests usbfs had to claim an interface for ("did not claim interface N before use"). */
    int getUnclaimedUses() const { return unclaimedUses; }
    /** One line for test messages: every interface's holder and the cards. */
    std::string describe() const;

private:
    enum class Holder
    {
        nobody,
        soundDriver,
        program
    };

    struct Binding
    {
        Interface descriptor;
        Holder holder = Holder::nobody;
        const void* owner = nullptr; // the program's file, when a program holds it
        int card = -1; // the driver's card, when the driver holds it
    };

    static bool isControl (const Interface& i) { return i.interfaceClass == 1 && i.interfaceSubClass == 1; }
    static bool isStreaming (const Interface& i) { return i.interfaceClass == 1 && i.interfaceSubClass == 2; }

    Binding* find (int interfaceNumber);
    const Binding* find (int interfaceNumber) const;
    /** The driver's probe of a control interface: 1 when it bound. */
    int probe (Binding& control);
    void letDriverGo (Binding& binding);
    /** Lets go of whatever holds these interfaces, then binds them afresh. */
    void unbindAndRebind (const std::set<int>& marked);

    std::map<int, Binding> bindings;
    std::map<int, Card> cards;
    int nextCard = 0;
    bool soundDriverLoaded = false;
    std::set<int> leftOutOfCards;
    int failingProbes = 0;
    std::function<void()> probeWait, probeRequests;
    int unclaimedUses = 0;
    const void* const anotherProgram = &anotherProgram;
};
