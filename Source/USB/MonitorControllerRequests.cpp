/*
 * Turns the monitor-controller, system and clock controls into single UAC2 CUR class requests
 * through usb_audio_class_set and usb_audio_class_get, reporting any negative result on stderr and
 * returning -1 for it. On/off and small enumerated controls go as one byte, and levels go as a
 * two-byte little-endian value from usb_db_to_wire. Mono mode, dim attenuation and alternate trim
 * are not read from the device. Their getters return a file-wide cache that successful setters,
 * note_monitor_controller_value and reset_monitor_controller_cache keep up to date.
 */
#include "MonitorControllerRequests.h"
#include "UsbMixer.h"

#include <cmath>
#include <cstdio>

namespace
{
// The clock selector and a clock source's frequency share selector 1 because they are addressed to
// different units.
constexpr uint8_t CLOCK_SELECTOR_CONTROL = 1;
constexpr uint8_t CLOCK_FREQUENCY_CONTROL = 1;
constexpr uint8_t CLOCK_VALID_CONTROL = 2;

/** The last value successfully written of each monitor-controller control; only mono mode,
        dim attenuation and the alternate-speaker trim are read back (levels in whole dB). */
struct MonitorControllerStatus
{
    int monoMode = 0;
    int dimAttenuation = 0;
    int altOutputTrim = 0;
};

// Shared by every cached setter and getter below; it starts at zeros and belongs to no particular
// device.
MonitorControllerStatus mc_status;

// Both reporters turn every negative transfer code into -1, so callers never see which libusb
// error occurred.
int reportSetFailure (int result)
{
    std::fprintf (stderr, "ERROR :: Error detected in Set request: %d\n", result);
    return -1;
}

int reportGetFailure (int result)
{
    std::fprintf (stderr, "ERROR :: Error detected in Get request: %d\n", result);
    return -1;
}

int setByte (mc_ctl_cmd cmd, uint8_t value) { return set_monitor_controller_value (cmd, &value, 1); }

// Converts dB with usb_db_to_wire and sends the 16-bit result low byte first, so a wire value of
// 0xFA00 goes as {0x00, 0xFA}. A failed conversion returns -1 before any transfer.
int setLevel (mc_ctl_cmd cmd, double dB)
{
    int16_t wire = 0;
    if (! usb_db_to_wire (dB, &wire))
        return -1;

    uint8_t data[2] = { (uint8_t) ((uint16_t) wire & 0xFF), (uint8_t) ((uint16_t) wire >> 8) };
    return set_monitor_controller_value (cmd, data, sizeof (data));
}

/** Reads one byte of the clock selector or a clock source; the result or a negative code. */
int getClockByte (uint8_t control, uint16_t unit, uint8_t* value)
{
    return usb_audio_class_get (UAC2_CS_CUR, control, 0, unit, 1, value);
}
} // namespace

//==============================================================================
int set_monitor_controller_value (mc_ctl_cmd cmd, uint8_t* data, uint16_t length)
{
    // Success gives 0 rather than a byte count, so callers test for 0.
    const int result = usb_audio_class_set (UAC2_CS_CUR, cmd, 0, MC_UNIT, length, data);
    return result < 0 ? reportSetFailure (result) : 0;
}

int get_monitor_controller_value (mc_ctl_cmd cmd)
{
    uint8_t value = 0;
    const int result = usb_audio_class_get (UAC2_CS_CUR, cmd, 0, MC_UNIT, 1, &value);
    // A successful read yields one byte, 0 to 255, so only failure gives a negative return.
    return result < 0 ? reportGetFailure (result) : value;
}

int set_system_value (int selector, uint8_t* data, uint16_t length)
{
    const int result = usb_audio_class_set (UAC2_CS_CUR, (uint8_t) selector, 0, SYSTEM_UNIT, length, data);
    return result < 0 ? reportSetFailure (result) : 0;
}

//==============================================================================
int set_monitor_controller_mono (bool on) { return setByte (MC_MONO, on ? 1 : 0); }
int get_monitor_controller_mono() { return get_monitor_controller_value (MC_MONO); }

int set_monitor_controller_mono_mode (unsigned mode)
{
    // Only modes 0 to 2 are sent, and the cache changes only after the device has accepted the
    // value.
    if (mode >= 3)
        return -1;

    const int result = setByte (MC_MONO_MODE, (uint8_t) mode);
    if (result == 0)
        mc_status.monoMode = (int) mode;
    return result;
}

int get_monitor_controller_mono_mode() { return mc_status.monoMode; }

int set_monitor_controller_polarity (bool on) { return setByte (MC_POLARITY, on ? 1 : 0); }
int get_monitor_controller_polarity() { return get_monitor_controller_value (MC_POLARITY); }
int set_monitor_controller_cut (bool on) { return setByte (MC_CUT, on ? 1 : 0); }
int get_monitor_controller_cut() { return get_monitor_controller_value (MC_CUT); }
int set_monitor_controller_dim (bool on) { return setByte (MC_DIM, on ? 1 : 0); }
int get_monitor_controller_dim() { return get_monitor_controller_value (MC_DIM); }

int set_monitor_controller_dim_atten (double dB)
{
    // The range test is negated so that NaN, for which both comparisons are false, is rejected as
    // well.
    if (! (dB >= -128.0 && dB <= 0.0))
        return -1;

    const int result = setLevel (MC_DIM_ATTEN, dB);
    if (result == 0)
        mc_status.dimAttenuation = (int) dB;
    return result;
}

double get_monitor_controller_dim_atten() { return mc_status.dimAttenuation; }

int set_monitor_controller_talkback (bool on) { return setByte (MC_TALKBACK, on ? 1 : 0); }
int get_monitor_controller_talkback() { return get_monitor_controller_value (MC_TALKBACK); }

// For example, input 2 goes to the device as 16, and -1 goes as 255.
int set_monitor_controller_talkback_input (int input)
{
    // Mixer inputs are numbered from 14 on the device; a negative input (none) goes as its low byte.
    return setByte (MC_TALKBACK_INPUT, (uint8_t) (input >= 0 ? input + 14 : input));
}

int set_monitor_controller_alt_output_trim (double dB)
{
    if (! (dB >= -20.0 && dB <= 20.0))
        return -1;

    const int result = setLevel (MC_ALT_OUTPUT_TRIM, dB);
    if (result == 0)
        mc_status.altOutputTrim = (int) dB;
    return result;
}

double get_monitor_controller_alt_output_trim() { return mc_status.altOutputTrim; }

int set_monitor_controller_monitor_select (int select)
{
    if (select >= 4)
        return -1;
    return setByte (MC_MONITOR_SELECT, (uint8_t) select);
}

int get_monitor_controller_monitor_select() { return get_monitor_controller_value (MC_MONITOR_SELECT); }

int set_monitor_controller_function_switch_mode (mc_switches key, mc_func_key_modes mode)
{
    // Accepts keys up to 4 and modes 0 to 11 or MC_FUNC_KEY_NONE; the payload is the key byte
    // followed by the mode byte.
    if (key > 4 || (mode > 11 && mode != MC_FUNC_KEY_NONE))
        return -1;

    uint8_t data[2] = { (uint8_t) key, (uint8_t) mode };
    return set_monitor_controller_value (MC_FUNCTION_SWITCH, data, sizeof (data));
}

int set_monitor_controller_main_volume (double dB) { return setLevel (MC_MAIN_VOLUME, dB); }
int set_monitor_controller_cue1_volume (double dB) { return setLevel (MC_CUE1_VOLUME, dB); }
int set_monitor_controller_cue2_volume (double dB) { return setLevel (MC_CUE2_VOLUME, dB); }

int set_monitor_controller_source (int source)
{
    if (source >= 4)
        return -1;
    return setByte (MC_SOURCE, (uint8_t) source);
}

// Lets a new connection start the cached getters from zeros instead of a previous device's
// settings.
void reset_monitor_controller_cache() { mc_status = {}; }

// Dim attenuation and trim arrive as raw 16-bit wire values and are converted back to whole dB.
// Mono mode is stored as given, and other commands change nothing.
void note_monitor_controller_value (mc_ctl_cmd cmd, int value)
{
    if (cmd == MC_MONO_MODE)
        mc_status.monoMode = value;
    else if (cmd == MC_DIM_ATTEN)
        mc_status.dimAttenuation = (int) usb_wire_to_db ((int16_t) value);
    else if (cmd == MC_ALT_OUTPUT_TRIM)
        mc_status.altOutputTrim = (int) usb_wire_to_db ((int16_t) value);
}

//==============================================================================
int set_optical_input_mode (int mode)
{
    uint8_t value = (uint8_t) mode;
    return set_system_value (0, &value, 1);
}

int set_optical_output_mode (int mode)
{
    uint8_t value = (uint8_t) mode;
    return set_system_value (1, &value, 1);
}

int get_current_clock_source()
{
    uint8_t pin = 0;
    const int result = getClockByte (CLOCK_SELECTOR_CONTROL, CLOCK_SELECTOR_UNIT, &pin);
    // The selector reports an input pin, and adding CLOCK_SELECTOR_UNIT turns pin 1 into clock ID
    // 41 (CLOCK_INTERNAL). set_clock_source subtracts it again.
    return result < 0 ? reportGetFailure (result) : pin + CLOCK_SELECTOR_UNIT;
}

int set_clock_source (uint8_t clockId)
{
    uint8_t pin = (uint8_t) (clockId - CLOCK_SELECTOR_UNIT);
    const int result = usb_audio_class_set (UAC2_CS_CUR, CLOCK_SELECTOR_CONTROL, 0, CLOCK_SELECTOR_UNIT, 1, &pin);
    return result < 0 ? reportSetFailure (result) : 0;
}

int get_sample_rate (unsigned clockId)
{
    uint8_t data[4] = {};
    const int result = usb_audio_class_get (UAC2_CS_CUR, CLOCK_FREQUENCY_CONTROL, 0, (uint16_t) clockId, sizeof (data), data);
    if (result < 0)
        return reportGetFailure (result);

    // The frequency is a 32-bit little-endian value, so bytes 80 BB 00 00 give 48000.
    return (int) ((uint32_t) data[0] | ((uint32_t) data[1] << 8) | ((uint32_t) data[2] << 16) | ((uint32_t) data[3] << 24));
}

int get_current_sample_rate()
{
    // Without a clock source there is no clock unit to ask.
    const int clockId = get_current_clock_source();
    return clockId < 0 ? -1 : get_sample_rate ((unsigned) clockId);
}

int dev_get_clock_validity (int clockId)
{
    uint8_t valid = 0;
    // When the request fails, valid keeps its initial 0, which reads the same as an invalid clock.
    getClockByte (CLOCK_VALID_CONTROL, (uint16_t) clockId, &valid);
    return valid;
}

int dev_get_clock_source()
{
    uint8_t pin = 0;
    getClockByte (CLOCK_SELECTOR_CONTROL, CLOCK_SELECTOR_UNIT, &pin);
    // Returns the raw pin, unlike get_current_clock_source, which adds CLOCK_SELECTOR_UNIT; a
    // failed read gives 0.
    return pin;
}
