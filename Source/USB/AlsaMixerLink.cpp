/*
 * Answers the USB audio class control requests the panel would send the Ko40 by reading and
 * writing the ALSA mixer that snd-usb-audio made for it. findCard finds the card number through
 * sysfs; open pairs each control description with an element number on the card; classRequest then
 * decodes a request's unit, control selector and channel, finds the matching control, and converts
 * between ALSA values and little-endian wire bytes, mapping ALSA errors onto libusb codes.
 * watchChanges and takeChanges report values changed on the card. Once the card is seen to be
 * gone, every request fails with LIBUSB_ERROR_NO_DEVICE.
 */
#include "AlsaMixerLink.h"
#include "Ko40CardControls.h"
#include "UsbBackend.h"

#include <alsa/asoundlib.h>
#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <unistd.h>

// A control description paired with its element number on the card; open keeps only controls whose
// number it found, so numid is never 0 among the link's controls.
struct AlsaMixerLink::Control : public Ko40CardControl
{
    unsigned int numid = 0; // on the card
};

// Owns the control handle and closes it when destroyed, so each early null return in open closes
// whatever was opened.
struct AlsaMixerLink::Handle
{
    snd_ctl_t* ctl = nullptr;

    ~Handle()
    {
        if (ctl != nullptr)
            snd_ctl_close (ctl);
    }
};

namespace
{
constexpr uint8_t REQUEST_CUR = 1;
constexpr uint8_t REQUEST_RANGE = 2;
constexpr uint8_t REQUEST_MEM = 3;
constexpr uint8_t REQUEST_TYPE_DIRECTION_IN = 0x80;
constexpr unsigned METER_BLOCKS = std::size (ko40MeterCounts);
constexpr char meterControlName[] = "Level Meter";
constexpr char soundDriverName[] = "snd-usb-audio";

using Kind = Ko40CardControl::Kind;

// True only when text is longer than end, so a name that is just the suffix does not count.
bool endsWith (const std::string& text, const std::string& end)
{
    return text.size() > end.size() && text.compare (text.size() - end.size(), end.size(), end) == 0;
}

// ALSA reports negative errno values. Errors meaning the device has left become
// LIBUSB_ERROR_NO_DEVICE, which fail turns into the gone state; anything unlisted becomes
// LIBUSB_ERROR_IO.
int toLibusbError (int alsaError)
{
    switch (-alsaError)
    {
        case ENODEV:
        case ENXIO:
        case EBADFD:
        case ESHUTDOWN:
            return LIBUSB_ERROR_NO_DEVICE;
        case ETIMEDOUT:
            return LIBUSB_ERROR_TIMEOUT;
        case EPIPE:
        case EINVAL:
            return LIBUSB_ERROR_PIPE; // the Ko40 stalls a value it does not take
        default:
            return LIBUSB_ERROR_IO;
    }
}

// Builds from the last byte down, so {0x34, 0x12} gives 0x1234; nothing is sign-extended, so a
// 2-byte 0xFF00 comes back as 65280.
int readLittleEndian (const uint8_t* data, uint16_t length)
{
    uint32_t value = 0;
    for (int i = length - 1; i >= 0; --i)
        value = (value << 8) | data[i];
    return (int) value;
}

void writeLittleEndian (int value, uint8_t* data, uint16_t length)
{
    for (uint16_t i = 0; i < length; ++i)
        data[i] = (uint8_t) (((uint32_t) value >> (8 * i)) & 0xFF);
}
} // namespace

//==============================================================================
AlsaMixerLink::~AlsaMixerLink() = default;

// Looks under interface 0 of the given configuration: port path "1-2" with configuration 1 names
// "1-2:1.0".
int AlsaMixerLink::findCard (const std::string& portPath, int configuration, int waitMs)
{
    const auto interfaceName = portPath + ":" + std::to_string (configuration) + ".0";
    return findCardIn (std::filesystem::path ("/sys/bus/usb/devices") / interfaceName, "/dev/snd", waitMs);
}

// Returns the card number or -1, polling every 20 ms until a card appears whose control node the
// user may read and write; it stops at once when the interface is not bound to snd-usb-audio, and
// after waitMs, so waitMs 0 makes one pass.
int AlsaMixerLink::findCardIn (const std::filesystem::path& interfaceFolder, const std::filesystem::path& deviceFolder, int waitMs)
{
    namespace fs = std::filesystem;
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitMs);

    for (;;)
    {
        std::error_code error;
        // With the error_code overload, a missing sound folder yields no entries instead of
        // throwing.
        for (const auto& entry : fs::directory_iterator (interfaceFolder / "sound", error))
        {
            const auto name = entry.path().filename().string();
            // Takes only "card" followed by digits: "card2" gives 2, while "card" and "cards" are
            // skipped.
            if (name.rfind ("card", 0) != 0 || name.size() == 4 || name.find_first_not_of ("0123456789", 4) != std::string::npos)
                continue;

            // The device node comes with the card, its access for the user's seat a moment later.
            const auto card = std::stoi (name.substr (4));
            if (::access ((deviceFolder / ("controlC" + std::to_string (card))).c_str(), R_OK | W_OK) == 0)
                return card;
        }

        // The driver binds before its probe, which registers the card when it is done: at a
        // plug-in the Ko40 is reported while the card is still being built.
        const auto driver = fs::read_symlink (interfaceFolder / "driver", error).filename();
        // A missing driver link leaves an empty name, which also ends the wait.
        if (driver != soundDriverName || std::chrono::steady_clock::now() >= giveUpAt)
            return -1;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

std::unique_ptr<AlsaMixerLink> AlsaMixerLink::open (int card)
{
    return open ("hw:" + std::to_string (card), card);
}

// Null when the control device cannot be opened, its elements cannot be listed, or it has no meter
// element; other controls it lacks are not an error but are named in missing.
std::unique_ptr<AlsaMixerLink> AlsaMixerLink::open (const std::string& deviceName, int card)
{
    std::unique_ptr<AlsaMixerLink> link (new AlsaMixerLink());
    link->card = card;
    link->handle = std::make_unique<Handle>();

    if (snd_ctl_open (&link->handle->ctl, deviceName.c_str(), 0) < 0)
        return nullptr;

    snd_ctl_elem_list_t* list = nullptr;
    snd_ctl_elem_list_alloca (&list);
    if (snd_ctl_elem_list (link->handle->ctl, list) < 0)
        return nullptr;
    // The first listing only learns the element count; space for that many entries is allocated
    // before the second listing fills in names and numbers.
    const unsigned count = snd_ctl_elem_list_get_count (list);
    if (snd_ctl_elem_list_alloc_space (list, count) < 0)
        return nullptr;

    std::map<std::string, unsigned int> numids;
    if (snd_ctl_elem_list (link->handle->ctl, list) == 0)
        for (unsigned i = 0; i < snd_ctl_elem_list_get_used (list); ++i)
            numids[snd_ctl_elem_list_get_name (list, i)] = snd_ctl_elem_list_get_numid (list, i);
    snd_ctl_elem_list_free_space (list);

    // Without the meters, this card is not one our driver made for a Ko40.
    if (numids.count (meterControlName) == 0)
        return nullptr;
    link->meterNumid = numids[meterControlName];
    for (const auto& description : ko40CardControls())
        if (description.kind == Kind::meter)
            link->meterUnit = description.unit;

    for (const auto& description : ko40CardControls())
    {
        if (description.kind == Kind::meter)
            continue;

        Control control { description };
        // Names match exactly, except a clock selector, which takes an element ending in the same
        // suffix, the alphabetically last one when several do.
        if (const auto found = numids.find (control.name); found != numids.end())
            control.numid = found->second;
        else if (endsWith (control.name, ko40ClockSelectorSuffix))
            for (const auto& [name, numid] : numids)
                if (endsWith (name, ko40ClockSelectorSuffix))
                    control.numid = numid;

        if (control.numid != 0)
            link->controls.push_back (std::move (control));
        else
            link->missing.push_back (control.name);
    }

    // Set to the block count so that the first meter request, whichever block it asks for, reads
    // the card.
    link->meterBlocksServed = METER_BLOCKS;
    return link;
}

//==============================================================================
int AlsaMixerLink::fail (int alsaError)
{
    const int code = toLibusbError (alsaError);
    // Once gone is set, every later request fails without touching ALSA.
    if (code == LIBUSB_ERROR_NO_DEVICE)
        gone = true;
    return code;
}

// Reads element value 0 as its wire form: integers and levels as they are, booleans as 0 or 1,
// enumerated items through wireOf; an item with no wire value is an I/O error.
int AlsaMixerLink::read (const Control& control, int& wire)
{
    snd_ctl_elem_value_t* value = nullptr;
    snd_ctl_elem_value_alloca (&value);
    snd_ctl_elem_value_set_numid (value, control.numid);
    if (const int error = snd_ctl_elem_read (handle->ctl, value); error < 0)
        return fail (error);

    switch (control.kind)
    {
        case Kind::level:
        case Kind::integer:
            wire = (int) snd_ctl_elem_value_get_integer (value, 0);
            return 0;
        case Kind::boolean:
            wire = snd_ctl_elem_value_get_boolean (value, 0) ? 1 : 0;
            return 0;
        case Kind::enumerated:
            wire = control.wireOf (snd_ctl_elem_value_get_enumerated (value, 0));
            return wire < 0 ? LIBUSB_ERROR_IO : 0;
        case Kind::meter:
            break;
    }
    return LIBUSB_ERROR_IO;
}

// Enumerated wire values without an item, and meters, are refused with LIBUSB_ERROR_PIPE before
// anything is written to the card.
int AlsaMixerLink::write (const Control& control, int wire)
{
    snd_ctl_elem_value_t* value = nullptr;
    snd_ctl_elem_value_alloca (&value);
    snd_ctl_elem_value_set_numid (value, control.numid);

    switch (control.kind)
    {
        case Kind::level:
        case Kind::integer:
            snd_ctl_elem_value_set_integer (value, 0, wire);
            break;
        case Kind::boolean:
            snd_ctl_elem_value_set_boolean (value, 0, wire != 0);
            break;
        case Kind::enumerated:
        {
            const int item = control.itemOf (wire);
            if (item < 0)
                return LIBUSB_ERROR_PIPE;
            snd_ctl_elem_value_set_enumerated (value, 0, (unsigned) item);
            break;
        }
        case Kind::meter:
            return LIBUSB_ERROR_PIPE;
    }

    const int error = snd_ctl_elem_write (handle->ctl, value);
    return error < 0 ? fail (error) : 0;
}

// Answers with count 1, minimum, maximum and step 1, two bytes each; a field that does not fit
// whole stays zero, so wLength 2 gets only the count, and at most 8 bytes are reported.
int AlsaMixerLink::readRange (const Control& control, uint8_t* data, uint16_t wLength)
{
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_info_alloca (&info);
    snd_ctl_elem_info_set_numid (info, control.numid);
    if (const int error = snd_ctl_elem_info (handle->ctl, info); error < 0)
        return fail (error);

    // One sub-range, in the control's steps of 1/256 dB.
    const int range[] = { 1, (int) snd_ctl_elem_info_get_min (info), (int) snd_ctl_elem_info_get_max (info), 1 };
    std::memset (data, 0, wLength);
    for (size_t i = 0; i < std::size (range) && 2 * i + 1 < wLength; ++i)
        writeLittleEndian (range[i], data + 2 * i, 2);
    return std::min<int> (wLength, (int) sizeof (range) / 2);
}

int AlsaMixerLink::readMeterBlock (unsigned block, uint8_t* data, uint16_t wLength)
{
    // The meter control reads all four blocks at once: the panel asks for them one by one.
    if (block >= METER_BLOCKS)
        return LIBUSB_ERROR_PIPE;

    // One card read serves a run of rising blocks: after block 0 is read, blocks 1 to 3 come from
    // meterValues, while asking for a block no higher than the last one served reads the card
    // again.
    if (block < meterBlocksServed)
    {
        snd_ctl_elem_value_t* value = nullptr;
        snd_ctl_elem_value_alloca (&value);
        snd_ctl_elem_value_set_numid (value, meterNumid);
        if (const int error = snd_ctl_elem_read (handle->ctl, value); error < 0)
            return fail (error);

        meterValues.clear();
        for (unsigned i = 0; i < METER_BLOCKS; ++i)
            for (int v = 0; v < ko40MeterCounts[i]; ++v)
                meterValues.push_back (snd_ctl_elem_value_get_integer (value, (unsigned) meterValues.size()));
    }
    meterBlocksServed = block + 1;

    std::memset (data, 0, wLength);
    size_t first = 0;
    for (unsigned i = 0; i < block; ++i)
        first += (size_t) ko40MeterCounts[i];

    const bool levels = block < 2; // levels are 16-bit, peak flags a byte each
    for (int v = 0; v < ko40MeterCounts[block]; ++v)
    {
        const auto reading = meterValues[first + (size_t) v];
        // Values that do not fit wLength are dropped, the rest of data stays zero, and the full
        // wLength is reported.
        if (levels && 2 * v + 1 < wLength)
            writeLittleEndian ((int) reading, data + 2 * v, 2);
        else if (! levels && v < wLength)
            data[v] = (uint8_t) reading;
    }
    return wLength;
}

int AlsaMixerLink::classRequest (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength)
{
    const bool in = (bmRequestType & REQUEST_TYPE_DIRECTION_IN) != 0;
    // The unit is the high byte of wIndex, and the control selector and channel are the high and
    // low bytes of wValue; for a memory request the whole wValue is the meter block.
    const uint16_t unit = (uint16_t) (wIndex >> 8);
    const uint8_t cs = (uint8_t) (wValue >> 8);
    const uint8_t cn = (uint8_t) (wValue & 0xFF);

    const auto request = [&]() -> int
    {
        if (gone)
            return LIBUSB_ERROR_NO_DEVICE;

        if (in && bRequest == REQUEST_MEM && unit == meterUnit)
            return readMeterBlock (wValue, data, wLength);

        const auto matches = [&] (const Control& c)
        {
            if (c.unit != unit || c.cn != cn)
                return false;
            if (in && bRequest == REQUEST_RANGE)
                return c.kind == Kind::level && c.writeCs == cs;
            if (in)
                return c.readable && c.readCs == cs;
            // A control with a key is written with two bytes, the key first and the value second;
            // reads match readCs, while writes and ranges match writeCs.
            return c.writable && c.writeCs == cs && (c.key < 0 || (wLength == 2 && data[0] == c.key));
        };

        const auto control = std::find_if (controls.begin(), controls.end(), matches);
        if (control == controls.end() || wLength == 0 || (wLength > 4 && bRequest != REQUEST_RANGE))
            return LIBUSB_ERROR_PIPE;

        if (in && bRequest == REQUEST_RANGE)
            return readRange (*control, data, wLength);
        if (bRequest != REQUEST_CUR)
            return LIBUSB_ERROR_PIPE;

        if (in)
        {
            int wire = 0;
            if (const int result = read (*control, wire); result < 0)
                return result;
            writeLittleEndian (wire, data, wLength);
            return wLength;
        }

        int wire = control->key >= 0 ? data[1] : readLittleEndian (data, wLength);
        // A 2-byte level is sign-extended: 0xFF00 becomes -256.
        if (control->kind == Kind::level && wLength == 2)
            wire = (int16_t) (uint16_t) wire;
        const int result = write (*control, wire);
        return result < 0 ? result : wLength;
    };

    const int result = request();
    usb::traceTransfer (bmRequestType, bRequest, wValue, wIndex, wLength, data, result);
    return result;
}

//==============================================================================
int AlsaMixerLink::watchChanges()
{
    // Makes the handle non-blocking and subscribes to events; returns the one descriptor to poll,
    // whose readiness means takeChanges has events to drain, or -1.
    if (snd_ctl_nonblock (handle->ctl, 1) < 0 || snd_ctl_subscribe_events (handle->ctl, 1) < 0)
        return -1;

    struct pollfd descriptor
    {
    };
    if (snd_ctl_poll_descriptors (handle->ctl, &descriptor, 1) != 1)
        return -1;
    return descriptor.fd;
}

std::vector<AlsaMixerLink::Change> AlsaMixerLink::takeChanges()
{
    std::vector<unsigned int> changed;
    snd_ctl_event_t* event = nullptr;
    snd_ctl_event_alloca (&event);

    // Reads events until none is left or reading fails; a removal marks the card gone and stops.
    for (;;)
    {
        const int result = snd_ctl_read (handle->ctl, event);
        if (result == -EAGAIN || result == 0)
            break;
        if (result < 0)
        {
            fail (result);
            break;
        }
        if (snd_ctl_event_get_type (event) != SND_CTL_EVENT_ELEM)
            continue;

        const unsigned int mask = snd_ctl_event_elem_get_mask (event);
        if (mask == SND_CTL_EVENT_MASK_REMOVE)
        {
            gone = true;
            break;
        }
        // Each element is kept once however many events it sent, and is reread below, so its
        // change carries the current value.
        if ((mask & SND_CTL_EVENT_MASK_VALUE) != 0
            && std::find (changed.begin(), changed.end(), snd_ctl_event_elem_get_numid (event)) == changed.end())
            changed.push_back (snd_ctl_event_elem_get_numid (event));
    }

    std::vector<Change> changes;
    for (const auto numid : changed)
        for (const auto& control : controls)
            if (control.numid == numid && control.readable && ! gone)
                if (int wire = 0; read (control, wire) == 0)
                    changes.push_back ({ control.unit, control.readCs, control.cn, wire });
    return changes;
}
