#include "TestHelpers.h"
#include "USB/DeviceIds.h"
#include "USB/DfuRequests.h"
#include "Update/Ko40FirmwareUpdate.h"
#include "UsbfsHarness.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
struct Recorder : public Ko40FirmwareUpdate::Listener
{
    void complete (int result) override { results.push_back (result); }
    std::vector<int> results;
};

uint16_t releaseOf (const VirtualKo40& device)
{
    const auto descriptor = device.getDeviceDescriptor();
    return (uint16_t) (descriptor[12] | (descriptor[13] << 8));
}

/** The release a host reads from the enumerated device, or -1 when there is none. */
int enumeratedRelease()
{
    if (usb::getBackend().init() < 0)
        return -1;

    int release = -1;
    usb::DeviceDescriptor descriptor;
    if (const auto found = usb::findDevice (0, Ko40Ids::vendorId, Ko40Ids::productId); found != nullptr && found->getDeviceDescriptor (descriptor) == 0)
        release = descriptor.bcdDevice;
    usb::getBackend().exit();
    return release;
}

/** The firmware job on the real libusb backend, with the device served through usbfs. */
class LibUsbFirmwareJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        usb::setBackend (nullptr);
        usb::setTraceSink (&trace);
        // The harness re-enumerates the device inside the reset request itself: nothing to wait for.
        dfu_set_sleep_function ([] (int) {});

        image.resize (1000);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = (uint8_t) (i * 7 + 1);
        const uint8_t header[] = { 'K', 'O', '4', '0', 0x01, 0x20 };
        std::copy (std::begin (header), std::end (header), image.begin());

        file = folder.getFile().getChildFile ("ko40.bin");
        std::ofstream (file.getFullPathName().toStdString(), std::ios::binary).write ((const char*) image.data(), (std::streamsize) image.size());
    }

    void TearDown() override
    {
        dfu_set_sleep_function (nullptr);
        usb::setTraceSink (nullptr);
    }

    /** Runs a fresh job to its end; the wire it put out is in `trace`. */
    void runJob()
    {
        trace.clear();
        recorder = {};
        job = std::make_unique<Ko40FirmwareUpdate>();
        job->addListener (&recorder);
        ::testing::internal::CaptureStdout();
        ASSERT_EQ (job->program (file.getFullPathName(), Ko40Ids::vendorId, Ko40Ids::productId), Ko40FirmwareUpdate::started);
        EXPECT_TRUE (TestHelpers::pumpUntil ([this]
                                             { return ! recorder.results.empty(); },
                                             30000));
        ::testing::internal::GetCapturedStdout();
        job->removeListener (&recorder);
    }

    std::vector<uint8_t> padded() const
    {
        auto bytes = image;
        bytes.resize ((image.size() + 63) / 64 * 64);
        return bytes;
    }

    UsbfsHarness harness;
    usb::MemoryTrace trace;
    TestHelpers::TemporaryFolder folder;
    juce::File file;
    std::vector<uint8_t> image;
    Recorder recorder;
    std::unique_ptr<Ko40FirmwareUpdate> job;
};
} // namespace

TEST_F (LibUsbFirmwareJobTest, TheWholeJobRunsThroughLibusbAcrossBothReEnumerations)
{
    // The same job on the virtual bus, for the wire it is meant to put out.
    std::vector<std::string> throughVirtualBus;
    {
        VirtualUsbBackend virtualBus;
        const auto twin = virtualBus.plug();
        usb::setBackend (&virtualBus);
        runJob();
        usb::setBackend (nullptr);
        ASSERT_EQ (recorder.results, std::vector<int> { 0 });
        throughVirtualBus = trace.transfers();
    }

    const auto ko40 = std::make_shared<VirtualKo40>();
    ko40->setRelease (0x0111);
    harness.add (ko40);
    runJob();

    EXPECT_EQ (recorder.results, std::vector<int> { 0 });
    EXPECT_EQ (job->getState(), Ko40FirmwareUpdate::finished);
    EXPECT_EQ (job->getFailureReason(), "");

    // Found again after the reset into DFU mode (at its DFU interface 0), every block taken, and
    // the reset back sent on the interface looked up after the re-enumeration.
    EXPECT_EQ (trace.transfers(), throughVirtualBus);
    EXPECT_EQ (ko40->getReceivedImage(), padded());
    EXPECT_TRUE (ko40->wasRevertedToFactory());

    EXPECT_FALSE (ko40->isInDfuMode());
    EXPECT_EQ (releaseOf (*ko40), 0x0120);
    EXPECT_EQ (enumeratedRelease(), 0x0120) << "back on the bus in application mode with the image's release";
}

TEST_F (LibUsbFirmwareJobTest, AFailureEndsTheJobWithNothingSentAfterItAndUsbLetGo)
{
    struct Case
    {
        const char* name;
        std::function<void (VirtualKo40&)> fault;
        const char* lastRecord; // the failed request, the last thing on the wire
        const char* reason;
        bool inDfuMode, revertedToFactory, connected;
    };

    // Three transfers go before the first block (the reset into DFU mode, the one to the factory
    // image and a status read), then two for each block.
    const Case cases[] = {
        { "reset into DFU mode refused", [] (VirtualKo40& d)
          { d.failTransfers (LIBUSB_ERROR_PIPE); },
          "OUT 21 f2 0000 0003 0 - -9",
          "The Ko40 did not restart in firmware update mode, so nothing was written to it.",
          false,
          false,
          true },
        { "stays away after the reset", [] (VirtualKo40& d)
          { d.setStaysAwayAfterReset (true); },
          "OUT 21 f2 0000 0003 0 - 0",
          "The Ko40 did not come back in firmware update mode.",
          true,
          false,
          false },
        { "DFU status error", [] (VirtualKo40& d)
          { d.failDownloadAtBlock (3); },
          "IN a1 03 0000 0000 6 030500000a00 6",
          "The Ko40 refused block 3 of the firmware (DFU status 3).",
          true,
          true,
          true },
        { "unplugged", [] (VirtualKo40& d)
          { d.unplugAfterTransfers (3 + 2 * 7); },
          " -4",
          "The Ko40 did not take block 7 of the firmware (the Ko40 left the bus).",
          true,
          true,
          false },
        { "stops answering", [] (VirtualKo40& d)
          { d.failTransfers (LIBUSB_ERROR_TIMEOUT, -1, 3 + 2 * 5); },
          " -7",
          "The Ko40 did not take block 5 of the firmware (the Ko40 stopped answering).",
          true,
          true,
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto ko40 = std::make_shared<VirtualKo40>();
        const auto port = harness.add (ko40);
        c.fault (*ko40);

        runJob();

        EXPECT_EQ (recorder.results, std::vector<int> { -1 });
        EXPECT_EQ (job->getState(), Ko40FirmwareUpdate::failed);
        EXPECT_TRUE (job->getFailureReason().startsWith (c.reason)) << job->getFailureReason();
        const auto wire = trace.transfers();
        ASSERT_FALSE (wire.empty());
        EXPECT_TRUE (juce::String (wire.back()).endsWith (c.lastRecord)) << wire.back() << "\nnothing goes out after the failure";

        EXPECT_EQ (ko40->isInDfuMode(), c.inDfuMode) << "never restarted after a failure";
        EXPECT_EQ (ko40->wasRevertedToFactory(), c.revertedToFactory);
        EXPECT_TRUE (ko40->getReceivedImage().empty());
        EXPECT_EQ (ko40->isConnected(), c.connected);

        // The job let go of the device: another claim of its interface 0 through libusb succeeds.
        ko40->clearFaults();
        ko40->plugIn();
        ASSERT_EQ (usb::getBackend().init(), 0);
        std::unique_ptr<usb::DeviceHandle> handle;
        const auto found = usb::findDevice (0, Ko40Ids::vendorId, Ko40Ids::productId);
        ASSERT_NE (found, nullptr);
        ASSERT_EQ (found->open (handle), 0);
        EXPECT_EQ (handle->claimInterface (0), 0);
        handle.reset();
        usb::getBackend().exit();

        harness.remove (port);
    }
}

TEST_F (LibUsbFirmwareJobTest, AUnitTheSoundDriverHoldsIsUpdatedThroughItsDfuInterfaceAndGoesBackToTheDriver)
{
    const auto ko40 = std::make_shared<VirtualKo40>();
    ko40->setHeldBySoundDriver (true);
    ko40->setRelease (0x0111);
    harness.add (ko40);

    runJob();
    EXPECT_EQ (recorder.results, std::vector<int> { 0 }) << job->getFailureReason();
    EXPECT_EQ (releaseOf (*ko40), 0x0120);

    // The reset went to the DFU interface, claimed first; nothing was claimed on a request's behalf.
    const auto lines = trace.lines();
    const auto claim = std::find (lines.begin(), lines.end(), "# claim 3 0");
    const auto reset = std::find (lines.begin(), lines.end(), "OUT 21 f2 0000 0003 0 - 0");
    EXPECT_LT (claim, reset);
    EXPECT_NE (reset, lines.end());
    EXPECT_EQ (ko40->withHost ([] (LinuxUsbHost& host)
                               { return host.getUnclaimedUses(); }),
               0);

    // Back in application mode, with the driver's card, as after any plug-in.
    harness.releaseClosedFiles();
    EXPECT_TRUE (ko40->withHost ([] (LinuxUsbHost& host)
                                 { return host.soundCardIsWhole(); }));
}
