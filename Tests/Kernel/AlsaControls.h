#pragma once

#include <alsa/asoundlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

/*  One sound card's controls through alsa-lib, as a program that drives the Ko40's mixer quirk
    sees them: by name, with the error codes the kernel returns.
*/
class AlsaControls
{
public:
    explicit AlsaControls (int card);
    ~AlsaControls();

    bool isOpen() const { return ctl != nullptr; }

    /** Every control's name. */
    std::vector<std::string> names() const;

    /** Integer or boolean controls: 0 on success (1 and 0 from the driver both are), else -errno. */
    int write (const std::string& name, long value);
    /** An enumerated control, by the item's name; -ENOENT for a name that is not an item. */
    int writeItem (const std::string& name, const std::string& item);
    /** An enumerated control, by the item's number, checked or not. */
    int writeItemNumber (const std::string& name, unsigned item);

    /** The first value, or the error in `error`. */
    long read (const std::string& name, int* error = nullptr) const;
    std::string readItem (const std::string& name, int* error = nullptr) const;
    /** Every value of a control with several (the meters). */
    std::vector<long> readAll (const std::string& name, int* error = nullptr) const;

    struct Range
    {
        snd_ctl_elem_type_t type = SND_CTL_ELEM_TYPE_NONE;
        long min = 0, max = 0;
        unsigned items = 0, count = 0;
        bool readable = false, writable = false;
    };
    Range range (const std::string& name) const;
    std::vector<std::string> items (const std::string& name) const;
    /** The dB range the control's TLV gives, in hundredths of a dB; false without one. */
    bool dBRange (const std::string& name, long& min, long& max) const;
    /** What a value of the control is in hundredths of a dB, by its TLV. */
    bool dBOf (const std::string& name, long value, long& dB) const;

    /** Starts hearing this card's events. */
    bool subscribe();
    /** Waits for a value change of the named control; false when none came in time. */
    bool waitForChange (const std::string& name, std::chrono::milliseconds timeout);

private:
    /** Writes the control's first value, as `setFirstValue` sets it. */
    int writeValue (const std::string& name, const std::function<void (snd_ctl_elem_value_t*)>& setFirstValue);
    void setId (snd_ctl_elem_id_t* id, const std::string& name) const;
    /** A control's TLV and its raw range: false where it has none. */
    bool readTlv (const std::string& name, unsigned* tlv, unsigned size, long& rawMin, long& rawMax) const;

    snd_ctl_t* ctl = nullptr;
};
