/*
 * Checks how connecting and single requests behave when the virtual Ko40 fails a transfer,
 * unplugs, stops answering or shortens its answers. Each connection test first makes a clean
 * connection through transferIndexOf to learn where a chosen request falls in the traffic. It then
 * arms the fault at that position and connects again, so the fault lands on that request. The
 * other tests connect first and fault the requests that follow.
 */
#include "USB/DeviceIds.h"
#include "USB/MonitorControllerRequests.h"
#include "VirtualDeviceFixture.h"

#include <algorithm>

namespace
{
/** The position of the first record that starts with `prefix` in a clean connection's traffic. */
int transferIndexOf (VirtualDeviceTest& test, usb::MemoryTrace& trace, const std::string& prefix)
{
    // Cleared so that the returned position counts from this connection's first transfer.
    trace.clear();
    EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), 0);
    usb_mixer_disconnect();
    const auto lines = trace.transfers();
    const auto it = std::find_if (lines.begin(), lines.end(), [&] (const std::string& l)
                                  { return l.rfind (prefix, 0) == 0; });
    // A missing prefix fails the test here, and the returned index is then the size of the trace.
    EXPECT_NE (it, lines.end());
    return (int) (it - lines.begin());
}
} // namespace

using FaultTest = VirtualDeviceTest;

TEST_F (FaultTest, AFailedReadDuringTheWalkIsStoredAsZero)
{
    // Fails only the read of node 0's value during the walk. The connection still succeeds and
    // holds 0.0 for that node, while node 1 keeps the -128.0 it read.
    const int nodeZeroValue = transferIndexOf (*this, trace, "IN a1 01 0000 3c00 2");
    device->failTransfers (LIBUSB_ERROR_IO, 1, nodeZeroValue);

    ASSERT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), 0);
    EXPECT_EQ (usb_mixer_get_value (0, 0), 0.0);
    EXPECT_EQ (usb_mixer_get_value (0, 1), -128.0);
}

TEST_F (FaultTest, UnplugDuringTheWalkFailsTheConnection)
{
    const int firstNodeRead = transferIndexOf (*this, trace, "IN a1 02 0100 3c00");
    // Unplugs twenty transfers into the node walk. The connection fails partway and must leave
    // neither the mixer table nor the device handle behind.
    device->unplugAfterTransfers (firstNodeRead + 20);

    EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), -1);
    EXPECT_EQ (usb_mixers, nullptr);
    EXPECT_EQ (devh, nullptr);
}

TEST_F (FaultTest, ADeviceThatAnswersNoClassRequestIsRefused)
{
    const int firstClassRequest = transferIndexOf (*this, trace, "IN a1");
    // A pipe stall is armed from the first class request, so the connection is refused with a
    // message rather than built in part.
    device->failTransfers (LIBUSB_ERROR_PIPE, -1, firstClassRequest);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), -1);
    EXPECT_NE (::testing::internal::GetCapturedStderr().find ("answers no mixer requests"), std::string::npos);
}

TEST_F (FaultTest, AFirstRequestTheComputerRefusesEndsTheConnectionThere)
{
    // usbfs refuses a request to an interface a driver holds at submission: an I/O error.
    const int firstClassRequest = transferIndexOf (*this, trace, "IN a1");
    device->failTransfers (LIBUSB_ERROR_IO, -1, firstClassRequest);
    // Cleared after the probe so that the count below covers only the refused connection.
    trace.clear();

    ::testing::internal::CaptureStderr();
    EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), -1);
    EXPECT_NE (::testing::internal::GetCapturedStderr().find ("refused the Ko40's mixer requests"), std::string::npos);
    EXPECT_EQ (usb_mixer_connect_refusal(), USB_REFUSAL_REQUESTS_REFUSED);

    const auto lines = wire();
    // Only the first class request goes out. The connection stops there rather than trying the
    // rest.
    EXPECT_EQ (std::count_if (lines.begin(), lines.end(), [] (const std::string& l)
                              { return l.rfind ("IN a1", 0) == 0 || l.rfind ("OUT 21", 0) == 0; }),
               1)
        << "not the other 231";

    // One answered request before it makes a later one a fault of its own, as before.
    device->clearFaults();
    // Failing the second class request instead, after one has been answered, still lets the
    // connection succeed with no refusal recorded.
    device->failTransfers (LIBUSB_ERROR_IO, 1, firstClassRequest + 1);
    EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), 0);
    EXPECT_EQ (usb_mixer_connect_refusal(), USB_REFUSAL_NONE);
}

TEST_F (FaultTest, ADeviceThatStopsAnsweringTimesOut)
{
    connect();
    device->setUnresponsive (true);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ (get_monitor_controller_dim(), -1);
    // -7 is LIBUSB_ERROR_TIMEOUT, and the one read attempted is logged with that code.
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "ERROR :: Error detected in Get request: -7\n");
    EXPECT_EQ (wire(), std::vector<std::string> { "IN a1 01 0500 3600 1 - -7" });
}

TEST_F (FaultTest, AShortMeterReadStillCounts)
{
    connect();
    device->shortenTransfers();
    unsigned char block[64] = {};
    // The short answer gives 63 bytes of the 64-byte block, and the call returns the bytes that
    // came rather than an error.
    EXPECT_EQ (usb_mixer_mem_get (0, 0, block), 63);
}
