/*
 * Sets up the InterfaceTest fixture on a virtual backend with an in-memory trace, and builds the
 * trace records that tests compare the wire against. setRecord formats a class write (0x21,
 * bRequest 1) with wValue cs << 8 | cn and wIndex unit << 8, and the other builders fill in its
 * fields.
 */
#include "InterfaceFixture.h"

#include "USB/AudioDeviceManager.h"
#include "USB/UsbMixer.h"

void InterfaceTest::SetUp()
{
    // A test may set audioDevices before SetUp runs. Otherwise the models see no operating-system
    // audio devices.
    if (! audioDevices)
        audioDevices = []
        { return std::make_unique<NoAudioDevicesManager>(); };

    device = backend.plug();
    usb::setBackend (&backend);
    usb::setTraceSink (&trace);
    reconnect();
}

void InterfaceTest::TearDown()
{
    interface.reset();
    usb::setTraceSink (nullptr);
    usb::setBackend (nullptr);
}

void InterfaceTest::reconnect()
{
    interface.reset();
    interface = std::make_unique<HalvornInterface> (audioDevices);
    ASSERT_EQ (interface->connect(), 0);
    // Connect's own traffic is dropped, so each test's wire starts empty.
    clearWire();
}

std::vector<std::string> InterfaceTest::writes() const
{
    std::vector<std::string> result;

    for (auto& record : wire())
        if (record.rfind ("OUT", 0) == 0)
            result.push_back (record);

    return result;
}

std::string setRecord (int cs, int cn, int unit, const std::vector<uint8_t>& data)
{
    return usb::formatTransfer (0x21, 1, (uint16_t) ((cs << 8) | cn), (uint16_t) (unit << 8), (uint16_t) data.size(), data.data(), (int) data.size());
}

std::vector<uint8_t> levelBytes (double dB)
{
    int16_t wire = 0;
    usb_db_to_wire (dB, &wire);
    // The high byte comes from the unsigned value, so the sign is not extended: −128 dB gives
    // −32768, which becomes bytes 0x00, 0x80.
    return { (uint8_t) (wire & 0xFF), (uint8_t) ((uint16_t) wire >> 8) };
}

std::string nodeRecord (unsigned int mix, unsigned int input, double dB)
{
    // The control number is mix + input × 6, so mix 1 of input 3 is control 19.
    return setRecord (1, (int) (mix + input * 6), VirtualKo40::mixerUnitId, levelBytes (dB));
}

std::string routeRecord (int output, int source)
{
    return setRecord (0, output, 51, { (uint8_t) source });
}

std::string monitorRecord (int code, const std::vector<uint8_t>& data)
{
    return setRecord (code, 0, 54, data);
}
