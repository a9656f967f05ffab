#include "Ko40Ctl.h"
#include "StateCommands.h"

#include "Model/DecibelConversions.h"
#include "USB/DeviceIds.h"
#include "USB/DfuRequests.h"
#include "USB/MonitorControllerRequests.h"
#include "USB/UsbMixer.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

namespace Ko40Ctl
{
namespace
{
    bool fail (const std::string& message)
    {
        std::fprintf (stderr, "ko40ctl: %s\n", message.c_str());
        return false;
    }

    bool parseInt (const std::string& text, long minimum, long maximum, long& result)
    {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol (text.c_str(), &end, 0);
        if (text.empty() || *end != '\0' || errno != 0 || value < minimum || value > maximum)
            return fail ("'" + text + "' is not a whole number from " + std::to_string (minimum) + " to " + std::to_string (maximum));
        result = value;
        return true;
    }

    bool parseLevel (const std::string& text, double& result)
    {
        char* end = nullptr;
        const double value = std::strtod (text.c_str(), &end);
        if (text.empty() || *end != '\0' || ! std::isfinite (value))
            return fail ("'" + text + "' is not a level in dB");
        result = value;
        return true;
    }

    bool parseSwitch (const std::string& text, bool& result)
    {
        if (text != "0" && text != "1")
            return fail ("'" + text + "' is not 0 or 1");
        result = text == "1";
        return true;
    }

    /** A device function's result: -1 is its refusal. */
    bool checked (int result, const std::string& what)
    {
        return result < 0 ? fail (what + " was refused") : true;
    }

    //==============================================================================
    const std::map<std::string, int> opticalModes { { "adat", 0 }, { "spdif", 1 } };
    const std::map<std::string, int> clocks { { "internal", CLOCK_INTERNAL }, { "spdif", CLOCK_SPDIF }, { "adat", CLOCK_ADAT } };

    bool parseName (const std::map<std::string, int>& names, const std::string& text, int& result)
    {
        const auto it = names.find (text);
        if (it == names.end())
        {
            std::string known;
            for (auto& [name, value] : names)
                known += (known.empty() ? "" : ", ") + name;
            return fail ("'" + text + "' is not one of " + known);
        }
        result = it->second;
        return true;
    }

    std::string clockName (int clockId)
    {
        for (auto& [name, value] : clocks)
            if (value == clockId)
                return name;
        return "unknown (" + std::to_string (clockId) + ")";
    }

    const char* typeName (int type) { return type == 0 ? "daw" : type == 1 ? "input"
                                                                           : "mix"; }

    //==============================================================================
    bool printInfo (const Arguments&)
    {
        usb::DeviceDescriptor device;
        if (devh->getDeviceDescriptor (device) < 0)
            return fail ("the device descriptor could not be read");

        unsigned char manufacturer[64] = {}, product[64] = {};
        devh->getStringDescriptorAscii (device.iManufacturer, manufacturer, sizeof (manufacturer));
        devh->getStringDescriptorAscii (device.iProduct, product, sizeof (product));

        std::printf ("Device: %s %s, vendor 0x%04x, product 0x%04x, release %d.%d.%d (0x%04x)\n",
                     manufacturer,
                     product,
                     device.idVendor,
                     device.idProduct,
                     (device.bcdDevice >> 8) & 0xFF,
                     (device.bcdDevice >> 4) & 0xF,
                     device.bcdDevice & 0xF,
                     device.bcdDevice);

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
                std::printf ("  mixer input %d takes source %d\n", o, source);
            }
        }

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
                std::printf ("  output %d: %d%s%s%s\n", o, value, value >= 0 && value < map.inputs ? " (" : "", value >= 0 && value < map.inputs ? map.name (value) : "", value >= 0 && value < map.inputs ? ")" : "");
            }
        }
        return true;
    }

    bool nodeArgument (const std::string& text, long& node)
    {
        return parseInt (text, 0, (long) usb_mixer_get_num_inputs (0) * usb_mixer_get_num_outputs (0) - 1, node);
    }

    bool inputArgument (const std::string& text, long& input)
    {
        return parseInt (text, 0, usb_mixer_get_num_inputs (0) - 1, input);
    }

    bool printMeters (const Arguments&)
    {
        unsigned char blocks[4][64] = {};
        for (unsigned block = 0; block < 4; ++block)
            if (usb_mixer_mem_get (0, block, blocks[block]) <= 0)
                return fail ("meter block " + std::to_string (block) + " could not be read");

        const auto word = [] (const unsigned char* b, int i)
        { return b[2 * i] | (b[2 * i + 1] << 8); };
        for (int i = 0; i < usb_mixer_get_num_inputs (0); ++i)
            std::printf ("input %d: %g dB peak %d\n", i, DecibelConversions::meterIntToDB (word (blocks[0], i)), blocks[2][i]);
        for (int k = 0; k < usb_mixer_get_num_outputs (0); ++k)
            std::printf ("mix %d: %g dB peak %d\n", k, DecibelConversions::meterIntToDB (word (blocks[1], k)), blocks[3][k]);
        return true;
    }

    //==============================================================================
    struct MonitorControl
    {
        std::function<bool (const Arguments&)> set;
        std::function<std::string()> get; // empty when the device has no read for it
    };

    std::string readSwitch (int value) { return value < 0 ? std::string() : std::to_string (value); }

    const std::map<std::string, MonitorControl>& monitorControls()
    {
        const auto boolean = [] (int (*setter) (bool), const char* what)
        {
            return [setter, what] (const Arguments& a)
            {
                bool on = false;
                return a.size() == 1 && parseSwitch (a[0], on) && checked (setter (on), what);
            };
        };
        const auto level = [] (int (*setter) (double), const char* what)
        {
            return [setter, what] (const Arguments& a)
            {
                double dB = 0;
                return a.size() == 1 && parseLevel (a[0], dB) && checked (setter (dB), what);
            };
        };
        const auto integer = [] (auto setter, long minimum, long maximum, const char* what)
        {
            return [setter, minimum, maximum, what] (const Arguments& a)
            {
                long value = 0;
                return a.size() == 1 && parseInt (a[0], minimum, maximum, value) && checked (setter ((int) value), what);
            };
        };

        static const std::map<std::string, MonitorControl> controls {
            { "mono", { boolean (set_monitor_controller_mono, "mono"), []
                        { return readSwitch (get_monitor_controller_mono()); } } },
            { "mono-mode", { integer ([] (int v)
                                      { return set_monitor_controller_mono_mode ((unsigned) v); },
                                      0,
                                      255,
                                      "mono mode"),
                             []
                             { return std::to_string (get_monitor_controller_mono_mode()); } } },
            { "polarity", { boolean (set_monitor_controller_polarity, "polarity"), []
                            { return readSwitch (get_monitor_controller_polarity()); } } },
            { "cut", { boolean (set_monitor_controller_cut, "cut"), []
                       { return readSwitch (get_monitor_controller_cut()); } } },
            { "dim", { boolean (set_monitor_controller_dim, "dim"), []
                       { return readSwitch (get_monitor_controller_dim()); } } },
            { "dim-atten", { level (set_monitor_controller_dim_atten, "dim attenuation"), []
                             { return std::to_string ((int) get_monitor_controller_dim_atten()); } } },
            { "talkback", { boolean (set_monitor_controller_talkback, "talkback"), []
                            { return readSwitch (get_monitor_controller_talkback()); } } },
            { "talkback-input", { integer (set_monitor_controller_talkback_input, -1, 15, "talkback input"), nullptr } },
            { "alt-trim", { level (set_monitor_controller_alt_output_trim, "alternate-speaker trim"), []
                            { return std::to_string ((int) get_monitor_controller_alt_output_trim()); } } },
            { "monitor-select", { integer (set_monitor_controller_monitor_select, 0, 255, "monitor select"), []
                                  { return readSwitch (get_monitor_controller_monitor_select()); } } },
            { "function-key", { [] (const Arguments& a)
                                {
                                    long key = 0, mode = 0;
                                    return a.size() == 2 && parseInt (a[0], 0, 255, key) && parseInt (a[1], 0, 255, mode)
                                           && checked (set_monitor_controller_function_switch_mode ((int) key, (int) mode), "function key mode");
                                },
                                nullptr } },
            { "main-volume", { level (set_monitor_controller_main_volume, "main volume"), nullptr } },
            { "cue1-volume", { level (set_monitor_controller_cue1_volume, "cue 1 volume"), nullptr } },
            { "cue2-volume", { level (set_monitor_controller_cue2_volume, "cue 2 volume"), nullptr } },
            { "source", { integer (set_monitor_controller_source, 0, 255, "monitor source"), nullptr } },
        };
        return controls;
    }

    const MonitorControl* findMonitorControl (const std::string& name)
    {
        const auto& controls = monitorControls();
        const auto it = controls.find (name);
        if (it != controls.end())
            return &it->second;
        fail ("'" + name + "' is not a monitor-controller control");
        return nullptr;
    }

    //==============================================================================
    bool writeFirmware (const Arguments& a)
    {
        std::unique_ptr<FILE, decltype (&std::fclose)> file (std::fopen (a[0].c_str(), "rb"), &std::fclose);
        if (file == nullptr)
            return fail ("cannot open " + a[0]);

        std::vector<unsigned char> image;
        unsigned char chunk[4096];
        for (size_t n; (n = std::fread (chunk, 1, sizeof (chunk), file.get())) > 0;)
            image.insert (image.end(), chunk, chunk + n);

        struct Library
        {
            ~Library() { close_usb(); }
        } library;

        if (init_usb() < 0)
            return fail ("USB could not be initialised");
        if (find_usb_device (0, (int) Ko40Ids::vendorId, (int) Ko40Ids::productId) < 0)
            return fail ("no Ko40 found");

        std::fprintf (stderr, "Entering DFU mode...\n");
        if (enter_dfu_mode ((int) Ko40Ids::vendorId, (int) Ko40Ids::productId) < 0)
            return fail ("the Ko40 did not come back in DFU mode");
        if (revert_to_factory() < 0)
            return fail ("the factory image could not be restored");

        const size_t blocks = (image.size() + DFU_BLOCK_SIZE - 1) / DFU_BLOCK_SIZE;
        unsigned char status = 0, state = 0, string = 0;
        unsigned int pollTimeout = 0;

        for (size_t block = 0; block < blocks; ++block)
        {
            unsigned char buffer[DFU_BLOCK_SIZE] = {};
            const size_t offset = block * DFU_BLOCK_SIZE;
            std::copy (image.begin() + (long) offset, image.begin() + (long) std::min (image.size(), offset + DFU_BLOCK_SIZE), buffer);

            if (dfu_download (0, (int) block, DFU_BLOCK_SIZE, buffer) != DFU_BLOCK_SIZE
                || dfu_getStatus (0, &status, &pollTimeout, &state, &string) < 0 || status != 0)
                return fail ("block " + std::to_string (block) + " was not accepted (status " + std::to_string (status) + ")");

            std::fprintf (stderr, "\rWriting firmware: %zu of %zu blocks", block + 1, blocks);
        }
        std::fprintf (stderr, "\n");

        if (dfu_download (0, 0, 0, nullptr) < 0 || dfu_getStatus (0, &status, &pollTimeout, &state, &string) < 0 || status != 0)
            return fail ("the device did not accept the end of the image");

        exit_dfu_mode();
        std::fprintf (stderr, "Firmware written; the Ko40 restarts with it.\n");
        return true;
    }

    //==============================================================================
    std::vector<Command> buildCommands()
    {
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
                     std::printf ("%g\n", usb_mixer_get_value (0, (unsigned) node));
                     return true; });
        add ("node-set", "NODE DB", "sets a mixer node's level", 2, 2, true, [] (const Arguments& a)
             {
                     long node = 0;
                     double dB = 0;
                     return nodeArgument (a[0], node) && parseLevel (a[1], dB) && checked (usb_mixer_set_value (0, (unsigned) node, dB), "the level"); });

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
        const auto setFlag = [] (int (*setter) (unsigned, unsigned, int))
        {
            return [setter] (const Arguments& a)
            {
                long input = 0;
                bool on = false;
                return inputArgument (a[0], input) && parseSwitch (a[1], on) && checked (setter (0, (unsigned) input, on ? 1 : 0), "the switch");
            };
        };
        add ("cut-get", "INPUT", "a mixer input's cut", 1, 1, true, getFlag (usb_mixer_get_input_mute));
        add ("cut-set", "INPUT 0|1", "cuts a mixer input or lets it through", 2, 2, true, setFlag (usb_mixer_set_input_mute));
        add ("solo-get", "INPUT", "a mixer input's solo", 1, 1, true, getFlag (usb_mixer_get_input_solo));
        add ("solo-set", "INPUT 0|1", "solos a mixer input or clears it", 2, 2, true, setFlag (usb_mixer_set_input_solo));

        add ("selector-set", "OUTPUT SOURCE", "the source that feeds a mixer input", 2, 2, true, [] (const Arguments& a)
             {
                     long output = 0, source = 0;
                     return parseInt (a[0], 0, usb_mixsel_get_output_count (0) - 1, output)
                            && parseInt (a[1], 0, usb_mixsel_get_input_count (0) - 1, source)
                            && checked (usb_mixsel_set_state (0, (unsigned) output, (unsigned) source), "the source"); });
        add ("volume-set", "OUTPUT DB", "a device output's volume", 2, 2, true, [] (const Arguments& a)
             {
                     long output = 0;
                     double dB = 0;
                     return parseInt (a[0], 0, 255, output) && parseLevel (a[1], dB) && checked (usb_set_aud_output_volume ((unsigned) output, dB), "the volume"); });
        add ("route-set", "OUTPUT SOURCE", "the source of a device output (audio-output map)", 2, 2, true, [] (const Arguments& a)
             {
                     long output = 0, source = 0;
                     return parseInt (a[0], 0, usb_get_aud_channel_map_num_outputs() - 1, output) && parseInt (a[1], 0, 255, source)
                            && checked (usb_set_aud_channel_map ((int) output, (int) source), "the route"); });
        add ("record-route-set", "OUTPUT SOURCE", "the source of a USB record channel (USB-record map)", 2, 2, true, [] (const Arguments& a)
             {
                     long output = 0, source = 0;
                     return parseInt (a[0], 0, usb_get_usb_channel_map_num_outputs() - 1, output) && parseInt (a[1], 0, 255, source)
                            && checked (usb_set_usb_channel_map ((int) output, (int) source), "the route"); });

        add ("mc-get", "CONTROL", "reads a monitor-controller control", 1, 1, true, [] (const Arguments& a)
             {
                     const auto* control = findMonitorControl (a[0]);
                     if (control == nullptr)
                         return false;
                     if (! control->get)
                         return fail ("'" + a[0] + "' cannot be read back from the device");
                     const auto value = control->get();
                     if (value.empty())
                         return fail ("the device did not answer");
                     std::printf ("%s\n", value.c_str());
                     return true; });
        add ("mc-set", "CONTROL VALUE [VALUE]", "sets a monitor-controller control (function-key takes KEY MODE)", 2, 3, true, [] (const Arguments& a)
             {
                     const auto* control = findMonitorControl (a[0]);
                     return control != nullptr && (control->set ({ a.begin() + 1, a.end() }) || fail ("usage: mc-set " + a[0] + (a[0] == "function-key" ? " KEY MODE" : " VALUE"))); });

        add ("optical-in-set", "adat|spdif", "the optical input's format", 1, 1, true, [] (const Arguments& a)
             {
                     int mode = 0;
                     if (! parseName (opticalModes, a[0], mode))
                         return false;
                     set_optical_input_mode (mode);
                     return true; });
        add ("optical-out-set", "adat|spdif", "the optical output's format", 1, 1, true, [] (const Arguments& a)
             {
                     int mode = 0;
                     if (! parseName (opticalModes, a[0], mode))
                         return false;
                     set_optical_output_mode (mode);
                     return true; });
        add ("clock-get", "", "the clock source", 0, 0, true, [] (const Arguments&)
             {
                     const int clock = get_current_clock_source();
                     if (clock < 0)
                         return fail ("the clock source could not be read");
                     std::printf ("%s\n", clockName (clock).c_str());
                     return true; });
        add ("clock-set", "internal|spdif|adat", "selects the clock source", 1, 1, true, [] (const Arguments& a)
             {
                     int clock = 0;
                     return parseName (clocks, a[0], clock) && checked (set_clock_source ((uint8_t) clock), "the clock source"); });
        add ("clock-valid-get", "internal|spdif|adat", "whether a clock source has a valid signal (1 or 0)", 1, 1, true, [] (const Arguments& a)
             {
                     int clock = 0;
                     if (! parseName (clocks, a[0], clock))
                         return false;
                     std::printf ("%d\n", dev_get_clock_validity (clock) != 0 ? 1 : 0);
                     return true; });
        add ("rate-get", "", "the sample rate in Hz", 0, 0, true, [] (const Arguments&)
             {
                     const int rate = get_current_sample_rate();
                     if (rate < 0)
                         return fail ("the sample rate could not be read");
                     std::printf ("%d\n", rate);
                     return true; });
        add ("meters", "", "one reading of every meter, in whole dB, with the peak flags", 0, 0, true, printMeters);
        add ("dfu-write", "FILE", "writes a firmware image to the Ko40 (progress on standard error)", 1, 1, false, writeFirmware);
        addStateCommands (c);
        return c;
    }

    void printHelp()
    {
        std::printf ("Usage: ko40ctl [--virtual-device] [--usb-trace FILE] COMMAND [ARG...]\n"
                     "       ko40ctl [options] -f FILE      one command per line ('-' reads standard input)\n\n"
                     "Options:\n"
                     "  --virtual-device   talk to a virtual Ko40 instead of the hardware\n"
                     "  --usb-trace FILE   record every USB control transfer in FILE\n"
                     "  -h, --help         this text\n\n"
                     "Commands:\n");
        for (const auto& command : getCommands())
            std::printf ("  %-38s %s\n", (command.name + " " + command.usage).c_str(), command.help.c_str());
        std::printf ("\nmc-get and mc-set CONTROL is one of:");
        for (const auto& [name, control] : monitorControls())
            std::printf (" %s", name.c_str());
        std::printf ("\n(only mono, mono-mode, polarity, cut, dim, dim-atten, talkback, alt-trim and monitor-select can be read)\n"
                     "Exit status: 0 when every command succeeded, 1 otherwise.\n");
    }

    std::vector<std::string> split (const std::string& line)
    {
        std::istringstream words (line);
        std::vector<std::string> result;
        for (std::string word; words >> word;)
            result.push_back (word);
        return result;
    }

    /** Runs commands on one connection, opened by the first command that needs it. */
    class Session
    {
    public:
        ~Session() { usb_mixer_disconnect(); }

        bool execute (const std::vector<std::string>& words)
        {
            const auto& commands = getCommands();
            const auto it = std::find_if (commands.begin(), commands.end(), [&] (const Command& c)
                                          { return c.name == words[0]; });
            if (it == commands.end())
                return fail ("unknown command '" + words[0] + "' (see --help)");

            const Arguments arguments (words.begin() + 1, words.end());
            if (arguments.size() < it->minArguments || arguments.size() > it->maxArguments)
                return fail ("usage: " + it->name + " " + it->usage);

            if (it->needsMixer && ! connected)
            {
                if (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId) < 0)
                    return fail ("no Ko40 could be opened");
                connected = true;
            }
            else if (! it->needsMixer && connected)
            {
                usb_mixer_disconnect(); // firmware download needs the device to itself
                connected = false;
            }

            return it->run (arguments);
        }

    private:
        bool connected = false;
    };
} // namespace

const std::vector<Command>& getCommands()
{
    static const std::vector<Command> commands = buildCommands();
    return commands;
}

int run (int argc, const char* const* argv)
{
    bool useVirtualDevice = false;
    std::string tracePath, scriptPath;
    std::vector<std::string> words;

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
        else if ((arg == "--usb-trace" || arg == "-f") && i + 1 < argc)
            (arg == "-f" ? scriptPath : tracePath) = argv[++i];
        else if (arg.rfind ("-", 0) == 0 && arg.size() > 1 && ! std::isdigit ((unsigned char) arg[1]))
        {
            fail ("unknown option '" + arg + "' (see --help)");
            return 1;
        }
        else
            words.push_back (arg);
    }

    if (words.empty() == scriptPath.empty())
    {
        fail (words.empty() ? "no command given (see --help)" : "give either a command or -f FILE, not both");
        return 1;
    }

    std::unique_ptr<usb::FileTrace> trace;
    if (! tracePath.empty())
    {
        trace = std::make_unique<usb::FileTrace> (tracePath);
        if (! trace->isOpen())
        {
            fail ("cannot write the trace to " + tracePath);
            return 1;
        }
        usb::setTraceSink (trace.get());
    }

    std::unique_ptr<VirtualUsbBackend> virtualBus;
    if (useVirtualDevice)
    {
        virtualBus = std::make_unique<VirtualUsbBackend>();
        virtualBus->plug();
        usb::setBackend (virtualBus.get());
        dfu_set_sleep_function ([] (int) {}); // the virtual Ko40 is back at once
    }

    bool allSucceeded = true;
    {
        Session session;
        if (scriptPath.empty())
        {
            allSucceeded = session.execute (words);
        }
        else
        {
            std::ifstream file;
            if (scriptPath != "-")
                file.open (scriptPath);
            std::istream& in = scriptPath == "-" ? std::cin : file;

            if (! in)
                allSucceeded = fail ("cannot read " + scriptPath);

            int lineNumber = 0;
            for (std::string line; in && std::getline (in, line);)
            {
                ++lineNumber;
                const auto lineWords = split (line.substr (0, line.find ('#')));
                if (lineWords.empty())
                    continue;
                if (! session.execute (lineWords))
                {
                    std::fprintf (stderr, "ko40ctl: line %d failed: %s\n", lineNumber, line.c_str());
                    allSucceeded = false;
                }
            }
        }
    }

    usb::setBackend (nullptr);
    usb::setTraceSink (nullptr);
    return allSucceeded ? 0 : 1;
}
} // namespace Ko40Ctl
