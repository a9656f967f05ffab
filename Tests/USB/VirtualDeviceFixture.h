#pragma once

#include "USB/UsbMixer.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <gtest/gtest.h>

/** A virtual Ko40 on a virtual bus, installed under the protocol, with the wire traced. */
class VirtualDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Connects the mixer and forgets the connection's own traffic. */
    void connect();

    /** The transfer records sent since the last clear. */
    std::vector<std::string> wire() const { return trace.transfers(); }
    void clearWire() { trace.clear(); }

    VirtualUsbBackend backend;
    std::shared_ptr<VirtualKo40> device;
    usb::MemoryTrace trace;
};
