/*  The panel over the Ko40's sound card (our driver's mixer controls, through ALSA) beside the
    panel over libusb (--libusb, the Ko40 taken over from the sound driver), measured inside the
    kernel rig (scripts/kernel-rig, run by scripts/bench under xvfb-run) with our module loaded and
    the virtual Ko40 on the guest's bus through USB/IP, its 16 inputs' levels moving:

    - idle: CPU of all the program's threads, from utime + stime of /proc/PID/stat over SECONDS,
      of the panel each way (every input group shown) and of an empty JUCE window of the same size;
    - mouse to wire: Mic 1's fader held and moved 20 pixels at a time, from the pointer's move (the
      XTest request xdotool sends, from this process) to the first mixer node write of that change
      in the virtual Ko40's log; the median of the moves.

    Both ends are stamped by this process's steady clock: the device log is a pipe, read on a
    thread of its own the moment each line comes.

    Usage: SoundCardBench [ROUNDS [SECONDS]]. The RESULT lines are for scripts/bench, one per round.
*/

#include "BenchProcess.h"
#include "KernelRig.h"
#include "VirtualDevice/UsbIpDevice.h"

#include <juce_core/juce_core.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <alsa/asoundlib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsBetween (Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli> (to - from).count();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

bool run (const std::string& command) { return std::system (command.c_str()) == 0; }

bool useOurModule()
{
    const std::string modules = std::getenv ("KO40_RIG_MODULES");
    return run ("rmmod snd-usb-audio 2>/dev/null; modprobe -d '" + modules + "' snd-usbmidi-lib && insmod '" KO40_KERNEL_MODULE "'");
}


/** The sound driver holds the whole Ko40 and its card has our driver's mixer controls. */
bool cardWithMixer()
{
    const int card = KernelRig::cardOf (KernelRig::findKo40());
    snd_ctl_t* ctl = nullptr;
    if (! KernelRig::soundCardIsWhole() || card < 0 || snd_ctl_open (&ctl, ("hw:" + std::to_string (card)).c_str(), 0) != 0)
        return false;
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_elem_info_malloc (&info);
    snd_ctl_elem_info_set_interface (info, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_info_set_name (info, "Level Meter");
    const bool found = snd_ctl_elem_info (ctl, info) == 0;
    snd_ctl_elem_info_free (info);
    snd_ctl_close (ctl);
    return found;
}

/** The virtual Ko40's log of requests, written into a pipe: each line stamped as it arrives. */
class StampedDeviceLog
{
public:
    explicit StampedDeviceLog (std::string fifoPath)
        : path (std::move (fifoPath))
    {
        ::unlink (path.c_str());
        ::mkfifo (path.c_str(), 0600);
        // A writer end of our own: the reader sees no end of file until we close it, whenever
        // the device's log opens and closes its own.
        readEnd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        keepOpen = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
        ::fcntl (readEnd, F_SETFL, 0);
        reader = std::thread ([this]
                              { read(); });
    }

    ~StampedDeviceLog()
    {
        ::close (keepOpen);
        reader.join();
        ::close (readEnd);
        ::unlink (path.c_str());
    }

    const std::string& getPath() const { return path; }

    /** When the first line after `since` that starts with `prefix` and names `wIndex` came;
        nothing if none came within the time. */
    std::optional<Clock::time_point> waitForLine (Clock::time_point since, const std::string& prefix, const std::string& wIndex, int timeoutMs)
    {
        std::unique_lock<std::mutex> hold (lock);
        std::optional<Clock::time_point> found;
        arrived.wait_for (hold, std::chrono::milliseconds (timeoutMs), [&]
                          {
                              for (const auto& [time, line] : lines)
                                  if (time >= since && line.rfind (prefix, 0) == 0 && line.compare (15, wIndex.size(), wIndex) == 0)
                                  {
                                      found = time;
                                      return true;
                                  }
                              return false; });
        return found;
    }

    void forget()
    {
        const std::lock_guard<std::mutex> hold (lock);
        lines.clear();
    }

private:
    void read()
    {
        std::string pending;
        char buffer[4096];
        for (ssize_t got; (got = ::read (readEnd, buffer, sizeof (buffer))) != 0;)
        {
            if (got < 0)
            {
                if (errno == EINTR)
                    continue;
                break;
            }
            const auto now = Clock::now();
            pending.append (buffer, (size_t) got);
            const std::lock_guard<std::mutex> hold (lock);
            for (size_t end; (end = pending.find ('\n')) != std::string::npos; pending.erase (0, end + 1))
                lines.emplace_back (now, pending.substr (0, end));
            arrived.notify_all();
        }
    }

    std::string path;
    int readEnd = -1, keepOpen = -1;
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<Clock::time_point, std::string>> lines;
    std::thread reader;
};

/** The levels of the Ko40's inputs drifting, so that the panel's meters move as with music. */
class MovingSignals
{
public:
    explicit MovingSignals (VirtualKo40& device)
        : thread ([this, &device]
                  {
                      for (int tick = 0; ! stopping; ++tick)
                      {
                          for (int input = 0; input < VirtualKo40::numMixerInputs; ++input)
                              device.setInputSignal (input, -30.0 + 24.0 * std::sin (0.15 * tick + 0.4 * input));
                          std::this_thread::sleep_for (std::chrono::milliseconds (50));
                      } })
    {
    }

    ~MovingSignals()
    {
        stopping = true;
        thread.join();
    }

private:
    std::atomic<bool> stopping { false };
    std::thread thread;
};


/** Where a window's top left corner is on screen. */
struct WindowPosition
{
    int x = 0, y = 0;
};

/** A visible window of this title at least `minimumWidth` wide, or nothing. */
std::optional<WindowPosition> findWindow (const juce::String& title, int minimumWidth)
{
    for (auto& window : juce::StringArray::fromTokens (runCommand ({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" }), true))
    {
        const auto text = runCommand ({ "xdotool", "getwindowgeometry", "--shell", window });
        const auto value = [&text] (const char* name)
        { return text.fromFirstOccurrenceOf (juce::String (name) + "=", false, false).upToFirstOccurrenceOf ("\n", false, false).getIntValue(); };
        if (value ("WIDTH") >= minimumWidth)
            return WindowPosition { value ("\nX"), value ("\nY") };
    }
    return std::nullopt;
}

std::optional<WindowPosition> waitForWindow (BenchProcess& program, const juce::String& title)
{
    for (const auto end = Clock::now() + std::chrono::seconds (60); Clock::now() < end && program.isRunning();)
    {
        if (auto window = findWindow (title, 1000))
            return window;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return std::nullopt;
}

/** A home whose panel shows every input group at 100% (the empty window's size), and takes the
    Ko40 over without asking when it goes over libusb. */
juce::File freshHome()
{
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("ko40-soundcard-bench", "", false);
    const auto folder = home.getChildFile (".config/Halvorn/Ko40");
    folder.createDirectory();
    folder.getChildFile ("state.xml").replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                                       R"(<preset company="halvorn ltd" product="ko40" schema-version="0.1.0" software-version="1.1.2">)"
                                                       R"(<gui analogue-inputs-visible="1" digital-inputs-visible="1" daw-inputs-visible="1" system-visible="0" zoom="100"/></preset>)");
    folder.getChildFile ("preferences.xml").replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<KO40PREFERENCES alwaysTakeOver=\"1\"/>\n");
    return home;
}

double idleCpuPercent (BenchProcess& program, double seconds)
{
    std::this_thread::sleep_for (std::chrono::seconds (3)); // past start-up
    const auto before = program.cpuSeconds();
    const auto from = Clock::now();
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    const auto used = program.cpuSeconds() - before;
    const auto elapsed = millisecondsBetween (from, Clock::now()) / 1000.0;
    return program.isRunning() && before >= 0 ? 100.0 * used / elapsed : -1.0;
}

/** Mic 1's fader held and moved up and down by 20 pixels: the milliseconds from each move to the
    first write of a mixer node (unit 60) that reached the Ko40 after it. */
std::vector<double> mouseToWire (WindowPosition window, StampedDeviceLog& deviceLog, int moves)
{
    std::vector<double> times;
    deviceLog.forget();
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return times;
    constexpr int menuBarHeight = 24, faderX = 30, faderY = 560 + menuBarHeight;
    const auto moveTo = [&] (int y)
    {
        XTestFakeMotionEvent (display, -1, window.x + faderX, window.y + y, CurrentTime);
        XFlush (display);
    };

    moveTo (faderY);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XFlush (display);
    std::this_thread::sleep_for (std::chrono::milliseconds (500));

    for (int move = 1; move <= moves; ++move)
    {
        const auto start = Clock::now();
        moveTo (faderY - 20 - 20 * (move % 2));
        if (const auto written = deviceLog.waitForLine (start, "OUT 21 01 ", "3c", 2000))
            times.push_back (millisecondsBetween (start, *written));
        // The rest of that change on the wire, before the next.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
    }

    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XFlush (display);
    XCloseDisplay (display);
    deviceLog.forget();
    return times;
}

struct Way
{
    const char* name; // in the RESULT rows
    const char* what;
    std::vector<std::string> command;
    const char* title;
    const char* driver; // that holds the Ko40's control interface while it runs; empty for no panel
};
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi (argv[1]) : 5;
    const double seconds = argc > 2 ? std::atof (argv[2]) : 10.0;
    if (KernelRig::outputFolder().empty())
    {
        std::fprintf (stderr, "SoundCardBench runs inside the kernel rig: scripts/kernel-rig -- xvfb-run -a %s\n", argv[0]);
        return 2;
    }

    StampedDeviceLog deviceLog ("/run/ko40-soundcard-bench-device-log");
    auto device = std::make_shared<VirtualKo40>();
    UsbIpAttachment::Options options;
    options.deviceLog = deviceLog.getPath();
    bool failed = false;
    {
        UsbIpAttachment attachment (device, options, {});
        MovingSignals signals (*device);
        if (! useOurModule() || ! KernelRig::waitFor (cardWithMixer, 15000))
        {
            std::fprintf (stderr, "our driver did not make the Ko40's card with its mixer\n");
            return 1;
        }

        const Way ways[] = {
            { "alsa", "the panel over the sound card (ALSA):", { KO40_PROGRAM, "--no-firmware-check" }, "Ko40", "snd-usb-audio" },
            { "libusb", "the panel over libusb (taken over):", { KO40_PROGRAM, "--libusb", "--no-firmware-check" }, "Ko40", "usbfs" },
            { "empty", "an empty JUCE window, 1200 x 679:", { KO40_EMPTY_WINDOW, "--zoom", "100" }, "EmptyJuceWindow", "" },
        };

        for (int round = 1; round <= rounds; ++round)
        {
            for (const auto& way : ways)
            {
                const auto home = freshHome();
                {
                    BenchProcess program (way.command, home.getFullPathName().toStdString());
                    const auto window = waitForWindow (program, way.title);
                    const auto cpu = window ? idleCpuPercent (program, seconds) : -1.0;
                    if (cpu < 0)
                    {
                        std::fprintf (stderr, "round %d, %s the program did not show its window or ended\n", round, way.what);
                        failed = true;
                    }
                    else
                    {
                        std::printf ("round %d, idle, %-40s %5.2f%% of a core\n", round, way.what, cpu);
                        std::printf ("RESULT soundcard_idle_cpu_%s %.3f %%\n", way.name, cpu);
                    }

                    const bool panel = *way.driver != 0;
                    if (panel && cpu >= 0 && KernelRig::driverOf (KernelRig::findKo40(), 0) != way.driver)
                    {
                        std::fprintf (stderr, "round %d, %s the Ko40's control interface was not held by %s\n", round, way.what, way.driver);
                        failed = true;
                    }
                    else if (panel && cpu >= 0)
                    {
                        constexpr int moves = 9;
                        const auto times = mouseToWire (*window, deviceLog, moves);
                        if ((int) times.size() < moves)
                        {
                            std::fprintf (stderr, "round %d, %s %d of %d fader moves reached the Ko40\n", round, way.what, (int) times.size(), moves);
                            failed = true;
                        }
                        if (! times.empty())
                        {
                            std::printf ("round %d, mouse to wire, %-31s %6.2f ms (median of %d; %.2f..%.2f)\n", round, way.what, median (times), (int) times.size(), *std::min_element (times.begin(), times.end()), *std::max_element (times.begin(), times.end()));
                            std::printf ("RESULT soundcard_mouse_to_wire_%s %.3f ms\n", way.name, median (times));
                        }
                    }
                }
                home.deleteRecursively();
                // The driver has the Ko40 again, with its mixer, before the next program starts.
                if (*way.driver != 0 && ! KernelRig::waitFor (cardWithMixer, 15000))
                {
                    std::fprintf (stderr, "round %d: the sound driver did not get the Ko40 back\n", round);
                    return 1;
                }
            }
            std::fflush (stdout);
        }
    }
    return failed ? 1 : 0;
}
