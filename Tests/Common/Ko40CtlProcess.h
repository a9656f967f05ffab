#pragma once

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/** ko40ctl in a process of its own, reading commands from a pipe and printing into another: a
    second program on the same computer (under umockdev, it reaches the test's fake usbfs through
    the preload it inherits). */
class Ko40CtlProcess
{
public:
    Ko40CtlProcess (const std::string& program, const std::vector<std::string>& arguments, const juce::File& configFolder)
        : errors (configFolder.getNonexistentChildFile ("ko40ctl-errors", ".txt"))
    {
        int in[2], out[2];
        if (::pipe2 (in, O_CLOEXEC) != 0 || ::pipe2 (out, O_CLOEXEC) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        std::vector<std::string> words { program };
        words.insert (words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);

        // The state folder, where the markers go, is the test's.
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
        ::close (in[0]);
        ::close (out[1]);
        input = in[1];
        output = out[0];
        ::fcntl (output, F_SETFL, O_NONBLOCK);
    }

    ~Ko40CtlProcess()
    {
        for (int end : { input, output })
            if (end >= 0)
                ::close (end);
        if (pid > 0 && ! exited)
        {
            ::kill (pid, SIGKILL);
            wait();
        }
    }

    bool started() const { return pid > 0; }
    pid_t getPid() const { return pid; }

    void send (const std::string& line) { EXPECT_EQ (::write (input, line.data(), line.size()), (ssize_t) line.size()); }

    void signal (int signalNumber) { ::kill (pid, signalNumber); }

    /** Until the program has printed this: done with the command before, and waiting for the
        next line, not in the middle of a request. */
    bool waitForOutput (const std::string& text)
    {
        return TestHelpers::pumpUntil ([&]
                                       {
                                           char buffer[4096];
                                           for (ssize_t count; (count = ::read (output, buffer, sizeof (buffer))) > 0;)
                                               printed.append (buffer, (size_t) count);
                                           return printed.find (text) != std::string::npos; },
                                       10000);
    }

    /** Nobody reads what it prints from now on. */
    void closeOutput()
    {
        ::close (output);
        output = -1;
    }

    /** The wait status. */
    int wait()
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        exited = true;
        return status;
    }

    /** The wait status once it has ended of its own accord, with its input still open; -1 when it
        does not end. */
    int waitForExit()
    {
        int status = -1;
        exited = TestHelpers::pumpUntil ([&]
                                         { return ::waitpid (pid, &status, WNOHANG) == pid; },
                                         10000);
        return exited ? status : -1;
    }

    std::string errorsWritten() const { return errors.loadFileAsString().toStdString(); }

private:
    juce::File errors;
    std::string printed;
    pid_t pid = -1;
    int input = -1, output = -1;
    bool exited = false;
};
