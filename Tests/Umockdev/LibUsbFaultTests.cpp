#include "TestHelpers.h"
#include "USB/DeviceDetection.h"
#include "USB/DeviceIds.h"
#include "USB/HalvornInterface.h"
#include "USB/MonitorControllerRequests.h"
#include "USB/UsbMixer.h"
#include "UsbfsHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
struct Recorder : public DeviceDetection::Listener
{
    void added (int) override { events.push_back ("added"); }
    void removed() override { events.push_back ("removed"); }
    std::vector<std::string> events;
};

int millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return (int) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
}

/** Faults of the device as the program meets them through real libusb: a device that stops
    answering, and one that is unplugged, then plugged in again. */
class LibUsbFaultTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        usb::setBackend (nullptr);
        usb::setTraceSink (&trace);
        ko40 = std::make_shared<VirtualKo40>();
        harness.add (ko40);
    }

    void TearDown() override
    {
        usb_mixer_disconnect();
        usb::setTraceSink (nullptr);
    }

    /** The connection the panel makes, through the interface controller; -1 when it fails. */
    int connectInterface()
    {
        ::testing::internal::CaptureStderr();
        const int result = interface.connect();
        stderrText = ::testing::internal::GetCapturedStderr();
        return result;
    }

    /** A connection that works: the models hold what the device holds. */
    void expectAWorkingConnection()
    {
        ASSERT_EQ (connectInterface(), 0) << stderrText;
        EXPECT_EQ (interface.getNumChannels(), 16);
        EXPECT_EQ (usb_mixsel_get_state (0, 0), 14);
        EXPECT_STREQ (usb_mixer_get_input_name (0, 3), "AUD - Digi 2");
        EXPECT_EQ (usb_mixer_set_value (0, 7, -6.0), 0);
        EXPECT_EQ (ko40->getState().nodes[7], -6.0);
        interface.disconnect();
    }

    /** How many transfers ended with this result. */
    size_t countEndingWith (int result) const
    {
        const auto ending = " " + std::to_string (result);
        size_t count = 0;
        for (const auto& record : trace.transfers())
            count += juce::String (record).endsWith (ending) ? 1 : 0;
        return count;
    }

    UsbfsHarness harness;
    std::shared_ptr<VirtualKo40> ko40;
    usb::MemoryTrace trace;
    HalvornInterface interface;
    std::string stderrText;
};
} // namespace

TEST_F (LibUsbFaultTest, ATransferToASilentDeviceEndsAtItsTimeOutAndAnUnplugEndsItAtOnce)
{
    ASSERT_EQ (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId), 0);

    // libusb cancels the transfer at its time-out and reaps it cancelled.
    trace.clear();
    ko40->setUnresponsive (true);
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (get_monitor_controller_dim(), -1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_LT (millisecondsSince (start), (int) usb::controlTimeoutMs + 5000) << "no longer than its time-out";
    EXPECT_EQ (trace.transfers(), std::vector<std::string> { "IN a1 01 0500 3600 1 - -7" });

    // The handle still works once the device answers again.
    ko40->setUnresponsive (false);
    ko40->pressButton (VirtualKo40::Button::dim);
    EXPECT_EQ (get_monitor_controller_dim(), 1);

    // A device unplugged while it holds a transfer ends that transfer, not its time-out.
    trace.clear();
    const int answered = ko40->getTransferCount();
    ko40->failTransfers (LIBUSB_ERROR_TIMEOUT, -1);
    std::thread unplugger ([this, answered]
                           {
                               while (ko40->getTransferCount() == answered)
                                   std::this_thread::sleep_for (std::chrono::milliseconds (1));
                               ko40->unplug(); });
    unsigned char meters[64] = {};
    EXPECT_EQ (usb_mixer_mem_get (0, 0, meters), LIBUSB_ERROR_NO_DEVICE);
    unplugger.join();
    EXPECT_EQ (usb_mixer_mem_get (0, 1, meters), LIBUSB_ERROR_NO_DEVICE) << "nothing more goes to a device that has left";
    usb_mixer_disconnect();

    ko40->clearFaults();
    ko40->plugIn();
    expectAWorkingConnection();
}

TEST_F (LibUsbFaultTest, ASilentDeviceFailsTheConnectionAtItsFirstTimeOut)
{
    struct Case
    {
        const char* name;
        std::function<void()> fault;
    };
    const Case cases[] = {
        { "silent from the start", [this]
          { ko40->setUnresponsive (true); } },
        { "silent half-way through the walk", [this]
          { ko40->failTransfers (LIBUSB_ERROR_TIMEOUT, -1, 100); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        trace.clear();
        c.fault();

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ (connectInterface(), -1);
        EXPECT_LT (millisecondsSince (start), (int) usb::controlTimeoutMs + 5000) << "one time-out waited, not one for every request";
        EXPECT_EQ (interface.getConnectionStatus(), 0);
        EXPECT_EQ (usb_mixers, nullptr);
        EXPECT_EQ (devh, nullptr);

        // Nothing is sent after the transfer that timed out.
        const auto wire = trace.transfers();
        ASSERT_FALSE (wire.empty());
        EXPECT_TRUE (juce::String (wire.back()).endsWith (" -7")) << wire.back();
        EXPECT_EQ (countEndingWith (LIBUSB_ERROR_TIMEOUT), 1u);

        ko40->clearFaults();
        expectAWorkingConnection();
    }
}

TEST_F (LibUsbFaultTest, AnUnplugDuringTheConnectionFailsItAndAReplugConnectsAgain)
{
    // The walk reads the strings, the routing tables, the mixer's 96 node ranges and values,
    // then the 16 selector states: an unplug in each part.
    for (int answered : { 3, 40, 150, 255 })
    {
        SCOPED_TRACE (answered);
        trace.clear();
        ko40->unplugAfterTransfers (answered);

        EXPECT_EQ (connectInterface(), -1);
        EXPECT_EQ (interface.getConnectionStatus(), 0);
        EXPECT_EQ (usb_mixers, nullptr);
        EXPECT_EQ (devh, nullptr);
        EXPECT_FALSE (ko40->isConnected());
        EXPECT_EQ (countEndingWith (LIBUSB_ERROR_NO_DEVICE), 1u) << "the walk stops at the departure";

        ko40->plugIn();
        expectAWorkingConnection();
    }
}

TEST_F (LibUsbFaultTest, AnUnplugDuringMeteringIsReportedAndTheReplugMetersAgain)
{
    // The panel's arrangement: the arrival watcher keeps libusb's events flowing on the message
    // thread while the interface polls the meters there.
    Recorder recorder;
    DeviceDetection detection (Ko40Ids::vendorId, Ko40Ids::productId);
    detection.addListener (&recorder);
    detection.run();
    ASSERT_EQ (recorder.events, std::vector<std::string> { "added" });

    const auto metersShow = [this] (double dB)
    {
        return TestHelpers::pumpUntil ([this, dB]
                                       {
                                           auto* channel = interface.getChannelModel (2);
                                           return channel != nullptr && std::abs (channel->getMeterValue() - dB) <= 1.0; });
    };

    ko40->setInputSignal (2, -20.0);
    ASSERT_EQ (connectInterface(), 0);
    ASSERT_TRUE (metersShow (-20.0));

    // The device leaves in the middle of a poll: nothing more is sent to it, the polls stop and
    // the controller says so once.
    int lost = 0;
    interface.onDeviceLost = [&lost]
    { ++lost; };
    ::testing::internal::CaptureStderr();
    ko40->unplugAfterTransfers (1);
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return recorder.events.size() == 2; }));
    TestHelpers::pumpFor (300);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ (recorder.events.back(), "removed");
    EXPECT_EQ (countEndingWith (LIBUSB_ERROR_NO_DEVICE), 1u);
    EXPECT_FALSE (interface.isResponding());
    EXPECT_EQ (lost, 1);
    interface.disconnect(); // as the main controller does when it hears of the removal

    ko40->setInputSignal (2, -6.0);
    ko40->plugIn();
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return recorder.events.size() == 3; }));
    EXPECT_EQ (recorder.events.back(), "added");
    ASSERT_EQ (connectInterface(), 0) << stderrText;
    EXPECT_TRUE (metersShow (-6.0));
    interface.disconnect();
}

TEST_F (LibUsbFaultTest, ASilentDeviceInUseCostsOneTimeOutAndIsAskedBrieflyUntilItAnswers)
{
    // The panel's arrangement: the controller's loss makes the watcher count the unit as gone
    // and ask it, with a short question, until it answers.
    Recorder recorder;
    DeviceDetection detection (Ko40Ids::vendorId, Ko40Ids::productId);
    detection.addListener (&recorder);
    detection.run();
    ASSERT_EQ (connectInterface(), 0) << stderrText;
    interface.onDeviceLost = [&detection]
    { juce::MessageManager::callAsync ([&detection]
                                       { detection.deviceStoppedAnswering(); }); };

    trace.clear();
    ::testing::internal::CaptureStderr();
    ko40->setUnresponsive (true);
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return recorder.events.size() == 2; }));
    EXPECT_EQ (recorder.events.back(), "removed");
    interface.disconnect(); // as the main controller does when it hears of the removal

    // While it stays silent only the device descriptor is asked for, each question ended by
    // libusb at its time-out.
    TestHelpers::pumpFor (2500);
    ::testing::internal::GetCapturedStderr();
    const auto wire = trace.transfers();
    ASSERT_GE (wire.size(), 3u);
    EXPECT_TRUE (juce::String (wire[0]).endsWith (" -7")) << wire[0];
    for (size_t i = 1; i < wire.size(); ++i)
        EXPECT_EQ (wire[i], "IN 80 06 0100 0000 18 - -7");

    ko40->setUnresponsive (false);
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return recorder.events.size() == 3; }));
    EXPECT_EQ (recorder.events.back(), "added");
    expectAWorkingConnection();
}
