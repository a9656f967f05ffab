#include "UsbfsHarness.h"
#include "USB/UsbBackend.h"

#include <libusb.h>
#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace
{
int toErrno (int libusbError)
{
    switch (libusbError)
    {
        case LIBUSB_ERROR_PIPE:
            return EPIPE;
        case LIBUSB_ERROR_TIMEOUT:
            return ETIMEDOUT;
        case LIBUSB_ERROR_NO_DEVICE:
            return ENODEV;
        case LIBUSB_ERROR_BUSY:
            return EBUSY;
        case LIBUSB_ERROR_NOT_FOUND:
            return ENOENT;
        case LIBUSB_ERROR_OVERFLOW:
            return EOVERFLOW;
        default:
            return EIO;
    }
}

/** A submitted URB with the device's answer, waiting to be reaped. */
struct Flying
{
    UMockdevIoctlData* urb;
    UMockdevIoctlData* buffer;
    int status, actualLength;
};

/** One fake device node: answers usbfs ioctls with the virtual device. */
struct Node
{
    std::shared_ptr<VirtualKo40> device;
    UMockdevIoctlBase* handler = nullptr;
    std::mutex lock;
    std::deque<Flying> flying;

    ~Node()
    {
        for (auto& f : flying)
        {
            umockdev_ioctl_data_unref (f.buffer);
            umockdev_ioctl_data_unref (f.urb);
        }
        g_object_unref (handler);
    }

    gboolean handle (UMockdevIoctlClient* client)
    {
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg (client);
        const auto request = umockdev_ioctl_client_get_request (client);

        switch (request)
        {
            case USBDEVFS_GET_CAPABILITIES:
            {
                UMockdevIoctlData* caps = umockdev_ioctl_data_resolve (arg, 0, sizeof (guint32), nullptr);
                *reinterpret_cast<guint32*> (caps->data) = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
                umockdev_ioctl_data_unref (caps);
                umockdev_ioctl_client_complete (client, 0, 0);
                return TRUE;
            }

            case USBDEVFS_GETDRIVER:
                umockdev_ioctl_client_complete (client, -1, ENODATA); // no kernel driver bound
                return TRUE;

            case USBDEVFS_CLAIMINTERFACE:
            case USBDEVFS_RELEASEINTERFACE:
            {
                UMockdevIoctlData* number = umockdev_ioctl_data_resolve (arg, 0, sizeof (unsigned int), nullptr);
                int interfaceNumber = 0;
                std::memcpy (&interfaceNumber, number->data, sizeof (interfaceNumber));
                umockdev_ioctl_data_unref (number);
                const int result = request == USBDEVFS_CLAIMINTERFACE ? device->claimInterface (interfaceNumber, this)
                                                                      : device->releaseInterface (interfaceNumber, this);
                umockdev_ioctl_client_complete (client, result == 0 ? 0 : -1, result == 0 ? 0 : toErrno (result));
                return TRUE;
            }

            case USBDEVFS_SUBMITURB:
                return submit (client, arg);

            case USBDEVFS_REAPURB:
            case USBDEVFS_REAPURBNDELAY:
                return reap (client, arg);

            default:
                return FALSE;
        }
    }

    gboolean submit (UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve (arg, 0, sizeof (usbdevfs_urb), nullptr);
        auto* urb = reinterpret_cast<usbdevfs_urb*> (urbData->data);
        if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8)
        {
            umockdev_ioctl_data_unref (urbData);
            umockdev_ioctl_client_complete (client, -1, EINVAL);
            return TRUE;
        }

        UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve (urbData, offsetof (usbdevfs_urb, buffer), (gsize) urb->buffer_length, nullptr);

        // The buffer holds the eight setup bytes, then the data stage.
        uint8_t* setup = buffer->data;
        const auto wValue = (uint16_t) (setup[2] | (setup[3] << 8));
        const auto wIndex = (uint16_t) (setup[4] | (setup[5] << 8));
        const auto wLength = (uint16_t) (setup[6] | (setup[7] << 8));
        const int result = device->handleControlTransfer (setup[0], setup[1], wValue, wIndex, setup + 8, (uint16_t) std::min<int> (wLength, urb->buffer_length - 8));

        const std::lock_guard<std::mutex> guard (lock);
        flying.push_back ({ urbData, buffer, result < 0 ? -toErrno (result) : 0, std::max (0, result) });
        umockdev_ioctl_client_complete (client, 0, 0);
        return TRUE;
    }

    gboolean reap (UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (flying.empty())
        {
            umockdev_ioctl_client_complete (client, -1, EAGAIN);
            return TRUE;
        }

        const auto done = flying.front();
        flying.pop_front();

        auto* urb = reinterpret_cast<usbdevfs_urb*> (done.urb->data);
        urb->status = done.status;
        urb->actual_length = done.actualLength;

        // Hands the finished URB back: its address goes into the caller's pointer.
        UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve (arg, 0, sizeof (gpointer), nullptr);
        umockdev_ioctl_data_set_ptr (pointer, 0, done.urb);
        umockdev_ioctl_client_complete (client, 0, 0);

        umockdev_ioctl_data_unref (pointer);
        umockdev_ioctl_data_unref (done.buffer);
        umockdev_ioctl_data_unref (done.urb);
        return TRUE;
    }

    static gboolean onIoctl (UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        return static_cast<Node*> (self)->handle (client);
    }
};

} // namespace

struct UsbfsHarness::Impl
{
    UMockdevTestbed* testbed = umockdev_testbed_new();
    std::map<std::string, std::unique_ptr<Node>> nodes;
    int nextAddress = 2;
};

UsbfsHarness::UsbfsHarness()
    : impl (std::make_unique<Impl>()) {}

UsbfsHarness::~UsbfsHarness()
{
    impl->nodes.clear();
    g_object_unref (impl->testbed);
}

std::string UsbfsHarness::add (std::shared_ptr<VirtualKo40> device)
{
    const int address = impl->nextAddress++;
    char devname[64];
    std::snprintf (devname, sizeof (devname), "/dev/bus/usb/001/%03d", address);
    const std::string sysfsPath = "/sys/devices/usb1/1-" + std::to_string (address);

    auto descriptors = device->getDeviceDescriptor();
    const auto config = device->getConfigDescriptor();
    descriptors.insert (descriptors.end(), config.begin(), config.end());

    auto node = std::make_unique<Node>();
    node->device = std::move (device);
    node->handler = umockdev_ioctl_base_new();
    g_signal_connect (node->handler, "handle-ioctl", G_CALLBACK (&Node::onIoctl), node.get());

    // The node answers before the device is announced, so a watcher can open it at once.
    GError* error = nullptr;
    if (! umockdev_testbed_attach_ioctl (impl->testbed, devname, node->handler, &error))
        g_clear_error (&error);
    impl->nodes[sysfsPath] = std::move (node);

    // Described in umockdev's record format, which also creates the device node (sysfs text
    // attributes end in a newline; the descriptors are binary).
    char devnum[8];
    std::snprintf (devnum, sizeof (devnum), "%03d", address);
    const std::string record = "P: " + sysfsPath.substr (4) + "\n"
                               + "N: bus/usb/001/" + devnum + "\n"
                               + "E: SUBSYSTEM=usb\nE: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=" + devnum + "\n"
                               + "E: DEVNAME=" + devname + "\nE: DEVTYPE=usb_device\n"
                               + "A: busnum=1\\n\nA: devnum=" + std::to_string (address) + "\\n\n"
                               + "A: speed=480\\n\nA: bConfigurationValue=1\\n\n"
                               + "H: descriptors=" + usb::toHex (descriptors.data(), descriptors.size()) + "\n";
    if (! umockdev_testbed_add_from_string (impl->testbed, record.c_str(), &error))
        g_clear_error (&error);

    return sysfsPath;
}
void UsbfsHarness::remove (const std::string& sysfsPath)
{
    umockdev_testbed_uevent (impl->testbed, sysfsPath.c_str(), "remove");
    umockdev_testbed_remove_device (impl->testbed, sysfsPath.c_str());
}
