#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/*  What the kernel rig's programs read of the real kernel: the Ko40's interfaces and their
    drivers in sysfs, its sound card in /proc/asound, the kernel's announcements of cards and its
    log. (scripts/kernel-rig runs them on Debian's kernel in QEMU.)
*/
namespace KernelRig
{
/** The rig's output folder, shared with the machine that runs it; empty outside the rig. */
std::string outputFolder();

/** The Ko40's folder in sysfs, or empty while it is not on the bus. */
std::filesystem::path findKo40();

/** The driver that holds an interface of the device ("snd-usb-audio", "usbfs"), or empty. */
std::string driverOf (const std::filesystem::path& device, int interfaceNumber);

/** The number of the sound card hanging off the device's interface 0, or -1. */
int cardOf (const std::filesystem::path& device);

/** Whether the sound card hanging off the device's interface 0 has a stream each way. */
bool cardHasBothStreams (const std::filesystem::path& device);

/** The sound driver holds the Ko40's control interface and both its streams (1 and 2), for a
    card with a stream each way. */
bool soundCardIsWhole();

/** Whether the condition holds within the time, asked every half millisecond (the benchmarks'
    resolution). */
bool waitFor (const std::function<bool()>& condition, int timeoutMs);

/** Runs a program (the first word, then its arguments) with its standard output thrown away;
    its exit status, or -1 when it did not exit by itself. */
int runQuietly (std::vector<std::string> words);

/** The Audio Streaming interfaces of a configuration descriptor. */
std::vector<int> streamingInterfaces (const std::vector<uint8_t>& config);

/** The kernel's announcements of sound cards made and taken down (the uevents udev hears),
    whichever process or probe caused them. */
class SoundCardEvents
{
public:
    using Clock = std::chrono::steady_clock;

    SoundCardEvents();
    ~SoundCardEvents();

    bool isListening() const { return reader.joinable(); }
    int getCardsAdded() const { return cardsAdded; }
    int getCardsRemoved() const { return cardsRemoved; }
    /** When the last card came and went. */
    Clock::time_point getLastAdded() const;
    Clock::time_point getLastRemoved() const;

private:
    void read();

    int socketFd = -1;
    std::atomic<bool> stopping { false };
    std::atomic<int> cardsAdded { 0 }, cardsRemoved { 0 };
    mutable std::mutex timesLock;
    Clock::time_point lastAdded, lastRemoved;
    std::thread reader;
};

/** The kernel's log from its creation on. */
class KernelLog
{
public:
    KernelLog();
    ~KernelLog();

    /** Records since the creation that contain the text. Counted as they are read, so ask
        with one text only. */
    int count (const std::string& text);

private:
    int fd = -1;
    int counted = 0;
};
} // namespace KernelRig
