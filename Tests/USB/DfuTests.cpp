#include "TestHelpers.h"
#include "USB/DeviceIds.h"
#include "USB/DfuRequests.h"
#include "VirtualDeviceFixture.h"

#include <juce_core/juce_core.h>

namespace
{
class DfuTest : public VirtualDeviceTest
{
protected:
    void SetUp() override
    {
        VirtualDeviceTest::SetUp();
        dfu_set_sleep_function ([this] (int seconds)
                                {
                                        sleeps.push_back (seconds);
                                        if (duringSleep)
                                            duringSleep(); });
    }

    void TearDown() override
    {
        close_usb();
        dfu_set_sleep_function (nullptr);
        VirtualDeviceTest::TearDown();
    }

    juce::File writeImage (size_t size)
    {
        std::vector<uint8_t> bytes (size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = (uint8_t) (i * 7 + 1);
        image = bytes;
        auto file = folder.getFile().getChildFile ("ko40.bin");
        juce::FileOutputStream out (file);
        out.setPosition (0);
        out.truncate();
        if (! bytes.empty())
            out.write (bytes.data(), bytes.size());
        return file;
    }

    /** Prepares the device as the update job does: open, DFU mode, factory image. */
    void prepare()
    {
        ASSERT_EQ (init_usb(), 0);
        ASSERT_EQ (find_usb_device (0, Ko40Ids::vendorId, Ko40Ids::productId), 0);
        EXPECT_EQ (XMOS_DFU_IF, VirtualKo40::dfuInterfaceInApplicationMode);
        ASSERT_EQ (enter_dfu_mode (Ko40Ids::vendorId, Ko40Ids::productId), 0);
        EXPECT_EQ (XMOS_DFU_IF, 0) << "looked up again after re-enumeration";
        ASSERT_EQ (revert_to_factory(), 0);
    }

    std::vector<int> sleeps;
    std::function<void()> duringSleep;
    std::vector<uint8_t> image;
    TestHelpers::TemporaryFolder folder;
};
} // namespace

TEST_F (DfuTest, ImagesGoInPaddedBlocksAndTheDeviceReceivesThemWhole)
{
    struct Case
    {
        size_t size;
        int fullBlocks;
        bool padded;
    };

    for (auto [size, fullBlocks, padded] : { Case { 130, 2, true }, Case { 128, 2, false }, Case { 0, 0, false } })
    {
        SCOPED_TRACE (size);
        const auto previousImage = device->getReceivedImage();
        const auto file = writeImage (size);
        sleeps.clear();
        prepare();
        clearWire();

        ::testing::internal::CaptureStdout();
        EXPECT_EQ (write_dfu_image (file.getFullPathName().toRawUTF8()), 0);
        const auto printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ (exit_dfu_mode(), 0);
        close_usb();

        std::vector<std::string> expected;
        auto padded64 = image;
        padded64.resize ((size + 63) / 64 * 64);
        const int blocks = fullBlocks + (padded ? 1 : 0);
        for (int block = 0; block < blocks; ++block)
        {
            const std::vector<uint8_t> data (padded64.begin() + block * 64, padded64.begin() + block * 64 + 64);
            char header[64];
            std::snprintf (header, sizeof (header), "OUT 21 01 %04x 0000 64 ", block);
            expected.push_back (header + usb::toHex (data.data(), data.size()) + " 64");
            expected.push_back ("IN a1 03 0000 0000 6 000500000500 6");
        }

        if (size == 0)
        {
            // Nothing was downloaded, so the device refuses to end an image.
            expected.push_back ("OUT 21 01 0000 0000 0 - -9");
            expected.push_back ("IN a1 03 0000 0000 6 0f0500000a00 6");
        }
        else
        {
            expected.push_back ("OUT 21 01 0000 0000 0 - 0");
            expected.push_back ("IN a1 03 0000 0000 6 000500000200 6");
        }
        expected.push_back ("OUT 21 f3 0000 0000 0 - 0");

        EXPECT_EQ (wire(), expected);
        EXPECT_EQ (device->getReceivedImage(), size == 0 ? previousImage : padded64) << "an empty image completes no download";
        EXPECT_EQ (sleeps, (std::vector<int> { 10, 2 }));
        EXPECT_TRUE (device->wasRevertedToFactory());
        EXPECT_FALSE (device->isInDfuMode()) << "back in application mode";
        EXPECT_NE (printed.find ("... Downloading image ("), std::string::npos);
        EXPECT_NE (printed.find ("... Download complete\n"), std::string::npos);
    }
}

TEST_F (DfuTest, ResetsUseTheDfuInterfaceOfEachMode)
{
    prepare();
    const auto lines = trace.transfers();
    EXPECT_EQ (lines, (std::vector<std::string> { "OUT 21 f2 0000 0003 0 - 0", "OUT 21 f1 0000 0000 0 - 0" }));
    EXPECT_TRUE (device->isInDfuMode());
}

TEST_F (DfuTest, StatusReportsAFailedBlock)
{
    const auto file = writeImage (192);
    device->failDownloadAtBlock (1);
    prepare();
    clearWire();
    write_dfu_image (file.getFullPathName().toRawUTF8());
    EXPECT_EQ (wire()[3], "IN a1 03 0000 0000 6 030500000a00 6");
}

TEST_F (DfuTest, FailuresOnTheWayIntoDfuMode)
{
    // No device at all.
    backend.unplug (*device);
    ASSERT_EQ (init_usb(), 0);
    EXPECT_EQ (find_usb_device (0, Ko40Ids::vendorId, Ko40Ids::productId), -1);
    close_usb();

    // The device does not come back after its reset.
    device->plugIn();
    device->setStaysAwayAfterReset (true);
    ASSERT_EQ (init_usb(), 0);
    ASSERT_EQ (find_usb_device (0, Ko40Ids::vendorId, Ko40Ids::productId), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (enter_dfu_mode (Ko40Ids::vendorId, Ko40Ids::productId), -1);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "Could not find/open device\n");
    close_usb();

    // Someone else holds the DFU interface when it comes back.
    device->clearFaults();
    device->plugIn();
    std::unique_ptr<usb::DeviceHandle> other;
    duringSleep = [&]
    {
        usb::DeviceList list;
        backend.getDeviceList (list);
        ASSERT_EQ (list.size(), 1u);
        ASSERT_EQ (list[0]->open (other), 0);
        ASSERT_EQ (other->claimInterface (0), 0);
        duringSleep = nullptr;
    };
    ASSERT_EQ (init_usb(), 0);
    ASSERT_EQ (find_usb_device (0, Ko40Ids::vendorId, Ko40Ids::productId), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (enter_dfu_mode (Ko40Ids::vendorId, Ko40Ids::productId), -1);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "Error claiming interface 0\n");
    other.reset();
}

TEST_F (DfuTest, MissingImageFileIsReported)
{
    prepare();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (write_dfu_image ("/nonexistent/ko40.bin"), -1);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "Error: Failed to open input data file.\n");
}

TEST_F (DfuTest, EveryRequestCarriesItsOwnFields)
{
    prepare();
    clearWire();

    unsigned char state = 0xEE, upload[64] = {};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ (dfu_getState (0, &state), 1);
    EXPECT_EQ (dfu_clrStatus (0), 0);
    EXPECT_EQ (dfu_abort (0), 0);
    EXPECT_EQ (dfu_upload (0, 0, 64, upload), 0);
    EXPECT_EQ (xmos_dfu_save_state (0), 0);
    EXPECT_EQ (xmos_dfu_restore_state (0), 0);
    EXPECT_LT (dfu_detach (0, 1000), 0) << "a device already in DFU mode refuses to detach";
    EXPECT_EQ (xmos_dfu_resetdevice(), 0);
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "Save state command sent\nRestore state command sent\n");

    EXPECT_EQ (state, 2) << "dfuIDLE";
    EXPECT_EQ (wire(), (std::vector<std::string> {
                           "IN a1 05 0000 0000 1 02 1",
                           "OUT 21 04 0000 0000 0 - 0",
                           "OUT 21 06 0000 0000 0 - 0",
                           "IN a1 02 0000 0000 64 - 0",
                           "OUT 21 f5 0000 0000 0 - 0",
                           "OUT 21 f6 0000 0000 0 - 0",
                           "OUT 21 00 03e8 0000 0 - -9",
                           "OUT 21 f0 0000 0000 0 - 0",
                       }));
    EXPECT_FALSE (device->isInDfuMode()) << "a reset boots the application";
}
