/*  The Ko40's mixer quirk (Kernel/) on Debian's own kernel, measured inside the kernel rig
    (scripts/kernel-rig, run by scripts/bench), with the virtual Ko40 on the guest's bus through
    USB/IP:

    - the probe: configuring the Ko40, which binds the sound driver and runs its whole probe in
      that one write, with the stock module and with ours; the difference is what the quirk adds
      (under emulation mostly noise), and the requests the quirk sends meanwhile;
    - a control write's round trip through ALSA (a node of the mixer), and the same request
      through libusb by the panel's own code, with the sound driver unloaded;
    - a stream played for SECONDS while the meter control is read at 20 a second: how long aplay
      played, the breaks it reports, and the meter read's time.

    Usage: MixerQuirkBench [ROUNDS [SECONDS]]. The RESULT lines are for scripts/bench.
*/

#include "KernelRig.h"
#include "USB/DeviceIds.h"
#include "USB/UsbMixer.h"
#include "VirtualDevice/UsbIpDevice.h"

#include <alsa/asoundlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

bool waitFor (const std::function<bool()>& condition) { return KernelRig::waitFor (condition, 15000); }

bool run (const std::string& command) { return std::system (command.c_str()) == 0; }

std::string modules() { return std::getenv ("KO40_RIG_MODULES"); }

bool useStockModule() { return run ("rmmod snd-usb-audio 2>/dev/null; modprobe -d '" + modules() + "' snd-usb-audio"); }
bool useOurModule() { return run ("rmmod snd-usb-audio 2>/dev/null; insmod '" KO40_KERNEL_MODULE "'"); }


/** The class requests to the units the quirk drives, in the lines of the device's log after `from`. */
int quirkRequests (const std::string& log, size_t& from)
{
    std::ifstream in (log);
    std::string line;
    size_t index = 0;
    int count = 0;
    while (std::getline (in, line))
    {
        if (index++ < from)
            continue;
        std::istringstream fields (line);
        std::string direction, type, request, value, wIndex;
        fields >> direction >> type >> request >> value >> wIndex;
        const int unit = wIndex.size() == 4 ? std::stoi (wIndex.substr (0, 2), nullptr, 16) : -1;
        const bool classRequest = type == "21" || type == "a1";
        count += classRequest && (unit == 60 || unit == 50 || unit == 10 || unit == 11 || unit == 51 || unit == 52 || unit == 54 || unit == 20);
    }
    from = index;
    return count;
}

/** The time of writing the Ko40's configuration: the driver's probe runs inside that write. */
double configureMilliseconds()
{
    const auto file = KernelRig::findKo40() / "bConfigurationValue";
    std::ofstream (file) << "0";
    const auto start = Clock::now();
    std::ofstream (file) << "1";
    const double ms = millisecondsSince (start);
    return KernelRig::cardHasBothStreams (KernelRig::findKo40()) ? ms : -1;
}

snd_ctl_elem_value_t* nodeValue (const char* name)
{
    snd_ctl_elem_value_t* value = nullptr;
    snd_ctl_elem_value_malloc (&value);
    snd_ctl_elem_value_set_interface (value, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_value_set_name (value, name);
    return value;
}

double alsaWriteMilliseconds (snd_ctl_t* ctl, int writes)
{
    auto* value = nodeValue ("Mix Main L Input 01 Playback Volume");
    std::vector<double> times;
    for (int i = 0; i < writes; ++i)
    {
        snd_ctl_elem_value_set_integer (value, 0, -256 * (1 + i % 2));
        const auto start = Clock::now();
        if (snd_ctl_elem_write (ctl, value) < 0)
            return -1;
        times.push_back (millisecondsSince (start));
    }
    snd_ctl_elem_value_free (value);
    return median (times);
}

double libusbWriteMilliseconds (int writes)
{
    usb_mixer_allow_take_over (false);
    if (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId) != 0)
        return -1;
    std::vector<double> times;
    for (int i = 0; i < writes; ++i)
    {
        const auto start = Clock::now();
        usb_mixer_set_value (0, 0, -1.0 * (1 + i % 2));
        times.push_back (millisecondsSince (start));
    }
    usb_mixer_disconnect();
    return median (times);
}

/** Plays silence to all 14 channels while the meters are read at 20 a second; returns the
    breaks aplay reported, and how long it played in `played`. */
int streamWithMeters (int card, int seconds, double& meterMs, double& played)
{
    const auto out = KernelRig::outputFolder() + "/bench-aplay.txt";
    const auto device = "hw:" + std::to_string (card) + ",0";
    const pid_t player = ::fork();
    if (player < 0)
        return -1;
    if (player == 0)
    {
        const int fd = ::open (out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2 (fd, 1);
        ::dup2 (fd, 2);
        ::execlp ("aplay", "aplay", "-D", device.c_str(), "-c", "14", "-r", "48000", "-f", "S32_LE", "/dev/zero", (char*) nullptr);
        ::_exit (127);
    }
    std::this_thread::sleep_for (std::chrono::seconds (1));

    snd_ctl_t* ctl = nullptr;
    std::vector<double> times;
    if (snd_ctl_open (&ctl, ("hw:" + std::to_string (card)).c_str(), 0) == 0)
    {
        auto* value = nodeValue ("Level Meter");
        const auto begin = Clock::now();
        auto next = begin;
        played = -1;
        for (int read = 0; read < seconds * 20; ++read)
        {
            const auto start = Clock::now();
            snd_ctl_elem_read (ctl, value);
            times.push_back (millisecondsSince (start));
            int status = 0;
            if (played < 0 && ::waitpid (player, &status, WNOHANG) != 0)
                played = millisecondsSince (begin) / 1000.0;
            next += std::chrono::milliseconds (50);
            std::this_thread::sleep_until (next);
        }
        if (played < 0)
            played = millisecondsSince (begin) / 1000.0;
        snd_ctl_elem_value_free (value);
        snd_ctl_close (ctl);
    }
    meterMs = median (times);

    int status = 0;
    ::kill (player, SIGINT);
    ::waitpid (player, &status, 0);

    std::ifstream in (out);
    std::stringstream text;
    text << in.rdbuf();
    int breaks = 0;
    for (auto at = text.str().find ("underrun"); at != std::string::npos; at = text.str().find ("underrun", at + 1))
        ++breaks;
    return breaks;
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi (argv[1]) : 5;
    const int seconds = argc > 2 ? std::atoi (argv[2]) : 60;
    if (KernelRig::outputFolder().empty())
    {
        std::fprintf (stderr, "MixerQuirkBench runs inside the kernel rig: scripts/kernel-rig -- %s\n", argv[0]);
        return 2;
    }

    UsbIpAttachment::Options options;
    options.deviceLog = KernelRig::outputFolder() + "/bench-device-log.txt";
    UsbIpAttachment attachment (std::make_shared<VirtualKo40>(), options, {});
    size_t logLine = 0;
    if (! waitFor ([]
                   { return KernelRig::cardHasBothStreams (KernelRig::findKo40()); }))
    {
        std::fprintf (stderr, "the sound driver did not take the Ko40\n");
        return 1;
    }

    for (int round = 0; round < rounds; ++round)
    {
        if (! useStockModule())
            return 1;
        const double stock = configureMilliseconds();
        if (! useOurModule())
            return 1;
        quirkRequests (options.deviceLog, logLine);
        const double ours = configureMilliseconds();
        std::printf ("RESULT mixer_probe_requests %d requests\n", quirkRequests (options.deviceLog, logLine));
        if (stock < 0 || ours < 0)
        {
            std::fprintf (stderr, "round %d: the card did not come back whole\n", round + 1);
            return 1;
        }
        std::printf ("RESULT mixer_probe_stock_ms %.2f ms\n", stock);
        std::printf ("RESULT mixer_probe_ms %.2f ms\n", ours);
        std::printf ("RESULT mixer_probe_added_ms %.2f ms\n", ours - stock);

        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open (&ctl, ("hw:" + std::to_string (KernelRig::cardOf (KernelRig::findKo40()))).c_str(), 0) != 0)
            return 1;
        const double alsa = alsaWriteMilliseconds (ctl, 100);
        snd_ctl_close (ctl);

        if (! run ("rmmod snd-usb-audio"))
            return 1;
        usb::getBackend().init();
        const double direct = libusbWriteMilliseconds (100);
        usb::getBackend().exit();
        if (alsa < 0 || direct < 0 || ! useOurModule())
            return 1;
        std::printf ("RESULT mixer_alsa_write_ms %.3f ms\n", alsa);
        std::printf ("RESULT mixer_libusb_write_ms %.3f ms\n", direct);
        std::printf ("RESULT mixer_alsa_over_libusb_ms %.3f ms\n", alsa - direct);
        waitFor ([]
                 { return KernelRig::cardHasBothStreams (KernelRig::findKo40()); });
    }

    // One long stream, whatever ROUNDS says. Under emulation on a busy machine the guest's
    // USB/IP stream itself can stall; how long aplay played says so.
    double meterMs = 0, played = 0;
    const int breaks = streamWithMeters (KernelRig::cardOf (KernelRig::findKo40()), seconds, meterMs, played);
    std::printf ("RESULT mixer_stream_seconds %.1f s\n", played);
    std::printf ("RESULT mixer_stream_xruns %d breaks\n", breaks);
    std::printf ("RESULT mixer_meter_read_ms %.3f ms\n", meterMs);
    return 0;
}
