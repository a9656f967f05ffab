/*
 * Builds, once, the table of every sound-card control for the Ko40: mixer nodes, input routes and
 * cut and solo switches, output volumes and routes, record routes, monitor-controller commands,
 * function keys, optical formats, clock rates and validity, the meter and the clock selector.
 * Small builders fill in a control's unit, selector and channel number; level controls get
 * two-byte values and the rest keep one byte. An enumerated control maps its items to wire values
 * either through an explicit wire list or as firstWire plus the item number. The order of the
 * pushes is the order of the returned table.
 */
#include "Ko40CardControls.h"
#include "MonitorControllerRequests.h"
#include "UsbMixer.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace
{
using Kind = Ko40CardControl::Kind;

constexpr uint16_t MIXER_UNIT = 60;
constexpr uint16_t SELECTOR_UNIT = 50;
constexpr uint8_t MEM_REQUEST_SELECTOR = 0; // the meters answer a MEM request, not a selector

constexpr int MIXER_INPUTS = 16;
constexpr int MIXES = 6;
constexpr int PLAYBACK_CHANNELS = 14;
constexpr int RECORD_CHANNELS = 10;
constexpr int FUNCTION_KEYS = 3;
constexpr long LEVEL_FLOOR = -32768; // -128 dB

const char* const mixNames[MIXES] = { "Main L", "Main R", "Cue 1 L", "Cue 1 R", "Cue 2 L", "Cue 2 R" };
const char* const physicalNames[] = { "Mic 1", "Mic 2", "Digi 1", "Digi 2", "Digi 3", "Digi 4", "Digi 5", "Digi 6", "Digi 7", "Digi 8" };
const char* const feedNames[] = { "Cue A Mono", "Cue B Mono", "Main Speakers L", "Main Speakers R", "Alt Speakers L", "Alt Speakers R", "Main Headphones L", "Main Headphones R" };
// The source list with mixes has 30 items (14 DAW, 10 physical, 6 mixes), wired 0 to 29; the feeds
// are wired from 31.
constexpr int firstFeed = 31;

const char* const outputNames[] = {
    "Analogue Output 1",
    "Analogue Output 2",
    "Analogue Output 3",
    "Analogue Output 4",
    "Analogue Output 5",
    "Analogue Output 6",
    "Digital Output 1",
    "Digital Output 2",
    "Digital Output 3",
    "Digital Output 4",
    "Digital Output 5",
    "Digital Output 6",
    "Digital Output 7",
    "Digital Output 8",
};

// The clock sources, as the driver names their controls after the Ko40's strings for them.
struct ClockSource
{
    uint16_t unit;
    const char* name;
};
const ClockSource clockSources[] = { { 41, "Internal Clock" }, { 42, "S/PDIF Clock" }, { 43, "ADAT Clock" } };

// The text is cut to 63 characters if longer.
std::string numbered (const char* format, int number)
{
    char text[64];
    std::snprintf (text, sizeof (text), format, number);
    return text;
}

// Reads and writes share one selector unless a caller changes writeCs afterwards; only levels get
// two-byte sizes here.
Ko40CardControl make (std::string name, Kind kind, uint16_t unit, uint8_t cs, uint8_t cn)
{
    Ko40CardControl control;
    control.name = std::move (name);
    control.kind = kind;
    control.unit = unit;
    control.readCs = control.writeCs = cs;
    control.cn = cn;
    if (kind == Kind::level)
        control.readSize = control.writeSize = 2;
    return control;
}

Ko40CardControl level (std::string name, uint16_t unit, uint8_t cs, uint8_t cn, long minimum, long maximum)
{
    auto control = make (std::move (name), Kind::level, unit, cs, cn);
    control.minimum = minimum;
    control.maximum = maximum;
    return control;
}

Ko40CardControl enumerated (std::string name, uint16_t unit, uint8_t cs, uint8_t cn, std::vector<std::string> items)
{
    auto control = make (std::move (name), Kind::enumerated, unit, cs, cn);
    control.items = std::move (items);
    return control;
}

/** DAW 1-14 and the physical inputs; the record channels and outputs may also take the mixes. */
std::vector<std::string> sourceNames (bool withMixes)
{
    // 14 DAW names, then 10 physical inputs, so item 14 is "Mic 1"; with mixes the list grows to
    // 30, and item 24 is "Mix Main L".
    std::vector<std::string> names;
    for (int channel = 0; channel < PLAYBACK_CHANNELS; ++channel)
        names.push_back (numbered ("DAW %d", channel + 1));
    names.insert (names.end(), std::begin (physicalNames), std::end (physicalNames));
    if (withMixes)
        for (const auto* mix : mixNames)
            names.push_back (std::string ("Mix ") + mix);
    return names;
}

std::vector<Ko40CardControl> makeControls()
{
    std::vector<Ko40CardControl> all;

    for (int mix = 0; mix < MIXES; ++mix)
        for (int input = 0; input < MIXER_INPUTS; ++input)
        {
            // The channel number interleaves the mixes per input: input 3 (index 2) into "Cue 1 L"
            // (mix 2) gives 2 * 6 + 2 = 14. The ceiling is 6 * 256 = 1536, that is +6 dB.
            auto node = level (std::string ("Mix ") + mixNames[mix] + numbered (" Input %02d Playback Volume", input + 1), MIXER_UNIT, 0, (uint8_t) (input * MIXES + mix), LEVEL_FLOOR, 6 * 256);
            node.writeCs = 1; // nodes are written on selector 1 and read on selector 0
            all.push_back (node);
        }

    for (int input = 0; input < MIXER_INPUTS; ++input)
    {
        // Capture routes offer no mixes and have no wire list, so item n is sent as n.
        all.push_back (enumerated (numbered ("Mixer Input %02d Capture Route", input + 1), SELECTOR_UNIT, 6, (uint8_t) input, sourceNames (false)));
        all.push_back (make (numbered ("Mixer Input %02d Cut Switch", input + 1), Kind::boolean, USB_INPUT_CUT_SOLO_UNIT, 1, (uint8_t) input));
        all.push_back (make (numbered ("Mixer Input %02d Solo Switch", input + 1), Kind::boolean, USB_INPUT_CUT_SOLO_UNIT, 3, (uint8_t) input));
    }

    // The channel number follows outputNames, from 0 for Analogue Output 1 to 13 for Digital
    // Output 8.
    uint8_t output = 0;
    for (const auto* name : outputNames)
    {
        all.push_back (level (std::string (name) + " Playback Volume", USB_OUTPUT_VOLUME_UNIT, 2, output, LEVEL_FLOOR, 0));

        // Read as 16 bits, written as one byte; the firmware's own feeds follow the mixes from 31.
        auto route = enumerated (std::string (name) + " Playback Route", USB_AUD_CHANNEL_MAP_UNIT, 0, output, sourceNames (true));
        route.readSize = 2;
        // The 30 sources are wired to their own numbers, then the 8 feeds follow at 31 to 38, so
        // item 30, "Cue A Mono", is sent as 31 and wire 30 maps to no item.
        for (int source = 0; source < (int) route.items.size(); ++source)
            route.wire.push_back (source);
        for (int feed = 0; feed < (int) std::size (feedNames); ++feed)
        {
            route.items.push_back (feedNames[feed]);
            route.wire.push_back (firstFeed + feed);
        }
        all.push_back (route);
        ++output;
    }

    for (int channel = 0; channel < RECORD_CHANNELS; ++channel)
    {
        // Record routes have no wire list, so each of their 30 items is sent as its own number.
        auto route = enumerated (numbered ("Record %02d Capture Route", channel + 1), USB_USB_CHANNEL_MAP_UNIT, 0, (uint8_t) channel, sourceNames (true));
        route.readSize = 2;
        all.push_back (route);
    }

    // The monitor controller: the control selector is a command code.
    all.push_back (level ("Main Playback Volume", MC_UNIT, 18, 0, LEVEL_FLOOR, 0));
    all.push_back (level ("Cue 1 Playback Volume", MC_UNIT, 19, 0, LEVEL_FLOOR, 0));
    all.push_back (level ("Cue 2 Playback Volume", MC_UNIT, 20, 0, LEVEL_FLOOR, 0));
    all.push_back (make ("Monitor Dim Switch", Kind::boolean, MC_UNIT, 5, 0));
    all.push_back (level ("Monitor Dim Playback Volume", MC_UNIT, 6, 0, LEVEL_FLOOR, 0));
    all.push_back (make ("Monitor Cut Switch", Kind::boolean, MC_UNIT, 4, 0));
    all.push_back (make ("Monitor Mono Switch", Kind::boolean, MC_UNIT, 0, 0));
    all.push_back (enumerated ("Monitor Mono Mode", MC_UNIT, 1, 0, { "Centre", "Left", "Right" }));
    all.push_back (make ("Monitor Polarity Invert Switch", Kind::boolean, MC_UNIT, 3, 0));
    all.push_back (enumerated ("Monitor Speakers Playback Route", MC_UNIT, 12, 0, { "Main Speakers", "Alt Speakers" }));
    all.push_back (level ("Alt Speakers Trim Playback Volume", MC_UNIT, 11, 0, -20 * 256, 20 * 256));
    all.push_back (enumerated ("Monitor Source Playback Route", MC_UNIT, 21, 0, { "Main Mix", "Cue 1", "Cue 2" }));
    all.push_back (make ("Talkback Switch", Kind::boolean, MC_UNIT, 7, 0));

    // A mixer input is sent as its number + 14, none as 0xff.
    auto talkbackInput = enumerated ("Talkback Capture Route", MC_UNIT, 8, 0, { "Off" });
    // "Off" is item 0, sent as 0xff; Input 1 is sent as 14 and Input 16 as 29, so itemOf (14)
    // gives 1.
    talkbackInput.wire = { 0xff };
    for (int input = 0; input < MIXER_INPUTS; ++input)
    {
        talkbackInput.items.push_back (numbered ("Input %d", input + 1));
        talkbackInput.wire.push_back (input + 14);
    }
    all.push_back (talkbackInput);

    for (int key = 0; key < FUNCTION_KEYS; ++key)
    {
        // All three keys share selector 16, and the key number set below tells them apart. Each
        // key offers modes 0 to 11, named where known and "Function n" otherwise, plus "None" sent
        // as 255: 13 items in all.
        auto function = enumerated (numbered ("F%d Key Function", key + 1), MC_UNIT, 16, 0, {});
        for (int mode = 0; mode <= 11; ++mode)
        {
            const char* const named[] = { nullptr, nullptr, "Mono", nullptr, nullptr, "Polarity", nullptr, nullptr, "Talkback", "Alt Speakers" };
            function.items.push_back (mode < (int) std::size (named) && named[mode] != nullptr ? named[mode] : numbered ("Function %d", mode));
            function.wire.push_back (mode);
        }
        function.items.push_back ("None");
        function.wire.push_back (255);
        function.key = key;
        function.readable = false; // the firmware takes a key's function but cannot tell it
        function.writeSize = 2;
        all.push_back (function);
    }

    all.push_back (enumerated ("Optical Input Format", SYSTEM_UNIT, 0, 0, { "ADAT", "S/PDIF" }));
    all.push_back (enumerated ("Optical Output Format", SYSTEM_UNIT, 1, 0, { "ADAT", "S/PDIF" }));

    for (const auto& clock : clockSources)
    {
        // Clock rates are read-only four-byte values on the card interface, on selector 1 of each
        // clock's own unit.
        auto rate = make (std::string (clock.name) + " Rate", Kind::integer, clock.unit, 1, 0);
        rate.cardInterface = true;
        rate.writable = false;
        rate.readSize = 4;
        rate.maximum = INT_MAX;
        all.push_back (rate);
    }

    // A single control covers every meter value; its count () is the sum of the meter blocks.
    Ko40CardControl meter;
    meter.name = "Level Meter";
    meter.kind = Kind::meter;
    meter.unit = MIXER_UNIT;
    meter.readCs = meter.writeCs = MEM_REQUEST_SELECTOR;
    meter.writable = false;
    meter.maximum = 65535;
    all.push_back (meter);

    // The generic driver's controls of the clock units.
    for (const auto& clock : clockSources)
    {
        // Validity uses selector 2 of the same clock units, read-only, on the card interface.
        auto validity = make (std::string (clock.name) + " Validity", Kind::boolean, clock.unit, 2, 0);
        validity.cardInterface = true;
        validity.writable = false;
        all.push_back (validity);
    }

    std::vector<std::string> clockNames;
    for (const auto& clock : clockSources)
        clockNames.push_back (clock.name);
    // Named "Speaker Clock Source"; its three items are the clock names, sent as 1 to 3.
    auto selector = enumerated (std::string ("Speaker") + ko40ClockSelectorSuffix, CLOCK_SELECTOR_UNIT, 1, 0, clockNames);
    selector.firstWire = 1; // the selector's pins are numbered from 1
    all.push_back (selector);
    return all;
}
} // namespace

// The meter gives 16 + 6 + 16 + 6 = 44; every other control gives 1.
int Ko40CardControl::count() const
{
    int values = 0;
    for (const int blockCount : ko40MeterCounts)
        values += blockCount;
    return kind == Kind::meter ? values : 1;
}

// Without a wire list, the value minus firstWire is the item when it falls in range. For the clock
// selector (firstWire 1, 3 items), wire 3 gives item 2 and wire 0 gives -1. With a list, the index
// of the first equal entry is returned.
int Ko40CardControl::itemOf (int wireValue) const
{
    if (wire.empty())
        return wireValue - firstWire >= 0 && wireValue - firstWire < (int) items.size() ? wireValue - firstWire : -1;
    const auto found = std::find (wire.begin(), wire.end(), wireValue);
    return found == wire.end() ? -1 : (int) (found - wire.begin());
}

// With a wire list, an item past its end gives -1; for example, talkback item 0 gives 0xff.
int Ko40CardControl::wireOf (unsigned item) const
{
    return wire.empty() ? firstWire + (int) item : (item < wire.size() ? wire[item] : -1);
}

// The table is built on the first call, and later calls return the same vector; C++ makes that
// first construction thread-safe.
const std::vector<Ko40CardControl>& ko40CardControls()
{
    static const std::vector<Ko40CardControl> controls = makeControls();
    return controls;
}
