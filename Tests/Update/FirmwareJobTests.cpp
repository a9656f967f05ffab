/*
 * Drives a firmware update job and the ko40ctl command against a simulated Ko40 on a virtual USB
 * backend. The tests check the exact sequence of control transfers, the percentages and results
 * listeners hear, the failure reasons, and that USB is closed and the interface released at the
 * end. The fixture writes images into a temporary folder and routes the USB trace through a sink
 * that can hold the job's thread until the message thread catches up. It also hooks the DFU sleep
 * function to record each wait and to change the device while the job waits. Each case runs a
 * fresh job and pumps messages until its result arrives.
 */
#include "Ctl/Ko40Ctl.h"
#include "TestHelpers.h"
#include "USB/DeviceIds.h"
#include "USB/DfuRequests.h"
#include "USB/VirtualDeviceFixture.h"
#include "Update/Ko40FirmwareUpdate.h"

#include <juce_events/juce_events.h>

#include <libusb.h>

#include <fstream>

#include <unistd.h>

namespace
{
/** What a listener heard, in order. */
struct Recorder : public Ko40FirmwareUpdate::Listener
{
    // Each percentage is appended in arrival order, so repeated values such as the two opening
    // zeros stay visible.
    void progressUpdate (int percent) override { heard.push_back (percent); }
    void complete (int result) override
    {
        // The result is stored before onComplete runs, so it is kept even when that callback
        // deletes the job.
        results.push_back (result);
        if (onComplete)
            onComplete();
    }

    // heard holds every progressUpdate value; results holds every complete value, where the tests
    // expect 0 on success and -1 on failure.
    std::vector<int> heard, results;
    // Optional hook run after each completion; the listener test uses it to delete the job from
    // inside the callback.
    std::function<void()> onComplete;
};

/** Records the wire and, while `lockstep` is on, holds the job's thread after each transfer
    until the message thread has delivered everything posted before it, so that every report
    the job triggers reaches the listeners with the percentage it was triggered for. */
class LockstepTrace : public usb::TraceSink
{
public:
    // record receives every line and is what the wire comparisons read; it must outlive this sink.
    explicit LockstepTrace (usb::TraceSink& recordIn)
        : record (recordIn) {}

    void traceLine (const std::string& line) override
    {
        // The line is recorded before any waiting, so the recorded order matches the order of
        // transfers even while the job is held.
        record.traceLine (line);
        // The message thread is never held, because waiting there for its own queue could only end
        // at the timeout. Nothing is held either when lockstep is off.
        if (! lockstep || juce::MessageManager::getInstance()->isThisTheMessageThread())
            return;

        // Held by shared_ptr so the event stays valid for the posted callback even if the wait
        // below times out first.
        auto delivered = std::make_shared<juce::WaitableEvent>();
        juce::MessageManager::callAsync ([delivered]
                                         { delivered->signal(); });
        // The message queue runs callbacks in posting order, so once this one signals, every
        // report posted before this transfer has been delivered. The wait is capped at 10 s, so a
        // message loop that is not pumped only slows the job down.
        delivered->wait (10000);
    }

    // Atomic because a test may switch it while the job's thread reads it. The deletion test turns
    // it off because its test thread blocks instead of pumping messages.
    std::atomic<bool> lockstep { true };

private:
    usb::TraceSink& record;
};

// Builds the trace line for one 64-byte block download: the block number as four hex digits, that
// block's bytes from the padded image, then the transfer result. Block 3 covers padded[192..255].
// A result of 63 models a short write, and a libusb error code models a failed one.
std::string hexBlock (int block, const std::vector<uint8_t>& padded, int result = 64)
{
    char header[64];
    std::snprintf (header, sizeof (header), "OUT 21 01 %04x 0000 64 ", block);
    return header + usb::toHex (padded.data() + block * 64, 64) + " " + std::to_string (result);
}

// Expected trace lines for the requests around a download. The tests compare whole lines, so any
// change in the job's requests or in the trace format shows up as a mismatch.
const std::string statusOk = "IN a1 03 0000 0000 6 000500000500 6";
const std::string endOfImage = "OUT 21 01 0000 0000 0 - 0";
const std::string endOfImageStatus = "IN a1 03 0000 0000 6 000500000200 6";
const std::string idleStatus = endOfImageStatus; // read before the download: a leftover error is cleared
const std::string intoDfu = "OUT 21 f2 0000 0003 0 - 0";
const std::string factory = "OUT 21 f1 0000 0000 0 - 0";
const std::string backToApplication = "OUT 21 f3 0000 0000 0 - 0";

// Reads bcdDevice, the release number stored little-endian at bytes 12 and 13 of a standard USB
// device descriptor: bytes 0x12 and 0x01 give 0x0112.
uint16_t releaseOf (const VirtualKo40& device)
{
    const auto descriptor = device.getDeviceDescriptor();
    return (uint16_t) (descriptor[12] | (descriptor[13] << 8));
}

// Fixture on the virtual device that installs the lockstep sink and the sleep hook and owns the
// job, so that TearDown can stop the job before the hooks go away.
class FirmwareJobTest : public VirtualDeviceTest
{
protected:
    void SetUp() override
    {
        VirtualDeviceTest::SetUp();
        // Installed for every test, so each transfer the job makes is recorded and, while lockstep
        // is on, kept in step with message delivery.
        usb::setTraceSink (&lockstep);
        // Replaces real waiting: each requested delay is only recorded, so re-enumeration waits
        // cost no time. duringSleep lets a test plug the device back in, or stall the job's
        // thread, at exactly that point.
        dfu_set_sleep_function ([this] (int milliseconds)
                                {
                                    sleeps.push_back (milliseconds);
                                    if (duringSleep)
                                        duringSleep(); });
    }

    void TearDown() override
    {
        // The job goes first: deleting it waits for its thread, so no thread can still call the
        // sleep hook, which captures this fixture, after the hook is cleared.
        job.reset();
        dfu_set_sleep_function (nullptr);
        VirtualDeviceTest::TearDown();
    }

    /** A ".bin" file of this size whose bytes count up from 1; `header` goes first. */
    juce::File writeImage (size_t size, const std::vector<uint8_t>& header = {}, const juce::String& name = "ko40.bin")
    {
        // The image keeps header bytes first, then (i * 7 + 1) cut to a byte, so position 37 holds
        // 260 mod 256 = 4. Neighbouring blocks differ, so a misplaced block fails the comparisons.
        // The bytes stay in image for padded().
        image.assign (size, 0);
        for (size_t i = 0; i < size; ++i)
            image[i] = i < header.size() ? header[i] : (uint8_t) (i * 7 + 1);

        // Not replaceWithData: it deletes the file instead of writing no bytes.
        const auto file = folder.getFile().getChildFile (name);
        // Opened with trunc, so a size of 0 still leaves an existing, empty file, which the
        // empty-file case needs.
        std::ofstream (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc).write ((const char*) image.data(), (std::streamsize) image.size());
        return file;
    }

    // Gives the bytes the device should receive: the image rounded up to whole 64-byte blocks with
    // zero fill. 1000 bytes become 1024 (16 blocks), 130 become 192, 128 stay 128 and 0 stays 0.
    std::vector<uint8_t> padded() const
    {
        auto bytes = image;
        bytes.resize ((image.size() + 63) / 64 * 64);
        return bytes;
    }

    /** Starts a fresh job on the file with a recorder listening, and waits for its end. */
    int runJob (const juce::File& file)
    {
        // A new job every time, since a job that has already run refuses to program again.
        job = std::make_unique<Ko40FirmwareUpdate>();
        job->addListener (&recorder);
        ::testing::internal::CaptureStdout();
        const int code = job->program (file.getFullPathName(), Ko40Ids::vendorId, Ko40Ids::productId);
        // Only a code of 0 waits, pumping messages for up to 20 s until a complete arrives; any
        // other code returns at once because no job thread exists to report.
        if (code == 0)
            EXPECT_TRUE (TestHelpers::pumpUntil ([this]
                                                 { return ! recorder.results.empty(); },
                                                 20000));
        printed = ::testing::internal::GetCapturedStdout();
        return code;
    }

    /** Delivers every message posted so far: a report still pending would arrive in here. */
    static void drainMessages()
    {
        // Callbacks run in posting order, so once this flag is set every earlier message, such as
        // a stray report, has been delivered.
        bool done = false;
        juce::MessageManager::callAsync ([&done]
                                         { done = true; });
        EXPECT_TRUE (TestHelpers::pumpUntil ([&done]
                                             { return done; }));
    }

    // Sink installed in SetUp; it forwards each line to trace, the record the wire comparisons
    // read.
    LockstepTrace lockstep { trace };
    std::unique_ptr<Ko40FirmwareUpdate> job;
    Recorder recorder;
    // Every delay, in milliseconds, the job asked the DFU sleep hook for.
    std::vector<int> sleeps;
    // Called from inside each sleep, on the job's thread.
    std::function<void()> duringSleep;
    // Bytes of the file writeImage made last; padded() derives the expected device contents from
    // it.
    std::vector<uint8_t> image;
    std::string printed;
    TestHelpers::TemporaryFolder folder;
};
} // namespace

TEST_F (FirmwareJobTest, WritesTheImageInPaddedBlocksReportingEveryPercentage)
{
    struct Case
    {
        size_t size;
        std::vector<int> heard; // the first 0 is the one told on adding the listener
    };
    // 1000 bytes take 16 blocks, yet fewer distinct percentages are heard. The 40-byte image is
    // one padded block, so after the 0 told on joining only 100 arrives.
    const Case cases[] = {
        { 1000, { 0, 0, 6, 13, 20, 26, 33, 40, 46, 53, 60, 66, 73, 80, 86, 93, 100 } },
        { 130, { 0, 0, 50, 100 } },
        { 128, { 0, 0, 100 } }, // 50 is overtaken by 100 before the next transfer: reports coalesce
        { 40, { 0, 100 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        // The fixture's recorder lives across loop iterations, so it is emptied per case; runJob
        // replaces the job itself.
        recorder = {};
        sleeps.clear();
        trace.clear();
        // Set before every case so the release check can tell whether the image changed it.
        device->setRelease (0x0112);

        ASSERT_EQ (runJob (writeImage (c.size)), Ko40FirmwareUpdate::started);

        EXPECT_EQ (recorder.heard, c.heard);
        EXPECT_EQ (recorder.results, std::vector<int> { 0 });
        EXPECT_EQ (job->getState(), Ko40FirmwareUpdate::finished);
        EXPECT_EQ (job->getFailureReason(), "");

        const auto bytes = padded();
        // The expected wire is the reset into DFU, the factory request and a status read, then
        // each block with its status read, then the end of image, its status and the restart. For
        // 1000 bytes that is 3 + 2 × 16 + 3 = 38 lines.
        std::vector<std::string> expected { intoDfu, factory, idleStatus };
        for (int block = 0; block < (int) bytes.size() / 64; ++block)
        {
            expected.push_back (hexBlock (block, bytes));
            expected.push_back (statusOk);
        }
        expected.insert (expected.end(), { endOfImage, endOfImageStatus, backToApplication });
        EXPECT_EQ (wire(), expected);

        EXPECT_EQ (device->getReceivedImage(), bytes);
        EXPECT_FALSE (device->isInDfuMode()) << "restarted into the new firmware";
        EXPECT_EQ (releaseOf (*device), 0x0112) << "an image without a release header keeps the release";
        EXPECT_EQ (sleeps, (std::vector<int> { 100, 100 })) << "back inside each reset, it is found at the first look, 100 ms after it";
        EXPECT_EQ (backend.getInitCount(), 0) << "USB closed";
        EXPECT_NE (printed.find ("... Downloading image (ko40.bin) to device\n"), std::string::npos);
        EXPECT_NE (printed.find ("... Download complete\nRebooting device...\n"), std::string::npos);
    }
}

TEST_F (FirmwareJobTest, TheDeviceComesBackWithTheReleaseItsImageNames)
{
    struct Case
    {
        std::vector<uint8_t> header;
        uint16_t release;
    };
    // A header is "KO40" followed by the release, high byte first: 0x01, 0x20 give 0x0120. Any
    // other first four bytes, such as "KO41", leave the release as it was set.
    const Case cases[] = {
        { { 'K', 'O', '4', '0', 0x01, 0x20 }, 0x0120 },
        { { 'K', 'O', '4', '0', 0x02, 0x05 }, 0x0205 },
        { { 'K', 'O', '4', '1', 0x01, 0x20 }, 0x0111 }, // not the header
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.release);
        recorder = {};
        device->setRelease (0x0111);
        // Each image is only its six header bytes, one padded block.
        ASSERT_EQ (runJob (writeImage (c.header.size(), c.header)), Ko40FirmwareUpdate::started);
        ASSERT_EQ (recorder.results, std::vector<int> { 0 });

        EXPECT_EQ (releaseOf (*device), c.release);
        // The device is looked up on the bus again, not read from the object, so the check covers
        // what a host sees after re-enumeration.
        const auto found = usb::findDevice (0, Ko40Ids::vendorId, Ko40Ids::productId);
        ASSERT_NE (found, nullptr) << "on the bus again";
        usb::DeviceDescriptor descriptor;
        ASSERT_EQ (found->getDeviceDescriptor (descriptor), 0);
        EXPECT_EQ (descriptor.bcdDevice, c.release) << "as a host enumerates it";
    }
}

TEST_F (FirmwareJobTest, FailuresEndTheJobAtOnceWithUsbClosed)
{
    // (1000 + 63) / 64 = 16 blocks, numbered 0 to 15; the expected wires below count with this.
    const auto blocks = (int) ((1000 + 63) / 64); // the 1000-byte image: 15 full blocks and a padded one
    const auto unreadable = folder.getFile().getChildFile ("unreadable.bin");
    // Reading /proc/self/mem at its start fails with an I/O error, even for root.
    ASSERT_EQ (::symlink ("/proc/self/mem", unreadable.getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        const char* name;
        size_t imageSize;
        std::function<void (VirtualKo40&)> fault;
        std::function<std::vector<std::string> (const std::vector<uint8_t>& padded)> wire; // ends with the failed request
        // inDfuMode and connected describe where the unit should be left; reason is a prefix of
        // the expected failure reason.
        bool inDfuMode, connected;
        const char* reason;
    };

    // Builds the wire up to and including the status read after block lastGood: lastGood 2 gives
    // the 3 setup lines plus 6 block lines.
    const auto blocksUpTo = [] (const std::vector<uint8_t>& bytes, int lastGood)
    {
        std::vector<std::string> lines { intoDfu, factory, idleStatus };
        for (int block = 0; block <= lastGood; ++block)
            lines.insert (lines.end(), { hexBlock (block, bytes), statusOk });
        return lines;
    };

    const Case cases[] = {
        { "empty file", 0, nullptr, [] (auto&)
          { return std::vector<std::string> {}; },
          false,
          true,
          "The firmware file cannot be used: the file is empty." },
        { "unreadable file", 1000, nullptr, [] (auto&)
          { return std::vector<std::string> {}; },
          false,
          true,
          "The firmware file cannot be used: cannot read the file (Input/output error)." },
        { "no device", 1000, [this] (VirtualKo40& d)
          { backend.unplug (d); },
          [] (auto&)
          { return std::vector<std::string> {}; },
          false,
          false,
          "No Ko40 was found." },
        { "stays away after the reset into DFU mode", 1000, [] (VirtualKo40& d)
          { d.setStaysAwayAfterReset (true); },
          [] (auto&)
          { return std::vector<std::string> { intoDfu }; },
          true,
          false,
          "The Ko40 did not come back in firmware update mode. Power-cycle the unit" },
        { "status error at block 3", 1000, [] (VirtualKo40& d)
          { d.failDownloadAtBlock (3); },
          [&] (auto& bytes)
          {
              auto lines = blocksUpTo (bytes, 2);
              // The refused block goes out in full; the refusal only shows in the status read
              // after it.
              lines.insert (lines.end(), { hexBlock (3, bytes), "IN a1 03 0000 0000 6 030500000a00 6" });
              return lines;
          },
          true,
          true,
          "The Ko40 refused block 3 of the firmware (DFU status 3). Try again, or power-cycle the unit." },
        { "short full block", 1000, [] (VirtualKo40& d)
          { d.shortenDownloadAtBlock (5); },
          [&] (auto& bytes)
          {
              auto lines = blocksUpTo (bytes, 4);
              // A result of 63 is a short write, and the job stops at once without reading status.
              lines.push_back (hexBlock (5, bytes, 63));
              return lines;
          },
          true,
          true,
          "The Ko40 did not take block 5 of the firmware (63 of 64 bytes)." },
        { "short padded last block", 1000, [&] (VirtualKo40& d)
          { d.shortenDownloadAtBlock (blocks - 1); },
          [&] (auto& bytes)
          {
              // Block 15 covers bytes 960 to 1023, so the missing 64th byte is zero padding past
              // the image; the block still counts as not taken.
              auto lines = blocksUpTo (bytes, blocks - 2);
              lines.push_back (hexBlock (blocks - 1, bytes, 63));
              return lines;
          },
          true,
          true,
          "The Ko40 did not take block 15 of the firmware (63 of 64 bytes)." },
        { "short status read", 1000, [] (VirtualKo40& d)
          { d.shortenTransfers (1, 3); }, // the status read after block 2
          [&] (auto& bytes)
          {
              auto lines = blocksUpTo (bytes, 1);
              // The status read returns 5 of its 6 bytes.
              lines.insert (lines.end(), { hexBlock (2, bytes), "IN a1 03 0000 0000 6 0005000005 5" });
              return lines;
          },
          true,
          true,
          "The Ko40's status after block 2 could not be read." },
        { "unplugged in the middle", 1000, [] (VirtualKo40& d)
          { d.unplugAfterTransfers (3 + 2 * 7); }, // the download of block 7
          [&] (auto& bytes)
          {
              auto lines = blocksUpTo (bytes, 6);
              // 3 + 2 × 7 = 17 transfers succeed: the three setup requests plus blocks 0 to 6 with
              // their status reads. The 18th, block 7, fails with LIBUSB_ERROR_NO_DEVICE.
              lines.push_back (hexBlock (7, bytes, LIBUSB_ERROR_NO_DEVICE));
              return lines;
          },
          true,
          false,
          "The Ko40 did not take block 7 of the firmware (the Ko40 left the bus)." },
        { "end of image refused", 1000, [&] (VirtualKo40& d)
          { d.failTransfers (LIBUSB_ERROR_PIPE, 1, 3 + 2 * blocks); },
          [&] (auto& bytes)
          {
              auto lines = blocksUpTo (bytes, blocks - 1);
              // failTransfers lets 3 + 2 × 16 = 35 transfers through, so the one that fails is the
              // end-of-image request, recorded with -9, libusb's LIBUSB_ERROR_PIPE.
              lines.push_back ("OUT 21 01 0000 0000 0 - -9");
              return lines;
          },
          true,
          true,
          "The Ko40 did not accept the end of the firmware image." },
        { "DFU interface held by another program (kept to the end)", 1000, [] (VirtualKo40& d)
          { d.withHost ([] (LinuxUsbHost& host)
                        { return host.claimForAnotherProgram (VirtualKo40::dfuInterfaceInApplicationMode); }); },
          [] (auto&)
          { return std::vector<std::string> {}; },
          false,
          true,
          "Another program is using the Ko40's firmware update interface, so nothing was sent to it." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a plugged, fault-free unit in application mode, because the
        // previous case may have left it unplugged or in DFU mode.
        device->clearFaults();
        device->plugIn();
        device->setRelease (0x0112);
        if (device->isInDfuMode()) // as a power-cycle leaves it
        {
            device->handleControlTransfer (0x21, 0xF0, 0, 0, nullptr, 0);
        }
        // Taken before the job runs, so the check below shows that no failing case completes an
        // image.
        const auto previousImage = device->getReceivedImage();

        recorder = {};
        trace.clear();
        // Only the unreadable case uses the symlink; every other case writes a fresh image of its
        // size.
        auto file = std::string (c.name) == "unreadable file" ? unreadable : writeImage (c.imageSize);
        if (c.fault)
            c.fault (*device);

        ASSERT_EQ (runJob (file), Ko40FirmwareUpdate::started);

        EXPECT_EQ (recorder.results, std::vector<int> { -1 });
        EXPECT_EQ (job->getState(), Ko40FirmwareUpdate::failed);
        // startsWith, because some reasons continue past the prefix, as the power-cycle advice
        // does.
        EXPECT_TRUE (job->getFailureReason().startsWith (c.reason)) << job->getFailureReason();
        EXPECT_EQ (wire(), c.wire (padded())) << "nothing goes out after the failure";
        EXPECT_EQ (backend.getInitCount(), 0) << "USB closed";
        EXPECT_EQ (device->isInDfuMode(), c.inDfuMode) << "never restarted after a failure";
        EXPECT_EQ (device->isConnected(), c.connected);
        EXPECT_EQ (device->getReceivedImage(), previousImage) << "no image completed";
        EXPECT_EQ (releaseOf (*device), 0x0112);
        EXPECT_EQ (printed.find ("Download complete"), std::string::npos);

        if (c.connected)
        {
            // The job let go of the interface: the next attempt can claim it.
            int probe = 0;
            // Claiming interface 0 succeeds only if the failed job released it.
            EXPECT_EQ (device->claimInterface (0, &probe), LIBUSB_SUCCESS);
            device->releaseInterface (0, &probe);
        }
    }
}

TEST_F (FirmwareJobTest, AFreshJobAfterAFailureWritesTheImage)
{
    const auto file = writeImage (300, { 'K', 'O', '4', '0', 0x01, 0x30 });
    // The first job fails because the unit never returns after the reset into DFU mode.
    device->setStaysAwayAfterReset (true);
    ASSERT_EQ (runJob (file), Ko40FirmwareUpdate::started);
    ASSERT_EQ (recorder.results, std::vector<int> { -1 });
    // The same object refuses a second program call; a retry needs a new job.
    EXPECT_EQ (job->program (file.getFullPathName(), Ko40Ids::vendorId, Ko40Ids::productId), Ko40FirmwareUpdate::alreadyProgrammed)
        << "a job runs once";

    // The user power-cycles the unit, which comes back in DFU mode, and presses Update again.
    device->clearFaults();
    // After that stay-away reset the unit returns in DFU mode, so this job must write the image
    // without being able to reset into it.
    device->plugIn();
    recorder = {};
    ASSERT_EQ (runJob (file), Ko40FirmwareUpdate::started);
    EXPECT_EQ (recorder.results, std::vector<int> { 0 });
    EXPECT_EQ (device->getReceivedImage(), padded());
    // Header bytes 0x01, 0x30 give release 0x0130.
    EXPECT_EQ (releaseOf (*device), 0x0130);

    // A unit that refused a block stays in DFU mode with its error set; trying again clears it.
    const auto next = writeImage (300, { 'K', 'O', '4', '0', 0x01, 0x40 });
    device->failDownloadAtBlock (2);
    recorder = {};
    ASSERT_EQ (runJob (next), Ko40FirmwareUpdate::started);
    ASSERT_EQ (recorder.results, std::vector<int> { -1 });
    ASSERT_TRUE (device->isInDfuMode());

    // With the injected failure removed, the retry starts from DFU mode with the earlier error
    // still set and must still write the whole image.
    device->clearFaults();
    recorder = {};
    ASSERT_EQ (runJob (next), Ko40FirmwareUpdate::started);
    EXPECT_EQ (recorder.results, std::vector<int> { 0 }) << job->getFailureReason();
    EXPECT_EQ (device->getReceivedImage(), padded());
    EXPECT_EQ (releaseOf (*device), 0x0140);
}

TEST_F (FirmwareJobTest, FilesThatAreNotFirmwareStartNothing)
{
    writeImage (100, {}, "image.BIN");
    writeImage (100, {}, "image.txt");
    writeImage (100, {}, "image.bin.old");
    // A directory with a .bin name counts as no such file, like a missing one.
    folder.getFile().getChildFile ("folder.bin").createDirectory();

    struct Case
    {
        const char* name;
        int code;
    };
    const Case cases[] = {
        { "missing.bin", Ko40FirmwareUpdate::noSuchFile },
        { "folder.bin", Ko40FirmwareUpdate::noSuchFile },
        { "image.BIN", Ko40FirmwareUpdate::notAFirmwareFile },
        { "image.txt", Ko40FirmwareUpdate::notAFirmwareFile },
        { "image.bin.old", Ko40FirmwareUpdate::notAFirmwareFile },
    };

    for (const auto& [name, code] : cases)
    {
        SCOPED_TRACE (name);
        const auto file = folder.getFile().getChildFile (name);
        // The static check returns the same code that program returns below for each name: the
        // suffix must be exactly ".bin", so ".BIN" and ".bin.old" are refused.
        EXPECT_EQ (Ko40FirmwareUpdate::validateFirmwareFile (file), code);
        recorder = {};
        EXPECT_EQ (runJob (file), code);
        // A complete posted by mistake would be delivered here, which is what makes the empty
        // result list meaningful.
        drainMessages();
        EXPECT_EQ (recorder.results, std::vector<int> {}) << "no job, no complete";
        EXPECT_EQ (job->getState(), Ko40FirmwareUpdate::idle);
        EXPECT_FALSE (job->isThreadRunning());
    }
    // Across all five names, not a single transfer went out.
    EXPECT_TRUE (wire().empty());
    EXPECT_FALSE (device->isInDfuMode());
}

TEST_F (FirmwareJobTest, ListenersJoiningLeavingAndDeletingTheJob)
{
    // One that joins at 40 percent is told 40 at once, then hears the rest.
    Recorder late;
    Recorder* const lateListener = &late;
    struct Joiner : public Ko40FirmwareUpdate::Listener
    {
        void progressUpdate (int percent) override
        {
            // The second check makes sure the job is still at 40. Lockstep delivers each report
            // before the next transfer, so the late listener joins at 40.
            if (percent == 40 && job->getProgress() == 40)
                job->addListener (late);
        }
        Ko40FirmwareUpdate* job = nullptr;
        Ko40FirmwareUpdate::Listener* late = nullptr;
    } joiner;

    job = std::make_unique<Ko40FirmwareUpdate>();
    joiner.job = job.get();
    joiner.late = lateListener;
    // A null listener is dropped rather than stored and called.
    job->addListener (nullptr); // ignored
    job->addListener (&joiner);
    job->addListener (&recorder);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ (job->program (writeImage (1000).getFullPathName(), Ko40Ids::vendorId, Ko40Ids::productId), 0);
    EXPECT_TRUE (TestHelpers::pumpUntil ([this]
                                         { return ! recorder.results.empty(); },
                                         20000));
    ::testing::internal::GetCapturedStdout();
    // Joining tells the late listener the current 40 at once; it then hears each later report,
    // without a second 40.
    EXPECT_EQ (late.heard, (std::vector<int> { 40, 46, 53, 60, 66, 73, 80, 86, 93, 100 }));
    EXPECT_EQ (late.results, std::vector<int> { 0 });

    // A listener that deletes the job on hearing the end: later listeners are not called, and
    // nothing of the job is touched after it is gone.
    // Listeners are called from the last added; whichever hears the end first deletes the job.
    Recorder first, second;
    first.onComplete = second.onComplete = [this]
    { job.reset(); };
    job = std::make_unique<Ko40FirmwareUpdate>();
    job->addListener (&first);
    job->addListener (&second);
    // Removing and re-adding makes second the last added, so it is called first.
    job->removeListener (&second);
    job->addListener (&second);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ (job->program (writeImage (100).getFullPathName(), Ko40Ids::vendorId, Ko40Ids::productId), 0);
    // The wait is on the job being deleted rather than on a result, because either recorder may be
    // the one that hears the end.
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return job == nullptr; },
                                         20000));
    ::testing::internal::GetCapturedStdout();
    // Any second complete that had been posted would arrive here, before the count is checked.
    drainMessages();
    EXPECT_EQ (first.results.size() + second.results.size(), 1u) << "the list stops when its job is gone";
    EXPECT_EQ (backend.getInitCount(), 0);
}

TEST_F (FirmwareJobTest, DeletingARunningJobWaitsForItsThread)
{
    // Off, because the test thread blocks in wait and reset instead of pumping messages; with
    // lockstep on, the job's thread would stall up to 10 s after each transfer.
    lockstep.lockstep = false;
    juce::WaitableEvent waiting;
    // Runs at the first sleep, the wait after the reset into DFU mode. It signals the test, then
    // spins until the thread is asked to exit, so the job is stopped before any block.
    duringSleep = [&]
    {
        waiting.signal();
        // The wait for re-enumeration lasts until the job is told to stop.
        while (! juce::Thread::currentThreadShouldExit())
            juce::Thread::sleep (1);
    };

    job = std::make_unique<Ko40FirmwareUpdate>();
    job->addListener (&recorder);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ (job->program (writeImage (1000).getFullPathName(), Ko40Ids::vendorId, Ko40Ids::productId), 0);
    ASSERT_TRUE (waiting.wait (10000));
    // reset stops the thread and waits for it; capture ends afterwards, so nothing the thread
    // prints escapes into the test log.
    job.reset();
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ (backend.getInitCount(), 0) << "the thread closed USB before the job was gone";
    // rfind from position 0 matches only at the start of a line, so this looks for any block
    // download line.
    for (const auto& line : wire())
        EXPECT_NE (line.rfind ("OUT 21 01 ", 0), 0u) << "no block went out after the stop: " << line;
    drainMessages();
    EXPECT_TRUE (recorder.results.empty()) << "no report of a job that is gone";
}

TEST_F (FirmwareJobTest, TheJobEndsWhenTheUnitIsBackInItsApplicationAndSaysWhenItIsNot)
{
    struct Case
    {
        const char* name;
        std::function<void (VirtualKo40&)> fault;
        int sleeps; // of 100 ms after the restart, each followed by a look; -1: it never comes back
        int result;
        const char* reason;
    };

    // Only the restart-from-DFU request fails, with LIBUSB_ERROR_PIPE; all other requests pass the
    // filter.
    const auto refusesTheRestart = [] (VirtualKo40& d)
    {
        d.setFaultFilter ([] (uint8_t, uint8_t bRequest, uint16_t, uint16_t, uint16_t)
                          { return bRequest == XMOS_DFU_RESETFROMDFU; });
        d.failTransfers (LIBUSB_ERROR_PIPE);
    };

    // Each starts from a unit an interrupted update left in DFU mode, which gets no reset into it.
    const Case cases[] = {
        { "back after 0.3 s", nullptr, 3, 0, "" },
        { "never back", nullptr, -1, -1, "The whole firmware was written, but the Ko40 did not come back. Power-cycle the unit to start the new firmware." },
        { "refuses the restart", refusesTheRestart, 0, -1, "The whole firmware was written, but the Ko40 stayed in firmware update mode. Power-cycle the unit to start the new firmware." },
    };

    const auto file = writeImage (300, { 'K', 'O', '4', '0', 0x01, 0x30 });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        device->clearFaults();
        device->plugIn();
        device->setRelease (0x0112);
        device->handleControlTransfer (0x21, XMOS_DFU_RESETINTODFU, 0, VirtualKo40::dfuInterfaceInApplicationMode, nullptr, 0);
        ASSERT_TRUE (device->isInDfuMode());
        if (c.fault)
            c.fault (*device);
        // A unit that should be found at the first look is never held away.
        device->setStaysAwayAfterReset (c.sleeps != 0);
        int away = c.sleeps;
        // away counts down once per sleep: starting at 3, the unit is plugged in at the third
        // sleep. Starting at -1 it never reaches 0, so the job gives up after 100 sleeps of 100
        // ms. Starting at 0, no sleep happens because the restart is refused.
        duringSleep = [&]
        {
            if (--away == 0)
                device->plugIn();
        };
        sleeps.clear();
        trace.clear();
        recorder = {};

        ASSERT_EQ (runJob (file), Ko40FirmwareUpdate::started);

        EXPECT_EQ (recorder.results, std::vector<int> { c.result });
        EXPECT_EQ (job->getFailureReason(), c.reason);
        // A release is reported only when the unit came back.
        EXPECT_EQ (job->getReleaseAfterUpdate(), c.result == 0 ? 0x0130 : 0);
        EXPECT_EQ (device->getReceivedImage(), padded()) << "the whole image is in, whatever came after";
        const auto lines = wire();
        ASSERT_FALSE (lines.empty());
        EXPECT_EQ (lines.front(), factory) << "no reset into the mode the unit is in";
        // The refused restart shows as the f3 request ending in -9.
        EXPECT_EQ (lines.back(), c.fault ? "OUT 21 f3 0000 0000 0 - -9" : backToApplication);
        EXPECT_EQ (sleeps, std::vector<int> (c.sleeps < 0 ? 100 : (size_t) c.sleeps, 100)) << "looked for every 100 ms, for 10 s at most";
    }
}

//==============================================================================
namespace
{
class FirmwareUpdateCommandTest : public ::testing::Test
{
protected:
    // Runs the command-line entry point with "ko40ctl --virtual-device <command> <path>". The
    // callback receives the virtual device the command creates; it is kept for inspection after
    // run returns, and prepare can set faults on it before anything is sent.
    int run (const juce::File& file, std::function<void (VirtualKo40&)> prepare, std::string& out, std::string& errors, const char* command = "firmware-update")
    {
        const std::string path = file.getFullPathName().toStdString();
        const char* argv[] = { "ko40ctl", "--virtual-device", command, path.c_str() };
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = Ko40Ctl::run (4, argv, [&] (const std::shared_ptr<VirtualKo40>& d)
                                         {
                                             device = d;
                                             if (prepare)
                                                 prepare (*d); });
        errors = ::testing::internal::GetCapturedStderr();
        out = ::testing::internal::GetCapturedStdout();
        return status;
    }

    // Clears the DFU sleep hook after each test so none carries into the next.
    void TearDown() override { dfu_set_sleep_function (nullptr); }

    std::shared_ptr<VirtualKo40> device;
    TestHelpers::TemporaryFolder folder;
};
} // namespace

TEST_F (FirmwareUpdateCommandTest, ReportsProgressAndTheOutcome)
{
    const auto file = folder.getFile().getChildFile ("ko40.bin");
    const std::vector<uint8_t> bytes { 'K', 'O', '4', '0', 0x01, 0x20, 1, 2, 3, 4 };
    // replaceWithData suits this file because its data is not empty.
    file.replaceWithData (bytes.data(), bytes.size());

    std::string out, errors;
    EXPECT_EQ (run (file, nullptr, out, errors), 0) << errors;
    // The warning must be the very first output, at offset 0.
    EXPECT_EQ (out.find ("Playing and recording through the Ko40 stop during the update"), 0u) << "said before it starts: " << out;
    EXPECT_NE (out.find ("Firmware update: 100%\n"), std::string::npos) << out;
    // Header bytes 0x01, 0x20 appear as release 1.2.0.
    EXPECT_NE (out.find ("Firmware update complete: the Ko40 is back with release 1.2.0.\n"), std::string::npos) << out;
    EXPECT_EQ (releaseOf (*device), 0x0120);
    EXPECT_FALSE (device->isInDfuMode());

    EXPECT_EQ (run (
                   file, [] (VirtualKo40& d)
                   { d.failDownloadAtBlock (0); },
                   out,
                   errors),
               1);
    // A refused block 0 ends with status 1, and the reason follows the "ko40ctl: firmware update
    // failed: " prefix on standard error.
    EXPECT_NE (errors.find ("ko40ctl: firmware update failed: The Ko40 refused block 0 of the firmware (DFU status 3)."), std::string::npos) << errors;
    EXPECT_EQ (out.find ("complete"), std::string::npos) << out;
    EXPECT_TRUE (device->isInDfuMode());

    const auto upper = folder.getFile().getChildFile ("ko40.BIN");
    file.copyFileTo (upper);
    // The name is refused before any USB work, so the status is 1 and nothing is printed about
    // playing.
    EXPECT_EQ (run (upper, nullptr, out, errors), 1);
    EXPECT_NE (errors.find ("is not a firmware image: its name must end in \".bin\""), std::string::npos) << errors;
    EXPECT_EQ (out.find ("Playing and recording"), std::string::npos) << "nothing starts: " << out;
    EXPECT_FALSE (device->isInDfuMode()) << "never touched";
}

TEST_F (FirmwareUpdateCommandTest, BothWritingCommandsEndOnlyWithTheKo40BackAndSaySoWhenItIsNot)
{
    const auto file = folder.getFile().getChildFile ("ko40.bin");
    const std::vector<uint8_t> bytes { 'K', 'O', '4', '0', 0x01, 0x30, 1, 2, 3, 4 };
    file.replaceWithData (bytes.data(), bytes.size());

    struct Case
    {
        const char* command;
        bool staysAway;
        int status;
        const char* said; // on standard error for dfu-write, else on standard output
    };

    // An update an earlier run left unfinished: the unit is in DFU mode, and leaves at the restart.
    for (const auto& c : { Case { "firmware-update", false, 0, "Firmware update complete: the Ko40 is back with release 1.3.0.\n" },
                           Case { "firmware-update", true, 1, "ko40ctl: firmware update failed: The whole firmware was written, but the Ko40 did not come back. Power-cycle the unit to start the new firmware.\n" },
                           Case { "dfu-write", false, 0, "Firmware written; the Ko40 is back with release 1.3.0.\n" },
                           Case { "dfu-write", true, 1, "ko40ctl: the firmware is written, but the Ko40 did not come back; power-cycle it to start the new firmware\n" } })
    {
        SCOPED_TRACE (std::string (c.command) + (c.staysAway ? ", stays away" : ""));
        std::string out, errors;
        EXPECT_EQ (run (
                       file, [&] (VirtualKo40& d)
                       {
                           // Puts the unit in DFU mode before the command runs, as an earlier
                           // unfinished update would leave it.
                           d.handleControlTransfer (0x21, XMOS_DFU_RESETINTODFU, 0, VirtualKo40::dfuInterfaceInApplicationMode, nullptr, 0);
                           d.setStaysAwayAfterReset (c.staysAway); },
                       out,
                       errors,
                       c.command),
                   c.status);
        // dfu-write always reports on standard error; firmware-update uses it only when it fails.
        const auto& said = std::string (c.command) == "dfu-write" || c.status != 0 ? errors : out;
        EXPECT_NE (said.find (c.said), std::string::npos) << said;
        // A unit that stays away ends disconnected, and in every case it is not in DFU mode.
        EXPECT_EQ (device->isConnected(), ! c.staysAway);
        EXPECT_FALSE (device->isInDfuMode());
    }
}
