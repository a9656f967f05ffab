#pragma once

#include "Model/MonitorControllerModel.h"
#include "Model/SystemModel.h"
#include "USB/HalvornInterface.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <gtest/gtest.h>

/** A connected interface controller on a fresh virtual Ko40, with the wire traced. */
class InterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** The transfer records sent since the last clear. */
    std::vector<std::string> wire() const { return trace.transfers(); }
    void clearWire() { trace.clear(); }

    /** The records of writes only, without the polls' reads. */
    std::vector<std::string> writes() const;

    ChannelStripModel& channel (unsigned int input) { return *interface->getChannelModel (input); }
    MonitorControllerModel& monitor() { return *interface->getMonitorControllerModel(); }
    SystemModel& system() { return *interface->getSystemModel(); }

    /** Replaces the controller with a fresh, connected one (on the same device). */
    void reconnect();

    /** How the models are given their view of the operating system's audio devices. */
    HalvornInterface::AudioDevicesManagerFactory audioDevices;

    VirtualUsbBackend backend;
    std::shared_ptr<VirtualKo40> device;
    usb::MemoryTrace trace;
    std::unique_ptr<HalvornInterface> interface;
};

/** The trace record of a SET CUR request with the given payload. */
std::string setRecord (int cs, int cn, int unit, const std::vector<uint8_t>& data);
/** A level's two wire bytes, low byte first. */
std::vector<uint8_t> levelBytes (double dB);
/** The record of a mixer node write. */
std::string nodeRecord (unsigned int mix, unsigned int input, double dB);
/** The record of an audio-output channel-map write. */
std::string routeRecord (int output, int source);
/** The record of a monitor-controller write. */
std::string monitorRecord (int code, const std::vector<uint8_t>& data);
