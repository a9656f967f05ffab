/*  The firmware update as a user meets it on a stock Linux kernel, timed inside the kernel rig
    (scripts/kernel-rig, run by scripts/bench): `ko40ctl firmware-update` of a 256 KiB image to
    the virtual Ko40 on the guest's USB bus through USB/IP.

    - total: from the command to the Ko40 back with its sound card (both streams);
    - transfers: what the download itself took, on the device's side: from the status read that
      starts it to the one after the image's end, as the lines come into the device's log;
    - overhead: the rest, which is the Ko40 leaving and coming back twice, and ko40ctl's start;
      split into the way in (command to download) and the way back (download to sound card).

    Usage: FirmwareTimeBench [ROUNDS]. The RESULT lines are for scripts/bench, one set per round.
*/

#include "KernelRig.h"
#include "VirtualDevice/UsbIpDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

using KernelRig::soundCardIsWhole;

bool waitFor (const std::function<bool()>& condition) { return KernelRig::waitFor (condition, 20000); }

// Its progress lines are not what is measured.
int runKo40Ctl (const std::vector<std::string>& arguments)
{
    std::vector<std::string> words { KO40CTL_PROGRAM };
    words.insert (words.end(), arguments.begin(), arguments.end());
    return KernelRig::runQuietly (words);
}

double millisecondsBetween (Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli> (end - start).count();
}

/** When the download's first and last status reads came into the device's log: its lines are
    read as they are written, on a thread of their own that sleeps until the file grows (a
    thread that looked every millisecond would take from the update it times the little CPU the
    emulated guest has). */
class DownloadClock
{
public:
    explicit DownloadClock (const std::string& logPath)
        : file (::open (logPath.c_str(), O_RDONLY | O_CLOEXEC)), changes (::inotify_init1 (IN_CLOEXEC | IN_NONBLOCK))
    {
        if (file >= 0 && changes >= 0 && ::inotify_add_watch (changes, logPath.c_str(), IN_MODIFY) >= 0)
            reader = std::thread ([this]
                                  { read(); });
    }

    ~DownloadClock()
    {
        stopping = true;
        if (reader.joinable())
            reader.join();
        for (int fd : { file, changes })
            if (fd >= 0)
                ::close (fd);
    }

    bool isReading() const { return reader.joinable(); }

    /** The download's start and end, once both have been seen since the last call. */
    bool takeDownload (Clock::time_point& start, Clock::time_point& end)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (step != Step::done)
            return false;
        start = downloadStart;
        end = downloadEnd;
        step = Step::waitingForRevert;
        return true;
    }

private:
    enum class Step
    {
        waitingForRevert,
        waitingForFirstStatus,
        downloading,
        ending,
        done
    };

    void read()
    {
        std::string pending;
        char buffer[65536];
        while (! stopping)
        {
            const auto count = ::read (file, buffer, sizeof (buffer));
            if (count <= 0)
            {
                pollfd grown { changes, POLLIN, 0 };
                if (::poll (&grown, 1, 100) > 0)
                    while (::read (changes, buffer, sizeof (buffer)) > 0)
                    {
                    }
                continue;
            }

            const auto now = Clock::now();
            pending.append (buffer, (size_t) count);
            for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
            {
                see (pending.substr (0, end), now);
                pending.erase (0, end + 1);
            }
        }
    }

    // The factory revert, the status read that starts the download, the blocks with their status
    // reads, the empty block that ends the image and the status read after it.
    void see (const std::string& line, Clock::time_point now)
    {
        const auto startsWith = [&line] (const char* text)
        { return line.rfind (text, 0) == 0; };

        const std::lock_guard<std::mutex> guard (lock);
        if (startsWith ("OUT 21 f1 "))
            step = Step::waitingForFirstStatus;
        else if (step == Step::waitingForFirstStatus && startsWith ("IN a1 03 "))
        {
            downloadStart = now;
            step = Step::downloading;
        }
        else if (step == Step::downloading && startsWith ("OUT 21 01 0000 0000 0 "))
            step = Step::ending;
        else if (step == Step::ending && startsWith ("IN a1 03 "))
        {
            downloadEnd = now;
            step = Step::done;
        }
    }

    const int file, changes;
    std::atomic<bool> stopping { false };
    std::mutex lock;
    Step step = Step::waitingForRevert;
    Clock::time_point downloadStart, downloadEnd;
    std::thread reader;
};

/** 256 KiB whose header brings the Ko40 back with this release. */
bool writeImage (const std::string& path, int release)
{
    std::vector<char> bytes (256 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (char) (i * 7 + 1);
    const char header[] { 'K', 'O', '4', '0', (char) (release >> 8), (char) (release & 0xFF) };
    std::copy (std::begin (header), std::end (header), bytes.begin());
    std::ofstream out (path, std::ios::binary);
    out.write (bytes.data(), (std::streamsize) bytes.size());
    return out.good();
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi (argv[1]) : 3;
    if (KernelRig::outputFolder().empty())
    {
        std::fprintf (stderr, "FirmwareTimeBench runs inside the kernel rig: scripts/kernel-rig -- %s\n", argv[0]);
        return 2;
    }

    // The guest's own /tmp: ko40ctl's state folder, the image and the device's log.
    const std::string folder = "/tmp/firmware-bench";
    std::filesystem::create_directories (folder);
    setenv ("XDG_CONFIG_HOME", folder.c_str(), 1);
    const std::string image = folder + "/ko40.bin", deviceLog = folder + "/device-log.txt";

    KernelRig::SoundCardEvents cardEvents;
    UsbIpAttachment::Options options;
    options.deviceLog = deviceLog;
    UsbIpAttachment attachment (std::make_shared<VirtualKo40>(), options, {});
    DownloadClock clock (deviceLog);
    if (! clock.isReading() || ! waitFor (soundCardIsWhole))
    {
        std::fprintf (stderr, "the sound driver did not take the Ko40, or its log cannot be read\n");
        return 1;
    }

    for (int round = 0; round < rounds; ++round)
    {
        if (! writeImage (image, 0x0120 + round))
        {
            std::fprintf (stderr, "the image cannot be written\n");
            return 1;
        }

        const int cardsBefore = cardEvents.getCardsAdded();
        const auto start = Clock::now();
        if (runKo40Ctl ({ "firmware-update", image }) != 0
            || ! waitFor ([&]
                          { return cardEvents.getCardsAdded() > cardsBefore && soundCardIsWhole(); }))
        {
            std::fprintf (stderr, "round %d: the update failed, or the sound card did not come back whole\n", round + 1);
            return 1;
        }
        const auto end = Clock::now();

        Clock::time_point downloadStart, downloadEnd;
        if (! clock.takeDownload (downloadStart, downloadEnd))
        {
            std::fprintf (stderr, "round %d: the device's log did not show the download\n", round + 1);
            return 1;
        }

        const double total = millisecondsBetween (start, end), transfers = millisecondsBetween (downloadStart, downloadEnd);
        std::printf ("RESULT firmware_rig_total_ms %.0f ms\n", total);
        std::printf ("RESULT firmware_rig_transfers_ms %.0f ms\n", transfers);
        std::printf ("RESULT firmware_rig_overhead_ms %.0f ms\n", total - transfers);
        std::printf ("RESULT firmware_rig_way_in_ms %.0f ms\n", millisecondsBetween (start, downloadStart));
        std::printf ("RESULT firmware_rig_way_back_ms %.0f ms\n", millisecondsBetween (downloadEnd, end));
        std::fflush (stdout);
    }
    return 0;
}
