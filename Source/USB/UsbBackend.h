#pragma once

#include <libusb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/*  The one seam under the device protocol. Every USB operation the program makes (enumeration,
    descriptors, open and close, interface claims, control transfers, hot-plug) goes through a
    UsbBackend: libusb for real hardware, or the virtual Ko40. Results follow libusb's conventions
    (byte counts, or the negative LIBUSB_ERROR_* codes), so the protocol code above reads the same
    whichever backend is underneath.
*/
namespace usb
{
struct DeviceDescriptor
{
    uint16_t bcdUSB = 0;
    uint8_t bDeviceClass = 0;
    uint8_t bDeviceSubClass = 0;
    uint8_t bDeviceProtocol = 0;
    uint8_t bMaxPacketSize0 = 0;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0;
    uint8_t iManufacturer = 0;
    uint8_t iProduct = 0;
    uint8_t iSerialNumber = 0;
    uint8_t bNumConfigurations = 0;
};

struct InterfaceSetting
{
    uint8_t bInterfaceNumber = 0;
    uint8_t bAlternateSetting = 0;
    uint8_t bInterfaceClass = 0;
    uint8_t bInterfaceSubClass = 0;
    uint8_t bInterfaceProtocol = 0;
    std::vector<uint8_t> extra; // class-specific descriptors that follow the interface descriptor
};

struct ConfigDescriptor
{
    uint8_t bConfigurationValue = 0;
    std::vector<std::vector<InterfaceSetting>> interfaces; // each interface's alternate settings
};

/** Parses a full configuration descriptor (as a device sends it) the way libusb does.
        Returns false when the bytes are malformed. */
bool parseConfigDescriptor (const uint8_t* bytes, size_t length, ConfigDescriptor& result);

/** Decodes an 18-byte device descriptor. */
bool parseDeviceDescriptor (const uint8_t* bytes, size_t length, DeviceDescriptor& result);

//==============================================================================
/** Receives one line per control transfer and per device event. */
class TraceSink
{
public:
    virtual ~TraceSink() = default;
    virtual void traceLine (const std::string& line) = 0;
};

/** Installs the sink that records the traffic of both backends; null stops recording. */
void setTraceSink (TraceSink* sink);
void traceEvent (const std::string& text);

/** Formats a control transfer as one trace record. */
std::string formatTransfer (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint16_t wLength, const uint8_t* data, int result);

/** Records one control transfer, or a request that stood for one, in the trace. */
void traceTransfer (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint16_t wLength, const uint8_t* data, int result);

/** Keeps trace records in memory; thread-safe, since the firmware job traces from its own thread. */
class MemoryTrace : public TraceSink
{
public:
    void traceLine (const std::string& line) override;
    std::vector<std::string> lines() const;
    /** Only the transfer records, without the '#' event lines. */
    std::vector<std::string> transfers() const;
    void clear();

private:
    mutable std::mutex lock;
    std::vector<std::string> records;
};

/** Appends trace records to a file, flushing each line. */
class FileTrace : public TraceSink
{
public:
    explicit FileTrace (const std::string& path);
    ~FileTrace() override;
    bool isOpen() const { return file != nullptr; }
    void traceLine (const std::string& line) override;

private:
    std::mutex lock;
    FILE* file = nullptr;
};

//==============================================================================
/** An open device. Closing happens when the handle is destroyed. */
class DeviceHandle
{
public:
    virtual ~DeviceHandle() = default;

    /** Sends one control transfer with a bounded time-out and records it in the trace. */
    int controlTransfer (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength, unsigned int timeoutMs);

    int claimInterface (int interfaceNumber);
    int releaseInterface (int interfaceNumber);

    /** 1 when a kernel driver holds the interface, 0 when none does (or only a program through
        usbfs), or a negative code. */
    int kernelDriverActive (int interfaceNumber);
    /** The name of the driver that holds the interface, "usbfs" for a program's claim (this
        program's too): 0, LIBUSB_ERROR_NOT_FOUND when none holds it, or another negative code. */
    int kernelDriverName (int interfaceNumber, std::string& name);
    int detachKernelDriver (int interfaceNumber);
    /** Lets the kernel's drivers bind the interface again: LIBUSB_ERROR_NOT_FOUND when none did. */
    int attachKernelDriver (int interfaceNumber);
    /** From now on a claim takes the interface from its kernel driver in one step, and a
        release hands it back to the kernel's drivers. */
    int setAutoDetachKernelDriver (bool enable);

    /** String descriptor in ASCII (non-ASCII characters become '?'). The language list is read
            once per open handle; each string then costs one GET_DESCRIPTOR request. Returns the
            string's length or a negative code. */
    int getStringDescriptorAscii (uint8_t index, unsigned char* data, int length);

    /** The open device's descriptor, as read when it enumerated (no traffic). */
    virtual int getDeviceDescriptor (DeviceDescriptor& result) = 0;

protected:
    virtual int doControlTransfer (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength, unsigned int timeoutMs) = 0;
    virtual int doClaimInterface (int interfaceNumber) = 0;
    virtual int doReleaseInterface (int interfaceNumber) = 0;
    virtual int doKernelDriverActive (int interfaceNumber) = 0;
    virtual int doKernelDriverName (int interfaceNumber, std::string& name) = 0;
    virtual int doDetachKernelDriver (int interfaceNumber) = 0;
    virtual int doAttachKernelDriver (int interfaceNumber) = 0;
    virtual int doSetAutoDetachKernelDriver (bool enable) = 0;

    /** For the destructors of the backends' handles, before they close: whatever is still
        claimed is released, the last claimed first, so that the streaming interfaces of a
        taken-over Ko40 are free before its control interface goes back to the sound driver. */
    void releaseClaimedInterfaces();

private:
    int languageId = -1; // not read yet
    std::vector<int> claimed;
};

/** A device seen on the bus, not yet opened. */
class Device
{
public:
    virtual ~Device() = default;
    virtual int getDeviceDescriptor (DeviceDescriptor& result) = 0;
    virtual int getActiveConfigDescriptor (ConfigDescriptor& result) = 0;
    virtual int open (std::unique_ptr<DeviceHandle>& result) = 0;

    /** Where the device sits on the bus: the same while it stays plugged in, different once it
            has left or re-enumerated. */
    virtual std::string getLocation() = 0;

    /** Where the device is plugged in, which stays the same when it re-enumerates or is
        unplugged and plugged in again on the same port: "BUS-PORT.PORT...". */
    virtual std::string getPortPath() = 0;
};

using DeviceList = std::vector<std::shared_ptr<Device>>;

/** A registered hot-plug callback; destroying it deregisters. */
class HotplugRegistration
{
public:
    virtual ~HotplugRegistration() = default;
};

enum class HotplugEvent
{
    arrived,
    left
};

/** Records a device's arrival or departure in the trace. */
void traceHotplug (Device& device, HotplugEvent event);

/** Called with the device and what happened to it. Arrivals of devices already present when
        the callback is registered are delivered inside registerHotplug(); later events arrive on
        the JUCE message thread, never nested inside another USB call. */
using HotplugCallback = std::function<void (Device&, HotplugEvent)>;

class UsbBackend
{
public:
    virtual ~UsbBackend() = default;

    /** Reference-counted, like libusb_init on the default context. */
    virtual int init() = 0;
    virtual void exit() = 0;

    virtual int getDeviceList (DeviceList& result) = 0;

    /** The devices on the bus now, from a scan of its own. A backend whose list can fall behind
        the bus (libusb's follows udev's announcements, which nothing sends where no udev daemon
        runs) looks afresh; the others give their list. */
    virtual int scanDeviceList (DeviceList& result) { return getDeviceList (result); }

    /** Watches for devices with this vendor and product ID. Returns null, with `status` set to
            the libusb error, when the backend cannot deliver hot-plug events. */
    virtual std::unique_ptr<HotplugRegistration> registerHotplug (uint16_t vid, uint16_t pid, HotplugCallback callback, int& status) = 0;
};

/** The same contract as registerHotplug() without hot-plug support: devices present now are
    reported at once, and the bus is then enumerated on the message thread every
    `intervalMs` to find arrivals and departures. */
std::unique_ptr<HotplugRegistration> pollForDevices (uint16_t vid, uint16_t pid, HotplugCallback callback, int intervalMs = 500);

/** The index-th device (counted from 0) with this vendor and product ID on the current backend
    as the bus is now, or null when there is none. */
std::shared_ptr<Device> findDevice (unsigned index, unsigned vid, unsigned pid);

/** Whether the first device with this vendor and product ID answers a request for its device
    descriptor within `timeoutMs`, on a handle of its own; false when there is none. */
bool deviceAnswers (unsigned vid, unsigned pid, unsigned int timeoutMs);

/** Bytes as lower-case hex digits, two per byte. */
std::string toHex (const uint8_t* bytes, size_t length);

/** The backend every protocol function uses; the libusb one unless another was installed. */
UsbBackend& getBackend();

/** Installs a backend (not owned); null returns to libusb. */
void setBackend (UsbBackend* backend);

/** Control transfer time-outs: short for mixer requests, longer for firmware blocks. */
constexpr unsigned int controlTimeoutMs = 1000;
constexpr unsigned int dfuTimeoutMs = 5000;

/** bRequest and descriptor constants of the standard requests used here. */
constexpr uint8_t requestGetDescriptor = 0x06;
constexpr uint8_t descriptorTypeDevice = 0x01;
constexpr uint8_t descriptorTypeConfig = 0x02;
constexpr uint8_t descriptorTypeString = 0x03;
} // namespace usb
