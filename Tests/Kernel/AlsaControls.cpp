/*
 * Reads and writes one sound card's mixer controls by name through a single alsa-lib control
 * handle. Each method first checks the handle and returns empty, false or -ENODEV when the card
 * did not open. Reads take their value type and count from range. Writes go through writeValue,
 * which sets only the first value. The item methods convert between item names and numbers using
 * items, and the dB methods both go through readTlv. subscribe must be called before waitForChange
 * can see any events.
 */
#include "AlsaControls.h"

#include <poll.h>

AlsaControls::AlsaControls (int card)
{
    const auto device = "hw:" + std::to_string (card);
    // Events are read until none is left, so reads must not block.
    if (snd_ctl_open (&ctl, device.c_str(), SND_CTL_NONBLOCK) < 0)
        ctl = nullptr;
}

AlsaControls::~AlsaControls()
{
    if (ctl != nullptr)
        snd_ctl_close (ctl);
}

void AlsaControls::setId (snd_ctl_elem_id_t* id, const std::string& name) const
{
    snd_ctl_elem_id_set_interface (id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name (id, name.c_str());
}

std::vector<std::string> AlsaControls::names() const
{
    std::vector<std::string> result;
    if (ctl == nullptr)
        return result;
    snd_ctl_elem_list_t* list = nullptr;
    snd_ctl_elem_list_alloca (&list);
    // The first call, made with no space allocated, only learns how many controls exist; the
    // second call fills in their names.
    if (snd_ctl_elem_list (ctl, list) < 0)
        return result;
    const auto count = snd_ctl_elem_list_get_count (list);
    if (snd_ctl_elem_list_alloc_space (list, count) < 0)
        return result;
    if (snd_ctl_elem_list (ctl, list) == 0)
        for (unsigned i = 0; i < snd_ctl_elem_list_get_used (list); ++i)
            result.emplace_back (snd_ctl_elem_list_get_name (list, i));
    snd_ctl_elem_list_free_space (list);
    return result;
}

AlsaControls::Range AlsaControls::range (const std::string& name) const
{
    Range r;
    if (ctl == nullptr)
        return r;
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_info_alloca (&info);
    snd_ctl_elem_id_t* id = nullptr;
    snd_ctl_elem_id_alloca (&id);
    setId (id, name);
    snd_ctl_elem_info_set_id (info, id);
    if (snd_ctl_elem_info (ctl, info) < 0)
        return r;
    r.type = snd_ctl_elem_info_get_type (info);
    r.count = snd_ctl_elem_info_get_count (info);
    r.readable = snd_ctl_elem_info_is_readable (info);
    r.writable = snd_ctl_elem_info_is_writable (info);
    if (r.type == SND_CTL_ELEM_TYPE_INTEGER)
    {
        r.min = snd_ctl_elem_info_get_min (info);
        r.max = snd_ctl_elem_info_get_max (info);
    }
    else if (r.type == SND_CTL_ELEM_TYPE_BOOLEAN)
        r.max = 1;
    else if (r.type == SND_CTL_ELEM_TYPE_ENUMERATED)
    {
        r.items = snd_ctl_elem_info_get_items (info);
        // For example, 3 items give a max of 2; with no items, max is -1.
        r.max = (long) r.items - 1;
    }
    return r;
}

std::vector<std::string> AlsaControls::items (const std::string& name) const
{
    std::vector<std::string> result;
    if (ctl == nullptr)
        return result;
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_info_alloca (&info);
    snd_ctl_elem_id_t* id = nullptr;
    snd_ctl_elem_id_alloca (&id);
    setId (id, name);
    snd_ctl_elem_info_set_id (info, id);
    if (snd_ctl_elem_info (ctl, info) < 0 || snd_ctl_elem_info_get_type (info) != SND_CTL_ELEM_TYPE_ENUMERATED)
        return result;
    const auto count = snd_ctl_elem_info_get_items (info);
    for (unsigned i = 0; i < count; ++i)
    {
        // Each item name needs its own info query with the item number set.
        snd_ctl_elem_info_set_item (info, i);
        if (snd_ctl_elem_info (ctl, info) < 0)
            return {};
        result.emplace_back (snd_ctl_elem_info_get_item_name (info));
    }
    return result;
}

bool AlsaControls::readTlv (const std::string& name, unsigned* tlv, unsigned size, long& rawMin, long& rawMax) const
{
    if (ctl == nullptr)
        return false;
    snd_ctl_elem_id_t* id = nullptr;
    snd_ctl_elem_id_alloca (&id);
    setId (id, name);
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_info_alloca (&info);
    snd_ctl_elem_info_set_id (info, id);
    // The size is in bytes: callers pass sizeof of a 64-entry array, which is 256 bytes.
    if (snd_ctl_elem_info (ctl, info) < 0 || ! snd_ctl_elem_info_is_tlv_readable (info) || snd_ctl_elem_tlv_read (ctl, id, tlv, size) < 0)
        return false;
    // The raw min and max are needed to map a raw value onto the TLV's dB scale.
    rawMin = snd_ctl_elem_info_get_min (info);
    rawMax = snd_ctl_elem_info_get_max (info);
    return true;
}

bool AlsaControls::dBRange (const std::string& name, long& min, long& max) const
{
    unsigned tlv[64];
    long rawMin = 0, rawMax = 0;
    return readTlv (name, tlv, sizeof (tlv), rawMin, rawMax) && snd_tlv_get_dB_range (tlv, rawMin, rawMax, &min, &max) == 0;
}

int AlsaControls::write (const std::string& name, long value)
{
    return writeValue (name, [value] (snd_ctl_elem_value_t* v)
                       { snd_ctl_elem_value_set_integer (v, 0, value); });
}

int AlsaControls::writeItemNumber (const std::string& name, unsigned item)
{
    return writeValue (name, [item] (snd_ctl_elem_value_t* v)
                       { snd_ctl_elem_value_set_enumerated (v, 0, item); });
}

int AlsaControls::writeValue (const std::string& name, const std::function<void (snd_ctl_elem_value_t*)>& setFirstValue)
{
    if (ctl == nullptr)
        return -ENODEV;
    snd_ctl_elem_value_t* v = nullptr;
    snd_ctl_elem_value_alloca (&v);
    snd_ctl_elem_id_t* id = nullptr;
    snd_ctl_elem_id_alloca (&id);
    setId (id, name);
    snd_ctl_elem_value_set_id (v, id);
    setFirstValue (v);
    const int result = snd_ctl_elem_write (ctl, v);
    // A positive driver result is folded into 0.
    return result < 0 ? result : 0;
}

int AlsaControls::writeItem (const std::string& name, const std::string& item)
{
    const auto list = items (name);
    for (unsigned i = 0; i < list.size(); ++i)
        if (list[i] == item)
            return writeItemNumber (name, i);
    return -ENOENT;
}

std::vector<long> AlsaControls::readAll (const std::string& name, int* error) const
{
    if (ctl == nullptr)
    {
        if (error != nullptr)
            *error = -ENODEV;
        return {};
    }
    // Supplies the type and count. If the info query fails, the count stays 0 and a successful
    // read still returns no values.
    const auto r = range (name);
    snd_ctl_elem_value_t* v = nullptr;
    snd_ctl_elem_value_alloca (&v);
    snd_ctl_elem_id_t* id = nullptr;
    snd_ctl_elem_id_alloca (&id);
    setId (id, name);
    snd_ctl_elem_value_set_id (v, id);
    const int result = snd_ctl_elem_read (ctl, v);
    if (error != nullptr)
        *error = result < 0 ? result : 0;
    std::vector<long> values;
    if (result < 0)
        return values;
    for (unsigned i = 0; i < r.count; ++i)
        values.push_back (r.type == SND_CTL_ELEM_TYPE_ENUMERATED ? (long) snd_ctl_elem_value_get_enumerated (v, i)
                                                                  : snd_ctl_elem_value_get_integer (v, i));
    return values;
}

long AlsaControls::read (const std::string& name, int* error) const
{
    const auto values = readAll (name, error);
    // Also 0 when the read failed, so only `error` tells a failure from a real zero.
    return values.empty() ? 0 : values[0];
}

std::string AlsaControls::readItem (const std::string& name, int* error) const
{
    int status = 0;
    const auto item = read (name, &status);
    if (error != nullptr)
        *error = status;
    const auto list = items (name);
    // The value is used as an index into the item names. With three items, a value of 2 gives the
    // last name, and 3 or any failed read gives an empty string.
    return status == 0 && item >= 0 && item < (long) list.size() ? list[(size_t) item] : std::string();
}

bool AlsaControls::subscribe()
{
    return ctl != nullptr && snd_ctl_subscribe_events (ctl, 1) == 0;
}

bool AlsaControls::waitForChange (const std::string& name, std::chrono::milliseconds timeout)
{
    if (ctl == nullptr)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    snd_ctl_event_t* event = nullptr;
    snd_ctl_event_alloca (&event);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fds[4];
        // Takes at most four descriptors, as many as `fds` holds.
        const int count = snd_ctl_poll_descriptors (ctl, fds, 4);
        // A timeout or a failed poll loops back, and the deadline check then ends the wait.
        if (::poll (fds, (nfds_t) count, (int) left) <= 0)
            continue;
        // The handle was opened non-blocking, so this drains every queued event and stops when
        // none is left.
        while (snd_ctl_read (ctl, event) > 0)
            if (snd_ctl_event_get_type (event) == SND_CTL_EVENT_ELEM
                && (snd_ctl_event_elem_get_mask (event) & SND_CTL_EVENT_MASK_VALUE) != 0
                && (snd_ctl_event_elem_get_mask (event) != SND_CTL_EVENT_MASK_REMOVE)
                && name == snd_ctl_event_elem_get_name (event))
                return true;
    }
}

bool AlsaControls::dBOf (const std::string& name, long value, long& dB) const
{
    unsigned tlv[64];
    long rawMin = 0, rawMax = 0;
    // Converts a raw value to hundredths of a dB using the same TLV and raw range as dBRange.
    return readTlv (name, tlv, sizeof (tlv), rawMin, rawMax) && snd_tlv_convert_to_dB (tlv, rawMin, rawMax, value, &dB) == 0;
}
