#include "USB/DeviceIds.h"
#include "USB/DfuRequests.h"
#include "Update/Ko40FirmwareUpdate.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

/*  The firmware job's write rate against a virtual Ko40 that takes 0.25 ms for every transfer,
    next to the bound the transfers set: each 64-byte block costs a download and a status read.

        build/Bench/Update/FirmwareUpdateBench [runs]

    The median of `runs` updates (5 unless given); the RESULT lines are for scripts/bench.
*/
namespace
{
constexpr int latencyMicroseconds = 250;
constexpr int imageBytes = 256 * 1024;

/** Standard output goes nowhere while it lives: the job prints a line for every block. */
class QuietStandardOutput
{
public:
    QuietStandardOutput()
    {
        std::fflush (stdout);
        saved = ::dup (STDOUT_FILENO);
        const int nowhere = ::open ("/dev/null", O_WRONLY);
        ::dup2 (nowhere, STDOUT_FILENO);
        ::close (nowhere);
    }

    ~QuietStandardOutput()
    {
        std::fflush (stdout);
        ::dup2 (saved, STDOUT_FILENO);
        ::close (saved);
    }

private:
    int saved = -1;
};

struct Waiter : public Ko40FirmwareUpdate::Listener
{
    void complete (int r) override
    {
        result = r;
        done = true;
    }
    int result = -1;
    bool done = false;
};

struct Update
{
    double seconds = -1.0; // from the start of the job to its end as the message thread hears it
    int transfers = 0; // every transfer the device answered, blocks and all the rest
};

Update timeOneUpdate (const juce::File& image, VirtualUsbBackend& bus)
{
    const auto device = bus.plug();
    device->setLatencyMicroseconds (latencyMicroseconds);

    Waiter waiter;
    Ko40FirmwareUpdate job;
    job.addListener (&waiter);

    const auto start = std::chrono::steady_clock::now();
    {
        const QuietStandardOutput quiet;
        if (job.program (image.getFullPathName(), Ko40Ids::vendorId, Ko40Ids::productId) != 0)
            return {};
        while (! waiter.done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    bus.unplug (*device);
    if (waiter.result != 0)
        return {};
    return { elapsed.count(), device->getTransferCount() };
}
} // namespace

int main (int argc, char* argv[])
{
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;

    juce::ScopedJuceInitialiser_GUI juce;

    VirtualUsbBackend bus;
    usb::setBackend (&bus);
    dfu_set_sleep_function ([] (int) {}); // the virtual Ko40 re-enumerates at once

    const auto image = juce::File::createTempFile (".bin");
    juce::MemoryBlock bytes ((size_t) imageBytes);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) (i * 7 + 1);
    image.replaceWithData (bytes.getData(), bytes.getSize());

    std::vector<double> seconds;
    int transfers = 0;
    for (int run = 0; run < runs; ++run)
    {
        const auto update = timeOneUpdate (image, bus);
        if (update.seconds < 0)
        {
            std::fprintf (stderr, "the update failed\n");
            return 1;
        }
        seconds.push_back (update.seconds);
        transfers = update.transfers;
    }
    image.deleteFile();
    usb::setBackend (nullptr);

    std::sort (seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    const int blocks = imageBytes / Ko40FirmwareUpdate::blockSize;
    const double bound = Ko40FirmwareUpdate::blockSize / (2 * latencyMicroseconds * 1e-6);
    const double rate = imageBytes / median;

    std::printf ("Firmware write, %d bytes (%d blocks), %d us per transfer, median of %d runs:\n", imageBytes, blocks, latencyMicroseconds, runs);
    std::printf ("  rate   %.0f bytes/s (%.3f s for %d transfers, %.1f us each)\n", rate, median, transfers, median / transfers * 1e6);
    std::printf ("  bound  %.0f bytes/s (two transfers of %d us per %d-byte block)\n", bound, latencyMicroseconds, Ko40FirmwareUpdate::blockSize);
    std::printf ("  %.1f%% of the bound (target: at least 90%%)\n", 100.0 * rate / bound);
    std::printf ("RESULT firmware_rate %.0f bytes/s\n", rate);
    std::printf ("RESULT firmware_bound %.0f bytes/s\n", bound);
    std::printf ("RESULT firmware_share %.2f %%\n", 100.0 * rate / bound);
    return 0;
}
