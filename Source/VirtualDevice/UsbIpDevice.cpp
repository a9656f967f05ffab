/*
 * Serves a VirtualKo40 to the Linux kernel over USB/IP, with the kernel's vhci_hcd as the host.
 * UsbIpServer runs its own thread on one end of a socket: it decodes CMD_SUBMIT and CMD_UNLINK,
 * answers control transfers through the device, completes bulk and interrupt OUT at once, and
 * holds bulk and interrupt IN until they are unlinked. It also queues isochronous completions with
 * due times so that packets come back at the endpoint's pace. UsbIpAttachment runs a follower
 * thread that watches the device's connection and enumeration. When the device is there, it finds
 * a free high-speed vhci port, hands the kernel the other socket end through the attach file, and
 * builds a server; it tears the server down when the connection ends or the device leaves. In the
 * server, messageLock keeps stop() from shutting the socket in the middle of a reply, and endLock
 * guards the stop and end flags that both threads read.
 */
#include "UsbIpDevice.h"

#include "USB/UsbBackend.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// The messages of drivers/usb/usbip/usbip_common.h: a 48-byte header whose fields are big-endian,
// then the OUT data, then for isochronous endpoints one 16-byte descriptor per packet.
constexpr size_t headerSize = 48;
constexpr size_t isoPacketSize = 16;
constexpr uint32_t cmdSubmit = 0x0001, cmdUnlink = 0x0002, retSubmit = 0x0003, retUnlink = 0x0004;
constexpr uint32_t directionOut = 0, directionIn = 1;
// Checked only on control IN replies, where a short read with this flag set becomes -EREMOTEIO.
constexpr uint32_t urbShortNotOk = 0x0001;
constexpr int32_t maxIsoPackets = 1024; // USBIP_MAX_ISO_PACKETS, as the kernel's own server checks
// 1 << 22 is 4194304 bytes; it bounds the buffers that handleSubmit allocates from a length the
// host chose.
constexpr int32_t maxTransferLength = 1 << 22; // far beyond any transfer of the Ko40's endpoints

constexpr uint8_t transferIsochronous = 1;
constexpr uint8_t usageFeedback = 1;
// 125 µs, eight to the millisecond; scheduleStreaming multiplies this by the service interval to
// pace packets.
constexpr auto microframe = std::chrono::microseconds (125); // the device is attached at high speed

constexpr uint8_t descriptorInterface = 0x04, descriptorEndpoint = 0x05, descriptorClassInterface = 0x24;

constexpr int vdevStateNull = 4; // enum usbip_device_status: a port with no device
constexpr auto portWait = std::chrono::seconds (5);

// Most significant byte first: the bytes 00 00 00 03 read as 3.
uint32_t getBigEndian32 (const uint8_t* p)
{
    return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | (uint32_t) p[3];
}

// Appends rather than writes in place, so replies are built field by field in wire order.
void putBigEndian32 (std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((uint8_t) (value >> shift));
}

// The low byte comes first: the bytes 0x12 0x00 give 0x0012.
uint16_t getLittleEndian16 (const uint8_t* p) { return (uint16_t) (p[0] | p[1] << 8); }

// Only for failure messages; 16 chars hold "0x", eight hex digits and the terminator.
std::string hex (uint32_t value)
{
    char text[16];
    std::snprintf (text, sizeof (text), "0x%x", value);
    return text;
}

struct BasicHeader
{
    uint32_t command, seqnum, devid, direction, endpoint;
};

// The first 20 bytes, which every command shares; only command, seqnum and devid are checked
// before dispatch.
BasicHeader decodeBasicHeader (const uint8_t* header)
{
    BasicHeader basic;
    basic.command = getBigEndian32 (header + 0);
    basic.seqnum = getBigEndian32 (header + 4);
    basic.devid = getBigEndian32 (header + 8);
    basic.direction = getBigEndian32 (header + 12);
    basic.endpoint = getBigEndian32 (header + 16);
    return basic;
}

struct SubmitCommand
{
    BasicHeader basic;
    uint32_t transferFlags;
    int32_t transferBufferLength, startFrame, numberOfPackets, interval;
    std::array<uint8_t, 8> setup;
};

// The signed casts let a huge length from the host read as negative, which handleSubmit then
// rejects along with oversize ones.
SubmitCommand decodeSubmitCommand (const uint8_t* header)
{
    SubmitCommand command;
    command.basic = decodeBasicHeader (header);
    command.transferFlags = getBigEndian32 (header + 20);
    command.transferBufferLength = (int32_t) getBigEndian32 (header + 24);
    command.startFrame = (int32_t) getBigEndian32 (header + 28);
    command.numberOfPackets = (int32_t) getBigEndian32 (header + 32);
    command.interval = (int32_t) getBigEndian32 (header + 36);
    std::copy (header + 40, header + 48, command.setup.begin());
    return command;
}

struct UnlinkCommand
{
    BasicHeader basic;
    uint32_t unlinkSeqnum;
};

// Only the seqnum of the URB to cancel follows the basic header; the rest of the 48 bytes is
// ignored.
UnlinkCommand decodeUnlinkCommand (const uint8_t* header)
{
    UnlinkCommand command;
    command.basic = decodeBasicHeader (header);
    command.unlinkSeqnum = getBigEndian32 (header + 20);
    return command;
}

struct SetupPacket
{
    uint8_t bmRequestType, bRequest;
    uint16_t wValue, wIndex, wLength;
};

/** The setup packet travels as on the bus, little-endian. */
SetupPacket decodeSetupPacket (const uint8_t* setup)
{
    SetupPacket packet;
    packet.bmRequestType = setup[0];
    packet.bRequest = setup[1];
    packet.wValue = getLittleEndian16 (setup + 2);
    packet.wIndex = getLittleEndian16 (setup + 4);
    packet.wLength = getLittleEndian16 (setup + 6);
    return packet;
}

struct IsoPacket
{
    uint32_t offset, length, actualLength;
    int32_t status;
};

// handleSubmit uses only offset and length from the host; actualLength and status are filled in by
// the reply.
IsoPacket decodeIsoPacket (const uint8_t* descriptor)
{
    IsoPacket packet;
    packet.offset = getBigEndian32 (descriptor + 0);
    packet.length = getBigEndian32 (descriptor + 4);
    packet.actualLength = getBigEndian32 (descriptor + 8);
    packet.status = (int32_t) getBigEndian32 (descriptor + 12);
    return packet;
}

// Same field order as decodeIsoPacket reads, one 16-byte descriptor per packet.
void encodeIsoPacket (std::vector<uint8_t>& out, const IsoPacket& packet)
{
    putBigEndian32 (out, packet.offset);
    putBigEndian32 (out, packet.length);
    putBigEndian32 (out, packet.actualLength);
    putBigEndian32 (out, (uint32_t) packet.status);
}

struct SubmitReply
{
    uint32_t seqnum;
    int32_t status, actualLength, startFrame, numberOfPackets, errorCount;
};

/** The kernel's own server leaves devid, direction and ep zero in its replies, and so do we. */
void putReplyBasics (std::vector<uint8_t>& out, uint32_t command, uint32_t seqnum)
{
    putBigEndian32 (out, command);
    putBigEndian32 (out, seqnum);
    putBigEndian32 (out, 0); // devid
    putBigEndian32 (out, 0); // direction
    putBigEndian32 (out, 0); // ep
}

// Five basics and five fields make 40 bytes; the resize pads the remaining 8 with zeros, to the
// fixed 48-byte header.
std::vector<uint8_t> encodeSubmitReply (const SubmitReply& reply)
{
    std::vector<uint8_t> out;
    putReplyBasics (out, retSubmit, reply.seqnum);
    putBigEndian32 (out, (uint32_t) reply.status);
    putBigEndian32 (out, (uint32_t) reply.actualLength);
    putBigEndian32 (out, (uint32_t) reply.startFrame);
    putBigEndian32 (out, (uint32_t) reply.numberOfPackets);
    putBigEndian32 (out, (uint32_t) reply.errorCount);
    out.resize (headerSize, 0);
    return out;
}

// 20 bytes of basics plus the 4-byte status, zero-padded to 48.
std::vector<uint8_t> encodeUnlinkReply (uint32_t seqnum, int32_t status)
{
    std::vector<uint8_t> out;
    putReplyBasics (out, retUnlink, seqnum);
    putBigEndian32 (out, (uint32_t) status);
    out.resize (headerSize, 0);
    return out;
}

/** A failed transfer as a host controller reports it, so that libusb on the host reads back the
    error the Ko40 gave: a stall is a stall, anything else a transaction error (LIBUSB_ERROR_IO). */
int32_t urbStatusFor (int libusbError)
{
    // LIBUSB_ERROR_TIMEOUT and LIBUSB_ERROR_NO_DEVICE never reach here, since answerControl leaves
    // those URBs pending instead.
    switch (libusbError)
    {
        case LIBUSB_ERROR_PIPE:
            return -EPIPE;
        case LIBUSB_ERROR_OVERFLOW:
            return -EOVERFLOW;
        default:
            return -EPROTO;
    }
}
} // namespace

//==============================================================================
struct UsbIpServer::Endpoint
{
    uint8_t address = 0; // with the direction bit
    uint8_t attributes = 0;
    uint8_t bInterval = 0;
    int interfaceNumber = 0, alternateSetting = 0;
    // Channels times subslot bytes from the streaming descriptors that precede the endpoint, for
    // example 2 × 3 = 6. It is 0 for an endpoint of a setting with no format, and then IN packets
    // carry no data.
    int frameBytes = 0; // one audio frame, every channel, on a streaming endpoint
};

struct UsbIpServer::Pending
{
    uint32_t seqnum = 0;
    uint8_t endpoint = 0;
    // Only isochronous URBs answer on their own; bulk and interrupt IN, and control requests the
    // device did not answer, stay until an unlink removes them.
    bool answers = false; // at `due`; otherwise it waits for its unlink
    std::chrono::steady_clock::time_point due;
    // The whole RET_SUBMIT, data and packet descriptors included, built when the URB is queued.
    std::vector<uint8_t> reply;
};

UsbIpServer::UsbIpServer (std::shared_ptr<VirtualKo40> d, int s, uint32_t id, usb::TraceSink* log, std::function<void()> ended)
    : device (std::move (d)), socket (s), devid (id), deviceLog (log), endedCallback (std::move (ended))
{
    // The endpoint list is filled before the thread starts and never changes afterwards, so serve
    // reads it without a lock.
    readConfiguration();
    thread = std::thread ([this]
                          { serve(); });
}

UsbIpServer::~UsbIpServer()
{
    // The thread is joined inside stop(), so it no longer touches the descriptor when it is
    // closed.
    stop();
    ::close (socket);
}

// Runs once: a second call, such as the destructor's after an explicit stop, returns at the flag
// check.
void UsbIpServer::stop()
{
    {
        const std::lock_guard<std::mutex> guard (endLock);
        if (stopped)
            return;
        stopped = true;
    }

    // Nothing more is read, but the reply to a request being answered (a reset into DFU mode,
    // which is what makes the device leave) still goes out before the socket shuts.
    ::shutdown (socket, SHUT_RD);
    {
        // serve holds messageLock while it handles a message and sends its reply, so this waits
        // for that reply to be written before the socket shuts for writing.
        const std::lock_guard<std::mutex> guard (messageLock);
        ::shutdown (socket, SHUT_RDWR);
    }

    // The shut socket wakes serve's ppoll; it then sees stopped and leaves its loop.
    if (thread.joinable())
        thread.join();
}

bool UsbIpServer::hasEnded() const
{
    // ended and endReason are written by the serve thread, hence the lock.
    const std::lock_guard<std::mutex> guard (endLock);
    return ended;
}

std::string UsbIpServer::getEndReason() const
{
    const std::lock_guard<std::mutex> guard (endLock);
    return endReason;
}

// Walks the descriptors by their bLength, remembering the last interface descriptor and its audio
// format, so that each endpoint records its interface, alternate setting and frame size. The walk
// stops at a length under 2 or one that runs past the buffer.
void UsbIpServer::readConfiguration()
{
    const auto config = device->getConfigDescriptor();

    int interfaceNumber = -1, alternateSetting = 0, protocol = 0, channels = 0, subslotBytes = 0;
    bool streaming = false;

    for (size_t at = 0; at + 2 <= config.size();)
    {
        const uint8_t* d = config.data() + at;
        const size_t length = d[0];
        if (length < 2 || at + length > config.size())
            break;

        if (d[1] == descriptorInterface && length >= 9)
        {
            interfaceNumber = d[2];
            alternateSetting = d[3];
            // Class 0x01 with subclass 0x02 is an audio streaming interface; only these take the
            // format descriptors below.
            streaming = d[5] == 0x01 && d[6] == 0x02;
            protocol = d[7];
            // Cleared at each interface, so a setting without a format descriptor gives its
            // endpoints a frameBytes of 0.
            channels = subslotBytes = 0;
        }
        else if (d[1] == descriptorClassInterface && streaming && length >= 3)
        {
            // Audio 2.0 gives the channels in the general descriptor and the subslot in the format;
            // Audio 1.0 gives both in the format.
            const bool audio2 = protocol == 0x20;
            if (d[2] == 0x01 && audio2 && length >= 11)
                channels = d[10];
            else if (d[2] == 0x02 && length >= 6 && d[3] == 0x01)
            {
                if (audio2)
                    subslotBytes = d[4];
                else
                {
                    channels = d[4];
                    subslotBytes = d[5];
                }
            }
        }
        else if (d[1] == descriptorEndpoint && length >= 7 && interfaceNumber >= 0)
        {
            Endpoint endpoint;
            endpoint.address = d[2];
            endpoint.attributes = d[3];
            endpoint.bInterval = d[6];
            endpoint.interfaceNumber = interfaceNumber;
            endpoint.alternateSetting = alternateSetting;
            endpoint.frameBytes = channels * subslotBytes;
            endpoints.push_back (endpoint);
        }

        at += length;
    }
}

// Prefers the copy of this address in its interface's current alternate setting, which is 0 when
// none is recorded. Otherwise it returns the first copy in another setting with inCurrentSetting
// false, so that "exists but not enabled" differs from "not at all". While the configuration is 0,
// no copy is current.
const UsbIpServer::Endpoint* UsbIpServer::findEndpoint (uint8_t address, bool& inCurrentSetting) const
{
    const Endpoint* elsewhere = nullptr;
    for (const auto& endpoint : endpoints)
    {
        if (endpoint.address != address)
            continue;

        const auto current = alternateSettings.find (endpoint.interfaceNumber);
        if (configuration != 0 && (current != alternateSettings.end() ? current->second : 0) == endpoint.alternateSetting)
        {
            inCurrentSetting = true;
            return &endpoint;
        }
        if (elsewhere == nullptr)
            elsewhere = &endpoint;
    }

    inCurrentSetting = false;
    return elsewhere;
}

//==============================================================================
void UsbIpServer::serve()
{
    // Each round waits for the next message or the nearest due isochronous completion, handles
    // every message already buffered, then flushes what is due.
    for (;;)
    {
        // Wait for the next message, or until the next streaming URB is due.
        std::optional<std::chrono::steady_clock::time_point> nextDue;
        for (const auto& urb : pending)
            if (urb.answers && (! nextDue || urb.due < *nextDue))
                nextDue = urb.due;

        timespec wait {};
        if (nextDue)
        {
            // An overdue URB gives a negative time left; clamping it to zero makes ppoll return at
            // once.
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds> (*nextDue - std::chrono::steady_clock::now()).count();
            wait.tv_sec = (time_t) (std::max<long long> (left, 0) / 1000000000LL);
            wait.tv_nsec = (long) (std::max<long long> (left, 0) % 1000000000LL);
        }

        pollfd readable { socket, POLLIN, 0 };
        // After EINTR the round carries on; revents is then checked as usual and the due
        // completions still go out.
        if (::ppoll (&readable, 1, nextDue ? &wait : nullptr, nullptr) < 0 && errno != EINTR)
        {
            fail (std::string ("poll: ") + std::strerror (errno));
            break;
        }

        // Held through the handling and the replies, so that stop() cannot shut the socket halfway
        // through a message.
        const std::lock_guard<std::mutex> guard (messageLock);
        {
            const std::lock_guard<std::mutex> endGuard (endLock);
            if (stopped)
                break;
        }
        // A hang-up or error also goes to handleOneMessage, whose receive then fails with a reason
        // that ends the loop.
        if ((readable.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            bool handled = true;
            // Repeats while the inbox still holds bytes from an earlier recv, because ppoll does
            // not report data that has already left the socket.
            do
                handled = handleOneMessage();
            while (handled && inboxStart < inboxEnd);
            if (! handled)
                break;
        }
        if (! sendDueCompletions())
            break;
    }

    // Reached on every exit, including a stop, which end() tells apart.
    end();
}

// Keeps only the first reason. It returns false, so callers can return fail(...) and the serve
// loop unwinds.
bool UsbIpServer::fail (const std::string& reason)
{
    const std::lock_guard<std::mutex> guard (endLock);
    if (endReason.empty())
        endReason = reason;
    return false;
}

// After stop() the owner is tearing down, so neither the log nor the callback runs. Otherwise the
// socket is shut and endedCallback runs, which for an attachment wakes its follower.
void UsbIpServer::end()
{
    bool byStop = false;
    std::string reason;
    {
        const std::lock_guard<std::mutex> guard (endLock);
        ended = true;
        byStop = stopped;
        reason = endReason;
    }
    if (byStop)
        return;

    // The kernel sees its peer go and takes the device off its port.
    ::shutdown (socket, SHUT_RDWR);
    log ("# connection ended: " + reason);
    if (endedCallback)
        endedCallback();
}

// Copies from the inbox and refills it with one recv of up to its size when it is empty.
// inboxStart and inboxEnd persist across calls, so the rest of a burst serves later messages. It
// returns false on end of stream or an error.
bool UsbIpServer::receive (void* buffer, size_t length)
{
    // Read in as much as has come, so that a burst of URBs costs one call, not two each.
    auto* bytes = static_cast<uint8_t*> (buffer);
    while (length > 0)
    {
        if (inboxStart == inboxEnd)
        {
            const ssize_t got = ::recv (socket, inbox.data(), inbox.size(), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            inboxStart = 0;
            inboxEnd = (size_t) got;
        }
        const auto count = std::min (length, inboxEnd - inboxStart);
        std::copy_n (inbox.data() + inboxStart, count, bytes);
        inboxStart += count;
        bytes += count;
        length -= count;
    }
    return true;
}

// Loops over partial writes. MSG_NOSIGNAL turns a closed peer into an EPIPE error, which becomes a
// fail reason, instead of a SIGPIPE.
bool UsbIpServer::send (const std::vector<uint8_t>& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const ssize_t done = ::send (socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return fail (std::string ("send: ") + std::strerror (errno));
        sent += (size_t) done;
    }
    return true;
}

void UsbIpServer::log (const std::string& line)
{
    if (deviceLog != nullptr)
        deviceLog->traceLine (line);
}

// Every problem here ends the connection: fail returns false, and serve takes false as the end.
bool UsbIpServer::handleOneMessage()
{
    uint8_t header[headerSize];
    if (! receive (header, sizeof (header)))
        return fail ("the host closed the connection");

    const auto basic = decodeBasicHeader (header);
    if (basic.devid != devid)
        return fail ("a message for device " + hex (basic.devid));

    switch (basic.command)
    {
        case cmdSubmit:
            return handleSubmit (header);
        case cmdUnlink:
            return handleUnlink (header);
        default:
            return fail ("unknown command " + hex (basic.command));
    }
}

bool UsbIpServer::handleSubmit (const uint8_t* header)
{
    const auto command = decodeSubmitCommand (header);
    const auto& basic = command.basic;

    if (basic.direction != directionOut && basic.direction != directionIn)
        return fail ("direction " + hex (basic.direction));
    if (basic.endpoint > 15)
        return fail ("endpoint " + hex (basic.endpoint));
    // This catches negative lengths as well as ones above the limit.
    if (command.transferBufferLength < 0 || command.transferBufferLength > maxTransferLength)
        return fail ("a transfer of " + std::to_string (command.transferBufferLength) + " bytes");

    const bool in = basic.direction == directionIn;
    const auto length = (size_t) command.transferBufferLength;
    std::vector<uint8_t> outData;
    // The OUT payload follows the header on the wire and comes before any packet descriptors, so
    // it has to be read first. IN transfers and empty ones carry none.
    const auto receiveOutData = [&]
    {
        if (in || length == 0)
            return true;
        outData.resize (length);
        return receive (outData.data(), length);
    };

    if (basic.endpoint == 0)
    {
        // wLength is 16 bits, so a larger control transfer cannot come from a well-formed request.
        if (length > 0xFFFF)
            return fail ("a control transfer of " + std::to_string (length) + " bytes");
        if (! receiveOutData())
            return fail ("the host closed the connection");
        return answerControl (basic.seqnum, command.transferFlags, command.setup.data(), outData, (int) length);
    }

    // The direction bit is put back to match the descriptors: endpoint 1 IN becomes 0x81.
    const auto address = (uint8_t) (basic.endpoint | (in ? 0x80 : 0x00));
    bool inCurrentSetting = false;
    const auto* endpoint = findEndpoint (address, inCurrentSetting);
    if (endpoint == nullptr)
        return fail ("no endpoint " + hex (address) + " in the configuration");

    const bool isochronous = (endpoint->attributes & 0x03) == transferIsochronous;
    // The cap bounds the descriptor buffer at 1024 × 16 bytes.
    if (isochronous && (command.numberOfPackets < 0 || command.numberOfPackets > maxIsoPackets))
        return fail (std::to_string (command.numberOfPackets) + " isochronous packets");

    if (! receiveOutData())
        return fail ("the host closed the connection");

    // All of the payload and descriptors are consumed before any refusal below, so the next header
    // starts where receive expects it.
    std::vector<uint32_t> offsets, lengths;
    if (isochronous)
    {
        // 16 bytes per packet: 8 packets take 128 bytes.
        std::vector<uint8_t> descriptors ((size_t) command.numberOfPackets * isoPacketSize);
        if (! receive (descriptors.data(), descriptors.size()))
            return fail ("the host closed the connection");

        for (size_t at = 0; at < descriptors.size(); at += isoPacketSize)
        {
            const auto packet = decodeIsoPacket (descriptors.data() + at);
            // Summed in 64 bits so that a large offset plus length cannot wrap past the check.
            if ((uint64_t) packet.offset + packet.length > length)
                return fail ("an isochronous packet outside its transfer");
            offsets.push_back (packet.offset);
            lengths.push_back (packet.length);
        }
    }

    // The host enables an endpoint only with its setting, so this is a confused host: refuse.
    if (! inCurrentSetting)
        return send (encodeSubmitReply ({ basic.seqnum, -EPIPE, 0, command.startFrame, 0, 0 }));

    if (isochronous)
        return scheduleStreaming (*endpoint, basic.seqnum, command.startFrame, command.interval, offsets, lengths);

    // Interrupt and bulk: OUT data is taken at once; IN has nothing to say until it is unlinked.
    if (in)
    {
        // Nothing completes this URB on its own; it stays without answers until handleUnlink
        // removes it.
        Pending waiting;
        waiting.seqnum = basic.seqnum;
        waiting.endpoint = address;
        pending.push_back (std::move (waiting));
        return true;
    }
    // OUT data counts as taken in full: actualLength is the whole buffer length.
    return send (encodeSubmitReply ({ basic.seqnum, 0, command.transferBufferLength, command.startFrame, 0, 0 }));
}

// A URB still pending is removed and the unlink reports -ECONNRESET. One not found was answered
// already, so the reply reports 0. When the last pending URB of an endpoint goes, its pacing is
// dropped, so a later stream starts from now.
bool UsbIpServer::handleUnlink (const uint8_t* header)
{
    const auto command = decodeUnlinkCommand (header);

    // Found, it is cancelled and gets no RET_SUBMIT; otherwise it was answered already.
    int32_t status = 0;
    const auto found = std::find_if (pending.begin(), pending.end(), [&] (const Pending& urb)
                                     { return urb.seqnum == command.unlinkSeqnum; });
    if (found != pending.end())
    {
        const auto endpoint = found->endpoint;
        pending.erase (found);
        status = -ECONNRESET;
        if (std::none_of (pending.begin(), pending.end(), [&] (const Pending& urb)
                          { return urb.endpoint == endpoint; }))
            nextPacketTime.erase (endpoint);
    }

    // The unlink reply carries the seqnum of the unlink command itself, not of the URB it cancels.
    return send (encodeUnlinkReply (command.basic.seqnum, status));
}

bool UsbIpServer::answerControl (uint32_t seqnum, uint32_t transferFlags, const uint8_t* setupBytes, const std::vector<uint8_t>& outData, int transferLength)
{
    const auto setup = decodeSetupPacket (setupBytes);
    const bool in = (setup.bmRequestType & 0x80) != 0;
    // Never more than the host's buffer: a wLength of 64 with an 18-byte transfer gives 18.
    const auto length = (uint16_t) std::min<int> (setup.wLength, transferLength);

    std::vector<uint8_t> data (length, 0);
    if (! in)
        std::copy_n (outData.begin(), std::min (outData.size(), data.size()), data.begin());

    // An unresponsive device is answered as a time-out without the request reaching it.
    const int result = device->isUnresponsive() ? LIBUSB_ERROR_TIMEOUT
                                                : device->handleControlTransfer (setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, data.data(), length);
    // Only a request the device accepted changes the configuration or alternate settings seen
    // here.
    if (result == 0)
        followStandardRequest (setupBytes);
    log (usb::formatTransfer (setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, length, data.data(), result));

    // A device that does not answer, or has gone, leaves the host waiting until it gives up.
    if (result == LIBUSB_ERROR_TIMEOUT || result == LIBUSB_ERROR_NO_DEVICE)
    {
        Pending waiting;
        waiting.seqnum = seqnum;
        // Kept as endpoint 0 with its direction, without answers, so only the host's unlink after
        // its time-out removes it.
        waiting.endpoint = in ? 0x80 : 0x00;
        pending.push_back (std::move (waiting));
        return true;
    }

    SubmitReply reply { seqnum, 0, 0, 0, 0, 0 };
    if (result < 0)
        reply.status = urbStatusFor (result);
    else
    {
        reply.actualLength = std::min<int> (result, length);
        // A short IN read with URB_SHORT_NOT_OK set fails with -EREMOTEIO, but its data still goes
        // back.
        if (in && reply.actualLength < length && (transferFlags & urbShortNotOk) != 0)
            reply.status = -EREMOTEIO;
    }

    auto bytes = encodeSubmitReply (reply);
    // Only IN replies carry data, and only actualLength bytes of it.
    if (in)
        bytes.insert (bytes.end(), data.begin(), data.begin() + reply.actualLength);
    return send (bytes);
}

// Mirrors the standard requests that change which endpoints are live or how they are paced. The
// low byte of wIndex is the interface for SET_INTERFACE and the endpoint address for
// CLEAR_FEATURE.
void UsbIpServer::followStandardRequest (const uint8_t* setupBytes)
{
    const auto setup = decodeSetupPacket (setupBytes);
    const auto recipient = (uint8_t) (setup.wIndex & 0xFF);

    if (setup.bmRequestType == 0x00 && setup.bRequest == 0x09) // SET_CONFIGURATION: every interface to setting 0
    {
        // Clearing the map makes findEndpoint read every interface as setting 0, and all pacing
        // restarts.
        configuration = (uint8_t) setup.wValue;
        alternateSettings.clear();
        nextPacketTime.clear();
        frameRemainder.clear();
    }
    else if (setup.bmRequestType == 0x01 && setup.bRequest == 0x0B) // SET_INTERFACE
    {
        // wValue is the alternate setting; the interface's endpoints restart their pacing.
        alternateSettings[recipient] = setup.wValue;
        resetPacing (recipient);
    }
    else if (setup.bmRequestType == 0x02 && setup.bRequest == 0x01 && setup.wValue == 0) // CLEAR_FEATURE of ENDPOINT_HALT
    {
        // Keyed by endpoint address, for example 0x81.
        nextPacketTime.erase (recipient);
        frameRemainder.erase (recipient);
    }
}

// Erases by address for each endpoint of the interface in any setting, since settings share
// addresses.
void UsbIpServer::resetPacing (int interfaceNumber)
{
    for (const auto& endpoint : endpoints)
    {
        if (endpoint.interfaceNumber == interfaceNumber)
        {
            nextPacketTime.erase (endpoint.address);
            frameRemainder.erase (endpoint.address);
        }
    }
}

// The packets of one URB are queued back to back after the endpoint's earlier ones, and the reply
// is built now, carrying silence for data IN and a fixed rate for feedback IN. It goes out at the
// due time.
bool UsbIpServer::scheduleStreaming (const Endpoint& endpoint, uint32_t seqnum, int32_t startFrame, int32_t interval, const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& lengths)
{
    // One packet per service interval, in microframes: the URB's own, or the descriptor's.
    const int microframes = interval > 0 ? std::min (interval, 1 << 15) : 1 << std::clamp (endpoint.bInterval - 1, 0, 15);
    const auto period = microframe * microframes;
    const auto periodMicroseconds = (uint64_t) std::chrono::duration_cast<std::chrono::microseconds> (period).count();

    // Back to back with the URBs already queued; a stream that was idle or fell behind starts now.
    const auto now = std::chrono::steady_clock::now();
    // A new entry holds the clock's epoch, which is before now, so a first URB starts now.
    auto& next = nextPacketTime[endpoint.address];
    if (next < now)
        next = now;
    // The URB is due when its last packet ends: 8 packets of 125 µs starting now are due 1 ms from
    // now, and the next URB starts there.
    next += period * (long) lengths.size();

    const bool in = (endpoint.address & 0x80) != 0;
    const bool feedback = ((endpoint.attributes >> 4) & 0x03) == usageFeedback;
    const auto rate = in ? (uint64_t) device->getState().sampleRate : 0;

    std::vector<uint8_t> data;
    std::vector<IsoPacket> packets;
    int32_t total = 0;
    for (size_t i = 0; i < lengths.size(); ++i)
    {
        uint32_t actual = lengths[i];
        if (in && feedback)
        {
            // Frames per microframe, 16.16, as a high-speed feedback endpoint reports them.
            const auto value = (uint32_t) ((rate << 16) / 8000);
            actual = std::min<uint32_t> (lengths[i], 4);
            for (uint32_t b = 0; b < actual; ++b)
                data.push_back ((uint8_t) (value >> (8 * b)));
        }
        else if (in)
        {
            // The remainder carries fractions of frames between packets. At 44100 Hz and 125 µs,
            // 5512500 gives 5 frames with 512500 left, and the next packet's 6025000 gives 6 with
            // 25000 left, so packets alternate around 5.5 frames.
            auto& remainder = frameRemainder[endpoint.address];
            remainder += rate * periodMicroseconds;
            const auto frames = remainder / 1000000;
            remainder %= 1000000;
            // Never more than the packet's buffer holds.
            actual = (uint32_t) std::min<uint64_t> (lengths[i], frames * (uint64_t) endpoint.frameBytes);
            data.insert (data.end(), actual, 0); // silence
        }
        // Each packet succeeds; its data sits in the reply back to back by actual lengths, in
        // packet order.
        packets.push_back ({ offsets[i], lengths[i], actual, 0 });
        total += (int32_t) actual;
    }

    Pending urb;
    urb.seqnum = seqnum;
    urb.endpoint = endpoint.address;
    urb.answers = true;
    urb.due = next;
    urb.reply = encodeSubmitReply ({ seqnum, 0, total, startFrame, (int32_t) packets.size(), 0 });
    urb.reply.insert (urb.reply.end(), data.begin(), data.end());
    for (const auto& packet : packets)
        encodeIsoPacket (urb.reply, packet);
    pending.push_back (std::move (urb));
    return true;
}

// Replies are concatenated in queue order, and URBs that wait for an unlink are skipped. When
// nothing is due it returns true without writing.
bool UsbIpServer::sendDueCompletions()
{
    // Everything due goes out in one write.
    std::vector<uint8_t> replies;
    const auto now = std::chrono::steady_clock::now();
    for (auto urb = pending.begin(); urb != pending.end();)
    {
        if (! urb->answers || urb->due > now)
        {
            ++urb;
            continue;
        }
        replies.insert (replies.end(), urb->reply.begin(), urb->reply.end());
        urb = pending.erase (urb);
    }
    return replies.empty() || send (replies);
}

//==============================================================================
namespace
{
// Given to the kernel at attach and passed to the server, which fails any message whose devid
// differs.
constexpr uint32_t attachedDevid = (1u << 16) | 2u; // bus 1, device 2, as a server's devid reads

/** The high-speed ports of vhci_hcd.0 and whether each is free, from its status file: lines of
    "hs  PORT STA ..." (drivers/usb/usbip/vhci_sysfs.c). */
std::map<int, bool> readHighSpeedPorts()
{
    // A missing file gives an empty map. Lines that do not parse or belong to another hub are
    // skipped, and a port counts as free when its state is vdevStateNull.
    std::ifstream status (std::string (UsbIpAttachment::vhciPath) + "/status");
    std::map<int, bool> ports;
    std::string line;
    std::getline (status, line); // the column names
    while (std::getline (status, line))
    {
        std::istringstream fields (line);
        std::string hub;
        int port = -1, state = -1;
        if (fields >> hub >> port >> state && hub == "hs")
            ports[port] = state == vdevStateNull;
    }
    return ports;
}

/** The port to attach at: the one asked for once it is free, or the first free one. A port
    whose device was just detached is free as soon as the kernel has let go of its socket. */
int waitForFreePort (int wanted, std::string& error)
{
    // Polls every 10 ms for up to portWait. A negative wanted takes any free port, and an empty
    // map is an error at once rather than after the wait.
    const auto deadline = std::chrono::steady_clock::now() + portWait;
    for (;;)
    {
        const auto ports = readHighSpeedPorts();
        if (ports.empty())
        {
            error = std::string ("no ports in ") + UsbIpAttachment::vhciPath + "/status (is vhci_hcd loaded?)";
            return -1;
        }
        if (wanted >= 0)
        {
            const auto port = ports.find (wanted);
            if (port == ports.end())
            {
                error = "port " + std::to_string (wanted) + " is not a high-speed port of vhci_hcd.0";
                return -1;
            }
            if (port->second)
                return wanted;
        }
        else
        {
            for (const auto& [port, free] : ports)
                if (free)
                    return port;
        }

        if (std::chrono::steady_clock::now() > deadline)
        {
            error = wanted >= 0 ? "port " + std::to_string (wanted) + " stays in use" : std::string ("no free high-speed port");
            return -1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

/** Hands the kernel its end of the socket: "PORT FD DEVID SPEED". Returns 0 or an errno. */
int writeAttach (int port, int socket)
{
    // Returns errno from the open or the write, or 0 when the write did not fail.
    const auto path = std::string (UsbIpAttachment::vhciPath) + "/attach";
    const int file = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0)
        return errno;
    // The socket is sent as a descriptor number in this process, so ends[1] must stay open until
    // this write returns.
    const auto text = std::to_string (port) + " " + std::to_string (socket) + " " + std::to_string (attachedDevid) + " " + std::to_string (UsbIpAttachment::highSpeed);
    const ssize_t written = ::write (file, text.data(), text.size());
    const int error = written < 0 ? errno : 0;
    ::close (file);
    return error;
}
} // namespace

UsbIpAttachment::UsbIpAttachment (std::shared_ptr<VirtualKo40> d, const Options& o, std::function<void (const Change&)> l)
    : device (std::move (d)), options (o), listener (std::move (l))
{
    if (! options.deviceLog.empty())
        deviceLog = std::make_unique<usb::FileTrace> (options.deviceLog);

    // The callback only wakes the follower; all attaching and detaching happens on that thread.
    device->setConnectionCallback ([this] (bool)
                                   { wake(); });
    thread = std::thread ([this]
                          { follow(); });
}

UsbIpAttachment::~UsbIpAttachment()
{
    // Cleared first so that the device no longer calls wake(); follow() then quits and detaches
    // any server before the join returns.
    device->setConnectionCallback (nullptr);
    {
        const std::lock_guard<std::mutex> guard (wakeLock);
        quitting = true;
    }
    wakeUp.notify_all();
    thread.join();
}

int UsbIpAttachment::getPort() const
{
    const std::lock_guard<std::mutex> guard (stateLock);
    return attachedPort;
}

void UsbIpAttachment::wake()
{
    {
        const std::lock_guard<std::mutex> guard (wakeLock);
        // A counter rather than a flag: follow compares it with the last value it saw, so any
        // number of wakes between rounds costs one round.
        ++changes;
    }
    wakeUp.notify_all();
}

void UsbIpAttachment::follow()
{
    int seen = -1;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> guard (wakeLock);
            wakeUp.wait (guard, [&]
                         { return quitting || changes != seen; });
            if (quitting)
                break;
            seen = changes;
        }

        // The device's state now, whatever the changes that woke us were: every re-enumeration
        // changes the number, so a reset that left and came back at once is seen too.
        const int enumeration = device->getEnumeration();
        const bool connected = device->isConnected();

        // A server that ended on its own is checked first, so its end reason is the one reported.
        if (server != nullptr && server->hasEnded())
        {
            // The kernel let go, or broke the protocol: attach again only when the device re-enumerates.
            abandonedEnumeration = attachedEnumeration;
            detach (server->getEndReason());
        }
        else if (server != nullptr && (! connected || enumeration != attachedEnumeration))
        {
            detach ("the Ko40 left the bus");
        }

        // Also attaches after a detach in the same round, when the device re-enumerated while it
        // was attached.
        if (server == nullptr && connected && enumeration != abandonedEnumeration)
            attach (enumeration);
    }

    if (server != nullptr)
        detach ("the attachment ended");
}

// Up to five attempts, and only an EBUSY from the attach file leads to another; any other failure
// stops at once.
void UsbIpAttachment::attach (int enumeration)
{
    std::string reason;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        const int port = waitForFreePort (options.port, reason);
        if (port < 0)
            break;

        int ends[2];
        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        {
            reason = std::string ("socketpair: ") + std::strerror (errno);
            break;
        }

        const int error = writeAttach (port, ends[1]);
        ::close (ends[1]); // the kernel holds its own reference
        if (error == 0)
        {
            // The server's end calls wake(), so follow sees hasEnded() and detaches.
            server = std::make_unique<UsbIpServer> (device, ends[0], attachedDevid, deviceLog.get(), [this]
                                                    { wake(); });
            // A later change of enumeration number tells follow that the device left and came
            // back.
            attachedEnumeration = enumeration;
            {
                const std::lock_guard<std::mutex> guard (stateLock);
                attachedPort = port;
            }
            if (deviceLog != nullptr)
                deviceLog->traceLine ("# attached port " + std::to_string (port));
            report ({ Change::Kind::attached, port, {} });
            return;
        }

        ::close (ends[0]);
        reason = std::string ("writing ") + vhciPath + "/attach: " + std::strerror (error);
        if (error != EBUSY) // EBUSY: another program took the port first
            break;
    }

    // A failure marks this enumeration abandoned, so follow does not retry until the device
    // enumerates again.
    abandonedEnumeration = enumeration;
    if (deviceLog != nullptr)
        deviceLog->traceLine ("# cannot attach: " + reason);
    report ({ Change::Kind::failed, -1, reason });
}

void UsbIpAttachment::detach (const std::string& reason)
{
    server.reset(); // shuts the socket: the kernel disconnects the device and frees the port
    int port = -1;
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        std::swap (port, attachedPort);
    }

    std::string notFree;
    // Waits up to portWait for the kernel to free the port, so a following attach can reuse it; a
    // port still busy after that is not reported.
    waitForFreePort (port, notFree);

    if (deviceLog != nullptr)
        deviceLog->traceLine ("# detached port " + std::to_string (port) + ": " + reason);
    report ({ Change::Kind::detached, port, reason });
}

// Runs on the follower thread, except for nothing else: every caller here is attach or detach.
void UsbIpAttachment::report (const Change& change)
{
    if (listener)
        listener (change);
}
