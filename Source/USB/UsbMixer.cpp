#include "UsbMixer.h"
#include "AlsaMixerLink.h"
#include "MonitorControllerRequests.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

std::unique_ptr<usb::DeviceHandle> devh;
usb_mixer_handle* usb_mixers = nullptr;

namespace
{
constexpr uint8_t USB_CS_INTERFACE = 0x24;
constexpr uint8_t UAC2_INPUT_TERMINAL = 0x02;
constexpr uint8_t UAC2_MIXER_UNIT = 0x04;
constexpr uint8_t UAC2_FEATURE_UNIT = 0x06;
constexpr uint8_t UAC2_EXTENSION_UNIT = 0x09;
constexpr uint8_t USB_TERMINAL_TYPE_STREAMING_HIGH = 0x01;

constexpr uint8_t MIXER_CONTROL_GAIN = 1;
constexpr uint8_t MIXER_CONTROL_GAIN_READ = 0;
constexpr uint8_t SELECTOR_CONTROL = 6;
constexpr uint8_t OUTPUT_VOLUME_CONTROL = 2;
constexpr uint8_t INPUT_CUT_CONTROL = 1;
constexpr uint8_t INPUT_SOLO_CONTROL = 3;
constexpr uint8_t CHANNEL_MAP_CONTROL = 0;

constexpr uint8_t REQUEST_TYPE_CLASS_IN = 0xA1; // device-to-host, class, interface
constexpr uint8_t REQUEST_TYPE_CLASS_OUT = 0x21; // host-to-device, class, interface

constexpr int METER_BLOCK_SIZE = 64;
constexpr int MAX_UNIT_DEPTH = 16; // a chain of units deeper than this is a loop
// Units that name the same source on many pins would make the walk exponential; no real
// topology comes near this many visits behind one mixer input pin.
constexpr int MAX_UNIT_VISITS = 256;
// How long a connection made at plug-in waits for the sound driver to finish building the card:
// its probe asks the Ko40 for its ranges and clocks before it registers the card.
constexpr int soundCardBuildWaitMs = 3000;

std::unique_ptr<usb_mixer_handle> mixerTables;
bool libusbInitialised = false;

// Set by the descriptor walk when the device's descriptors do not fit the tables or are
// malformed; the connection then fails instead of building half a topology.
bool walkFailed = false;

// Class requests issued and answered since the connection began; a device that answers
// none of them is not one the panel can talk to.
int classRequestsSent = 0;
int classRequestsAnswered = 0;
// A device unplugged half-way through the walk leaves tables that describe nothing.
bool deviceLost = false;

// The connection's first time-out or departure. While the connection is being built it ends
// the traffic: waiting out every one of the walk's transfers would freeze the caller for
// minutes. A holder that asks for it gets the same afterwards.
bool connecting = false;
bool stopAtFirstFault = false;
int connectionFault = 0;
int unitVisits = 0;

// Interface 0 and, when taken from the sound driver, the streaming interfaces: held from before
// the first request until the connection closes.
usb_audio_claim audioClaim;
// Instead of the claim, when the sound card our driver made for the Ko40 carries its mixer.
std::unique_ptr<AlsaMixerLink> soundCardLink;
bool soundCardPreferred = true;
std::string soundCardDevice; // instead of the Ko40's own card, when set
int soundCardDeviceNumber = -1;
bool takeOverAllowed = false;
int connectRefusal = USB_REFUSAL_NONE;
int giveBackResult = 0;
bool lostToSoundDriver = false;

// A Ko40 taken over goes back on a thread of its own when the holder asks for it: the sound
// driver's probe inside the give-back talks to the Ko40 with a time-out of seconds per request.
std::function<void()> whenGivenBackInBackground;
struct BackgroundGiveBack
{
    std::thread thread;
    int result = 0;
};
std::unique_ptr<BackgroundGiveBack> backgroundGiveBack; // until its result is collected

bool endsTheConnection (int result) { return result == LIBUSB_ERROR_TIMEOUT || result == LIBUSB_ERROR_NO_DEVICE; }

void noteConnectionTransfer (int result)
{
    if (connectionFault == 0 && endsTheConnection (result))
        connectionFault = result;
}

int16_t readSigned16 (const uint8_t* p) { return (int16_t) (uint16_t) (p[0] | (p[1] << 8)); }

void writeSigned16 (uint8_t* p, int16_t value)
{
    p[0] = (uint8_t) ((uint16_t) value & 0xFF);
    p[1] = (uint8_t) ((uint16_t) value >> 8);
}

uint16_t unitIndex (uint16_t unitId) { return (uint16_t) ((unitId & 0xFF) << 8); } // interface 0 in the low byte

void failWalk (const char* why)
{
    if (! walkFailed)
        std::fprintf (stderr, "ERROR: Unusable mixer descriptors: %s\n", why);
    walkFailed = true;
}

/** Descriptors the walk cannot interpret end the connection, not the program: the message is
        printed as it always was, and usb_mixer_connect then fails. */
void refuseWalk (FILE* stream, const char* message)
{
    if (! walkFailed)
    {
        std::fputs (message, stream);
        std::fflush (stream);
    }
    walkFailed = true;
}

/** Steps through the class-specific descriptors, refusing lengths that are zero, too short
        to carry a subtype, or that run past the end. */
template <typename Visitor>
void forEachDescriptor (const unsigned char* descs, int len, Visitor&& visit)
{
    for (int pos = 0; pos < len;)
    {
        const int bLength = descs[pos];
        if (bLength < 3 || pos + bLength > len)
        {
            failWalk ("bad descriptor length");
            return;
        }

        if (! visit (descs + pos, bLength))
            return;

        pos += bLength;
    }
}

bool isUnit (const unsigned char* d, uint8_t subtype) { return d[1] == USB_CS_INTERFACE && d[2] == subtype; }

/** The descriptor a mixer input pin may connect to directly. */
const unsigned char* findMixerSource (const unsigned char* descs, int len, int id, int* length)
{
    const unsigned char* found = nullptr;
    forEachDescriptor (descs, len, [&] (const unsigned char* d, int bLength)
                       {
                               const bool candidate = d[1] == USB_CS_INTERFACE
                                                      && (d[2] == UAC2_FEATURE_UNIT || d[2] == UAC2_INPUT_TERMINAL || d[2] == UAC2_EXTENSION_UNIT);
                               if (candidate && bLength > 3 && d[3] == id)
                               {
                                   found = d;
                                   *length = bLength;
                                   return false;
                               }
                               return true; });
    return found;
}

int descriptorLength (const unsigned char* descs, int len, const unsigned char* d)
{
    int result = 0;
    forEachDescriptor (descs, len, [&] (const unsigned char* candidate, int bLength)
                       {
                               if (candidate != d)
                                   return true;
                               result = bLength;
                               return false; });
    return result;
}

/** Appends string descriptor `index` to a NUL-terminated name of `capacity` bytes. */
void appendString (char* name, int capacity, int index)
{
    const int used = (int) std::strlen (name);
    unsigned char text[USB_NAME_LENGTH] = {};
    const int limit = capacity - used;

    if (limit > 1 && devh != nullptr && connectionFault == 0)
        noteConnectionTransfer (devh->getStringDescriptorAscii ((uint8_t) index, text, limit));

    std::strncat (name, (const char*) text, (size_t) (capacity - used - 1));
}

int addStringsAtDepth (const unsigned char* descs, int len, int mixer, int unitId, int index, int depth);

void freeTables()
{
    mixerTables.reset();
    usb_mixers = nullptr;
}

void releaseLibusb()
{
    if (libusbInitialised)
        usb::getBackend().exit();
    libusbInitialised = false;
}
} // namespace

//==============================================================================
bool usb_db_to_wire (double dB, int16_t* wire)
{
    if (! std::isfinite (dB))
        return false;

    const double counts = std::trunc (dB * 256.0);
    *wire = (int16_t) std::max (-32768.0, std::min (32767.0, counts));
    return true;
}

double usb_wire_to_db (int16_t wire) { return wire / 256.0; }

//==============================================================================
namespace
{
/** One class-request transfer on devh, noting a device that has left the bus. */
int classTransfer (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t unitId, uint16_t wLength, uint8_t* data)
{
    if (devh == nullptr)
        return LIBUSB_ERROR_NO_DEVICE;

    if ((connecting || stopAtFirstFault) && connectionFault != 0)
        return connectionFault;

    const uint16_t wIndex = unitIndex (unitId); // unit, interface 0
    const int result = soundCardLink != nullptr
                           ? soundCardLink->classRequest (bmRequestType, bRequest, wValue, wIndex, data, wLength)
                           : devh->controlTransfer (bmRequestType, bRequest, wValue, wIndex, data, wLength, usb::controlTimeoutMs);
    if (result == LIBUSB_ERROR_NO_DEVICE)
        deviceLost = true;
    noteConnectionTransfer (result);

    // usbfs keeps no claim across a reset, nor across a resume that reset the Ko40: the kernel
    // binds the sound driver in its place, and refuses every request from then on.
    if (! connecting && result == LIBUSB_ERROR_IO && connectionFault == 0 && audioClaim.claimed && devh->kernelDriverActive (0) == 1)
    {
        lostToSoundDriver = true;
        connectionFault = result;
    }

    // The computer refusing the very first request (a driver holds the control interface) will
    // refuse every other one as well.
    if (connecting && result == LIBUSB_ERROR_IO && classRequestsAnswered == 0 && connectionFault == 0)
        connectionFault = result;
    return result;
}
} // namespace

int usb_audio_class_get (uint8_t bRequest, uint8_t cs, uint8_t cn, uint16_t unitId, uint16_t wLength, uint8_t* data)
{
    const int result = classTransfer (REQUEST_TYPE_CLASS_IN, bRequest, (uint16_t) ((cs << 8) | cn), unitId, wLength, data);
    ++classRequestsSent;
    if (result > 0)
        ++classRequestsAnswered;
    return result;
}

int usb_audio_class_set (uint8_t bRequest, uint8_t cs, uint8_t cn, uint16_t unitId, uint16_t wLength, uint8_t* data)
{
    return classTransfer (REQUEST_TYPE_CLASS_OUT, bRequest, (uint16_t) ((cs << 8) | cn), unitId, wLength, data);
}

bool usb_mixer_device_gone() { return deviceLost; }

int usb_mixer_connection_fault() { return connectionFault; }

void usb_mixer_stop_at_first_fault() { stopAtFirstFault = true; }

//==============================================================================
int dev_get_channel_map (int output, int unit)
{
    uint8_t data[2] = {};
    usb_audio_class_get (UAC2_CS_CUR, CHANNEL_MAP_CONTROL, (uint8_t) output, (uint16_t) unit, sizeof (data), data);
    return readSigned16 (data);
}

int get_mixsel_value (unsigned mixer, unsigned output)
{
    uint8_t data[1] = {};
    usb_audio_class_get (UAC2_CS_CUR, SELECTOR_CONTROL, (uint8_t) output, (uint16_t) usb_mixers->mixsel[mixer].id, sizeof (data), data);
    return data[0];
}

int dev_get_mixer_range (unsigned mixer, unsigned node, double* min, double* max, double* res)
{
    // Reply: number of sub-ranges (ignored), then min, max and resolution in 1/256 dB.
    uint8_t data[8] = {};
    usb_audio_class_get (UAC2_CS_RANGE, MIXER_CONTROL_GAIN, (uint8_t) node, (uint16_t) usb_mixers->mixer[mixer].id, sizeof (data), data);
    *min = usb_wire_to_db (readSigned16 (data + 2));
    *max = usb_wire_to_db (readSigned16 (data + 4));
    *res = usb_wire_to_db (readSigned16 (data + 6));
    return 0;
}

double dev_get_mixer_value (unsigned mixer, unsigned node)
{
    uint8_t data[2] = {};
    usb_audio_class_get (UAC2_CS_CUR, MIXER_CONTROL_GAIN_READ, (uint8_t) node, (uint16_t) usb_mixers->mixer[mixer].id, sizeof (data), data);
    return usb_wire_to_db (readSigned16 (data));
}

//==============================================================================
int get_num_mixer_units (const unsigned char* descs, int len)
{
    int count = 0;
    forEachDescriptor (descs, len, [&] (const unsigned char* d, int)
                       {
                           if (isUnit (d, UAC2_MIXER_UNIT))
                               ++count;
                           return true; });
    return count;
}

const unsigned char* findUnit (const unsigned char* descs, int len, int id)
{
    const unsigned char* found = nullptr;
    forEachDescriptor (descs, len, [&] (const unsigned char* d, int bLength)
                       {
                           if (d[1] == USB_CS_INTERFACE && bLength > 3 && d[3] == id)
                           {
                               found = d;
                               return false;
                           }
                           return true; });
    return found;
}

namespace
{
bool addInputTerminalChannel (const unsigned char* unit, int mixer, int channel, int index)
{
    auto& mixsel = usb_mixers->mixsel[mixer];
    auto& aud = usb_mixers->aud_map;
    auto& rec = usb_mixers->usb_map;

    if (index >= USB_MIXSEL_MAX_SOURCES || aud.num_inputs >= USB_CHANNEL_MAP_MAX_ENTRIES || rec.num_inputs >= USB_CHANNEL_MAP_MAX_ENTRIES)
    {
        failWalk ("too many sources");
        return false;
    }

    const bool fromHost = unit[5] == USB_TERMINAL_TYPE_STREAMING_HIGH;
    auto& routable = fromHost ? aud : rec;

    if (routable.num_outputs >= USB_CHANNEL_MAP_MAX_ENTRIES)
    {
        failWalk ("too many outputs");
        return false;
    }

    // Every playback channel adds a routable device output; every physical input a record channel.
    ++routable.num_outputs;
    std::strcpy (mixsel.input_strings[index], fromHost ? "DAW - " : "AUD - ");
    aud.entries[aud.num_inputs].type = fromHost ? 0 : 1;
    rec.entries[rec.num_inputs].type = fromHost ? 0 : 1;

    const int iChannelNames = unit[13];
    const size_t prefixLength = std::strlen (mixsel.input_strings[index]);
    appendString (mixsel.input_strings[index], USB_NAME_LENGTH, iChannelNames + channel);

    const char* name = mixsel.input_strings[index] + prefixLength;
    std::strcpy (aud.entries[aud.num_inputs].name, name);
    std::strcpy (rec.entries[rec.num_inputs].name, name);

    ++aud.num_inputs;
    ++rec.num_inputs;
    return true;
}

int addStringsAtDepth (const unsigned char* descs, int len, int mixer, int unitId, int index, int depth)
{
    if (walkFailed)
        return index;

    if (depth > MAX_UNIT_DEPTH)
    {
        failWalk ("units connected in a loop");
        return index;
    }

    if (++unitVisits > MAX_UNIT_VISITS)
    {
        failWalk ("units that name each other too many times");
        return index;
    }

    const unsigned char* unit = findUnit (descs, len, unitId);
    if (unit == nullptr)
    {
        char message[64];
        std::snprintf (message, sizeof (message), "ERROR: Couldn't find unit %d in descs\n", unitId);
        refuseWalk (stderr, message);
        return index;
    }

    const int bLength = descriptorLength (descs, len, unit);

    switch (unit[2])
    {
        case UAC2_INPUT_TERMINAL:
        {
            if (bLength < 14)
            {
                failWalk ("short input terminal");
                return index;
            }

            for (int channel = 0; channel < unit[8]; ++channel)
            {
                if (! addInputTerminalChannel (unit, mixer, channel, index))
                    return index;
                ++index;
            }
            return index;
        }

        case UAC2_FEATURE_UNIT:
            if (bLength < 5)
            {
                failWalk ("short feature unit");
                return index;
            }
            return addStringsAtDepth (descs, len, mixer, unit[4], index, depth + 1);

        case UAC2_EXTENSION_UNIT:
        {
            const int pins = bLength > 6 ? unit[6] : 0;
            if (bLength < 7 || 7 + pins > bLength)
            {
                failWalk ("short extension unit");
                return index;
            }

            for (int pin = 0; pin < pins && ! walkFailed; ++pin)
                index = addStringsAtDepth (descs, len, mixer, unit[7 + pin], index, depth + 1);
            return index;
        }

        default:
        {
            char message[64];
            std::snprintf (message, sizeof (message), "ERROR: Currently don't support this unit: %d\n", unit[2]);
            refuseWalk (stderr, message);
            return index;
        }
    }
}

/** The channel count of the unit on a mixer input pin. */
int mixerPinChannels (const unsigned char* descs, int len, int sourceId)
{
    int bLength = 0;
    const unsigned char* source = findMixerSource (descs, len, sourceId, &bLength);
    if (source == nullptr)
    {
        refuseWalk (stderr, "ERROR: Mixer input connected to something we dont understand...\n");
        return 0;
    }

    if (source[2] == UAC2_EXTENSION_UNIT)
    {
        const int pins = bLength > 6 ? source[6] : 0;
        if (7 + pins >= bLength)
        {
            failWalk ("short extension unit");
            return 0;
        }
        return source[7 + pins];
    }

    if (source[2] == UAC2_INPUT_TERMINAL)
    {
        if (bLength < 9)
        {
            failWalk ("short input terminal");
            return 0;
        }
        return source[8];
    }

    refuseWalk (stdout, "ERR\n");
    return 0;
}

void recordMixerUnit (const unsigned char* descs, int len, const unsigned char* d, int bLength, int mixerIndex)
{
    const int pins = bLength > 4 ? d[4] : 0;
    // bUnitID, bNrInPins, the pins, bNrChannels, bmChannelConfig (4) and iChannelNames
    if (bLength < 11 + pins)
    {
        failWalk ("short mixer unit");
        return;
    }

    if (mixerIndex >= USB_MIXER_MAX_MIXERS || pins > USB_MIXER_MAX_INPUTS || pins < 1)
    {
        failWalk ("mixer layout exceeds the tables");
        return;
    }

    auto& mixer = usb_mixers->mixer[mixerIndex];
    auto& mixsel = usb_mixers->mixsel[mixerIndex];

    uint32_t totalInputs = 0;
    for (int pin = 1; pin <= pins && ! walkFailed; ++pin)
        totalInputs += (uint32_t) mixerPinChannels (descs, len, d[4 + pin]);

    const uint32_t outputs = d[5 + pins];
    if (walkFailed || totalInputs > USB_MIXER_MAX_INPUTS || outputs > USB_MIXER_MAX_OUTPUTS
        || totalInputs * outputs > USB_MIXER_MAX_NODES)
    {
        failWalk ("mixer layout exceeds the tables");
        return;
    }

    mixer.id = d[3];
    mixer.num_inputs = totalInputs;
    mixer.num_input_pins = (uint32_t) pins;
    mixer.num_outputs = outputs;

    int next = 0;
    for (int pin = 0; pin < pins && ! walkFailed; ++pin)
    {
        mixer.source_ids[pin] = d[5 + pin];
        next = addStrings (descs, len, mixerIndex, (int) mixer.source_ids[pin], next);
    }

    mixsel.id = mixer.source_ids[0];
    mixsel.num_inputs = (uint32_t) next;
    mixsel.num_outputs = mixer.num_inputs;

    const int iChannelNames = d[10 + pins];
    for (uint32_t output = 0; output < mixer.num_outputs; ++output)
    {
        std::strcpy (mixer.output_names[output], "MIX - ");
        appendString (mixer.output_names[output], USB_NAME_LENGTH, iChannelNames + (int) output);
    }
}
} // namespace

int addStrings (const unsigned char* descs, int len, int mixer, int unitId, int index)
{
    unitVisits = 0;
    return addStringsAtDepth (descs, len, mixer, unitId, index, 0);
}

int get_mixer_info (const unsigned char* descs, int len)
{
    int mixerIndex = 0;
    forEachDescriptor (descs, len, [&] (const unsigned char* d, int bLength)
                       {
                           if (isUnit (d, UAC2_MIXER_UNIT))
                               recordMixerUnit (descs, len, d, bLength, mixerIndex++);
                           return ! walkFailed; });
    return walkFailed ? -1 : 0;
}

int mixer_update_all_nodes (unsigned mixer)
{
    auto& info = usb_mixers->mixer[mixer];

    for (unsigned input = 0; input < info.num_inputs; ++input)
    {
        for (unsigned output = 0; output < info.num_outputs; ++output)
        {
            const unsigned node = input * info.num_outputs + output;
            auto& n = info.nodes[node];
            dev_get_mixer_range (mixer, node, &n.min, &n.max, &n.res);
            n.value = dev_get_mixer_value (mixer, node);
        }
    }

    return 0;
}

//==============================================================================
namespace
{
/** Opens the index-th matching device into devh and walks its descriptors. */
void openAndWalk (unsigned index, unsigned vid, unsigned pid)
{
    const auto device = usb::findDevice (index, vid, pid);
    if (device == nullptr || device->open (devh) < 0)
        return;

    // An unconfigured device leaves the tables empty; one whose descriptors cannot even be
    // parsed is not a device to build tables from.
    usb::ConfigDescriptor config;
    if (const int status = device->getActiveConfigDescriptor (config); status < 0)
    {
        if (status != LIBUSB_ERROR_NOT_FOUND)
            failWalk ("unreadable configuration descriptor");
        return;
    }

    // Standard requests to the device (descriptors, strings) need no interface; the class
    // requests go to the driver's controls, and the sound goes on.
    if (soundCardPreferred && ! soundCardDevice.empty())
        soundCardLink = AlsaMixerLink::open (soundCardDevice, soundCardDeviceNumber);
    else if (soundCardPreferred)
        if (const int card = AlsaMixerLink::findCard (device->getPortPath(), config.bConfigurationValue, soundCardBuildWaitMs); card >= 0)
            soundCardLink = AlsaMixerLink::open (card);

    // Nothing goes to interface 0 before it is ours.
    if (soundCardLink != nullptr)
        usb::traceEvent ("mixer controls of sound card " + std::to_string (soundCardLink->getCard()));
    else
        connectRefusal = usb_claim_audio_interfaces (*devh, config, device->getPortPath(), takeOverAllowed, audioClaim);
    if (! audioClaim.claimed && soundCardLink == nullptr)
    {
        if (connectRefusal == USB_REFUSAL_HELD_BY_SOUND_DRIVER)
            std::fprintf (stderr, "ERROR: The computer's sound driver holds the Ko40; it is not taken over without consent\n");
        else if (connectRefusal == USB_REFUSAL_HELD_BY_PROGRAM)
            std::fprintf (stderr, "ERROR: Another program holds the Ko40\n");
        else if (connectRefusal == USB_REFUSAL_CLAIM_FAILED)
            std::fprintf (stderr, "ERROR: The Ko40's control interface cannot be claimed\n");
        devh.reset();
        return;
    }

    usb_mixers->num_mixers = 0;
    for (auto& alternates : config.interfaces)
        if (! alternates.empty())
            usb_mixers->num_mixers += get_num_mixer_units (alternates[0].extra.data(), (int) alternates[0].extra.size());

    if (usb_mixers->num_mixers > USB_MIXER_MAX_MIXERS)
        failWalk ("more than one mixer unit");

    for (auto& alternates : config.interfaces)
        if (! alternates.empty() && ! walkFailed)
            get_mixer_info (alternates[0].extra.data(), (int) alternates[0].extra.size());
}

void readRoutingTable (usb_channel_map_info& map, int unit)
{
    for (int output = 0; output < map.num_outputs; ++output)
        map.entries[output].value = dev_get_channel_map (output, unit);
}

bool appendMixerOutputs (usb_channel_map_info& map)
{
    for (int m = 0; m < usb_mixers->num_mixers; ++m)
    {
        const auto& mixer = usb_mixers->mixer[m];
        for (uint32_t output = 0; output < mixer.num_outputs; ++output)
        {
            if (map.num_inputs >= USB_CHANNEL_MAP_MAX_ENTRIES)
                return false;

            auto& entry = map.entries[map.num_inputs++];
            entry.type = 2;
            std::strcpy (entry.name, mixer.output_names[output]);
        }
    }
    return true;
}
} // namespace

namespace
{
/** Reads which source feeds each mixer input. A source the selector does not have would index
        the name and channel-map tables out of bounds, so the device is not believed. */
bool readSelectorStates (int m)
{
    auto& mixer = usb_mixers->mixer[m];
    auto& mixsel = usb_mixers->mixsel[m];

    for (uint32_t output = 0; output < mixsel.num_outputs; ++output)
    {
        const int source = get_mixsel_value ((unsigned) m, output) & 0xFF;
        if ((uint32_t) source >= mixsel.num_inputs)
        {
            std::fprintf (stderr, "ERROR: The device reports source %d for mixer input %u, but its selector has %u sources\n", source, output, mixsel.num_inputs);
            return false;
        }

        mixsel.state[output] = source;
        std::strcpy (mixer.input_names[output], mixsel.input_strings[source]);
    }
    return true;
}

/** Walks the descriptors of the opened device and reads the whole mixer state into the tables. */
bool buildTables (unsigned index, unsigned vid, unsigned pid)
{
    openAndWalk (index, vid, pid);

    if (devh == nullptr || walkFailed || connectionFault != 0)
        return false;

    // A Ko40 in its firmware update mode (or an unconfigured device) has no mixer to show.
    if (usb_mixers->num_mixers == 0)
    {
        std::fprintf (stderr, "ERROR: The device shows no mixer (is it in its firmware update mode?)\n");
        return false;
    }

    readRoutingTable (usb_mixers->aud_map, USB_AUD_CHANNEL_MAP_UNIT);
    readRoutingTable (usb_mixers->usb_map, USB_USB_CHANNEL_MAP_UNIT);

    if (! appendMixerOutputs (usb_mixers->aud_map) || ! appendMixerOutputs (usb_mixers->usb_map))
    {
        failWalk ("too many routing sources");
        return false;
    }

    for (int m = 0; m < usb_mixers->num_mixers; ++m)
    {
        mixer_update_all_nodes ((unsigned) m);
        if (! readSelectorStates (m))
            return false;
    }

    if (connectionFault == LIBUSB_ERROR_IO)
    {
        std::fprintf (stderr, "ERROR: The computer refused the Ko40's mixer requests (does another driver hold its control interface?)\n");
        connectRefusal = USB_REFUSAL_REQUESTS_REFUSED;
        return false;
    }

    if (connectionFault == LIBUSB_ERROR_TIMEOUT)
    {
        std::fprintf (stderr, "ERROR: The device stopped answering while the mixer was being read\n");
        return false;
    }

    // Another driver holding the control interface makes every class request fail; a table of
    // zeros would then pass for the device's state.
    if (classRequestsSent > 0 && classRequestsAnswered == 0)
    {
        std::fprintf (stderr, "ERROR: The device answers no mixer requests (is its control interface held by another driver?)\n");
        return false;
    }

    // A device unplugged half-way through leaves tables that describe nothing.
    return ! deviceLost;
}
} // namespace

namespace
{
/** Gives back what the connection claimed, then closes the device. */
void closeDevice()
{
    soundCardLink.reset();

    // The library stays initialised for the thread until its result is collected.
    if (devh != nullptr && audioClaim.takenOver && whenGivenBackInBackground && usb::getBackend().init() == LIBUSB_SUCCESS)
    {
        backgroundGiveBack = std::make_unique<BackgroundGiveBack>();
        backgroundGiveBack->thread = std::thread ([job = backgroundGiveBack.get(), handle = std::move (devh), claim = audioClaim, finished = whenGivenBackInBackground]() mutable
                                                  {
                                                      job->result = usb_release_audio_interfaces (*handle, claim);
                                                      handle.reset();
                                                      finished(); });
        audioClaim = {};
        return;
    }

    if (devh != nullptr && usb_release_audio_interfaces (*devh, audioClaim) < 0)
        giveBackResult = -1;
    audioClaim = {};
    devh.reset();
}
} // namespace

int find_xmos_device (unsigned index, unsigned vid, unsigned pid)
{
    walkFailed = false;
    deviceLost = false;
    connectionFault = 0;
    classRequestsSent = classRequestsAnswered = 0;
    connectRefusal = USB_REFUSAL_NONE;
    giveBackResult = 0;
    lostToSoundDriver = false;

    connecting = true;
    const bool built = buildTables (index, vid, pid);
    connecting = false;

    if (! built)
    {
        closeDevice();
        return -1;
    }
    return 0;
}

void usb_mixer_allow_take_over (bool allowed) { takeOverAllowed = allowed; }
int usb_mixer_connect_refusal() { return connectRefusal; }
bool usb_mixer_taken_over() { return devh != nullptr && audioClaim.takenOver; }
void usb_mixer_prefer_sound_card (bool preferred) { soundCardPreferred = preferred; }

void usb_mixer_set_sound_card_device (const std::string& deviceName, int card)
{
    soundCardDevice = deviceName;
    soundCardDeviceNumber = card;
}
int usb_mixer_change_descriptor() { return soundCardLink != nullptr ? soundCardLink->watchChanges() : -1; }

std::vector<usb_mixer_change> usb_mixer_take_changes()
{
    if (soundCardLink == nullptr || usb_mixers == nullptr)
        return {};

    std::vector<usb_mixer_change> changes;
    for (const auto& change : soundCardLink->takeChanges())
        changes.push_back ({ change.unit, change.cs, change.cn, change.value });
    if (soundCardLink->isGone())
    {
        noteConnectionTransfer (LIBUSB_ERROR_NO_DEVICE);
        deviceLost = true;
    }

    for (const auto& change : changes)
    {
        auto& mixer = usb_mixers->mixer[0];
        auto& mixsel = usb_mixers->mixsel[0];

        if (change.unit == mixer.id && change.cs == MIXER_CONTROL_GAIN_READ && change.cn < USB_MIXER_MAX_NODES)
            mixer.nodes[change.cn].value = usb_wire_to_db ((int16_t) change.value);
        else if (change.unit == mixsel.id && change.cs == SELECTOR_CONTROL && change.cn < mixsel.num_outputs && (uint32_t) change.value < mixsel.num_inputs)
        {
            mixsel.state[change.cn] = change.value;
            std::strcpy (mixer.input_names[change.cn], mixsel.input_strings[change.value]);
        }
        else if (change.unit == USB_AUD_CHANNEL_MAP_UNIT && change.cs == CHANNEL_MAP_CONTROL && change.cn < usb_mixers->aud_map.num_outputs)
            usb_mixers->aud_map.entries[change.cn].value = change.value;
        else if (change.unit == USB_USB_CHANNEL_MAP_UNIT && change.cs == CHANNEL_MAP_CONTROL && change.cn < usb_mixers->usb_map.num_outputs)
            usb_mixers->usb_map.entries[change.cn].value = change.value;
        else if (change.unit == MC_UNIT)
            note_monitor_controller_value ((mc_ctl_cmd) change.cs, change.value);
    }
    return changes;
}

int usb_mixer_sound_card() { return devh != nullptr && soundCardLink != nullptr ? soundCardLink->getCard() : -1; }
int usb_mixer_give_back_result() { return giveBackResult; }
bool usb_mixer_lost_to_sound_driver() { return lostToSoundDriver; }

void usb_mixer_give_back_in_background (std::function<void()> whenFinished) { whenGivenBackInBackground = std::move (whenFinished); }

bool usb_mixer_giving_back() { return backgroundGiveBack != nullptr; }

int usb_mixer_wait_for_give_back()
{
    if (backgroundGiveBack == nullptr)
        return 0;

    backgroundGiveBack->thread.join();
    const int result = backgroundGiveBack->result;
    backgroundGiveBack.reset();
    usb::getBackend().exit();

    if (result < 0)
        giveBackResult = -1;
    return result;
}

int usb_mixer_connect (unsigned vid, unsigned pid)
{
    // Not while the Ko40 of the last connection is still on its way back to the sound driver.
    usb_mixer_wait_for_give_back();
    usb_mixer_disconnect();

    mixerTables = std::make_unique<usb_mixer_handle>();
    std::memset (mixerTables.get(), 0, sizeof (usb_mixer_handle));
    usb_mixers = mixerTables.get();
    reset_monitor_controller_cache(); // what was written to another connection says nothing of this one

    if (usb::getBackend().init() < 0)
    {
        freeTables();
        return -1;
    }
    libusbInitialised = true;

    if (find_xmos_device (0, vid, pid) < 0)
    {
        usb_mixer_disconnect();
        return -1;
    }

    return 0;
}

int usb_mixer_disconnect()
{
    stopAtFirstFault = false;
    closeDevice();
    releaseLibusb();
    freeTables();
    return 0;
}

int usb_get_device_version()
{
    if (devh == nullptr)
        return 0;

    usb::DeviceDescriptor parsed;
    if (devh->getDeviceDescriptor (parsed) < 0)
        return 0;
    return parsed.bcdDevice;
}

//==============================================================================
int usb_mixer_get_num_mixers() { return usb_mixers->num_mixers; }
int usb_mixer_get_num_inputs (unsigned mixer) { return (int) usb_mixers->mixer[mixer].num_inputs; }
int usb_mixer_get_num_outputs (unsigned mixer) { return (int) usb_mixers->mixer[mixer].num_outputs; }

int usb_mixer_get_layout (unsigned mixer, unsigned* inputs, unsigned* outputs)
{
    *inputs = usb_mixers->mixer[mixer].num_inputs;
    *outputs = usb_mixers->mixer[mixer].num_outputs;
    return 0;
}

char* usb_mixer_get_input_name (unsigned mixer, unsigned input) { return usb_mixers->mixer[mixer].input_names[input]; }
char* usb_mixer_get_output_name (unsigned mixer, unsigned output) { return usb_mixers->mixer[mixer].output_names[output]; }
double usb_mixer_get_min (unsigned mixer, unsigned node) { return usb_mixers->mixer[mixer].nodes[node].min; }
double usb_mixer_get_max (unsigned mixer, unsigned node) { return usb_mixers->mixer[mixer].nodes[node].max; }
double usb_mixer_get_res (unsigned mixer, unsigned node) { return usb_mixers->mixer[mixer].nodes[node].res; }
double usb_mixer_get_value (unsigned mixer, unsigned node) { return usb_mixers->mixer[mixer].nodes[node].value; }
int usb_mixer_get_range (unsigned, unsigned, double*, double*, double*) { return 0; }

int usb_mixsel_get_input_count (unsigned mixer) { return (int) usb_mixers->mixsel[mixer].num_inputs; }
int usb_mixsel_get_output_count (unsigned mixer) { return (int) usb_mixers->mixsel[mixer].num_outputs; }
char* usb_mixsel_get_input_string (unsigned mixer, unsigned source) { return usb_mixers->mixsel[mixer].input_strings[source]; }
unsigned char usb_mixsel_get_state (unsigned mixer, unsigned output) { return (unsigned char) (usb_mixers->mixsel[mixer].state[output] & 0xFF); }

int usb_get_aud_channel_map_num_inputs() { return usb_mixers->aud_map.num_inputs; }
int usb_get_aud_channel_map_num_outputs() { return usb_mixers->aud_map.num_outputs; }
int usb_get_usb_channel_map_num_inputs() { return usb_mixers->usb_map.num_inputs; }
int usb_get_usb_channel_map_num_outputs() { return usb_mixers->usb_map.num_outputs; }
int usb_get_aud_channel_map (int output) { return usb_mixers->aud_map.entries[output].value; }
int usb_get_usb_channel_map (int output) { return usb_mixers->usb_map.entries[output].value; }
char* usb_get_aud_channel_map_name (int source) { return usb_mixers->aud_map.entries[source].name; }
char* usb_get_usb_channel_map_name (int source) { return usb_mixers->usb_map.entries[source].name; }
int usb_get_aud_channel_map_type (int source) { return usb_mixers->aud_map.entries[source].type; }
int usb_get_usb_channel_map_type (int source) { return usb_mixers->usb_map.entries[source].type; }

//==============================================================================
int usb_mixer_set_value (unsigned mixer, unsigned node, double dB)
{
    auto& cached = usb_mixers->mixer[mixer].nodes[node].value;
    if (cached == dB)
        return 0;

    int16_t wire = 0;
    if (! usb_db_to_wire (dB, &wire))
        return -1;

    uint8_t data[2];
    writeSigned16 (data, wire);
    if (usb_audio_class_set (UAC2_CS_CUR, MIXER_CONTROL_GAIN, (uint8_t) node, (uint16_t) usb_mixers->mixer[mixer].id, sizeof (data), data) < 0)
        return -1; // the cache keeps what the device still has

    cached = dB;
    return 0;
}

namespace
{
// Cut and solo are one byte per mixer input on unit 11, whatever the mixer.
int setInputSwitch (uint8_t control, unsigned input, int value)
{
    uint8_t data[1] = { (uint8_t) value };
    return usb_audio_class_set (UAC2_CS_CUR, control, (uint8_t) input, USB_INPUT_CUT_SOLO_UNIT, sizeof (data), data) < 0 ? -1 : 0;
}

int getInputSwitch (uint8_t control, unsigned input)
{
    uint8_t data[1] = {};
    usb_audio_class_get (UAC2_CS_CUR, control, (uint8_t) input, USB_INPUT_CUT_SOLO_UNIT, sizeof (data), data);
    return data[0];
}
} // namespace

int usb_mixer_set_input_mute (unsigned, unsigned input, int value) { return setInputSwitch (INPUT_CUT_CONTROL, input, value); }
int usb_mixer_get_input_mute (unsigned, unsigned input) { return getInputSwitch (INPUT_CUT_CONTROL, input); }
int usb_mixer_set_input_solo (unsigned, unsigned input, int value) { return setInputSwitch (INPUT_SOLO_CONTROL, input, value); }
int usb_mixer_get_input_solo (unsigned, unsigned input) { return getInputSwitch (INPUT_SOLO_CONTROL, input); }

int usb_mixsel_set_state (unsigned mixer, unsigned output, unsigned source)
{
    auto& mixsel = usb_mixers->mixsel[mixer];
    // The state indexes the source names and the channel-map types, so it only ever holds a
    // source the selector has.
    if (output >= mixsel.num_outputs || source >= mixsel.num_inputs)
        return -1;

    uint8_t data[1] = { (uint8_t) source };
    if (usb_audio_class_set (UAC2_CS_CUR, SELECTOR_CONTROL, (uint8_t) output, (uint16_t) mixsel.id, sizeof (data), data) < 0)
        return -1;

    mixsel.state[output] = (int32_t) source;
    std::strcpy (usb_mixers->mixer[mixer].input_names[output], mixsel.input_strings[source]);
    return 0;
}

int usb_set_aud_output_volume (unsigned output, double dB)
{
    int16_t wire = 0;
    if (! usb_db_to_wire (dB, &wire))
        return -1;

    uint8_t data[2];
    writeSigned16 (data, wire);
    const int result = usb_audio_class_set (UAC2_CS_CUR, OUTPUT_VOLUME_CONTROL, (uint8_t) output, USB_OUTPUT_VOLUME_UNIT, sizeof (data), data);
    if (result < 0)
    {
        std::fprintf (stderr, "ERROR :: Error detected in Set request: %d\n", result);
        return -1;
    }
    return 0;
}

int dev_set_channel_map (int output, int source, int unit)
{
    uint8_t data[1] = { (uint8_t) source };
    return usb_audio_class_set (UAC2_CS_CUR, CHANNEL_MAP_CONTROL, (uint8_t) output, (uint16_t) unit, sizeof (data), data) < 0 ? -1 : 0;
}

namespace
{
/** Routes an output, sending only a change. */
int setChannelMap (usb_channel_map_info& map, int output, int source, int unit)
{
    auto& entry = map.entries[output];
    if (entry.value == source)
        return 0;

    if (dev_set_channel_map (output, source, unit) < 0)
        return -1; // the cache keeps what the device still routes

    entry.value = source;
    return 0;
}
} // namespace

int usb_set_aud_channel_map (int output, int source) { return setChannelMap (usb_mixers->aud_map, output, source, USB_AUD_CHANNEL_MAP_UNIT); }

int usb_set_usb_channel_map (int output, int source) { return setChannelMap (usb_mixers->usb_map, output, source, USB_USB_CHANNEL_MAP_UNIT); }

int usb_mixer_mem_get (unsigned mixer, unsigned offset, unsigned char* data)
{
    if (usb_mixers == nullptr)
        return LIBUSB_ERROR_NO_DEVICE;

    // wValue is the block number, not split into selector and channel.
    return classTransfer (REQUEST_TYPE_CLASS_IN, UAC2_CS_MEM, (uint16_t) offset, (uint16_t) usb_mixers->mixer[mixer].id, METER_BLOCK_SIZE, data);
}
