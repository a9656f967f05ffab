#include "GUI/Meters/CombinedMeterComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

/*  What the meters cost: the time to paint a 1200 x 655 window content holding 16 input meters and
    the two output meters (median of many renders into an image), and the CPU the same window takes
    on screen while the meters are fed every 50 ms, as the interface controller feeds them. Run under
    Xvfb for the CPU figures:

        xvfb-run -a -s "-screen 0 1920x1080x24" build/Bench/Meters/MetersBench [seconds [part]]

    part is one of paint, empty, silence, floor, moving (default: all), to profile one alone.
*/
namespace
{
constexpr int contentWidth = 1200, contentHeight = 655, numMeters = 18;
constexpr int feedIntervalMs = 50;

enum class Signal
{
    none, // the window without meters: the floor of JUCE's own window code
    silence, // -128 on every meter
    noiseFloor, // a level that moves but lights no segment
    music // levels that move over the whole scale, with peaks
};

const char* describe (Signal signal)
{
    switch (signal)
    {
        case Signal::none:
            return "empty window (no meters)";
        case Signal::silence:
            return "18 meters, silence";
        case Signal::noiseFloor:
            return "18 meters, noise floor (no segment lit)";
        case Signal::music:
            return "18 meters, moving levels";
    }
    return "";
}

/** The window content: the meters where the strips and the master section put them. */
class Content : public juce::Component
{
public:
    explicit Content (bool withMeters)
    {
        setOpaque (true);
        setSize (contentWidth, contentHeight);
        if (! withMeters)
            return;

        for (int i = 0; i < numMeters; ++i)
        {
            auto& meter = *meters.emplace_back (std::make_unique<CombinedMeterComponent>());
            addAndMakeVisible (meter);
            const auto x = i < 16 ? 57 + i * 58 : 1027 + (i - 16) * 20;
            meter.setTopLeftPosition (x, i < 16 ? 380 : 81);
            meter.setMeterValue (-128.0);
        }
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff2b2b2b)); }

    /** One poll's worth of levels and peak flags: whole decibels, as the device reports them. */
    void feed (Signal signal)
    {
        ++poll;
        for (size_t i = 0; i < meters.size(); ++i)
        {
            double level = -128.0;
            if (signal == Signal::noiseFloor)
                level = -90.0 + random.nextInt (12);
            else if (signal == Signal::music)
            {
                // A slow swell per channel with a fast flutter on top, as programme material moves.
                const auto phase = 0.05 * (double) poll * (1.0 + 0.13 * (double) i) + (double) i;
                level = std::round (-30.0 + 27.0 * std::sin (phase) + random.nextInt (9) - 4);
                level = juce::jlimit (-128.0, 0.0, level);
            }
            meters[i]->setMeterValue (level);
            meters[i]->setPeak (level >= -1.0 ? 1 : 0);
        }
    }

    /** Moves every meter to a level and lets the bars settle there. */
    void settle (double dB)
    {
        for (auto& meter : meters)
        {
            meter->setMeterValue (dB);
            for (int tick = 0; tick < 100; ++tick)
                meter->getMeter().timerCallback();
        }
    }

    std::vector<std::unique_ptr<CombinedMeterComponent>> meters;

private:
    juce::Random random { 40 };
    int poll = 0;
};

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

/** Milliseconds to paint the whole content once into an image, median of many. */
void measurePaint()
{
    Content content (true);
    juce::Image image (juce::Image::RGB, contentWidth, contentHeight, true);
    constexpr int renders = 300;

    const double levels[] { -128.0, -40.0, -12.0, 0.0 };
    for (auto level : levels)
    {
        content.settle (level);
        std::vector<double> whole, metersOnly;
        for (int i = 0; i < renders; ++i)
        {
            {
                const auto start = juce::Time::getHighResolutionTicks();
                juce::Graphics g (image);
                content.paintEntireComponent (g, true);
                whole.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0);
            }
            {
                const auto start = juce::Time::getHighResolutionTicks();
                for (auto& meter : content.meters)
                {
                    juce::Graphics g (image);
                    g.setOrigin (meter->getPosition());
                    meter->paintEntireComponent (g, true);
                }
                metersOnly.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0);
            }
        }
        std::printf ("paint at %6.1f dB: whole content %.3f ms, the 18 meters alone %.3f ms (median of %d)\n", level, median (whole), median (metersOnly), renders);
    }
}

double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t)
    { return (double) t.tv_sec + (double) t.tv_usec / 1.0e6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

class Feeder : public juce::Timer
{
public:
    Feeder (Content& c, Signal s)
        : content (c), signal (s) { startTimer (feedIntervalMs); }
    void timerCallback() override { content.feed (signal); }

private:
    Content& content;
    Signal signal;
};

/** Per cent of one core used by a window of the content on screen, fed at 20 Hz. The loop is
    JUCE's blocking one, as in the program (runDispatchLoopUntil wakes every millisecond), so this
    runs in a process of its own: the loop cannot be run again once it has been stopped. */
void measureCpu (Signal signal, int seconds)
{
    juce::DocumentWindow window ("Meters", juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar (true);
    window.setContentOwned (new Content (signal != Signal::none), true);
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);
    window.toFront (false);

    auto& content = *dynamic_cast<Content*> (window.getContentComponent());
    Feeder feeder (content, signal);

    // Let the window map and the first paints pass before counting.
    double cpuBefore = 0.0, wallBefore = 0.0;
    juce::Timer::callAfterDelay (1000, [&]
                                 {
                                     cpuBefore = cpuSeconds();
                                     wallBefore = juce::Time::getMillisecondCounterHiRes();
                                     juce::Timer::callAfterDelay (seconds * 1000, []
                                                                  { juce::MessageManager::getInstance()->stopDispatchLoop(); }); });
    juce::MessageManager::getInstance()->runDispatchLoop();

    const auto cpu = cpuSeconds() - cpuBefore;
    const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0;
    std::printf ("CPU, %-42s %5.2f %% of a core (%.2f s CPU in %.1f s)\n", describe (signal), 100.0 * cpu / wall, cpu, wall);
}

const std::pair<Signal, const char*> cpuParts[] { { Signal::none, "empty" }, { Signal::silence, "silence" }, { Signal::noiseFloor, "floor" }, { Signal::music, "moving" } };
} // namespace

int main (int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 10;
    const juce::String only = argc > 2 ? argv[2] : "";
    const auto wanted = [&only] (const char* part)
    { return only.isEmpty() || only == part; };

    // Without an application object JUCE installs no X error handlers and Xlib ends the process on
    // the first harmless error; none is ever created from this factory.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };
    juce::ScopedJuceInitialiser_GUI juce;

    // One CPU part, in a process of its own.
    if (argc > 3 && juce::String (argv[3]) == "--alone")
    {
        for (const auto& [signal, name] : cpuParts)
            if (only == name)
                measureCpu (signal, seconds);
        return 0;
    }

    if (wanted ("paint"))
        measurePaint();

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::printf ("no display: CPU not measured (run under xvfb-run)\n");
        return 0;
    }

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    for (const auto& [signal, name] : cpuParts)
    {
        if (! wanted (name))
            continue;
        std::fflush (stdout);
        juce::ChildProcess child;
        if (! child.start (juce::StringArray { self, juce::String (seconds), name, "--alone" }))
            return 1;
        std::printf ("%s", child.readAllProcessOutput().toRawUTF8());
    }

    return 0;
}
