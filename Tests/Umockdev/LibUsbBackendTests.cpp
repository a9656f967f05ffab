/*
 * Runs the protocol through real libusb against a virtual Ko40 served by the usbfs harness. It
 * checks three things: the enumerated descriptors agree with the device's own bytes, the same
 * calls put the same wire traffic and device state out as through the virtual backend, and udev
 * arrival and removal events reach a detection listener once each.
 */
#include "TestHelpers.h"
#include "USB/DeviceDetection.h"
#include "USB/DeviceIds.h"
#include "USB/MonitorControllerRequests.h"
#include "USB/UsbMixer.h"
#include "UsbfsHarness.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <gtest/gtest.h>

namespace
{
/** The same requests, made once through real libusb and once through the virtual backend,
        must put the same bytes on the wire and leave the device in the same state. */
std::vector<std::string> connectAndWork (VirtualKo40& device)
{
    // The sink is set before connecting, so the connection's own traffic is part of the compared
    // record.
    usb::MemoryTrace trace;
    usb::setTraceSink (&trace);

    EXPECT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), 0);
    // The button is pressed before the dim read, so get_monitor_controller_dim must return 1 on
    // both backends.
    device.pressButton (VirtualKo40::Button::dim);
    usb_mixer_set_value (0, 7, -6.0);
    usb_mixsel_set_state (0, 3, 5);
    usb_set_aud_channel_map (2, 37);
    set_monitor_controller_dim_atten (-20.0);
    EXPECT_EQ (get_monitor_controller_dim(), 1);
    set_clock_source (CLOCK_ADAT);
    unsigned char meters[64] = {};
    EXPECT_EQ (usb_mixer_mem_get (0, 0, meters), 64);
    EXPECT_STREQ (usb_mixer_get_input_name (0, 3), "DAW - DAW 6");
    usb_mixer_disconnect();

    // The trace is local, so it is detached before returning; otherwise later transfers would be
    // recorded into a destroyed object.
    usb::setTraceSink (nullptr);
    return trace.transfers();
}

struct Recorder : public DeviceDetection::Listener
{
    void added (int version) override { events.push_back ("added " + std::to_string (version)); }
    void removed() override { events.push_back ("removed"); }
    std::vector<std::string> events;
};
} // namespace

class LibUsbBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears any virtual backend, so usb::getBackend() talks to the harness through libusb.
        usb::setBackend (nullptr);
        ko40 = std::make_shared<VirtualKo40>();
        // The path is kept so a test can later unplug this first unit by name.
        path = harness.add (ko40);
    }

    UsbfsHarness harness;
    std::shared_ptr<VirtualKo40> ko40;
    std::string path;
};

TEST_F (LibUsbBackendTest, EnumeratesAndReadsTheDescriptors)
{
    auto& backend = usb::getBackend();
    ASSERT_EQ (backend.init(), 0);

    usb::DeviceList list;
    // Other devices may be listed, so the loop picks by vendor and product; if several match, the
    // last one wins.
    ASSERT_GE (backend.getDeviceList (list), 1);
    std::shared_ptr<usb::Device> found;
    for (auto& device : list)
    {
        usb::DeviceDescriptor d;
        if (device->getDeviceDescriptor (d) == 0 && d.idVendor == Ko40Ids::vendorId && d.idProduct == Ko40Ids::productId)
            found = device;
    }
    ASSERT_NE (found, nullptr);

    usb::DeviceDescriptor descriptor;
    ASSERT_EQ (found->getDeviceDescriptor (descriptor), 0);
    // 0x0112 is the default release; detection later reports it as the decimal 274.
    EXPECT_EQ (descriptor.bcdDevice, 0x0112);

    // libusb's own parse of the configuration agrees with ours of the same bytes.
    usb::ConfigDescriptor fromLibusb, fromBytes;
    ASSERT_EQ (found->getActiveConfigDescriptor (fromLibusb), 0);
    const auto bytes = ko40->getConfigDescriptor();
    // The raw bytes the device serves are parsed by the program's own parser, giving a second
    // reading to set beside libusb's.
    ASSERT_TRUE (usb::parseConfigDescriptor (bytes.data(), bytes.size(), fromBytes));
    ASSERT_EQ (fromLibusb.interfaces.size(), 4u);
    ASSERT_EQ (fromLibusb.interfaces.size(), fromBytes.interfaces.size());
    for (size_t i = 0; i < fromLibusb.interfaces.size(); ++i)
    {
        EXPECT_EQ (fromLibusb.interfaces[i][0].bInterfaceClass, fromBytes.interfaces[i][0].bInterfaceClass);
        EXPECT_EQ (fromLibusb.interfaces[i][0].extra, fromBytes.interfaces[i][0].extra) << i;
    }
    EXPECT_EQ (fromLibusb.interfaces[3][0].bInterfaceClass, 0xFE);

    std::unique_ptr<usb::DeviceHandle> handle;
    ASSERT_EQ (found->open (handle), 0);
    unsigned char product[64] = {};
    EXPECT_EQ (handle->getStringDescriptorAscii (2, product, sizeof (product)), 4);
    EXPECT_STREQ ((const char*) product, "Ko40");
    EXPECT_EQ (handle->claimInterface (3), 0);
    // The configuration has only 4 interfaces, so interface 7 is not found.
    EXPECT_EQ (handle->claimInterface (7), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ (handle->releaseInterface (3), 0);
    // Released in reverse order of acquisition: handle, device list, then the exit matching the
    // init above.
    handle.reset();
    list.clear();
    backend.exit();
}

TEST_F (LibUsbBackendTest, ProtocolSendsTheSameBytesAsThroughTheVirtualBackend)
{
    // Runs first, while SetUp's null backend is still in place; the state is captured before the
    // twin run.
    const auto throughLibusb = connectAndWork (*ko40);
    const auto libusbState = ko40->getState();

    VirtualUsbBackend virtualBus;
    auto twin = virtualBus.plug();
    usb::setBackend (&virtualBus);
    const auto throughVirtual = connectAndWork (*twin);
    // Restored so the fixture's libusb path is the default again after the comparison.
    usb::setBackend (nullptr);

    // A lower bound keeps two empty or truncated traces from passing as equal.
    EXPECT_GT (throughLibusb.size(), 250u);
    EXPECT_EQ (throughLibusb, throughVirtual);
    EXPECT_EQ (libusbState.nodes, twin->getState().nodes);
    EXPECT_EQ (libusbState.audioMap, twin->getState().audioMap);
    EXPECT_EQ (libusbState.clockPin, 3);
    EXPECT_EQ (libusbState.dimAttenuation, -20.0);
}

TEST_F (LibUsbBackendTest, ArrivalAndRemovalThroughUdevEvents)
{
    Recorder recorder;
    auto detection = std::make_unique<DeviceDetection> (Ko40Ids::vendorId, Ko40Ids::productId);
    detection->addListener (&recorder);
    detection->run();
    // run() reports the unit already present, with release 0x0112 = 274.
    EXPECT_EQ (recorder.events, std::vector<std::string> { "added 274" });

    // A second unit waits while the first is reported, and leaves unremarked.
    VirtualKo40::Options options;
    options.release = 0x0120;
    options.serial = "KO40-0002";
    const auto second = harness.add (std::make_shared<VirtualKo40> (options));
    // The pause gives udev time to deliver the second unit's events; the count stays at 1 because
    // a unit is already being reported.
    TestHelpers::pumpFor (300);
    EXPECT_EQ (recorder.events.size(), 1u);
    harness.remove (second);
    TestHelpers::pumpFor (300);
    EXPECT_EQ (recorder.events.size(), 1u);
    EXPECT_TRUE (detection->devicePresent());

    // Back again, it waits; the first one leaving hands over to it.
    harness.add (std::make_shared<VirtualKo40> (options));
    TestHelpers::pumpFor (300);
    // Unplugging the first unit is what lets the waiting second one be reported.
    harness.remove (path);
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return recorder.events.size() >= 3; }));
    EXPECT_EQ (recorder.events[1], "removed");
    // The second unit's release, 0x0120, is 288.
    EXPECT_EQ (recorder.events[2], "added 288");
    EXPECT_TRUE (detection->devicePresent());

    TestHelpers::pumpFor (200);
    EXPECT_EQ (recorder.events.size(), 3u) << "each change reported once";
    detection.reset();
}
