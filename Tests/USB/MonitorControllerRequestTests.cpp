/*
 * Checks the monitor controller, system and clock requests against the virtual Ko40. Setters
 * refuse out-of-range or non-finite values before any transfer and return -1. An accepted value
 * goes out as one write to wIndex 0x3600 with its own wValue, and dB values go as signed 16-bit
 * counts of 1/256 dB. Some getters answer from a cache of the last good write, kept in whole dB,
 * while switch getters read the device each time. Failures return -1 or 0, with the libusb code
 * printed to stderr.
 */
#include "USB/MonitorControllerRequests.h"
#include "VirtualDeviceFixture.h"

#include <cmath>
#include <functional>
#include <limits>

using MonitorControllerRequestTest = VirtualDeviceTest;

TEST_F (MonitorControllerRequestTest, RangesAreCheckedBeforeAnyTransfer)
{
    connect();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const char* what;
        std::function<int()> call;
        const char* wire; // null when nothing may be sent
    };
    // The edges traced here: dim -128 and 0 pass, while 0.5 and -128.01 fail. Trim ±20 passes and
    // 20.01 fails. Trim 20 is 20 × 256 = 5120 = 0x1400, sent as "0014", and -20 is 0xec00. The
    // function key write sends two bytes, key then mode, so key 2 set to none (255) is "02ff". The
    // talkback input is not sent as its index: 0 goes out as 0x0e and -1 as 0xff.
    const Case cases[] = {
        { "dim -128", []
          { return set_monitor_controller_dim_atten (-128.0); },
          "OUT 21 01 0600 3600 2 0080 2" },
        { "dim 0", []
          { return set_monitor_controller_dim_atten (0.0); },
          "OUT 21 01 0600 3600 2 0000 2" },
        { "dim 0.5", []
          { return set_monitor_controller_dim_atten (0.5); },
          nullptr },
        { "dim -128.01", []
          { return set_monitor_controller_dim_atten (-128.01); },
          nullptr },
        { "dim NaN", [nan]
          { return set_monitor_controller_dim_atten (nan); },
          nullptr },
        { "trim 20", []
          { return set_monitor_controller_alt_output_trim (20.0); },
          "OUT 21 01 0b00 3600 2 0014 2" },
        { "trim -20", []
          { return set_monitor_controller_alt_output_trim (-20.0); },
          "OUT 21 01 0b00 3600 2 00ec 2" },
        { "trim 20.01", []
          { return set_monitor_controller_alt_output_trim (20.01); },
          nullptr },
        { "trim NaN", [nan]
          { return set_monitor_controller_alt_output_trim (nan); },
          nullptr },
        { "mono mode 2", []
          { return set_monitor_controller_mono_mode (2); },
          "OUT 21 01 0100 3600 1 02 1" },
        { "mono mode 3", []
          { return set_monitor_controller_mono_mode (3); },
          nullptr },
        { "monitor select 1", []
          { return set_monitor_controller_monitor_select (1); },
          "OUT 21 01 0c00 3600 1 01 1" },
        { "monitor select 4", []
          { return set_monitor_controller_monitor_select (4); },
          nullptr },
        { "source 2", []
          { return set_monitor_controller_source (2); },
          "OUT 21 01 1500 3600 1 02 1" },
        { "source 4", []
          { return set_monitor_controller_source (4); },
          nullptr },
        { "key 2 to none", []
          { return set_monitor_controller_function_switch_mode (2, 255); },
          "OUT 21 01 1000 3600 2 02ff 2" },
        { "key 0 to mode 11", []
          { return set_monitor_controller_function_switch_mode (0, 11); },
          "OUT 21 01 1000 3600 2 000b 2" },
        { "mode 12", []
          { return set_monitor_controller_function_switch_mode (0, 12); },
          nullptr },
        { "key 5", []
          { return set_monitor_controller_function_switch_mode (5, 2); },
          nullptr },
        { "talkback Mic 1", []
          { return set_monitor_controller_talkback_input (0); },
          "OUT 21 01 0800 3600 1 0e 1" },
        { "talkback none", []
          { return set_monitor_controller_talkback_input (-1); },
          "OUT 21 01 0800 3600 1 ff 1" },
        { "mono on", []
          { return set_monitor_controller_mono (true); },
          "OUT 21 01 0000 3600 1 01 1" },
        { "polarity", []
          { return set_monitor_controller_polarity (true); },
          "OUT 21 01 0300 3600 1 01 1" },
        { "cut", []
          { return set_monitor_controller_cut (true); },
          "OUT 21 01 0400 3600 1 01 1" },
        { "dim", []
          { return set_monitor_controller_dim (true); },
          "OUT 21 01 0500 3600 1 01 1" },
        { "talkback", []
          { return set_monitor_controller_talkback (false); },
          "OUT 21 01 0700 3600 1 00 1" },
        { "main volume", []
          { return set_monitor_controller_main_volume (-0.5); },
          "OUT 21 01 1200 3600 2 80ff 2" },
        { "cue 1 volume", []
          { return set_monitor_controller_cue1_volume (-6.0); },
          "OUT 21 01 1300 3600 2 00fa 2" },
        { "cue 2 volume", []
          { return set_monitor_controller_cue2_volume (0.0); },
          "OUT 21 01 1400 3600 2 0000 2" },
        { "main volume NaN", [nan]
          { return set_monitor_controller_main_volume (nan); },
          nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clearWire();
        // A refused call returns -1 and sends nothing. An accepted one returns 0 after exactly one
        // transfer.
        EXPECT_EQ (c.call(), c.wire != nullptr ? 0 : -1);
        EXPECT_EQ (wire(), c.wire != nullptr ? std::vector<std::string> { c.wire } : std::vector<std::string> {});
    }

    // The device keeps the last accepted values: key 2 set to none, talkback none as 0xFF, and
    // source 2, since source 4 was refused.
    const auto state = device->getState();
    EXPECT_EQ (state.functionKeyModes[2], 255);
    EXPECT_EQ (state.talkbackInputByte, 0xFF);
    EXPECT_EQ (state.monitorSource, 2);
}

TEST_F (MonitorControllerRequestTest, CachedReadsHoldWholeDecibelsOfTheLastGoodWrite)
{
    connect();

    // Before any write the cached dim attenuation is 0.0, and reading it sends no transfer.
    EXPECT_EQ (get_monitor_controller_dim_atten(), 0.0);
    set_monitor_controller_dim_atten (-6.7);
    set_monitor_controller_alt_output_trim (3.9);
    set_monitor_controller_mono_mode (1);
    // -6.7 and 3.9 are cached truncated toward zero, as -6.0 and 3.0.
    EXPECT_EQ (get_monitor_controller_dim_atten(), -6.0);
    EXPECT_EQ (get_monitor_controller_alt_output_trim(), 3.0);
    EXPECT_EQ (get_monitor_controller_mono_mode(), 1);

    // A refused value and a failed write both leave the cache alone.
    set_monitor_controller_dim_atten (1.0);
    device->failTransfers (LIBUSB_ERROR_PIPE);
    ::testing::internal::CaptureStderr();
    // -9.0 is within range, so it reaches the wire and fails there with LIBUSB_ERROR_PIPE.
    EXPECT_EQ (set_monitor_controller_alt_output_trim (-9.0), -1);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "ERROR :: Error detected in Set request: -9\n");
    EXPECT_EQ (get_monitor_controller_dim_atten(), -6.0);
    EXPECT_EQ (get_monitor_controller_alt_output_trim(), 3.0);
    // Three good writes plus the failed trim. The refused dim of 1.0 never went out, and the
    // cached gets sent nothing.
    EXPECT_EQ (wire().size(), 4u);
}

TEST_F (MonitorControllerRequestTest, SwitchReadsFollowTheFrontPanel)
{
    connect();

    // Pressing a button changes device state that the switch getters then read live.
    device->pressButton (VirtualKo40::Button::dim);
    device->pressButton (VirtualKo40::Button::altSpeakers);
    device->pressButton (VirtualKo40::Button::f1); // mono by default
    EXPECT_EQ (get_monitor_controller_dim(), 1);
    EXPECT_EQ (get_monitor_controller_monitor_select(), 1);
    // Pressing F1 switched mono on, so the read gives 1.
    EXPECT_EQ (get_monitor_controller_mono(), 1);
    EXPECT_EQ (get_monitor_controller_cut(), 0);
    // The first get reads wValue 0x0500, the same control that the dim setter writes.
    EXPECT_EQ (wire().front(), "IN a1 01 0500 3600 1 01 1");

    device->failTransfers (LIBUSB_ERROR_TIMEOUT);
    ::testing::internal::CaptureStderr();
    // A failed read returns -1 and prints the libusb code, -7 for a timeout.
    EXPECT_EQ (get_monitor_controller_polarity(), -1);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "ERROR :: Error detected in Get request: -7\n");
}

TEST_F (MonitorControllerRequestTest, SystemAndClockRequests)
{
    connect();

    set_optical_input_mode (1);
    // 0x101 goes out as the single byte 01.
    set_optical_output_mode (0x101); // only the low byte travels
    EXPECT_EQ (set_clock_source (CLOCK_SPDIF), 0);
    // get_current_clock_source and dev_get_clock_source each read the clock selector (wValue
    // 0x0100, wIndex 0x2800), which now holds pin 2. The loop below shows that the first gives
    // back the CLOCK_ constant that was set and the second gives the raw pin.
    EXPECT_EQ (get_current_clock_source(), 42);
    EXPECT_EQ (dev_get_clock_source(), 2);
    device->setSampleRate (96000);
    // The rate read follows a third selector read and goes to wIndex 0x2a00. 96000 is 0x017700,
    // sent low byte first as 00770100.
    EXPECT_EQ (get_current_sample_rate(), 96000);

    EXPECT_EQ (wire(), (std::vector<std::string> {
                           "OUT 21 01 0000 1400 1 01 1",
                           "OUT 21 01 0100 1400 1 01 1",
                           "OUT 21 01 0100 2800 1 02 1",
                           "IN a1 01 0100 2800 1 02 1",
                           "IN a1 01 0100 2800 1 02 1",
                           "IN a1 01 0100 2800 1 02 1",
                           "IN a1 01 0100 2a00 4 00770100 4",
                       }));

    // Validity: internal always; the optical clock of the input's mode once locked.
    EXPECT_EQ (dev_get_clock_validity (CLOCK_INTERNAL), 1);
    // The optical clock is invalid until the device reports lock. With the input in mode 1, lock
    // validates SPDIF but not ADAT.
    EXPECT_EQ (dev_get_clock_validity (CLOCK_SPDIF), 0);
    device->setOpticalLock (true);
    EXPECT_EQ (dev_get_clock_validity (CLOCK_SPDIF), 1);
    EXPECT_EQ (dev_get_clock_validity (CLOCK_ADAT), 0);

    struct ClockCase
    {
        uint8_t clock;
        int pin;
    };
    for (auto [clock, pin] : { ClockCase { CLOCK_INTERNAL, 1 }, ClockCase { CLOCK_ADAT, 3 } })
    {
        EXPECT_EQ (set_clock_source (clock), 0);
        // CLOCK_INTERNAL sets pin 1 and CLOCK_ADAT pin 3, alongside pin 2 for CLOCK_SPDIF above.
        EXPECT_EQ (device->getState().clockPin, pin);
        EXPECT_EQ (get_current_clock_source(), clock);
    }

    device->failTransfers (LIBUSB_ERROR_PIPE, 1);
    ::testing::internal::CaptureStderr();
    // One failed transfer is enough for the rate read to return -1.
    EXPECT_EQ (get_current_sample_rate(), -1);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "ERROR :: Error detected in Get request: -9\n");
    device->failTransfers (LIBUSB_ERROR_PIPE, 1);
    // dev_get_clock_source reports a failed read as 0, not -1.
    EXPECT_EQ (dev_get_clock_source(), 0);
}
