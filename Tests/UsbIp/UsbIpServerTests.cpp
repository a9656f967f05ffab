/*
 * Tests the USB/IP server against a virtual Ko40 by playing the kernel's side over a Unix socket
 * pair. Helper functions build each command and each expected reply as a run of big-endian 32-bit
 * words. Connection owns the device, the server on one end of the pair, the test's end and the
 * trace log. Each test writes a message and compares the exact reply bytes, and sometimes the log
 * lines too. Tests that stream call configure first to select configuration 1 and an interface's
 * alternate setting.
 */
#include "USB/UsbBackend.h"
#include "VirtualDevice/UsbIpDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

/*  The device's side of USB/IP, driven as the kernel's vhci_hcd drives it, with messages built
    here byte by byte from drivers/usb/usbip/usbip_common.h: every header field big-endian, the
    setup packet as on the bus.
*/
namespace
{
using Bytes = std::vector<uint8_t>;

// Used as the default device field of every submit and given to the server; a submit carrying
// devid + 1 must end the connection.
constexpr uint32_t devid = 0x00010002;
// Transfer-flag bits; the last control case ORs both to ask for -EREMOTEIO when the reply comes up
// short.
constexpr uint32_t urbDirIn = 0x0200, urbShortNotOk = 0x0001;

void be32 (Bytes& out, uint32_t value)
{
    // Most significant byte first: 0x00010002 appends 00 01 00 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((uint8_t) (value >> shift));
}

// Takes a by value, so each call extends its own copy and calls can nest.
Bytes concat (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** USBIP_CMD_SUBMIT: basic header, then flags, length, start frame, packets, interval, setup. */
Bytes submit (uint32_t seqnum, uint32_t direction, uint32_t endpoint, uint32_t flags, int32_t length, Bytes setup = Bytes (8), int32_t packets = 0, int32_t interval = 0, uint32_t device = devid)
{
    Bytes out;
    // Ten 4-byte fields (40 bytes) plus the 8-byte setup make the 48-byte header; command 1, start
    // frame zero, and a negative length goes out as its two's complement, so -1 becomes ffffffff.
    for (uint32_t field : { 1u, seqnum, device, direction, endpoint, flags, (uint32_t) length, 0u, (uint32_t) packets, (uint32_t) interval })
        be32 (out, field);
    // Callers append any OUT data and then the isochronous descriptors after this header.
    return concat (out, setup);
}

/** USBIP_CMD_UNLINK: basic header, the seqnum to unlink, 24 bytes of padding. */
Bytes unlink (uint32_t seqnum, uint32_t target)
{
    Bytes out;
    // Command 2 with direction and endpoint zero, and the unlink target in the sixth word; 24
    // bytes, padded to the full 48 below.
    for (uint32_t field : { 2u, seqnum, devid, 0u, 0u, target })
        be32 (out, field);
    out.resize (48, 0);
    return out;
}

/** The message with another command in its first field. */
Bytes withCommand (uint8_t command, Bytes message)
{
    // Byte 3 is the low byte of the big-endian command word, the only byte set in these commands.
    message[3] = command;
    return message;
}

/** USBIP_RET_SUBMIT as the device must send it: devid, direction and ep zero. */
Bytes retSubmit (uint32_t seqnum, int32_t status, int32_t actualLength, int32_t packets = 0)
{
    // Command 3 with status in the sixth word and actual length in the seventh; a negative errno
    // is sent as two's complement. Data, if any, follows these 48 bytes.
    Bytes out;
    for (uint32_t field : { 3u, seqnum, 0u, 0u, 0u, (uint32_t) status, (uint32_t) actualLength, 0u, (uint32_t) packets, 0u })
        be32 (out, field);
    out.resize (48, 0);
    return out;
}

// Command 4, status in the sixth word, padded to 48 bytes.
Bytes retUnlink (uint32_t seqnum, int32_t status)
{
    Bytes out;
    for (uint32_t field : { 4u, seqnum, 0u, 0u, 0u, (uint32_t) status })
        be32 (out, field);
    out.resize (48, 0);
    return out;
}

// One 16-byte isochronous descriptor: offset, length, actual length, and a zero status.
Bytes isoPacket (uint32_t offset, uint32_t length, uint32_t actualLength)
{
    Bytes out;
    for (uint32_t field : { offset, length, actualLength, 0u })
        be32 (out, field);
    return out;
}

/** The server on one end of a socket pair, the test as the kernel on the other. */
struct Connection
{
    // The test keeps ends[0]; the server gets ends[1]. The end callback may run on the server's
    // thread, hence the atomic flag.
    Connection()
    {
        int ends[2];
        EXPECT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        host = ends[0];
        server = std::make_unique<UsbIpServer> (device, ends[1], devid, &log, [this]
                                                { endedByItself = true; });
    }

    ~Connection()
    {
        server.reset();
        ::close (host);
    }

    void write (const Bytes& bytes) const
    {
        // MSG_NOSIGNAL makes a send to an end the server has closed return an error instead of
        // raising SIGPIPE; the whole message must go in one send.
        ASSERT_EQ (::send (host, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t) bytes.size());
    }

    /** Reads exactly `count` bytes; fewer when the server closes the connection first. The time
        limit only keeps a broken server from hanging the test. */
    Bytes read (size_t count) const
    {
        // Filled in pieces, as a stream socket may split a reply over several recv calls.
        Bytes bytes (count);
        size_t got = 0;
        while (got < count)
        {
            pollfd readable { host, POLLIN, 0 };
            // Ten seconds with nothing to read ends the loop rather than hanging.
            if (::poll (&readable, 1, 10000) != 1)
                break;
            const ssize_t n = ::recv (host, bytes.data() + got, count - got, 0);
            // Zero means the server closed its end; either way the result is cut to the bytes that
            // arrived, so a comparison fails visibly.
            if (n <= 0)
                break;
            got += (size_t) n;
        }
        bytes.resize (got);
        return bytes;
    }

    // Empty means a close, but also ten seconds of silence, since read gives up then too.
    bool closedByServer() const { return read (1).empty(); }

    Bytes exchange (const Bytes& message, size_t replyLength) const
    {
        write (message);
        return read (replyLength);
    }

    // Seqnums 100 and up keep these requests apart from the ones the tests number from 1.
    void configure (int streamingInterface = -1) const
    {
        // SET_CONFIGURATION 1, then SET_INTERFACE alternate 1 of a streaming interface.
        ASSERT_EQ (exchange (submit (100, 0, 0, 0, 0, { 0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00 }), 48), retSubmit (100, 0, 0));
        // The default of -1 leaves every interface at its idle setting.
        if (streamingInterface >= 0)
            ASSERT_EQ (exchange (submit (101, 0, 0, 0, 0, { 0x01, 0x0b, 0x01, 0x00, (uint8_t) streamingInterface, 0x00, 0x00, 0x00 }), 48), retSubmit (101, 0, 0));
    }

    std::shared_ptr<VirtualKo40> device = std::make_shared<VirtualKo40>();
    // Collects the server's trace lines; tests clear it and compare what one request added.
    usb::MemoryTrace log;
    std::atomic<bool> endedByItself { false };
    int host = -1;
    std::unique_ptr<UsbIpServer> server;
};
} // namespace

TEST (UsbIpServer, AnswersControlTransfersWithTheKo40AsTheKernelReadsThem)
{
    Connection connection;
    const auto deviceDescriptor = connection.device->getDeviceDescriptor();
    ASSERT_EQ (deviceDescriptor.size(), 18u);

    // One control request, its whole expected reply, and the single log line it must leave, or
    // nullptr to skip that check.
    struct Case
    {
        const char* name;
        Bytes message;
        Bytes reply;
        const char* logLine;
    };

    // Setup fields are little-endian as on the bus: in the first case wValue 0x0100 asks for the
    // device descriptor and wLength 0x0012 for its 18 bytes.
    const Case cases[] {
        { "GET_DESCRIPTOR of the device descriptor",
          submit (1, 1, 0, urbDirIn, 18, { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00 }),
          concat (retSubmit (1, 0, 18), deviceDescriptor),
          nullptr },
        { "a class request the Ko40 stalls: a reset into DFU mode sent to another interface than the DFU one",
          submit (2, 0, 0, 0, 0, { 0x21, 0xf2, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00 }),
          retSubmit (2, -EPIPE, 0),
          "OUT 21 f2 0000 0002 0 - -9" },
        { "a read the Ko40 stalls: GET CUR of a unit it does not have",
          submit (3, 1, 0, urbDirIn, 2, { 0xa1, 0x01, 0x00, 0x01, 0x00, 0x7f, 0x02, 0x00 }),
          retSubmit (3, -EPIPE, 0),
          "IN a1 01 0100 7f00 2 - -9" },
        { "SET_CONFIGURATION",
          submit (4, 0, 0, 0, 0, { 0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00 }),
          retSubmit (4, 0, 0),
          "OUT 00 09 0001 0000 0 - 0" },
        { "GET_CONFIGURATION",
          submit (5, 1, 0, urbDirIn, 1, { 0x80, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00 }),
          concat (retSubmit (5, 0, 1), { 0x01 }),
          "IN 80 08 0000 0000 1 01 1" },
        { "SET CUR of the clock selector, with its data",
          concat (submit (6, 0, 0, 0, 1, { 0x21, 0x01, 0x00, 0x01, 0x00, 0x28, 0x01, 0x00 }), { 0x01 }),
          retSubmit (6, 0, 1),
          "OUT 21 01 0100 2800 1 01 1" },
        { "GET CUR of the internal clock's rate: 48 kHz, little-endian as the class sends it",
          submit (7, 1, 0, urbDirIn, 4, { 0xa1, 0x01, 0x00, 0x01, 0x00, 0x29, 0x04, 0x00 }),
          concat (retSubmit (7, 0, 4), { 0x80, 0xbb, 0x00, 0x00 }),
          "IN a1 01 0100 2900 4 80bb0000 4" },
        { "a host that asks for fewer bytes than the descriptor holds gets those",
          submit (8, 1, 0, urbDirIn, 8, { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x08, 0x00 }),
          concat (retSubmit (8, 0, 8), Bytes (deviceDescriptor.begin(), deviceDescriptor.begin() + 8)),
          nullptr },
        { "a short reply where the host wants no short one: -EREMOTEIO, with the bytes there are",
          submit (9, 1, 0, urbDirIn | urbShortNotOk, 64, { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00 }),
          concat (retSubmit (9, -EREMOTEIO, 18), deviceDescriptor),
          nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Cleared each time, so the log holds only this case's line.
        connection.log.clear();
        // Reads exactly the expected size; a longer reply would spill into the next case's read
        // and fail there.
        EXPECT_EQ (connection.exchange (c.message, c.reply.size()), c.reply);
        if (c.logLine != nullptr)
            EXPECT_EQ (connection.log.lines(), std::vector<std::string> { c.logLine });
    }

    // None of these requests, the two stalls included, ends the connection.
    EXPECT_FALSE (connection.server->hasEnded());
}

TEST (UsbIpServer, AnUnlinkCancelsAWaitingUrbWhichThenGetsNoReply)
{
    Connection connection;

    // An unresponsive Ko40 keeps the host waiting, as one that NAKs forever does.
    connection.device->setUnresponsive (true);
    // Only written: no reply may come for this URB.
    connection.write (submit (1, 1, 0, urbDirIn, 18, { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00 }));
    // Had the URB been answered, its RET_SUBMIT would arrive first and fail this comparison.
    EXPECT_EQ (connection.exchange (unlink (2, 1), 48), retUnlink (2, -ECONNRESET)) << "the first reply is the unlink's: the URB got none";
    EXPECT_EQ (connection.log.lines(), std::vector<std::string> { "IN 80 06 0100 0000 18 - -7" });

    // An URB already answered cannot be cancelled: status 0.
    connection.device->setUnresponsive (false);
    // 49 bytes: the 48-byte header and the one configuration byte, still 0 because nothing has
    // configured the device yet.
    EXPECT_EQ (connection.exchange (submit (3, 1, 0, urbDirIn, 1, { 0x80, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00 }), 49), concat (retSubmit (3, 0, 1), { 0x00 }));
    EXPECT_EQ (connection.exchange (unlink (4, 3), 48), retUnlink (4, 0));

    // A streaming URB queued behind a long one is cancelled the same way.
    connection.configure (2);
    // 32768 microframes of 125 µs make about 4.1 s per packet and about 16 s for the four packets,
    // far beyond the test's run.
    const int32_t slowest = 1 << 15; // microframes per packet: seconds per URB
    Bytes descriptors;
    // Offsets 0, 1024, 2048 and 3072 cover the 4096-byte transfer.
    for (uint32_t i = 0; i < 4; ++i)
        descriptors = concat (descriptors, isoPacket (i * 1024, 1024, 0));
    connection.write (concat (submit (5, 1, 1, urbDirIn, 4096, Bytes (8), 4, slowest), descriptors));
    connection.write (concat (submit (6, 1, 1, urbDirIn, 4096, Bytes (8), 4, slowest), descriptors));
    // The queued URB is unlinked first, then the one in progress; both get -ECONNRESET.
    EXPECT_EQ (connection.exchange (unlink (7, 6), 48), retUnlink (7, -ECONNRESET));
    EXPECT_EQ (connection.exchange (unlink (8, 5), 48), retUnlink (8, -ECONNRESET));
    EXPECT_FALSE (connection.server->hasEnded());
}

TEST (UsbIpServer, StreamingEndpointsTakeOutDataAndAnswerInWithSilenceOfTheNominalSize)
{
    Connection connection;
    // The second configure's SET_CONFIGURATION resets interface 1, which the next request selects
    // again.
    connection.configure (1);
    connection.configure (2);
    // SET_CONFIGURATION put interface 1 back to its idle setting.
    ASSERT_EQ (connection.exchange (submit (102, 0, 0, 0, 0, { 0x01, 0x0b, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00 }), 48), retSubmit (102, 0, 0));

    // Playback: eight packets of 6 frames of 14 channels in 4-byte subslots (48 kHz, one per microframe).
    const uint32_t playbackPacket = 6 * 14 * 4;
    Bytes playbackDescriptors, playbackReplyDescriptors;
    for (uint32_t i = 0; i < 8; ++i)
    {
        playbackDescriptors = concat (playbackDescriptors, isoPacket (i * playbackPacket, playbackPacket, 0));
        playbackReplyDescriptors = concat (playbackReplyDescriptors, isoPacket (i * playbackPacket, playbackPacket, playbackPacket));
    }
    const Bytes playback = concat (concat (submit (1, 0, 1, 0, 8 * playbackPacket, Bytes (8), 8, 1), Bytes (8 * playbackPacket, 0x55)), playbackDescriptors);
    // An OUT reply carries no data: just the header with 2688 taken and each descriptor's actual
    // length set to 336.
    const Bytes playbackReply = concat (retSubmit (1, 0, 8 * playbackPacket, 8), playbackReplyDescriptors);
    EXPECT_EQ (connection.exchange (playback, playbackReply.size()), playbackReply);

    // Record: the host offers room for a full packet each time and gets 6 frames of 10 channels.
    const uint32_t recordFrames = 6 * 10 * 4;
    Bytes recordDescriptors, recordReplyDescriptors;
    for (uint32_t i = 0; i < 8; ++i)
    {
        recordDescriptors = concat (recordDescriptors, isoPacket (i * 1024, 1024, 0));
        recordReplyDescriptors = concat (recordReplyDescriptors, isoPacket (i * 1024, 1024, recordFrames));
    }
    const Bytes record = concat (submit (2, 1, 1, urbDirIn, 8 * 1024, Bytes (8), 8, 1), recordDescriptors);
    // The 1920 data bytes come packed back to back, while each descriptor keeps its own offset of
    // i × 1024.
    const Bytes recordReply = concat (concat (retSubmit (2, 0, 8 * recordFrames, 8), Bytes (8 * recordFrames, 0)), recordReplyDescriptors);
    EXPECT_EQ (connection.exchange (record, recordReply.size()), recordReply);

    // At 44.1 kHz a microframe holds 5.5125 frames: packets of 5 and 6 frames, 5.5 on average.
    connection.device->setSampleRate (44100);
    // Only the header is read; the rest of this reply stays unread until the connection goes.
    const Bytes recordReply441 = connection.exchange (concat (submit (3, 1, 1, urbDirIn, 8 * 1024, Bytes (8), 8, 1), recordDescriptors), 48);
    ASSERT_EQ (recordReply441.size(), 48u);
    // Bytes 24 to 27 hold the seventh word, the actual length.
    const uint32_t total = (uint32_t) recordReply441[24] << 24 | (uint32_t) recordReply441[25] << 16 | (uint32_t) recordReply441[26] << 8 | recordReply441[27];
    // 44 × 40 = 1760 bytes: 44 frames of 10 channels in 4-byte subslots, 5.5 frames per microframe
    // over eight.
    EXPECT_EQ (total, 44u * 40u) << "44 frames in 8 microframes, carried over from the 48 kHz packets' none";
}

TEST (UsbIpServer, AMalformedMessageEndsTheConnection)
{
    // Three 100-byte packets need 300 bytes, more than the 250 the last submit but one declares.
    Bytes threeDescriptors;
    for (uint32_t i = 0; i < 3; ++i)
        threeDescriptors = concat (threeDescriptors, isoPacket (i * 100, 100, 0));

    struct Case
    {
        const char* name;
        Bytes message;
    };

    const Case cases[] {
        { "an unknown command", withCommand (5, submit (1, 1, 0, urbDirIn, 0)) },
        { "a reply sent to the device", withCommand (3, submit (1, 1, 0, urbDirIn, 0)) },
        { "another device's message", submit (1, 1, 0, urbDirIn, 18, { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00 }, 0, 0, devid + 1) },
        { "a direction that is neither", submit (1, 2, 0, 0, 0) },
        { "endpoint 16", submit (1, 1, 16, urbDirIn, 0) },
        { "a negative length", submit (1, 0, 0, 0, -1) },
        { "a length beyond any transfer", submit (1, 0, 1, 0, 0x7fffffff) },
        { "a control transfer over 64 KiB", submit (1, 1, 0, urbDirIn, 0x10000, { 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0xff, 0xff }) },
        { "an endpoint the Ko40 does not have", submit (1, 1, 5, urbDirIn, 64) },
        { "more isochronous packets than the protocol allows", submit (1, 1, 1, urbDirIn, 1024, Bytes (8), 1025, 1) },
        { "an isochronous packet outside its transfer", concat (submit (1, 1, 1, urbDirIn, 250, Bytes (8), 3, 1), threeDescriptors) },
        { "a header cut short", Bytes (20, 0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh connection for each case, since each case ends its connection.
        Connection connection;
        connection.configure (2);
        connection.write (c.message);
        // A message shorter than a header is followed by a shutdown, so the server reads
        // end-of-stream in mid-header instead of waiting for more.
        if (c.message.size() < 48)
            ::shutdown (connection.host, SHUT_WR);

        EXPECT_TRUE (connection.closedByServer());
        connection.server->stop(); // waits for the thread, so what it did is done
        EXPECT_TRUE (connection.server->hasEnded());
        EXPECT_TRUE (connection.endedByItself);
        ASSERT_FALSE (connection.log.lines().empty());
        // rfind with position 0 returns 0 only when the last line begins with that prefix.
        EXPECT_EQ (connection.log.lines().back().rfind ("# connection ended: ", 0), 0u) << connection.log.lines().back();
    }
}

TEST (UsbIpServer, ARequestThatMakesTheKo40LeaveIsAnsweredBeforeTheConnectionCloses)
{
    Connection connection;
    std::promise<void> left;
    bool told = false;
    // The flag keeps set_value to one call, since a second call on the promise would throw.
    connection.device->setConnectionCallback ([&] (bool connected)
                                              {
                                                  if (! connected && ! told)
                                                  {
                                                      told = true;
                                                      left.set_value();
                                                  } });

    // The reset into DFU mode: the Ko40 leaves the bus while it answers.
    connection.write (submit (1, 0, 0, 0, 0, { 0x21, 0xf2, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00 }));
    // Blocks until the device reports that it left the bus.
    left.get_future().wait();
    connection.server->stop(); // at once, as an attachment that follows the device does

    // The reply to the reset still reaches the host although the server was stopped right after.
    EXPECT_EQ (connection.read (48), retSubmit (1, 0, 0));
    EXPECT_TRUE (connection.closedByServer());
    EXPECT_FALSE (connection.endedByItself) << "stopped, not ended by itself";
    EXPECT_TRUE (connection.device->isInDfuMode());
    // Cleared because the callback refers to locals that go out of scope when the test returns.
    connection.device->setConnectionCallback (nullptr);
}
