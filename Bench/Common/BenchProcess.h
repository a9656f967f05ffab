#pragma once

/*  Programs the benchmarks start and measure. */
#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

/** A program started with its own home folder, its output discarded; ended when destroyed. */
struct BenchProcess
{
    pid_t pid = -1;

    BenchProcess (const std::vector<std::string>& arguments, const std::string& home, const std::vector<std::string>& extraEnvironment = {})
    {
        std::vector<std::string> environment;
        for (auto** variable = environ; *variable != nullptr; ++variable)
            if (std::string (*variable).rfind ("HOME=", 0) != 0 && std::string (*variable).rfind ("XDG_CONFIG_HOME=", 0) != 0)
                environment.emplace_back (*variable);
        environment.push_back ("HOME=" + home);
        environment.insert (environment.end(), extraEnvironment.begin(), extraEnvironment.end());

        std::vector<char*> argv, envp;
        for (auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        for (auto& e : environment)
            envp.push_back (const_cast<char*> (e.c_str()));
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~BenchProcess()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool isRunning()
    {
        if (pid > 0 && ::waitpid (pid, nullptr, WNOHANG) == pid)
            pid = -1;
        return pid > 0;
    }

    /** CPU seconds of all its threads so far, from the scheduler's nanosecond count: the
            clock-tick figures of /proc/PID/stat are too coarse for an idle window. */
    double cpuSeconds() const
    {
        double seconds = 0;
        for (auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
            seconds += (double) task.getChildFile ("schedstat").loadFileAsString().getLargeIntValue() * 1e-9;
        return seconds;
    }

    double residentMiB() const { return statusMiB ("VmRSS:"); }

    /** How often the message thread (the main one) has gone to sleep and been woken. */
    double messageThreadWakeUps() const
    {
        const auto status = juce::File ("/proc/" + juce::String (pid) + "/task/" + juce::String (pid) + "/status").loadFileAsString();
        return status.fromFirstOccurrenceOf ("\nvoluntary_ctxt_switches:", false, false).trim().getDoubleValue();
    }
    /** The most it has been resident at any time. */
    double peakResidentMiB() const { return statusMiB ("VmHWM:"); }

    double statusMiB (const char* field) const
    {
        const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
        return status.fromFirstOccurrenceOf (field, false, false).trim().getDoubleValue() / 1024.0;
    }
};


inline juce::String runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;
    return process.start (command) ? process.readAllProcessOutput() : juce::String();
}
