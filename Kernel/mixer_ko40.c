// SPDX-License-Identifier: GPL-2.0
/*
 * Halvorn Ko40 mixer quirk
 *
 * The Ko40 is a USB Audio Class 2.0 interface with a DSP mixer and a
 * monitor controller. All of it is reached with class requests on the
 * Audio Control interface (wValue = control selector << 8 | channel,
 * wIndex = unit << 8 | interface), but most of it through vendor
 * controls of units the generic parser cannot describe:
 *
 *   unit 60  mixer unit, 16 inputs x 6 mixes (main L/R, cue 1 L/R,
 *            cue 2 L/R); node n = input * 6 + mix is written on selector
 *            1 and read on selector 0; MEM reads of offsets 0 to 3 return
 *            the meter blocks
 *   unit 50  extension unit choosing the source of each mixer input
 *            (selector 6; 14 playback channels, then 10 physical inputs)
 *   unit 10  output volumes (selector 2, outputs numbered from 0)
 *   unit 11  cut (selector 1) and solo (selector 3) of the mixer inputs
 *   unit 51  source of each of the 14 outputs (selector 0)
 *   unit 52  source of each of the 10 record channels (selector 0)
 *   unit 54  monitor controller: the control selector is a command code
 *   unit 20  optical input and output formats (selectors 0 and 1)
 *   units 41 to 43  the clock sources, whose rates are shown as read
 *
 * Levels travel as signed 16-bit counts of 1/256 dB. The controls carry
 * them unchanged, with dB ranges that say so, so that this driver and
 * other programs that speak the same protocol never round differently.
 *
 * The standard units behind these (the mixer unit and the extension
 * units) are kept from the generic parser by the device's mixer map:
 * it would read the nodes on the wrong selector and write to them at
 * every probe. The clock selector is left to the generic parser, whose
 * control sends the same requests.
 *
 * Nothing is read at probe: each group of values is read when one of its
 * controls is first used, and served from the cache afterwards. The
 * control interface has no interrupt endpoint, so the switches the
 * front panel changes (dim, cut, talkback, mono, polarity, speakers) and
 * the volume knob are polled, only while a program listens for events.
 */

#include <asm/unaligned.h>
#include <linux/slab.h>
#include <linux/usb.h>
#include <linux/usb/audio.h>
#include <linux/usb/audio-v2.h>
#include <linux/workqueue.h>

#include <sound/control.h>
#include <sound/core.h>
#include <sound/tlv.h>

#include "usbaudio.h"
#include "mixer.h"
#include "helper.h"

#include "mixer_ko40.h"

/* device_setup value to disable this mixer driver */
#define KO40_DISABLE 0x01

/* how often the front panel is polled while a program listens */
#define KO40_POLL_MS 100
/* how often to look for a listener while there is none */
#define KO40_IDLE_MS 1000
/* the pause after a poll that failed */
#define KO40_RETRY_MS 2000

#define KO40_MIXER_INPUTS_MAX 16
#define KO40_MIXES_MAX 6
#define KO40_OUTPUTS_MAX 14
#define KO40_RECORD_MAX 10
#define KO40_SOURCES_MAX 24
#define KO40_FUNCTION_KEYS_MAX 3
#define KO40_MAP_ITEMS_MAX 40
#define KO40_NAME_LEN 20

#define KO40_METER_BLOCK_SIZE 64
#define KO40_METER_BLOCKS 4
#define KO40_METERS (2 * (KO40_MIXER_INPUTS_MAX + KO40_MIXES_MAX))

/* monitor controller command codes (unit 54) */
enum {
	KO40_MC_MONO = 0,
	KO40_MC_MONO_MODE = 1,
	KO40_MC_POLARITY = 3,
	KO40_MC_CUT = 4,
	KO40_MC_DIM = 5,
	KO40_MC_DIM_LEVEL = 6,
	KO40_MC_TALKBACK = 7,
	KO40_MC_TALKBACK_INPUT = 8,
	KO40_MC_ALT_TRIM = 11,
	KO40_MC_SPEAKERS = 12,
	KO40_MC_FUNCTION_KEY = 16,
	KO40_MC_MAIN_VOLUME = 18,
	KO40_MC_CUE1_VOLUME = 19,
	KO40_MC_CUE2_VOLUME = 20,
	KO40_MC_SOURCE = 21,
};

/* the groups of values read together when one of them is first used */
enum {
	KO40_GROUP_NODES,
	KO40_GROUP_SELECTOR,
	KO40_GROUP_INPUT_SWITCHES,
	KO40_GROUP_OUTPUT_VOLUMES,
	KO40_GROUP_OUTPUT_MAP,
	KO40_GROUP_RECORD_MAP,
	KO40_GROUP_MONITOR,
	KO40_GROUP_SYSTEM,
	KO40_GROUP_COUNT
};

enum ko40_kind {
	KO40_LEVEL,	/* signed 1/256 dB, 2 bytes */
	KO40_SWITCH,	/* 0 or 1, 1 byte */
	KO40_ENUM,	/* one of a list of wire values */
};

/* the device is polled for this value */
#define KO40_POLLED 0x01
/* the write carries the key number before the value */
#define KO40_KEYED 0x02

struct ko40_enum {
	unsigned int items;
	const char * const *names;
	const u8 *wire;	/* NULL: the item number is sent */
};

/* one value of the device and the control that shows it */
struct ko40_param {
	u8 unit;
	u8 cs;		/* of reads */
	u8 write_cs;
	u8 cn;
	u8 key;
	u8 read_size;	/* 0: the protocol has no read for it */
	u8 write_size;
	u8 kind;
	u8 group;
	u8 flags;
	bool refused;	/* the device stalls its read */
	int min, max;	/* raw range of a level */
	int value;	/* raw, as on the wire */
	const struct ko40_enum *en;
	const unsigned int *tlv;
	struct snd_kcontrol *kctl;
};

struct ko40_device_info {
	u8 mixer_unit;
	u8 selector_unit;
	u8 output_volume_unit;
	u8 input_switch_unit;
	u8 output_map_unit;
	u8 record_map_unit;
	u8 monitor_unit;
	u8 system_unit;
	u8 mixer_inputs;
	u8 mixes;
	u8 playback_channels;
	u8 physical_inputs;
	u8 outputs;
	u8 record_channels;
	u8 function_keys;
	const char * const *physical_names;
	const char * const *mix_names;
	const char * const *output_names;
	/* the firmware's own feeds an output can take, after the mixes */
	const u8 *feeds;
	const char * const *feed_names;
	u8 feed_count;
	const u8 *clock_units;
	const char * const *clock_names;
	u8 clock_count;
	u8 function_key_defaults[KO40_FUNCTION_KEYS_MAX];
};

struct ko40_device_entry {
	u32 usb_id;
	const struct ko40_device_info *info;
};

struct ko40_data {
	struct usb_mixer_interface *mixer;
	const struct ko40_device_info *info;
	struct mutex usb_mutex; /* one request at a time */
	struct mutex data_mutex; /* the cache and the flags below */
	struct delayed_work poll;
	unsigned long loaded;	/* groups read since the last resume */
	unsigned long ever_loaded;
	bool polling;
	bool suspended;
	bool failing;		/* a failure was said: this request's */
	bool failed_in;
	u8 failed_request;
	u8 failed_unit;
	u16 failed_value;
	bool bad_value_said;
	bool refusal_said;
	struct ko40_param *params;
	unsigned int num_params;

	/* enumerations whose items depend on the model */
	struct ko40_enum sources;
	struct ko40_enum output_sources;
	struct ko40_enum record_sources;
	struct ko40_enum talkback_inputs;
	const char *source_names[KO40_MAP_ITEMS_MAX];
	u8 output_wire[KO40_MAP_ITEMS_MAX];
	const char *talkback_names[KO40_MIXER_INPUTS_MAX + 1];
	u8 talkback_wire[KO40_MIXER_INPUTS_MAX + 1];
	char names[KO40_MAP_ITEMS_MAX + KO40_MIXER_INPUTS_MAX][KO40_NAME_LEN];
};

/*** Model-specific data ***/

static const char * const ko40_physical_names[] = {
	"Mic 1", "Mic 2", "Digi 1", "Digi 2", "Digi 3",
	"Digi 4", "Digi 5", "Digi 6", "Digi 7", "Digi 8",
};

static const char * const ko40_mix_names[] = {
	"Main L", "Main R", "Cue 1 L", "Cue 1 R", "Cue 2 L", "Cue 2 R",
};

static const char * const ko40_output_names[] = {
	"Analogue Output 1", "Analogue Output 2", "Analogue Output 3",
	"Analogue Output 4", "Analogue Output 5", "Analogue Output 6",
	"Digital Output 1", "Digital Output 2", "Digital Output 3",
	"Digital Output 4", "Digital Output 5", "Digital Output 6",
	"Digital Output 7", "Digital Output 8",
};

static const u8 ko40_feeds[] = { 31, 32, 33, 34, 35, 36, 37, 38 };

static const char * const ko40_feed_names[] = {
	"Cue A Mono", "Cue B Mono",
	"Main Speakers L", "Main Speakers R",
	"Alt Speakers L", "Alt Speakers R",
	"Main Headphones L", "Main Headphones R",
};

static const u8 ko40_clock_units[] = { 41, 42, 43 };

static const char * const ko40_clock_names[] = {
	"Internal Clock Rate", "S/PDIF Clock Rate", "ADAT Clock Rate",
};

static const struct ko40_device_info ko40_info = {
	.mixer_unit = 60,
	.selector_unit = 50,
	.output_volume_unit = 10,
	.input_switch_unit = 11,
	.output_map_unit = 51,
	.record_map_unit = 52,
	.monitor_unit = 54,
	.system_unit = 20,
	.mixer_inputs = 16,
	.mixes = 6,
	.playback_channels = 14,
	.physical_inputs = ARRAY_SIZE(ko40_physical_names),
	.outputs = ARRAY_SIZE(ko40_output_names),
	.record_channels = 10,
	.function_keys = 3,
	.physical_names = ko40_physical_names,
	.mix_names = ko40_mix_names,
	.output_names = ko40_output_names,
	.feeds = ko40_feeds,
	.feed_names = ko40_feed_names,
	.feed_count = ARRAY_SIZE(ko40_feeds),
	.clock_units = ko40_clock_units,
	.clock_names = ko40_clock_names,
	.clock_count = ARRAY_SIZE(ko40_clock_units),
	/* mono, alternate speakers, talkback */
	.function_key_defaults = { 2, 9, 8 },
};

static const struct ko40_device_entry ko40_devices[] = {
	{ USB_ID(0x1209, 0x4b40), &ko40_info },
	{ 0, NULL },
};

/*** Fixed enumerations ***/

static const char * const ko40_mono_mode_names[] = { "Centre", "Left", "Right" };

static const struct ko40_enum ko40_mono_modes = {
	.items = ARRAY_SIZE(ko40_mono_mode_names),
	.names = ko40_mono_mode_names,
};

static const char * const ko40_speaker_names[] = {
	"Main Speakers", "Alt Speakers"
};

static const struct ko40_enum ko40_speakers = {
	.items = ARRAY_SIZE(ko40_speaker_names),
	.names = ko40_speaker_names,
};

static const char * const ko40_monitor_source_names[] = {
	"Main Mix", "Cue 1", "Cue 2"
};

static const struct ko40_enum ko40_monitor_sources = {
	.items = ARRAY_SIZE(ko40_monitor_source_names),
	.names = ko40_monitor_source_names,
};

static const char * const ko40_function_names[] = {
	"Function 0", "Function 1", "Mono", "Function 3", "Function 4",
	"Polarity", "Function 6", "Function 7", "Talkback", "Alt Speakers",
	"Function 10", "Function 11", "None",
};

static const u8 ko40_function_wire[] = {
	0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255
};

static const struct ko40_enum ko40_functions = {
	.items = ARRAY_SIZE(ko40_function_names),
	.names = ko40_function_names,
	.wire = ko40_function_wire,
};

static const char * const ko40_optical_names[] = { "ADAT", "S/PDIF" };

static const struct ko40_enum ko40_optical_formats = {
	.items = ARRAY_SIZE(ko40_optical_names),
	.names = ko40_optical_names,
};

/* levels in 1/256 dB: the TLV's hundredths of a dB over the raw range */
static const DECLARE_TLV_DB_MINMAX_MUTE(ko40_node_tlv, -12800, 600);
static const DECLARE_TLV_DB_MINMAX_MUTE(ko40_volume_tlv, -12800, 0);
static const DECLARE_TLV_DB_MINMAX(ko40_trim_tlv, -2000, 2000);

#define KO40_DB(x) ((x) * 256)

/*** USB requests ***/

static bool ko40_gone(struct ko40_data *private)
{
	return private->suspended ||
	       atomic_read(&private->mixer->chip->shutdown);
}

/* Say what went wrong once, not at every poll: again only once the request
 * that failed has succeeded.
 */
static bool ko40_same_request(struct ko40_data *private, bool in, u8 request,
			      u16 value, u8 unit)
{
	return private->failed_in == in && private->failed_request == request &&
	       private->failed_value == value && private->failed_unit == unit;
}

static void ko40_fail(struct ko40_data *private, bool in, u8 request,
		      u16 value, u8 unit, int err)
{
	if (private->failing || ko40_gone(private))
		return;
	private->failing = true;
	private->failed_in = in;
	private->failed_request = request;
	private->failed_value = value;
	private->failed_unit = unit;
	usb_audio_err(private->mixer->chip,
		      "Ko40: %s request %#x wValue %#06x unit %u failed: %d\n",
		      in ? "GET" : "SET", request, value, unit, err);
}

/* One class request to the Audio Control interface. Returns the number of
 * bytes transferred, which must be all of them, or a negative error.
 */
static int ko40_usb(struct ko40_data *private, bool in, u8 request,
		    u16 value, u8 unit, void *buf, u16 size, u16 needed)
{
	bool refusable = in && request == UAC2_CS_CUR;
	struct snd_usb_audio *chip = private->mixer->chip;
	struct usb_device *dev = chip->dev;
	u16 index = unit << 8 | snd_usb_ctrl_intf(chip);
	int err;

	mutex_lock(&private->usb_mutex);
	if (in)
		err = snd_usb_ctl_msg(dev, usb_rcvctrlpipe(dev, 0), request,
				      USB_RECIP_INTERFACE | USB_TYPE_CLASS |
				      USB_DIR_IN,
				      value, index, buf, size);
	else
		err = snd_usb_ctl_msg(dev, usb_sndctrlpipe(dev, 0), request,
				      USB_RECIP_INTERFACE | USB_TYPE_CLASS |
				      USB_DIR_OUT,
				      value, index, buf, size);
	mutex_unlock(&private->usb_mutex);

	if (err >= 0 && err < needed)
		err = -EPROTO;
	if (err < 0) {
		/* a read the firmware refuses is not a fault */
		if (!(refusable && err == -EPIPE))
			ko40_fail(private, in, request, value, unit, err);
		return err;
	}
	if (private->failing &&
	    ko40_same_request(private, in, request, value, unit))
		private->failing = false;
	return err;
}

/* a value the device reported outside its control's range */
static void ko40_bad_value(struct ko40_data *private,
			   const struct ko40_param *param, int wire)
{
	if (private->bad_value_said)
		return;
	private->bad_value_said = true;
	usb_audio_warn(private->mixer->chip,
		       "Ko40: unit %u control %u channel %u reported %d, out of range\n",
		       param->unit, param->cs, param->cn, wire);
}

static int ko40_enum_item(const struct ko40_enum *en, int wire)
{
	unsigned int i;

	if (!en->wire)
		return wire >= 0 && wire < (int)en->items ? wire : -1;
	for (i = 0; i < en->items; i++)
		if (en->wire[i] == wire)
			return i;
	return -1;
}

/* Keep what the device reported, within the control's range; returns
 * whether the cached value changed.
 */
static bool ko40_store(struct ko40_data *private, struct ko40_param *param,
		       int wire)
{
	int old = param->value;

	switch (param->kind) {
	case KO40_LEVEL:
		if (wire < param->min || wire > param->max) {
			ko40_bad_value(private, param, wire);
			wire = clamp(wire, param->min, param->max);
		}
		break;
	case KO40_SWITCH:
		wire = !!wire;
		break;
	case KO40_ENUM:
		if (ko40_enum_item(param->en, wire) < 0) {
			ko40_bad_value(private, param, wire);
			return false;
		}
		break;
	}
	param->value = wire;
	return wire != old;
}

static int ko40_read_param(struct ko40_data *private,
			   struct ko40_param *param, bool *changed)
{
	u8 buf[2] = { 0 };
	int err, wire;

	err = ko40_usb(private, true, UAC2_CS_CUR, param->cs << 8 | param->cn,
		       param->unit, buf, param->read_size, param->read_size);
	if (err == -EPIPE) {
		/* a value the firmware only takes: it keeps the last one set */
		param->refused = true;
		if (!private->refusal_said && !ko40_gone(private))
			usb_audio_info(private->mixer->chip,
				       "Ko40: unit %u control %u cannot be read; such controls show the last value set\n",
				       param->unit, param->cs);
		private->refusal_said = true;
		return 0;
	}
	if (err < 0)
		return err;

	if (param->read_size == 2)
		wire = (s16)get_unaligned_le16(buf);
	else
		wire = buf[0];
	*changed = ko40_store(private, param, wire);
	return 0;
}

static int ko40_write_param(struct ko40_data *private,
			    struct ko40_param *param, int wire)
{
	u8 buf[2];
	int size = param->write_size;

	if (param->flags & KO40_KEYED) {
		buf[0] = param->key;
		buf[1] = wire;
	} else if (size == 2) {
		put_unaligned_le16(wire, buf);
	} else {
		buf[0] = wire;
	}

	return ko40_usb(private, false, UAC2_CS_CUR,
			param->write_cs << 8 | param->cn, param->unit, buf, size,
			size);
}

static void ko40_notify(struct ko40_data *private, struct ko40_param *param)
{
	if (param->kctl)
		snd_ctl_notify(private->mixer->chip->card,
			       SNDRV_CTL_EVENT_MASK_VALUE, &param->kctl->id);
}

/* Read a group of values unless the cache holds it. After a resume the
 * values that changed meanwhile are announced.
 */
static int ko40_load(struct ko40_data *private, int group)
{
	bool announce = test_bit(group, &private->ever_loaded);
	unsigned int i;
	int err;

	if (test_bit(group, &private->loaded))
		return 0;

	for (i = 0; i < private->num_params; i++) {
		struct ko40_param *param = &private->params[i];
		bool changed = false;

		if (param->group != group || !param->read_size ||
		    param->refused)
			continue;
		err = ko40_read_param(private, param, &changed);
		if (err < 0)
			return err;
		if (changed && announce)
			ko40_notify(private, param);
	}

	set_bit(group, &private->loaded);
	set_bit(group, &private->ever_loaded);
	return 0;
}

/*** Front panel polling ***/

/* whether a program listens for this card's control events */
static bool ko40_has_listener(struct snd_card *card)
{
	struct snd_ctl_file *ctl;
	unsigned long flags;
	bool found = false;

	read_lock_irqsave(&card->ctl_files_rwlock, flags);
	list_for_each_entry(ctl, &card->ctl_files, list) {
		if (ctl->subscribed) {
			found = true;
			break;
		}
	}
	read_unlock_irqrestore(&card->ctl_files_rwlock, flags);
	return found;
}

static int ko40_poll_front_panel(struct ko40_data *private)
{
	unsigned int i;
	int err;

	err = ko40_load(private, KO40_GROUP_MONITOR);
	if (err < 0)
		return err;

	for (i = 0; i < private->num_params; i++) {
		struct ko40_param *param = &private->params[i];
		bool changed = false;

		if (!(param->flags & KO40_POLLED) || param->refused)
			continue;
		err = ko40_read_param(private, param, &changed);
		if (err < 0)
			return err;
		if (changed)
			ko40_notify(private, param);
	}
	return 0;
}

static void ko40_poll_work(struct work_struct *work)
{
	struct ko40_data *private =
		container_of(work, struct ko40_data, poll.work);
	unsigned int delay = KO40_IDLE_MS;
	bool again;

	mutex_lock(&private->data_mutex);
	private->polling = ko40_has_listener(private->mixer->chip->card);
	if (private->polling && !ko40_gone(private))
		delay = ko40_poll_front_panel(private) < 0 ?
			KO40_RETRY_MS : KO40_POLL_MS;
	again = !ko40_gone(private);
	mutex_unlock(&private->data_mutex);

	if (again)
		schedule_delayed_work(&private->poll, msecs_to_jiffies(delay));
}

/* A program that starts using the controls may listen: look at once. */
static void ko40_wake_poll(struct ko40_data *private)
{
	if (!private->polling && !private->suspended)
		mod_delayed_work(system_wq, &private->poll, 0);
}

/*** Controls ***/

/* Every callback holds off the disconnect (and wakes the device) for its
 * whole run, before it looks at the driver's data.
 */
static struct ko40_data *ko40_begin(struct snd_kcontrol *kctl, int *err)
{
	struct usb_mixer_elem_info *elem = kctl->private_data;
	struct usb_mixer_interface *mixer = elem->head.mixer;

	*err = snd_usb_lock_shutdown(mixer->chip);
	if (*err < 0)
		return NULL;
	return mixer->private_data;
}

static void ko40_end(struct snd_kcontrol *kctl)
{
	struct usb_mixer_elem_info *elem = kctl->private_data;

	snd_usb_unlock_shutdown(elem->head.mixer->chip);
}

static struct ko40_param *ko40_param_of(struct ko40_data *private,
					struct snd_kcontrol *kctl)
{
	struct usb_mixer_elem_info *elem = kctl->private_data;

	return &private->params[elem->control];
}

static int ko40_level_info(struct snd_kcontrol *kctl,
			   struct snd_ctl_elem_info *uinfo)
{
	struct usb_mixer_elem_info *elem = kctl->private_data;

	uinfo->type = SNDRV_CTL_ELEM_TYPE_INTEGER;
	uinfo->count = 1;
	uinfo->value.integer.min = elem->min;
	uinfo->value.integer.max = elem->max;
	uinfo->value.integer.step = 1;
	return 0;
}

static int ko40_enum_info(struct snd_kcontrol *kctl,
			  struct snd_ctl_elem_info *uinfo)
{
	const struct ko40_enum *en = (const void *)kctl->private_value;

	return snd_ctl_enum_info(uinfo, 1, en->items, en->names);
}

static int ko40_ctl_get(struct snd_kcontrol *kctl,
			struct snd_ctl_elem_value *ucontrol)
{
	struct ko40_data *private;
	struct ko40_param *param;
	int err;

	private = ko40_begin(kctl, &err);
	if (!private)
		return err;
	param = ko40_param_of(private, kctl);

	mutex_lock(&private->data_mutex);
	err = ko40_load(private, param->group);
	if (err < 0)
		goto unlock;

	if (param->kind == KO40_ENUM)
		ucontrol->value.enumerated.item[0] =
			ko40_enum_item(param->en, param->value);
	else
		ucontrol->value.integer.value[0] = param->value;
	ko40_wake_poll(private);

unlock:
	mutex_unlock(&private->data_mutex);
	ko40_end(kctl);
	return err;
}

/* the wire value of a control's new value, or -EINVAL out of range */
static int ko40_wire_of(struct snd_kcontrol *kctl,
			const struct snd_ctl_elem_value *ucontrol)
{
	struct usb_mixer_elem_info *elem = kctl->private_data;
	const struct ko40_enum *en = (const void *)kctl->private_value;
	long val;
	unsigned int item;

	if (en) {
		item = ucontrol->value.enumerated.item[0];
		if (item >= en->items)
			return -EINVAL;
		return en->wire ? en->wire[item] : item;
	}

	val = ucontrol->value.integer.value[0];
	if (val < elem->min || val > elem->max)
		return -EINVAL;
	return val;
}

static int ko40_ctl_put(struct snd_kcontrol *kctl,
			struct snd_ctl_elem_value *ucontrol)
{
	struct ko40_data *private;
	struct ko40_param *param;
	int err, wire;

	/* out of range: refused before anything is sent */
	wire = ko40_wire_of(kctl, ucontrol);
	if (wire == -EINVAL)
		return wire;

	private = ko40_begin(kctl, &err);
	if (!private)
		return err;
	param = ko40_param_of(private, kctl);

	mutex_lock(&private->data_mutex);
	err = ko40_load(private, param->group);
	if (err < 0)
		goto unlock;

	/* Sent even when the cache holds it already: a program that sets
	 * the Ko40's whole state (a preset) means all of it, as it would
	 * over USB.
	 */
	err = ko40_write_param(private, param, wire);
	if (err < 0)
		goto unlock;
	err = param->value != wire;
	param->value = wire;
	ko40_wake_poll(private);

unlock:
	mutex_unlock(&private->data_mutex);
	ko40_end(kctl);
	return err;
}

static const struct snd_kcontrol_new ko40_level_ctl = {
	.iface = SNDRV_CTL_ELEM_IFACE_MIXER,
	.access = SNDRV_CTL_ELEM_ACCESS_READWRITE |
		  SNDRV_CTL_ELEM_ACCESS_TLV_READ,
	.info = ko40_level_info,
	.get = ko40_ctl_get,
	.put = ko40_ctl_put,
};

static const struct snd_kcontrol_new ko40_switch_ctl = {
	.iface = SNDRV_CTL_ELEM_IFACE_MIXER,
	.info = snd_ctl_boolean_mono_info,
	.get = ko40_ctl_get,
	.put = ko40_ctl_put,
};

static const struct snd_kcontrol_new ko40_enum_ctl = {
	.iface = SNDRV_CTL_ELEM_IFACE_MIXER,
	.info = ko40_enum_info,
	.get = ko40_ctl_get,
	.put = ko40_ctl_put,
};

/*** Meters ***/

static int ko40_meter_info(struct snd_kcontrol *kctl,
			   struct snd_ctl_elem_info *uinfo)
{
	uinfo->type = SNDRV_CTL_ELEM_TYPE_INTEGER;
	uinfo->count = KO40_METERS;
	uinfo->value.integer.min = 0;
	uinfo->value.integer.max = U16_MAX;
	uinfo->value.integer.step = 1;
	return 0;
}

/* Four blocks: the mixer inputs' levels, the mixes' levels, then their
 * peak flags; levels are 16-bit, flags one byte each.
 */
static int ko40_meter_get(struct snd_kcontrol *kctl,
			  struct snd_ctl_elem_value *ucontrol)
{
	struct ko40_data *private;
	const struct ko40_device_info *info;
	long *out = ucontrol->value.integer.value;
	u8 *buf;
	int block, i, err, count[KO40_METER_BLOCKS];

	private = ko40_begin(kctl, &err);
	if (!private)
		return err;
	info = private->info;
	count[0] = info->mixer_inputs;
	count[1] = info->mixes;
	count[2] = info->mixer_inputs;
	count[3] = info->mixes;

	buf = kmalloc(KO40_METER_BLOCK_SIZE, GFP_KERNEL);
	if (!buf) {
		err = -ENOMEM;
		goto end;
	}

	for (block = 0; block < KO40_METER_BLOCKS; block++) {
		bool levels = block < 2;

		err = ko40_usb(private, true, UAC2_CS_MEM, block,
			       info->mixer_unit, buf, KO40_METER_BLOCK_SIZE,
			       levels ? 2 * count[block] : count[block]);
		if (err < 0)
			break;
		for (i = 0; i < count[block]; i++)
			*out++ = levels ? get_unaligned_le16(buf + 2 * i) :
					  buf[i];
		err = 0;
	}

	kfree(buf);
end:
	ko40_end(kctl);
	return err;
}

static const struct snd_kcontrol_new ko40_meter_ctl = {
	.iface = SNDRV_CTL_ELEM_IFACE_MIXER,
	.access = SNDRV_CTL_ELEM_ACCESS_READ | SNDRV_CTL_ELEM_ACCESS_VOLATILE,
	.name = "Level Meter",
	.info = ko40_meter_info,
	.get = ko40_meter_get,
};

/*** Clock rates ***/

static int ko40_rate_info(struct snd_kcontrol *kctl,
			  struct snd_ctl_elem_info *uinfo)
{
	uinfo->type = SNDRV_CTL_ELEM_TYPE_INTEGER;
	uinfo->count = 1;
	uinfo->value.integer.min = 0;
	uinfo->value.integer.max = INT_MAX;
	uinfo->value.integer.step = 1;
	return 0;
}

/* A clock's rate follows the stream and the optical input: read it each time. */
static int ko40_rate_get(struct snd_kcontrol *kctl,
			 struct snd_ctl_elem_value *ucontrol)
{
	struct ko40_data *private;
	u8 buf[4];
	int err;

	private = ko40_begin(kctl, &err);
	if (!private)
		return err;

	err = ko40_usb(private, true, UAC2_CS_CUR,
		       UAC2_CS_CONTROL_SAM_FREQ << 8, kctl->private_value,
		       buf, sizeof(buf), sizeof(buf));
	if (err >= 0) {
		ucontrol->value.integer.value[0] = get_unaligned_le32(buf);
		err = 0;
	}

	ko40_end(kctl);
	return err;
}

static const struct snd_kcontrol_new ko40_rate_ctl = {
	.iface = SNDRV_CTL_ELEM_IFACE_CARD,
	.access = SNDRV_CTL_ELEM_ACCESS_READ | SNDRV_CTL_ELEM_ACCESS_VOLATILE,
	.info = ko40_rate_info,
	.get = ko40_rate_get,
};

/*** Initialisation ***/

static int ko40_add_ctl(struct usb_mixer_interface *mixer,
			const struct snd_kcontrol_new *ncontrol,
			int index, const char *name,
			struct snd_kcontrol **kctl_return)
{
	struct ko40_data *private = mixer->private_data;
	struct usb_mixer_elem_info *elem;
	struct snd_kcontrol *kctl;
	int err;

	elem = kzalloc(sizeof(*elem), GFP_KERNEL);
	if (!elem)
		return -ENOMEM;

	/* BESPOKEN: the generic code neither resumes nor reads it */
	elem->head.mixer = mixer;
	elem->head.id = 0;
	elem->control = index;
	elem->channels = 1;
	elem->val_type = USB_MIXER_BESPOKEN;
	if (index >= 0) {
		elem->min = private->params[index].min;
		elem->max = private->params[index].max;
	}

	kctl = snd_ctl_new1(ncontrol, elem);
	if (!kctl) {
		kfree(elem);
		return -ENOMEM;
	}
	kctl->private_free = snd_usb_mixer_elem_free;
	if (name)
		strscpy(kctl->id.name, name, sizeof(kctl->id.name));
	if (index >= 0) {
		kctl->private_value = (unsigned long)private->params[index].en;
		kctl->tlv.p = private->params[index].tlv;
	}

	err = snd_usb_mixer_add_control(&elem->head, kctl);
	if (err < 0)
		return err;
	if (kctl_return)
		*kctl_return = kctl;
	return 0;
}

static struct ko40_param *ko40_new_param(struct ko40_data *private,
					 u8 unit, u8 cs, u8 cn, u8 group)
{
	struct ko40_param *param = &private->params[private->num_params++];

	param->unit = unit;
	param->cs = cs;
	param->write_cs = cs;
	param->cn = cn;
	param->group = group;
	return param;
}

static void ko40_set_level(struct ko40_param *param, int min_db, int max_db,
			   int def_db, const unsigned int *tlv)
{
	param->kind = KO40_LEVEL;
	param->read_size = 2;
	param->write_size = 2;
	param->min = KO40_DB(min_db);
	param->max = KO40_DB(max_db);
	param->value = KO40_DB(def_db);
	param->tlv = tlv;
}

static void ko40_set_switch(struct ko40_param *param)
{
	param->kind = KO40_SWITCH;
	param->read_size = 1;
	param->write_size = 1;
	param->max = 1;
}

static void ko40_set_enum(struct ko40_param *param,
			  const struct ko40_enum *en, int def)
{
	param->kind = KO40_ENUM;
	param->read_size = 1;
	param->write_size = 1;
	param->en = en;
	param->value = def;
}

/* The enumerations named after the model's channels. */
static void ko40_init_names(struct ko40_data *private)
{
	const struct ko40_device_info *info = private->info;
	unsigned int n = 0, i, item = 0;

	for (i = 0; i < info->playback_channels; i++, n++)
		snprintf(private->names[n], KO40_NAME_LEN, "DAW %u", i + 1);
	for (i = 0; i < info->physical_inputs; i++, n++)
		strscpy(private->names[n], info->physical_names[i],
			KO40_NAME_LEN);
	for (i = 0; i < info->mixes; i++, n++)
		snprintf(private->names[n], KO40_NAME_LEN, "Mix %s",
			 info->mix_names[i]);

	/* a source's number is its place in this list */
	for (i = 0; i < n; i++) {
		private->source_names[i] = private->names[i];
		private->output_wire[i] = i;
	}
	private->sources.items = info->playback_channels +
				 info->physical_inputs;
	private->sources.names = private->source_names;
	private->record_sources.items = n;
	private->record_sources.names = private->source_names;

	/* outputs may also take the firmware's own feeds */
	for (i = 0; i < info->feed_count; i++) {
		private->source_names[n + i] = info->feed_names[i];
		private->output_wire[n + i] = info->feeds[i];
	}
	private->output_sources.items = n + info->feed_count;
	private->output_sources.names = private->source_names;
	private->output_sources.wire = private->output_wire;

	/* a mixer input is sent as its number + 14, none as 0xff */
	private->talkback_names[item] = "Off";
	private->talkback_wire[item++] = 0xff;
	for (i = 0; i < info->mixer_inputs; i++, item++, n++) {
		snprintf(private->names[n], KO40_NAME_LEN, "Input %u", i + 1);
		private->talkback_names[item] = private->names[n];
		private->talkback_wire[item] = i + 14;
	}
	private->talkback_inputs.items = item;
	private->talkback_inputs.names = private->talkback_names;
	private->talkback_inputs.wire = private->talkback_wire;
}

struct ko40_monitor_ctl {
	const char *name;
	u8 code;
	u8 kind;
	u8 flags;
	s8 min_db, max_db, def_db;
	const struct ko40_enum *en;
	const unsigned int *tlv;
};

static const struct ko40_monitor_ctl ko40_monitor_ctls[] = {
	{ "Main Playback Volume", KO40_MC_MAIN_VOLUME, KO40_LEVEL,
	  KO40_POLLED, -128, 0, 0, NULL, ko40_volume_tlv },
	{ "Cue 1 Playback Volume", KO40_MC_CUE1_VOLUME, KO40_LEVEL,
	  0, -128, 0, -128, NULL, ko40_volume_tlv },
	{ "Cue 2 Playback Volume", KO40_MC_CUE2_VOLUME, KO40_LEVEL,
	  0, -128, 0, -128, NULL, ko40_volume_tlv },
	{ "Monitor Dim Switch", KO40_MC_DIM, KO40_SWITCH, KO40_POLLED },
	{ "Monitor Dim Playback Volume", KO40_MC_DIM_LEVEL, KO40_LEVEL,
	  0, -128, 0, -15, NULL, ko40_volume_tlv },
	{ "Monitor Cut Switch", KO40_MC_CUT, KO40_SWITCH, KO40_POLLED },
	{ "Monitor Mono Switch", KO40_MC_MONO, KO40_SWITCH, KO40_POLLED },
	{ "Monitor Mono Mode", KO40_MC_MONO_MODE, KO40_ENUM,
	  0, 0, 0, 0, &ko40_mono_modes },
	{ "Monitor Polarity Invert Switch", KO40_MC_POLARITY, KO40_SWITCH,
	  KO40_POLLED },
	{ "Monitor Speakers Playback Route", KO40_MC_SPEAKERS, KO40_ENUM,
	  KO40_POLLED, 0, 0, 0, &ko40_speakers },
	{ "Alt Speakers Trim Playback Volume", KO40_MC_ALT_TRIM, KO40_LEVEL,
	  0, -20, 20, 0, NULL, ko40_trim_tlv },
	{ "Monitor Source Playback Route", KO40_MC_SOURCE, KO40_ENUM,
	  0, 0, 0, 0, &ko40_monitor_sources },
	{ "Talkback Switch", KO40_MC_TALKBACK, KO40_SWITCH, KO40_POLLED },
};

static int ko40_add_group(struct usb_mixer_interface *mixer,
			  const struct snd_kcontrol_new *ncontrol,
			  unsigned int first, const char *name)
{
	struct ko40_data *private = mixer->private_data;

	return ko40_add_ctl(mixer, ncontrol, first, name,
			    &private->params[first].kctl);
}

static int ko40_add_mixer_ctls(struct usb_mixer_interface *mixer)
{
	struct ko40_data *private = mixer->private_data;
	const struct ko40_device_info *info = private->info;
	char s[SNDRV_CTL_ELEM_ID_NAME_MAXLEN];
	struct ko40_param *param;
	int input, mix, err;

	for (mix = 0; mix < info->mixes; mix++) {
		for (input = 0; input < info->mixer_inputs; input++) {
			int node = input * info->mixes + mix;

			/* written on selector 1, read on selector 0 */
			param = ko40_new_param(private, info->mixer_unit, 0,
					       node, KO40_GROUP_NODES);
			param->write_cs = 1;
			ko40_set_level(param, -128, 6, -128, ko40_node_tlv);
			snprintf(s, sizeof(s),
				 "Mix %s Input %02d Playback Volume",
				 info->mix_names[mix], input + 1);
			err = ko40_add_group(mixer, &ko40_level_ctl,
					     private->num_params - 1, s);
			if (err < 0)
				return err;
		}
	}

	for (input = 0; input < info->mixer_inputs; input++) {
		param = ko40_new_param(private, info->selector_unit, 6, input,
				       KO40_GROUP_SELECTOR);
		ko40_set_enum(param, &private->sources,
			      (info->playback_channels + input) %
			      private->sources.items);
		snprintf(s, sizeof(s), "Mixer Input %02d Capture Route",
			 input + 1);
		err = ko40_add_group(mixer, &ko40_enum_ctl,
				     private->num_params - 1, s);
		if (err < 0)
			return err;

		param = ko40_new_param(private, info->input_switch_unit, 1,
				       input, KO40_GROUP_INPUT_SWITCHES);
		ko40_set_switch(param);
		snprintf(s, sizeof(s), "Mixer Input %02d Cut Switch",
			 input + 1);
		err = ko40_add_group(mixer, &ko40_switch_ctl,
				     private->num_params - 1, s);
		if (err < 0)
			return err;

		param = ko40_new_param(private, info->input_switch_unit, 3,
				       input, KO40_GROUP_INPUT_SWITCHES);
		ko40_set_switch(param);
		snprintf(s, sizeof(s), "Mixer Input %02d Solo Switch",
			 input + 1);
		err = ko40_add_group(mixer, &ko40_switch_ctl,
				     private->num_params - 1, s);
		if (err < 0)
			return err;
	}
	return 0;
}

static int ko40_add_routing_ctls(struct usb_mixer_interface *mixer)
{
	struct ko40_data *private = mixer->private_data;
	const struct ko40_device_info *info = private->info;
	char s[SNDRV_CTL_ELEM_ID_NAME_MAXLEN];
	struct ko40_param *param;
	int i, err;

	for (i = 0; i < info->outputs; i++) {
		param = ko40_new_param(private, info->output_volume_unit, 2, i,
				       KO40_GROUP_OUTPUT_VOLUMES);
		ko40_set_level(param, -128, 0, 0, ko40_volume_tlv);
		snprintf(s, sizeof(s), "%s Playback Volume",
			 info->output_names[i]);
		err = ko40_add_group(mixer, &ko40_level_ctl,
				     private->num_params - 1, s);
		if (err < 0)
			return err;

		/* read as 16 bits, written as one byte */
		param = ko40_new_param(private, info->output_map_unit, 0, i,
				       KO40_GROUP_OUTPUT_MAP);
		ko40_set_enum(param, &private->output_sources, i);
		param->read_size = 2;
		snprintf(s, sizeof(s), "%s Playback Route",
			 info->output_names[i]);
		err = ko40_add_group(mixer, &ko40_enum_ctl,
				     private->num_params - 1, s);
		if (err < 0)
			return err;
	}

	for (i = 0; i < info->record_channels; i++) {
		param = ko40_new_param(private, info->record_map_unit, 0, i,
				       KO40_GROUP_RECORD_MAP);
		ko40_set_enum(param, &private->record_sources,
			      info->playback_channels + i);
		param->read_size = 2;
		snprintf(s, sizeof(s), "Record %02d Capture Route", i + 1);
		err = ko40_add_group(mixer, &ko40_enum_ctl,
				     private->num_params - 1, s);
		if (err < 0)
			return err;
	}
	return 0;
}

static int ko40_add_monitor_ctls(struct usb_mixer_interface *mixer)
{
	struct ko40_data *private = mixer->private_data;
	const struct ko40_device_info *info = private->info;
	char s[SNDRV_CTL_ELEM_ID_NAME_MAXLEN];
	const struct snd_kcontrol_new *ncontrol;
	struct ko40_param *param;
	int i, err;

	for (i = 0; i < ARRAY_SIZE(ko40_monitor_ctls); i++) {
		const struct ko40_monitor_ctl *ctl = &ko40_monitor_ctls[i];

		param = ko40_new_param(private, info->monitor_unit, ctl->code,
				       0, KO40_GROUP_MONITOR);
		switch (ctl->kind) {
		case KO40_LEVEL:
			ko40_set_level(param, ctl->min_db, ctl->max_db,
				       ctl->def_db, ctl->tlv);
			ncontrol = &ko40_level_ctl;
			break;
		case KO40_SWITCH:
			ko40_set_switch(param);
			ncontrol = &ko40_switch_ctl;
			break;
		default:
			ko40_set_enum(param, ctl->en, 0);
			ncontrol = &ko40_enum_ctl;
			break;
		}
		param->flags = ctl->flags;
		err = ko40_add_group(mixer, ncontrol, private->num_params - 1,
				     ctl->name);
		if (err < 0)
			return err;
	}

	param = ko40_new_param(private, info->monitor_unit,
			       KO40_MC_TALKBACK_INPUT, 0, KO40_GROUP_MONITOR);
	ko40_set_enum(param, &private->talkback_inputs, 0xff);
	err = ko40_add_group(mixer, &ko40_enum_ctl, private->num_params - 1,
			     "Talkback Capture Route");
	if (err < 0)
		return err;

	/* the firmware takes a key's function but cannot tell it */
	for (i = 0; i < info->function_keys; i++) {
		param = ko40_new_param(private, info->monitor_unit,
				       KO40_MC_FUNCTION_KEY, 0,
				       KO40_GROUP_MONITOR);
		ko40_set_enum(param, &ko40_functions,
			      info->function_key_defaults[i]);
		param->read_size = 0;
		param->write_size = 2;
		param->flags = KO40_KEYED;
		param->key = i;
		snprintf(s, sizeof(s), "F%d Key Function", i + 1);
		err = ko40_add_group(mixer, &ko40_enum_ctl,
				     private->num_params - 1, s);
		if (err < 0)
			return err;
	}

	for (i = 0; i < 2; i++) {
		param = ko40_new_param(private, info->system_unit, i, 0,
				       KO40_GROUP_SYSTEM);
		ko40_set_enum(param, &ko40_optical_formats, 0);
		err = ko40_add_group(mixer, &ko40_enum_ctl,
				     private->num_params - 1,
				     i ? "Optical Output Format" :
					 "Optical Input Format");
		if (err < 0)
			return err;
	}
	return 0;
}

static int ko40_add_clock_ctls(struct usb_mixer_interface *mixer)
{
	struct ko40_data *private = mixer->private_data;
	const struct ko40_device_info *info = private->info;
	struct snd_kcontrol *kctl;
	int i, err;

	for (i = 0; i < info->clock_count; i++) {
		err = ko40_add_ctl(mixer, &ko40_rate_ctl, -1,
				   info->clock_names[i], &kctl);
		if (err < 0)
			return err;
		kctl->private_value = info->clock_units[i];
	}
	return 0;
}

static void ko40_private_free(struct usb_mixer_interface *mixer)
{
	struct ko40_data *private = mixer->private_data;

	cancel_delayed_work_sync(&private->poll);
	kfree(private->params);
	kfree(private);
	mixer->private_data = NULL;
}

static void ko40_private_suspend(struct usb_mixer_interface *mixer)
{
	struct ko40_data *private = mixer->private_data;

	mutex_lock(&private->data_mutex);
	private->suspended = true;
	mutex_unlock(&private->data_mutex);
	cancel_delayed_work_sync(&private->poll);
}

/* The device may have been reset or changed meanwhile: read it afresh
 * when it is next used, never send it what the cache holds.
 */
void snd_ko40_resume(struct usb_mixer_interface *mixer)
{
	struct ko40_data *private = mixer->private_data;

	if (!private)
		return;
	mutex_lock(&private->data_mutex);
	private->suspended = false;
	private->loaded = 0;
	private->polling = false;
	mutex_unlock(&private->data_mutex);
	schedule_delayed_work(&private->poll, 0);
}

/* The unit layout this driver was written for, as the descriptors give it. */
static bool ko40_topology_matches(struct usb_mixer_interface *mixer,
				  const struct ko40_device_info *info)
{
	struct uac_mixer_unit_descriptor *desc = NULL;

	while ((desc = snd_usb_find_csint_desc(mixer->hostif->extra,
					       mixer->hostif->extralen,
					       desc, UAC_MIXER_UNIT))) {
		if (!snd_usb_validate_audio_desc(desc, UAC_VERSION_2))
			continue;
		if (desc->bUnitID == info->mixer_unit)
			return desc->bNrInPins == 1 &&
			       desc->baSourceID[0] == info->selector_unit &&
			       uac_mixer_unit_bNrChannels(desc) == info->mixes;
	}
	return false;
}

static int ko40_init_private(struct usb_mixer_interface *mixer,
			     const struct ko40_device_info *info)
{
	struct ko40_data *private;
	unsigned int count;

	private = kzalloc(sizeof(*private), GFP_KERNEL);
	if (!private)
		return -ENOMEM;

	count = info->mixer_inputs * (info->mixes + 3) + 2 * info->outputs +
		info->record_channels + ARRAY_SIZE(ko40_monitor_ctls) + 1 +
		info->function_keys + 2;
	private->params = kcalloc(count, sizeof(*private->params), GFP_KERNEL);
	if (!private->params) {
		kfree(private);
		return -ENOMEM;
	}

	mutex_init(&private->usb_mutex);
	mutex_init(&private->data_mutex);
	INIT_DELAYED_WORK(&private->poll, ko40_poll_work);
	private->mixer = mixer;
	private->info = info;
	ko40_init_names(private);

	mixer->private_data = private;
	mixer->private_free = ko40_private_free;
	mixer->private_suspend = ko40_private_suspend;
	return 0;
}

int snd_ko40_init(struct usb_mixer_interface *mixer)
{
	struct snd_usb_audio *chip = mixer->chip;
	const struct ko40_device_entry *entry = ko40_devices;
	struct ko40_data *private;
	int err;

	if (mixer->protocol != UAC_VERSION_2)
		return 0;

	while (entry->usb_id && entry->usb_id != chip->usb_id)
		entry++;
	if (!entry->usb_id)
		return 0;

	if (chip->setup & KO40_DISABLE) {
		usb_audio_info(chip,
			       "Ko40 mixer disabled by device_setup=%#x\n",
			       chip->setup);
		return 0;
	}

	if (!ko40_topology_matches(mixer, entry->info)) {
		usb_audio_info(chip,
			       "Ko40 mixer: unknown unit layout, no mixer controls\n");
		return 0;
	}

	err = ko40_init_private(mixer, entry->info);
	if (err < 0)
		return err;
	private = mixer->private_data;

	err = ko40_add_mixer_ctls(mixer);
	if (err < 0)
		return err;
	err = ko40_add_routing_ctls(mixer);
	if (err < 0)
		return err;
	err = ko40_add_monitor_ctls(mixer);
	if (err < 0)
		return err;
	err = ko40_add_clock_ctls(mixer);
	if (err < 0)
		return err;
	err = ko40_add_ctl(mixer, &ko40_meter_ctl, -1, NULL, NULL);
	if (err < 0)
		return err;

	schedule_delayed_work(&private->poll, msecs_to_jiffies(KO40_IDLE_MS));
	return 0;
}
