#pragma once

#include "UsbBackend.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** Watches the bus for the interface and tells its listeners, on the message thread, when one
    arrives (with its release number) and when one leaves. Devices already connected are reported
    from inside run(). Destroying the detector is the only way to stop watching. */
class DeviceDetection
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void added (int deviceVersion) {}
        virtual void removed() {}
    };

    DeviceDetection (unsigned vid, unsigned pid);
    ~DeviceDetection();

    /** Starts watching. Without hot-plug support the bus is polled instead. A listener may
        delete the detector from inside added() or removed(), also during run(). */
    void run();

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    bool devicePresent() const { return present; }
    int getDeviceVersion() const { return deviceVersion; }
    int getVid() const { return (int) vid; }
    int getPid() const { return (int) pid; }

    void sendAddedMessage (int version);
    void sendRemovedMessage();

private:
    /** What an arriving device's descriptor said, or why it could not be read. */
    struct Arrival
    {
        int status;
        usb::DeviceDescriptor descriptor;
    };

    void deviceAdded (const Arrival& arrival);

    const unsigned vid, pid;
    bool present = false;
    int deviceVersion = 0;
    std::unique_ptr<usb::HotplugRegistration> registration;
    juce::ListenerList<Listener> listeners;

    // Arrivals reported while the registration is being made wait here until it is stored.
    std::vector<Arrival>* arrivalsDuringRegistration = nullptr;
    // A listener may delete the detector from inside its own callback.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (DeviceDetection)
};
