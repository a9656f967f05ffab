#include "VirtualDevice/LinuxUsbHost.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace
{
// The Ko40's interfaces in application mode: control, two streams, DFU.
const std::vector<LinuxUsbHost::Interface> ko40Interfaces { { 0, 1, 1 }, { 1, 1, 2 }, { 2, 1, 2 }, { 3, 0xFE, 1 } };

const int us = 0, them = 0; // two programs' open files
} // namespace

TEST (LinuxUsbHost, UsbfsLetsARequestThroughOnlyToAnInterfaceTheProgramHoldsOrCanClaim)
{
    struct Case
    {
        const char* name;
        uint8_t bmRequestType;
        uint16_t wIndex;
        int heldByDriver; // result with the sound driver bound
        int free; // result with nothing bound, and whether usbfs claimed on the way
        bool claimedSilently;
    };

    const Case cases[] {
        { "class request to interface 0", 0x21, 0x3c00, -EBUSY, 0, true },
        { "class read from interface 0", 0xa1, 0x3c00, -EBUSY, 0, true },
        { "standard request to interface 0", 0x81, 0x0000, -EBUSY, 0, true },
        { "class request to the DFU interface", 0x21, 0x0003, 0, 0, true },
        { "vendor request to interface 0", 0x41, 0x0000, 0, 0, false },
        { "standard request to the device", 0x80, 0x0000, 0, 0, false },
        { "class request to the device", 0x20, 0x0000, 0, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const bool loaded : { true, false })
        {
            LinuxUsbHost host;
            host.deviceArrived (ko40Interfaces, loaded);
            EXPECT_EQ (host.checkControlRequest (c.bmRequestType, c.wIndex, &us), loaded ? c.heldByDriver : c.free);
            EXPECT_EQ (host.getUnclaimedUses(), c.claimedSilently ? 1 : 0);
        }
    }

    // Once claimed, by us and not by another program, requests go through without a word.
    LinuxUsbHost host;
    host.deviceArrived (ko40Interfaces, false);
    ASSERT_EQ (host.claim (0, &us), 0);
    EXPECT_EQ (host.checkControlRequest (0x21, 0x3c00, &us), 0);
    EXPECT_EQ (host.checkControlRequest (0x21, 0x3c00, &them), -EBUSY);
    EXPECT_EQ (host.getUnclaimedUses(), 1);
}

TEST (LinuxUsbHost, TheDriversCardHangsOffInterfaceZero)
{
    LinuxUsbHost host;
    host.deviceArrived (ko40Interfaces, true);
    ASSERT_TRUE (host.soundCardIsWhole());
    std::string driver;
    EXPECT_EQ (host.getDriver (0, driver), 0);
    EXPECT_EQ (driver, "snd-usb-audio");
    EXPECT_EQ (host.getDriver (3, driver), -ENODATA) << "the DFU interface is no driver's";
    EXPECT_EQ (host.claim (0, &us), -EBUSY);
    EXPECT_EQ (host.connect (0), -EBUSY);

    // Letting go of interface 0 takes the card down; its streams stay bound to the dead card.
    EXPECT_EQ (host.disconnect (0), 0);
    EXPECT_FALSE (host.getCards().back().live);
    EXPECT_TRUE (host.heldBySoundDriver (1) && host.heldBySoundDriver (2));
    EXPECT_EQ (host.connect (1), -EBUSY);

    // A new probe now finds the streams taken: a card without them.
    EXPECT_EQ (host.connect (0), 1);
    EXPECT_TRUE (host.getCards().back().streams.empty());
    EXPECT_FALSE (host.soundCardIsWhole());

    // With the streams let go first, the next probe takes them.
    EXPECT_EQ (host.disconnect (0), 0);
    EXPECT_EQ (host.disconnect (1), 0);
    EXPECT_EQ (host.disconnect (2), 0);
    EXPECT_EQ (host.disconnect (2), -ENODATA);
    EXPECT_EQ (host.connect (2), 0) << "the driver binds control interfaces only";
    EXPECT_EQ (host.connect (0), 1);
    EXPECT_TRUE (host.soundCardIsWhole());

    // Disconnect-and-claim, except from usbfs: takes a driver's interface, not another program's.
    EXPECT_EQ (host.disconnectClaim (1, &us, LinuxUsbHost::disconnectClaimExceptDriver, "usbfs"), 0);
    EXPECT_EQ (host.disconnectClaim (1, &them, LinuxUsbHost::disconnectClaimExceptDriver, "usbfs"), -EBUSY);
    EXPECT_EQ (host.claimedBy (1), &us);

    // Closing releases the claims and binds nothing.
    host.closed (&us);
    EXPECT_EQ (host.claimedBy (1), nullptr);
    EXPECT_FALSE (host.heldBySoundDriver (1));
}
