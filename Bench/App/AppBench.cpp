#include "App/ConsoleWindow.h"
#include "BenchProcess.h"
#include "App/WindowContent.h"
#include "App/Zoom.h"
#include "GUI/KoLookAndFeel.h"
#include "Model/ChannelStripModel.h"
#include "Model/MonitorControllerModel.h"
#include "USB/HalvornInterface.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

/*  What the panel costs, under Xvfb on a display where 200% fits:

        xvfb-run -a -s "-screen 0 3840x2160x24" build/Bench/App/AppBench [idle-seconds | paint]
        xvfb-run -a -s "-screen 0 5120x2880x24" build/Bench/App/AppBench zoom

    Each at 100% and at 200% zoom:
    paint:  the whole main window (every input group shown, meters lit) rendered into an image,
            the median of 200 renders;
    launch: from starting `Ko40 --virtual-device` to its main window mapped, the median of 5;
    idle:   CPU time per second (all its threads), wake-ups of the message thread per second
            and resident memory of `Ko40 --virtual-device` with every input group shown, with the
            test signals moving its 18 meters and with no signal, over 30 seconds unless given,
            and of an empty JUCE window of the same size measured the same way, on JUCE as Debian
            ships it and on the patched JUCE the panel is built with. At 100% also the panel with
            its meters moving and its window minimised, under openbox.

    zoom:   resident memory of `Ko40 --virtual-device` with every input group shown, on a display
            of scale 1 and of scale 2 (200% there needs a 5K display), zoomed by its keys from 100%
            through every step to 200% and back to 100% with Ctrl+0: at 100% before, the peak,
            and at 100% again once the pictures of the other scales could have been let go.

    Each start has a home folder of its own, and so its own state and one-panel lock. The RESULT
    lines are for scripts/bench.
*/
namespace
{
using Clock = std::chrono::steady_clock;

double milliseconds (Clock::duration d) { return std::chrono::duration<double, std::milli> (d).count(); }

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

double paintMilliseconds (int zoom)
{
    VirtualUsbBackend bus;
    bus.plug();
    usb::setBackend (&bus);

    // The program's own drawing: without it every knob would be JUCE's default arcs.
    KoLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    double result = 0;
    {
        HalvornInterface interface;
        interface.connect();
        interface.stopTimer();

        ConsoleWindow window (&interface, nullptr);
        auto& content = *window.getWindowContent();
        content.setDigitalInputVisibility (true);
        window.setVisible (true);

        // Lit meters, as with music playing.
        for (unsigned int i = 0; i < 16; ++i)
            interface.getChannelModel (i)->updateParameter (ChannelStripModel::MeterValue, -6.0 - i);
        for (int k = 0; k < 6; ++k)
            interface.getMonitorControllerModel()->updateParameter ((unsigned int) (MonitorControllerModel::MainMeterLeft + k), -3.0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

        std::vector<double> times;
        for (int i = 0; i < 200; ++i)
        {
            const auto start = Clock::now();
            const auto image = content.createComponentSnapshot (content.getLocalBounds(), true, (float) zoom / 100.0f);
            times.push_back (milliseconds (Clock::now() - start));
        }
        result = median (times);
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    usb::setBackend (nullptr);
    return result;
}


/** The widths of the program's windows of this title on screen. */
std::vector<int> windowWidths (const juce::String& title)
{
    std::vector<int> widths;
    for (auto& line : juce::StringArray::fromLines (runCommand ({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$", "getwindowgeometry", "%@" })))
        if (line.contains ("Geometry:"))
            widths.push_back (line.fromFirstOccurrenceOf ("Geometry:", false, false).trim().getIntValue());
    return widths;
}

/** Waits until one of the program's windows of this title is on screen with a width in the
    range; false if it is not within the time, or the program ended first. */
bool waitForWindow (BenchProcess& program, const juce::String& title, juce::Range<int> widths, double timeoutMs)
{
    const auto start = Clock::now();
    while (milliseconds (Clock::now() - start) < timeoutMs && program.isRunning())
    {
        for (const auto width : windowWidths (title))
            if (widths.contains (width))
                return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}

bool waitForWindow (BenchProcess& program, const juce::String& title, int minimumWidth, double timeoutMs)
{
    return waitForWindow (program, title, { minimumWidth, std::numeric_limits<int>::max() }, timeoutMs);
}

/** The program started with its window on screen, and when it was started; null if the window
    did not come. */
std::unique_ptr<BenchProcess> startWithWindow (const std::vector<std::string>& command, const juce::String& title, const juce::File& home, Clock::time_point& started, const std::vector<std::string>& environment = {})
{
    started = Clock::now();
    auto program = std::make_unique<BenchProcess> (command, home.getFullPathName().toStdString(), environment);
    if (! waitForWindow (*program, title, 1000, 20000))
        return nullptr;
    return program;
}

juce::File freshHome (bool everyGroupShown, int zoom)
{
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("ko40-bench-home", "", false);
    home.createDirectory();

    const auto state = home.getChildFile (".config/Halvorn/Ko40/state.xml");
    state.getParentDirectory().createDirectory();

    state.replaceWithText (juce::String (R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                         R"(<preset company="halvorn ltd" product="ko40" schema-version="0.1.0" software-version="1.1.2">)")
                           + "<gui analogue-inputs-visible=\"1\" digital-inputs-visible=\"" + (everyGroupShown ? "1" : "0")
                           + "\" daw-inputs-visible=\"1\" system-visible=\"0\" zoom=\"" + juce::String (zoom) + "\"/></preset>");
    return home;
}

/** The median of 5 launches in milliseconds, or a negative number when the program did not start. */
double launchMilliseconds (int zoom)
{
    std::vector<double> times;
    for (int run = 0; run < 5; ++run)
    {
        const auto home = freshHome (false, zoom);
        Clock::time_point started;
        // Ended before its home goes, since it saves its state there as it quits.
        if (auto program = startWithWindow ({ KO40_PROGRAM, "--virtual-device" }, "Ko40", home, started))
            times.push_back (milliseconds (Clock::now() - started));
        home.deleteRecursively();

        if ((int) times.size() <= run)
            return -1.0;
    }
    return median (times);
}

struct IdleCost
{
    double cpuPercent = -1.0, residentMiB = -1.0, wakeUpsPerSecond = -1.0;
};

IdleCost measureIdle (const std::vector<std::string>& command, const juce::String& title, double seconds, int zoom, bool minimised = false)
{
    const auto home = freshHome (true, zoom);
    IdleCost cost;
    Clock::time_point started;
    if (auto program = startWithWindow (command, title, home, started))
    {
        if (minimised)
            runCommand ({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$", "windowminimize", "--sync" });

        std::this_thread::sleep_for (std::chrono::seconds (3)); // past start-up and the first slide

        const auto before = program->cpuSeconds();
        const auto wakeUpsBefore = program->messageThreadWakeUps();
        const auto from = Clock::now();
        std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
        const auto used = program->cpuSeconds() - before;
        const auto wakeUps = program->messageThreadWakeUps() - wakeUpsBefore;

        if (program->isRunning())
        {
            const auto elapsed = milliseconds (Clock::now() - from) / 1000.0;
            cost = { 100.0 * used / elapsed, program->residentMiB(), wakeUps / elapsed };
        }
    }
    home.deleteRecursively();
    return cost;
}
struct ZoomMemory
{
    double before = -1.0, peak = -1.0, after = -1.0;
};

/** The program's memory through a zoom round trip on a display of this scale; negative figures
    when a step did not come. `unzoomedWidth` is the main window's width in pixels at 100% on a
    display of scale 1: found when it is 0, checked otherwise. */
ZoomMemory measureZoomRoundTrip (int displayScale, int& unzoomedWidth)
{
    const auto home = freshHome (true, 100);
    std::vector<std::string> environment;
    if (displayScale != 1)
    {
        // JUCE takes the desktop's scale from GNOME's settings where it finds them: a settings
        // file of the home's own says this one.
        const auto settings = home.getChildFile (".config/glib-2.0/settings/keyfile");
        settings.getParentDirectory().createDirectory();
        settings.replaceWithText ("[org/gnome/desktop/interface]\nscaling-factor=" + juce::String (displayScale) + "\n");
        environment.push_back ("GSETTINGS_BACKEND=keyfile");
    }

    ZoomMemory memory;
    // JUCE gives GNOME's settings tool 200 ms to answer, which a busy machine can miss: the
    // program then runs at scale 1, and is started again.
    for (int start = 0; start < 3 && memory.after < 0; ++start)
    {
        Clock::time_point started;
        auto program = startWithWindow ({ KO40_PROGRAM, "--virtual-device" }, "Ko40", home, started, environment);
        const auto widths = windowWidths ("Ko40");
        if (program == nullptr || widths.empty())
            break;

        const auto unzoomed = *std::max_element (widths.begin(), widths.end());
        if (unzoomedWidth > 0 && unzoomed != unzoomedWidth * displayScale)
            continue;
        unzoomedWidth = unzoomed / displayScale;

        const auto settle = [] (int seconds)
        { std::this_thread::sleep_for (std::chrono::seconds (seconds)); };
        const auto window = runCommand ({ "xdotool", "search", "--onlyvisible", "--name", "^Ko40$" }).trim().upToFirstOccurrenceOf ("\n", false, false);
        // A step has come when the window has its width in pixels, give or take the rounding.
        const auto zoomTo = [&] (int percent, const juce::String& keys)
        {
            runCommand ({ "xdotool", "windowfocus", "--sync", window });
            runCommand ({ "xdotool", "key", keys });
            const auto width = unzoomed * percent / 100;
            return waitForWindow (*program, "Ko40", { width - 2, width + 3 }, 10000);
        };

        settle (3);
        const auto before = program->residentMiB();
        bool zoomed = true;
        // A step a second or so, as a user would press the key.
        for (size_t step = 1; zoomed && step < Zoom::steps.size(); ++step)
        {
            zoomed = zoomTo (Zoom::steps[step], "ctrl+equal");
            settle (1);
        }
        // At 100% again, past the time the pictures of other scales are kept unused.
        zoomed = zoomed && zoomTo (100, "ctrl+0");
        settle (5);

        if (zoomed && program->isRunning())
            memory = { before, program->peakResidentMiB(), program->residentMiB() };
        else
            break;
    }
    home.deleteRecursively();
    return memory;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc > 1 && std::strcmp (argv[1], "zoom") == 0)
    {
        // JUCE reads the display's scale only once a window manager has said where windows go.
        const auto managerHome = freshHome (false, 100);
        bool failed = false;
        {
            BenchProcess windowManager ({ "openbox" }, managerHome.getFullPathName().toStdString());
            for (int i = 0; i < 500 && ! runCommand ({ "xprop", "-root", "_NET_WORKAREA" }).contains ("="); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));

            int unzoomedWidth = 0;
            for (const int displayScale : { 1, 2 })
            {
                const auto memory = measureZoomRoundTrip (displayScale, unzoomedWidth);
                if (memory.after < 0)
                {
                    std::fprintf (stderr, "zoom round trip on a display of scale %d: the program did not start at that scale, or a step did not come\n", displayScale);
                    failed = true;
                    continue;
                }
                std::printf ("zoom 100%% -> 200%% -> 100%%, display scale %d: %6.1f MiB before, %6.1f MiB at the peak, %6.1f MiB after\n", displayScale, memory.before, memory.peak, memory.after);
                std::printf ("RESULT zoom_before_mib_s%d %.1f MiB\n", displayScale, memory.before);
                std::printf ("RESULT zoom_peak_mib_s%d %.1f MiB\n", displayScale, memory.peak);
                std::printf ("RESULT zoom_after_mib_s%d %.1f MiB\n", displayScale, memory.after);
            }
        }
        managerHome.deleteRecursively();
        return failed ? 1 : 0;
    }

    // "paint" measures the paint alone, for profiling it.
    const bool paintOnly = argc > 1 && std::strcmp (argv[1], "paint") == 0;
    const double idleSeconds = argc > 1 && ! paintOnly ? std::atof (argv[1]) : 30.0;
    bool failed = false;

    for (const int zoom : { 100, 200 })
    {
        const auto at = " at " + std::to_string (zoom) + "%";
        const auto suffix = "_" + std::to_string (zoom);
        {
            juce::ScopedJuceInitialiser_GUI juce;
            const auto paint = paintMilliseconds (zoom);
            std::printf ("paint%s, the whole main window (8 pairs, meters lit): %.2f ms (median of 200)\n", at.c_str(), paint);
            std::printf ("RESULT paint_ms%s %.3f ms\n", suffix.c_str(), paint);
        }
        if (paintOnly)
            continue;

        if (const auto launch = launchMilliseconds (zoom); launch >= 0)
        {
            std::printf ("launch%s, start to main window mapped:                %.0f ms (median of 5)\n", at.c_str(), launch);
            std::printf ("RESULT launch_ms%s %.1f ms\n", suffix.c_str(), launch);
        }
        else
        {
            std::fprintf (stderr, "launch%s: the program did not show its window\n", at.c_str());
            failed = true;
        }

        const struct
        {
            const char* what;
            const char* result;
            std::vector<std::string> command;
            const char* title;
        } idlePrograms[] = {
            { "Ko40 --virtual-device, every group shown:", "idle", { KO40_PROGRAM, "--virtual-device" }, "Ko40" },
            { "the same, no signal (meters still):", "still", { KO40_PROGRAM, "--virtual-device", "--virtual-signal", "off" }, "Ko40" },
            { "empty JUCE window, 1200 x 679, stock JUCE:", "empty_stock", { KO40_EMPTY_WINDOW_STOCK, "--zoom", std::to_string (zoom) }, "EmptyJuceWindow" },
            { "empty JUCE window, patched JUCE:", "empty", { KO40_EMPTY_WINDOW, "--zoom", std::to_string (zoom) }, "EmptyJuceWindow" },
        };

        const auto report = [&] (const char* what, const char* result, const IdleCost& cost)
        {
            if (cost.cpuPercent < 0)
            {
                std::fprintf (stderr, "idle%s, %s the program did not show its window or ended\n", at.c_str(), what);
                failed = true;
                return;
            }

            std::printf ("idle%s, %-44s %5.2f%% of a core, %6.1f wake-ups/s, %6.1f MiB resident\n", at.c_str(), what, cost.cpuPercent, cost.wakeUpsPerSecond, cost.residentMiB);
            std::printf ("RESULT %s_cpu_percent%s %.3f %%\n", result, suffix.c_str(), cost.cpuPercent);
            std::printf ("RESULT %s_wakeups%s %.1f /s\n", result, suffix.c_str(), cost.wakeUpsPerSecond);
            std::printf ("RESULT %s_resident_mib%s %.1f MiB\n", result, suffix.c_str(), cost.residentMiB);
        };

        for (auto& program : idlePrograms)
            report (program.what, program.result, measureIdle (program.command, program.title, idleSeconds, zoom));

        // Minimised: only a window manager minimises a window, and JUCE tells it only from the
        // state the manager gives the window.
        if (zoom == 100)
        {
            const auto managerHome = freshHome (false, 100);
            BenchProcess windowManager ({ "openbox" }, managerHome.getFullPathName().toStdString());
            for (int i = 0; i < 500 && ! runCommand ({ "xprop", "-root", "_NET_WORKAREA" }).contains ("="); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));

            report ("Ko40 --virtual-device, minimised:", "minimised", measureIdle ({ KO40_PROGRAM, "--virtual-device" }, "Ko40", idleSeconds, zoom, true));
            managerHome.deleteRecursively();
        }
    }
    return failed ? 1 : 0;
}
