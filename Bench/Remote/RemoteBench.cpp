/*  The panel's CPU while it is remote-controlled: `Ko40 --virtual-device --remote-control PORT`
    with its meters moving, measured first with nobody talking to it and then with one client
    subscribed to the meters and another sending 100 level changes a second, both on loopback.
    The CPU is that of all the panel's threads, from the scheduler's count, as a share of one core.

        RemoteBench [seconds]     each phase lasts this long (10 unless given); run on a display

    Prints "RESULT name value unit" lines; the meter messages the subscriber got a second are
    printed too, so the 20-a-second limit can be seen.
*/

#include <juce_osc/juce_osc.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
/** The nanoseconds all the process's threads have run. */
double cpuSeconds (pid_t pid)
{
    double seconds = 0;
    for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        seconds += (double) task.getChildFile ("schedstat").loadFileAsString().getLargeIntValue() * 1e-9;
    return seconds;
}

/** The share of one core the process used over the next `seconds`. */
double cpuPercentOver (pid_t pid, double seconds)
{
    const auto startCpu = cpuSeconds (pid);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::Thread::sleep ((int) (seconds * 1000));
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    return 100.0 * (cpuSeconds (pid) - startCpu) / elapsed;
}

int freePort()
{
    juce::DatagramSocket probe;
    probe.bindToPort (0, "127.0.0.1");
    return probe.getBoundPort();
}

/** A client that counts what it is sent, on JUCE's receiving thread (no message loop here). */
class Client : private juce::OSCReceiver::Listener<juce::OSCReceiver::RealtimeCallback>
{
public:
    explicit Client (int panelPort)
    {
        socket.bindToPort (0, "127.0.0.1");
        sender.connectToSocket (socket, "127.0.0.1", panelPort);
        receiver.connectToSocket (socket);
        receiver.addListener (this);
    }

    ~Client() override
    {
        receiver.removeListener (this);
        receiver.disconnect();
    }

    juce::OSCSender sender;
    std::atomic<int> answers { 0 }, meters { 0 };

private:
    void oscMessageReceived (const juce::OSCMessage& message) override
    {
        if (message.getAddressPattern().toString().startsWith ("/meters/inputs"))
            ++meters;
        else
            ++answers;
    }

    juce::DatagramSocket socket;
    juce::OSCReceiver receiver;
};

/** Moves Mic 1's fader up and down, 100 times a second, and renews the subscriber's lease on
    the meters every five seconds, as a tablet would. */
class FaderMover : public juce::Thread
{
public:
    FaderMover (juce::OSCSender& s, juce::OSCSender& subscriberSender)
        : juce::Thread ("Fader mover")
        , sender (s)
        , subscriber (subscriberSender)
    {
    }

    void run() override
    {
        auto next = juce::Time::getMillisecondCounterHiRes();
        for (int step = 0; ! threadShouldExit(); ++step)
        {
            if (step % 500 == 0)
                subscriber.send (juce::OSCMessage ("/ko40/meters", 1));
            sender.send (juce::OSCMessage ("/input/1/level", (float) (-40 + step % 40)));
            next += 10.0;
            juce::Time::waitForMillisecondCounter ((juce::uint32) next);
        }
    }

private:
    juce::OSCSender& sender;
    juce::OSCSender& subscriber;
};
} // namespace

int main (int argc, char* argv[])
{
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 10.0;
    const auto port = freePort();

    // A home of its own: its own state, and its own one-panel lock.
    const auto home = juce::File::createTempFile ("ko40-remote-bench");
    home.createDirectory();
    const auto env = [&] (const char* name, const juce::File& folder)
    { return juce::String (name) + "=" + folder.getFullPathName(); };
    juce::StringArray environment { env ("HOME", home), env ("XDG_CONFIG_HOME", home.getChildFile (".config")), env ("XDG_CACHE_HOME", home.getChildFile (".cache")) };
    for (auto** variable = environ; *variable != nullptr; ++variable)
        if (! juce::String (*variable).startsWith ("HOME=") && ! juce::String (*variable).startsWith ("XDG_"))
            environment.add (*variable);

    std::vector<std::string> arguments { KO40_PROGRAM, "--virtual-device", "--remote-control", std::to_string (port) };
    std::vector<char*> argumentPointers, environmentPointers;
    for (auto& a : arguments)
        argumentPointers.push_back (a.data());
    argumentPointers.push_back (nullptr);
    std::vector<std::string> environmentStrings;
    for (const auto& e : environment)
        environmentStrings.push_back (e.toStdString());
    for (auto& e : environmentStrings)
        environmentPointers.push_back (e.data());
    environmentPointers.push_back (nullptr);

    pid_t pid = -1;
    if (posix_spawn (&pid, KO40_PROGRAM, nullptr, nullptr, argumentPointers.data(), environmentPointers.data()) != 0)
    {
        std::fprintf (stderr, "RemoteBench: cannot start %s\n", KO40_PROGRAM);
        return 1;
    }

    int status = 0;
    {
        Client subscriber (port), mover (port);

        // Ready once the panel answers about its Ko40: its window is up and its models attached.
        for (int waited = 0; subscriber.answers == 0 && waited < 30000; waited += 100)
        {
            subscriber.sender.send (juce::OSCMessage ("/monitor/dim"));
            juce::Thread::sleep (100);
        }
        if (subscriber.answers == 0)
        {
            std::fprintf (stderr, "RemoteBench: the panel did not answer on port %d\n", port);
            kill (pid, SIGTERM);
            waitpid (pid, &status, 0);
            return 1;
        }

        // Past the start's own work; nobody heard from for a minute would get nothing anyway.
        juce::Thread::sleep (2000);
        const auto idle = cpuPercentOver (pid, seconds);

        FaderMover fader (mover.sender, subscriber.sender);
        fader.startThread();
        juce::Thread::sleep (500);
        const int metersBefore = subscriber.meters;
        const auto busy = cpuPercentOver (pid, seconds);
        const auto meterRate = (subscriber.meters - metersBefore) / seconds;
        fader.stopThread (1000);

        std::printf ("RESULT remote_idle_cpu_percent %.3f %%\n", idle);
        std::printf ("RESULT remote_busy_cpu_percent %.3f %%\n", busy);
        std::printf ("RESULT remote_meter_messages_per_second %.1f /s\n", meterRate);
    }

    kill (pid, SIGTERM);
    waitpid (pid, &status, 0);
    home.deleteRecursively();
    return 0;
}
