#pragma once

#include "UsbBackend.h"

#include <juce_events/juce_events.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

/** Watches the bus for the interface and tells its listeners, on the message thread, when one
    arrives (with its release number) and when one leaves. Devices already connected are reported
    from inside run(). Destroying the detector is the only way to stop watching.

    An interface that stays on the bus but stopped answering counts as gone until it answers
    again: the detector then asks it every second, with a short time-out, and reports it as
    arrived once it does (or when it leaves and comes back). */
class DeviceDetection : private juce::Timer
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
    ~DeviceDetection() override;

    /** Starts watching. Without hot-plug support the bus is polled instead. A listener may
        delete the detector from inside added() or removed(), also during run(). */
    void run();

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** The present interface stopped answering (a request to it timed out, or found it gone
        before the bus said so): the listeners hear that it was removed, and it is asked from
        now on whether it answers again. Nothing happens while no interface is present. */
    void deviceStoppedAnswering();
    /** On the bus, but not answering since deviceStoppedAnswering(). */
    bool deviceIsSilent() const { return silent; }

    /** How often a silent interface is asked, and how long each question waits: short, since
        it holds the message thread. */
    static constexpr int silentProbeIntervalMs = 1000;
    static constexpr unsigned int silentProbeTimeoutMs = 100;

    bool devicePresent() const { return present; }
    int getDeviceVersion() const { return deviceVersion; }
    int getVid() const { return (int) vid; }
    int getPid() const { return (int) pid; }

    void sendAddedMessage (int version);
    void sendRemovedMessage();

private:
    /** What an arriving device's descriptor said, or why it could not be read, and where it is. */
    struct Arrival
    {
        int status;
        usb::DeviceDescriptor descriptor;
        std::string port;
    };

    void deviceAdded (const Arrival& arrival);
    void deviceLeft (const std::string& port);
    void stopAskingTheSilentDevice();
    void timerCallback() override;

    const unsigned vid, pid;
    bool present = false, silent = false;
    int deviceVersion = 0;
    std::unique_ptr<usb::HotplugRegistration> registration;
    // Every unit on the bus, by port, with its release; the listeners hear of one at a time: the
    // one reported (`reported`) until it leaves, then another that is still there.
    std::map<std::string, int> units;
    std::string reported;
    juce::ListenerList<Listener> listeners;

    // Arrivals reported while the registration is being made wait here until it is stored.
    std::vector<Arrival>* arrivalsDuringRegistration = nullptr;
    // A listener may delete the detector from inside its own callback.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (DeviceDetection)
};
