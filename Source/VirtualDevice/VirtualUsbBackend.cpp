/*
 * Presents VirtualKo40 objects through the usb backend interface, so code written against libusb
 * sees them as devices on a bus. plug adds a device and hooks its connection callback; each
 * connect or disconnect then passes through connectionChanged to every registered Watcher, which
 * posts a hotplug event to the JUCE message thread. getDeviceList and hotplug events wrap a device
 * in a VirtualDevice that remembers the enumeration it saw, and VirtualHandle, opened from it,
 * refuses work once the device has re-enumerated or left. Interface claims and driver binding go
 * through the device's LinuxUsbHost, with its errno answers turned into libusb codes. The
 * backend's mutex guards its device list, watcher list and init count, and the shared alive flag
 * lets callbacks and registrations outlive the backend.
 */
#include "VirtualUsbBackend.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace
{
int readDescriptor (VirtualKo40& device, usb::DeviceDescriptor& result)
{
    // A descriptor that fails to parse is reported as libusb's I/O error.
    const auto bytes = device.getDeviceDescriptor();
    return usb::parseDeviceDescriptor (bytes.data(), bytes.size(), result) ? LIBUSB_SUCCESS : LIBUSB_ERROR_IO;
}

class VirtualHandle : public usb::DeviceHandle
{
public:
    // The enumeration recorded here is what isCurrent compares against.
    VirtualHandle (std::shared_ptr<VirtualKo40> d, int e)
        : device (std::move (d)), enumeration (e) {}

    ~VirtualHandle() override
    {
        // Interfaces are released before the host is told the handle closed.
        releaseClaimedInterfaces();
        // Closing drops whatever this handle still holds, and binds nothing.
        if (isCurrent())
            device->withHost ([this] (LinuxUsbHost& host)
                              { host.closed (this); });
        usb::traceEvent ("close");
    }

    int getDeviceDescriptor (usb::DeviceDescriptor& result) override { return readDescriptor (*device, result); }

protected:
    int doControlTransfer (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength, unsigned int timeoutMs) override
    {
        // A stale handle gets NO_DEVICE before anything reaches the device or the host.
        if (! isCurrent())
            return LIBUSB_ERROR_NO_DEVICE;

        // usbfs refuses the submission; libusb reports a refused submission as an I/O error.
        if (device->withHost ([&] (LinuxUsbHost& host)
                              { return host.checkControlRequest (bmRequestType, wIndex, this); })
            < 0)
            return LIBUSB_ERROR_IO;

        if (device->isUnresponsive())
        {
            // An unresponsive device costs the caller the full timeout before the timeout error
            // comes back.
            std::this_thread::sleep_for (std::chrono::milliseconds (timeoutMs));
            return LIBUSB_ERROR_TIMEOUT;
        }

        // From here the device's own result is returned, with no translation.
        return device->handleControlTransfer (bmRequestType, bRequest, wValue, wIndex, data, wLength);
    }

    // The kernel's answers, turned into libusb's codes as libusb's Linux backend turns them.
    int doClaimInterface (int interfaceNumber) override
    {
        return onHost ([&] (LinuxUsbHost& host)
                       {
                           // With auto-detach on, the claim goes through disconnectClaim, told to
                           // leave the usbfs driver alone; otherwise it is a plain claim. Any
                           // errno not listed becomes LIBUSB_ERROR_OTHER.
                           const int error = autoDetach ? host.disconnectClaim (interfaceNumber, this, LinuxUsbHost::disconnectClaimExceptDriver, LinuxUsbHost::usbfsDriverName)
                                                        : host.claim (interfaceNumber, this);
                           switch (error)
                           {
                               case 0: return (int) LIBUSB_SUCCESS;
                               case -ENOENT: return (int) LIBUSB_ERROR_NOT_FOUND;
                               case -EBUSY: return (int) LIBUSB_ERROR_BUSY;
                               case -EINVAL: return (int) LIBUSB_ERROR_INVALID_PARAM;
                               default: return (int) LIBUSB_ERROR_OTHER;
                           } });
    }

    int doReleaseInterface (int interfaceNumber) override
    {
        const int result = onHost ([&] (LinuxUsbHost& host)
                                   { return host.release (interfaceNumber, this) == 0 ? (int) LIBUSB_SUCCESS : (int) LIBUSB_ERROR_NOT_FOUND; });
        // Only a successful release rebinds a kernel driver, and only under auto-detach; the
        // result of that reattach is ignored, so the release still reports success.
        if (result == LIBUSB_SUCCESS && autoDetach)
            doAttachKernelDriver (interfaceNumber);
        return result;
    }

    int doKernelDriverActive (int interfaceNumber) override
    {
        return onHost ([&] (LinuxUsbHost& host)
                       {
                           std::string driver;
                           if (host.getDriver (interfaceNumber, driver) < 0)
                               return 0;
                           // Returns 1 only when a driver other than usbfs is bound; no driver, or
                           // usbfs itself, counts as 0.
                           return driver != LinuxUsbHost::usbfsDriverName ? 1 : 0; });
    }

    int doKernelDriverName (int interfaceNumber, std::string& name) override
    {
        return onHost ([&] (LinuxUsbHost& host)
                       { return host.getDriver (interfaceNumber, name) == 0 ? (int) LIBUSB_SUCCESS : (int) LIBUSB_ERROR_NOT_FOUND; });
    }

    int doDetachKernelDriver (int interfaceNumber) override
    {
        return onHost ([&] (LinuxUsbHost& host)
                       {
                           std::string driver;
                           // An interface held through usbfs has no kernel driver to detach, so it
                           // is reported as not found before disconnect is tried.
                           if (host.getDriver (interfaceNumber, driver) == 0 && driver == LinuxUsbHost::usbfsDriverName)
                               return (int) LIBUSB_ERROR_NOT_FOUND;
                           switch (host.disconnect (interfaceNumber))
                           {
                               case 0: return (int) LIBUSB_SUCCESS;
                               case -ENODATA: return (int) LIBUSB_ERROR_NOT_FOUND;
                               case -EINVAL: return (int) LIBUSB_ERROR_INVALID_PARAM;
                               default: return (int) LIBUSB_ERROR_OTHER;
                           } });
    }

    int doAttachKernelDriver (int interfaceNumber) override
    {
        return onHost ([&] (LinuxUsbHost& host)
                       {
                           const int bound = host.connect (interfaceNumber);
                           // connect reports a binding with a positive value; zero and any error
                           // other than -EBUSY or -EINVAL come out as not found.
                           if (bound > 0)
                               return (int) LIBUSB_SUCCESS;
                           switch (bound)
                           {
                               case -EBUSY: return (int) LIBUSB_ERROR_BUSY;
                               case -EINVAL: return (int) LIBUSB_ERROR_INVALID_PARAM;
                               default: return (int) LIBUSB_ERROR_NOT_FOUND;
                           } });
    }

    int doSetAutoDetachKernelDriver (bool enable) override
    {
        // Only remembered here; it takes effect at the next claim and release.
        autoDetach = enable;
        return LIBUSB_SUCCESS;
    }

private:
    // A handle opened before the device re-enumerated talks to a device that is gone.
    bool isCurrent() const { return device->isConnected() && device->getEnumeration() == enumeration; }

    /** Runs f on the host's model of a device still on the bus with this handle's enumeration. */
    template <typename Function>
    int onHost (Function&& f)
    {
        // The isCurrent check runs within the same withHost call as f, not before it.
        return device->withHost ([&] (LinuxUsbHost& host)
                                 { return isCurrent() ? f (host) : (int) LIBUSB_ERROR_NO_DEVICE; });
    }

    std::shared_ptr<VirtualKo40> device;
    // Fixed at open; after a re-enumeration, every call through this handle fails as no device.
    const int enumeration;
    bool autoDetach = false;
};

class VirtualDevice : public usb::Device
{
public:
    // Captures the enumeration at wrapping time; open later succeeds only while the device is
    // connected and still at that enumeration.
    explicit VirtualDevice (std::shared_ptr<VirtualKo40> d)
        : device (std::move (d)), enumeration (device->getEnumeration())
    {
    }

    int getDeviceDescriptor (usb::DeviceDescriptor& result) override { return readDescriptor (*device, result); }

    int getActiveConfigDescriptor (usb::ConfigDescriptor& result) override
    {
        const auto bytes = device->getConfigDescriptor();
        return usb::parseConfigDescriptor (bytes.data(), bytes.size(), result) ? LIBUSB_SUCCESS : LIBUSB_ERROR_IO;
    }

    int open (std::unique_ptr<usb::DeviceHandle>& result) override
    {
        const bool present = device->isConnected() && device->getEnumeration() == enumeration;
        // The trace records 0 or the NO_DEVICE code, matching the value returned.
        usb::traceEvent (std::string ("open ") + (present ? "0" : std::to_string (LIBUSB_ERROR_NO_DEVICE)));
        if (! present)
            return LIBUSB_ERROR_NO_DEVICE;

        result = std::make_unique<VirtualHandle> (device, enumeration);
        return LIBUSB_SUCCESS;
    }

    std::string getLocation() override
    {
        // A device at address 4096 with enumeration 2 is located at "4096:2", so re-enumeration
        // yields a new location while the port path, "virtual-4096", stays the same.
        return std::to_string ((uintptr_t) device.get()) + ":" + std::to_string (enumeration);
    }

    std::string getPortPath() override { return "virtual-" + std::to_string ((uintptr_t) device.get()); }

private:
    std::shared_ptr<VirtualKo40> device;
    const int enumeration;
};

bool matches (VirtualKo40& device, uint16_t vid, uint16_t pid)
{
    usb::DeviceDescriptor descriptor;
    // Matches on the vendor and product ids of the parsed device descriptor; a descriptor that
    // fails to parse matches nothing.
    return readDescriptor (device, descriptor) == LIBUSB_SUCCESS && descriptor.idVendor == vid && descriptor.idProduct == pid;
}
} // namespace

//==============================================================================
/** One watcher's criteria and callback; shared, so that an event already posted from another
    thread finds it intact even when the registration has been destroyed meanwhile. */
struct VirtualUsbBackend::Watcher
{
    uint16_t vid, pid;
    usb::HotplugCallback callback;
    // Cleared by the Registration's destructor; posted events check it on the message thread and
    // drop themselves once it is false.
    std::atomic<bool> active { true };

    void deliver (usb::Device& device, usb::HotplugEvent event)
    {
        usb::traceHotplug (device, event);
        callback (device, event);
    }

    /** Delivers a later event on the message thread, after whatever is running there now. */
    static void post (const std::shared_ptr<Watcher>& watcher, const std::shared_ptr<VirtualKo40>& device, bool connected)
    {
        // Only matching devices are posted. The wrapping happens now, so the VirtualDevice keeps
        // the enumeration current at posting time even if the device re-enumerates before the
        // message thread gets to it.
        if (! matches (*device, watcher->vid, watcher->pid))
            return;

        auto wrapped = std::make_shared<VirtualDevice> (device);
        // watcher and wrapped are captured by shared_ptr, which keeps both alive until the call
        // runs.
        juce::MessageManager::callAsync ([watcher, wrapped, connected]
                                         {
                                             if (watcher->active)
                                                 watcher->deliver (*wrapped, connected ? usb::HotplugEvent::arrived : usb::HotplugEvent::left); });
    }
};

class VirtualUsbBackend::Registration : public usb::HotplugRegistration
{
public:
    // Shares the backend's alive flag, so the destructor can tell whether the backend still
    // exists.
    Registration (VirtualUsbBackend& b, std::shared_ptr<Watcher> w)
        : backend (b), backendAlive (b.alive), watcher (std::move (w))
    {
    }

    ~Registration() override
    {
        // Cleared first, so events already posted are dropped even when the backend is gone.
        watcher->active = false;
        if (*backendAlive)
            backend.removeWatcher (watcher);
    }

private:
    VirtualUsbBackend& backend;
    std::shared_ptr<bool> backendAlive;
    std::shared_ptr<Watcher> watcher;
};

//==============================================================================
VirtualUsbBackend::VirtualUsbBackend() = default;

// alive goes false first, so connection callbacks and registrations still held elsewhere stop
// reaching this backend; the global backend is cleared only if it is this one.
VirtualUsbBackend::~VirtualUsbBackend()
{
    *alive = false;
    for (auto& device : devices)
        device->setConnectionCallback (nullptr);

    if (getInstalled() == this)
        usb::setBackend (nullptr);
}

// Gives nullptr when the installed backend is of another type.
VirtualUsbBackend* VirtualUsbBackend::getInstalled() { return dynamic_cast<VirtualUsbBackend*> (&usb::getBackend()); }

std::shared_ptr<VirtualKo40> VirtualUsbBackend::plug (std::shared_ptr<VirtualKo40> device)
{
    // A null argument plugs in a fresh VirtualKo40; plugging a known device again adds neither a
    // second entry nor a second callback.
    if (device == nullptr)
        device = std::make_shared<VirtualKo40>();

    bool isNew = false;
    {
        const std::lock_guard<std::mutex> guard (lock);
        isNew = std::find (devices.begin(), devices.end(), device) == devices.end();
        if (isNew)
            devices.push_back (device);
    }

    // The device calls back with its own lock held, so ours is never held while calling it.
    if (isNew)
    {
        std::weak_ptr<VirtualKo40> weakDevice (device);
        // The callback holds the device weakly, so the device does not keep itself alive through
        // its own callback, and it checks alive, so it never reaches a destroyed backend.
        device->setConnectionCallback ([this, isAlive = alive, weakDevice] (bool connected)
                                       {
                                           if (auto d = weakDevice.lock(); d != nullptr && *isAlive)
                                               connectionChanged (d, connected); });
    }

    // A device that is already connected is reported to the watchers again directly; otherwise
    // plugIn connects it.
    if (device->isConnected())
        connectionChanged (device, true);
    else
        device->plugIn();

    return device;
}

void VirtualUsbBackend::unplug (VirtualKo40& device) { device.unplug(); }

std::vector<std::shared_ptr<VirtualKo40>> VirtualUsbBackend::getDevices() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return devices;
}

int VirtualUsbBackend::getInitCount() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return initCount;
}

int VirtualUsbBackend::init()
{
    const std::lock_guard<std::mutex> guard (lock);
    // Counts init and exit calls, so getInitCount shows whether they balance; nothing else is set
    // up.
    ++initCount;
    return LIBUSB_SUCCESS;
}

void VirtualUsbBackend::exit()
{
    const std::lock_guard<std::mutex> guard (lock);
    --initCount;
}

int VirtualUsbBackend::getDeviceList (usb::DeviceList& result)
{
    // Lists connected devices only, each in a fresh VirtualDevice fixed to its current
    // enumeration, and returns their count.
    result.clear();
    for (auto& device : getDevices())
        if (device->isConnected())
            result.push_back (std::make_shared<VirtualDevice> (device));
    return (int) result.size();
}

void VirtualUsbBackend::setHotplugSupported (bool supported) { hotplugSupported = supported; }

std::unique_ptr<usb::HotplugRegistration> VirtualUsbBackend::registerHotplug (uint16_t vid, uint16_t pid, usb::HotplugCallback callback, int& status)
{
    // Without hotplug support, status is NOT_SUPPORTED and no registration is made.
    if (! hotplugSupported)
    {
        status = LIBUSB_ERROR_NOT_SUPPORTED;
        return nullptr;
    }

    status = LIBUSB_SUCCESS;
    auto watcher = std::make_shared<Watcher>();
    watcher->vid = vid;
    watcher->pid = pid;
    watcher->callback = std::move (callback);

    // Devices already on the bus are reported before registration returns.
    for (auto& device : getDevices())
    {
        if (! device->isConnected() || ! matches (*device, vid, pid))
            continue;
        // Delivered synchronously on the calling thread, with a VirtualDevice that lives on the
        // stack only until the callback returns.
        VirtualDevice wrapped (device);
        watcher->deliver (wrapped, usb::HotplugEvent::arrived);
    }

    {
        const std::lock_guard<std::mutex> guard (lock);
        // The watcher joins the list only after the devices already present have been delivered.
        watchers.push_back (watcher);
    }
    return std::make_unique<Registration> (*this, watcher);
}

void VirtualUsbBackend::connectionChanged (const std::shared_ptr<VirtualKo40>& device, bool connected)
{
    std::vector<std::shared_ptr<Watcher>> current;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Works on a copy of the list, so posting runs without the lock, and a watcher removed
        // meanwhile still has this event posted, which its active flag then filters.
        current = watchers;
    }

    for (auto& watcher : current)
        Watcher::post (watcher, device, connected);
}

void VirtualUsbBackend::removeWatcher (const std::shared_ptr<Watcher>& watcher)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Removes by pointer equality; a watcher not in the list leaves the list unchanged.
    watchers.erase (std::remove (watchers.begin(), watchers.end(), watcher), watchers.end());
}
