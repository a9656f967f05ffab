#include "App/ConsoleWindow.h"
#include "App/WindowContent.h"
#include "Model/ChannelStripModel.h"
#include "Model/MonitorControllerModel.h"
#include "USB/HalvornInterface.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

/*  What the panel costs, under Xvfb:

        xvfb-run -a -s "-screen 0 1920x1080x24" build/Bench/App/AppBench [idle-seconds]

    paint:  the whole main window (every input group shown, meters lit) rendered into an image,
            the median of 200 renders;
    launch: from starting `Ko40 --virtual-device` to its main window mapped, the median of 5;
    idle:   CPU time per second and resident memory of `Ko40 --virtual-device` with every input
            group shown and the test signals moving its 18 meters, over 30 seconds, and of an
            empty JUCE window of the same size measured the same way.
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

double paintMilliseconds()
{
    VirtualUsbBackend bus;
    bus.plug();
    usb::setBackend (&bus);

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
            const auto image = content.createComponentSnapshot (content.getLocalBounds(), true, 1.0f);
            times.push_back (milliseconds (Clock::now() - start));
        }
        result = median (times);
    }

    usb::setBackend (nullptr);
    return result;
}

struct Process
{
    pid_t pid = -1;

    Process (const std::vector<std::string>& arguments, const std::string& home)
    {
        std::vector<std::string> environment;
        for (auto** variable = environ; *variable != nullptr; ++variable)
            if (std::string (*variable).rfind ("HOME=", 0) != 0 && std::string (*variable).rfind ("XDG_CONFIG_HOME=", 0) != 0)
                environment.emplace_back (*variable);
        environment.push_back ("HOME=" + home);

        std::vector<char*> argv, envp;
        for (auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        for (auto& e : environment)
            envp.push_back (const_cast<char*> (e.c_str()));
        envp.push_back (nullptr);

        posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
    }

    ~Process()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    /** User and system CPU seconds so far. */
    double cpuSeconds() const
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        // Fields after the command name in parentheses: utime and stime are the 14th and 15th.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
        return (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / (double) sysconf (_SC_CLK_TCK);
    }

    double residentMiB() const
    {
        const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
        return status.fromFirstOccurrenceOf ("VmRSS:", false, false).trim().getDoubleValue() / 1024.0;
    }
};

bool waitForWindow (const juce::String& title, int minimumWidth, double timeoutMs)
{
    const auto start = Clock::now();
    while (milliseconds (Clock::now() - start) < timeoutMs)
    {
        juce::ChildProcess search;
        search.start (juce::StringArray { "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$", "getwindowgeometry", "%@" });
        const auto output = search.readAllProcessOutput();
        for (auto& line : juce::StringArray::fromLines (output))
            if (line.contains ("Geometry:") && line.fromFirstOccurrenceOf ("Geometry:", false, false).trim().getIntValue() >= minimumWidth)
                return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}

juce::File freshHome (bool everyGroupShown)
{
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("ko40-bench-home", "", false);
    home.createDirectory();

    const auto state = home.getChildFile (".config/Halvorn/Ko40/state.xml");
    state.getParentDirectory().createDirectory();

    if (everyGroupShown)
        state.replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>)"
                               R"(<preset company="halvorn ltd" product="ko40" schema-version="0.1.0" software-version="1.1.2">)"
                               R"(<gui analogue-inputs-visible="1" digital-inputs-visible="1" daw-inputs-visible="1" system-visible="0"/></preset>)");
    return home;
}

double launchMilliseconds()
{
    std::vector<double> times;
    for (int run = 0; run < 5; ++run)
    {
        const auto home = freshHome (false);
        const auto start = Clock::now();
        Process program ({ KO40_PROGRAM, "--virtual-device" }, home.getFullPathName().toStdString());
        if (waitForWindow ("Ko40", 1000, 20000))
            times.push_back (milliseconds (Clock::now() - start));
        home.deleteRecursively();
    }
    return times.empty() ? -1.0 : median (times);
}

void measureIdle (const char* what, std::vector<std::string> command, const juce::String& title, double seconds)
{
    const auto home = freshHome (true);
    Process program (command, home.getFullPathName().toStdString());
    waitForWindow (title, 1000, 20000);
    std::this_thread::sleep_for (std::chrono::seconds (3)); // past start-up and the first slide

    const auto before = program.cpuSeconds();
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    const auto used = program.cpuSeconds() - before;

    std::printf ("idle, %-44s %5.2f%% of a core, %6.1f MiB resident\n", what, 100.0 * used / seconds, program.residentMiB());
    home.deleteRecursively();
}
} // namespace

int main (int argc, char* argv[])
{
    const double idleSeconds = argc > 1 ? std::atof (argv[1]) : 30.0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        std::printf ("paint, the whole main window (8 pairs, meters lit): %.2f ms (median of 200)\n", paintMilliseconds());
    }

    std::printf ("launch, start to main window mapped:                %.0f ms (median of 5)\n", launchMilliseconds());
    measureIdle ("Ko40 --virtual-device, every group shown:", { KO40_PROGRAM, "--virtual-device" }, "Ko40", idleSeconds);
    measureIdle ("empty JUCE window, 1200 x 679:", { KO40_EMPTY_WINDOW }, "EmptyJuceWindow", idleSeconds);
    return 0;
}
