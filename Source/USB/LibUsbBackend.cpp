/*
 * Implements the USB backend on libusb for Linux: device and handle wrappers that forward to
 * libusb, device listing on the default context or on a fresh one, and hot-plug registration. A
 * device wrapper holds its own libusb reference and, when listed through a fresh context, a share
 * of that context, which its handles also keep, so the context ends after the last of them.
 * Hot-plug events are serviced on the message thread by a counted pump that registers libusb's
 * poll descriptors with JUCE's Linux event loop. Events raised during the initial enumeration
 * inside the registration call are delivered at once. Later ones are posted to the message thread
 * and dropped if the registration has gone.
 */
#include "LibUsbBackend.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace usb
{
namespace
{
    /** A context of libusb's own, ended when the last device or handle found through it goes;
        null for the default context. */
    using Context = std::shared_ptr<libusb_context>;

    // On a libusb error the negative code is returned and result is left untouched.
    int readDeviceDescriptor (libusb_device* device, DeviceDescriptor& result)
    {
        libusb_device_descriptor d {};
        const int status = libusb_get_device_descriptor (device, &d);
        if (status < 0)
            return status;

        result.bcdUSB = d.bcdUSB;
        result.bDeviceClass = d.bDeviceClass;
        result.bDeviceSubClass = d.bDeviceSubClass;
        result.bDeviceProtocol = d.bDeviceProtocol;
        result.bMaxPacketSize0 = d.bMaxPacketSize0;
        result.idVendor = d.idVendor;
        result.idProduct = d.idProduct;
        result.bcdDevice = d.bcdDevice;
        result.iManufacturer = d.iManufacturer;
        result.iProduct = d.iProduct;
        result.iSerialNumber = d.iSerialNumber;
        result.bNumConfigurations = d.bNumConfigurations;
        return LIBUSB_SUCCESS;
    }

    class LibUsbHandle : public DeviceHandle
    {
    public:
        // The handle keeps a share of its device's context, so a fresh context outlives every
        // handle opened through it.
        LibUsbHandle (libusb_device_handle* h, Context c)
            : context (std::move (c)), handle (h) {}

        ~LibUsbHandle() override
        {
            // Closing the file would release the claims too, but hand nothing back to a driver.
            releaseClaimedInterfaces();
            libusb_close (handle);
            traceEvent ("close");
        }

        int getDeviceDescriptor (DeviceDescriptor& result) override { return readDeviceDescriptor (libusb_get_device (handle), result); }

    protected:
        int doControlTransfer (uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, uint16_t wLength, unsigned int timeoutMs) override
        {
            return libusb_control_transfer (handle, bmRequestType, bRequest, wValue, wIndex, data, wLength, timeoutMs);
        }

        int doClaimInterface (int interfaceNumber) override { return libusb_claim_interface (handle, interfaceNumber); }
        int doReleaseInterface (int interfaceNumber) override { return libusb_release_interface (handle, interfaceNumber); }
        int doKernelDriverActive (int interfaceNumber) override { return libusb_kernel_driver_active (handle, interfaceNumber); }
        int doDetachKernelDriver (int interfaceNumber) override { return libusb_detach_kernel_driver (handle, interfaceNumber); }

        // libusb says only whether a driver other than usbfs holds the interface; usbfs names the
        // driver to any file open on the device, so one is opened to ask.
        int doKernelDriverName (int interfaceNumber, std::string& name) override
        {
            auto* device = libusb_get_device (handle);
            char path[32];
            // The node path comes from the bus and address, zero-padded to three digits: bus 1,
            // address 7 gives /dev/bus/usb/001/007.
            std::snprintf (path, sizeof (path), "/dev/bus/usb/%03u/%03u", libusb_get_bus_number (device), libusb_get_device_address (device));

            const int file = ::open (path, O_RDWR | O_CLOEXEC);
            if (file < 0)
                return errno == ENOENT || errno == ENODEV ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_ACCESS;

            usbdevfs_getdriver request {};
            request.interface = (unsigned int) interfaceNumber;
            const int result = ::ioctl (file, USBDEVFS_GETDRIVER, &request);
            // errno is saved before close, which may overwrite it.
            const int error = errno;
            ::close (file);

            if (result == 0)
            {
                // The driver field may fill its buffer without a terminating NUL, so strnlen
                // bounds the copy.
                name.assign (request.driver, strnlen (request.driver, sizeof (request.driver)));
                return LIBUSB_SUCCESS;
            }

            switch (error)
            {
                // ENODATA means no driver is bound to the interface.
                case ENODATA:
                    return LIBUSB_ERROR_NOT_FOUND;
                case ENODEV:
                    return LIBUSB_ERROR_NO_DEVICE;
                default:
                    return LIBUSB_ERROR_OTHER;
            }
        }
        int doAttachKernelDriver (int interfaceNumber) override { return libusb_attach_kernel_driver (handle, interfaceNumber); }
        int doSetAutoDetachKernelDriver (bool enable) override { return libusb_set_auto_detach_kernel_driver (handle, enable ? 1 : 0); }

    private:
        const Context context;
        libusb_device_handle* handle;
    };

    class LibUsbDevice : public Device
    {
    public:
        // The wrapper takes its own device reference, dropped in the destructor, so it stays valid
        // after the list it came from is freed. An empty context means the default one.
        explicit LibUsbDevice (libusb_device* d, Context c = {})
            : context (std::move (c)), device (libusb_ref_device (d)) {}
        ~LibUsbDevice() override { libusb_unref_device (device); }

        int getDeviceDescriptor (DeviceDescriptor& result) override { return readDeviceDescriptor (device, result); }

        // Each interface becomes a vector of its alternate settings, with their extra descriptor
        // bytes copied. libusb's descriptor is freed before returning, and on error result is left
        // untouched.
        int getActiveConfigDescriptor (ConfigDescriptor& result) override
        {
            libusb_config_descriptor* config = nullptr;
            const int status = libusb_get_active_config_descriptor (device, &config);
            if (status < 0)
                return status;

            result = {};
            result.bConfigurationValue = config->bConfigurationValue;

            for (int i = 0; i < config->bNumInterfaces; ++i)
            {
                const auto& source = config->interface[i];
                std::vector<InterfaceSetting> alternates;

                for (int a = 0; a < source.num_altsetting; ++a)
                {
                    const auto& alt = source.altsetting[a];
                    InterfaceSetting setting;
                    setting.bInterfaceNumber = alt.bInterfaceNumber;
                    setting.bAlternateSetting = alt.bAlternateSetting;
                    setting.bInterfaceClass = alt.bInterfaceClass;
                    setting.bInterfaceSubClass = alt.bInterfaceSubClass;
                    setting.bInterfaceProtocol = alt.bInterfaceProtocol;
                    setting.extra.assign (alt.extra, alt.extra + alt.extra_length);
                    alternates.push_back (std::move (setting));
                }

                result.interfaces.push_back (std::move (alternates));
            }

            libusb_free_config_descriptor (config);
            return LIBUSB_SUCCESS;
        }

        int open (std::unique_ptr<DeviceHandle>& result) override
        {
            libusb_device_handle* handle = nullptr;
            const int status = libusb_open (device, &handle);
            // The status is traced whether the open succeeded or failed.
            traceEvent ("open " + std::to_string (status));
            if (status < 0)
                return status;

            result = std::make_unique<LibUsbHandle> (handle, context);
            return LIBUSB_SUCCESS;
        }

        std::string getLocation() override
        {
            // "bus:address", for example "1:7".
            return std::to_string (libusb_get_bus_number (device)) + ":" + std::to_string (libusb_get_device_address (device));
        }

        std::string getPortPath() override
        {
            // Up to 8 port numbers: bus 1 through ports 2 then 4 gives "1-2.4". libusb's errors,
            // such as a chain too long for the array, are negative and fall back to the location,
            // like a depth of 0.
            uint8_t ports[8] = {};
            const int depth = libusb_get_port_numbers (device, ports, (int) sizeof (ports));
            if (depth <= 0)
                return getLocation(); // a root hub, or a bus that does not say
            std::string path = std::to_string (libusb_get_bus_number (device)) + "-";
            for (int i = 0; i < depth; ++i)
                path += (i > 0 ? "." : "") + std::to_string (ports[i]);
            return path;
        }

    private:
        const Context context;
        libusb_device* device;
    };

    //==============================================================================
    /** Services libusb's poll descriptors from the message thread while anything watches. */
    class EventPump
    {
    public:
        // Only the first user registers libusb's current descriptors and installs the notifiers,
        // so descriptors libusb adds or removes later are watched or dropped as well; later users
        // only add to the count.
        static void retain()
        {
            if (users++ > 0)
                return;

            if (const libusb_pollfd** fds = libusb_get_pollfds (nullptr))
            {
                for (auto** fd = fds; *fd != nullptr; ++fd)
                    watch ((*fd)->fd, (*fd)->events);
                libusb_free_pollfds (fds);
            }

            libusb_set_pollfd_notifiers (nullptr, &fdAdded, &fdRemoved, nullptr);
        }

        // The last user removes the notifiers first, so no descriptor is added back while the
        // current ones are unregistered.
        static void release()
        {
            if (--users > 0)
                return;

            libusb_set_pollfd_notifiers (nullptr, nullptr, nullptr, nullptr);

            if (const libusb_pollfd** fds = libusb_get_pollfds (nullptr))
            {
                for (auto** fd = fds; *fd != nullptr; ++fd)
                    juce::LinuxEventLoop::unregisterFdCallback ((*fd)->fd);
                libusb_free_pollfds (fds);
            }
        }

    private:
        static void watch (int fd, short events)
        {
            juce::LinuxEventLoop::registerFdCallback (
                fd,
                [] (int)
                {
                    // The zero time-out handles only events that are ready and never blocks the
                    // message thread.
                    timeval zero { 0, 0 };
                    libusb_handle_events_timeout_completed (nullptr, &zero, nullptr);
                },
                events);
        }

        static void LIBUSB_CALL fdAdded (int fd, short events, void*) { watch (fd, events); }
        static void LIBUSB_CALL fdRemoved (int fd, void*) { juce::LinuxEventLoop::unregisterFdCallback (fd); }

        static inline int users = 0;
    };

    class LibUsbHotplug : public HotplugRegistration
    {
    public:
        LibUsbHotplug (uint16_t vid, uint16_t pid, HotplugCallback cb)
            : callback (std::move (cb))
        {
            // On the default context; if this fails there is nothing to undo, and status keeps the
            // error.
            if ((status = libusb_init (nullptr)) < 0)
                return;

            initialised = true;

            // Without hot-plug support the constructor stops here, but initialised stays true, so
            // the destructor still calls libusb_exit.
            if (! libusb_has_capability (LIBUSB_CAP_HAS_HOTPLUG))
            {
                status = LIBUSB_ERROR_NOT_SUPPORTED;
                return;
            }

            EventPump::retain();
            pumping = true;

            // LIBUSB_HOTPLUG_ENUMERATE makes libusb call onEvent for devices already present
            // during the register call, and this flag lets those be delivered synchronously.
            enumerating = true;
            status = libusb_hotplug_register_callback (
                nullptr,
                (libusb_hotplug_event) (LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                LIBUSB_HOTPLUG_ENUMERATE,
                vid,
                pid,
                LIBUSB_HOTPLUG_MATCH_ANY,
                &LibUsbHotplug::onEvent,
                this,
                &handle);
            enumerating = false;
            // The callback is deregistered in the destructor only if this succeeded.
            registered = status == LIBUSB_SUCCESS;
        }

        /** LIBUSB_SUCCESS, or why no events will come. */
        int getStatus() const { return status; }

        // Clearing the flag first makes deliveries already posted do nothing; the rest undoes the
        // constructor's steps in reverse order.
        ~LibUsbHotplug() override
        {
            *alive = false;

            if (registered)
                libusb_hotplug_deregister_callback (nullptr, handle);

            if (pumping)
                EventPump::release();

            if (initialised)
                libusb_exit (nullptr);
        }

    private:
        static int LIBUSB_CALL onEvent (libusb_context*, libusb_device* device, libusb_hotplug_event event, void* context)
        {
            auto& self = *static_cast<LibUsbHotplug*> (context);
            // The shared wrapper keeps its device reference alive inside the posted lambda until
            // it runs.
            auto wrapped = std::make_shared<LibUsbDevice> (device);
            const auto what = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? HotplugEvent::arrived : HotplugEvent::left;

            if (self.enumerating)
            {
                self.deliver (*wrapped, what);
                return 0;
            }

            // libusb may call back from inside another transfer on this thread; deliver afterwards.
            juce::MessageManager::callAsync ([alive = self.alive, &self, wrapped, what]
                                             {
                                                     if (*alive)
                                                         self.deliver (*wrapped, what); });
            return 0;
        }

        void deliver (Device& device, HotplugEvent what)
        {
            traceHotplug (device, what);
            callback (device, what);
        }

        HotplugCallback callback;
        std::shared_ptr<bool> alive = std::make_shared<bool> (true);
        libusb_hotplug_callback_handle handle {};
        int status = LIBUSB_SUCCESS;
        bool initialised = false, pumping = false, registered = false, enumerating = false;
    };
} // namespace

// Both calls act on libusb's default context, which libusb counts, so each init needs its own
// exit.
int LibUsbBackend::init() { return libusb_init (nullptr); }

void LibUsbBackend::exit() { libusb_exit (nullptr); }

namespace
{
    int listDevices (const Context& context, DeviceList& result)
    {
        // The list is cleared first. Each wrapper takes its own reference before the list is freed
        // with unref, so afterwards only the wrappers hold the devices. The count, or a negative
        // error, is returned.
        result.clear();
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list (context.get(), &list);
        if (count < 0)
            return (int) count;

        for (ssize_t i = 0; i < count; ++i)
            result.push_back (std::make_shared<LibUsbDevice> (list[i], context));

        libusb_free_device_list (list, 1);
        return (int) count;
    }
} // namespace

// Lists through the default context, which the caller must have initialised.
int LibUsbBackend::getDeviceList (DeviceList& result) { return listDevices ({}, result); }

int LibUsbBackend::scanDeviceList (DeviceList& result)
{
    // A context enumerates the bus from sysfs when it starts, and afterwards changes its list only
    // on udev's announcements: a new one sees what is there now.
    libusb_context* fresh = nullptr;
    if (const int status = libusb_init (&fresh); status < 0)
        return status;
    // libusb_exit becomes the context's deleter, so the fresh context ends when the last listed
    // device and any handle opened from it go, or at once if no device was listed.
    return listDevices (Context (fresh, &libusb_exit), result);
}

// status is always set. On failure the registration is destroyed here, undoing whatever its
// constructor set up, and null is returned.
std::unique_ptr<HotplugRegistration> LibUsbBackend::registerHotplug (uint16_t vid, uint16_t pid, HotplugCallback callback, int& status)
{
    auto registration = std::make_unique<LibUsbHotplug> (vid, pid, std::move (callback));
    status = registration->getStatus();
    return status == LIBUSB_SUCCESS ? std::move (registration) : nullptr;
}
} // namespace usb
