/*
 * Checks DeviceDetection against the fixture's virtual USB bus, which starts with one Ko40 plugged
 * in and records arrivals and departures in `trace`. RecordingListener logs each callback as a
 * string and whether every one ran on the JUCE message thread, and `ko40` builds further virtual
 * units with a chosen serial, release and product id. The tests cover the report made inside
 * run(), later events posted to the message thread, one unit reported at a time, a detector
 * destroyed early or from its own callback, the polling fallback, and the probing of a unit that
 * stops answering.
 */
#include "TestHelpers.h"
#include "USB/DeviceDetection.h"
#include "USB/DeviceIds.h"
#include "VirtualDeviceFixture.h"

#include <juce_events/juce_events.h>

namespace
{
struct RecordingListener : public DeviceDetection::Listener
{
    void added (int version) override
    {
        events.push_back ("added " + std::to_string (version));
        // Sticky flag: it only goes from true to false, so one callback off the message thread
        // fails the whole test.
        onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    }

    void removed() override
    {
        events.push_back ("removed");
        onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    }

    std::vector<std::string> events;
    // Starts true so a listener that got no callback at all still passes the thread check.
    bool onMessageThread = true;
};

// Defaults give a Ko40 with release 0x0112. Passing another product id makes a unit the detector
// must ignore.
std::shared_ptr<VirtualKo40> ko40 (const char* serial, uint16_t release = 0x0112, unsigned productId = Ko40Ids::productId)
{
    VirtualKo40::Options options;
    options.serial = serial;
    options.release = release;
    options.productId = (uint16_t) productId;
    return std::make_shared<VirtualKo40> (options);
}

using Events = std::vector<std::string>;
} // namespace

using DeviceDetectionTest = VirtualDeviceTest;

// The fixture's unit is already present, so run() reports it synchronously, before returning, with
// no message pumping.
TEST_F (DeviceDetectionTest, ReportsAPresentDeviceInsideRun)
{
    RecordingListener listener;
    DeviceDetection detection (Ko40Ids::vendorId, Ko40Ids::productId);
    detection.addListener (&listener);
    EXPECT_FALSE (detection.devicePresent());

    ::testing::internal::CaptureStdout();
    detection.run();
    // The message prints vendor and product in decimal, while the trace below shows the same ids
    // in hex (0x1209 = 4617, 0x4b40 = 19264).
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "Halvorn Interface detected (vendor = 4617, product = 19264)\n");
    // Listeners get the release as an int: 0x0112 = 1×256 + 1×16 + 2 = 274.
    EXPECT_EQ (listener.events, Events { "added 274" });
    EXPECT_TRUE (detection.devicePresent());
    EXPECT_EQ (detection.getDeviceVersion(), 0x0112);
    EXPECT_EQ (trace.lines(), std::vector<std::string> { "# arrived 1209:4b40 release 0112" });
    EXPECT_EQ (detection.getVid(), (int) Ko40Ids::vendorId);
    EXPECT_EQ (detection.getPid(), (int) Ko40Ids::productId);
}

TEST_F (DeviceDetectionTest, LaterArrivalsAndRemovalsComeOnTheMessageThread)
{
    // The fixture's unit is removed first, so run() finds nothing and every later event has to
    // come through the message loop.
    backend.unplug (*device);
    RecordingListener listener;
    DeviceDetection detection (Ko40Ids::vendorId, Ko40Ids::productId);
    detection.addListener (&listener);
    detection.run();
    TestHelpers::pumpFor (20);
    EXPECT_TRUE (listener.events.empty());

    // Release 0x0120 reports as 288, which tells this unit apart from the fixture's 274.
    auto second = backend.plug (ko40 ("KO40-0002", 0x0120));
    // Same vendor but product id + 1: this one must never produce an event.
    backend.plug (ko40 ("OTHER", 0x0112, Ko40Ids::productId + 1));
    EXPECT_TRUE (listener.events.empty()) << "delivered later, not inside the plug";
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return listener.events.size() == 1; }));

    // A second Ko40 waits while the first is reported; when the first leaves, it is reported.
    device->plugIn();
    // The replugged fixture unit waits behind the one already reported, so pumping for a while
    // must add nothing.
    TestHelpers::pumpFor (50);
    EXPECT_EQ (listener.events, (Events { "added 288" }));

    // Removing the reported unit gives "removed", and then the waiting fixture unit is reported as
    // "added 274".
    second->unplug();
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return listener.events.size() == 3; }));
    EXPECT_EQ (listener.events, (Events { "added 288", "removed", "added 274" }));
    EXPECT_TRUE (detection.devicePresent());
    EXPECT_TRUE (listener.onMessageThread);
    // The trace records the departure of the 0x0120 unit as its last line.
    EXPECT_EQ (trace.lines().back(), "# left 1209:4b40 release 0120");

    // The one reported leaving, with none left: removed, and nothing more.
    device->unplug();
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return listener.events.size() == 4; }));
    EXPECT_EQ (listener.events.back(), "removed");
    EXPECT_FALSE (detection.devicePresent());

    // Extra pumping shows the other product id never produces an event.
    TestHelpers::pumpFor (50);
    EXPECT_EQ (listener.events.size(), 4u) << "the other product is never reported";
}

// Two matching units are present before run(), and run() emits a single "added" event for them.
TEST_F (DeviceDetectionTest, OfTwoDevicesPresentOneIsReported)
{
    backend.plug (ko40 ("KO40-0002"));
    RecordingListener listener;
    DeviceDetection detection (Ko40Ids::vendorId, Ko40Ids::productId);
    detection.addListener (&listener);
    detection.run();
    EXPECT_EQ (listener.events, (Events { "added 274" }));
}

// The removal is posted while the detector is alive, but the detector is destroyed before the
// message loop runs, so `first` must never see it.
TEST_F (DeviceDetectionTest, DestroyingStopsWatchingAndANewDetectorReportsAgain)
{
    RecordingListener first;
    {
        DeviceDetection detection (Ko40Ids::vendorId, Ko40Ids::productId);
        detection.addListener (&first);
        detection.run();
        device->unplug(); // posted, but the detector is gone before it is delivered
    }
    TestHelpers::pumpFor (50);
    EXPECT_EQ (first.events, Events { "added 274" });

    // The unit is plugged back before a new detector exists. The new detector's run() reports it
    // again.
    device->plugIn();
    TestHelpers::pumpFor (20);
    RecordingListener second;
    DeviceDetection again (Ko40Ids::vendorId, Ko40Ids::productId);
    again.addListener (&second);
    again.run();
    EXPECT_EQ (second.events, Events { "added 274" });
}

namespace
{
/** Deletes its detector from inside the callback, as the firmware gate does. */
struct DeletingListener : public DeviceDetection::Listener
{
    void added (int version) override
    {
        events.push_back ("added " + std::to_string (version));
        // Destroys the detector from inside its own notification, so the detector must not touch
        // its members after calling a listener.
        detection.reset();
    }

    void removed() override
    {
        events.push_back ("removed");
        detection.reset();
    }

    std::unique_ptr<DeviceDetection> detection;
    std::vector<std::string> events;
};
} // namespace

// A second Ko40 is plugged once, before the loop, so both passes start with two matching units
// present.
TEST_F (DeviceDetectionTest, ADetectorCanBeDeletedFromInsideItsOwnCallbacks)
{
    auto second = backend.plug (ko40 ("KO40-0002"));

    for (bool hotplug : { true, false })
    {
        SCOPED_TRACE (hotplug ? "hot-plug" : "polling");
        // The same steps run with hot-plug events and with polling.
        backend.setHotplugSupported (hotplug);

        // Inside run(), with two devices present: the first arrival deletes the detector.
        DeletingListener listener;
        listener.detection = std::make_unique<DeviceDetection> (Ko40Ids::vendorId, Ko40Ids::productId);
        listener.detection->addListener (&listener);
        ::testing::internal::CaptureStdout();
        // The first arrival deletes the detector, so the second unit present must not be reported
        // to the freed object.
        listener.detection->run();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ (listener.detection, nullptr);
        EXPECT_EQ (listener.events, Events { "added 274" });

        // Later, on the message thread: a removal deletes it.
        listener.events.clear();
        RecordingListener other;
        // A RecordingListener absorbs the arrival that run() reports. Only afterwards is the
        // deleting listener attached, so only the later removal reaches it.
        listener.detection = std::make_unique<DeviceDetection> (Ko40Ids::vendorId, Ko40Ids::productId);
        listener.detection->addListener (&other);
        ::testing::internal::CaptureStdout();
        listener.detection->run();
        ::testing::internal::GetCapturedStdout();
        listener.detection->removeListener (&other);
        listener.detection->addListener (&listener);

        // The one reported leaves: the other is not reported to a detector already deleted.
        backend.unplug (*device);
        EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return listener.detection == nullptr; }));
        EXPECT_EQ (listener.events, Events { "removed" });
        TestHelpers::pumpFor (50);

        // The fixture's unit is restored so the next pass starts with two units again.
        backend.plug (device);
    }
}

// With hot-plug unsupported, run() prints the failure and the fallback, then still reports the
// unit found on the bus.
TEST_F (DeviceDetectionTest, WithoutHotPlugTheBusIsPolledAndTheFailureIsSaid)
{
    backend.setHotplugSupported (false);
    RecordingListener listener;
    DeviceDetection detection (Ko40Ids::vendorId, Ko40Ids::productId);
    detection.addListener (&listener);

    ::testing::internal::CaptureStdout();
    detection.run();
    EXPECT_EQ (::testing::internal::GetCapturedStdout(),
               "ERR: Couldn’t create a master I/O Kit port(fffffff4)\n"
               "Watching for the interface by polling the USB bus instead.\n"
               "Halvorn Interface detected (vendor = 4617, product = 19264)\n");
    EXPECT_EQ (listener.events, Events { "added 274" });

    // Departures and arrivals, re-enumerations included, are found by the poll.
    ::testing::internal::CaptureStdout();
    // Everything below is found by the poll rather than by hot-plug callbacks.
    backend.unplug (*device);
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return listener.events.size() == 2; }));
    backend.plug (ko40 ("KO40-0002", 0x0120));
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return listener.events.size() == 3; }));
    backend.plug (ko40 ("OTHER", 0x0100, Ko40Ids::productId + 1));
    // Pumping well past the poll period gives the unit with the other product id time to be
    // wrongly reported, if it ever would be.
    TestHelpers::pumpFor (1200);
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ (listener.events, (Events { "added 274", "removed", "added 288" }));
    EXPECT_TRUE (detection.devicePresent());
    EXPECT_TRUE (listener.onMessageThread);
}

// A unit can be declared silent by the caller: it then counts as gone while it is still on the
// bus, and the detector probes it on a timer.
TEST_F (DeviceDetectionTest, ASilentDeviceCountsAsGoneUntilItAnswersAgainOrLeaves)
{
    RecordingListener listener;
    DeviceDetection detection (Ko40Ids::vendorId, Ko40Ids::productId);
    detection.addListener (&listener);
    ::testing::internal::CaptureStdout();
    detection.run();

    // Told that it stopped answering: removed at once, then asked with a short request.
    device->setUnresponsive (true);
    clearWire();
    // The removal is delivered synchronously: the events are checked without pumping.
    detection.deviceStoppedAnswering();
    EXPECT_EQ (listener.events, (Events { "added 274", "removed" }));
    EXPECT_TRUE (detection.deviceIsSilent());
    EXPECT_FALSE (detection.devicePresent());

    // Two probe intervals plus a margin allow at least two probes.
    TestHelpers::pumpFor (2 * DeviceDetection::silentProbeIntervalMs + 500);
    const auto asked = wire();
    EXPECT_GE (asked.size(), 2u);
    // Every recorded transfer is the same short device-descriptor request, and each one failed
    // while the unit was unresponsive.
    EXPECT_EQ (std::count (asked.begin(), asked.end(), "IN 80 06 0100 0000 18 - -7"), (long) asked.size()) << "only the device descriptor is asked for";
    EXPECT_EQ (listener.events.size(), 2u);

    // It answers again: arrived, with the release it had.
    device->setUnresponsive (false);
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return listener.events.size() == 3; }));
    EXPECT_EQ (listener.events.back(), "added 274");
    EXPECT_FALSE (detection.deviceIsSilent());
    EXPECT_TRUE (detection.devicePresent());
    clearWire();
    // A full interval plus a margin passes once the unit answers, and no probe may appear in it.
    TestHelpers::pumpFor (DeviceDetection::silentProbeIntervalMs + 200);
    EXPECT_TRUE (wire().empty()) << "asked no more";

    // Silent again, and then it leaves: the bus's word ends the asking, and its return is an
    // arrival as ever.
    device->setUnresponsive (true);
    // Declared silent again, and then unplugged. The bus's departure ends the silent state, and a
    // fifth event, a removal, is awaited.
    detection.deviceStoppedAnswering();
    backend.unplug (*device);
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return listener.events.size() == 5; }));
    EXPECT_EQ (listener.events[4], "removed");
    EXPECT_FALSE (detection.deviceIsSilent());
    device->setUnresponsive (false);
    clearWire();
    // The unit answers again but is off the bus, so no probe may go out.
    TestHelpers::pumpFor (DeviceDetection::silentProbeIntervalMs + 200);
    EXPECT_TRUE (wire().empty());

    // Replugging the same unit is an ordinary arrival, again with release 274.
    backend.plug (device);
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return listener.events.size() == 6; }));
    EXPECT_EQ (listener.events.back(), "added 274");
    ::testing::internal::GetCapturedStdout();

    // Without a device there is nothing to ask.
    backend.unplug (*device);
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return listener.events.size() == 7; }));
    // With no unit present, declaring it silent does nothing: it adds no event and sets no silent
    // state.
    detection.deviceStoppedAnswering();
    EXPECT_FALSE (detection.deviceIsSilent());
    EXPECT_EQ (listener.events.size(), 7u);
}
