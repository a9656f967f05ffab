/*
 * Puts a VirtualKo40 on the rig's bus through USB/IP and gives tests its card's controls and the
 * control requests the kernel sent it. Ko40OnKernel writes each instance's device log to a file
 * numbered for that instance, waits for the card to show its "Level Meter" control before opening
 * the controls, and on destruction closes them before detaching and waits for the device to leave.
 * StreamPlayer runs aplay as a forked child whose output file is read for breaks, and stops it
 * with SIGINT.
 */
#pragma once

/*  The virtual Ko40 on the rig's USB bus through USB/IP, with our driver's controls on its card. */
#include "AlsaControls.h"
#include "KernelRig.h"
#include "TestHelpers.h"
#include "VirtualDevice/UsbIpDevice.h"
#include "VirtualDevice/VirtualKo40.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

/* In the rig exactly when KO40_RIG_OUT names a folder. */
inline bool inRig() { return ! KernelRig::outputFolder().empty(); }

inline int shell (const std::string& command) { return std::system (command.c_str()); }

inline bool writeFile (const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out (path);
    out << text;
    out.flush();
    /* Whether the writes and the flush succeeded. */
    return out.good();
}

/** The Ko40 on the guest's bus, and its card's controls. */
class Ko40OnKernel
{
public:
    explicit Ko40OnKernel (VirtualKo40::OutputWiring wiring = VirtualKo40::OutputWiring::fromInputs,
                           std::function<void (VirtualKo40&)> beforePlugIn = {})
        : ko40 (makeDevice (wiring)), logPath (KernelRig::outputFolder() + "/mixer-device-log-" + std::to_string (++instances) + ".txt")
    {
        /* Runs before the attachment, so the kernel never sees the device without it. */
        if (beforePlugIn)
            beforePlugIn (*ko40);
        UsbIpAttachment::Options options;
        options.deviceLog = logPath;
        attachment = std::make_unique<UsbIpAttachment> (ko40, options, [] (const UsbIpAttachment::Change& change)
                                                        {
                                                            /* A failed attachment is only printed; waitForCard
                                                               below then reports no controls. */
                                                            if (change.kind == UsbIpAttachment::Change::Kind::failed)
                                                                std::fprintf (stderr, "the Ko40 could not be attached: %s\n", change.reason.c_str()); });
        waitForCard();
    }

    ~Ko40OnKernel()
    {
        /* The controls close before the device leaves; the wait lets the next instance start with
           no Ko40 on the bus. */
        controls.reset();
        attachment.reset();
        TestHelpers::pumpUntil ([]
                                { return KernelRig::findKo40().empty(); },
                                10000);
    }

    /** Waits until the card is there with the quirk's controls, and opens them. */
    bool waitForCard()
    {
        /* Closed first so no handle to a card that went is kept. */
        controls.reset();
        TestHelpers::pumpUntil ([this]
                                { return cardNumber() >= 0 && hasControl ("Level Meter"); },
                                15000);
        if (cardNumber() >= 0)
            controls = std::make_unique<AlsaControls> (cardNumber());
        return controls != nullptr && controls->isOpen();
    }

    int cardNumber() const { return KernelRig::cardOf (KernelRig::findKo40()); }

    bool hasControl (const std::string& name) const
    {
        /* Opens the card's controls anew on each call. */
        AlsaControls probe (cardNumber());
        const auto all = probe.names();
        return std::find (all.begin(), all.end(), name) != all.end();
    }

    /** Every control request the kernel sent since the last call. */
    std::vector<std::string> newRequests()
    {
        std::ifstream in (logPath);
        std::vector<std::string> lines;
        std::string line;
        size_t index = 0;
        /* `seen` counts every line read, those starting with "# " included, so the next call
           starts after them; those lines are never returned. */
        while (std::getline (in, line))
            if (index++ >= seen && line.rfind ("# ", 0) != 0)
                lines.push_back (line);
        seen = index;
        return lines;
    }

    void unplugAndPlugIn()
    {
        controls.reset();
        ko40->unplug();
        TestHelpers::pumpUntil ([]
                                { return KernelRig::findKo40().empty(); },
                                10000);
        ko40->plugIn();
        waitForCard();
    }

    std::shared_ptr<VirtualKo40> ko40;
    std::unique_ptr<AlsaControls> controls;

private:
    static std::shared_ptr<VirtualKo40> makeDevice (VirtualKo40::OutputWiring wiring)
    {
        VirtualKo40::Options options;
        options.outputWiring = wiring;
        return std::make_shared<VirtualKo40> (options);
    }

    /* One counter for all instances in the process. */
    static inline int instances = 0;
    std::string logPath;
    std::unique_ptr<UsbIpAttachment> attachment;
    size_t seen = 0;
};

/** aplay feeding silence to a card's playback stream; it says "underrun" at every break. */
class StreamPlayer
{
public:
    StreamPlayer (std::string device, std::string outputPath)
        : device (std::move (device)), output (std::move (outputPath)) {}

    ~StreamPlayer() { stop(); }

    /** The emulated guest now and then fails to start a stream over USB/IP: tried twice. */
    bool start()
    {
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            /* Each try waits a second, then counts as started only when aplay is still running. */
            pid = spawn();
            TestHelpers::pumpFor (1000);
            if (pid > 0 && ! hasEnded())
                return true;
            std::fprintf (stderr, "aplay did not start the stream\n");
        }
        return false;
    }

    bool hasEnded()
    {
        int status = 0;
        /* An ended child is reaped here; an error from waitpid also counts as ended. */
        if (pid > 0 && ::waitpid (pid, &status, WNOHANG) != 0)
            pid = -1;
        return pid <= 0;
    }

    /** Still playing, and without a break so far. */
    bool playedWithoutABreak()
    {
        const auto text = describe();
        /* aplay's output shows a break as "underrun" or "error". */
        return ! hasEnded() && text.find ("underrun") == std::string::npos && text.find ("error") == std::string::npos;
    }

    std::string describe() const
    {
        std::ifstream in (output);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void stop()
    {
        if (hasEnded())
            return;
        ::kill (pid, SIGINT);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t spawn() const
    {
        const pid_t child = ::fork();
        if (child == 0)
        {
            /* In the child: standard output and error go to the output file, then aplay plays 14
               channels of 32-bit silence at 48000 Hz. */
            const int fd = ::open (output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2 (fd, 1);
            ::dup2 (fd, 2);
            ::execlp ("aplay", "aplay", "-D", device.c_str(), "-c", "14", "-r", "48000", "-f", "S32_LE", "/dev/zero", (char*) nullptr);
            ::_exit (127);
        }
        return child;
    }

    std::string device, output;
    pid_t pid = -1;
};
