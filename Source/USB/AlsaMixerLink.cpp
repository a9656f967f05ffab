#include "AlsaMixerLink.h"
#include "UsbBackend.h"

#include <alsa/asoundlib.h>
#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

namespace
{
constexpr uint8_t REQUEST_CUR = 1;
constexpr uint8_t REQUEST_RANGE = 2;
constexpr uint8_t REQUEST_MEM = 3;
constexpr uint8_t REQUEST_TYPE_DIRECTION_IN = 0x80;

constexpr uint16_t MIXER_UNIT = 60;
constexpr uint16_t SELECTOR_UNIT = 50;
constexpr uint16_t OUTPUT_VOLUME_UNIT = 10;
constexpr uint16_t INPUT_SWITCH_UNIT = 11;
constexpr uint16_t OUTPUT_MAP_UNIT = 51;
constexpr uint16_t RECORD_MAP_UNIT = 52;
constexpr uint16_t MONITOR_UNIT = 54;
constexpr uint16_t SYSTEM_UNIT = 20;
constexpr uint16_t CLOCK_SELECTOR_UNIT = 40;

constexpr int MIXER_INPUTS = 16;
constexpr int MIXES = 6;
constexpr int RECORD_CHANNELS = 10;
constexpr int FUNCTION_KEYS = 3;
constexpr unsigned METER_BLOCKS = 4;
constexpr int METER_COUNTS[METER_BLOCKS] = { MIXER_INPUTS, MIXES, MIXER_INPUTS, MIXES };

const char* const mixNames[MIXES] = { "Main L", "Main R", "Cue 1 L", "Cue 1 R", "Cue 2 L", "Cue 2 R" };

const char* const outputNames[] = {
    "Analogue Output 1", "Analogue Output 2", "Analogue Output 3", "Analogue Output 4", "Analogue Output 5",
    "Analogue Output 6", "Digital Output 1", "Digital Output 2", "Digital Output 3", "Digital Output 4",
    "Digital Output 5", "Digital Output 6", "Digital Output 7", "Digital Output 8",
};

// The clock sources, as the driver names their controls after the Ko40's strings for them.
struct ClockSource
{
    uint16_t unit;
    const char* name;
};
const ClockSource clockSources[] = { { 41, "Internal Clock" }, { 42, "S/PDIF Clock" }, { 43, "ADAT Clock" } };

constexpr char meterControlName[] = "Level Meter";
constexpr char clockSelectorSuffix[] = " Clock Source";

std::string numbered (const char* format, int number)
{
    char text[64];
    std::snprintf (text, sizeof (text), format, number);
    return text;
}
} // namespace

//==============================================================================
struct AlsaMixerLink::Control
{
    enum class Kind
    {
        level, // signed 1/256 dB, as on the wire
        integer, // a number the Ko40 reports, such as a clock's rate
        boolean,
        enumerated,
    };

    std::string name;
    Kind kind = Kind::level;
    uint16_t unit = 0;
    uint8_t readCs = 0;
    uint8_t writeCs = 0;
    uint8_t cn = 0;
    int key = -1; // a write that carries the key number before the value
    bool readable = true;
    bool writable = true;
    std::vector<int> wire; // enumerated: each item's wire value; empty: the item number
    int firstWire = 0; // enumerated without a list: the wire value of item 0
    unsigned int numid = 0; // on the card
};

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
using Control = AlsaMixerLink::Control;
using Kind = Control::Kind;

Control makeControl (std::string name, Kind kind, uint16_t unit, uint8_t cs, uint8_t cn)
{
    Control control;
    control.name = std::move (name);
    control.kind = kind;
    control.unit = unit;
    control.readCs = control.writeCs = cs;
    control.cn = cn;
    return control;
}

std::vector<int> outputSourceWire()
{
    // DAW 1-14, the physical inputs and the mixes are numbered in that order; the firmware's own
    // feeds follow from 31.
    std::vector<int> wire;
    for (int source = 0; source < 30; ++source)
        wire.push_back (source);
    for (int feed = 31; feed <= 38; ++feed)
        wire.push_back (feed);
    return wire;
}

std::vector<int> talkbackInputWire()
{
    std::vector<int> wire { 0xff };
    for (int input = 0; input < MIXER_INPUTS; ++input)
        wire.push_back (input + 14);
    return wire;
}

std::vector<int> functionKeyWire()
{
    std::vector<int> wire;
    for (int mode = 0; mode <= 11; ++mode)
        wire.push_back (mode);
    wire.push_back (255);
    return wire;
}

/** The controls our driver gives the Ko40's card, each with the request it stands for. */
std::vector<Control> ko40Controls()
{
    std::vector<Control> all;

    for (int mix = 0; mix < MIXES; ++mix)
        for (int input = 0; input < MIXER_INPUTS; ++input)
        {
            auto node = makeControl (std::string ("Mix ") + mixNames[mix] + numbered (" Input %02d Playback Volume", input + 1),
                                     Kind::level,
                                     MIXER_UNIT,
                                     0,
                                     (uint8_t) (input * MIXES + mix));
            node.writeCs = 1; // nodes are written on selector 1 and read on selector 0
            all.push_back (node);
        }

    for (int input = 0; input < MIXER_INPUTS; ++input)
    {
        all.push_back (makeControl (numbered ("Mixer Input %02d Capture Route", input + 1), Kind::enumerated, SELECTOR_UNIT, 6, (uint8_t) input));
        all.push_back (makeControl (numbered ("Mixer Input %02d Cut Switch", input + 1), Kind::boolean, INPUT_SWITCH_UNIT, 1, (uint8_t) input));
        all.push_back (makeControl (numbered ("Mixer Input %02d Solo Switch", input + 1), Kind::boolean, INPUT_SWITCH_UNIT, 3, (uint8_t) input));
    }

    uint8_t output = 0;
    for (const auto* name : outputNames)
    {
        all.push_back (makeControl (std::string (name) + " Playback Volume", Kind::level, OUTPUT_VOLUME_UNIT, 2, output));
        auto route = makeControl (std::string (name) + " Playback Route", Kind::enumerated, OUTPUT_MAP_UNIT, 0, output);
        route.wire = outputSourceWire();
        all.push_back (route);
        ++output;
    }

    for (int channel = 0; channel < RECORD_CHANNELS; ++channel)
        all.push_back (makeControl (numbered ("Record %02d Capture Route", channel + 1), Kind::enumerated, RECORD_MAP_UNIT, 0, (uint8_t) channel));

    const struct
    {
        const char* name;
        Kind kind;
        uint8_t code;
    } monitor[] = {
        { "Monitor Mono Switch", Kind::boolean, 0 },
        { "Monitor Mono Mode", Kind::enumerated, 1 },
        { "Monitor Polarity Invert Switch", Kind::boolean, 3 },
        { "Monitor Cut Switch", Kind::boolean, 4 },
        { "Monitor Dim Switch", Kind::boolean, 5 },
        { "Monitor Dim Playback Volume", Kind::level, 6 },
        { "Talkback Switch", Kind::boolean, 7 },
        { "Alt Speakers Trim Playback Volume", Kind::level, 11 },
        { "Monitor Speakers Playback Route", Kind::enumerated, 12 },
        { "Main Playback Volume", Kind::level, 18 },
        { "Cue 1 Playback Volume", Kind::level, 19 },
        { "Cue 2 Playback Volume", Kind::level, 20 },
        { "Monitor Source Playback Route", Kind::enumerated, 21 },
    };
    for (const auto& m : monitor)
        all.push_back (makeControl (m.name, m.kind, MONITOR_UNIT, m.code, 0));

    auto talkbackInput = makeControl ("Talkback Capture Route", Kind::enumerated, MONITOR_UNIT, 8, 0);
    talkbackInput.wire = talkbackInputWire();
    all.push_back (talkbackInput);

    for (int key = 0; key < FUNCTION_KEYS; ++key)
    {
        auto function = makeControl (numbered ("F%d Key Function", key + 1), Kind::enumerated, MONITOR_UNIT, 16, 0);
        function.key = key;
        function.readable = false; // the firmware takes a key's function but cannot tell it
        function.wire = functionKeyWire();
        all.push_back (function);
    }

    all.push_back (makeControl ("Optical Input Format", Kind::enumerated, SYSTEM_UNIT, 0, 0));
    all.push_back (makeControl ("Optical Output Format", Kind::enumerated, SYSTEM_UNIT, 1, 0));

    for (const auto& clock : clockSources)
    {
        auto validity = makeControl (std::string (clock.name) + " Validity", Kind::boolean, clock.unit, 2, 0);
        validity.writable = false;
        all.push_back (validity);
        auto rate = makeControl (std::string (clock.name) + " Rate", Kind::integer, clock.unit, 1, 0);
        rate.writable = false;
        all.push_back (rate);
    }

    // The generic driver's control: its name comes from the Ko40's string for the selector.
    auto selector = makeControl (clockSelectorSuffix, Kind::enumerated, CLOCK_SELECTOR_UNIT, 1, 0);
    selector.firstWire = 1; // the selector's pins are numbered from 1
    all.push_back (selector);
    return all;
}

bool endsWith (const std::string& text, const std::string& end)
{
    return text.size() > end.size() && text.compare (text.size() - end.size(), end.size(), end) == 0;
}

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

int AlsaMixerLink::findCard (const std::string& portPath, int configuration)
{
    namespace fs = std::filesystem;
    const auto soundFolder = fs::path ("/sys/bus/usb/devices") / (portPath + ":" + std::to_string (configuration) + ".0") / "sound";

    std::error_code error;
    for (const auto& entry : fs::directory_iterator (soundFolder, error))
    {
        const auto name = entry.path().filename().string();
        if (name.rfind ("card", 0) != 0 || name.size() == 4 || name.find_first_not_of ("0123456789", 4) != std::string::npos)
            continue;

        return std::stoi (name.substr (4));
    }
    return -1;
}

std::unique_ptr<AlsaMixerLink> AlsaMixerLink::open (int card)
{
    std::unique_ptr<AlsaMixerLink> link (new AlsaMixerLink());
    link->card = card;
    link->handle = std::make_unique<Handle>();

    if (snd_ctl_open (&link->handle->ctl, ("hw:" + std::to_string (card)).c_str(), 0) < 0)
        return nullptr;

    snd_ctl_elem_list_t* list = nullptr;
    snd_ctl_elem_list_alloca (&list);
    if (snd_ctl_elem_list (link->handle->ctl, list) < 0)
        return nullptr;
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

    for (auto& control : ko40Controls())
    {
        if (control.name == clockSelectorSuffix)
        {
            for (const auto& [name, numid] : numids)
                if (endsWith (name, clockSelectorSuffix))
                    control.numid = numid;
        }
        else if (const auto found = numids.find (control.name); found != numids.end())
        {
            control.numid = found->second;
        }

        if (control.numid != 0)
            link->controls.push_back (std::move (control));
        else
            link->missing.push_back (control.name);
    }

    link->meterBlocksServed = METER_BLOCKS;
    return link;
}

//==============================================================================
int AlsaMixerLink::fail (int alsaError)
{
    const int code = toLibusbError (alsaError);
    if (code == LIBUSB_ERROR_NO_DEVICE)
        gone = true;
    return code;
}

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
        {
            const unsigned item = snd_ctl_elem_value_get_enumerated (value, 0);
            if (control.wire.empty())
                wire = control.firstWire + (int) item;
            else if (item < control.wire.size())
                wire = control.wire[item];
            else
                return LIBUSB_ERROR_IO;
            return 0;
        }
    }
    return LIBUSB_ERROR_IO;
}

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
            int item = wire - control.firstWire;
            if (! control.wire.empty())
            {
                const auto found = std::find (control.wire.begin(), control.wire.end(), wire);
                item = found == control.wire.end() ? -1 : (int) (found - control.wire.begin());
            }
            if (item < 0)
                return LIBUSB_ERROR_PIPE;
            snd_ctl_elem_value_set_enumerated (value, 0, (unsigned) item);
            break;
        }
    }

    const int error = snd_ctl_elem_write (handle->ctl, value);
    return error < 0 ? fail (error) : 0;
}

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

    if (block < meterBlocksServed)
    {
        snd_ctl_elem_value_t* value = nullptr;
        snd_ctl_elem_value_alloca (&value);
        snd_ctl_elem_value_set_numid (value, meterNumid);
        if (const int error = snd_ctl_elem_read (handle->ctl, value); error < 0)
            return fail (error);

        meterValues.clear();
        for (unsigned i = 0; i < METER_BLOCKS; ++i)
            for (int v = 0; v < METER_COUNTS[i]; ++v)
                meterValues.push_back (snd_ctl_elem_value_get_integer (value, (unsigned) meterValues.size()));
    }
    meterBlocksServed = block + 1;

    std::memset (data, 0, wLength);
    size_t first = 0;
    for (unsigned i = 0; i < block; ++i)
        first += (size_t) METER_COUNTS[i];

    const bool levels = block < 2; // levels are 16-bit, peak flags a byte each
    for (int v = 0; v < METER_COUNTS[block]; ++v)
    {
        const auto reading = meterValues[first + (size_t) v];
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
    const uint16_t unit = (uint16_t) (wIndex >> 8);
    const uint8_t cs = (uint8_t) (wValue >> 8);
    const uint8_t cn = (uint8_t) (wValue & 0xFF);

    const auto request = [&]() -> int
    {
        if (gone)
            return LIBUSB_ERROR_NO_DEVICE;

        if (in && bRequest == REQUEST_MEM && unit == MIXER_UNIT)
            return readMeterBlock (wValue, data, wLength);

        const auto matches = [&] (const Control& c)
        {
            if (c.unit != unit || c.cn != cn)
                return false;
            if (in && bRequest == REQUEST_RANGE)
                return c.kind == Kind::level && c.writeCs == cs;
            if (in)
                return c.readable && c.readCs == cs;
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
    if (snd_ctl_nonblock (handle->ctl, 1) < 0 || snd_ctl_subscribe_events (handle->ctl, 1) < 0)
        return -1;

    struct pollfd descriptor {};
    if (snd_ctl_poll_descriptors (handle->ctl, &descriptor, 1) != 1)
        return -1;
    return descriptor.fd;
}

std::vector<AlsaMixerLink::Change> AlsaMixerLink::takeChanges()
{
    std::vector<unsigned int> changed;
    snd_ctl_event_t* event = nullptr;
    snd_ctl_event_alloca (&event);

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
