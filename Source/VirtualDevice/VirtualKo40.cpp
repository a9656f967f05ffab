/*
 * Simulates a USB audio interface with a firmware updater at the level of single control
 * transfers, answering standard, audio-class, vendor and DFU requests with libusb result codes.
 * handleControlTransfer is the one entry point. It waits out any set latency, applies the armed
 * faults in a fixed order, then dispatches by request type and recipient to handlers that read or
 * change the shared State, the configuration and alternate settings, and the DFU download buffer.
 * Plugging, unplugging and re-enumeration all pass through setConnected, which resets the bus-side
 * state and tells the simulated Linux host, whose probe hook imitates the sound driver. Most
 * public methods take one recursive mutex, so handlers and setters can call one another while
 * holding it; the rest stand in for the front panel and a test harness.
 */
#include "VirtualKo40.h"
#include "USB/DeviceIds.h"

#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <iterator>
#include <thread>

namespace
{
// Second byte of each class-specific descriptor built below: interface-level for the audio-control
// units, endpoint-level for the streaming endpoints.
constexpr uint8_t CS_INTERFACE = 0x24, CS_ENDPOINT = 0x25;
constexpr uint8_t REQUEST_GET_STATUS = 0x00, REQUEST_CLEAR_FEATURE = 0x01, REQUEST_SET_FEATURE = 0x03;
constexpr uint8_t REQUEST_GET_DESCRIPTOR = 0x06, REQUEST_GET_CONFIGURATION = 0x08, REQUEST_SET_CONFIGURATION = 0x09;
constexpr uint8_t REQUEST_GET_INTERFACE = 0x0A, REQUEST_SET_INTERFACE = 0x0B;
// The low five bits of bmRequestType, as handleStandard extracts them; getStatus and
// setEndpointHalt branch on these.
constexpr uint8_t RECIPIENT_DEVICE = 0, RECIPIENT_INTERFACE = 1, RECIPIENT_ENDPOINT = 2;
constexpr uint16_t FEATURE_ENDPOINT_HALT = 0;
constexpr int DESCRIPTOR_DEVICE = 0x01, DESCRIPTOR_CONFIGURATION = 0x02, DESCRIPTOR_STRING = 0x03, DESCRIPTOR_DEVICE_QUALIFIER = 0x06;
constexpr int CONFIGURATION_VALUE = 1;
// Interfaces 1 and 2 also index alternateSettings directly; their endpoints are 0x01 (out,
// playback) and 0x81 (in, record).
constexpr int PLAYBACK_INTERFACE = 1, RECORD_INTERFACE = 2;
constexpr uint8_t PLAYBACK_ENDPOINT = 0x01, RECORD_ENDPOINT = 0x81;
// Audio-class request codes: CUR reads or writes a control, RANGE reads its sub-ranges, and MEM on
// the mixer unit reads a meter block.
constexpr uint8_t REQUEST_CUR = 1, REQUEST_RANGE = 2, REQUEST_MEM = 3;
// The selector's pins are numbered 1 for internal, 2 for S/PDIF and 3 for ADAT, in the order
// buildAudioControlDescriptors lists them, which is why clockPin is limited to 1 to 3.
constexpr uint8_t CLOCK_SELECTOR = 40, CLOCK_INTERNAL = 41, CLOCK_SPDIF = 42, CLOCK_ADAT = 43;
constexpr uint8_t CS_SAM_FREQ_CONTROL = 1, CS_CLOCK_VALID_CONTROL = 2;
// These are the only rates a clock accepts and the ones its RANGE reply lists;
// takeSoundDriverProbe takes the last entry as the highest, so the list must stay in rising order.
constexpr int acceptedSampleRates[] = { 44100, 48000, 88200, 96000 };
constexpr int DFU_STATUS_ERR_WRITE = 0x03;
constexpr int DFU_STATUS_ERR_STALLED = 0x0F;
// Sent as bwPollTimeout in every GETSTATUS reply, the time the host should wait before polling
// again.
constexpr int DFU_POLL_TIMEOUT_MS = 5;
constexpr int STRING_MANUFACTURER = 1, STRING_PRODUCT = 2, STRING_SERIAL = 3, STRING_DFU = 5;
// First index of three runs of channel names: playback channels from 10, physical channels from
// 30, mixes from 50, each run as long as its channel count.
constexpr int STRING_USB_CHANNELS = 10, STRING_PHYSICAL_CHANNELS = 30, STRING_MIX_CHANNELS = 50;
constexpr int STRING_CLOCK_INTERNAL = 6, STRING_CLOCK_SPDIF = 7, STRING_CLOCK_ADAT = 8;

// Indexed by string index minus the run's first index; getString's range checks bound the index by
// numRecordChannels and numMixes.
const char* const physicalChannelNames[] = { "Mic 1", "Mic 2", "Digi 1", "Digi 2", "Digi 3", "Digi 4", "Digi 5", "Digi 6", "Digi 7", "Digi 8" };
const char* const mixChannelNames[] = { "Main L", "Main R", "Cue 1 L", "Cue 1 R", "Cue 2 L", "Cue 2 R" };

// Appends the low 16 bits little-endian; a negative value goes out in two's complement, so -32768
// becomes 0x00 0x80.
void put16 (std::vector<uint8_t>& bytes, int value)
{
    bytes.push_back ((uint8_t) (value & 0xFF));
    bytes.push_back ((uint8_t) ((value >> 8) & 0xFF));
}

// Little-endian, low byte first: 48000 (0x0000BB80) becomes 0x80 0xBB 0x00 0x00.
void put32 (std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back ((uint8_t) ((value >> shift) & 0xFF));
}

// Reads little-endian and sign-extends: 0x00 0x80 gives -32768, 0x00 0x06 gives 1536, which is +6
// dB on the 1/256 dB wire scale.
int16_t get16 (const uint8_t* p) { return (int16_t) (uint16_t) (p[0] | (p[1] << 8)); }
uint32_t get32 (const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }

// Takes long long so a full 32-bit value from get32 is compared without narrowing.
bool isAcceptedSampleRate (long long hertz) { return std::find (std::begin (acceptedSampleRates), std::end (acceptedSampleRates), hertz) != std::end (acceptedSampleRates); }
// Depends on the three clock-source IDs being consecutive; the selector (40) falls outside the
// range.
bool isClockSource (uint8_t unit) { return unit >= CLOCK_INTERNAL && unit <= CLOCK_ADAT; }

// The wire carries decibels in 1/256 dB steps, so -3072 is -12 dB.
double wireToDb (int16_t wire) { return wire / 256.0; }
// Truncates toward zero, then clamps to the int16 range. -12.3 dB gives -3148.8, stored as -3148;
// -200 dB clamps to -32768, which reads back as -128 dB.
int16_t dbToWire (double dB) { return (int16_t) std::max (-32768.0, std::min (32767.0, std::trunc (dB * 256.0))); }

// -128 dB and below count as silence, so a node or input at the floor adds exactly nothing to a
// mix; -6 dB gives about 0.501.
double amplitude (double dB) { return dB <= -128.0 ? 0.0 : std::pow (10.0, dB / 20.0); }
// Full scale maps to 65535 and louder values are capped there. Amplitude 0.5 gives 32767.5,
// rounded to 32768; a -12 dB input (about 0.2512) gives 16462.
uint16_t meterWord (double linear) { return (uint16_t) std::lround (std::min (1.0, linear) * 65535.0); }

/** Copies a reply into the host's buffer, no more than it asked for. */
int reply (const std::vector<uint8_t>& bytes, uint8_t* data, uint16_t wLength)
{
    // Taking the smaller length means a 9-byte read of the configuration descriptor returns only
    // its header, whose total-length field says how much to ask for next.
    const auto count = std::min<size_t> (bytes.size(), wLength);
    std::copy (bytes.begin(), bytes.begin() + (long) count, data);
    return (int) count;
}

// The caller passes every byte but bLength, which is prepended as size plus one: appendInterface
// passes eight values and gets a nine-byte descriptor.
void appendDescriptor (std::vector<uint8_t>& out, const std::vector<int>& bytes)
{
    out.push_back ((uint8_t) (bytes.size() + 1));
    for (int b : bytes)
        out.push_back ((uint8_t) b);
}

/** An extension unit without class controls: the Ko40's routing, set with its own requests. */
void appendExtensionUnit (std::vector<uint8_t>& out, int id, const std::vector<int>& pins, int channels)
{
    // After the length: type, extension-unit subtype, unit ID, a two-byte extension code, the pin
    // count, then one source ID per pin.
    std::vector<int> unit { CS_INTERFACE, 0x09, id, 0x00, 0x00, (int) pins.size() }; // wExtensionCode 0
    unit.insert (unit.end(), pins.begin(), pins.end());
    unit.insert (unit.end(), { channels, 0, 0, 0, 0, 0, 0, 0 }); // bmChannelConfig, iChannelNames, bmControls, iExtension
    appendDescriptor (out, unit);
}

/** The output volume unit. The Ko40's own volume requests number the channels from 0, where the
    class numbers them from 1 after the master, so it declares no class controls. */
void appendFeatureUnit (std::vector<uint8_t>& out, int id, int source, int channels)
{
    std::vector<int> unit { CS_INTERFACE, 0x06, id, source };
    // The bitmaps are all zero, so a host finds no class volume or mute control on this unit.
    unit.insert (unit.end(), (size_t) (channels + 1) * 4, 0); // bmaControls: the master, then each channel
    unit.push_back (0); // iFeature
    appendDescriptor (out, unit);
}

void appendInterface (std::vector<uint8_t>& out, int number, int alt, int endpoints, int cls, int subclass, int protocol, int iInterface)
{
    // Interface descriptor fields in order: number, alternate setting, endpoint count, class,
    // subclass, protocol and string index.
    appendDescriptor (out, { 0x04, number, alt, endpoints, cls, subclass, protocol, iInterface });
}

void appendDfuFunctional (std::vector<uint8_t>& out)
{
    // can download, can upload, manifestation tolerant; detach time-out 250 ms, 64-byte transfers, DFU 1.1
    appendDescriptor (out, { 0x21, 0x07, 250, 0, 64, 0, 0x10, 0x01 });
}

// The audio map accepts sources 0 to 29 and 31 to 38; 30 is refused, and so is anything from 39
// up.
bool isValidAudioMapSource (int source) { return (source >= 0 && source < 30) || (source >= 31 && source <= 38); }
} // namespace

// Vendor and product IDs start from Ko40Ids; the device descriptor reports whatever Options holds.
VirtualKo40::Options::Options()
    : vendorId ((uint16_t) Ko40Ids::vendorId), productId ((uint16_t) Ko40Ids::productId)
{
}

VirtualKo40::VirtualKo40()
    : VirtualKo40 (Options()) {}

VirtualKo40::VirtualKo40 (const Options& o)
    : options (o)
{
    // Every mixer node starts at the floor, so every mix is silent until its nodes are raised.
    state.nodes.fill (-128.0);
    // Selector sources number the playback channels from 0 and the physical inputs from 14. So
    // mixer input 0 takes source 14, input 9 takes 23, input 10 takes 0 and input 15 takes 5.
    for (int input = 0; input < numMixerInputs; ++input)
        state.selector[(size_t) input] = input < 10 ? input + 14 : input - 10; // physical inputs first, then DAW 1 to 6
    // Output n starts on source n, which is the playback channel at that position, because map
    // sources list the playback channels first.
    for (int output = 0; output < numOutputs; ++output)
        state.audioMap[(size_t) output] = output;
    // Record channel n starts on source n + 14, the same physical-input numbering the selector
    // uses.
    for (int channel = 0; channel < numRecordChannels; ++channel)
        state.recordMap[(size_t) channel] = channel + 14;
    inputSignal.fill (-128.0);
    // The probe hook is installed before the first deviceArrived, so the simulated host can
    // already call it for that first arrival.
    host.setProbeRequests ([this]
                           { takeSoundDriverProbe(); });
    host.deviceArrived (getInterfaces(), soundDriverLoaded);
}

void VirtualKo40::takeSoundDriverProbe()
{
    // What Linux's USB audio driver sends at every probe, seen on Debian's kernel: each stream's
    // clock set to the highest rate the clock offers (sound/usb/stream.c, snd_usb_init_sample_rate()
    // with the format's rate_max); and, with the mixer on an output terminal's path, the nodes
    // of its first outputs read on control selector 1, which the Ko40 refuses, and so set to
    // their minimum (sound/usb/mixer.c, init_cur_mix_raw()).
    state.sampleRate = acceptedSampleRates[std::size (acceptedSampleRates) - 1];
    // Only the built-in descriptors with the mixer on the speaker path are affected; injected
    // descriptors leave the nodes alone. Nodes are indexed input * numMixes + mix, so nodes 0 to
    // numMixes - 1 are mixer input 0's gains into each mix, and those drop to -128 dB.
    if (options.outputWiring == OutputWiring::throughMixer && options.audioControlDescriptors.empty())
        for (int node = 0; node < numMixes; ++node)
            state.nodes[(size_t) node] = -128.0;
}

//==============================================================================
std::vector<uint8_t> VirtualKo40::getDeviceDescriptor() const
{
    // Recursive, because getDescriptor calls this while handleControlTransfer already holds the
    // same lock.
    const std::lock_guard<std::recursive_mutex> guard (lock);
    std::vector<uint8_t> d { 18, 0x01 };
    put16 (d, 0x0200); // bcdUSB
    d.insert (d.end(), { 0xEF, 0x02, 0x01, 64 }); // miscellaneous class with interface associations
    put16 (d, options.vendorId);
    put16 (d, options.productId);
    // bcdDevice is options.release, which setRelease and a manifested firmware image change, so
    // the next descriptor read shows the new release.
    put16 (d, options.release);
    // The three string indices resolve through getString; the final 1 is bNumConfigurations.
    d.insert (d.end(), { STRING_MANUFACTURER, STRING_PRODUCT, STRING_SERIAL, 1 });
    return d;
}

std::vector<uint8_t> VirtualKo40::buildAudioControlDescriptors() const
{
    // Injected descriptors replace the whole audio-control block byte for byte, with nothing
    // patched into them.
    if (! options.audioControlDescriptors.empty())
        return options.audioControlDescriptors;

    std::vector<uint8_t> ac;
    appendDescriptor (ac, { CS_INTERFACE, 0x01, 0x00, 0x02, 0x0A, 0, 0, 0x00 }); // header, UAC 2.0, pro audio; length patched below

    // Clocks: internal, S/PDIF and ADAT behind selector 40.
    appendDescriptor (ac, { CS_INTERFACE, 0x0A, CLOCK_INTERNAL, 0x03, 0x07, 0, STRING_CLOCK_INTERNAL });
    // External clocks declare attributes 0x00 where the internal clock declares 0x03;
    // handleClassGet derives their validity from opticalLock and opticalInputMode.
    appendDescriptor (ac, { CS_INTERFACE, 0x0A, CLOCK_SPDIF, 0x00, 0x07, 0, STRING_CLOCK_SPDIF });
    appendDescriptor (ac, { CS_INTERFACE, 0x0A, CLOCK_ADAT, 0x00, 0x07, 0, STRING_CLOCK_ADAT });
    // The selector lists its three pins as internal, S/PDIF, ADAT; a clockPin of 1 to 3 picks them
    // in that order.
    appendDescriptor (ac, { CS_INTERFACE, 0x0B, CLOCK_SELECTOR, 3, CLOCK_INTERNAL, CLOCK_SPDIF, CLOCK_ADAT, 0x03, 0 });

    // Input terminals: the computer's playback channels, then the physical inputs.
    appendDescriptor (ac, { CS_INTERFACE, 0x02, usbInputTerminalId, 0x01, 0x01, 0, CLOCK_SELECTOR, numOutputs, 0, 0, 0, 0, STRING_USB_CHANNELS, 0, 0, 0 });
    // The physical inputs, numRecordChannels wide and clocked through the selector, with their
    // names starting at string 30.
    appendDescriptor (ac, { CS_INTERFACE, 0x02, physicalInputTerminalId, 0x03, 0x06, 0, CLOCK_SELECTOR, numRecordChannels, 0, 0, 0, 0, STRING_PHYSICAL_CHANNELS, 0, 0, 0 });

    // The mixer-input selector: both terminals, DAW first, 16 channels out.
    const std::vector<int> bothTerminals { usbInputTerminalId, physicalInputTerminalId };
    // Playback comes before physical on the pins, matching the source numbering in which the
    // playback channels precede the physical inputs at 14.
    appendExtensionUnit (ac, selectorUnitId, bothTerminals, numMixerInputs);

    // The mixer: one pin (the selector), six mixes, every node programmable.
    std::vector<int> mixer { CS_INTERFACE, 0x04, mixerUnitId, 1, selectorUnitId, numMixes, 0, 0, 0, 0, STRING_MIX_CHANNELS };
    // One bit per node in bmMixerControls, all of them set, as numNodes / 8 bytes of 0xFF; this
    // needs numNodes to be a multiple of 8. bmControls and iMixer follow as zero.
    mixer.insert (mixer.end(), numNodes / 8, 0xFF);
    mixer.insert (mixer.end(), { 0, 0 });
    appendDescriptor (ac, mixer);

    // Output terminals: the speakers and the record stream to the computer.
    int speakerSource = usbInputTerminalId, recordSource = physicalInputTerminalId;
    // Through the mixer, the speakers hear the audio map by way of the volume unit, and the record
    // stream takes the record map; both can pick from playback channels, physical inputs or mixes.
    if (options.outputWiring == OutputWiring::throughMixer)
    {
        // The maps' pins in the order of their source numbers: playback channels, physical inputs, mixes.
        const std::vector<int> mapPins { usbInputTerminalId, physicalInputTerminalId, mixerUnitId };
        appendExtensionUnit (ac, audioOutputMapUnitId, mapPins, numOutputs);
        appendFeatureUnit (ac, outputVolumeUnitId, audioOutputMapUnitId, numOutputs);
        appendExtensionUnit (ac, recordMapUnitId, mapPins, numRecordChannels);
        speakerSource = outputVolumeUnitId;
        recordSource = recordMapUnitId;
    }
    // Terminal 3 is the speaker output; terminal 4 is the streaming output that the record
    // interface's general descriptor links to.
    appendDescriptor (ac, { CS_INTERFACE, 0x03, 3, 0x01, 0x03, 0, speakerSource, CLOCK_SELECTOR, 0, 0, 0 });
    appendDescriptor (ac, { CS_INTERFACE, 0x03, 4, 0x01, 0x01, 0, recordSource, CLOCK_SELECTOR, 0, 0, 0 });

    ac[5] = (uint8_t) (ac.size() & 0xFF);
    ac[6] = (uint8_t) (ac.size() >> 8);
    return ac;
}

std::vector<uint8_t> VirtualKo40::getConfigDescriptor() const
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    std::vector<uint8_t> body;
    int numInterfaces = 0;

    // In DFU mode the device shows a single interface: DFU class 0xFE, subclass 1, protocol 2,
    // with no association and no audio.
    if (dfuMode)
    {
        numInterfaces = 1;
        appendInterface (body, 0, 0, 0, 0xFE, 0x01, 0x02, STRING_DFU);
        appendDfuFunctional (body);
    }
    else
    {
        // When present, the runtime DFU interface sits outside the association that groups the
        // three audio interfaces.
        numInterfaces = options.dfuRuntimeInterface ? 4 : 3;
        // Interface association: it starts at interface 0 and covers three interfaces of the audio
        // function.
        appendDescriptor (body, { 0x0B, 0, 3, 0x01, 0x00, 0x20, STRING_PRODUCT }); // association of the audio interfaces
        appendInterface (body, 0, 0, 0, 0x01, 0x01, 0x20, STRING_PRODUCT);
        const auto ac = buildAudioControlDescriptors();
        body.insert (body.end(), ac.begin(), ac.end());

        // Streaming: playback (interface 1) and record (interface 2), each idle in setting 0.
        for (int streaming : { PLAYBACK_INTERFACE, RECORD_INTERFACE })
        {
            const bool playback = streaming == PLAYBACK_INTERFACE;
            // Setting 0 has no endpoint and setting 1 has one, matching the two settings
            // numAlternateSettings reports and the setting-1 test in isActiveEndpoint.
            appendInterface (body, streaming, 0, 0, 0x01, 0x02, 0x20, 0);
            appendInterface (body, streaming, 1, 1, 0x01, 0x02, 0x20, 0);
            // General: the terminal, PCM, the channels; type I format: 24 bits in 4-byte subslots.
            appendDescriptor (body, { CS_INTERFACE, 0x01, playback ? usbInputTerminalId : 4, 0, 0x01, 0x01, 0, 0, 0, playback ? numOutputs : numRecordChannels, 0, 0, 0, 0, 0 });
            appendDescriptor (body, { CS_INTERFACE, 0x02, 0x01, 4, 24 });
            // Isochronous, asynchronous, up to 1024 bytes every microframe: at 96 kHz a host
            // allows for half again the 12 frames of a microframe, 18 frames of 56 bytes.
            appendDescriptor (body, { 0x05, playback ? PLAYBACK_ENDPOINT : RECORD_ENDPOINT, 0x05, 0x00, 0x04, 0x01 });
            // General: no pitch control, no lock delay.
            appendDescriptor (body, { CS_ENDPOINT, 0x01, 0, 0, 0, 0, 0 });
        }

        if (options.dfuRuntimeInterface)
        {
            appendInterface (body, dfuInterfaceInApplicationMode, 0, 0, 0xFE, 0x01, 0x01, STRING_DFU);
            appendDfuFunctional (body);
        }
    }

    std::vector<uint8_t> config { 9, 0x02 };
    // wTotalLength also counts the nine-byte configuration header.
    put16 (config, (int) body.size() + 9);
    // bNumInterfaces, configuration value 1 (the only one setConfiguration accepts), no string,
    // bus-powered (0x80), and bMaxPower 250 in 2 mA units, which is 500 mA.
    config.insert (config.end(), { (uint8_t) numInterfaces, 1, 0, 0x80, 250 });
    config.insert (config.end(), body.begin(), body.end());
    return config;
}

bool VirtualKo40::isInDfuMode() const
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    return dfuMode;
}

std::string VirtualKo40::getString (int index) const
{
    // Options.strings overrides any index, including the built-in ones and indices that would
    // otherwise be empty.
    if (auto it = options.strings.find (index); it != options.strings.end())
        return it->second;

    switch (index)
    {
        case STRING_MANUFACTURER:
            return "Halvorn";
        case STRING_PRODUCT:
            return "Ko40";
        case STRING_SERIAL:
            return options.serial;
        case STRING_DFU:
            return "Ko40 DFU";
        case STRING_CLOCK_INTERNAL:
            return "Internal Clock";
        case STRING_CLOCK_SPDIF:
            return "S/PDIF Clock";
        case STRING_CLOCK_ADAT:
            return "ADAT Clock";
        default:
            break;
    }

    // Playback channel names count from 1: index 10 gives "DAW 1" and index 11 gives "DAW 2".
    if (index >= STRING_USB_CHANNELS && index < STRING_USB_CHANNELS + numOutputs)
        return "DAW " + std::to_string (index - STRING_USB_CHANNELS + 1);
    if (index >= STRING_PHYSICAL_CHANNELS && index < STRING_PHYSICAL_CHANNELS + numRecordChannels)
        return physicalChannelNames[index - STRING_PHYSICAL_CHANNELS];
    if (index >= STRING_MIX_CHANNELS && index < STRING_MIX_CHANNELS + numMixes)
        return mixChannelNames[index - STRING_MIX_CHANNELS];
    // An empty result makes getDescriptor stall the request, so unknown indices look absent to the
    // host.
    return {};
}

//==============================================================================
int VirtualKo40::handleControlTransfer (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength)
{
    // The latency is read under the lock, but the wait happens without it, so other threads can
    // reach the device during the delay.
    int latency = 0;
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        latency = latencyMicroseconds;
    }
    if (latency > 0)
    {
        // A plain sleep overshoots by tens of microseconds (timer slack, wake-up), more than a
        // third of a short latency: the last stretch is waited out by yielding instead.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds (latency);
        constexpr int yieldingMicroseconds = 150;
        // A 400 µs latency sleeps for 250 µs and then yields until the deadline; a 100 µs latency
        // is spent entirely yielding.
        if (latency > yieldingMicroseconds)
            std::this_thread::sleep_for (std::chrono::microseconds (latency - yieldingMicroseconds));
        while (std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    const std::lock_guard<std::recursive_mutex> guard (lock);

    // This is checked only after the wait, so an unplug that happens during the delay still fails
    // the transfer.
    if (! connected)
        return LIBUSB_ERROR_NO_DEVICE;

    // Counts every transfer that reaches a connected device, including those that armed faults
    // fail or turn into an unplug.
    ++transferCount;

    // With no filter every transfer is targeted; with one, only the transfers it accepts consume
    // and trigger the faults below, and the rest pass untouched.
    const bool targeted = ! faultFilter || faultFilter (bmRequestType, bRequest, wValue, wIndex, wLength);

    // An unplugSkip of -1 is off; 0 unplugs on this transfer and disarms; a positive count lets
    // that many targeted transfers through first. After unplugAfterTransfers(2), the first two
    // pass and the third unplugs and returns LIBUSB_ERROR_NO_DEVICE.
    if (targeted && unplugSkip == 0)
    {
        unplugSkip = -1;
        setConnected (false);
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (targeted && unplugSkip > 0)
        --unplugSkip;

    // After failSkip targeted transfers pass, failCount of them fail with failCode. A negative
    // count is never decremented, so every later transfer fails. With failTransfers(code, 2, 1),
    // the first passes, the next two fail, and then transfers go through.
    if (targeted && failCount != 0)
    {
        if (failSkip > 0)
        {
            --failSkip;
        }
        else
        {
            if (failCount > 0)
                --failCount;
            return failCode;
        }
    }

    // The override sees targeted transfers only; when it returns a value, that value is the
    // result, and returning nothing lets normal handling continue.
    if (targeted && replyOverride)
        if (const auto answer = replyOverride (bmRequestType, bRequest, wValue, wIndex, data, wLength))
            return *answer;

    const bool deviceToHost = (bmRequestType & 0x80) != 0;
    const int type = bmRequestType & 0x60;
    // The result stays a stall when no branch below claims the request, as with vendor-type
    // requests or class requests to the streaming interfaces.
    int result = LIBUSB_ERROR_PIPE;

    // A canned reply answers any device-to-host transfer whose bRequest, wValue and wIndex match
    // exactly, ahead of all other handling.
    if (const auto canned = cannedReplies.find ({ bRequest, wValue, wIndex }); deviceToHost && canned != cannedReplies.end())
        result = reply (canned->second, data, wLength);
    else if (type == 0x00)
        result = handleStandard (bmRequestType, bRequest, wValue, wIndex, data, wLength);
    else if (type == 0x20 && bRequest >= 0xF0)
        result = handleXmos (bRequest, wIndex);
    else if (type == 0x20 && (dfuMode || (wIndex & 0xFF) == dfuInterfaceInApplicationMode))
        result = handleDfu (bmRequestType, bRequest, wValue, wIndex, data, wLength);
    else if (type == 0x20 && (wIndex & 0xFF) == 0)
    {
        const auto unit = (uint8_t) (wIndex >> 8);
        const auto cs = (uint8_t) (wValue >> 8);
        const auto cn = (uint8_t) (wValue & 0xFF);

        // MEM on the mixer passes the whole of wValue as the block number, so only wValue 0 to 3
        // reads a meter block.
        if (bRequest == REQUEST_MEM && deviceToHost && unit == mixerUnitId)
            result = readMeterBlock (wValue, data, wLength);
        else if (deviceToHost)
            result = handleClassGet (bRequest, cs, cn, unit, wValue, data, wLength);
        else
            result = handleClassSet (bRequest, cs, cn, unit, data, wLength);
    }

    // Trims one byte off a successful device-to-host reply, with skip and count working as for
    // failures. The byte stays in the buffer; only the reported length drops.
    if (targeted && result > 0 && deviceToHost && shortCount != 0)
    {
        if (shortSkip > 0)
            --shortSkip;
        else
        {
            if (shortCount > 0)
                --shortCount;
            --result;
        }
    }

    return result;
}

int VirtualKo40::handleStandard (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength)
{
    const bool deviceToHost = (bmRequestType & 0x80) != 0;
    const auto recipient = (uint8_t) (bmRequestType & 0x1F);

    // Each request is accepted only with the exact direction, recipient and fields checked here;
    // anything else stalls with LIBUSB_ERROR_PIPE.
    switch (bRequest)
    {
        case REQUEST_GET_STATUS:
            return deviceToHost && wValue == 0 ? getStatus (recipient, wIndex, data, wLength) : LIBUSB_ERROR_PIPE;
        case REQUEST_CLEAR_FEATURE:
        case REQUEST_SET_FEATURE:
            return ! deviceToHost && wLength == 0 ? setEndpointHalt (recipient, wValue, wIndex, bRequest == REQUEST_SET_FEATURE) : LIBUSB_ERROR_PIPE;
        case REQUEST_GET_DESCRIPTOR:
            // Only device-recipient reads reach getDescriptor; a GET_DESCRIPTOR addressed to an
            // interface stalls.
            return bmRequestType == 0x80 ? getDescriptor (wValue, wIndex, data, wLength) : LIBUSB_ERROR_PIPE;
        case REQUEST_GET_CONFIGURATION:
            return bmRequestType == 0x80 && wValue == 0 && wIndex == 0 ? getConfiguration (data, wLength) : LIBUSB_ERROR_PIPE;
        case REQUEST_SET_CONFIGURATION:
            return bmRequestType == 0x00 && wIndex == 0 && wLength == 0 ? setConfiguration (wValue) : LIBUSB_ERROR_PIPE;
        case REQUEST_GET_INTERFACE:
            return bmRequestType == 0x81 && wValue == 0 ? getInterface (wIndex, data, wLength) : LIBUSB_ERROR_PIPE;
        case REQUEST_SET_INTERFACE:
            return bmRequestType == 0x01 && wLength == 0 ? setInterface (wValue, wIndex) : LIBUSB_ERROR_PIPE;
        default:
            return LIBUSB_ERROR_PIPE;
    }
}

int VirtualKo40::getStatus (uint8_t recipient, uint16_t wIndex, uint8_t* data, uint16_t wLength) const
{
    // Bus-powered and without remote wake-up, so only an endpoint's halt is ever set.
    bool halted = false;
    switch (recipient)
    {
        case RECIPIENT_DEVICE:
            if (wIndex != 0)
                return LIBUSB_ERROR_PIPE;
            break;
        case RECIPIENT_INTERFACE:
            // An interface's status needs a configuration and an interface number that exists in
            // the current mode.
            if (configuration == 0 || numAlternateSettings (wIndex) == 0)
                return LIBUSB_ERROR_PIPE;
            break;
        case RECIPIENT_ENDPOINT:
            // Endpoint 0, in either direction, is answered without checks and never reports a
            // halt; other endpoints must be active.
            if ((wIndex & 0x7F) != 0 && ! isActiveEndpoint (wIndex))
                return LIBUSB_ERROR_PIPE;
            // endpointHalted[1] belongs to the record endpoint 0x81 and endpointHalted[0] to the
            // playback endpoint 0x01.
            halted = (wIndex & 0x7F) != 0 && endpointHalted[wIndex == RECORD_ENDPOINT ? 1 : 0];
            break;
        default:
            return LIBUSB_ERROR_PIPE;
    }

    std::vector<uint8_t> status;
    put16 (status, halted ? 0x0001 : 0x0000);
    return reply (status, data, wLength);
}

int VirtualKo40::setEndpointHalt (uint8_t recipient, uint16_t feature, uint16_t wIndex, bool halted)
{
    // Remote wake-up and test mode are not offered.
    if (recipient != RECIPIENT_ENDPOINT || feature != FEATURE_ENDPOINT_HALT || ! isActiveEndpoint (wIndex))
        return LIBUSB_ERROR_PIPE;

    // A halt lasts until CLEAR_FEATURE, SET_INTERFACE on that stream, SET_CONFIGURATION or a
    // reconnection clears it.
    endpointHalted[wIndex == RECORD_ENDPOINT ? 1 : 0] = halted;
    return 0;
}

int VirtualKo40::getDescriptor (uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength) const
{
    const int type = wValue >> 8, index = wValue & 0xFF;

    if (type == DESCRIPTOR_DEVICE)
        return reply (getDeviceDescriptor(), data, wLength);
    // Only index 0 is answered, because the device has a single configuration.
    if (type == DESCRIPTOR_CONFIGURATION && index == 0)
        return reply (getConfigDescriptor(), data, wLength);
    if (type == DESCRIPTOR_DEVICE_QUALIFIER && index == 0)
    {
        // At the other speed it would look the same: bcdUSB, class, subclass, protocol and
        // bMaxPacketSize0 as the device descriptor gives them, one configuration.
        const auto device = getDeviceDescriptor();
        std::vector<uint8_t> qualifier { 10, DESCRIPTOR_DEVICE_QUALIFIER };
        // Copies bytes 2 to 7 of the device descriptor: bcdUSB, class, subclass, protocol and
        // bMaxPacketSize0.
        qualifier.insert (qualifier.end(), device.begin() + 2, device.begin() + 8);
        qualifier.insert (qualifier.end(), { 1, 0 });
        return reply (qualifier, data, wLength);
    }
    if (type != DESCRIPTOR_STRING)
        return LIBUSB_ERROR_PIPE;

    // String 0 lists the language IDs; only 0x0409 is offered, and any other wIndex stalls just
    // below.
    if (index == 0)
        return reply ({ 4, 0x03, 0x09, 0x04 }, data, wLength); // English (United States)

    if (wIndex != 0x0409)
        return LIBUSB_ERROR_PIPE;

    const std::string text = getString (index);
    if (text.empty())
        return LIBUSB_ERROR_PIPE;

    // Each character becomes a UTF-16LE code unit with a zero high byte. The length byte is capped
    // at 255 and the vector is cut to it, so long text is truncated.
    std::vector<uint8_t> descriptor { (uint8_t) std::min<size_t> (255, 2 + text.size() * 2), 0x03 };
    for (char c : text)
        descriptor.insert (descriptor.end(), { (uint8_t) c, 0 });
    descriptor.resize (descriptor[0]);
    return reply (descriptor, data, wLength);
}

int VirtualKo40::getConfiguration (uint8_t* data, uint16_t wLength) const
{
    // Reports 0 while unconfigured and 1 once configured.
    return reply ({ (uint8_t) configuration }, data, wLength);
}

int VirtualKo40::setConfiguration (uint16_t wValue)
{
    if (wValue != 0 && wValue != CONFIGURATION_VALUE)
        return LIBUSB_ERROR_PIPE;

    // Even the same configuration again starts every interface over in its setting 0.
    configuration = wValue;
    // Configuration 0 unconfigures the device: afterwards, interface status, GET/SET_INTERFACE and
    // endpoint requests stall.
    alternateSettings.fill (0);
    endpointHalted.fill (false);
    return 0;
}

int VirtualKo40::getInterface (uint16_t wIndex, uint8_t* data, uint16_t wLength) const
{
    if (configuration == 0 || numAlternateSettings (wIndex) == 0)
        return LIBUSB_ERROR_PIPE;
    return reply ({ (uint8_t) alternateSettings[wIndex] }, data, wLength);
}

int VirtualKo40::setInterface (uint16_t wValue, uint16_t wIndex)
{
    // wValue must be below the interface's setting count. This also rejects interfaces that do not
    // exist (count 0), which keeps wIndex a valid index into alternateSettings.
    if (configuration == 0 || wValue >= numAlternateSettings (wIndex))
        return LIBUSB_ERROR_PIPE;

    alternateSettings[wIndex] = wValue;
    // Selecting either setting of a streaming interface clears the halt on that interface's
    // endpoint.
    if (wIndex == PLAYBACK_INTERFACE || wIndex == RECORD_INTERFACE)
        endpointHalted[wIndex == RECORD_INTERFACE ? 1 : 0] = false;
    return 0;
}

int VirtualKo40::numAlternateSettings (int interfaceNumber) const
{
    // In DFU mode only interface 0 exists, with one setting.
    if (dfuMode)
        return interfaceNumber == 0 ? 1 : 0;

    switch (interfaceNumber)
    {
        case 0:
            return 1;
        case PLAYBACK_INTERFACE:
        case RECORD_INTERFACE:
            return 2; // idle, and streaming
        case dfuInterfaceInApplicationMode:
            return options.dfuRuntimeInterface ? 1 : 0;
        default:
            return 0;
    }
}

// An endpoint exists only while the device is configured, in application mode, and with its
// interface in setting 1.
bool VirtualKo40::isActiveEndpoint (int address) const
{
    if (configuration == 0 || dfuMode)
        return false;
    if (address == PLAYBACK_ENDPOINT)
        return alternateSettings[PLAYBACK_INTERFACE] == 1;
    if (address == RECORD_ENDPOINT)
        return alternateSettings[RECORD_INTERFACE] == 1;
    return false;
}

int VirtualKo40::readClockRange (uint8_t* data, uint16_t wLength) const
{
    // Every clock offers the same rates, each a sub-range of its own: minimum and maximum the
    // rate, resolution 0.
    std::vector<uint8_t> out;
    // The reply is a two-byte count followed by four sub-ranges of 12 bytes each, 50 bytes in all;
    // a smaller wLength gets a prefix.
    put16 (out, (int) std::size (acceptedSampleRates));
    for (int rate : acceptedSampleRates)
    {
        put32 (out, (uint32_t) rate);
        put32 (out, (uint32_t) rate);
        put32 (out, 0);
    }
    return reply (out, data, wLength);
}

int VirtualKo40::handleClassGet (uint8_t bRequest, uint8_t cs, uint8_t cn, uint8_t unit, uint16_t wValue, uint8_t* data, uint16_t wLength)
{
    std::vector<uint8_t> out;

    // RANGE uses control selector 1, like a node write, while a CUR read expects selector 0. A CUR
    // read on selector 1 matches no branch and stalls, which is the refusal takeSoundDriverProbe
    // accounts for.
    if (unit == mixerUnitId && bRequest == REQUEST_RANGE && cs == 1 && cn < numNodes)
    {
        put16 (out, 1); // one sub-range: -128 dB to +6 dB in 1/256 dB steps
        // -32768 is -128 dB times 256, and 6 * 256 = 1536 is +6 dB; the step of 1 is 1/256 dB.
        put16 (out, -32768);
        put16 (out, 6 * 256);
        put16 (out, 1);
        return reply (out, data, wLength);
    }

    if (isClockSource (unit) && bRequest == REQUEST_RANGE && cs == CS_SAM_FREQ_CONTROL && cn == 0)
        return readClockRange (data, wLength);

    if (bRequest != REQUEST_CUR)
        return LIBUSB_ERROR_PIPE;

    if (unit == mixerUnitId && cs == 0 && cn < numNodes)
        put16 (out, dbToWire (state.nodes[cn]));
    else if (unit == selectorUnitId && cs == 6 && cn < numMixerInputs)
        out.push_back ((uint8_t) state.selector[cn]);
    else if (unit == outputVolumeUnitId && cs == 2 && cn < numOutputs)
        put16 (out, dbToWire (state.outputVolume[cn]));
    else if (unit == 11 && (cs == 1 || cs == 3) && cn < numMixerInputs)
        out.push_back (cs == 1 ? state.inputCut[cn] : state.inputSolo[cn]);
    else if (unit == audioOutputMapUnitId && cs == 0 && cn < numOutputs)
        put16 (out, state.audioMap[cn]);
    else if (unit == recordMapUnitId && cs == 0 && cn < numRecordChannels)
        put16 (out, state.recordMap[cn]);
    else if (unit == 54 && cn == 0)
        return handleMonitorGet (cs, data, wLength);
    else if (unit == 20 && (cs == 0 || cs == 1) && cn == 0)
        out.push_back ((uint8_t) (cs == 0 ? state.opticalInputMode : state.opticalOutputMode));
    else if (unit == CLOCK_SELECTOR && cs == 1 && cn == 0)
        out.push_back ((uint8_t) state.clockPin);
    else if (isClockSource (unit) && cs == CS_SAM_FREQ_CONTROL && cn == 0)
        put32 (out, (uint32_t) state.sampleRate);
    else if (isClockSource (unit) && cs == CS_CLOCK_VALID_CONTROL && cn == 0)
    {
        // The internal clock is always valid. An external clock is valid only with opticalLock set
        // and the optical input mode matching it: mode 1 makes S/PDIF valid, mode 0 makes ADAT
        // valid.
        const bool valid = unit == CLOCK_INTERNAL
                           || (state.opticalLock && unit == CLOCK_SPDIF && state.opticalInputMode == 1)
                           || (state.opticalLock && unit == CLOCK_ADAT && state.opticalInputMode == 0);
        out.push_back (valid ? 1 : 0);
    }
    else
        return LIBUSB_ERROR_PIPE;

    return reply (out, data, wLength);
}

int VirtualKo40::handleClassSet (uint8_t bRequest, uint8_t cs, uint8_t cn, uint8_t unit, const uint8_t* data, uint16_t wLength)
{
    // A write must carry at least one byte in a non-null buffer, which is what lets
    // handleMonitorSet read data[0] without a check.
    if (bRequest != REQUEST_CUR || wLength == 0 || data == nullptr)
        return LIBUSB_ERROR_PIPE;

    const int byte = data[0];

    // Node writes are clamped to -128 to +6 dB; the output volume below is stored without a clamp,
    // anywhere in the int16 wire range.
    if (unit == mixerUnitId && cs == 1 && cn < numNodes && wLength == 2)
        state.nodes[cn] = std::max (-128.0, std::min (6.0, wireToDb (get16 (data))));
    else if (unit == selectorUnitId && cs == 6 && cn < numMixerInputs && wLength == 1 && byte < numSelectorSources)
        state.selector[cn] = byte;
    else if (unit == outputVolumeUnitId && cs == 2 && cn < numOutputs && wLength == 2)
        state.outputVolume[cn] = wireToDb (get16 (data));
    else if (unit == 11 && (cs == 1 || cs == 3) && cn < numMixerInputs && wLength == 1)
        (cs == 1 ? state.inputCut : state.inputSolo)[cn] = byte != 0;
    else if (unit == audioOutputMapUnitId && cs == 0 && cn < numOutputs && wLength == 1 && isValidAudioMapSource (byte))
        state.audioMap[cn] = byte;
    else if (unit == recordMapUnitId && cs == 0 && cn < numRecordChannels && wLength == 1 && byte < 30)
        state.recordMap[cn] = byte;
    else if (unit == 54 && cn == 0)
        return handleMonitorSet (cs, data, wLength);
    else if (unit == 20 && (cs == 0 || cs == 1) && cn == 0 && wLength == 1 && byte <= 1)
        (cs == 0 ? state.opticalInputMode : state.opticalOutputMode) = byte;
    else if (unit == CLOCK_SELECTOR && cs == 1 && cn == 0 && wLength == 1 && byte >= 1 && byte <= 3)
        state.clockPin = byte;
    else if (isClockSource (unit) && cs == CS_SAM_FREQ_CONTROL && cn == 0 && wLength == 4 && isAcceptedSampleRate (get32 (data)))
        state.sampleRate = (int) get32 (data);
    else
        return LIBUSB_ERROR_PIPE;

    // A successful write reports the full wLength as transferred.
    return wLength;
}

int VirtualKo40::handleMonitorGet (uint8_t code, uint8_t* data, uint16_t wLength)
{
    std::vector<uint8_t> out;
    // Levels go out as two-byte little-endian words in 1/256 dB; flags and selections go out as
    // one byte.
    const auto level = [&] (double dB)
    { put16 (out, dbToWire (dB)); };

    // Code 16 is accepted by handleMonitorSet but has no case here, so reading it stalls.
    switch (code)
    {
        case 0:
            out.push_back (state.mono);
            break;
        case 1:
            out.push_back ((uint8_t) state.monoMode);
            break;
        case 3:
            out.push_back (state.polarity);
            break;
        case 4:
            out.push_back (state.cut);
            break;
        case 5:
            out.push_back (state.dim);
            break;
        case 6:
            level (state.dimAttenuation);
            break;
        case 7:
            out.push_back (state.talkback);
            break;
        case 8:
            out.push_back ((uint8_t) state.talkbackInputByte);
            break;
        case 11:
            level (state.altTrim);
            break;
        case 12:
            out.push_back ((uint8_t) state.monitorSelect);
            break;
        case 18:
            level (state.mainVolume);
            break;
        case 19:
            level (state.cue1Volume);
            break;
        case 20:
            level (state.cue2Volume);
            break;
        case 21:
            out.push_back ((uint8_t) state.monitorSource);
            break;
        default:
            return LIBUSB_ERROR_PIPE;
    }

    return reply (out, data, wLength);
}

int VirtualKo40::handleMonitorSet (uint8_t code, const uint8_t* data, uint16_t wLength)
{
    const int byte = data[0];
    const bool oneByte = wLength == 1, twoBytes = wLength == 2;
    // word is meaningful only for two-byte writes; the one-byte codes ignore it.
    const int16_t word = twoBytes ? get16 (data) : 0;

    switch (code)
    {
        case 0:
            if (! oneByte)
                return LIBUSB_ERROR_PIPE;
            state.mono = byte != 0;
            break;
        case 1:
            if (! oneByte || byte > 2)
                return LIBUSB_ERROR_PIPE;
            state.monoMode = byte;
            break;
        case 3:
            if (! oneByte)
                return LIBUSB_ERROR_PIPE;
            state.polarity = byte != 0;
            break;
        case 4:
            if (! oneByte)
                return LIBUSB_ERROR_PIPE;
            state.cut = byte != 0;
            break;
        case 5:
            if (! oneByte)
                return LIBUSB_ERROR_PIPE;
            state.dim = byte != 0;
            break;
        case 6:
            // Dim attenuation must be 0 dB or below: -20 dB arrives as -5120 and is accepted,
            // while +1 dB (256) stalls.
            if (! twoBytes || word > 0)
                return LIBUSB_ERROR_PIPE;
            state.dimAttenuation = wireToDb (word);
            break;
        case 7:
            if (! oneByte)
                return LIBUSB_ERROR_PIPE;
            state.talkback = byte != 0;
            break;
        case 8:
            // The talkback input byte is 0xFF or a selector-style source from 14 up to 14 +
            // numMixerInputs - 1.
            if (! oneByte || ! (byte == 0xFF || (byte >= 14 && byte < 14 + numMixerInputs)))
                return LIBUSB_ERROR_PIPE;
            state.talkbackInputByte = byte;
            break;
        case 11:
            // Alt trim is limited to ±20 dB, a word magnitude of at most 5120.
            if (! twoBytes || std::abs ((int) word) > 20 * 256)
                return LIBUSB_ERROR_PIPE;
            state.altTrim = wireToDb (word);
            break;
        case 12:
            if (! oneByte || byte > 1)
                return LIBUSB_ERROR_PIPE;
            state.monitorSelect = byte;
            break;
        case 16:
            // Byte 0 picks the function key and byte 1 its mode (0 to 11, or 255); pressButton
            // reads these modes for f1 to f3.
            if (! twoBytes || data[0] >= numFunctionKeys || ! (data[1] <= 11 || data[1] == 255))
                return LIBUSB_ERROR_PIPE;
            state.functionKeyModes[data[0]] = data[1];
            break;
        case 18:
            // The three volumes take any two-byte value, with no range check.
            if (! twoBytes)
                return LIBUSB_ERROR_PIPE;
            state.mainVolume = wireToDb (word);
            break;
        case 19:
            if (! twoBytes)
                return LIBUSB_ERROR_PIPE;
            state.cue1Volume = wireToDb (word);
            break;
        case 20:
            if (! twoBytes)
                return LIBUSB_ERROR_PIPE;
            state.cue2Volume = wireToDb (word);
            break;
        case 21:
            if (! oneByte || byte > 2)
                return LIBUSB_ERROR_PIPE;
            state.monitorSource = byte;
            break;
        default:
            return LIBUSB_ERROR_PIPE;
    }

    return wLength;
}

int VirtualKo40::readMeterBlock (unsigned block, uint8_t* data, uint16_t wLength)
{
    // Block 0 holds input levels, block 1 mix levels, block 2 input clip flags and block 3 mix
    // clip flags.
    if (block > 3)
        return LIBUSB_ERROR_PIPE;

    // The signal source runs first, under the recursive lock, so it can refresh inputSignal
    // through setInputSignal just before each meter read.
    if (signalSource)
        signalSource();

    std::array<double, numMixerInputs> inputs {};
    for (size_t i = 0; i < inputs.size(); ++i)
        inputs[i] = amplitude (inputSignal[i]);

    // Any soloed input silences every unsoloed input in the main mix.
    const bool anySolo = std::any_of (state.inputSolo.begin(), state.inputSolo.end(), [] (bool s)
                                      { return s; });

    std::array<double, numMixes> mixes {};
    for (size_t mix = 0; mix < mixes.size(); ++mix)
    {
        for (size_t input = 0; input < inputs.size(); ++input)
        {
            // Cut and solo act on the main mix; the cue mixes keep every input.
            const bool main = mix < 2;
            if (main && (state.inputCut[input] || (anySolo && ! state.inputSolo[input])))
                continue;
            // Input 0 at -12 dB (about 0.251), with node 0 at 0 dB and every other input silent,
            // gives mix 0 an amplitude of 0.251, which meters as 16462.
            mixes[mix] += inputs[input] * amplitude (state.nodes[input * numMixes + mix]);
        }
    }

    // The reply is 64 bytes, zero-filled, and reply trims it to wLength; blocks 0 and 1 use two
    // bytes per channel, blocks 2 and 3 one byte.
    std::vector<uint8_t> out (64, 0);
    switch (block)
    {
        case 0:
            for (size_t i = 0; i < inputs.size(); ++i)
            {
                const auto word = meterWord (inputs[i]);
                out[2 * i] = (uint8_t) (word & 0xFF);
                out[2 * i + 1] = (uint8_t) (word >> 8);
            }
            break;
        case 1:
            for (size_t k = 0; k < mixes.size(); ++k)
            {
                const auto word = meterWord (mixes[k]);
                out[2 * k] = (uint8_t) (word & 0xFF);
                out[2 * k + 1] = (uint8_t) (word >> 8);
            }
            break;
        case 2:
            for (size_t i = 0; i < inputs.size(); ++i)
                out[i] = inputs[i] >= 1.0 ? 1 : 0;
            break;
        default:
            for (size_t k = 0; k < mixes.size(); ++k)
                out[k] = mixes[k] >= 1.0 ? 1 : 0;
            break;
    }

    return reply (out, data, wLength);
}

//==============================================================================
int VirtualKo40::handleXmos (uint8_t bRequest, uint16_t wIndex)
{
    // The DFU interface number these requests must name depends on the current mode.
    const int dfuInterface = dfuMode ? 0 : dfuInterfaceInApplicationMode;

    switch (bRequest)
    {
        case 0xF0: // reset: the device boots its application
            reenumerate (false);
            return 0;
        // Factory revert only raises the flag that wasRevertedToFactory reports; no state is
        // reset.
        case 0xF1:
            revertedToFactory = true;
            return 0;
        // Entering DFU is allowed only from application mode, and only when wIndex names the
        // runtime DFU interface.
        case 0xF2:
            if (dfuMode || wIndex != dfuInterface)
                return LIBUSB_ERROR_PIPE;
            reenumerate (true);
            return 0;
        // Leaving DFU needs DFU mode and wIndex 0; reenumerate then applies the release of a
        // manifested image.
        case 0xF3:
            if (! dfuMode || wIndex != dfuInterface)
                return LIBUSB_ERROR_PIPE;
            reenumerate (false);
            return 0;
        // Accepted and ignored.
        case 0xF5:
        case 0xF6:
            return 0;
        default:
            return LIBUSB_ERROR_PIPE;
    }
}

int VirtualKo40::handleDfu (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength)
{
    const bool deviceToHost = (bmRequestType & 0x80) != 0;

    if (! dfuMode)
    {
        // In application mode the DFU interface only knows how to detach.
        if (bRequest == 0 && ! deviceToHost)
        {
            reenumerate (true);
            return 0;
        }
        // GETSTATE is answered with appIdle while in application mode.
        if (bRequest == 5 && deviceToHost)
            return reply ({ (uint8_t) DfuState::appIdle }, data, wLength);
        return LIBUSB_ERROR_PIPE;
    }

    // In DFU mode only interface 0 exists.
    if (wIndex != 0)
        return LIBUSB_ERROR_PIPE;

    switch (bRequest)
    {
        case 1: // DNLOAD
            if (deviceToHost)
                return LIBUSB_ERROR_PIPE;
            // A zero-length DNLOAD ends the download. It is allowed only in downloadIdle, after
            // GETSTATUS has acknowledged the last block; otherwise the device enters dfuError and
            // stalls.
            if (wLength == 0)
            {
                if (dfuState != DfuState::downloadIdle)
                {
                    dfuStatus = DFU_STATUS_ERR_STALLED;
                    dfuState = DfuState::dfuError;
                    return LIBUSB_ERROR_PIPE;
                }
                // The buffer becomes the received image only here, so an aborted or failed
                // download leaves the previous image in place.
                receivedImage = downloadBuffer;
                imageManifested = true;
                dfuState = DfuState::manifestSync;
                return 0;
            }
            // A block is taken only in dfuIdle (the first block, which clears the buffer) or in
            // downloadIdle (each later one); in downloadSync the host must poll GETSTATUS first.
            if (dfuState != DfuState::dfuIdle && dfuState != DfuState::downloadIdle)
                return LIBUSB_ERROR_PIPE;
            if (dfuState == DfuState::dfuIdle)
                downloadBuffer.clear();
            // The block is appended whole, or without its last byte when wValue equals shortBlock.
            // failBlock and shortBlock are -1 when off, which no 16-bit wValue can equal.
            downloadBuffer.insert (downloadBuffer.end(), data, data + wLength - (wValue == shortBlock ? 1 : 0));
            dfuState = DfuState::downloadSync;
            // A failing block is still stored; the error shows in the next GETSTATUS, and
            // CLRSTATUS returns to dfuIdle.
            if (wValue == failBlock)
            {
                dfuStatus = DFU_STATUS_ERR_WRITE;
                dfuState = DfuState::dfuError;
            }
            return wValue == shortBlock ? wLength - 1 : wLength;

        case 2: // UPLOAD
        {
            if (! deviceToHost)
                return LIBUSB_ERROR_PIPE;
            // wValue is the block number and wLength the block size. With a 100-byte image and
            // 64-byte blocks, block 0 returns 64 bytes, block 1 the last 36, and block 2 starts at
            // 128 and returns 0, which ends the upload.
            const size_t offset = (size_t) wValue * wLength;
            if (offset >= receivedImage.size())
                return 0;
            return reply ({ receivedImage.begin() + (long) offset, receivedImage.end() }, data, wLength);
        }

        case 3: // GETSTATUS
        {
            if (! deviceToHost)
                return LIBUSB_ERROR_PIPE;
            // Each GETSTATUS completes a pending sync: downloadSync becomes downloadIdle and
            // manifestSync becomes dfuIdle, and the reply already shows the new state.
            if (dfuState == DfuState::downloadSync)
                dfuState = DfuState::downloadIdle;
            else if (dfuState == DfuState::manifestSync)
                dfuState = DfuState::dfuIdle;
            // Six bytes: bStatus, a three-byte little-endian bwPollTimeout, bState and iString 0.
            return reply ({ dfuStatus, DFU_POLL_TIMEOUT_MS, 0, 0, (uint8_t) dfuState, 0 }, data, wLength);
        }

        // The error is cleared in either direction; the buffer is kept until the next first block
        // clears it.
        case 4: // CLRSTATUS
            dfuStatus = 0;
            dfuState = DfuState::dfuIdle;
            return 0;

        case 5: // GETSTATE
            return deviceToHost ? reply ({ (uint8_t) dfuState }, data, wLength) : LIBUSB_ERROR_PIPE;

        case 6: // ABORT
            // Drops the partial download; receivedImage is untouched.
            downloadBuffer.clear();
            dfuState = DfuState::dfuIdle;
            return 0;

        default:
            return LIBUSB_ERROR_PIPE;
    }
}

void VirtualKo40::reenumerate (bool intoDfu)
{
    // Going off the bus first makes the host see the departure before the mode changes.
    setConnected (false);

    // The firmware just written boots now, with the release its header names.
    if (dfuMode && ! intoDfu && imageManifested)
    {
        imageManifested = false;
        static constexpr uint8_t magic[] = { 'K', 'O', '4', '0' };
        // The image must begin with the four-byte tag and have two more bytes, which become the
        // release high byte first: 0x01 0x12 after the tag gives 0x0112. Otherwise the release
        // stays as it was.
        if (receivedImage.size() >= sizeof (magic) + 2 && std::equal (std::begin (magic), std::end (magic), receivedImage.begin()))
            options.release = (uint16_t) ((receivedImage[4] << 8) | receivedImage[5]);
    }

    // Every re-enumeration restarts the DFU state machine and drops any partial download.
    dfuMode = intoDfu;
    dfuState = DfuState::dfuIdle;
    dfuStatus = 0;
    downloadBuffer.clear();
    // Together with the increment in setConnected(false), re-enumerating a connected device
    // advances the count by two, and an unplugged one by one.
    ++enumeration;

    // With staysAwayAfterReset set, the device stays off the bus until plugIn or powerCycle.
    if (! staysAwayAfterReset)
        setConnected (true);
}

void VirtualKo40::setConnected (bool isNowConnected)
{
    // A call that repeats the current state does nothing, so the host gets no duplicate notice and
    // the callback no duplicate call.
    if (connected == isNowConnected)
        return;

    connected = isNowConnected;
    if (connected)
    {
        // Back on the bus as after a reset: unconfigured until the host configures it.
        configuration = 0;
        alternateSettings.fill (0);
        endpointHalted.fill (false);
        // Announced with the current interfaces, so a device in DFU mode arrives as a single DFU
        // interface.
        host.deviceArrived (getInterfaces(), soundDriverLoaded);
    }
    else
        host.deviceLeft();
    if (! connected)
        ++enumeration;

    // Every caller shown holds the recursive lock here, so the callback may call into the device
    // on the same thread while other threads wait.
    if (connectionCallback)
        connectionCallback (connected);
}

//==============================================================================
bool VirtualKo40::isConnected() const
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    return connected;
}

int VirtualKo40::getEnumeration() const
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    return enumeration;
}

void VirtualKo40::setConnectionCallback (std::function<void (bool)> callback)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    connectionCallback = std::move (callback);
}

void VirtualKo40::plugIn()
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    setConnected (true);
}

void VirtualKo40::unplug()
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    setConnected (false);
}

void VirtualKo40::powerCycle()
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    setConnected (false);
    // The device reconnects even with staysAwayAfterReset set, because the final
    // setConnected(true) follows reenumerate; leaving DFU this way also applies a manifested
    // image's release.
    reenumerate (false);
    setConnected (true);
}

std::vector<LinuxUsbHost::Interface> VirtualKo40::getInterfaces() const
{
    // Each entry gives interface number, class and subclass: DFU is 0xFE/0x01, audio control
    // 0x01/0x01 and audio streaming 0x01/0x02.
    if (dfuMode)
        return { { 0, 0xFE, 0x01 } };
    std::vector<LinuxUsbHost::Interface> interfaces { { 0, 0x01, 0x01 }, { 1, 0x01, 0x02 }, { 2, 0x01, 0x02 } };
    if (options.dfuRuntimeInterface)
        interfaces.push_back ({ dfuInterfaceInApplicationMode, 0xFE, 0x01 });
    return interfaces;
}

void VirtualKo40::setHeldBySoundDriver (bool held)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    soundDriverLoaded = held;
    // While unplugged, only the flag changes, and it goes into the next deviceArrived. While
    // connected, holding loads the driver at once, and releasing re-announces the device without
    // it.
    if (connected && held)
        host.loadSoundDriver();
    else if (connected)
        host.deviceArrived (getInterfaces(), false);
}

int VirtualKo40::claimInterface (int interfaceNumber, const void* owner)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    if (! connected)
        return LIBUSB_ERROR_NO_DEVICE;

    // The host's errno-style result becomes a libusb code: 0 succeeds, -EBUSY is busy, and
    // anything else reads as not found.
    switch (host.claim (interfaceNumber, owner))
    {
        case 0:
            return LIBUSB_SUCCESS;
        case -EBUSY:
            return LIBUSB_ERROR_BUSY;
        default:
            return LIBUSB_ERROR_NOT_FOUND;
    }
}

int VirtualKo40::releaseInterface (int interfaceNumber, const void* owner)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    if (! connected)
        return LIBUSB_ERROR_NO_DEVICE;

    return host.release (interfaceNumber, owner) == 0 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

//==============================================================================
void VirtualKo40::pressButton (Button button)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);

    // Each button toggles its state; altSpeakers flips monitorSelect between 0 and 1.
    switch (button)
    {
        case Button::dim:
            state.dim = ! state.dim;
            break;
        case Button::cut:
            state.cut = ! state.cut;
            break;
        case Button::talkback:
            state.talkback = ! state.talkback;
            break;
        case Button::polarity:
            state.polarity = ! state.polarity;
            break;
        case Button::mono:
            state.mono = ! state.mono;
            break;
        case Button::altSpeakers:
            state.monitorSelect = 1 - state.monitorSelect;
            break;
        case Button::f1:
            // A function key acts by its mode in functionKeyModes, written with monitor code 16;
            // the nested pressButton takes the recursive lock again.
            toggleForFunctionKey (state.functionKeyModes[0]);
            break;
        case Button::f2:
            toggleForFunctionKey (state.functionKeyModes[1]);
            break;
        case Button::f3:
            toggleForFunctionKey (state.functionKeyModes[2]);
            break;
    }
}

void VirtualKo40::toggleForFunctionKey (int mode)
{
    // Modes 2, 5, 8 and 9 press mono, polarity, talkback and alt speakers; every other mode does
    // nothing.
    switch (mode)
    {
        case 2:
            pressButton (Button::mono);
            break;
        case 5:
            pressButton (Button::polarity);
            break;
        case 8:
            pressButton (Button::talkback);
            break;
        case 9:
            pressButton (Button::altSpeakers);
            break;
        default:
            break; // modes without a front-panel action in this firmware
    }
}

void VirtualKo40::setInputSignal (int input, double dBFS)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    // Out-of-range inputs are ignored; levels are clamped to -128..0 dBFS, so +3 becomes 0 and
    // -200 becomes -128.
    if (input >= 0 && input < numMixerInputs)
        inputSignal[(size_t) input] = std::max (-128.0, std::min (0.0, dBFS));
}

void VirtualKo40::setSignalSource (std::function<void()> source)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    signalSource = std::move (source);
}

void VirtualKo40::setOpticalLock (bool locked)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    state.opticalLock = locked;
}

bool VirtualKo40::setSampleRate (int hertz)
{
    // The accepted set is constant, so the check needs no lock; any other rate returns false and
    // leaves the state unchanged.
    if (! isAcceptedSampleRate (hertz))
        return false;

    const std::lock_guard<std::recursive_mutex> guard (lock);
    state.sampleRate = hertz;
    return true;
}

void VirtualKo40::setRelease (uint16_t release)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    options.release = release;
}

VirtualKo40::State VirtualKo40::getState() const
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    // Returned by value, as a snapshot that later changes do not affect.
    return state;
}

std::vector<uint8_t> VirtualKo40::getReceivedImage() const
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    return receivedImage;
}

bool VirtualKo40::wasRevertedToFactory() const
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    return revertedToFactory;
}

int VirtualKo40::getDfuInterfaceNumber() const
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    return dfuMode ? 0 : dfuInterfaceInApplicationMode;
}

//==============================================================================
void VirtualKo40::failTransfers (int errorCode, int count, int skip)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    failCode = errorCode;
    failCount = count;
    failSkip = skip;
}

void VirtualKo40::shortenTransfers (int count, int skip)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    shortCount = count;
    shortSkip = skip;
}

void VirtualKo40::reportSelectorSource (int input, int byte)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    // Stores the byte as given, masked to 8 bits and without the source check a USB write gets, so
    // 300 becomes 44.
    state.selector[(size_t) input] = byte & 0xFF;
}

void VirtualKo40::replyWith (uint8_t bRequest, uint16_t wValue, uint16_t wIndex, std::vector<uint8_t> bytes)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    // Keyed by bRequest, wValue and wIndex; a later call with the same key replaces the bytes.
    cannedReplies[{ bRequest, wValue, wIndex }] = std::move (bytes);
}

void VirtualKo40::setReplyOverride (ReplyOverride answer)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    replyOverride = std::move (answer);
}

void VirtualKo40::unplugAfterTransfers (int skip)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    unplugSkip = skip;
}

void VirtualKo40::failDownloadAtBlock (int block)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    failBlock = block;
}

void VirtualKo40::shortenDownloadAtBlock (int block)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    shortBlock = block;
}

void VirtualKo40::setStaysAwayAfterReset (bool staysAway)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    staysAwayAfterReset = staysAway;
}

void VirtualKo40::setLatencyMicroseconds (int microseconds)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    latencyMicroseconds = microseconds;
}

void VirtualKo40::setFaultFilter (TransferFilter filter)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    faultFilter = std::move (filter);
}

void VirtualKo40::setUnresponsive (bool shouldBeUnresponsive)
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    unresponsive = shouldBeUnresponsive;
}

bool VirtualKo40::isUnresponsive() const
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    return unresponsive;
}

void VirtualKo40::clearFaults()
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    failCount = shortCount = 0;
    failSkip = shortSkip = 0;
    // -1 disarms the unplug and the DFU block faults. transferCount, the callbacks, the signal
    // source and the device state are all kept.
    unplugSkip = failBlock = shortBlock = -1;
    staysAwayAfterReset = unresponsive = false;
    latencyMicroseconds = 0;
    cannedReplies.clear();
    replyOverride = nullptr;
    faultFilter = nullptr;
}

int VirtualKo40::getTransferCount() const
{
    const std::lock_guard<std::recursive_mutex> guard (lock);
    return transferCount;
}
