#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

/*  The Ko40's class requests through the mixer controls that our USB audio driver gives its sound
    card, for when that driver holds the Ko40: the program then reaches the mixer with the sound
    still playing, and takes nothing over.

    Each request of the protocol is one (unit, control selector, channel) of the Audio Control
    interface, and one control of the card stands for it: a request is carried out as a read or a
    write of that control, and answered with the bytes the Ko40 itself would send. Each one goes
    into the USB trace as the transfer it stands for. The driver sends a write to the Ko40 only
    when the value changes, and reads each group of values once: its cache serves the rest.
*/
class AlsaMixerLink
{
public:
    ~AlsaMixerLink();

    /** The sound card of the USB device at this port path ("1-2.3") and configuration, or -1
        when the sound driver made none. While the USB audio driver is still building it (it
        holds the control interface and has not registered the card, or the card's control
        device is not yet open to this user), waits for it, for at most waitMs. */
    static int findCard (const std::string& portPath, int configuration, int waitMs);
    /** The same, with the interface's sysfs folder and the folder of the ALSA devices given. */
    static int findCardIn (const std::filesystem::path& interfaceFolder, const std::filesystem::path& deviceFolder, int waitMs);

    /** Opens the card's controls: null when they cannot be opened or are not the Ko40's. */
    static std::unique_ptr<AlsaMixerLink> open (int card);
    /** The same, for a control device ALSA knows by another name (the virtual Ko40's card). */
    static std::unique_ptr<AlsaMixerLink> open (const std::string& deviceName, int card);

    int getCard() const { return card; }
    /** The controls the program knows that this card lacks: requests for them are stalled. */
    const std::vector<std::string>& getMissingControls() const { return missing; }

    /** One class request, as libusb's control transfer: the bytes transferred, or a negative
        libusb code (a request no control stands for is stalled, LIBUSB_ERROR_PIPE). */
    int classRequest (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength);

    /** A value of the Ko40 that changed: the read request that gives it, and its value as that
        read would return it. */
    struct Change
    {
        uint16_t unit;
        uint8_t cs;
        uint8_t cn;
        int value;
    };

    /** Starts the card's change events: the descriptor to watch for them. */
    int watchChanges();
    /** The changes announced since the last call, without waiting. Reading a control whose group
        the driver has not read yet goes to the Ko40. */
    std::vector<Change> takeChanges();
    /** The card went away (the Ko40 left, or the driver was unloaded). */
    bool isGone() const { return gone; }

    struct Control;

private:
    AlsaMixerLink() = default;

    int read (const Control& control, int& wire);
    int write (const Control& control, int wire);
    int readRange (const Control& control, uint8_t* data, uint16_t wLength);
    int readMeterBlock (unsigned block, uint8_t* data, uint16_t wLength);
    int fail (int alsaError);

    struct Handle;
    std::unique_ptr<Handle> handle;
    std::vector<Control> controls;
    std::vector<std::string> missing;
    int card = -1;
    bool gone = false;

    unsigned int meterNumid = 0;
    uint16_t meterUnit = 0; // whose MEM requests the meter control answers
    std::vector<long> meterValues;
    unsigned meterBlocksServed = 0; // of the last reading: a block asked for again reads afresh
};
