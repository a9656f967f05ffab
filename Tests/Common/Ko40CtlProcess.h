#pragma once

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

/** ko40ctl in a process of its own, reading commands from a pipe: a second program on the same
    computer (under umockdev, it reaches the test's fake usbfs through the preload it inherits). */
class Ko40CtlProcess
{
public:
    Ko40CtlProcess (const std::string& program, const std::vector<std::string>& arguments, const juce::File& configFolder)
        : output (configFolder.getChildFile ("ko40ctl-output.txt"))
    {
        int pipeEnds[2];
        if (::pipe (pipeEnds) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose (&actions, pipeEnds[1]);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        std::vector<std::string> words { program };
        words.insert (words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);

        // The state folder, where the marker goes, is the test's.
        std::vector<std::string> environment { "XDG_CONFIG_HOME=" + configFolder.getFullPathName().toStdString() };
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "XDG_CONFIG_HOME=", 16) != 0)
                environment.push_back (*e);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back (entry.data());
        envp.push_back (nullptr);

        if (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (pipeEnds[0]);
        input = pipeEnds[1];
    }

    ~Ko40CtlProcess()
    {
        if (input >= 0)
            ::close (input);
        if (pid > 0 && ! exited)
        {
            ::kill (pid, SIGKILL);
            wait();
        }
    }

    bool started() const { return pid > 0; }

    void send (const std::string& line) { EXPECT_EQ (::write (input, line.data(), line.size()), (ssize_t) line.size()); }

    void signal (int signalNumber) { ::kill (pid, signalNumber); }

    /** Until the program has printed this: done with the command before, and waiting for the
        next line, not in the middle of a request. */
    bool waitForOutput (const juce::String& text)
    {
        return TestHelpers::pumpUntil ([&]
                                       { return output.loadFileAsString().contains (text); },
                                       10000);
    }

    /** The wait status. */
    int wait()
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        exited = true;
        return status;
    }

private:
    juce::File output;
    pid_t pid = -1;
    int input = -1;
    bool exited = false;
};

