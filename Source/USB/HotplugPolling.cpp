/*
 * Reports arrivals and departures of devices with one vendor and product id by listing the bus on
 * a timer and comparing the location strings of each scan with those of the one before.
 * pollForDevices builds a registration, which first reports every matching device already present
 * as arrived and only then starts its timer. At each tick, locations that vanished are reported as
 * left before new ones are reported as arrived. A shared flag, cleared in the destructor, lets
 * each delivery loop stop when a callback has deleted the registration. The backend stays
 * initialised for the registration's lifetime, and its exit is called only if init succeeded.
 */
#include "UsbBackend.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace usb
{
namespace
{
    /** Finds arrivals and departures by enumerating the bus, for systems where the backend cannot
        deliver hot-plug events itself. */
    class PollingRegistration : public HotplugRegistration,
                                private juce::Timer
    {
    public:
        PollingRegistration (uint16_t v, uint16_t p, HotplugCallback cb)
            : vid (v), pid (p), callback (std::move (cb))
        {
            // A failed init leaves every scan empty and stops the destructor from calling exit.
            initialised = getBackend().init() >= 0;
        }

        ~PollingRegistration() override
        {
            *alive = false;
            stopTimer();

            if (initialised)
                getBackend().exit();
        }

        /** Reports what is present now, then starts polling. */
        void start (int intervalMs)
        {
            // This copy of the shared flag outlives the object, so after a callback deletes the
            // registration the loop can still read it and return without touching any member.
            const auto stillAlive = alive;
            present = scan();

            for (auto& seen : present)
            {
                deliver (*seen.device, HotplugEvent::arrived);
                if (! *stillAlive)
                    return;
            }

            // The timer starts only after the initial reports, and never starts if a listener
            // deleted the registration during them.
            startTimer (intervalMs);
        }

    private:
        struct Seen
        {
            std::string location;
            std::shared_ptr<Device> device;
        };

        // Devices whose descriptor cannot be read are skipped. A failed init or list gives an
        // empty result, so the next tick reports every device seen before as left.
        std::vector<Seen> scan() const
        {
            DeviceList list;
            std::vector<Seen> result;

            if (! initialised || getBackend().getDeviceList (list) < 0)
                return result;

            for (auto& device : list)
            {
                DeviceDescriptor descriptor;
                if (device->getDeviceDescriptor (descriptor) == LIBUSB_SUCCESS && descriptor.idVendor == vid && descriptor.idProduct == pid)
                    result.push_back ({ device->getLocation(), device });
            }
            return result;
        }

        static bool contains (const std::vector<Seen>& seen, const std::string& location)
        {
            return std::any_of (seen.begin(), seen.end(), [&] (const Seen& s)
                                { return s.location == location; });
        }

        void timerCallback() override
        {
            // The lists are local copies, so they and their shared devices stay alive while
            // callbacks run, even if the registration and its member list are destroyed.
            auto previous = std::move (present);
            present = scan();
            const auto now = present;

            // A listener may delete this registration from inside its callback.
            const auto stillAlive = alive;

            // Departures come before arrivals, so a device whose location changes is reported in
            // that order: previous {"1:4"} and now {"1:5"} give left for 1:4, then arrived for
            // 1:5.
            for (auto& seen : previous)
            {
                if (! contains (now, seen.location))
                    deliver (*seen.device, HotplugEvent::left);
                if (! *stillAlive)
                    return;
            }

            for (auto& seen : now)
            {
                if (! contains (previous, seen.location))
                    deliver (*seen.device, HotplugEvent::arrived);
                if (! *stillAlive)
                    return;
            }
        }

        void deliver (Device& device, HotplugEvent what)
        {
            traceHotplug (device, what);
            callback (device, what);
        }

        const uint16_t vid, pid;
        HotplugCallback callback;
        bool initialised = false;
        std::vector<Seen> present;
        std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    };
} // namespace

// The callback may already run inside this call, for devices present at start, before the
// registration is returned.
std::unique_ptr<HotplugRegistration> pollForDevices (uint16_t vid, uint16_t pid, HotplugCallback callback, int intervalMs)
{
    auto registration = std::make_unique<PollingRegistration> (vid, pid, std::move (callback));
    registration->start (intervalMs);
    return registration;
}
} // namespace usb
