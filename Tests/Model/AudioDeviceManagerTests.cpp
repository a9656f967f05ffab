/*
 * Checks the virtual operating-system audio device layer that exposes the Ko40's clock sources by
 * name. SetUp installs a factory so the interface builds a VirtualAudioDevicesManager over the
 * shared virtual USB backend. The tests cover several behaviours. Lookups are exact. Choosing a
 * clock moves the virtual device's clock pin without any traffic on the panel's own wire. Changes
 * made on the device reach listeners only as messages while the message loop is pumped.
 * SystemModel keeps following the device objects after the list is rebuilt. createDefault finds no
 * devices when no backend is set.
 */
#include "InterfaceFixture.h"
#include "Recorders.h"
#include "TestHelpers.h"

#include "USB/AudioDeviceManagerVirtual.h"

namespace
{
// Counts broadcasts, one per callback, so a test can tell how many change messages were delivered.
struct ChangeCounter : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Calls the virtual device's control transfer handler directly, as a program other than the panel
// would. Nothing appears on the panel's wire, so the panel can only learn of the new pin through
// the operating-system device layer.
void selectPinElsewhere (VirtualKo40& device, uint8_t pin)
{
    device.handleControlTransfer (0x21, 1, 0x0100, 40 << 8, &pin, 1);
}
} // namespace

class AudioDeviceManagerTest : public InterfaceTest
{
protected:
    void SetUp() override
    {
        // Assigned before the base SetUp runs, so the factory is already in place when the fixture
        // is built.
        audioDevices = [this]
        { return std::make_unique<VirtualAudioDevicesManager> (backend); };
        InterfaceTest::SetUp();
    }
};

TEST_F (AudioDeviceManagerTest, TheVirtualInterfaceHasItsOperatingSystemDevice)
{
    VirtualAudioDevicesManager manager (backend);
    ASSERT_EQ (manager.getNumberOfDevices(), 1);
    // Name lookup is case-sensitive, and with one device, index 1 is out of range; both return
    // nullptr.
    EXPECT_EQ (manager.getDeviceByName ("halvorn ko40"), nullptr);
    EXPECT_EQ (manager.getDeviceByIndex (1), nullptr);

    auto* audioDevice = manager.getDeviceByName ("Halvorn Ko40");
    ASSERT_NE (audioDevice, nullptr);
    EXPECT_EQ (audioDevice, manager.getDeviceByIndex (0));

    juce::StringArray names;
    audioDevice->getClockSourceNames (names);
    // The position in this list matches the pin: choosing the third name, ADAT, sets clockPin 3
    // below.
    EXPECT_EQ (names, juce::StringArray ({ "Halvorn Internal Clock", "Halvorn S/PDIF Clock", "Halvorn ADAT Clock" }));
    EXPECT_EQ (audioDevice->getCurrentClockSourceName(), "Halvorn Internal Clock");

    EXPECT_TRUE (audioDevice->setClockSourceByName ("Halvorn ADAT Clock"));
    EXPECT_EQ (device->getState().clockPin, 3);
    // An unknown name returns false and leaves the pin as it was.
    EXPECT_FALSE (audioDevice->setClockSourceByName ("Halvorn Word Clock"));
    EXPECT_EQ (device->getState().clockPin, 3);

    // The system's driver sets the clock, not the panel's own connection.
    EXPECT_TRUE (wire().empty());
}

TEST_F (AudioDeviceManagerTest, ChangesArriveAsMessagesOnTheMessageThread)
{
    VirtualAudioDevicesManager manager (backend);
    ChangeCounter listChanges, clockChanges;
    manager.addChangeListener (&listChanges);
    manager.getDeviceByName ("Halvorn Ko40")->addChangeListener (&clockChanges);

    selectPinElsewhere (*device, 2);
    // The count only changes while pumpUntil runs the message loop, which shows the notice is
    // delivered there rather than on the calling thread.
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return clockChanges.count == 1; }));
    EXPECT_EQ (manager.getDeviceByName ("Halvorn Ko40")->getCurrentClockSourceName(), "Halvorn S/PDIF Clock");

    // Another device on the bus rebuilds every device object, with one message.
    auto second = backend.plug();
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return listChanges.count == 1; }));
    EXPECT_EQ (manager.getNumberOfDevices(), 2);

    // Two unplugs in a row are expected to produce a single further list message. The 250 ms pump
    // afterwards checks that no late second message follows.
    backend.unplug (*second);
    backend.unplug (*device);
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return listChanges.count == 2; }));
    TestHelpers::pumpFor (250);
    EXPECT_EQ (listChanges.count, 2);
    EXPECT_EQ (manager.getDeviceByName ("Halvorn Ko40"), nullptr);

    manager.removeChangeListener (&listChanges);
}

TEST_F (AudioDeviceManagerTest, TheSystemModelSelectsTheClockByName)
{
    // With the poll stopped, each value checked below can only come from setClockSource itself.
    system().stopTimer();
    system().setOpticalInputMode (SystemModel::Spdif);
    device->setOpticalLock (true);

    // OpticalClock is resolved through the optical input mode: S/PDIF selects pin 2 here, and ADAT
    // selects pin 3 further down.
    system().setClockSource (SystemModel::OpticalClock);
    EXPECT_EQ (device->getState().clockPin, 2);
    EXPECT_EQ (system().getClockSource(), 42);

    system().setClockSource (SystemModel::InternalClock);
    EXPECT_EQ (device->getState().clockPin, 1);
    EXPECT_EQ (system().getClockSource(), 41);

    system().setOpticalInputMode (SystemModel::Adat);
    system().setClockSource (SystemModel::OpticalClock);
    EXPECT_EQ (device->getState().clockPin, 3);
    EXPECT_EQ (system().getClockSource(), 43);

    // Asked for by number, the optical clocks are asked for by their own names.
    system().setClockSource (SystemModel::InternalClock);
    // Switching to InternalClock first makes the SpdifClock request a real change from pin 1 to 2,
    // rather than a repeat of the current pin.
    system().setClockSource (SystemModel::SpdifClock);
    EXPECT_EQ (device->getState().clockPin, 2);
    EXPECT_EQ (system().getClockSource(), 42);
    system().setClockSource (SystemModel::AdatClock);
    EXPECT_EQ (device->getState().clockPin, 3);
    EXPECT_EQ (system().getClockSource(), 43);

    // Through the operating system, not over the panel's connection.
    for (auto& record : writes())
        EXPECT_EQ (record.find (" 0100 2800 "), std::string::npos) << record;
}

TEST_F (AudioDeviceManagerTest, AClockChosenElsewhereIsLearntFromTheOperatingSystem)
{
    // The recorder is cleared after registration, so it holds only what arrives after the device
    // changes.
    SystemRecorder recorder;
    system().addListener (&recorder);
    recorder.heard.clear();
    system().stopTimer(); // only the operating system's notice can tell the model now

    selectPinElsewhere (*device, 3);
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return system().getClockSource() == 43; }));
    TestHelpers::pumpFor (250);
    // Exactly one CurrentClockSource notice is expected, even after extra pumping.
    EXPECT_EQ (recorder.heard, std::vector<SystemModel::Parameter> { SystemModel::CurrentClockSource });

    system().removeListener (&recorder);
}

TEST_F (AudioDeviceManagerTest, ARebuiltDeviceListIsFollowed)
{
    system().stopTimer();

    // The device leaves and comes back: every device object is replaced while the model lives.
    backend.unplug (*device);
    // Pumping lets the list rebuild arrive, so setClockSource runs while the model has no device
    // object.
    TestHelpers::pumpFor (250);
    system().setClockSource (SystemModel::InternalClock);

    // The same virtual device is plugged back, so its state can be read through the existing
    // pointer.
    backend.plug (device);
    TestHelpers::pumpFor (250);
    system().setOpticalInputMode (SystemModel::Adat);
    system().setClockSource (SystemModel::OpticalClock);
    EXPECT_EQ (device->getState().clockPin, 3);

    // And the model listens to the new device object.
    selectPinElsewhere (*device, 1);
    // The pin change is only learnt if the model has attached itself to the newly built device
    // object.
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return system().getClockSource() == 41; }));
}

TEST (AudioDeviceManagerChoice, RealHardwareHasNoOperatingSystemDevice)
{
    // With no backend, createDefault yields a manager that reports zero devices and finds no name.
    usb::setBackend (nullptr);
    auto manager = ExtendedAudioDevicesManager::createDefault();
    EXPECT_EQ (manager->getNumberOfDevices(), 0);
    EXPECT_EQ (manager->getDeviceByName ("Halvorn Ko40"), nullptr);

    VirtualUsbBackend backend;
    backend.plug();
    usb::setBackend (&backend);
    EXPECT_EQ (ExtendedAudioDevicesManager::createDefault()->getNumberOfDevices(), 1);
    // Cleared because the local backend is destroyed at the end of scope, which would otherwise
    // leave a dangling backend pointer behind.
    usb::setBackend (nullptr);
}
