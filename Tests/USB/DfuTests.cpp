/*
 * Drives the update routines (init_usb, find_usb_device, enter_dfu_mode, image checks and writes,
 * return_to_application) against the fixture's virtual Ko40. Each test checks the exact control
 * transfers in `wire()`, the waits requested and the text printed to stdout or stderr. The fixture
 * swaps the sleep function for a recorder, so no real time passes, and `duringSleep` can change
 * the unit between the waits and the looks that follow them. The calls follow the order the update
 * job uses: init, find, enter DFU mode, write, leave. TearDown closes the device and restores
 * sleeping for every test.
 */
#include "TestHelpers.h"
#include "USB/DeviceIds.h"
#include "USB/DfuRequests.h"
#include "VirtualDeviceFixture.h"

#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
class DfuTest : public VirtualDeviceTest
{
protected:
    void SetUp() override
    {
        VirtualDeviceTest::SetUp();
        // Each wait is recorded instead of slept. The optional hook runs during it, so a test can
        // replug the unit or take its interface exactly between two looks.
        dfu_set_sleep_function ([this] (int milliseconds)
                                {
                                        sleeps.push_back (milliseconds);
                                        if (duringSleep)
                                            duringSleep(); });
    }

    void TearDown() override
    {
        // The device is closed before the sleep function is restored, because closing may still go
        // through it.
        close_usb();
        dfu_set_sleep_function (nullptr);
        VirtualDeviceTest::TearDown();
    }

    // Writes a `size`-byte image of values i*7+1, truncated to a byte, so neighbouring blocks
    // differ. The bytes are kept in `image` for comparison.
    juce::File writeImage (size_t size)
    {
        std::vector<uint8_t> bytes (size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = (uint8_t) (i * 7 + 1);
        image = bytes;
        auto file = folder.getFile().getChildFile ("ko40.bin");
        juce::FileOutputStream out (file);
        // The same file is reused across cases: rewinding and truncating drops a longer earlier
        // image.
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
        // Before the reset the DFU interface is the application-mode one. After re-enumeration it
        // has to be looked up again, and is 0.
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

    // Padding cases: 130 bytes is 2 full blocks plus 2 bytes padded to a third, 128 is exactly 2,
    // and 1 byte is a single padded block.
    for (auto [size, fullBlocks, padded] : { Case { 130, 2, true }, Case { 128, 2, false }, Case { 1, 0, true } })
    {
        SCOPED_TRACE (size);
        const auto file = writeImage (size);
        sleeps.clear();
        prepare();
        clearWire();

        ::testing::internal::CaptureStdout();
        EXPECT_EQ (write_dfu_image (file.getFullPathName().toRawUTF8()), 0);
        const auto printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ (exit_dfu_mode(), 0);
        close_usb();

        // The state is read first: a unit left in its error state would be cleared.
        std::vector<std::string> expected { "IN a1 03 0000 0000 6 000500000200 6" };
        auto padded64 = image;
        // Rounds up to whole 64-byte blocks: (130 + 63) / 64 * 64 = 192, which is three blocks
        // with the last 62 bytes zero.
        padded64.resize ((size + 63) / 64 * 64);
        const int blocks = fullBlocks + (padded ? 1 : 0);
        for (int block = 0; block < blocks; ++block)
        {
            const std::vector<uint8_t> data (padded64.begin() + block * 64, padded64.begin() + block * 64 + 64);
            char header[64];
            // Each block's number goes in the request's value field, as the header's %04x shows.
            // Each block is followed by a status read.
            std::snprintf (header, sizeof (header), "OUT 21 01 %04x 0000 64 ", block);
            expected.push_back (header + usb::toHex (data.data(), data.size()) + " 64");
            expected.push_back ("IN a1 03 0000 0000 6 000500000500 6");
        }

        // After the last block, a zero-length download ends the transfer, then the state is read
        // and the reset leaves DFU mode.
        expected.push_back ("OUT 21 01 0000 0000 0 - 0");
        expected.push_back ("IN a1 03 0000 0000 6 000500000200 6");
        expected.push_back ("OUT 21 f3 0000 0000 0 - 0");

        EXPECT_EQ (wire(), expected);
        EXPECT_EQ (device->getReceivedImage(), padded64);
        EXPECT_EQ (sleeps, std::vector<int> { 100 }) << "back inside its reset, it is found at the first look, 100 ms after it";
        EXPECT_TRUE (device->wasRevertedToFactory());
        EXPECT_FALSE (device->isInDfuMode()) << "back in application mode";
        EXPECT_NE (printed.find ("... Downloading image ("), std::string::npos);
        EXPECT_NE (printed.find ("... Download complete\n"), std::string::npos);
    }
}

// prepare() sends the reset into DFU mode to index 3, the application-mode DFU interface. The
// factory revert then goes to index 0, the DFU interface after re-enumeration.
TEST_F (DfuTest, ResetsUseTheDfuInterfaceOfEachMode)
{
    prepare();
    const auto lines = trace.transfers();
    EXPECT_EQ (lines, (std::vector<std::string> { "OUT 21 f2 0000 0003 0 - 0", "OUT 21 f1 0000 0000 0 - 0" }));
    EXPECT_TRUE (device->isInDfuMode());
}

TEST_F (DfuTest, AWriteAskedToStopSendsNoFurtherBlock)
{
    const auto file = writeImage (300);
    std::vector<unsigned char> bytes;
    std::string why;
    // 300 bytes pass the check and make five blocks after padding. The stop callback decides how
    // many of them go out.
    ASSERT_EQ (dfu_check_image (file.getFullPathName().toRawUTF8(), bytes, why), DFU_IMAGE_OK);
    prepare();
    clearWire();

    std::vector<int> written;
    int block = -1, detail = -1;
    // The stop callback turns true once two blocks are reported written. The write checks it
    // before each block, so block 2 is never sent and `block` names it.
    EXPECT_EQ (dfu_write_image (
                   bytes, [&] (int n)
                   { written.push_back (n); },
                   [&]
                   { return written.size() == 2; },
                   block,
                   detail),
               DFU_WRITE_STOPPED);
    EXPECT_EQ (written, (std::vector<int> { 0, 1 }));
    EXPECT_EQ (block, 2);
    // One state read, then two blocks each followed by a status read: 1 + 2 × 2 = 5 transfers.
    EXPECT_EQ (wire().size(), 1u + 2 * 2) << "the state read, then two blocks with their status";
}

TEST_F (DfuTest, StatusReportsAFailedBlock)
{
    const auto file = writeImage (192);
    // The 192-byte image is three full blocks, and the unit rejects block 1.
    device->failDownloadAtBlock (1);
    prepare();
    clearWire();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (write_dfu_image (file.getFullPathName().toRawUTF8()), -1);
    ::testing::internal::GetCapturedStderr();
    const auto lines = wire();
    // State read, block 0 and its status, block 1 and its failed status make five transfers. Block
    // 2 must not follow.
    ASSERT_EQ (lines.size(), 5u) << "nothing after the refused block";
    EXPECT_EQ (lines[4], "IN a1 03 0000 0000 6 030500000a00 6");
}

TEST_F (DfuTest, FailuresOnTheWayIntoDfuMode)
{
    // No device at all.
    backend.unplug (*device);
    ASSERT_EQ (init_usb(), 0);
    EXPECT_EQ (find_usb_device (0, Ko40Ids::vendorId, Ko40Ids::productId), -1);
    close_usb();

    // The device does not come back after its reset: looked for every 100 ms, for 10 s.
    device->plugIn();
    device->setStaysAwayAfterReset (true);
    ASSERT_EQ (init_usb(), 0);
    ASSERT_EQ (find_usb_device (0, Ko40Ids::vendorId, Ko40Ids::productId), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (enter_dfu_mode (Ko40Ids::vendorId, Ko40Ids::productId), DFU_ERROR_NOT_BACK);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "Could not find/open device\n");
    // One hundred waits of 100 ms each give the 10 s search limit, with a look after each wait.
    EXPECT_EQ (sleeps, std::vector<int> (100, 100));
    close_usb();

    // Someone else holds the DFU interface when it comes back.
    const auto backInItsApplication = [this]
    {
        device->clearFaults();
        device->plugIn();
        device->handleControlTransfer (0x21, XMOS_DFU_RESETDEVICE, 0, 0, nullptr, 0);
    };
    backInItsApplication();
    device->setStaysAwayAfterReset (true);
    std::unique_ptr<usb::DeviceHandle> other;
    // On the first wait the unit comes back and another handle claims interface 0, so our claim
    // fails. The hook then clears itself so it runs only once.
    duringSleep = [&]
    {
        device->plugIn();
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
    EXPECT_EQ (enter_dfu_mode (Ko40Ids::vendorId, Ko40Ids::productId), DFU_ERROR_NOT_OPENED);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "Error claiming interface 0\n");
    other.reset();
    close_usb();

    // The device refuses the reset and stays in its application, whose interface 0 is the audio
    // control interface: nothing claims it or goes to it, and it is not waited for.
    backInItsApplication();
    // Every transfer now stalls, so the reset into DFU mode is refused.
    device->failTransfers (LIBUSB_ERROR_PIPE);
    ASSERT_EQ (init_usb(), 0);
    ASSERT_EQ (find_usb_device (0, Ko40Ids::vendorId, Ko40Ids::productId), 0);
    clearWire();
    sleeps.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (enter_dfu_mode (Ko40Ids::vendorId, Ko40Ids::productId), DFU_ERROR_MODE_UNCHANGED);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "Device did not enter DFU mode\n");
    // The single reset request is recorded with its failed result. Nothing is sent to interface 0
    // afterwards.
    EXPECT_EQ (wire(), std::vector<std::string> { "OUT 21 f2 0000 0003 0 - -9" });
    EXPECT_TRUE (sleeps.empty());
    // Interface 0 can still be claimed, so the failed attempt left it unclaimed.
    int probe = 0;
    EXPECT_EQ (device->claimInterface (0, &probe), LIBUSB_SUCCESS);
}

TEST_F (DfuTest, TheWaysIntoAndOutOfDfuModeLookForTheDeviceUntilItIsBack)
{
    struct Case
    {
        const char* name;
        bool startsInDfuMode;
        int sleepsIntoDfu, sleepsBack; // of 100 ms, each followed by a look; it is back in the last
        std::vector<std::string> resets;
    };

    // A unit left in DFU mode refuses the reset into it: it is used as it is.
    const Case cases[] = {
        { "back at once", false, 1, 1, { "OUT 21 f2 0000 0003 0 - 0", "OUT 21 f3 0000 0000 0 - 0" } },
        { "back after 0.3 s and 0.5 s", false, 3, 5, { "OUT 21 f2 0000 0003 0 - 0", "OUT 21 f3 0000 0000 0 - 0" } },
        { "already in DFU mode", true, 0, 2, { "OUT 21 f3 0000 0000 0 - 0" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        device->clearFaults();
        device->plugIn();
        // Puts the unit into the case's starting mode by sending it the matching reset directly.
        device->handleControlTransfer (0x21, c.startsInDfuMode ? XMOS_DFU_RESETINTODFU : XMOS_DFU_RESETDEVICE, 0, c.startsInDfuMode ? VirtualKo40::dfuInterfaceInApplicationMode : 0, nullptr, 0);
        // The changed release lets the test check that return_to_application reads it from the
        // unit once it is back.
        device->setRelease (0x0125);
        // With one look the unit returns by itself. With more, it stays away until the hook plugs
        // it in on the last wait.
        device->setStaysAwayAfterReset (c.sleepsIntoDfu > 1);
        int away = c.sleepsIntoDfu;
        // Counts the waits down and replugs on the last one. For example, 3 for "back after 0.3 s"
        // gives waits of 100, 100 and 100 ms, and the unit is found on the third look.
        duringSleep = [&]
        {
            if (--away == 0)
                device->plugIn();
        };
        sleeps.clear();
        clearWire();

        ASSERT_EQ (init_usb(), 0);
        ASSERT_EQ (find_usb_device (0, Ko40Ids::vendorId, Ko40Ids::productId), 0);
        ::testing::internal::CaptureStdout();
        ASSERT_EQ (enter_dfu_mode (Ko40Ids::vendorId, Ko40Ids::productId), 0);
        EXPECT_EQ (XMOS_DFU_IF, 0);
        EXPECT_EQ (sleeps, std::vector<int> ((size_t) c.sleepsIntoDfu, 100));

        sleeps.clear();
        // The same counter is reused for the way back, with the case's second count.
        away = c.sleepsBack;
        device->setStaysAwayAfterReset (c.sleepsBack > 1);
        int release = 0;
        EXPECT_EQ (return_to_application (Ko40Ids::vendorId, Ko40Ids::productId, release), 0);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ (release, 0x0125) << "as it reports itself when it is back";
        EXPECT_EQ (sleeps, std::vector<int> ((size_t) c.sleepsBack, 100));
        EXPECT_EQ (wire(), c.resets);
        EXPECT_FALSE (device->isInDfuMode());
        close_usb();
    }
}

// On every failure `release` must keep its -1. The number of waits shows whether the unit was
// searched for: 100 looks when it stays away or does not answer, none when it stalls.
TEST_F (DfuTest, AUnitThatDoesNotComeBackFromDfuModeIsSaidToBeAwayOrStillThere)
{
    struct Case
    {
        const char* name;
        std::function<void()> fault;
        int result;
        size_t sleeps; // of 100 ms, each followed by a look
    };

    // A stall is the unit's refusal: it stays in DFU mode, and one look at once says so.
    const Case cases[] = {
        { "stays away", [this]
          { device->setStaysAwayAfterReset (true); },
          DFU_ERROR_NOT_BACK,
          100 },
        { "refuses the restart", [this]
          { device->failTransfers (LIBUSB_ERROR_PIPE); },
          DFU_ERROR_MODE_UNCHANGED,
          0 },
        { "does not answer the restart", [this]
          { device->failTransfers (LIBUSB_ERROR_TIMEOUT); },
          DFU_ERROR_MODE_UNCHANGED,
          100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        device->clearFaults();
        device->plugIn();
        ::testing::internal::CaptureStdout();
        ASSERT_EQ (init_usb(), 0);
        ASSERT_EQ (find_usb_device (0, Ko40Ids::vendorId, Ko40Ids::productId), 0);
        ASSERT_EQ (enter_dfu_mode (Ko40Ids::vendorId, Ko40Ids::productId), 0);
        ::testing::internal::GetCapturedStdout();

        c.fault();
        sleeps.clear();
        int release = -1;
        EXPECT_EQ (return_to_application (Ko40Ids::vendorId, Ko40Ids::productId, release), c.result);
        EXPECT_EQ (release, -1);
        EXPECT_EQ (sleeps, std::vector<int> (c.sleeps, 100));
        close_usb();
    }
}

TEST_F (DfuTest, MissingImageFileIsReported)
{
    prepare();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (write_dfu_image ("/nonexistent/ko40.bin"), -1);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "Error: Failed to open input data file.\n");
}

TEST_F (DfuTest, ImagesAreCheckedWholeBeforeAnyBlockGoesOut)
{
    const auto root = folder.getFile();
    // Makes a sparse file of the given size, so the multi-megabyte cases cost no real disk space.
    const auto sized = [&] (const char* name, juce::int64 size)
    { return TestHelpers::sparseFile (root.getChildFile (name), size).getFullPathName().toStdString(); };
    const auto fifo = root.getChildFile ("fifo").getFullPathName().toStdString();
    // A FIFO is neither a folder nor a regular file, so it exercises the second "not a file"
    // reason.
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);

    struct Case
    {
        std::string path;
        int result;
        const char* why;
    };
    // The limit is 65536 blocks × 64 bytes = 4194304 bytes, so one byte over it and 10 MiB are
    // both refused.
    const Case cases[] = {
        { root.getChildFile ("missing.bin").getFullPathName().toStdString(), DFU_IMAGE_UNREADABLE, "cannot open the file (No such file or directory)" },
        { root.getFullPathName().toStdString(), DFU_IMAGE_NOT_A_FILE, "it is a folder, not a file" },
        { fifo, DFU_IMAGE_NOT_A_FILE, "it is not a regular file" },
        { sized ("empty.bin", 0), DFU_IMAGE_EMPTY, "the file is empty" },
        { sized ("large.bin", DFU_MAX_IMAGE_SIZE + 1), DFU_IMAGE_TOO_LARGE, "the image is larger than 65536 blocks of 64 bytes (4194304 bytes)" },
        { sized ("huge.bin", 10 * 1024 * 1024), DFU_IMAGE_TOO_LARGE, "the image is larger than 65536 blocks of 64 bytes (4194304 bytes)" },
    };

    prepare();
    const auto previousImage = device->getReceivedImage();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // Prefilled so the test can show a refused check empties the output.
        std::vector<unsigned char> bytes { 1, 2, 3 };
        std::string why;
        EXPECT_EQ (dfu_check_image (c.path.c_str(), bytes, why), c.result);
        EXPECT_EQ (why, c.why);
        EXPECT_TRUE (bytes.empty());

        clearWire();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ (write_dfu_image (c.path.c_str()), -1);
        const auto errors = ::testing::internal::GetCapturedStderr();
        // A refused image prints nothing to stdout and sends nothing, so the check runs before any
        // download starts.
        EXPECT_EQ (::testing::internal::GetCapturedStdout(), "") << "not even the download's heading";
        EXPECT_EQ (errors, c.result == DFU_IMAGE_UNREADABLE ? std::string ("Error: Failed to open input data file.\n") : "Error: Input data file refused: " + std::string (c.why) + ".\n");
        EXPECT_TRUE (wire().empty());
    }
    // The image from prepare() is still the one the unit holds, so no case overwrote it.
    EXPECT_EQ (device->getReceivedImage(), previousImage);

    // The largest image the 16-bit block number can count is taken whole.
    std::vector<unsigned char> bytes;
    std::string why;
    // An image of exactly the limit is accepted and read in full.
    EXPECT_EQ (dfu_check_image (sized ("largest.bin", DFU_MAX_IMAGE_SIZE).c_str(), bytes, why), DFU_IMAGE_OK);
    EXPECT_EQ ((long) bytes.size(), DFU_MAX_IMAGE_SIZE);
    EXPECT_EQ (why, "");
}

TEST_F (DfuTest, EveryRequestCarriesItsOwnFields)
{
    prepare();
    clearWire();

    unsigned char state = 0xEE, upload[64] = {};
    ::testing::internal::CaptureStdout();
    // Each helper is sent once, and the wire list below checks each request's code, value, index
    // and length in turn.
    EXPECT_EQ (dfu_getState (0, &state), 1);
    EXPECT_EQ (dfu_clrStatus (0), 0);
    EXPECT_EQ (dfu_abort (0), 0);
    EXPECT_EQ (dfu_upload (0, 0, 64, upload), 0);
    EXPECT_EQ (xmos_dfu_save_state (0), 0);
    EXPECT_EQ (xmos_dfu_restore_state (0), 0);
    EXPECT_LT (dfu_detach (0, 1000), 0) << "a device already in DFU mode refuses to detach";
    EXPECT_EQ (xmos_dfu_resetdevice(), 0);
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "Save state command sent\nRestore state command sent\n");

    // The state byte was overwritten from 0xEE with the unit's answer.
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

TEST_F (DfuTest, TheResetGoesOnlyToAClaimedDfuInterface)
{
    struct Case
    {
        const char* name;
        bool dfuInterface, heldByAnotherProgram;
        int result;
        const char* message;
    };

    // Nothing reaches the device unless its DFU interface is there and ours: never interface 0.
    for (const auto& c : { Case { "no DFU interface", false, false, DFU_ERROR_NO_INTERFACE, "The device has no DFU interface\n" },
                           Case { "held by another program", true, true, DFU_ERROR_INTERFACE_BUSY, "Error claiming interface 3\n" } })
    {
        SCOPED_TRACE (c.name);
        // The fixture's unit is replaced by one built with or without a runtime DFU interface.
        backend.unplug (*device);
        VirtualKo40::Options options;
        options.dfuRuntimeInterface = c.dfuInterface;
        auto unit = backend.plug (std::make_shared<VirtualKo40> (options));
        if (c.heldByAnotherProgram)
            unit->withHost ([] (LinuxUsbHost& host)
                            { return host.claimForAnotherProgram (VirtualKo40::dfuInterfaceInApplicationMode); });

        ASSERT_EQ (init_usb(), 0);
        ASSERT_EQ (find_usb_device (0, Ko40Ids::vendorId, Ko40Ids::productId), 0);
        // Without the interface, the lookup records DFU_NO_INTERFACE instead of an interface
        // number.
        EXPECT_EQ (XMOS_DFU_IF, c.dfuInterface ? VirtualKo40::dfuInterfaceInApplicationMode : DFU_NO_INTERFACE);

        clearWire();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ (enter_dfu_mode (Ko40Ids::vendorId, Ko40Ids::productId), c.result);
        EXPECT_EQ (::testing::internal::GetCapturedStderr(), c.message);
        // Both refusals happen before any transfer or wait, and the unit stays in its application.
        EXPECT_TRUE (wire().empty());
        EXPECT_TRUE (sleeps.empty());
        EXPECT_FALSE (unit->isInDfuMode());
        close_usb();
        // The new unit becomes the fixture's device, so the next pass unplugs it and later steps
        // act on it.
        device = unit;
    }
}
