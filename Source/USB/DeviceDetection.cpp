#include "DeviceDetection.h"

#include <cstdio>

DeviceDetection::DeviceDetection (unsigned v, unsigned p)
    : vid (v), pid (p) {}

DeviceDetection::~DeviceDetection() = default;

void DeviceDetection::run()
{
    registration = usb::getBackend().registerHotplug ((uint16_t) vid, (uint16_t) pid, [this] (usb::Device& device, usb::HotplugEvent event)
                                                      {
                                                          if (event == usb::HotplugEvent::arrived)
                                                              deviceAdded (device);
                                                          else
                                                              sendRemovedMessage(); });
}

void DeviceDetection::deviceAdded (usb::Device& device)
{
    usb::DeviceDescriptor descriptor;
    if (const int status = device.getDeviceDescriptor (descriptor); status < 0)
    {
        std::printf ("Couldn’t create a device interface (%08x)\n", (unsigned) status);
        return;
    }

    if (descriptor.idVendor == vid && descriptor.idProduct == pid)
    {
        std::printf ("Halvorn Interface detected (vendor = %d, product = %d)\n", descriptor.idVendor, descriptor.idProduct);
        sendAddedMessage (descriptor.bcdDevice);
    }
    else
    {
        std::printf ("Found unwanted device (vendor = %d, product = %d)\n", descriptor.idVendor, descriptor.idProduct);
    }
}

void DeviceDetection::sendAddedMessage (int version)
{
    deviceVersion = version;
    present = true;
    listeners.call ([version] (Listener& l)
                    { l.added (version); });
}

void DeviceDetection::sendRemovedMessage()
{
    present = false;
    listeners.call ([] (Listener& l)
                    { l.removed(); });
}
