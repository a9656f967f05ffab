// The descriptor walk: the virtual Ko40 enumerates with the input as its class-specific Audio
// Control descriptors, and the interface controller connects to it. Descriptors the walk does not
// understand fail the connection; whatever it accepts fits the tables.

#include "FuzzSupport.h"

#include "USB/UsbMixer.h"

#include <cstring>

namespace
{
// The length search stops at USB_NAME_LENGTH, so a buffer filled to its end with no NUL counts as
// unterminated.
bool isTerminated (const char* name) { return ::strnlen (name, USB_NAME_LENGTH) < USB_NAME_LENGTH; }

void checkChannelMap (const usb_channel_map_info& map, const char* what)
{
    using FuzzSupport::require;
    // The counts are signed, so negative values are rejected as well as values past the entry
    // table.
    require (map.num_inputs >= 0 && map.num_inputs <= USB_CHANNEL_MAP_MAX_ENTRIES, std::string (what) + ": source count beyond the table");
    require (map.num_outputs >= 0 && map.num_outputs <= USB_CHANNEL_MAP_MAX_ENTRIES, std::string (what) + ": output count beyond the table");
    // Every entry in the table is checked, including those past num_inputs that the map does not
    // use.
    for (const auto& entry : map.entries)
        require (isTerminated (entry.name), std::string (what) + ": a name without its end");
}

void checkTables()
{
    using FuzzSupport::require;
    require (usb_mixers != nullptr && devh != nullptr, "connected without tables");
    require (usb_mixer_get_num_mixers() >= 0 && usb_mixer_get_num_mixers() <= USB_MIXER_MAX_MIXERS, "more mixers than the tables hold");

    for (int m = 0; m < usb_mixer_get_num_mixers(); ++m)
    {
        const auto& mixer = usb_mixers->mixer[m];
        const auto& mixsel = usb_mixers->mixsel[m];
        // The product bounds the node table: for example, 16 inputs and 6 outputs need 96 node
        // entries.
        require (mixer.num_inputs <= USB_MIXER_MAX_INPUTS && mixer.num_outputs <= USB_MIXER_MAX_OUTPUTS
                     && mixer.num_inputs * mixer.num_outputs <= USB_MIXER_MAX_NODES,
                 "a mixer larger than its tables");
        require (mixsel.num_inputs <= USB_MIXSEL_MAX_SOURCES && mixsel.num_outputs <= USB_MIXER_MAX_INPUTS, "a selector larger than its tables");

        // A negative state is rejected before the cast, so it cannot wrap to a large unsigned
        // index that passes the comparison.
        for (uint32_t output = 0; output < mixsel.num_outputs; ++output)
            require (mixsel.state[output] >= 0 && (uint32_t) mixsel.state[output] < mixsel.num_inputs, "a selector source the selector does not have");

        // All name slots are checked, not only those of the inputs and outputs the mixer reports.
        for (const auto& name : mixer.input_names)
            require (isTerminated (name), "a mixer input name without its end");
        for (const auto& name : mixer.output_names)
            require (isTerminated (name), "a mixer output name without its end");
        for (const auto& name : mixsel.input_strings)
            require (isTerminated (name), "a selector source name without its end");
    }

    checkChannelMap (usb_mixers->aud_map, "audio-output map");
    checkChannelMap (usb_mixers->usb_map, "record map");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzSupport::initialiseJuce();

    VirtualKo40::Options options;
    // The whole fuzz input becomes the Audio Control descriptor bytes the virtual device
    // enumerates with.
    options.audioControlDescriptors.assign (data, data + size);

    {
        // The inner scope makes the FreshKo40 destructor detach the backend and trace sink before
        // the function returns.
        FuzzSupport::FreshKo40 ko40 (options);

        if (auto interface = ko40.connect())
        {
            checkTables();
            // The poll runs only after the tables are known to fit, so it reads them within their
            // bounds.
            interface->timerCallback(); // one meter poll on this topology
        }
        else
        {
            // A refused connection must leave both globals null as well as returning no interface.
            FuzzSupport::require (usb_mixers == nullptr && devh == nullptr, "a failed connection left its tables");
        }

        // The interface from connect() is already destroyed here, so every path must leave the
        // bus's init count at zero.
        FuzzSupport::require (ko40.bus.getInitCount() == 0, "the USB library was left initialised");
    }

    return 0;
}
