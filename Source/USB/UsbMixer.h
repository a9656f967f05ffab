#pragma once

#include "UsbBackend.h"
#include "UsbTakeOver.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/*  The mixer side of the Ko40's USB protocol: the connection, the topology read from the Audio
    Control descriptors, and the cached mixer requests. One connection per process, held in
    module-level state; every function is meant for the message thread.
*/

constexpr int USB_MIXER_MAX_MIXERS = 1;
constexpr int USB_MIXER_MAX_INPUTS = 16;
constexpr int USB_MIXER_MAX_OUTPUTS = 16;
constexpr int USB_MIXER_MAX_NODES = 96;
constexpr int USB_MIXSEL_MAX_SOURCES = 64;
constexpr int USB_CHANNEL_MAP_MAX_ENTRIES = 68;
constexpr int USB_NAME_LENGTH = 64;

constexpr uint16_t USB_AUD_CHANNEL_MAP_UNIT = 51;
constexpr uint16_t USB_USB_CHANNEL_MAP_UNIT = 52;
constexpr uint16_t USB_OUTPUT_VOLUME_UNIT = 10;
constexpr uint16_t USB_INPUT_CUT_SOLO_UNIT = 11;

constexpr uint8_t UAC2_CS_CUR = 1;
constexpr uint8_t UAC2_CS_RANGE = 2;
constexpr uint8_t UAC2_CS_MEM = 3;

struct usb_mixer_node
{
    double min;
    double max;
    double res;
    double value;
};

struct usb_mixer_info
{
    uint32_t id;
    uint32_t num_inputs;
    char input_names[USB_MIXER_MAX_INPUTS][USB_NAME_LENGTH];
    uint32_t source_ids[USB_MIXER_MAX_INPUTS];
    uint32_t num_outputs;
    char output_names[USB_MIXER_MAX_OUTPUTS][USB_NAME_LENGTH];
    uint32_t num_input_pins;
    usb_mixer_node nodes[USB_MIXER_MAX_NODES];
};

struct usb_mixsel_info
{
    uint32_t id;
    uint32_t num_inputs;
    char input_strings[USB_MIXSEL_MAX_SOURCES][USB_NAME_LENGTH];
    uint32_t num_outputs;
    int32_t state[USB_MIXER_MAX_INPUTS];
};

struct usb_channel_map_entry
{
    int32_t value;
    char name[USB_NAME_LENGTH];
    int32_t type; // 0 USB playback, 1 physical input, 2 mixer output
};

struct usb_channel_map_info
{
    int32_t num_inputs;
    int32_t num_outputs;
    usb_channel_map_entry entries[USB_CHANNEL_MAP_MAX_ENTRIES];
};

struct usb_mixer_handle
{
    int32_t num_mixers;
    usb_mixer_info mixer[USB_MIXER_MAX_MIXERS];
    usb_mixsel_info mixsel[USB_MIXER_MAX_MIXERS];
    usb_channel_map_info aud_map;
    usb_channel_map_info usb_map;
};

/** The open device of the mixer connection, and its topology (null while closed). */
extern std::unique_ptr<usb::DeviceHandle> devh;
extern usb_mixer_handle* usb_mixers;

//==============================================================================
// Connection
int usb_mixer_connect (unsigned vid, unsigned pid);
int find_xmos_device (unsigned index, unsigned vid, unsigned pid);
int usb_mixer_disconnect();
int usb_get_device_version();

// Class-request primitives
int usb_audio_class_get (uint8_t bRequest, uint8_t cs, uint8_t cn, uint16_t unitId, uint16_t wLength, uint8_t* data);
int usb_audio_class_set (uint8_t bRequest, uint8_t cs, uint8_t cn, uint16_t unitId, uint16_t wLength, uint8_t* data);

/** Whether usb_mixer_connect may take the Ko40 over from the computer's sound driver when that
    holds it: the user's consent. Not allowed until set; kept until changed. */
void usb_mixer_allow_take_over (bool allowed);
/** Why the last usb_mixer_connect could not use the Ko40: one of the USB_REFUSAL_ codes of
    UsbTakeOver.h (USB_REFUSAL_NONE when it connected, or found no device to refuse it). */
int usb_mixer_connect_refusal();
/** Whether usb_mixer_connect uses the mixer controls of the Ko40's sound card where our driver
    made them, instead of taking the Ko40 over (so that the sound goes on). Preferred until set. */
void usb_mixer_prefer_sound_card (bool preferred);
/** The control device of the Ko40's card for alsa-lib and its number, instead of the card the
    sound driver made for the Ko40 (a virtual Ko40's card in user space); empty: that card. */
void usb_mixer_set_sound_card_device (const std::string& deviceName, int card);
/** The sound card whose controls the open connection uses, or -1 when it talks over libusb. */
int usb_mixer_sound_card();
/** A value of the Ko40 changed by another program (or the Ko40 itself): the read request of the
    protocol that gives it, and the value that request returns. */
struct usb_mixer_change
{
    uint16_t unit;
    uint8_t cs;
    uint8_t cn;
    int value;
};

/** Over a sound card: starts its change events, and returns the descriptor that becomes
    readable when there are some; -1 over libusb, where this program is the Ko40's only writer. */
int usb_mixer_change_descriptor();
/** The changes since the last call, without waiting. The cached values take them first, so that
    the next write of this program is sent even where it only restores what it had set. */
std::vector<usb_mixer_change> usb_mixer_take_changes();

/** Whether the open connection took the Ko40 from the sound driver, which gets it back when the
    connection closes. */
bool usb_mixer_taken_over();
/** 0 unless the last give-back to the sound driver failed (-1): the Ko40 must then be unplugged
    and plugged in again for sound. Cleared when a connection begins. */
int usb_mixer_give_back_result();
/** True once a request of the open connection was refused because the sound driver holds
    interface 0 again: the kernel gives it back to the driver at a reset of the Ko40, or at a
    resume that reset it. The connection's traffic ends there, as at its first fault. */
bool usb_mixer_lost_to_sound_driver();

/** From now on a Ko40 taken over goes back to the sound driver on a thread of its own when its
    connection closes (or fails), so that a holder on the message thread is not held up by the
    driver's probe, which may wait out seconds-long time-outs on a Ko40 that stopped answering.
    `whenFinished` is called on that thread at the end of each; empty: in the caller's thread,
    as until it is set. */
void usb_mixer_give_back_in_background (std::function<void()> whenFinished);
/** A give-back has run on its thread whose result usb_mixer_wait_for_give_back() has not
    collected yet: it may still be running. */
bool usb_mixer_giving_back();
/** Waits for that give-back to finish, and collects its result: 0 when the sound driver took the
    Ko40 back (or there was nothing to collect), -1 when it did not (as usb_mixer_give_back_result()
    says from then on). The next connection waits for it first. */
int usb_mixer_wait_for_give_back();

/** True once a transfer of the current connection found the device gone from the bus. */
bool usb_mixer_device_gone();

/** The first transfer of the current connection that timed out or found the device gone: its
    code (LIBUSB_ERROR_TIMEOUT or LIBUSB_ERROR_NO_DEVICE), LIBUSB_ERROR_IO for the first one
    refused once the sound driver has the Ko40 again, or 0 while there was none. */
int usb_mixer_connection_fault();

/** Until the connection closes, its first time-out or departure ends its traffic: every later
    request fails at once with that code instead of going to the device. For a holder on the
    message thread, where each request to a silent device would wait out its own time-out. */
void usb_mixer_stop_at_first_fault();

// Reads used while building the tables
int dev_get_channel_map (int output, int unit);
int get_mixsel_value (unsigned mixer, unsigned output);
int dev_get_mixer_range (unsigned mixer, unsigned node, double* min, double* max, double* res);
double dev_get_mixer_value (unsigned mixer, unsigned node);

// Descriptor walk
int get_num_mixer_units (const unsigned char* descs, int len);
const unsigned char* findUnit (const unsigned char* descs, int len, int id);
int addStrings (const unsigned char* descs, int len, int mixer, int unitId, int index);
int get_mixer_info (const unsigned char* descs, int len);
int mixer_update_all_nodes (unsigned mixer);

// Cached accessors
int usb_mixer_get_num_mixers();
int usb_mixer_get_num_inputs (unsigned mixer);
int usb_mixer_get_num_outputs (unsigned mixer);
int usb_mixer_get_layout (unsigned mixer, unsigned* inputs, unsigned* outputs);
char* usb_mixer_get_input_name (unsigned mixer, unsigned input);
char* usb_mixer_get_output_name (unsigned mixer, unsigned output);
double usb_mixer_get_min (unsigned mixer, unsigned node);
double usb_mixer_get_max (unsigned mixer, unsigned node);
double usb_mixer_get_res (unsigned mixer, unsigned node);
double usb_mixer_get_value (unsigned mixer, unsigned node);
int usb_mixer_get_range (unsigned mixer, unsigned node, double* min, double* max, double* res);

int usb_mixsel_get_input_count (unsigned mixer);
int usb_mixsel_get_output_count (unsigned mixer);
char* usb_mixsel_get_input_string (unsigned mixer, unsigned source);
unsigned char usb_mixsel_get_state (unsigned mixer, unsigned output);

int usb_get_aud_channel_map_num_inputs();
int usb_get_aud_channel_map_num_outputs();
int usb_get_usb_channel_map_num_inputs();
int usb_get_usb_channel_map_num_outputs();
int usb_get_aud_channel_map (int output);
int usb_get_usb_channel_map (int output);
char* usb_get_aud_channel_map_name (int source);
char* usb_get_usb_channel_map_name (int source);
int usb_get_aud_channel_map_type (int source);
int usb_get_usb_channel_map_type (int source);

//==============================================================================
// Mixer requests
int usb_mixer_set_value (unsigned mixer, unsigned node, double dB);
int usb_mixer_set_input_mute (unsigned mixer, unsigned input, int value);
int usb_mixer_get_input_mute (unsigned mixer, unsigned input);
int usb_mixer_set_input_solo (unsigned mixer, unsigned input, int value);
int usb_mixer_get_input_solo (unsigned mixer, unsigned input);
int usb_mixsel_set_state (unsigned mixer, unsigned output, unsigned source);
int usb_set_aud_output_volume (unsigned output, double dB);
int dev_set_channel_map (int output, int source, int unit);
int usb_set_aud_channel_map (int output, int source);
int usb_set_usb_channel_map (int output, int source);
int usb_mixer_mem_get (unsigned mixer, unsigned offset, unsigned char* data);

//==============================================================================
/** A level in dB as the device's signed 16-bit count of 1/256 dB, truncated toward zero.
    Levels beyond the field are clamped; a non-finite level has no encoding (returns false). */
bool usb_db_to_wire (double dB, int16_t* wire);
double usb_wire_to_db (int16_t wire);
