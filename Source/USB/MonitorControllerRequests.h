#pragma once

#include <cstdint>

/*  Vendor controls of the Ko40's monitor controller (unit 54), system settings (unit 20) and
    clock (selector 40, sources 41 to 43). Each function is one synchronous class request on the
    mixer connection's device handle.
*/

constexpr uint16_t MC_UNIT = 54;
constexpr uint16_t SYSTEM_UNIT = 20;
constexpr uint16_t CLOCK_SELECTOR_UNIT = 40;
constexpr uint8_t CLOCK_INTERNAL = 41;
constexpr uint8_t CLOCK_SPDIF = 42;
constexpr uint8_t CLOCK_ADAT = 43;

enum mc_ctl_cmd : uint8_t
{
    MC_MONO = 0,
    MC_MONO_MODE = 1,
    MC_POLARITY = 3,
    MC_CUT = 4,
    MC_DIM = 5,
    MC_DIM_ATTEN = 6,
    MC_TALKBACK = 7,
    MC_TALKBACK_INPUT = 8,
    MC_ALT_OUTPUT_TRIM = 11,
    MC_MONITOR_SELECT = 12,
    MC_FUNCTION_SWITCH = 16,
    MC_MAIN_VOLUME = 18,
    MC_CUE1_VOLUME = 19,
    MC_CUE2_VOLUME = 20,
    MC_SOURCE = 21
};

/** Hardware function keys, counted from F1. */
using mc_switches = int;
/** Function-key modes: the device's codes 0 to 11, or 255 for none. */
using mc_func_key_modes = int;

constexpr int MC_FUNC_KEY_NONE = 255;

int set_monitor_controller_value (mc_ctl_cmd cmd, uint8_t* data, uint16_t length);
int get_monitor_controller_value (mc_ctl_cmd cmd);
int set_system_value (int selector, uint8_t* data, uint16_t length);

int set_monitor_controller_mono (bool on);
int get_monitor_controller_mono();
int set_monitor_controller_mono_mode (unsigned mode);
int get_monitor_controller_mono_mode();
int set_monitor_controller_polarity (bool on);
int get_monitor_controller_polarity();
int set_monitor_controller_cut (bool on);
int get_monitor_controller_cut();
int set_monitor_controller_dim (bool on);
int get_monitor_controller_dim();
int set_monitor_controller_dim_atten (double dB);
double get_monitor_controller_dim_atten();
int set_monitor_controller_talkback (bool on);
int get_monitor_controller_talkback();
int set_monitor_controller_talkback_input (int input);
int set_monitor_controller_alt_output_trim (double dB);
double get_monitor_controller_alt_output_trim();
int set_monitor_controller_monitor_select (int select);
int get_monitor_controller_monitor_select();
int set_monitor_controller_function_switch_mode (mc_switches key, mc_func_key_modes mode);
int set_monitor_controller_main_volume (double dB);
int set_monitor_controller_cue1_volume (double dB);
int set_monitor_controller_cue2_volume (double dB);
int set_monitor_controller_source (int source);

/** Forgets the last written values (a new connection starts from zeros). */
void reset_monitor_controller_cache();
/** A value another program wrote: what the getters of the last written value return from now on. */
void note_monitor_controller_value (mc_ctl_cmd cmd, int value);

int set_optical_input_mode (int mode);
int set_optical_output_mode (int mode);
int get_current_clock_source();
int set_clock_source (uint8_t clockId);
int get_sample_rate (unsigned clockId);
int get_current_sample_rate();
int dev_get_clock_validity (int clockId);
int dev_get_clock_source();
