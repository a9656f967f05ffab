/*
 * Serves alsa-lib's external control plugin API from inside this process. The callbacks table
 * answers element enumeration from ko40CardControls(), where an element's key is its index in that
 * table and its numid is key + 1, and turns each value read or write into a class control request
 * to the attached VirtualKo40. One process-wide Card, guarded by its mutex, holds the attached
 * device, every open control device with its queue of pending events, and the last value seen for
 * each control. A value that differs from the cached one is queued on every subscribed open device
 * and signalled through that device's eventfd, which readEvent drains. attach must supply a device
 * before ko40VirtualSoundCardOpen can succeed, and attaching null afterwards queues a removal
 * event on every open device.
 */
#include "VirtualSoundCard.h"
#include "USB/Ko40CardControls.h"
#include "VirtualKo40.h"

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <libusb.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace
{
using Kind = Ko40CardControl::Kind;

// Class request codes: CUR reads or sets a control's current value, and MEM reads one block of the
// meter unit's memory (see readMeters).
constexpr uint8_t REQUEST_CUR = 1;
constexpr uint8_t REQUEST_MEM = 3;
constexpr uint8_t REQUEST_TYPE_CLASS_IN = 0xA1;
constexpr uint8_t REQUEST_TYPE_CLASS_OUT = 0x21;
// Every meter request asks for exactly this many bytes, and request treats a shorter answer as
// -EPROTO, so each block in readMeters arrives whole or not at all.
constexpr uint16_t METER_BLOCK_SIZE = 64;
// As the driver starts the controls the Ko40 cannot report: the function keys' own modes.
constexpr int functionKeyDefaults[] = { 2, 9, 8 };

/** One open control device of the card. */
struct OpenCard
{
    // Callbacks find their OpenCard by comparing this member's address with the ext pointer they
    // receive, so an OpenCard must never move; that is why Card::open holds unique_ptrs.
    snd_ctl_ext_t ext {};
    std::deque<unsigned int> events; // numids, or 0 for the card's removal
    // Only subscribed devices receive value events from announce; attach sets this on every device
    // when the card goes away.
    bool subscribed = false;
};

// Process-wide state of the one virtual card; each callback takes lock before touching it, and the
// helpers below run under their caller's lock.
struct Card
{
    std::mutex lock;
    // Null while no device is attached; requests then fail with -ENODEV and new opens are refused.
    std::shared_ptr<VirtualKo40> device;
    std::vector<std::unique_ptr<OpenCard>> open;
    std::map<size_t, long> known; // each control's last value, as the driver caches it
};

// A function-local static, so the state is built on first use, whichever callback comes first.
Card& card()
{
    static Card theCard;
    return theCard;
}

// A key is the control's index in ko40CardControls(), as elementList and findElement hand keys
// out.
const Ko40CardControl& controlOf (snd_ctl_ext_key_t key) { return ko40CardControls()[key]; }

// Maps a negative libusb code from handleControlTransfer to the negative errno that the plugin
// callbacks return; any code not listed becomes -EIO.
int errorOf (int libusbCode)
{
    switch (libusbCode)
    {
        case LIBUSB_ERROR_NO_DEVICE:
            return -ENODEV;
        case LIBUSB_ERROR_PIPE:
            return -EPIPE;
        case LIBUSB_ERROR_TIMEOUT:
            return -ETIMEDOUT;
        default:
            return -EIO;
    }
}

/** One class request to the Ko40's Audio Control interface, all of it or an error. */
int request (bool in, uint8_t bRequest, uint16_t wValue, uint16_t unit, uint8_t* data, uint16_t wLength)
{
    auto& c = card();
    if (c.device == nullptr)
        return -ENODEV;

    const int result = c.device->handleControlTransfer (in ? REQUEST_TYPE_CLASS_IN : REQUEST_TYPE_CLASS_OUT,
                                                        bRequest,
                                                        wValue,
                                                        (uint16_t) (unit << 8), // wIndex: unit, interface 0
                                                        data,
                                                        wLength);
    if (result < 0)
        return errorOf (result);
    // A short transfer counts as a failure: with wLength 4 and only 2 bytes answered, the caller
    // gets -EPROTO rather than half a value.
    return result < wLength ? -EPROTO : 0;
}

// readCs selects the control and cn the channel in wValue; the little-endian reply of readSize
// bytes is assembled from its last byte down, so data {0x34, 0x12} gives 0x1234.
int readWire (const Ko40CardControl& control, long& wire)
{
    uint8_t data[4] = {};
    if (const int error = request (true, REQUEST_CUR, (uint16_t) (control.readCs << 8 | control.cn), control.unit, data, control.readSize); error < 0)
        return error;

    uint32_t value = 0;
    for (int i = control.readSize - 1; i >= 0; --i)
        value = (value << 8) | data[i];
    // Level controls are signed 16-bit, so 0xFF00 becomes -256 rather than 65280; every other kind
    // stays unsigned.
    wire = control.kind == Kind::level ? (long) (int16_t) value : (long) value;
    return 0;
}

// A control with a key index sends that index and then the value's low byte; other controls send
// the value little-endian, so 0x1234 goes out as {0x34, 0x12}. Only writeSize of the two bytes is
// sent.
int writeWire (const Ko40CardControl& control, long wire)
{
    uint8_t data[2] = {};
    if (control.key >= 0)
    {
        data[0] = (uint8_t) control.key;
        data[1] = (uint8_t) wire;
    }
    else
    {
        data[0] = (uint8_t) ((uint32_t) wire & 0xFF);
        data[1] = (uint8_t) (((uint32_t) wire >> 8) & 0xFF);
    }
    return request (false, REQUEST_CUR, (uint16_t) (control.writeCs << 8 | control.cn), control.unit, data, control.writeSize);
}

/** Tells every open device that subscribed, as the kernel tells every listener of a card. */
void announce (unsigned int numid)
{
    // The eventfd counter makes the device pollable; readEvent reads the counter back only once
    // the queue is empty, so several queued events share one wakeup.
    for (auto& open : card().open)
        if (open->subscribed)
        {
            open->events.push_back (numid);
            const uint64_t one = 1;
            // A failed write loses only the wakeup, because the event is already queued.
            [[maybe_unused]] const auto written = ::write (open->ext.poll_fd, &one, sizeof (one));
        }
}

/** Keeps a value; a change is announced. */
void store (snd_ctl_ext_key_t key, long value)
{
    // The numid is key + 1, so the control at index 0 is announced as numid 1; the first value
    // ever stored for a key always counts as a change.
    auto& known = card().known;
    const auto before = known.find (key);
    const bool changed = before == known.end() || before->second != value;
    known[key] = value;
    if (changed)
        announce ((unsigned int) key + 1);
}

//==============================================================================
void closeCard (snd_ctl_ext_t* ext)
{
    // Runs when alsa-lib closes a device, and from the open function when snd_ctl_ext_create
    // fails; it closes the eventfd and destroys the OpenCard that owns ext, so ext is invalid
    // afterwards.
    auto& c = card();
    const std::lock_guard<std::mutex> held (c.lock);
    ::close (ext->poll_fd);
    c.open.erase (std::remove_if (c.open.begin(), c.open.end(), [ext] (const auto& open)
                                  { return &open->ext == ext; }),
                  c.open.end());
}

int elementCount (snd_ctl_ext_t*) { return (int) ko40CardControls().size(); }

// The offset doubles as the key, and findElement maps the name back to it; card-interface controls
// are listed under the card interface, all others as mixer elements.
int elementList (snd_ctl_ext_t*, unsigned int offset, snd_ctl_elem_id_t* id)
{
    if (offset >= ko40CardControls().size())
        return -EINVAL;
    const auto& control = ko40CardControls()[offset];
    snd_ctl_elem_id_set_interface (id, control.cardInterface ? SND_CTL_ELEM_IFACE_CARD : SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name (id, control.name.c_str());
    return 0;
}

snd_ctl_ext_key_t findElement (snd_ctl_ext_t*, const snd_ctl_elem_id_t* id)
{
    const auto& all = ko40CardControls();
    // A nonzero numid takes precedence over the name: numid 1 is key 0, and a numid above the
    // table size is not found. Without a numid, the first control with a matching name is taken.
    if (const unsigned int numid = snd_ctl_elem_id_get_numid (id); numid != 0)
        return numid <= all.size() ? numid - 1 : SND_CTL_EXT_KEY_NOT_FOUND;

    for (size_t key = 0; key < all.size(); ++key)
        if (all[key].name == snd_ctl_elem_id_get_name (id))
            return key;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

int getAttribute (snd_ctl_ext_t*, snd_ctl_ext_key_t key, int* type, unsigned int* access, unsigned int* count)
{
    // Boolean and enumerated kinds map to their ALSA types; every other kind is reported as an
    // integer.
    const auto& control = controlOf (key);
    *type = control.kind == Kind::boolean ? SND_CTL_ELEM_TYPE_BOOLEAN : control.kind == Kind::enumerated ? SND_CTL_ELEM_TYPE_ENUMERATED
                                                                                                         : SND_CTL_ELEM_TYPE_INTEGER;
    *access = control.writable ? SND_CTL_EXT_ACCESS_READWRITE : SND_CTL_EXT_ACCESS_READ;
    // Volatile is ALSA's flag for values that change without a notification, so meters, integers
    // and card-interface controls are read afresh each time.
    if (control.kind == Kind::meter || control.kind == Kind::integer || control.cardInterface)
        *access |= SND_CTL_EXT_ACCESS_VOLATILE;
    *count = (unsigned int) control.count();
    return 0;
}

// Every integer control runs between the table's minimum and maximum in steps of 1.
int getIntegerInfo (snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* minimum, long* maximum, long* step)
{
    *minimum = controlOf (key).minimum;
    *maximum = controlOf (key).maximum;
    *step = 1;
    return 0;
}

int getEnumeratedInfo (snd_ctl_ext_t*, snd_ctl_ext_key_t key, unsigned int* items)
{
    *items = (unsigned int) controlOf (key).items.size();
    return 0;
}

int getEnumeratedName (snd_ctl_ext_t*, snd_ctl_ext_key_t key, unsigned int item, char* name, size_t length)
{
    const auto& items = controlOf (key).items;
    // Length 0 is refused because nothing could be terminated; otherwise at most length - 1
    // characters are copied and the last byte is zeroed, so a long item name is cut short.
    if (item >= items.size() || length == 0)
        return -EINVAL;
    std::strncpy (name, items[item].c_str(), length - 1);
    name[length - 1] = 0;
    return 0;
}

// Reads one MEM request per entry of ko40MeterCounts, with the block index as wValue. Blocks 0 and
// 1 hold 16-bit little-endian values, later blocks one byte per value, so a count of 3 for block 0
// takes bytes 0 to 5. values must have room for the sum of all counts.
int readMeters (const Ko40CardControl& meter, long* values)
{
    uint8_t block[METER_BLOCK_SIZE];
    for (uint16_t b = 0; b < (uint16_t) std::size (ko40MeterCounts); ++b)
    {
        if (const int error = request (true, REQUEST_MEM, b, meter.unit, block, METER_BLOCK_SIZE); error < 0)
            return error;
        for (int i = 0; i < ko40MeterCounts[b]; ++i)
            *values++ = b < 2 ? (long) (block[2 * i] | block[2 * i + 1] << 8) : (long) block[i];
    }
    return 0;
}

int readInteger (snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* value)
{
    auto& c = card();
    const std::lock_guard<std::mutex> held (c.lock);
    const auto& control = controlOf (key);
    // Meters go straight to the device and are never cached or announced.
    if (control.kind == Kind::meter)
        return readMeters (control, value);

    long wire = 0;
    if (const int error = readWire (control, wire); error < 0)
        return error;
    *value = control.kind == Kind::boolean ? (wire != 0) : wire;
    // Card-interface values are read afresh but kept out of the cache, so they never raise an
    // event.
    if (! control.cardInterface)
        store (key, *value);
    return 0;
}

int readEnumerated (snd_ctl_ext_t*, snd_ctl_ext_key_t key, unsigned int* item)
{
    auto& c = card();
    const std::lock_guard<std::mutex> held (c.lock);
    const auto& control = controlOf (key);

    // A control the device cannot report is answered without any request, yet a detached card
    // still fails.
    if (! control.readable)
    {
        if (c.device == nullptr)
            return -ENODEV;
        const auto known = c.known.find (key);
        *item = (unsigned int) (known != c.known.end() ? known->second : control.itemOf (functionKeyDefaults[control.key]));
        return 0;
    }

    long wire = 0;
    if (const int error = readWire (control, wire); error < 0)
        return error;
    // The wire value must belong to one of the control's items; an unknown value gives -EIO and
    // leaves the cache alone.
    const int found = control.itemOf ((int) wire);
    if (found < 0)
        return -EIO;
    *item = (unsigned int) found;
    // The item index, not the wire value, is cached, matching what writeEnumerated stores.
    store (key, found);
    return 0;
}

/** Every write goes to the Ko40, as the driver's: 1 when the value changed. */
int writeValue (snd_ctl_ext_key_t key, long value, long wire)
{
    auto& c = card();
    const auto before = c.known.find (key);
    // changed is taken before store updates the cache. An unchanged value is still sent to the
    // device and returns 0, and a failed write leaves the cache as it was.
    const bool changed = before == c.known.end() || before->second != value;
    if (const int error = writeWire (controlOf (key), wire); error < 0)
        return error;
    store (key, value);
    return changed ? 1 : 0;
}

int writeInteger (snd_ctl_ext_t*, snd_ctl_ext_key_t key, long* value)
{
    const std::lock_guard<std::mutex> held (card().lock);
    const auto& control = controlOf (key);
    // Out-of-range values are refused before anything is sent; for an integer, the value and its
    // wire value are the same number.
    if (*value < control.minimum || *value > control.maximum)
        return -EINVAL;
    return writeValue (key, *value, *value);
}

int writeEnumerated (snd_ctl_ext_t*, snd_ctl_ext_key_t key, unsigned int* item)
{
    const std::lock_guard<std::mutex> held (card().lock);
    // wireOf gives the device value for an item, or a negative value for an item the control
    // lacks; the cache keeps the item and the device receives the wire value.
    const auto wire = controlOf (key).wireOf (*item);
    return wire < 0 ? -EINVAL : writeValue (key, (long) *item, wire);
}

void subscribeEvents (snd_ctl_ext_t* ext, int subscribe)
{
    const std::lock_guard<std::mutex> held (card().lock);
    // Only the open device that owns ext changes; events queued earlier stay queued after
    // unsubscribing.
    for (auto& open : card().open)
        if (&open->ext == ext)
            open->subscribed = subscribe != 0;
}

int readEvent (snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* mask)
{
    const std::lock_guard<std::mutex> held (card().lock);
    for (auto& open : card().open)
    {
        if (&open->ext != ext)
            continue;
        // With the queue empty, the eventfd counter is drained so poll stops reporting readiness,
        // and -EAGAIN tells the caller there is nothing more.
        if (open->events.empty())
        {
            uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read (ext->poll_fd, &count, sizeof (count));
            return -EAGAIN;
        }

        const auto numid = open->events.front();
        open->events.pop_front();
        snd_ctl_elem_id_clear (id);
        // Numid 0 is the removal event queued by attach, so it is reported with a cleared id.
        if (numid == 0)
        {
            *mask = SND_CTL_EVENT_MASK_REMOVE;
            return 1;
        }
        // The id receives the element's interface and name and then its numid, numid 1 naming key
        // 0.
        elementList (ext, numid - 1, id);
        snd_ctl_elem_id_set_numid (id, numid);
        *mask = SND_CTL_EVENT_MASK_VALUE;
        return 1;
    }
    return -EBADFD;
}

// Built once by an immediately invoked lambda, so every callback not set stays null; all open
// devices point at this one table.
const snd_ctl_ext_callback_t callbacks = []
{
    snd_ctl_ext_callback_t c {};
    c.close = closeCard;
    c.elem_count = elementCount;
    c.elem_list = elementList;
    c.find_elem = findElement;
    c.get_attribute = getAttribute;
    c.get_integer_info = getIntegerInfo;
    c.get_enumerated_info = getEnumeratedInfo;
    c.get_enumerated_name = getEnumeratedName;
    c.read_integer = readInteger;
    c.read_enumerated = readEnumerated;
    c.write_integer = writeInteger;
    c.write_enumerated = writeEnumerated;
    c.subscribe_events = subscribeEvents;
    c.read_event = readEvent;
    return c;
}();
} // namespace

//==============================================================================
void VirtualSoundCard::attach (std::shared_ptr<VirtualKo40> device)
{
    auto& c = card();
    const std::lock_guard<std::mutex> held (c.lock);
    // Only a change from some device to none counts as a removal; replacing one device with
    // another, or attaching null twice, announces nothing.
    const bool removed = c.device != nullptr && device == nullptr;
    c.device = std::move (device);
    // With the cache empty, the next value read for any control counts as a change and is
    // announced afresh.
    c.known.clear();
    if (removed)
        for (auto& open : c.open)
        {
            open->subscribed = true; // a card's removal reaches every open device
            // Pending value events are dropped, so the removal is the only event left on each
            // device.
            open->events.clear();
        }
    if (removed)
        announce (0);
}

std::string VirtualSoundCard::pluginConfiguration (const std::string& pluginPath)
{
    // Includes the system's configuration first, then defines a control device of that name with a
    // type of the same name, whose library is the plugin at pluginPath.
    return std::string ("</usr/share/alsa/alsa.conf>\n")
           + "ctl." + deviceName + " { type " + deviceName + " }\n"
           + "ctl_type." + deviceName + " { lib \"" + pluginPath + "\" }\n";
}

/** What the plugin library's open function calls in the program that loaded it. */
extern "C" int ko40VirtualSoundCardOpen (snd_ctl_t** handle, const char* name, int mode)
{
    auto open = std::make_unique<OpenCard>();
    auto& ext = open->ext;
    ext.version = SND_CTL_EXT_VERSION;
    ext.card_idx = VirtualSoundCard::cardNumber;
    // Each strncpy copies at most size - 1 bytes into the value-initialised ext, so every field
    // keeps a terminating zero.
    std::strncpy (ext.id, "Ko40", sizeof (ext.id) - 1);
    std::strncpy (ext.driver, "USB-Audio", sizeof (ext.driver) - 1);
    std::strncpy (ext.name, "Ko40", sizeof (ext.name) - 1);
    std::strncpy (ext.longname, "Halvorn Ko40 (virtual)", sizeof (ext.longname) - 1);
    std::strncpy (ext.mixername, "USB Mixer", sizeof (ext.mixername) - 1);
    ext.callback = &callbacks;
    // Nonblocking, so readEvent's drain of an empty counter returns at once instead of blocking.
    ext.poll_fd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (ext.poll_fd < 0)
        return -errno;

    auto& c = card();
    {
        const std::lock_guard<std::mutex> held (c.lock);
        if (c.device == nullptr)
        {
            ::close (ext.poll_fd);
            return -ENODEV;
        }
        // Ownership moves to the card, while ext still refers into that OpenCard, which never
        // moves.
        c.open.push_back (std::move (open));
    }

    if (const int error = snd_ctl_ext_create (&ext, name, mode); error < 0)
    {
        // closeCard closes the eventfd and removes the OpenCard registered above.
        closeCard (&ext);
        return error;
    }
    *handle = ext.handle;
    return 0;
}
