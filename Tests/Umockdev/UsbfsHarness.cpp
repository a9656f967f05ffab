#include "UsbfsHarness.h"
#include "USB/UsbBackend.h"

#include <gtest/gtest.h>
#include <libusb.h>
#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

namespace
{
/** The status the kernel gives a control URB that the device ended with this error. */
int urbStatus (int libusbError)
{
    switch (libusbError)
    {
        case LIBUSB_ERROR_PIPE:
            return -EPIPE; // a stall
        case LIBUSB_ERROR_NO_DEVICE:
            return -ESHUTDOWN; // the device left during the transfer
        case LIBUSB_ERROR_OVERFLOW:
            return -EOVERFLOW;
        default:
            return -EPROTO; // a bus error
    }
}

struct IoctlDataUnref
{
    void operator() (UMockdevIoctlData* data) const { umockdev_ioctl_data_unref (data); }
};
using IoctlData = std::unique_ptr<UMockdevIoctlData, IoctlDataUnref>;

/** A submitted URB: the request block as the client sent it and its buffer (the eight setup
    bytes, then the data stage). */
struct Urb
{
    IoctlData block, buffer;
    int status = 0, actualLength = 0;
};

/** One device node, that is one arrival of a device on the bus: answers the usbfs ioctls with
    the device while it is there. */
class Node
{
public:
    explicit Node (std::shared_ptr<VirtualKo40> d)
        : device (std::move (d)), handler (umockdev_ioctl_base_new())
    {
        g_signal_connect (handler, "handle-ioctl", G_CALLBACK (&Node::onIoctl), this);
        g_signal_connect (handler, "client-connected", G_CALLBACK (&Node::onClientConnected), this);
    }

    ~Node()
    {
        g_signal_handlers_disconnect_by_data (handler, this);
        for (auto* client : clients)
            g_object_unref (client);
        g_object_unref (handler);
    }

    UMockdevIoctlBase* getHandler() const { return handler; }

    void leaveAtClaim (int interfaceNumber) { leavingAtClaim = interfaceNumber; }

    /** The device has left: what it has not answered ends as the kernel ends it, and from now
        on the node takes nothing new. */
    void leave()
    {
        const std::lock_guard<std::mutex> guard (lock);
        gone = true;
        for (auto& urb : unanswered)
        {
            urb.status = -ESHUTDOWN;
            answered.push_back (std::move (urb));
        }
        unanswered.clear();
    }

private:
    static gboolean onIoctl (UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        return static_cast<Node*> (self)->handle (client);
    }

    // Each client is one open file of the node: the kernel's claims belong to it, and closing it
    // (or the end of the process that had it open) releases them at once. umockdev tells of a
    // closed file only when asked, so the node asks before each request and when a test wants
    // to see the host's state.
    static void onClientConnected (UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto& node = *static_cast<Node*> (self);
        const std::lock_guard<std::mutex> guard (node.lock);
        node.clients.push_back (static_cast<UMockdevIoctlClient*> (g_object_ref (client)));
    }

public:
    void releaseClosedFiles()
    {
        std::vector<UMockdevIoctlClient*> closed;
        {
            const std::lock_guard<std::mutex> guard (lock);
            const auto open = std::stable_partition (clients.begin(), clients.end(), [] (UMockdevIoctlClient* c)
                                                     { return umockdev_ioctl_client_get_connected (c); });
            closed.assign (open, clients.end());
            clients.erase (open, clients.end());
        }

        for (auto* client : closed)
        {
            if (! isGone())
                device->withHost ([client] (LinuxUsbHost& host)
                                  { host.closed (client);
                                    return 0; });
            g_object_unref (client);
        }
    }

private:
    /** Completes the ioctl with a kernel-style result: negative errno, or 0 and up. */
    static gboolean complete (UMockdevIoctlClient* client, int result)
    {
        umockdev_ioctl_client_complete (client, result < 0 ? -1 : result, result < 0 ? -result : 0);
        return TRUE;
    }

    /** Runs f on the host's model while the device is on the bus; ENODEV once it has left. */
    template <typename Function>
    int onHost (Function&& f)
    {
        if (isGone())
            return -ENODEV;
        return device->withHost (std::forward<Function> (f));
    }

    bool isGone()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return gone;
    }

    gboolean handle (UMockdevIoctlClient* client)
    {
        releaseClosedFiles();
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg (client);

        switch (umockdev_ioctl_client_get_request (client))
        {
            case USBDEVFS_GET_CAPABILITIES:
            {
                const IoctlData caps (umockdev_ioctl_data_resolve (arg, 0, sizeof (guint32), nullptr));
                *reinterpret_cast<guint32*> (caps->data) = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
                umockdev_ioctl_client_complete (client, 0, 0);
                return TRUE;
            }

            case USBDEVFS_GETDRIVER:
                return getDriver (client, arg);

            case USBDEVFS_CLAIMINTERFACE:
                return claimOrRelease (client, arg, true);

            case USBDEVFS_RELEASEINTERFACE:
                return claimOrRelease (client, arg, false);

            case USBDEVFS_DISCONNECT_CLAIM:
                return disconnectClaim (client, arg);

            case USBDEVFS_IOCTL:
                return driverIoctl (client, arg);

            case USBDEVFS_SUBMITURB:
                return submit (client, arg);

            case USBDEVFS_REAPURB:
            case USBDEVFS_REAPURBNDELAY:
                return reap (client, arg);

            case USBDEVFS_DISCARDURB:
                return discard (client, arg);

            default:
                return FALSE;
        }
    }

    gboolean claimOrRelease (UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool claim)
    {
        const IoctlData number (umockdev_ioctl_data_resolve (arg, 0, sizeof (unsigned int), nullptr));
        int interfaceNumber = 0;
        std::memcpy (&interfaceNumber, number->data, sizeof (interfaceNumber));

        if (claim)
            leaveIfClaiming (interfaceNumber);
        return complete (client, onHost ([&] (LinuxUsbHost& host)
                                         { return claim ? host.claim (interfaceNumber, client) : host.release (interfaceNumber, client); }));
    }

    /** The device leaves the bus before the claim is looked at, if a test asked for it. */
    void leaveIfClaiming (int interfaceNumber)
    {
        if (leavingAtClaim.compare_exchange_strong (interfaceNumber, -1))
            device->unplug();
    }

    gboolean getDriver (UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        const IoctlData data (umockdev_ioctl_data_resolve (arg, 0, sizeof (usbdevfs_getdriver), nullptr));
        auto* request = reinterpret_cast<usbdevfs_getdriver*> (data->data);

        std::string driver;
        const int result = onHost ([&] (LinuxUsbHost& host)
                                   { return host.getDriver ((int) request->interface, driver); });
        if (result == 0)
        {
            std::memset (request->driver, 0, sizeof (request->driver));
            std::memcpy (request->driver, driver.data(), std::min (driver.size(), sizeof (request->driver) - 1));
        }
        return complete (client, result);
    }

    gboolean disconnectClaim (UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        const IoctlData data (umockdev_ioctl_data_resolve (arg, 0, sizeof (usbdevfs_disconnect_claim), nullptr));
        const auto* request = reinterpret_cast<const usbdevfs_disconnect_claim*> (data->data);
        const std::string driver (request->driver, strnlen (request->driver, sizeof (request->driver)));

        leaveIfClaiming ((int) request->interface);
        return complete (client, onHost ([&] (LinuxUsbHost& host)
                                         { return host.disconnectClaim ((int) request->interface, client, request->flags, driver); }));
    }

    /** USBDEVFS_IOCTL: a driver's ioctl on one interface; usbfs itself answers DISCONNECT and CONNECT. */
    gboolean driverIoctl (UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        const IoctlData data (umockdev_ioctl_data_resolve (arg, 0, sizeof (usbdevfs_ioctl), nullptr));
        const auto* request = reinterpret_cast<const usbdevfs_ioctl*> (data->data);

        return complete (client, onHost ([&] (LinuxUsbHost& host)
                                         {
                                             switch (request->ioctl_code)
                                             {
                                                 case USBDEVFS_DISCONNECT:
                                                     return host.disconnect (request->ifno);
                                                 case USBDEVFS_CONNECT:
                                                     return host.connect (request->ifno);
                                                 default:
                                                     return -ENOTTY;
                                             } }));
    }

    gboolean submit (UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        IoctlData block (umockdev_ioctl_data_resolve (arg, 0, sizeof (usbdevfs_urb), nullptr));
        const auto* request = reinterpret_cast<const usbdevfs_urb*> (block->data);
        if (request->type != USBDEVFS_URB_TYPE_CONTROL || request->buffer_length < 8)
        {
            umockdev_ioctl_client_complete (client, -1, EINVAL);
            return TRUE;
        }

        // A device that has left takes no URB.
        if (isGone())
        {
            umockdev_ioctl_client_complete (client, -1, ENODEV);
            return TRUE;
        }

        const int bufferLength = request->buffer_length;
        IoctlData buffer (umockdev_ioctl_data_resolve (block.get(), offsetof (usbdevfs_urb, buffer), (gsize) bufferLength, nullptr));

        // usbfs checks the recipient before the request goes anywhere.
        {
            const uint8_t* setup = buffer->data;
            const auto wIndex = (uint16_t) (setup[4] | (setup[5] << 8));
            if (const int refused = onHost ([&] (LinuxUsbHost& host)
                                            { return host.checkControlRequest (setup[0], wIndex, client); });
                refused < 0)
                return complete (client, refused);
        }

        Urb urb { std::move (block), std::move (buffer) };

        // A device that does not answer leaves the URB with the kernel until libusb discards it
        // at its time-out; a transfer the device fails with a time-out is one it never answered.
        int result = LIBUSB_ERROR_TIMEOUT;
        if (! device->isUnresponsive())
        {
            uint8_t* setup = urb.buffer->data;
            const auto wValue = (uint16_t) (setup[2] | (setup[3] << 8));
            const auto wIndex = (uint16_t) (setup[4] | (setup[5] << 8));
            const auto wLength = (uint16_t) (setup[6] | (setup[7] << 8));
            result = device->handleControlTransfer (setup[0], setup[1], wValue, wIndex, setup + 8, (uint16_t) std::min<int> (wLength, bufferLength - 8));
        }

        {
            const std::lock_guard<std::mutex> guard (lock);
            if (result == LIBUSB_ERROR_TIMEOUT && gone)
                result = LIBUSB_ERROR_NO_DEVICE; // it left meanwhile: nothing will discard this one

            if (result == LIBUSB_ERROR_TIMEOUT)
            {
                unanswered.push_back (std::move (urb));
            }
            else
            {
                urb.status = result < 0 ? urbStatus (result) : 0;
                urb.actualLength = std::max (0, result);
                answered.push_back (std::move (urb));
            }
        }

        umockdev_ioctl_client_complete (client, 0, 0);
        return TRUE;
    }

    gboolean reap (UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        const std::lock_guard<std::mutex> guard (lock);

        // What was submitted before the device left can still be reaped; then nothing.
        if (answered.empty())
        {
            umockdev_ioctl_client_complete (client, -1, gone ? ENODEV : EAGAIN);
            return TRUE;
        }

        const Urb done = std::move (answered.front());
        answered.pop_front();

        auto* urb = reinterpret_cast<usbdevfs_urb*> (done.block->data);
        urb->status = done.status;
        urb->actual_length = done.actualLength;

        // Hands the finished URB back: its address goes into the caller's pointer.
        const IoctlData pointer (umockdev_ioctl_data_resolve (arg, 0, sizeof (gpointer), nullptr));
        umockdev_ioctl_data_set_ptr (pointer.get(), 0, done.block.get());
        umockdev_ioctl_client_complete (client, 0, 0);
        return TRUE;
    }

    gboolean discard (UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        // The argument is the client's address of the URB it submitted.
        gulong address = 0;
        std::memcpy (&address, arg->data, sizeof (address));

        const std::lock_guard<std::mutex> guard (lock);
        const auto it = std::find_if (unanswered.begin(), unanswered.end(), [address] (const Urb& u)
                                      { return u.block->client_addr == address; });

        // One already answered is no longer the kernel's to cancel: libusb reaps it as it is.
        if (it == unanswered.end())
        {
            umockdev_ioctl_client_complete (client, -1, EINVAL);
            return TRUE;
        }

        it->status = -ENOENT;
        answered.push_back (std::move (*it));
        unanswered.erase (it);
        umockdev_ioctl_client_complete (client, 0, 0);
        return TRUE;
    }

    const std::shared_ptr<VirtualKo40> device;
    UMockdevIoctlBase* const handler;

    std::mutex lock;
    std::deque<Urb> answered; // waiting to be reaped, in the order they finished
    std::vector<Urb> unanswered;
    std::vector<UMockdevIoctlClient*> clients; // every open file, with a reference
    bool gone = false;
    std::atomic<int> leavingAtClaim { -1 };
};

/** Where a device is plugged in; its sysfs path stays the same across its arrivals. */
struct Port
{
    std::shared_ptr<VirtualKo40> device;
    std::string sysfsPath;
    Node* present = nullptr; // the node of the device's present arrival, while it is on the bus
};

/** umockdev sends each uevent to every listener's socket, "event" and a number, in the testbed's
    folder: moved aside while it lives, they hear none. */
class WithheldAnnouncements
{
public:
    explicit WithheldAnnouncements (const std::filesystem::path& testbedFolder)
        : folder (testbedFolder), aside (testbedFolder / "withheld")
    {
        std::error_code error;
        std::filesystem::create_directory (aside, error);
        for (const auto& entry : std::filesystem::directory_iterator (folder, error))
        {
            const auto name = entry.path().filename();
            if (name.string().rfind ("event", 0) == 0)
            {
                std::filesystem::rename (entry.path(), aside / name, error);
                if (! error)
                    moved.push_back (name);
            }
        }
    }

    ~WithheldAnnouncements()
    {
        std::error_code error;
        for (const auto& name : moved)
            std::filesystem::rename (aside / name, folder / name, error);
    }

private:
    const std::filesystem::path folder, aside;
    std::vector<std::filesystem::path> moved;
};

/** A device's descriptors as the kernel keeps them in sysfs: the device descriptor, then the
    active configuration. */
std::vector<uint8_t> sysfsDescriptors (const VirtualKo40& device)
{
    auto descriptors = device.getDeviceDescriptor();
    const auto config = device.getConfigDescriptor();
    descriptors.insert (descriptors.end(), config.begin(), config.end());
    return descriptors;
}
} // namespace

struct UsbfsHarness::Impl
{
    UMockdevTestbed* testbed = umockdev_testbed_new();

    // Taken inside the devices' connection callbacks, so while one is held no device is called.
    std::mutex busLock;
    std::vector<std::unique_ptr<Port>> ports;
    std::vector<std::unique_ptr<Node>> nodes; // every arrival's: a handle opened on an old one may still ask
    int nextAddress = 2;
    bool announcing = true;

    std::filesystem::path folder() const
    {
        gchar* root = umockdev_testbed_get_root_dir (testbed);
        const std::filesystem::path path (root);
        g_free (root);
        return path;
    }

    void arrive (Port& port, const std::vector<uint8_t>& descriptors)
    {
        const int address = nextAddress++;
        char devnum[8], devname[64];
        std::snprintf (devnum, sizeof (devnum), "%03d", address);
        std::snprintf (devname, sizeof (devname), "/dev/bus/usb/001/%s", devnum);

        // The node answers before the device is announced, so a watcher can open it at once.
        nodes.push_back (std::make_unique<Node> (port.device));
        port.present = nodes.back().get();
        GError* error = nullptr;
        if (! umockdev_testbed_attach_ioctl (testbed, devname, port.present->getHandler(), &error))
        {
            ADD_FAILURE() << "cannot attach " << devname << ": " << error->message;
            g_clear_error (&error);
        }

        // Described in umockdev's record format, which also creates the device node and sends
        // the "add" uevent (sysfs text attributes end in a newline; the descriptors are binary).
        const std::string record = "P: " + port.sysfsPath.substr (4) + "\n"
                                   + "N: bus/usb/001/" + devnum + "\n"
                                   + "E: SUBSYSTEM=usb\nE: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=" + devnum + "\n"
                                   + "E: DEVNAME=" + devname + "\nE: DEVTYPE=usb_device\n"
                                   + "A: busnum=1\\n\nA: devnum=" + std::to_string (address) + "\\n\n"
                                   + "A: speed=480\\n\nA: bConfigurationValue=1\\n\n"
                                   + "H: descriptors=" + usb::toHex (descriptors.data(), descriptors.size()) + "\n";
        std::unique_ptr<WithheldAnnouncements> withheld;
        if (! announcing)
            withheld = std::make_unique<WithheldAnnouncements> (folder());
        if (! umockdev_testbed_add_from_string (testbed, record.c_str(), &error))
        {
            ADD_FAILURE() << "cannot add " << port.sysfsPath << ": " << error->message;
            g_clear_error (&error);
        }
    }

    void leave (Port& port)
    {
        if (port.present == nullptr)
            return;

        port.present->leave();
        port.present = nullptr;

        // The uevent is read from the device's sysfs entry, so it goes out while that still exists.
        if (announcing)
            umockdev_testbed_uevent (testbed, port.sysfsPath.c_str(), "remove");
        umockdev_testbed_remove_device (testbed, port.sysfsPath.c_str());
    }
};

UsbfsHarness::UsbfsHarness()
    : impl (std::make_unique<Impl>()) {}

UsbfsHarness::~UsbfsHarness()
{
    for (auto& port : impl->ports)
        port->device->setConnectionCallback (nullptr);

    g_object_unref (impl->testbed);
    impl->nodes.clear();
}

std::string UsbfsHarness::add (std::shared_ptr<VirtualKo40> device)
{
    auto port = std::make_unique<Port>();
    port->device = device;
    port->sysfsPath = "/sys/devices/usb1/1-" + std::to_string (impl->ports.size() + 1);
    auto& added = *port;

    {
        const std::lock_guard<std::mutex> guard (impl->busLock);
        impl->ports.push_back (std::move (port));
    }

    // The device calls back with its own lock held, inside the transfer that made it leave or
    // come back: that transfer's caller then finds the bus already changed, as after a real reset.
    device->setConnectionCallback ([this, &added] (bool connected)
                                   {
                                       const auto descriptors = connected ? sysfsDescriptors (*added.device) : std::vector<uint8_t> {};
                                       const std::lock_guard<std::mutex> guard (impl->busLock);
                                       if (connected)
                                           impl->arrive (added, descriptors);
                                       else
                                           impl->leave (added); });

    if (device->isConnected())
    {
        const auto descriptors = sysfsDescriptors (*device);
        const std::lock_guard<std::mutex> guard (impl->busLock);
        impl->arrive (added, descriptors);
    }

    return added.sysfsPath;
}

void UsbfsHarness::setAnnouncing (bool announcing)
{
    const std::lock_guard<std::mutex> guard (impl->busLock);
    impl->announcing = announcing;
}

void UsbfsHarness::releaseClosedFiles()
{
    const std::lock_guard<std::mutex> guard (impl->busLock);
    for (auto& node : impl->nodes)
        node->releaseClosedFiles();
}

void UsbfsHarness::removeAtClaim (const std::string& sysfsPath, int interfaceNumber)
{
    const std::lock_guard<std::mutex> guard (impl->busLock);
    for (auto& port : impl->ports)
        if (port->sysfsPath == sysfsPath && port->present != nullptr)
            port->present->leaveAtClaim (interfaceNumber);
}

void UsbfsHarness::remove (const std::string& sysfsPath)
{
    std::shared_ptr<VirtualKo40> device;
    {
        const std::lock_guard<std::mutex> guard (impl->busLock);
        for (auto& port : impl->ports)
            if (port->sysfsPath == sysfsPath)
                device = port->device;
    }

    if (device != nullptr)
        device->unplug();
}
