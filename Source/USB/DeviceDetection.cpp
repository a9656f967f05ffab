/*
 * Tracks units with the given vendor and product ids through a hot-plug registration, or by
 * polling the bus, and reports one unit at a time to the listeners. Each arrival and departure
 * updates a map from port to release. The reported port stays until it leaves, and then the first
 * remaining port is reported. A shared alive flag, cleared by the destructor, lets each step that
 * calls listeners notice that one of them deleted the detector. A timer asks a silent unit each
 * interval, and stops when the reported unit arrives or leaves.
 */
#include "DeviceDetection.h"

#include <cstdio>

namespace
{
// callChecked asks this between listeners, and stops once the detector is gone; it refers to a
// local copy of the flag that outlives the detector.
struct AliveChecker
{
    const std::shared_ptr<bool>& alive;
    bool shouldBailOut() const noexcept { return ! *alive; }
};
} // namespace

DeviceDetection::DeviceDetection (unsigned v, unsigned p)
    : vid (v), pid (p) {}

DeviceDetection::~DeviceDetection()
{
    *alive = false;
    stopTimer();
}

void DeviceDetection::run()
{
    const auto callback = [this] (usb::Device& device, usb::HotplugEvent event)
    {
        if (event == usb::HotplugEvent::left)
        {
            deviceLeft (device.getPortPath());
            return;
        }

        Arrival arrival {};
        arrival.status = device.getDeviceDescriptor (arrival.descriptor);
        arrival.port = device.getPortPath();

        // Units already on the bus may be reported from inside registerHotplug, before
        // registration is assigned.
        if (arrivalsDuringRegistration != nullptr)
            arrivalsDuringRegistration->push_back (arrival);
        else
            deviceAdded (arrival);
    };

    // Devices already present are reported only once the registration is stored here: the
    // listener may delete this detector from inside added().
    std::vector<Arrival> alreadyPresent;
    arrivalsDuringRegistration = &alreadyPresent;

    int status = LIBUSB_SUCCESS;
    registration = usb::getBackend().registerHotplug ((uint16_t) vid, (uint16_t) pid, callback, status);

    if (registration == nullptr)
    {
        std::printf ("ERR: Couldn’t create a master I/O Kit port(%08x)\n", (unsigned) status);
        std::printf ("Watching for the interface by polling the USB bus instead.\n");
        registration = usb::pollForDevices ((uint16_t) vid, (uint16_t) pid, callback);
    }

    // From here on, events go straight to deviceAdded.
    arrivalsDuringRegistration = nullptr;

    // A copy, so the flag can still be read after a listener has deleted this detector.
    const auto stillAlive = alive;

    for (const auto& arrival : alreadyPresent)
    {
        if (! *stillAlive)
            return;

        deviceAdded (arrival);
    }
}

void DeviceDetection::deviceAdded (const Arrival& arrival)
{
    if (arrival.status < 0)
    {
        std::printf ("Couldn’t create a device interface (%08x)\n", (unsigned) arrival.status);
        return;
    }

    const auto& descriptor = arrival.descriptor;

    if (descriptor.idVendor == vid && descriptor.idProduct == pid)
    {
        std::printf ("Halvorn Interface detected (vendor = %d, product = %d)\n", descriptor.idVendor, descriptor.idProduct);
        // Recorded even when not reported, so it can be taken up when the reported unit leaves.
        units[arrival.port] = descriptor.bcdDevice;

        // A second unit waits while the first is reported; the same one back again is news.
        if (! reported.empty() && reported != arrival.port && units.count (reported) != 0)
            return;

        reported = arrival.port;
        stopAskingTheSilentDevice();
        sendAddedMessage (descriptor.bcdDevice);
    }
    else
    {
        std::printf ("Found unwanted device (vendor = %d, product = %d)\n", descriptor.idVendor, descriptor.idProduct);
    }
}

void DeviceDetection::deviceLeft (const std::string& port)
{
    // Erased first, so a unit that leaves is never chosen to replace itself.
    units.erase (port);

    // Another unit leaving changes nothing for the one reported.
    if (! reported.empty() && port != reported)
        return;

    reported.clear();
    stopAskingTheSilentDevice();
    // Kept because sendRemovedMessage may end with the detector deleted.
    const auto stillAlive = alive;
    sendRemovedMessage();

    // One still on the bus is taken up in its place.
    if (*stillAlive && reported.empty() && ! units.empty())
    {
        // The map orders ports as strings, so "1-2" is taken before "1-3".
        reported = units.begin()->first;
        sendAddedMessage (units.begin()->second);
    }
}

void DeviceDetection::deviceStoppedAnswering()
{
    // With nothing present there is nothing to remove or to ask about.
    if (! present)
        return;

    silent = true;
    startTimer (silentProbeIntervalMs);
    sendRemovedMessage();
}

void DeviceDetection::stopAskingTheSilentDevice()
{
    silent = false;
    stopTimer();
}

void DeviceDetection::timerCallback()
{
    // Each probe holds the message thread for at most the time-out; one that fails leaves the
    // timer running for the next.
    if (! usb::deviceAnswers (vid, pid, silentProbeTimeoutMs))
        return;

    std::printf ("Halvorn Interface answers again\n");
    stopAskingTheSilentDevice();
    // A probe reads no descriptor, so the release from the last arrival is reported again.
    sendAddedMessage (deviceVersion);
}

void DeviceDetection::sendAddedMessage (int version)
{
    // Set before the listeners run, so devicePresent() is already true inside added().
    deviceVersion = version;
    present = true;

    const auto stillAlive = alive;
    listeners.callChecked (AliveChecker { stillAlive }, [version] (Listener& l)
                           { l.added (version); });
}

void DeviceDetection::sendRemovedMessage()
{
    present = false;

    const auto stillAlive = alive;
    listeners.callChecked (AliveChecker { stillAlive }, [] (Listener& l)
                           { l.removed(); });
}
