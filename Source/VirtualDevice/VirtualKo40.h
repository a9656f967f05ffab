#pragma once

#include "LinuxUsbHost.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

/*  A firmware-side model of the Ko40: the descriptors it enumerates with and the answers it gives
    to every control request the panel sends, so the whole program runs without hardware. It is
    thread-safe, since the firmware job talks to it from its own thread.

    Hosts (the virtual USB backend, the usbfs harness of the tests) present it on a bus: they ask
    for its descriptors, pass it control transfers and hear about it leaving and coming back.
*/
class VirtualKo40
{
public:
    static constexpr int numMixerInputs = 16;
    static constexpr int numMixes = 6;
    static constexpr int numNodes = numMixerInputs * numMixes;
    static constexpr int numSelectorSources = 24;
    static constexpr int numOutputs = 14; // device outputs fed by the audio-output map
    static constexpr int numRecordChannels = 10;
    static constexpr int numFunctionKeys = 3;

    static constexpr uint8_t mixerUnitId = 60;
    static constexpr uint8_t selectorUnitId = 50;
    static constexpr uint8_t outputVolumeUnitId = 10;
    static constexpr uint8_t audioOutputMapUnitId = 51;
    static constexpr uint8_t recordMapUnitId = 52;
    static constexpr uint8_t usbInputTerminalId = 2;
    static constexpr uint8_t physicalInputTerminalId = 1;
    static constexpr int dfuInterfaceInApplicationMode = 3;

    enum class Button
    {
        dim,
        cut,
        talkback,
        polarity,
        mono,
        altSpeakers,
        f1,
        f2,
        f3
    };

    /** The front panel's state and the firmware's stored settings, as the device holds them. */
    struct State
    {
        std::array<double, numNodes> nodes {};
        std::array<int, numMixerInputs> selector {};
        std::array<int, numOutputs> audioMap {};
        std::array<int, numRecordChannels> recordMap {};
        std::array<double, numOutputs> outputVolume {};
        std::array<bool, numMixerInputs> inputCut {}, inputSolo {};

        bool mono = false, polarity = false, cut = false, dim = false, talkback = false;
        int monoMode = 0;
        double dimAttenuation = -15.0, altTrim = 0.0;
        double mainVolume = 0.0, cue1Volume = 0.0, cue2Volume = 0.0;
        int talkbackInputByte = 0xFF; // the raw byte: input + 14, or 0xFF for none
        int monitorSelect = 0, monitorSource = 0;
        std::array<int, numFunctionKeys> functionKeyModes { 2, 9, 8 };

        int opticalInputMode = 0, opticalOutputMode = 0; // 0 ADAT, 1 S/PDIF
        int clockPin = 1; // 1 internal, 2 S/PDIF, 3 ADAT
        int sampleRate = 48000;
        bool opticalLock = false;
    };

    /** What feeds the output terminals: the speakers (3) and the record stream to the computer (4). */
    enum class OutputWiring
    {
        /** Straight from the input terminals: the speakers from the playback channels, the
            record stream from the physical inputs. */
        fromInputs,
        /** Through the mixer, as an interface with a DSP mixer is usually described: the speakers
            from output volume unit 10 over the audio-output map 51, the record stream from the
            record map 52, both maps over the playback channels, the physical inputs and the mixer. */
        throughMixer
    };

    /** Descriptor options; the defaults describe the Ko40. */
    struct Options
    {
        uint16_t vendorId;
        uint16_t productId;
        uint16_t release = 0x0112;
        std::string serial = "KO40-0001";

        /** Class-specific Audio Control descriptors to enumerate with instead of the Ko40's own
            (for other topologies); empty for the default. */
        std::vector<uint8_t> audioControlDescriptors;
        /** Whether application mode offers the DFU run-time interface (a unit without one
            cannot be updated). */
        bool dfuRuntimeInterface = true;
        /** Extra or replacement string descriptors. */
        std::map<int, std::string> strings;
        /** What feeds the output terminals; audioControlDescriptors, when given, replace it with the rest. */
        OutputWiring outputWiring = OutputWiring::fromInputs;

        Options();
    };

    VirtualKo40();
    explicit VirtualKo40 (const Options& options);

    //==============================================================================
    // The USB face.

    std::vector<uint8_t> getDeviceDescriptor() const;
    std::vector<uint8_t> getConfigDescriptor() const;
    bool isInDfuMode() const;

    /** Answers one control transfer: returns the bytes transferred or a negative libusb error code
        (a stall for requests the firmware refuses). Blocks for the configured latency first. */
    int handleControlTransfer (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength);

    /** Whether the device is on the bus, and a number that changes at every re-enumeration, so
        that a host can tell a handle opened before a reset from one opened after it. */
    bool isConnected() const;
    int getEnumeration() const;

    /** Told when the device leaves the bus (false) or appears on it (true). */
    void setConnectionCallback (std::function<void (bool connected)> callback);

    void plugIn();
    void unplug();
    /** Switched off and on again: leaves the bus and comes back running its application, from
        the image of a completed download when there is one, whatever mode it was in. */
    void powerCycle();

    //==============================================================================
    // The front panel and the signals.

    void pressButton (Button button);
    /** A steady test signal on a mixer input, in dBFS; -128 is silence. */
    void setInputSignal (int input, double dBFS);
    /** A signal that moves with time: called, with the device locked, whenever the meters are
        read, it sets the levels of that moment with setInputSignal. Nothing has to wake to move
        it. Empty for none. */
    void setSignalSource (std::function<void()> source);
    void setOpticalLock (bool locked);
    /** Accepts 44100, 48000, 88200 and 96000; returns false for other rates. */
    bool setSampleRate (int hertz);
    void setRelease (uint16_t release);

    State getState() const;
    /** The image received by the last completed download, as the device stored it.

        A test image carries the release it installs in a small header: the ASCII "KO40" followed
        by the release as two bytes, BCD, big-endian (0x01 0x20 for 1.2.0). When the device
        restarts from DFU mode after a completed download, it enumerates with that release; an
        image without the header leaves the release as it was. */
    std::vector<uint8_t> getReceivedImage() const;
    bool wasRevertedToFactory() const;
    int getDfuInterfaceNumber() const;

    //==============================================================================
    // Faults.

    /** The next `count` transfers (after `skip` good ones) fail with `errorCode`; a negative count fails all. */
    void failTransfers (int errorCode, int count = 1, int skip = 0);
    /** The next `count` device-to-host transfers (after `skip`) return one byte less than asked. */
    void shortenTransfers (int count = 1, int skip = 0);
    /** Answers this byte, whatever it is, as the source of a mixer input. */
    void reportSelectorSource (int input, int byte);
    /** Answers the device-to-host request with these bytes, whatever the device holds: no more
        than the host asks for, and fewer bytes make a short transfer. */
    void replyWith (uint8_t bRequest, uint16_t wValue, uint16_t wIndex, std::vector<uint8_t> bytes);
    /** Lets `answer` reply to the transfers the fault filter aims at: the bytes transferred (the
        reply written into `data`) or a libusb error code, or nothing for the device's own answer;
        a time-out is not answered at all. For answers a fuzzer picks. */
    using ReplyOverride = std::function<std::optional<int> (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength)>;
    void setReplyOverride (ReplyOverride answer);
    /** Leaves the bus after `skip` more transfers have been answered. */
    void unplugAfterTransfers (int skip);
    /** Reports errWRITE in the status read that follows the download of this block number. */
    void failDownloadAtBlock (int block);
    /** Takes one byte less than was sent of this block number, and says so in the result. */
    void shortenDownloadAtBlock (int block);
    /** After a reset into or out of DFU mode the device stays off the bus. */
    void setStaysAwayAfterReset (bool staysAway);
    /** Every transfer takes this long to answer (benchmarks); kept to within a few microseconds,
        at the cost of a busy wait near its end. */
    void setLatencyMicroseconds (int microseconds);
    /** Which transfers the faults above count and hit: only those the filter accepts (every
        transfer while there is none), so that a fault can aim at one kind of request. */
    using TransferFilter = std::function<bool (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint16_t wLength)>;
    void setFaultFilter (TransferFilter filter);
    /** The device stops answering: transfers run into the host's time-out. */
    void setUnresponsive (bool unresponsive);
    bool isUnresponsive() const;
    void clearFaults();

    /** Every transfer the device answered, counted since construction. */
    int getTransferCount() const;

    /** Interface claims, which the device forgets when it re-enumerates. Returns a libusb code:
        not found for an interface the current configuration lacks, busy if a driver or another
        owner holds it. */
    int claimInterface (int interfaceNumber, const void* owner);
    int releaseInterface (int interfaceNumber, const void* owner);

    //==============================================================================
    // The host's side: which driver holds each interface (see LinuxUsbHost).

    /** Whether the host's sound driver binds the Ko40 whenever it enumerates, as on a stock
        Linux desktop. Set on a connected Ko40, the driver binds at once, as when its module is
        loaded (passing by an interface 0 a program holds); cleared, it lets go of the Ko40. */
    void setHeldBySoundDriver (bool held);

    /** Calls `f` with the host's model while the device is locked, and returns its result. */
    template <typename Function>
    auto withHost (Function&& f)
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        return f (host);
    }

private:
    enum class DfuState : uint8_t
    {
        appIdle = 0,
        dfuIdle = 2,
        downloadSync = 3,
        downloadIdle = 5,
        manifestSync = 6,
        dfuError = 10
    };

    int handleStandard (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength);
    int getStatus (uint8_t recipient, uint16_t wIndex, uint8_t* data, uint16_t wLength) const;
    int setEndpointHalt (uint8_t recipient, uint16_t feature, uint16_t wIndex, bool halted);
    int getDescriptor (uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength) const;
    int getConfiguration (uint8_t* data, uint16_t wLength) const;
    int setConfiguration (uint16_t wValue);
    int getInterface (uint16_t wIndex, uint8_t* data, uint16_t wLength) const;
    int setInterface (uint16_t wValue, uint16_t wIndex);
    int numAlternateSettings (int interfaceNumber) const;
    bool isActiveEndpoint (int address) const;
    int readClockRange (uint8_t* data, uint16_t wLength) const;
    int handleClassGet (uint8_t bRequest, uint8_t cs, uint8_t cn, uint8_t unit, uint16_t wValue, uint8_t* data, uint16_t wLength);
    int handleClassSet (uint8_t bRequest, uint8_t cs, uint8_t cn, uint8_t unit, const uint8_t* data, uint16_t wLength);
    int handleMonitorGet (uint8_t code, uint8_t* data, uint16_t wLength);
    int handleMonitorSet (uint8_t code, const uint8_t* data, uint16_t wLength);
    int handleDfu (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength);
    int handleXmos (uint8_t bRequest, uint16_t wIndex);
    int readMeterBlock (unsigned block, uint8_t* data, uint16_t wLength);

    std::vector<uint8_t> buildAudioControlDescriptors() const;
    std::string getString (int index) const;
    void reenumerate (bool dfuMode);
    void setConnected (bool connected);
    void toggleForFunctionKey (int mode);
    std::vector<LinuxUsbHost::Interface> getInterfaces() const;
    void takeSoundDriverProbe();

    mutable std::recursive_mutex lock;
    Options options;
    State state;
    std::array<double, numMixerInputs> inputSignal {};
    std::function<void()> signalSource;

    bool dfuMode = false, connected = true, revertedToFactory = false;
    int enumeration = 0;
    // The USB state the host sets: none of it survives re-enumeration.
    int configuration = 0;
    std::array<int, 4> alternateSettings {};
    std::array<bool, 2> endpointHalted {}; // the playback and the record endpoint
    DfuState dfuState = DfuState::dfuIdle;
    uint8_t dfuStatus = 0;
    std::vector<uint8_t> downloadBuffer, receivedImage;

    int failCode = 0, failCount = 0, failSkip = 0;
    int shortCount = 0, shortSkip = 0;
    int unplugSkip = -1;
    int failBlock = -1, shortBlock = -1;
    bool imageManifested = false; // a completed download not yet booted
    bool staysAwayAfterReset = false;
    int latencyMicroseconds = 0;
    bool unresponsive = false;
    TransferFilter faultFilter;
    ReplyOverride replyOverride;
    LinuxUsbHost host;
    bool soundDriverLoaded = false;
    std::map<std::tuple<uint8_t, uint16_t, uint16_t>, std::vector<uint8_t>> cannedReplies;
    int transferCount = 0;

    std::function<void (bool)> connectionCallback;
};
