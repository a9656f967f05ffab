#pragma once

#include "VirtualKo40.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace usb
{
class TraceSink;
}

/*  The virtual Ko40 on a real Linux kernel's USB bus, through USB/IP: the kernel's virtual host
    controller (vhci_hcd) takes one end of a socket pair, and the device's side answers every URB
    it sends on the other (drivers/usb/usbip in the kernel's source holds the protocol; every
    field is big-endian).
*/

/** The device's side of one USB/IP connection: answers the URBs that arrive on a socket with the
    virtual Ko40, on a thread of its own, until the socket closes, the peer breaks the protocol, or
    stop() is called.

    Control transfers on endpoint 0 go to the Ko40; a request it refuses is a stall, another
    failure a transaction error, as libusb on the host reads them back. The configuration and the
    interface settings it accepts say which endpoints stream. A transfer that runs into a time-out
    (an unresponsive Ko40) is not answered at all, as by a device that keeps NAKing: the host's own
    time-out unlinks it, so the kernel's callers see their time-outs as they would with hardware.

    Isochronous endpoints run in real time: each packet takes one service interval, so the host
    is paced as by a real bus. OUT data is taken and dropped; IN packets carry silence of the
    nominal size at the Ko40's sample rate; a feedback endpoint reports the nominal rate. Interrupt
    and bulk IN endpoints have nothing to say, and keep their URBs until they are unlinked.
*/
class UsbIpServer
{
public:
    /** Takes the socket (closed on destruction) and starts answering. Control requests are
        recorded in `deviceLog`, in the USB trace's format, when one is given. `ended` is told once,
        from the server's thread, when the connection ends without stop(). */
    UsbIpServer (std::shared_ptr<VirtualKo40> device, int socket, uint32_t devid, usb::TraceSink* deviceLog = nullptr, std::function<void()> ended = {});
    ~UsbIpServer();

    /** Ends the connection: the request being answered is answered first, then the socket is shut
        (the kernel sees its peer go, and the device leave its port) and the thread ends. */
    void stop();

    /** Whether the connection ended, by stop(), by its peer, or by a broken message. */
    bool hasEnded() const;
    /** Why it ended without stop(): the peer left, or what was wrong with its message. */
    std::string getEndReason() const;

private:
    struct Endpoint;
    struct Pending;

    void readConfiguration();
    const Endpoint* findEndpoint (uint8_t address, bool& inCurrentSetting) const;

    void serve();
    bool handleOneMessage();
    bool handleSubmit (const uint8_t* header);
    bool handleUnlink (const uint8_t* header);
    bool answerControl (uint32_t seqnum, uint32_t transferFlags, const uint8_t* setup, const std::vector<uint8_t>& outData, int transferLength);
    void followStandardRequest (const uint8_t* setup);
    bool scheduleStreaming (const Endpoint& endpoint, uint32_t seqnum, int32_t startFrame, int32_t interval, const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& lengths);
    bool sendDueCompletions();
    void resetPacing (int interfaceNumber);

    bool receive (void* buffer, size_t length);
    bool send (const std::vector<uint8_t>& bytes);
    void log (const std::string& line);
    bool fail (const std::string& reason);
    void end();

    std::shared_ptr<VirtualKo40> device;
    const int socket;
    const uint32_t devid;
    usb::TraceSink* const deviceLog;

    // What the host set with the standard requests the Ko40 accepted: which endpoints stream.
    uint8_t configuration = 0;
    std::map<int, int> alternateSettings; // where not 0
    std::vector<Endpoint> endpoints;

    // Only the server's thread touches these.
    std::array<uint8_t, 65536> inbox;
    size_t inboxStart = 0, inboxEnd = 0; // what is read in and not yet taken
    std::vector<Pending> pending;
    std::map<uint8_t, std::chrono::steady_clock::time_point> nextPacketTime;
    std::map<uint8_t, uint64_t> frameRemainder; // millionths of a frame carried to the next packet

    std::mutex messageLock; // held while one message is answered
    mutable std::mutex endLock;
    bool ended = false, stopped = false;
    std::string endReason;
    const std::function<void()> endedCallback;
    std::thread thread;
};

/** One virtual Ko40 attached to a port of the kernel's vhci_hcd, following the device: when the
    Ko40 leaves the bus (unplugged, reset into or out of DFU mode, power-cycled) the port is freed,
    and when it comes back it is attached again on a fresh socket, as a real unit re-enumerates.
    Needs root and a kernel with vhci_hcd loaded. It takes the Ko40's connection callback for
    itself. Destroying the attachment detaches the device.
*/
class UsbIpAttachment
{
public:
    struct Options
    {
        /** A high-speed port of vhci_hcd.0, or -1 for the first free one at each attach. */
        int port = -1;
        /** A file that gets one line per control request, in the USB trace's format; none if empty. */
        std::string deviceLog;
    };

    struct Change
    {
        enum class Kind
        {
            attached,
            detached,
            failed
        };

        Kind kind;
        int port; // -1 with `failed`
        std::string reason; // why it failed, or why the connection ended
    };

    /** Starts following the device, and attaches it now if it is on the bus. `listener` hears of
        each attach, detach and failure, from the attachment's own thread. */
    UsbIpAttachment (std::shared_ptr<VirtualKo40> device, const Options& options, std::function<void (const Change&)> listener);
    ~UsbIpAttachment();

    /** The port the Ko40 is attached at, or -1. */
    int getPort() const;

    static constexpr const char* vhciPath = "/sys/devices/platform/vhci_hcd.0";
    static constexpr int highSpeed = 3; // enum usb_device_speed

private:
    void follow();
    void attach (int enumeration);
    void detach (const std::string& reason);
    void report (const Change& change);
    void wake();

    std::shared_ptr<VirtualKo40> device;
    const Options options;
    std::function<void (const Change&)> listener;
    std::unique_ptr<usb::TraceSink> deviceLog;

    std::unique_ptr<UsbIpServer> server;
    int attachedPort = -1, attachedEnumeration = -1, abandonedEnumeration = -1;
    mutable std::mutex stateLock;

    std::mutex wakeLock;
    std::condition_variable wakeUp;
    int changes = 0;
    bool quitting = false;
    std::thread thread;
};
