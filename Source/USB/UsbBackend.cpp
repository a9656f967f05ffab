/*
 * Implements the backend-independent parts of the USB layer: descriptor parsing, trace formatting
 * and sinks, the bookkeeping around each DeviceHandle operation, backend selection and device
 * lookup. Each public DeviceHandle operation calls the backend's protected do* hook and then
 * writes a trace record, so every backend produces the same trace. The trace sink and the
 * installed backend are atomic pointers read on each call and owned by neither. Event records
 * carry a "# " prefix and transfer records do not, which is what MemoryTrace::transfers filters
 * on.
 */
#include "UsbBackend.h"
#include "LibUsbBackend.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace usb
{
namespace
{
    std::atomic<TraceSink*> traceSink { nullptr };
    std::atomic<UsbBackend*> installedBackend { nullptr };

    // Little-endian 16-bit read: bytes 0x34 0x12 give 0x1234.
    uint16_t readLe16 (const uint8_t* p) { return (uint16_t) (p[0] | (p[1] << 8)); }

    constexpr uint8_t descriptorTypeInterface = 0x04;
    constexpr uint8_t configHeaderLength = 9;
    constexpr uint8_t interfaceHeaderLength = 9;
} // namespace

bool parseDeviceDescriptor (const uint8_t* bytes, size_t length, DeviceDescriptor& d)
{
    // Needs 18 bytes both in the buffer and in bLength. A longer bLength is accepted, and the
    // extra bytes are ignored.
    if (length < 18 || bytes[0] < 18 || bytes[1] != descriptorTypeDevice)
        return false;

    d.bcdUSB = readLe16 (bytes + 2);
    d.bDeviceClass = bytes[4];
    d.bDeviceSubClass = bytes[5];
    d.bDeviceProtocol = bytes[6];
    d.bMaxPacketSize0 = bytes[7];
    d.idVendor = readLe16 (bytes + 8);
    d.idProduct = readLe16 (bytes + 10);
    d.bcdDevice = readLe16 (bytes + 12);
    d.iManufacturer = bytes[14];
    d.iProduct = bytes[15];
    d.iSerialNumber = bytes[16];
    d.bNumConfigurations = bytes[17];
    return true;
}

bool parseConfigDescriptor (const uint8_t* bytes, size_t length, ConfigDescriptor& config)
{
    if (length < configHeaderLength || bytes[0] < configHeaderLength || bytes[1] != descriptorTypeConfig)
        return false;

    // wTotalLength is capped at the buffer size, so a header claiming 100 bytes in a 60-byte
    // buffer is walked for 60.
    const size_t total = std::min<size_t> (length, readLe16 (bytes + 2));
    const uint8_t numInterfaces = bytes[4];
    config = {};
    config.bConfigurationValue = bytes[5];
    // Pre-sized from bNumInterfaces. An interface numbered beyond that grows the list below, and
    // any skipped numbers stay as empty vectors.
    config.interfaces.resize (numInterfaces);

    InterfaceSetting* current = nullptr;

    // The walk starts after the header's own bLength and needs at least the length and type bytes
    // of each descriptor.
    for (size_t pos = bytes[0]; pos + 2 <= total;)
    {
        const uint8_t descLength = bytes[pos];
        const uint8_t descType = bytes[pos + 1];

        // A length below 2 would never advance pos, and one past total would read beyond the data,
        // so either rejects the whole configuration.
        if (descLength < 2 || pos + descLength > total)
            return false;

        if (descType == descriptorTypeInterface)
        {
            if (descLength < interfaceHeaderLength)
                return false;

            InterfaceSetting setting;
            setting.bInterfaceNumber = bytes[pos + 2];
            setting.bAlternateSetting = bytes[pos + 3];
            setting.bInterfaceClass = bytes[pos + 5];
            setting.bInterfaceSubClass = bytes[pos + 6];
            setting.bInterfaceProtocol = bytes[pos + 7];

            if (setting.bInterfaceNumber >= config.interfaces.size())
                config.interfaces.resize (setting.bInterfaceNumber + 1u);

            auto& alternates = config.interfaces[setting.bInterfaceNumber];
            alternates.push_back (std::move (setting));
            // Later class-specific descriptors attach to this setting until the next interface
            // descriptor. Descriptors before the first interface are dropped because current is
            // still null.
            current = &alternates.back();
        }
        else if (current != nullptr && descType != 0x05) // endpoints are not kept
        {
            // Each descriptor is copied whole, including its length and type bytes, in the order
            // received.
            current->extra.insert (current->extra.end(), bytes + pos, bytes + pos + descLength);
        }

        pos += descLength;
    }

    return true;
}

//==============================================================================
void setTraceSink (TraceSink* sink) { traceSink = sink; }

void traceEvent (const std::string& text)
{
    if (auto* sink = traceSink.load())
        sink->traceLine ("# " + text);
}

void traceTransfer (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint16_t wLength, const uint8_t* data, int result)
{
    if (auto* sink = traceSink.load())
        sink->traceLine (formatTransfer (bmRequestType, bRequest, wValue, wIndex, wLength, data, result));
}

void traceHotplug (Device& device, HotplugEvent event)
{
    DeviceDescriptor descriptor;
    if (device.getDeviceDescriptor (descriptor) < 0)
        return;

    char text[64];
    // Produces, for instance, "arrived 1234:5678 release 0100", with four hex digits in each
    // field.
    std::snprintf (text, sizeof (text), "%s %04x:%04x release %04x", event == HotplugEvent::arrived ? "arrived" : "left", descriptor.idVendor, descriptor.idProduct, descriptor.bcdDevice);
    traceEvent (text);
}

std::string formatTransfer (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint16_t wLength, const uint8_t* data, int result)
{
    const bool deviceToHost = (bmRequestType & 0x80) != 0;
    // For device-to-host requests only the bytes actually received are shown, with result clamped
    // to 0..wLength. A failed IN with result -7 therefore shows no bytes and prints "-".
    // Host-to-device requests show all wLength bytes sent.
    const int shown = deviceToHost ? std::max (0, std::min<int> (result, wLength)) : wLength;

    std::string bytes = data != nullptr ? toHex (data, (size_t) shown) : std::string();
    if (bytes.empty())
        bytes = "-";

    char header[64];
    std::snprintf (header, sizeof (header), "%s %02x %02x %04x %04x %u ", deviceToHost ? "IN" : "OUT", bmRequestType, bRequest, wValue, wIndex, (unsigned) wLength);
    // Record layout: direction, bmRequestType, bRequest, wValue, wIndex, wLength, the data in hex,
    // then the result.
    return header + bytes + " " + std::to_string (result);
}

void MemoryTrace::traceLine (const std::string& line)
{
    const std::lock_guard<std::mutex> guard (lock);
    records.push_back (line);
}

std::vector<std::string> MemoryTrace::lines() const
{
    const std::lock_guard<std::mutex> guard (lock);
    // Returns a copy taken under the lock, so callers iterate without holding it.
    return records;
}

std::vector<std::string> MemoryTrace::transfers() const
{
    std::vector<std::string> result;
    for (auto& line : lines())
        if (line.rfind ("# ", 0) != 0)
            result.push_back (line);
    return result;
}

void MemoryTrace::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    records.clear();
}

FileTrace::FileTrace (const std::string& path)
    : file (std::fopen (path.c_str(), "w"))
{
}

FileTrace::~FileTrace()
{
    if (file != nullptr)
        std::fclose (file);
}

void FileTrace::traceLine (const std::string& line)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (file == nullptr)
        return;
    std::fputs (line.c_str(), file);
    std::fputc ('\n', file);
    // Flushing each line keeps the file complete up to the last record if the program stops
    // abruptly.
    std::fflush (file);
}

//==============================================================================
int DeviceHandle::controlTransfer (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength, unsigned int timeoutMs)
{
    const int result = doControlTransfer (bmRequestType, bRequest, wValue, wIndex, data, wLength, timeoutMs);
    // Traced after the transfer so the record holds the result and, for IN requests, the bytes
    // received.
    traceTransfer (bmRequestType, bRequest, wValue, wIndex, wLength, data, result);
    return result;
}

namespace
{
    /** Records an operation on one interface, or one setting, and its result, and passes the result on. */
    int traced (const char* operation, int argument, int result)
    {
        // Gives records such as "# claim 2 0" once traceEvent adds its prefix.
        traceEvent (std::string (operation) + " " + std::to_string (argument) + " " + std::to_string (result));
        return result;
    }
} // namespace

int DeviceHandle::claimInterface (int interfaceNumber)
{
    const int result = traced ("claim", interfaceNumber, doClaimInterface (interfaceNumber));
    // Recorded only on success, and only once even if the same interface is claimed twice.
    if (result == LIBUSB_SUCCESS && std::find (claimed.begin(), claimed.end(), interfaceNumber) == claimed.end())
        claimed.push_back (interfaceNumber);
    return result;
}

int DeviceHandle::releaseInterface (int interfaceNumber)
{
    const int result = traced ("release", interfaceNumber, doReleaseInterface (interfaceNumber));
    // A device that has left holds nothing any more either.
    if (result == LIBUSB_SUCCESS || result == LIBUSB_ERROR_NO_DEVICE)
        claimed.erase (std::remove (claimed.begin(), claimed.end(), interfaceNumber), claimed.end());
    return result;
}

void DeviceHandle::releaseClaimedInterfaces()
{
    while (! claimed.empty())
    {
        const int interfaceNumber = claimed.back();
        releaseInterface (interfaceNumber);
        // Erased again because a release that fails with any code other than NO_DEVICE leaves the
        // entry in place, and the loop would otherwise never end.
        claimed.erase (std::remove (claimed.begin(), claimed.end(), interfaceNumber), claimed.end());
    }
}

int DeviceHandle::kernelDriverActive (int interfaceNumber) { return traced ("kernel-driver-active", interfaceNumber, doKernelDriverActive (interfaceNumber)); }

int DeviceHandle::kernelDriverName (int interfaceNumber, std::string& name)
{
    // Cleared first so a backend that fails leaves no stale name, which also keeps any name off
    // the trace record.
    name.clear();
    const int result = doKernelDriverName (interfaceNumber, name);
    traceEvent ("kernel-driver-name " + std::to_string (interfaceNumber) + " " + std::to_string (result) + (name.empty() ? "" : " " + name));
    return result;
}

int DeviceHandle::detachKernelDriver (int interfaceNumber) { return traced ("detach-kernel-driver", interfaceNumber, doDetachKernelDriver (interfaceNumber)); }

int DeviceHandle::attachKernelDriver (int interfaceNumber) { return traced ("attach-kernel-driver", interfaceNumber, doAttachKernelDriver (interfaceNumber)); }

int DeviceHandle::setAutoDetachKernelDriver (bool enable) { return traced ("auto-detach-kernel-driver", enable ? 1 : 0, doSetAutoDetachKernelDriver (enable)); }

int DeviceHandle::getStringDescriptorAscii (uint8_t index, unsigned char* data, int length)
{
    if (index == 0 || data == nullptr || length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;

    // 255 bytes is the most a descriptor's one-byte bLength can describe.
    uint8_t buffer[255] = {};

    if (languageId < 0)
    {
        // String 0 lists the supported languages; the first one is used.
        const int result = controlTransfer (LIBUSB_ENDPOINT_IN, requestGetDescriptor, (uint16_t) (descriptorTypeString << 8), 0, buffer, sizeof (buffer), controlTimeoutMs);
        if (result < 0)
            return result;
        // The reply must hold at least the 2-byte header plus one 2-byte language ID.
        if (result < 4)
            return LIBUSB_ERROR_IO;

        // Cached per handle, so only the first string request on a handle costs the extra
        // transfer.
        languageId = readLe16 (buffer + 2);
    }

    const int result = controlTransfer (LIBUSB_ENDPOINT_IN, requestGetDescriptor, (uint16_t) ((descriptorTypeString << 8) | index), (uint16_t) languageId, buffer, sizeof (buffer), controlTimeoutMs);
    if (result < 0)
        return result;
    // Rejects a reply that is not a string descriptor or whose bLength claims more bytes than were
    // received.
    if (result < 2 || buffer[1] != descriptorTypeString || buffer[0] > result)
        return LIBUSB_ERROR_IO;

    int out = 0;
    // Walks the UTF-16LE code units after the 2-byte header and stops one short of length to leave
    // room for the terminator. With length 4, a five-character string yields three characters and
    // returns 3.
    for (int in = 2; in + 1 < buffer[0] && out < length - 1; in += 2)
    {
        // Only code units 0x0000 to 0x007F copy through; each other unit becomes one '?'.
        const bool ascii = buffer[in + 1] == 0 && (buffer[in] & 0x80) == 0;
        data[out++] = ascii ? buffer[in] : (unsigned char) '?';
    }

    data[out] = 0;
    return out;
}

//==============================================================================
UsbBackend& getBackend()
{
    if (auto* backend = installedBackend.load())
        return *backend;

    // Constructed on first use, and only if no backend was installed by then; it then lives until
    // the program exits.
    static LibUsbBackend libusb;
    return libusb;
}

std::shared_ptr<Device> findDevice (unsigned index, unsigned vid, unsigned pid)
{
    // Afresh: where no hot-plug announcements come (a computer without udev), a Ko40 that left
    // and came back would otherwise be looked for where it was.
    DeviceList list;
    if (getBackend().scanDeviceList (list) < 0)
        return nullptr;

    unsigned found = 0;
    for (auto& device : list)
    {
        DeviceDescriptor descriptor;
        // index counts only matching devices: found is compared and then incremented, so index 1
        // skips the first match and returns the second.
        if (device->getDeviceDescriptor (descriptor) == LIBUSB_SUCCESS && descriptor.idVendor == vid && descriptor.idProduct == pid && found++ == index)
            return device;
    }
    return nullptr;
}

bool deviceAnswers (unsigned vid, unsigned pid, unsigned int timeoutMs)
{
    // Paired with the exit below; since init is reference-counted, a backend already in use
    // elsewhere stays initialised.
    if (getBackend().init() < 0)
        return false;

    bool answered = false;

    // The device and handle are scoped inside this block, so the handle closes and the device
    // reference drops before exit runs.
    if (const auto device = findDevice (0, vid, pid))
    {
        std::unique_ptr<DeviceHandle> handle;

        if (device->open (handle) == LIBUSB_SUCCESS)
        {
            uint8_t descriptor[18] = {};
            // Only a full 18-byte reply counts; a short read, a time-out or an error gives false.
            answered = handle->controlTransfer (LIBUSB_ENDPOINT_IN, requestGetDescriptor, (uint16_t) (descriptorTypeDevice << 8), 0, descriptor, sizeof (descriptor), timeoutMs)
                       == (int) sizeof (descriptor);
        }
    }

    getBackend().exit();
    return answered;
}

std::string toHex (const uint8_t* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve (length * 2);
    for (size_t i = 0; i < length; ++i)
    {
        // High nibble first, so 0x0a becomes "0a".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// The caller keeps the backend alive while it is installed; null makes getBackend fall back to the
// libusb one.
void setBackend (UsbBackend* backend) { installedBackend = backend; }
} // namespace usb
