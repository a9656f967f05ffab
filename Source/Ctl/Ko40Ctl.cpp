/*
 * A command-line tool for the Ko40's mixer, monitor controller, clock, channel maps and firmware:
 * it runs either one command taken from its arguments or one command per line of a script. run
 * checks the arguments and blocks the stop signals before any thread starts. It then sets up an
 * optional USB trace, and either a virtual device or the mending of a Ko40 that an earlier run
 * left taken over, before handing word lists to a Session. The Session opens the mixer connection
 * for the first command that needs it and closes it before a firmware command. The commands come
 * from one table, built once by buildCommands, whose functions parse their own arguments with the
 * shared readers below. Each reader reports on standard error and returns false, so checks chain
 * with &&.
 */
#include "Ko40Ctl.h"
#include "StateCommands.h"
#include "UpdateCommands.h"

#include "Model/DecibelConversions.h"
#include "Persistence/SaveRestore.h"
#include "Text/OutsideText.h"
#include "USB/DeviceIds.h"
#include "USB/DfuRequests.h"
#include "USB/MonitorControllerRequests.h"
#include "USB/UsbMixer.h"
#include "Update/Ko40FirmwareUpdate.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ko40Ctl
{
namespace
{
    // Every error goes through here: the message goes to standard error with the tool's prefix and
    // false comes back. This lets a check read `return fail (...)`, lets callers chain with `&&`,
    // and lets runScript assign the result straight to allSucceeded.
    bool fail (const std::string& message)
    {
        std::fprintf (stderr, "ko40ctl: %s\n", message.c_str());
        return false;
    }

    /** Where the digits of a signed number start: from_chars takes no '+', but a user may write
        one. Null for a sign with nothing, or another sign, after it. */
    const char* afterPlus (const std::string& text)
    {
        const char* first = text.data();
        const char* const last = first + text.size();
        if (first != last && *first == '+')
            ++first;
        // Traced: "+5" gives the '5'; "-5" gives the '-', which from_chars reads as a sign; "",
        // "+" and "+-5" give null. A '-' is only refused when a '+' came before it.
        return first == last || (*first == '-' && first != text.data()) ? nullptr : first;
    }

    /** Decimal only, so that "010" is ten as a user means it; no hex, no octal. */
    std::optional<long> readWholeNumber (const std::string& text)
    {
        const char* const first = afterPlus (text);
        const char* const last = text.data() + text.size();
        if (first == nullptr)
            return std::nullopt;

        long value = 0;
        // Base 10 with no prefix handling, so "0x10" stops at the 'x'. That leaves end short of
        // last, and the text is refused. A number too large for long sets an error, so it is
        // refused too.
        const auto [end, error] = std::from_chars (first, last, value, 10);
        // Requiring end == last refuses trailing text such as "12dB" and surrounding blanks. On
        // any refusal the result is unset.
        if (error != std::errc() || end != last)
            return std::nullopt;
        return value;
    }

    /** A decimal number read the same in every locale; nothing that is not finite. */
    std::optional<double> readDecimal (const std::string& text)
    {
        const char* const first = afterPlus (text);
        const char* const last = text.data() + text.size();
        if (first == nullptr)
            return std::nullopt;

        double value = 0;
        // general accepts both "-6.5" and "1e-1". from_chars also reads "inf" and "nan", which
        // isfinite then turns away. Out-of-range text such as "1e400" sets an error instead.
        const auto [end, error] = std::from_chars (first, last, value, std::chars_format::general);
        if (error != std::errc() || end != last || ! std::isfinite (value))
            return std::nullopt;
        return value;
    }

    // Both bounds are inclusive. On a refusal `result` keeps its old value, and the message names
    // the whole range and the quoted text. For example, "input must be a whole number from 0 to 9,
    // not '12'".
    bool parseInt (const std::string& text, const std::string& what, long minimum, long maximum, long& result)
    {
        const auto value = readWholeNumber (text);
        if (! value || *value < minimum || *value > maximum)
            return fail (what + " must be a whole number from " + std::to_string (minimum) + " to " + std::to_string (maximum) + ", not " + quoteForMessage (text));
        result = *value;
        return true;
    }

    // Same contract as parseInt for decibel levels. The bounds are printed through formatNumber,
    // so -128 shows as "-128" in every locale.
    bool parseLevel (const std::string& text, const std::string& what, double minimum, double maximum, double& result)
    {
        const auto value = readDecimal (text);
        if (! value || *value < minimum || *value > maximum)
            return fail (what + " must be a level from " + formatNumber (minimum) + " to " + formatNumber (maximum) + " dB, not " + quoteForMessage (text));
        result = *value;
        return true;
    }

    bool parseSwitch (const std::string& text, bool& result)
    {
        // Only the exact words "0" and "1" count; "01", "true" and " 1" are all refused.
        if (text != "0" && text != "1")
            return fail ("a switch must be 0 or 1, not " + quoteForMessage (text));
        result = text == "1";
        return true;
    }

    /** A setter's result: -1 means nothing was changed on the device. */
    bool applied (int result, const std::string& what)
    {
        // Any result from zero up counts as applied. For a failure the message tells a Ko40 that
        // has left the bus apart from a device that refused the value, as usb_mixer_device_gone
        // reports.
        if (result >= 0)
            return true;
        return fail (what + " could not be set: " + (usb_mixer_device_gone() ? "the Ko40 is gone" : "the device did not take it"));
    }

    // Levels the device's output and monitor volumes take: 0 dB is full level, -128 silence.
    constexpr double quietestLevel = -128.0, loudestVolume = 0.0;

    //==============================================================================
    const std::map<std::string, int> opticalModes { { "adat", 0 }, { "spdif", 1 } };
    // std::map keeps its keys sorted, so parseName's list of known names comes out alphabetically:
    // "adat, internal, spdif".
    const std::map<std::string, int> clocks { { "internal", CLOCK_INTERNAL }, { "spdif", CLOCK_SPDIF }, { "adat", CLOCK_ADAT } };

    // The match is exact and case-sensitive: "ADAT" is refused. The error lists every known name,
    // joined with ", ".
    bool parseName (const std::map<std::string, int>& names, const std::string& text, int& result)
    {
        const auto it = names.find (text);
        if (it == names.end())
        {
            std::string known;
            for (auto& [name, value] : names)
                known += (known.empty() ? "" : ", ") + name;
            return fail (quoteForMessage (text) + " is not one of " + known);
        }
        result = it->second;
        return true;
    }

    // The reverse of the clocks table. An id that is not in it is still printed, as "unknown (7)"
    // for 7, so clock-get never fails on a reading it cannot name.
    std::string clockName (int clockId)
    {
        for (auto& [name, value] : clocks)
            if (value == clockId)
                return name;
        return "unknown (" + std::to_string (clockId) + ")";
    }

    // Maps a source's type code to the word printed in info: 0 is daw, 1 is input, and any other
    // code, negative included, is mix.
    const char* typeName (int type) { return type == 0 ? "daw" : type == 1 ? "input"
                                                                           : "mix"; }

    //==============================================================================
    bool printInfo (const Arguments&)
    {
        usb::DeviceDescriptor device;
        if (devh->getDeviceDescriptor (device) < 0)
            return fail ("the device descriptor could not be read");

        // Zeroed, so a name the descriptor calls leave unwritten prints as an empty string. The
        // calls' results are not checked.
        unsigned char manufacturer[64] = {}, product[64] = {};
        devh->getStringDescriptorAscii (device.iManufacturer, manufacturer, sizeof (manufacturer));
        devh->getStringDescriptorAscii (device.iProduct, product, sizeof (product));

        // bcdDevice holds the release as a byte and two nibbles. For 0x0123, the value >> 8 gives
        // 1, (value >> 4) & 0xF gives 2 and the low nibble gives 3, so the line reads "release
        // 1.2.3 (0x0123)".
        std::printf ("Device: %s %s, vendor 0x%04x, product 0x%04x, release %d.%d.%d (0x%04x)\n",
                     manufacturer,
                     product,
                     device.idVendor,
                     device.idProduct,
                     (device.bcdDevice >> 8) & 0xFF,
                     (device.bcdDevice >> 4) & 0xF,
                     device.bcdDevice & 0xF,
                     device.bcdDevice);

        // Each mixer is printed with its unit id and the names of its inputs and outputs. Next
        // comes the selector of the same index, with its sources and the source each mixer input
        // takes now.
        for (int m = 0; m < usb_mixer_get_num_mixers(); ++m)
        {
            const auto mixer = (unsigned) m;
            std::printf ("Mixer %d: unit %u, %d inputs, %d outputs\n", m, usb_mixers->mixer[m].id, usb_mixer_get_num_inputs (mixer), usb_mixer_get_num_outputs (mixer));
            for (int i = 0; i < usb_mixer_get_num_inputs (mixer); ++i)
                std::printf ("  input %d: %s\n", i, usb_mixer_get_input_name (mixer, (unsigned) i));
            for (int o = 0; o < usb_mixer_get_num_outputs (mixer); ++o)
                std::printf ("  output %d: %s\n", o, usb_mixer_get_output_name (mixer, (unsigned) o));

            std::printf ("Selector: unit %u, %d sources, %d outputs\n", usb_mixers->mixsel[m].id, usb_mixsel_get_input_count (mixer), usb_mixsel_get_output_count (mixer));
            for (int s = 0; s < usb_mixsel_get_input_count (mixer); ++s)
                std::printf ("  source %d: %s\n", s, usb_mixsel_get_input_string (mixer, (unsigned) s));
            for (int o = 0; o < usb_mixsel_get_output_count (mixer); ++o)
            {
                const int source = usb_mixsel_get_state (mixer, (unsigned) o);
                // The selector's state is printed raw; it is not looked up among the source names,
                // so a failed read shows as its plain number.
                std::printf ("  mixer input %d takes source %d\n", o, source);
            }
        }

        // Both channel maps are described by one row of function pointers, so a single printing
        // loop serves the audio-output map and the USB-record map alike.
        struct Map
        {
            const char* title;
            int unit, inputs, outputs;
            char* (*name) (int);
            int (*type) (int);
            int (*value) (int);
        };
        const Map maps[] = {
            { "Audio-output map", USB_AUD_CHANNEL_MAP_UNIT, usb_get_aud_channel_map_num_inputs(), usb_get_aud_channel_map_num_outputs(), usb_get_aud_channel_map_name, usb_get_aud_channel_map_type, usb_get_aud_channel_map },
            { "USB-record map", USB_USB_CHANNEL_MAP_UNIT, usb_get_usb_channel_map_num_inputs(), usb_get_usb_channel_map_num_outputs(), usb_get_usb_channel_map_name, usb_get_usb_channel_map_type, usb_get_usb_channel_map },
        };

        for (const auto& map : maps)
        {
            std::printf ("%s: unit %d, %d sources, %d outputs\n", map.title, map.unit, map.inputs, map.outputs);
            for (int s = 0; s < map.inputs; ++s)
                std::printf ("  source %d: %s (%s)\n", s, map.name (s), typeName (map.type (s)));
            for (int o = 0; o < map.outputs; ++o)
            {
                const int value = map.value (o);
                // A route that names one of the listed sources gets the name in parentheses. A
                // value outside 0 to sources-1 prints bare, such as a mixer feed on the
                // audio-output map or a negative reading.
                std::printf ("  output %d: %d%s%s%s\n", o, value, value >= 0 && value < map.inputs ? " (" : "", value >= 0 && value < map.inputs ? map.name (value) : "", value >= 0 && value < map.inputs ? ")" : "");
            }
        }
        return true;
    }

    bool nodeArgument (const std::string& text, long& node)
    {
        // Nodes number inputs times outputs of mixer 0, counted from zero. With 10 inputs and 6
        // mixes the range is 0 to 59. The cast to long comes before the multiplication, so the
        // product is taken in long.
        return parseInt (text, "node", 0, (long) usb_mixer_get_num_inputs (0) * usb_mixer_get_num_outputs (0) - 1, node);
    }

    bool inputArgument (const std::string& text, long& input)
    {
        // Every mixer command works on mixer 0 only, so inputs are checked against its count.
        return parseInt (text, "input", 0, usb_mixer_get_num_inputs (0) - 1, input);
    }

    bool printMeters (const Arguments&)
    {
        // A block counts only whole: a short one would print zeros as levels.
        unsigned char blocks[4][64] = {};
        // Four 64-byte blocks of mixer 0 are read. Blocks 0 and 1 hold the input and mix levels as
        // 16-bit words, and blocks 2 and 3 hold one peak byte per input and per mix.
        for (unsigned block = 0; block < 4; ++block)
            if (usb_mixer_mem_get (0, block, blocks[block]) != (int) sizeof (blocks[block]))
                return fail ("meter block " + std::to_string (block) + " could not be read");

        const auto word = [] (const unsigned char* b, int i)
        { return b[2 * i] | (b[2 * i + 1] << 8); };
        for (int i = 0; i < usb_mixer_get_num_inputs (0); ++i)
            std::printf ("input %d: %s dB peak %d\n", i, formatNumber (DecibelConversions::meterIntToDB (word (blocks[0], i))).c_str(), blocks[2][i]);
        for (int k = 0; k < usb_mixer_get_num_outputs (0); ++k)
            std::printf ("mix %d: %s dB peak %d\n", k, formatNumber (DecibelConversions::meterIntToDB (word (blocks[1], k))).c_str(), blocks[3][k]);
        return true;
    }

    //==============================================================================
    struct MonitorControl
    {
        // The exact number of values after the control's name. mc-set compares against it, since
        // the command table itself allows both one and two.
        size_t arguments;
        std::function<bool (const Arguments&)> set;
        std::function<std::string()> get; // empty when the device has no read for it
    };

    // A negative reading means the device gave no answer. It becomes the empty string, which
    // mc-get reports as a failure rather than printing a number.
    std::string readSwitch (int value) { return value < 0 ? std::string() : std::to_string (value); }

    // The table is a function-local static, so it is built on first use and shared by mc-get,
    // mc-set and printHelp. The three builders capture a setter and its label and return the set
    // function, which parses the value and applies it. The dim-atten and alt-trim readings are
    // cast to int before printing, so a fractional level loses its fraction toward zero.
    const std::map<std::string, MonitorControl>& monitorControls()
    {
        const auto boolean = [] (int (*setter) (bool), const char* what)
        {
            return [setter, what] (const Arguments& a)
            {
                bool on = false;
                return parseSwitch (a[0], on) && applied (setter (on), what);
            };
        };
        const auto level = [] (int (*setter) (double), const char* what, double minimum, double maximum)
        {
            return [setter, what, minimum, maximum] (const Arguments& a)
            {
                double dB = 0;
                return parseLevel (a[0], what, minimum, maximum, dB) && applied (setter (dB), what);
            };
        };
        // Generic in the setter, so it takes plain function pointers and also lambdas that convert
        // the int. mono-mode does that, passing the value on as unsigned.
        const auto integer = [] (auto setter, const char* what, long minimum, long maximum)
        {
            return [setter, what, minimum, maximum] (const Arguments& a)
            {
                long value = 0;
                return parseInt (a[0], what, minimum, maximum, value) && applied (setter ((int) value), what);
            };
        };

        // The ranges are the ones the device takes; a value outside them never reaches it.
        static const std::map<std::string, MonitorControl> controls {
            { "mono", { 1, boolean (set_monitor_controller_mono, "mono"), []
                        { return readSwitch (get_monitor_controller_mono()); } } },
            { "mono-mode", { 1, integer ([] (int v)
                                         { return set_monitor_controller_mono_mode ((unsigned) v); },
                                         "mono mode",
                                         0,
                                         2),
                             []
                             { return std::to_string (get_monitor_controller_mono_mode()); } } },
            { "polarity", { 1, boolean (set_monitor_controller_polarity, "polarity"), []
                            { return readSwitch (get_monitor_controller_polarity()); } } },
            { "cut", { 1, boolean (set_monitor_controller_cut, "cut"), []
                       { return readSwitch (get_monitor_controller_cut()); } } },
            { "dim", { 1, boolean (set_monitor_controller_dim, "dim"), []
                       { return readSwitch (get_monitor_controller_dim()); } } },
            { "dim-atten", { 1, level (set_monitor_controller_dim_atten, "dim attenuation", quietestLevel, 0.0), []
                             { return std::to_string ((int) get_monitor_controller_dim_atten()); } } },
            { "talkback", { 1, boolean (set_monitor_controller_talkback, "talkback"), []
                            { return readSwitch (get_monitor_controller_talkback()); } } },
            { "talkback-input", { 1, integer (set_monitor_controller_talkback_input, "talkback input", -1, 15), nullptr } },
            { "alt-trim", { 1, level (set_monitor_controller_alt_output_trim, "alternate-speaker trim", -20.0, 20.0), []
                            { return std::to_string ((int) get_monitor_controller_alt_output_trim()); } } },
            { "monitor-select", { 1, integer (set_monitor_controller_monitor_select, "monitor select", 0, 3), []
                                  { return readSwitch (get_monitor_controller_monitor_select()); } } },
            { "function-key", { 2, [] (const Arguments& a)
                                {
                                    long key = 0, mode = 0;
                                    // Keys are numbered 0 to 4. The key is checked before the
                                    // mode, so a bad key is the only error reported even when the
                                    // mode is bad too.
                                    if (! parseInt (a[0], "function key", 0, 4, key))
                                        return false;
                                    // Mode 255 takes the key's function away.
                                    const auto value = readWholeNumber (a[1]);
                                    // The modes are 0 to 11 plus the single value 255, which
                                    // parseInt's one range cannot express, so they are checked by
                                    // hand here. For example, 12 and -1 are refused, while 255
                                    // passes.
                                    if (! value || ! ((*value >= 0 && *value <= 11) || *value == 255))
                                        return fail ("function-key mode must be a whole number from 0 to 11, or 255, not " + quoteForMessage (a[1]));
                                    mode = *value;
                                    return applied (set_monitor_controller_function_switch_mode ((int) key, (int) mode), "the mode of function key " + std::to_string (key));
                                },
                                nullptr } },
            { "main-volume", { 1, level (set_monitor_controller_main_volume, "main volume", quietestLevel, loudestVolume), nullptr } },
            { "cue1-volume", { 1, level (set_monitor_controller_cue1_volume, "cue 1 volume", quietestLevel, loudestVolume), nullptr } },
            { "cue2-volume", { 1, level (set_monitor_controller_cue2_volume, "cue 2 volume", quietestLevel, loudestVolume), nullptr } },
            { "source", { 1, integer (set_monitor_controller_source, "monitor source", 0, 3), nullptr } },
        };
        return controls;
    }

    // Returns a pointer into the static table, valid for the whole run. An unknown name prints its
    // error here and gives null, so callers only return false.
    const MonitorControl* findMonitorControl (const std::string& name)
    {
        const auto& controls = monitorControls();
        const auto it = controls.find (name);
        if (it != controls.end())
            return &it->second;
        fail (quoteForMessage (name) + " is not a monitor-controller control");
        return nullptr;
    }

    /** The sources a channel map takes: those it reports, and on the audio-output map the
        firmware's own feeds, which it does not list. */
    bool routeSourceArgument (const std::string& text, int sources, bool withFeeds, long& source)
    {
        // The audio-output map also takes the firmware's mixer feeds, 31 to 38, which lie outside
        // the sources the map reports. With 20 sources, 25 is refused, while 33 is taken by
        // route-set and refused by record-route-set.
        constexpr long firstFeed = 31, lastFeed = 38;
        const auto value = readWholeNumber (text);
        const bool isSource = value && *value >= 0 && *value < sources;
        const bool isFeed = withFeeds && value && *value >= firstFeed && *value <= lastFeed;
        if (! isSource && ! isFeed)
            return fail ("source must be a whole number from 0 to " + std::to_string (sources - 1)
                         + (withFeeds ? ", or a mixer feed from " + std::to_string (firstFeed) + " to " + std::to_string (lastFeed) : std::string())
                         + ", not " + quoteForMessage (text));
        // Dereferencing here only happens after isSource or isFeed held, and each of them requires
        // that the text was read as a number.
        source = *value;
        return true;
    }

    //==============================================================================
    // SIGINT, SIGTERM or SIGHUP: no further command (or firmware block) starts, and the Ko40 is
    // given back on the way out. They are blocked in every thread and read from a file that the
    // wait for the next line watches, so that one sent to the process ends that wait at once,
    // whichever thread (JUCE's, libusb's) the kernel would have handed it to.
    constexpr int stopSignals[] = { SIGINT, SIGTERM, SIGHUP };
    // The signalfd of the present StopSignals. It is -1 outside a run, or when signalfd could not
    // be made; stopRequested then never reads.
    int stopSignalFile = -1;
    // The first stop signal taken. Once set it stays set, so the first signal decides the message
    // and the exit status.
    int stopSignal = 0;

    bool stopRequested()
    {
        signalfd_siginfo received {};
        // The read never blocks, because the file is opened with SFD_NONBLOCK. A read takes the
        // signal off the queue, so it can only be seen here once. After the first signal nothing
        // more is read until the destructor drains the rest.
        if (stopSignal == 0 && stopSignalFile >= 0 && ::read (stopSignalFile, &received, sizeof (received)) == (ssize_t) sizeof (received))
            stopSignal = (int) received.ssi_signo;
        return stopSignal != 0;
    }

    std::string signalName (int signalNumber)
    {
        switch (signalNumber)
        {
            case SIGINT:
                return "SIGINT";
            case SIGTERM:
                return "SIGTERM";
            case SIGHUP:
                return "SIGHUP";
            default:
                // Only the three stop signals have names here; any other number is spelt out.
                return "signal " + std::to_string (signalNumber);
        }
    }

    /** For one run: the stop signals blocked in this thread, and so in every thread it starts,
        and SIGPIPE ignored, so that a closed output is an error the run handles (giving the
        Ko40 back) instead of its silent end. */
    class StopSignals
    {
    public:
        StopSignals()
        {
            // The mask is applied with pthread_sigmask in the calling thread and saved in
            // previousMask. Threads started afterwards inherit it, which is why run makes this
            // object before any trace, backend or JUCE code can start one.
            sigset_t set;
            sigemptyset (&set);
            for (int signalNumber : stopSignals)
                sigaddset (&set, signalNumber);
            pthread_sigmask (SIG_BLOCK, &set, &previousMask);
            // Reset for each run, so a signal taken by an earlier run in the same process does not
            // stop this one.
            stopSignal = 0;
            stopSignalFile = ::signalfd (-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);

            struct sigaction ignore = {};
            // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending
            // the process. outputWritten then sees the error, and the Ko40 is still given back.
            ignore.sa_handler = SIG_IGN;
            sigemptyset (&ignore.sa_mask);
            sigaction (SIGPIPE, &ignore, &previousPipe);
        }

        ~StopSignals()
        {
            // Signals that came once the run was over are taken here, not by their default
            // action when they are unblocked.
            signalfd_siginfo received {};
            while (stopSignalFile >= 0 && ::read (stopSignalFile, &received, sizeof (received)) > 0)
            {
            }
            if (stopSignalFile >= 0)
                ::close (stopSignalFile);
            stopSignalFile = -1;

            // Restored in reverse order of setting up, and only after the file is drained and
            // closed. That leaves nothing pending when the stop signals are unblocked.
            sigaction (SIGPIPE, &previousPipe, nullptr);
            pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
        }

    private:
        sigset_t previousMask {};
        struct sigaction previousPipe = {};

        StopSignals (const StopSignals&) = delete;
        StopSignals& operator= (const StopSignals&) = delete;
    };

    /** Standard output took everything printed so far; false once it could not (a pipe whose
        reader has gone, as with "| head"). */
    bool outputWritten() { return std::fflush (stdout) == 0 && ! std::ferror (stdout); }

    /** Said before an update touches the Ko40: the sound card goes whenever the Ko40 leaves the bus. */
    void warnThatSoundStops (FILE* stream)
    {
        // Flushed at once, so the warning is seen before the update, which keeps the process busy
        // for a long time.
        std::fprintf (stream, "Playing and recording through the Ko40 stop during the update: it restarts for it, and is back a few seconds after the image is written.\n");
        std::fflush (stream);
    }

    std::string releaseName (int release)
    {
        char text[32];
        // The same byte-and-nibbles split as bcdDevice in printInfo: 0x0210 becomes "2.1.0".
        std::snprintf (text, sizeof (text), "%d.%d.%d", (release >> 8) & 0xFF, (release >> 4) & 0xF, release & 0xF);
        return text;
    }

    bool writeFirmware (const Arguments& a)
    {
        // Checked whole before the device is touched: a refused image must not leave it in DFU
        // mode on its factory firmware.
        std::vector<unsigned char> image;
        std::string why;
        // An image that fails the check leaves `why` filled, and nothing on the bus has been
        // touched yet.
        if (dfu_check_image (a[0].c_str(), image, why) != DFU_IMAGE_OK)
            return fail ("firmware image " + quoteForMessage (a[0]) + ": " + why);

        // The guard's destructor calls close_usb on every return below, whether the run failed or
        // succeeded.
        struct Library
        {
            ~Library() { close_usb(); }
        } library;

        if (init_usb() < 0)
            return fail ("USB could not be initialised");
        // Only the first Ko40 that matches the vendor and product ids is used.
        if (find_usb_device (0, (int) Ko40Ids::vendorId, (int) Ko40Ids::productId) < 0)
            return fail ("no Ko40 found");

        warnThatSoundStops (stderr);
        std::fprintf (stderr, "Entering DFU mode...\n");
        // Every code except 0 returns before anything is written. The messages say how far the
        // device got: not in DFU mode, in DFU mode but held by another program, or unknown.
        switch (enter_dfu_mode ((int) Ko40Ids::vendorId, (int) Ko40Ids::productId))
        {
            case 0:
                break;
            case DFU_ERROR_NO_INTERFACE:
                return fail ("the Ko40 shows no DFU interface; nothing was sent to it");
            case DFU_ERROR_INTERFACE_BUSY:
                return fail ("another program holds the Ko40's DFU interface; nothing was sent to it");
            case DFU_ERROR_MODE_UNCHANGED:
                return fail ("the Ko40 did not restart in DFU mode; nothing was written to it");
            case DFU_ERROR_NOT_OPENED:
                return fail ("the Ko40 is in DFU mode, but another program holds it");
            default:
                return fail ("the Ko40 did not come back in DFU mode");
        }
        // As the panel's update does: a unit whose revert fails may still take the image.
        revert_to_factory();

        // Rounded up, so a partial last block counts. At 64 bytes a block, a 130-byte image gives
        // (130 + 63) / 64 = 3 blocks.
        const size_t blocks = (image.size() + DFU_BLOCK_SIZE - 1) / DFU_BLOCK_SIZE;
        int block = 0, detail = 0;
        // The progress callback gets the zero-based index of the block written and prints it
        // counted from one. The carriage return keeps the count on one line. stopRequested is
        // polled as the cancel check, and `block` and `detail` come back filled when the write
        // fails.
        const int result = dfu_write_image (
            image,
            [blocks] (int written)
            { std::fprintf (stderr, "\rWriting firmware: %d of %zu blocks", written + 1, blocks); },
            stopRequested,
            block,
            detail);
        // Ends the progress line, so the message that follows starts on its own line.
        std::fprintf (stderr, "\n");

        switch (result)
        {
            case DFU_WRITE_OK:
                break;
            case DFU_WRITE_STOPPED:
                return fail ("stopped by a signal at block " + std::to_string (block) + "; the Ko40 is left in DFU mode");
            case DFU_WRITE_BLOCK_NOT_TAKEN:
                // A negative detail is a libusb error code, named through libusb_error_name.
                // Anything else is the number of bytes the device took of the block.
                return fail ("block " + std::to_string (block) + " was not taken (" + (detail < 0 ? std::string (libusb_error_name (detail)) : std::to_string (detail) + " of 64 bytes") + ")");
            case DFU_WRITE_STATUS_UNREADABLE:
                return fail ("the status after block " + std::to_string (block) + " could not be read");
            case DFU_WRITE_BLOCK_REFUSED:
                return fail ("block " + std::to_string (block) + " was not accepted (status " + std::to_string (detail) + ")");
            default:
                return fail ("the device did not accept the end of the image");
        }

        int release = 0;
        // `release` is filled in only on success and printed through releaseName. On failure, both
        // messages ask for a power cycle, as the image is already written by then.
        switch (return_to_application ((int) Ko40Ids::vendorId, (int) Ko40Ids::productId, release))
        {
            case 0:
                break;
            case DFU_ERROR_MODE_UNCHANGED:
                return fail ("the firmware is written, but the Ko40 stayed in DFU mode; power-cycle it to start the new firmware");
            default:
                return fail ("the firmware is written, but the Ko40 did not come back; power-cycle it to start the new firmware");
        }
        std::fprintf (stderr, "Firmware written; the Ko40 is back with release %s.\n", releaseName (release).c_str());
        return true;
    }

    /** The panel's own update job, with its progress and outcome on standard output. */
    bool updateFirmware (const Arguments& a)
    {
        // The job tells its listeners through the message queue. This command looks at the job
        // instead, every 20 ms: a dispatch loop waits in steps of a millisecond, and those
        // wake-ups cost an emulated machine time that the update needs.
        const juce::ScopedJuceInitialiser_GUI messageQueue;

        // The file is looked at before the warning: a refused one starts nothing.
        if (Ko40FirmwareUpdate::validateFirmwareFile (juce::File::getCurrentWorkingDirectory().getChildFile (a[0])) == 0)
            warnThatSoundStops (stdout);

        // The warning above is only printed when validateFirmwareFile returns 0. program then
        // gives its own verdict on the same argument, and every outcome except started ends the
        // command.
        Ko40FirmwareUpdate job;
        switch (job.program (a[0], (int) Ko40Ids::vendorId, (int) Ko40Ids::productId))
        {
            case Ko40FirmwareUpdate::started:
                break;
            case Ko40FirmwareUpdate::noSuchFile:
                return fail ("firmware image " + quoteForMessage (a[0]) + ": no such file");
            default:
                return fail ("firmware image " + quoteForMessage (a[0]) + " is not a firmware image: its name must end in \".bin\"");
        }

        // -1 is never a percentage, so the first reading is always printed.
        int shown = -1;
        for (;;)
        {
            const int state = job.getState();
            // A finished job is shown as 100% whatever its last progress was. A failed one prints
            // no percentage at all, only the reason below.
            const int percent = state == Ko40FirmwareUpdate::finished ? 100 : job.getProgress();
            if (percent != shown && state != Ko40FirmwareUpdate::failed)
            {
                std::printf ("Firmware update: %d%%\n", percent);
                std::fflush (stdout);
                shown = percent;
            }
            // Only finished and failed end the loop; every other state is looked at again after
            // the pause.
            if (state == Ko40FirmwareUpdate::finished || state == Ko40FirmwareUpdate::failed)
                break;
            // The job runs on its own, and this thread only samples its state every 20 ms.
            juce::Thread::sleep (20);
        }

        if (job.getState() != Ko40FirmwareUpdate::finished)
            return fail ("firmware update failed: " + job.getFailureReason().toStdString());

        std::printf ("Firmware update complete: the Ko40 is back with release %s.\n", releaseName (job.getReleaseAfterUpdate()).c_str());
        return true;
    }

    //==============================================================================
    std::vector<Command> buildCommands()
    {
        // The table behind getCommands. The `mixer` flag decides whether Session opens the mixer
        // connection before the command or closes it first, and the order of entries is the order
        // printHelp lists them in.
        std::vector<Command> c;
        const auto add = [&c] (std::string name, std::string usage, std::string help, size_t minArgs, size_t maxArgs, bool mixer, std::function<bool (const Arguments&)> fn)
        {
            c.push_back ({ std::move (name), std::move (usage), std::move (help), minArgs, maxArgs, mixer, std::move (fn) });
        };

        add ("info", "", "identity, release, the mixer, the selector and both routing maps", 0, 0, true, printInfo);

        add ("node-get", "NODE", "a mixer node's level in dB (node = input x 6 + mix)", 1, 1, true, [] (const Arguments& a)
             {
                     long node = 0;
                     if (! nodeArgument (a[0], node))
                         return false;
                     // The level is read from mixer 0 and printed through formatNumber, so it
                     // reads the same in every locale.
                     std::printf ("%s\n", formatNumber (usb_mixer_get_value (0, (unsigned) node)).c_str());
                     return true; });
        add ("node-set", "NODE DB", "sets a mixer node's level", 2, 2, true, [] (const Arguments& a)
             {
                     long node = 0;
                     double dB = 0;
                     if (! nodeArgument (a[0], node))
                         return false;
                     // The range the node reported at connection.
                     const auto n = (unsigned) node;
                     // The bounds come from the node itself, so a level outside them never reaches
                     // usb_mixer_set_value, and the error shows the node's own range.
                     return parseLevel (a[1], "the level of node " + std::to_string (node), usb_mixer_get_min (0, n), usb_mixer_get_max (0, n), dB)
                            && applied (usb_mixer_set_value (0, n, dB), "the level of node " + std::to_string (node)); });

        // The getter's result is printed raw, negative included, because getFlag does not check
        // it.
        const auto getFlag = [] (int (*getter) (unsigned, unsigned))
        {
            return [getter] (const Arguments& a)
            {
                long input = 0;
                if (! inputArgument (a[0], input))
                    return false;
                std::printf ("%d\n", getter (0, (unsigned) input));
                return true;
            };
        };
        const auto setFlag = [] (int (*setter) (unsigned, unsigned, int), const char* what)
        {
            return [setter, what] (const Arguments& a)
            {
                long input = 0;
                bool on = false;
                // The input is checked before the switch and the switch before the device is
                // touched, so any parse error leaves the mixer unchanged.
                return inputArgument (a[0], input) && parseSwitch (a[1], on)
                       && applied (setter (0, (unsigned) input, on ? 1 : 0), std::string (what) + " of input " + std::to_string (input));
            };
        };
        add ("cut-get", "INPUT", "a mixer input's cut", 1, 1, true, getFlag (usb_mixer_get_input_mute));
        add ("cut-set", "INPUT 0|1", "cuts a mixer input or lets it through", 2, 2, true, setFlag (usb_mixer_set_input_mute, "the cut"));
        add ("solo-get", "INPUT", "a mixer input's solo", 1, 1, true, getFlag (usb_mixer_get_input_solo));
        add ("solo-set", "INPUT 0|1", "solos a mixer input or clears it", 2, 2, true, setFlag (usb_mixer_set_input_solo, "the solo"));

        add ("selector-set", "OUTPUT SOURCE", "the source that feeds a mixer input", 2, 2, true, [] (const Arguments& a)
             {
                     long output = 0, source = 0;
                     // Both ranges are taken from the selector's counts on mixer 0 at the time the
                     // command runs.
                     return parseInt (a[0], "mixer input", 0, usb_mixsel_get_output_count (0) - 1, output)
                            && parseInt (a[1], "source", 0, usb_mixsel_get_input_count (0) - 1, source)
                            && applied (usb_mixsel_set_state (0, (unsigned) output, (unsigned) source), "the source of mixer input " + std::to_string (output)); });
        add ("volume-set", "OUTPUT DB", "a device output's volume", 2, 2, true, [] (const Arguments& a)
             {
                     long output = 0;
                     double dB = 0;
                     // One volume per routable output; 0 dB is the output's full level.
                     return parseInt (a[0], "output", 0, usb_get_aud_channel_map_num_outputs() - 1, output)
                            && parseLevel (a[1], "volume", quietestLevel, loudestVolume, dB)
                            && applied (usb_set_aud_output_volume ((unsigned) output, dB), "the volume of output " + std::to_string (output)); });
        add ("route-set", "OUTPUT SOURCE", "the source of a device output (audio-output map)", 2, 2, true, [] (const Arguments& a)
             {
                     long output = 0, source = 0;
                     // Only this map passes withFeeds, so the mixer feeds 31 to 38 are accepted as
                     // sources here and not for record-route-set.
                     return parseInt (a[0], "output", 0, usb_get_aud_channel_map_num_outputs() - 1, output)
                            && routeSourceArgument (a[1], usb_get_aud_channel_map_num_inputs(), true, source)
                            && applied (usb_set_aud_channel_map ((int) output, (int) source), "the source of output " + std::to_string (output)); });
        add ("record-route-set", "OUTPUT SOURCE", "the source of a USB record channel (USB-record map)", 2, 2, true, [] (const Arguments& a)
             {
                     long output = 0, source = 0;
                     return parseInt (a[0], "record channel", 0, usb_get_usb_channel_map_num_outputs() - 1, output)
                            && routeSourceArgument (a[1], usb_get_usb_channel_map_num_inputs(), false, source)
                            && applied (usb_set_usb_channel_map ((int) output, (int) source), "the source of record channel " + std::to_string (output)); });

        add ("mc-get", "CONTROL", "reads a monitor-controller control", 1, 1, true, [] (const Arguments& a)
             {
                     // Three failures stay apart: an unknown control, one without a read, and one
                     // whose read came back empty.
                     const auto* control = findMonitorControl (a[0]);
                     if (control == nullptr)
                         return false;
                     if (! control->get)
                         return fail (quoteForMessage (a[0]) + " cannot be read back from the device");
                     const auto value = control->get();
                     if (value.empty())
                         return fail ("the device did not answer");
                     std::printf ("%s\n", value.c_str());
                     return true; });
        add ("mc-set", "CONTROL VALUE [VALUE]", "sets a monitor-controller control (function-key takes KEY MODE)", 2, 3, true, [] (const Arguments& a)
             {
                     const auto* control = findMonitorControl (a[0]);
                     if (control == nullptr)
                         return false;
                     // `a` still holds the control's name, so a.size() - 1 is the number of
                     // values. For example, "mc-set function-key 2" gives one value against the
                     // two it needs and gets the KEY MODE usage.
                     if (a.size() - 1 != control->arguments)
                         return fail ("usage: mc-set " + a[0] + (control->arguments == 2 ? " KEY MODE" : " VALUE"));
                     // Only the values are passed on, without the control's name, so each set
                     // function finds its first value at index 0.
                     return control->set ({ a.begin() + 1, a.end() }); });

        add ("optical-in-set", "adat|spdif", "the optical input's format", 1, 1, true, [] (const Arguments& a)
             {
                     int mode = 0;
                     if (! parseName (opticalModes, a[0], mode))
                         return false;
                     return applied (set_optical_input_mode (mode), "the optical input format"); });
        add ("optical-out-set", "adat|spdif", "the optical output's format", 1, 1, true, [] (const Arguments& a)
             {
                     int mode = 0;
                     if (! parseName (opticalModes, a[0], mode))
                         return false;
                     return applied (set_optical_output_mode (mode), "the optical output format"); });
        add ("clock-get", "", "the clock source", 0, 0, true, [] (const Arguments&)
             {
                     const int clock = get_current_clock_source();
                     // A negative reading is reported as a failure instead of being printed as
                     // "unknown (-1)" by clockName.
                     if (clock < 0)
                         return fail ("the clock source could not be read");
                     std::printf ("%s\n", clockName (clock).c_str());
                     return true; });
        add ("clock-set", "internal|spdif|adat", "selects the clock source", 1, 1, true, [] (const Arguments& a)
             {
                     int clock = 0;
                     return parseName (clocks, a[0], clock) && applied (set_clock_source ((uint8_t) clock), "the clock source"); });
        add ("clock-valid-get", "internal|spdif|adat", "whether a clock source has a valid signal (1 or 0)", 1, 1, true, [] (const Arguments& a)
             {
                     int clock = 0;
                     if (! parseName (clocks, a[0], clock))
                         return false;
                     // Any nonzero validity is printed as 1, so scripts see only 1 or 0.
                     std::printf ("%d\n", dev_get_clock_validity (clock) != 0 ? 1 : 0);
                     return true; });
        add ("rate-get", "", "the sample rate in Hz", 0, 0, true, [] (const Arguments&)
             {
                     // A negative rate is a failed read; any other value is printed in Hz as read.
                     const int rate = get_current_sample_rate();
                     if (rate < 0)
                         return fail ("the sample rate could not be read");
                     std::printf ("%d\n", rate);
                     return true; });
        add ("meters", "", "one reading of every meter, in whole dB, with the peak flags", 0, 0, true, printMeters);
        // Both firmware commands pass false for the mixer flag, so Session closes an open mixer
        // connection before running them.
        add ("dfu-write", "FILE", "writes a firmware image to the Ko40, until it is back (progress on standard error)", 1, 1, false, writeFirmware);
        add ("firmware-update", "FILE", "runs the panel's firmware update with a .bin image, until the Ko40 is back (progress on standard output)", 1, 1, false, updateFirmware);
        // The state and update commands come after the built-in ones, and keep that place in the
        // help text and in the lookup order.
        addStateCommands (c);
        addUpdateCommands (c);
        return c;
    }

    void printHelp()
    {
        std::printf ("Usage: ko40ctl [--virtual-device] [--usb-trace FILE] COMMAND [ARG...]\n"
                     "       ko40ctl [options] -f FILE      one command per line ('-' reads standard input);\n"
                     "                                      lines starting with # are comments\n\n"
                     "Options:\n"
                     "  --take-over        take the Ko40 over from the computer's sound driver for this\n"
                     "                     run, and give it back at the end: playing and recording\n"
                     "                     through the Ko40 stop meanwhile. Not needed where the\n"
                     "                     Ko40's driver gives its sound card the mixer controls:\n"
                     "                     ko40ctl then uses those, and the sound goes on\n"
                     "  --libusb           talk to the Ko40 over libusb even where its sound card has\n"
                     "                     the mixer controls (with --take-over while the sound\n"
                     "                     driver holds it)\n"
                     "  --virtual-device   talk to a virtual Ko40 instead of the hardware\n"
                     "  --virtual-held-by-driver  the virtual Ko40 is held by the sound driver,\n"
                     "                     as a real one is on a Linux desktop\n"
                     "  --usb-trace FILE   record every USB control transfer in FILE\n"
                     "  -h, --help         this text\n\n"
                     "Commands:\n");
        // Each entry is padded to 38 columns so the help texts line up. The controls follow in the
        // table's alphabetical order.
        for (const auto& command : getCommands())
            std::printf ("  %-38s %s\n", (command.name + " " + command.usage).c_str(), command.help.c_str());
        std::printf ("\nmc-get and mc-set CONTROL is one of:");
        for (const auto& [name, control] : monitorControls())
            std::printf (" %s", name.c_str());
        std::printf ("\n(only mono, mono-mode, polarity, cut, dim, dim-atten, talkback, alt-trim and monitor-select can be read)\n\n"
                     "Exit status: 0 when every command succeeded (and, with --take-over, the Ko40 went back to\n"
                     "the sound driver), 1 otherwise; 128 plus the signal's number when SIGINT, SIGTERM or SIGHUP\n"
                     "stopped it (130, 143, 129), the Ko40 given back first. A closed standard output stops a\n"
                     "script too (status 1).\n");
    }

    // '\n' is left out because lines are split on it beforehand. '\r' counts as blank, so a script
    // with CRLF line ends reads the same.
    bool isBlank (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

    // Runs of blanks collapse and there is no quoting: "node-set  3\t-6" gives node-set, 3 and -6,
    // and no word can hold a space. A line of blanks gives an empty list, which runScript never
    // passes on.
    std::vector<std::string> split (const std::string& line)
    {
        std::vector<std::string> result;
        for (size_t i = 0; i < line.size();)
        {
            if (isBlank (line[i]))
            {
                ++i;
                continue;
            }
            const size_t start = i;
            while (i < line.size() && ! isBlank (line[i]))
                ++i;
            result.push_back (line.substr (start, i - start));
        }
        return result;
    }

    /** Only a line whose first word starts with '#' is a comment: '#' inside a line is text
        (a preset may be called "a#b"). */
    bool isCommentOrBlank (const std::string& line)
    {
        // Leading blanks are skipped first, so an indented "  # note" is still a comment.
        const auto first = std::find_if_not (line.begin(), line.end(), isBlank);
        return first == line.end() || *first == '#';
    }

    /** Why a Ko40 could not be used, in the user's terms. */
    std::string refusalMessage (int refusal)
    {
        // USB_REFUSAL_NONE is the case where nothing held the Ko40 and no Ko40 could be opened at
        // all. Any code not listed here gets the advice to plug the Ko40 in again.
        switch (refusal)
        {
            case USB_REFUSAL_HELD_BY_SOUND_DRIVER:
                return "the Ko40 is in use by the computer's sound driver; with --take-over, ko40ctl takes it over for the run "
                       "and gives it back at the end (playing and recording through the Ko40 stop meanwhile)";
            case USB_REFUSAL_HELD_BY_PROGRAM:
                return "another program is using the Ko40";
            case USB_REFUSAL_NO_MARKER:
                return "the Ko40 was not taken over, as ko40ctl could not keep the marker that lets a later run give it back after a crash (see above)";
            case USB_REFUSAL_NONE:
                return "no Ko40 could be opened";
            default:
                return "the computer would not let ko40ctl use the Ko40; unplug it and plug it in again";
        }
    }

    /** Runs commands on one connection, opened by the first command that needs it. */
    class Session
    {
    public:
        // The permission to take over holds for the Session's life. The destructor withdraws it
        // after the last disconnect.
        explicit Session (bool mayTakeOver) { usb_mixer_allow_take_over (mayTakeOver); }

        ~Session()
        {
            disconnect();
            usb_mixer_allow_take_over (false);
        }

        /** Closes the connection; false when the Ko40 did not go back to the sound driver. */
        bool disconnect()
        {
            // This runs more than once: before a firmware command, at the end of run and in the
            // destructor. The giveBackFailed flag prints the message once and keeps the result
            // false for every later call.
            usb_mixer_disconnect();
            connected = false;
            if (usb_mixer_give_back_result() < 0 && ! giveBackFailed)
            {
                giveBackFailed = true;
                fail ("the Ko40 did not go back to the computer's sound driver; unplug it and plug it in again");
            }
            return ! giveBackFailed;
        }

        bool execute (const std::vector<std::string>& words)
        {
            // Callers pass a non-empty list: run refuses an empty command line, and runScript
            // skips blank lines.
            const auto& commands = getCommands();
            const auto it = std::find_if (commands.begin(), commands.end(), [&] (const Command& c)
                                          { return c.name == words[0]; });
            if (it == commands.end())
                return fail ("unknown command " + quoteForMessage (words[0]) + " (see --help)");

            const Arguments arguments (words.begin() + 1, words.end());
            // Too many or too few words print the command's usage line, and nothing is connected.
            if (arguments.size() < it->minArguments || arguments.size() > it->maxArguments)
                return fail ("usage: " + it->name + " " + it->usage);

            if (it->needsMixer && ! connected)
            {
                // A refused connection sets openFailed, which makes deviceGone true, so a script
                // stops after this line.
                if (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId) < 0)
                {
                    openFailed = true;
                    return fail (refusalMessage (usb_mixer_connect_refusal()));
                }
                connected = true;
            }
            else if (! it->needsMixer && connected)
            {
                disconnect(); // firmware download needs the device to itself
            }

            // Taken before the command runs. A firmware command that runs with no connection is
            // then only counted as losing the Ko40 if the flag first turns true during it.
            const bool goneBefore = usb_mixer_device_gone();
            const bool succeeded = it->run (arguments);
            // The flag belongs to the last connection: ours while we hold one, or one that the
            // command made and closed itself.
            lost = usb_mixer_device_gone() && (connected || ! goneBefore);
            return succeeded;
        }

        /** True once the Ko40 could not be opened or went away: later lines cannot reach it. */
        bool deviceGone() const { return openFailed || lost; }

    private:
        bool connected = false, openFailed = false, lost = false, giveBackFailed = false;
    };

    // open() with O_RDONLY succeeds on a directory under Linux, and only the later read fails.
    // Asking stat first gives the clearer message.
    bool isDirectory (const std::string& path)
    {
        struct stat info
        {
        };
        return ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
    }

    /** A script's lines as they come. The wait for more ends at once at a stop signal, as the
        writer of a script on a pipe may take its time over the next line. */
    class ScriptReader
    {
    public:
        /** Standard input for "-", otherwise the file at the path. */
        explicit ScriptReader (const std::string& path)
            : file (path == "-" ? STDIN_FILENO : ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), owned (path != "-")
        {
        }

        // Standard input is not owned, so it stays open after the run.
        ~ScriptReader()
        {
            if (owned && file >= 0)
                ::close (file);
        }

        bool isOpen() const { return file >= 0; }
        bool failed() const { return readFailed; }

        /** False at the end of the script, at a stop signal, or when reading failed. */
        bool nextLine (std::string& line)
        {
            for (;;)
            {
                // Whole lines waiting in the buffer are returned first, without reading or
                // waiting.
                if (const auto end = pending.find ('\n'); end != std::string::npos)
                {
                    line = pending.substr (0, end);
                    pending.erase (0, end + 1);
                    return true;
                }
                if (atEnd)
                {
                    line = std::move (pending);
                    pending.clear();
                    // Text after the last newline is a final line. When the file ends in a
                    // newline, nothing remains, and false ends the script.
                    return ! line.empty();
                }
                // Checked before each wait, so a signal that came while a command ran ends the
                // reading without blocking again.
                if (stopRequested() || readFailed)
                    return false;
                // When the wait returns without input (a signal, or a failed poll) the loop runs
                // again, and the check above returns false.
                if (! waitForInput())
                    continue;

                char buffer[4096];
                const auto count = ::read (file, buffer, sizeof (buffer));
                // EINTR and EAGAIN leave count at -1 but are not errors. Then atEnd stays false,
                // nothing is appended, and the loop waits again.
                if (count < 0 && errno != EINTR && errno != EAGAIN)
                {
                    readFailed = true;
                    return false;
                }
                // A read of zero bytes is the end of the file or of the pipe.
                atEnd = count == 0;
                pending.append (buffer, (size_t) std::max<ssize_t> (count, 0));
            }
        }

    private:
        /** Until there is something to read (true) or a stop signal, or waiting failed. */
        bool waitForInput()
        {
            // Without a signal file only the script is polled. The timeout is infinite, so only
            // input, a hang-up or a signal ends the wait.
            pollfd waits[] = { { file, POLLIN, 0 }, { stopSignalFile, POLLIN, 0 } };
            if (::poll (waits, stopSignalFile >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
                readFailed = true;
            // Any event on the script counts, including POLLHUP when the writer closes a pipe, so
            // that the read that follows can see the end.
            return waits[0].revents != 0;
        }

        const int file;
        const bool owned;
        std::string pending;
        // atEnd and readFailed are sticky: once either is set, nextLine neither waits nor reads
        // again.
        bool atEnd = false, readFailed = false;

        ScriptReader (const ScriptReader&) = delete;
        ScriptReader& operator= (const ScriptReader&) = delete;
    };

    bool runScript (Session& session, const std::string& path)
    {
        if (path != "-" && isDirectory (path))
            return fail (quoteForMessage (path) + " is a folder, not a script");

        ScriptReader in (path);
        if (! in.isOpen())
            return fail ("cannot read " + quoteForMessage (path) + ": " + std::strerror (errno));

        bool allSucceeded = true;
        int lineNumber = 0;
        // The stop check comes before each line, so a signal during a command lets that command
        // finish, and no later line starts.
        for (std::string line; ! stopRequested() && in.nextLine (line);)
        {
            // Comments and blank lines are counted too, so the numbers in messages match the
            // file's own lines.
            ++lineNumber;
            if (isCommentOrBlank (line))
                continue;

            // JUCE reads past the end of text that is not UTF-8; nothing of such a line is used.
            if (! OutsideText::isValidUtf8 (line))
            {
                // An invalid line fails the script's result, but the lines after it still run.
                allSucceeded = fail ("line " + std::to_string (lineNumber) + " is not valid UTF-8");
                continue;
            }

            if (! session.execute (split (line)))
            {
                // The command's own error is already printed; this adds where it happened, quoted
                // and shortened.
                fail ("line " + std::to_string (lineNumber) + " failed: " + quoteForMessage (line));
                allSucceeded = false;
            }

            // Without the device every later line would fail too, each after its transfers.
            if (session.deviceGone())
                return fail ("the Ko40 is gone; the script stops at line " + std::to_string (lineNumber));
            // Nobody reads what the rest would print.
            if (! outputWritten())
                return fail ("standard output cannot be written; the script stops at line " + std::to_string (lineNumber));
        }

        // Once the loop ends, the reason is sorted out: a signal first, then a failed read.
        // Otherwise the end of the script was reached.
        if (stopRequested())
            return fail ("stopped by " + signalName (stopSignal) + " after line " + std::to_string (lineNumber));
        if (in.failed())
            return fail ("reading " + quoteForMessage (path) + " failed after line " + std::to_string (lineNumber));
        return allSucceeded;
    }
} // namespace

std::string formatNumber (double value)
{
    // to_chars is the C locale's %g by definition; printf would follow LC_NUMERIC.
    char text[64];
    // `value == 0.0 ? 0.0 : value` turns -0.0 into 0, so "-0" is never printed. Precision 6
    // matches %g: -6.02 prints "-6.02" and 1234567 prints "1.23457e+06". A conversion error shows
    // as "?".
    const auto [end, error] = std::to_chars (std::begin (text), std::end (text), value == 0.0 ? 0.0 : value, std::chars_format::general, 6);
    return error == std::errc() ? std::string (text, end) : std::string ("?");
}

std::string quoteForMessage (const std::string& text)
{
    constexpr size_t shownCharacters = 60;

    size_t characters = 0, cut = 0;
    for (; cut < text.size(); ++cut)
    {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the other bytes are
        // counted as characters. The cut therefore never splits a character.
        const bool startsCharacter = (static_cast<unsigned char> (text[cut]) & 0xC0) != 0x80;
        if (startsCharacter && characters++ == shownCharacters)
            break;
    }
    // Traced: a 61-character text stops at the 61st character's first byte, so 60 characters are
    // shown and then "...". A 60-character text runs to its end and is quoted whole.
    return cut < text.size() ? "'" + text.substr (0, cut) + "...'" : "'" + text + "'";
}

const std::vector<Command>& getCommands()
{
    // Built on first use and then shared by execute and printHelp. A function-local static is
    // initialised once, even with threads.
    static const std::vector<Command> commands = buildCommands();
    return commands;
}

int run (int argc, const char* const* argv, const std::function<void (const std::shared_ptr<VirtualKo40>&)>& virtualDeviceReady)
{
    // Everything after this point may make juce::Strings of the arguments, which must be UTF-8.
    for (int i = 1; i < argc; ++i)
    {
        // The index in the message counts from 1, so "argument 2" is the second word after the
        // program's name.
        if (! OutsideText::isValidUtf8 (argv[i], std::strlen (argv[i])))
        {
            fail ("argument " + std::to_string (i) + " is not valid UTF-8");
            return 1;
        }
    }

    bool useVirtualDevice = false, heldByDriver = false, mayTakeOver = false, overLibusb = false;
    std::string tracePath, scriptPath;
    std::vector<std::string> words;

    // Options are read only before the first command word; after that, every argument is a word.
    // Before it, a '-' followed by a digit or '.' is also a word, as is a lone "-".
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (! words.empty())
            words.push_back (arg);
        else if (arg == "-h" || arg == "--help")
        {
            printHelp();
            return 0;
        }
        else if (arg == "--virtual-device")
            useVirtualDevice = true;
        else if (arg == "--virtual-held-by-driver")
            heldByDriver = true;
        else if (arg == "--take-over")
            mayTakeOver = true;
        else if (arg == "--libusb")
            overLibusb = true;
        else if (arg == "--usb-trace" || arg == "-f")
        {
            // A trailing -f or --usb-trace with no value is refused instead of reading past argv.
            if (i + 1 == argc)
            {
                fail ("missing value for option " + quoteForMessage (arg) + " (see --help)");
                return 1;
            }
            (arg == "-f" ? scriptPath : tracePath) = argv[++i];
        }
        else if (arg.size() > 1 && arg[0] == '-' && ! std::isdigit ((unsigned char) arg[1]) && arg[1] != '.')
        {
            fail ("unknown option " + quoteForMessage (arg) + " (see --help)");
            return 1;
        }
        else
            words.push_back (arg);
    }

    // Exactly one of the two is needed: nothing at all is refused, and so are both together.
    if (words.empty() == scriptPath.empty())
    {
        fail (words.empty() ? "no command given (see --help)" : "give either a command or -f FILE, not both");
        return 1;
    }

    // Before anything starts a thread, which then blocks them as well.
    const StopSignals stopSignalsBlocked;

    std::unique_ptr<usb::FileTrace> trace;
    if (! tracePath.empty())
    {
        // A trace that cannot be opened ends the run before any device is touched.
        trace = std::make_unique<usb::FileTrace> (tracePath);
        if (! trace->isOpen())
        {
            fail ("cannot write the trace to " + quoteForMessage (tracePath));
            return 1;
        }
        // From here every USB control transfer is recorded in the file. The sink is removed again
        // before `trace` is destroyed.
        usb::setTraceSink (trace.get());
    }

    std::unique_ptr<VirtualUsbBackend> virtualBus;
    if (useVirtualDevice)
    {
        // A virtual Ko40 is plugged into a virtual bus, and that bus then takes the place of the
        // USB backend for the whole run.
        virtualBus = std::make_unique<VirtualUsbBackend>();
        const auto device = virtualBus->plug();
        device->setHeldBySoundDriver (heldByDriver);
        usb::setBackend (virtualBus.get());
        // Without the pause, the virtual DFU cycle completes at once.
        dfu_set_sleep_function ([] (int) {}); // the virtual Ko40 is back at once
        if (virtualDeviceReady)
            virtualDeviceReady (device);
    }

    else
    {
        // A run that ends without giving back (a crash) leaves its marker; like the panel, each
        // run first mends what an ended one left.
        usb_set_take_over_marker (SaveRestore::getDefaultFolder().getChildFile ("taken-over").getFullPathName().toStdString());
        // A positive result means a left-over Ko40 was given back; a negative one is reported, but
        // the run carries on.
        const int mended = usb_give_back_left_over (Ko40Ids::vendorId, Ko40Ids::productId);
        if (mended > 0)
            std::fprintf (stderr, "ko40ctl: gave the computer's sound driver back a Ko40 that an earlier run had left taken over\n");
        else if (mended < 0)
            fail ("a Ko40 that an earlier run left taken over could not be given back to the computer's sound driver; unplug it and plug it in again");
    }

    bool allSucceeded = true;
    // The sound card's mixer controls are used where they exist, unless --libusb asks for libusb.
    usb_mixer_prefer_sound_card (! overLibusb);
    {
        // Scoped so the Session's destructor disconnects before the marker is cleared and the
        // backend and trace are removed.
        Session session (mayTakeOver);
        // A signal that came before anything started stops the run without running a command.
        if (! stopRequested())
        {
            allSucceeded = scriptPath.empty() ? session.execute (words) : runScript (session, scriptPath);
            // Only a single command is checked here; runScript checks the output after each of its
            // lines.
            if (scriptPath.empty() && ! outputWritten())
                allSucceeded = fail ("standard output cannot be written");
        }
        // disconnect comes first in the expression so that it always runs and the Ko40 goes back
        // even after failed commands. A failed give-back makes the run fail.
        allSucceeded = session.disconnect() && allSucceeded;
    }
    // Cleared only after the Session has given the Ko40 back, so a crash before this point leaves
    // the marker for the next run to mend.
    usb_set_take_over_marker ({});
    usb::setBackend (nullptr);
    usb::setTraceSink (nullptr);

    // As a shell shows a program that a signal ended, though this one gave the Ko40 back first.
    if (stopRequested())
    {
        // A script already named the signal and its line in runScript, so only a single command is
        // reported here.
        if (scriptPath.empty())
            fail ("stopped by " + signalName (stopSignal));
        // As a shell reports a killed program: SIGINT (2) gives 130 and SIGTERM (15) gives 143,
        // whatever the commands' own results were.
        return 128 + stopSignal;
    }
    return allSucceeded ? 0 : 1;
}
} // namespace Ko40Ctl
