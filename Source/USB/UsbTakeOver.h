#pragma once

#include "UsbBackend.h"

#include <string>
#include <vector>

/*  Sharing the Ko40 with the computer's sound driver. On Linux the USB audio driver holds the
    Audio Control interface (0) and the Audio Streaming interfaces from the moment the Ko40 is
    plugged in, and the kernel refuses every class request addressed to an interface another
    driver holds. So interface 0 is claimed before anything is sent to it: at once when it is
    free, and, when the sound driver holds it, only with the user's consent, by taking it over.

    The driver hangs its whole sound card off interface 0 and takes the streaming interfaces
    only when it probes that interface. Taking over therefore claims interface 0 and then every
    other interface the driver holds; giving back releases those first and interface 0 last,
    whose release lets the driver probe the whole card again. Nothing is detached when another
    program holds one of the Ko40's audio interfaces. A free interface 0 is offered to the
    kernel's drivers when it is let go, for a sound driver loaded meanwhile.

    While a Ko40 is taken over, a marker file (when a path is set) names where it is plugged in,
    so that a run that ended without giving it back can be mended by the next one. Each process
    has its own marker, named after it, so that a program mends only what a program that has
    ended left behind, never a Ko40 another one holds at the time.
*/

/** Why the connection could not use the Ko40 (usb_claim_audio_interfaces, and
    usb_mixer_connect_refusal for the mixer connection). */
constexpr int USB_REFUSAL_NONE = 0;
/** The sound driver holds the Ko40 and taking it over was not allowed: nothing was detached and
    nothing was sent to it. */
constexpr int USB_REFUSAL_HELD_BY_SOUND_DRIVER = 1;
/** Another program has claimed its control interface or one of its streaming interfaces. */
constexpr int USB_REFUSAL_HELD_BY_PROGRAM = 2;
/** A claim failed for another reason; whatever had been taken was given back. */
constexpr int USB_REFUSAL_CLAIM_FAILED = 3;
/** The computer refused the connection's first mixer request. */
constexpr int USB_REFUSAL_REQUESTS_REFUSED = 4;
/** The take-over's marker could not be written: nothing was detached, as a crash would then
    leave the Ko40 without sound with nothing to mend it. */
constexpr int USB_REFUSAL_NO_MARKER = 5;

/** What a connection holds on its device handle. */
struct usb_audio_claim
{
    bool claimed = false; // interface 0
    bool takenOver = false; // from the sound driver, with the other interfaces it held
    std::vector<int> soundDriverInterfaces; // those others, which it must hold again at the give-back
};

/** Claims interface 0 of the open device, taking the Ko40 over from the sound driver when it
    holds it and `allowTakeOver` says so (the marker then names `portPath`). Returns
    USB_REFUSAL_NONE, with `claim.claimed` set unless the device has left, or why not, with
    nothing held. */
int usb_claim_audio_interfaces (usb::DeviceHandle& handle, const usb::ConfigDescriptor& config, const std::string& portPath, bool allowTakeOver, usb_audio_claim& claim);

/** Lets go of what usb_claim_audio_interfaces took. A Ko40 taken over goes back to the sound
    driver, which is then checked to hold interface 0 and every interface it held before; when
    it does not, interface 0 is detached and attached once more. Returns 0 when the driver has
    the whole Ko40 back (or it has left the bus, or was never taken over), -1 when it could not
    be given back: it must then be unplugged and plugged in again. */
int usb_release_audio_interfaces (usb::DeviceHandle& handle, usb_audio_claim& claim);

/** Where the markers go; empty for none. This process's marker is PATH.PID.START: its process
    id and its start time (which tells it from a later process given the same id), holding the
    Ko40's port path. PATH itself, holding only the port path, is an older version's marker,
    read as one whose owner is gone. */
void usb_set_take_over_marker (const std::string& path);

/** At start: a marker whose owner is gone and that names a Ko40 present with interface 0 held
    by no driver was left by a run that ended without giving it back; that Ko40 is given back
    now. A marker goes once nothing is left to mend; markers of running programs stay theirs.
    Returns 1 when a Ko40 was given back, 0 when there was nothing to do, -1 when one could not
    be given back. */
int usb_give_back_left_over (unsigned vid, unsigned pid);
