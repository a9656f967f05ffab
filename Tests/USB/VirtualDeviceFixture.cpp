/*
 * Sets up each test with a virtual Ko40 plugged into a virtual backend and a traced wire, then
 * tears it down, checking that every backend init was matched by an exit.
 */
#include "VirtualDeviceFixture.h"
#include "USB/DeviceIds.h"

void VirtualDeviceTest::SetUp()
{
    usb::setBackend (&backend);
    usb::setTraceSink (&trace);
    device = backend.plug();
}

void VirtualDeviceTest::TearDown()
{
    usb_mixer_disconnect();
    usb::setTraceSink (nullptr);
    usb::setBackend (nullptr);
    EXPECT_EQ (backend.getInitCount(), 0) << "every init has its exit";
}

void VirtualDeviceTest::connect()
{
    ASSERT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), 0);
    trace.clear();
}
