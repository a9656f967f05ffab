/*  The take-over as a user meets it on a stock Linux kernel, measured inside the kernel rig
    (scripts/kernel-rig, run by scripts/bench): the virtual Ko40 on the guest's USB bus through
    USB/IP, the real sound driver and usbfs.

    - take-over: interface 0 and the streams taken from the sound driver (the card goes);
    - give-back: from the release to the sound card back with both its streams;
    - the time without sound of `ko40ctl --take-over state-load FILE`: from the kernel's
      announcement that the card is gone to the one that it is back, and the control transfers
      it made meanwhile (under software emulation each costs far more than on a real bus).

    Usage: TakeOverBench [ROUNDS]. The RESULT lines are for scripts/bench, one per round.
*/

#include "KernelRig.h"
#include "USB/DeviceIds.h"
#include "USB/UsbTakeOver.h"
#include "VirtualDevice/UsbIpDevice.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace
{
using KernelRig::soundCardIsWhole;
using Clock = std::chrono::steady_clock;

bool waitFor (const std::function<bool()>& condition) { return KernelRig::waitFor (condition, 10000); }

int runKo40Ctl (const std::vector<std::string>& arguments)
{
    std::vector<std::string> words { KO40CTL_PROGRAM };
    words.insert (words.end(), arguments.begin(), arguments.end());
    return KernelRig::runQuietly (words);
}

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** Control transfers in a USB trace: every line but the events ("# ..."). */
int countTransfers (const std::string& traceFile)
{
    std::ifstream in (traceFile);
    int count = 0;
    for (std::string line; std::getline (in, line);)
        count += line.rfind ("# ", 0) != 0 ? 1 : 0;
    return count;
}

/** One take-over and give-back through the protocol layer, as the panel makes them. */
bool takeOverAndGiveBack()
{
    const auto device = usb::findDevice (0, Ko40Ids::vendorId, Ko40Ids::productId);
    std::unique_ptr<usb::DeviceHandle> handle;
    usb::ConfigDescriptor config;
    if (device == nullptr || device->open (handle) != 0 || device->getActiveConfigDescriptor (config) != 0)
        return false;

    usb_audio_claim claim;
    const auto start = Clock::now();
    if (usb_claim_audio_interfaces (*handle, config, device->getPortPath(), true, claim) != USB_REFUSAL_NONE)
        return false;
    std::printf ("RESULT takeover_ms %.2f ms\n", millisecondsSince (start));

    const auto release = Clock::now();
    if (usb_release_audio_interfaces (*handle, claim) != 0 || ! waitFor (soundCardIsWhole))
        return false;
    std::printf ("RESULT giveback_ms %.2f ms\n", millisecondsSince (release));
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi (argv[1]) : 5;
    if (KernelRig::outputFolder().empty())
    {
        std::fprintf (stderr, "TakeOverBench runs inside the kernel rig: scripts/kernel-rig -- %s\n", argv[0]);
        return 2;
    }

    KernelRig::SoundCardEvents cardEvents;
    UsbIpAttachment attachment (std::make_shared<VirtualKo40>(), {}, {});
    if (! waitFor (soundCardIsWhole))
    {
        std::fprintf (stderr, "the sound driver did not take the Ko40\n");
        return 1;
    }

    // ko40ctl's state folder, and a set-up to load.
    setenv ("XDG_CONFIG_HOME", "/tmp/takeover-bench", 1);
    const std::string setUp = "/tmp/takeover-bench/set-up.xml", trace = "/tmp/takeover-bench/trace.txt";
    if (runKo40Ctl ({ "--take-over", "state-save", setUp }) != 0 || ! waitFor (soundCardIsWhole))
    {
        std::fprintf (stderr, "ko40ctl could not save the set-up\n");
        return 1;
    }

    usb::getBackend().init();
    for (int round = 0; round < rounds; ++round)
    {
        if (! takeOverAndGiveBack())
        {
            std::fprintf (stderr, "round %d: the take-over or the give-back failed\n", round + 1);
            return 1;
        }

        const int removedBefore = cardEvents.getCardsRemoved(), addedBefore = cardEvents.getCardsAdded();
        if (runKo40Ctl ({ "--take-over", "--usb-trace", trace, "state-load", setUp }) != 0
            || ! waitFor ([&]
                          { return cardEvents.getCardsRemoved() > removedBefore && cardEvents.getCardsAdded() > addedBefore; }))
        {
            std::fprintf (stderr, "round %d: ko40ctl --take-over state-load failed\n", round + 1);
            return 1;
        }
        const auto silence = cardEvents.getLastAdded() - cardEvents.getLastRemoved();
        std::printf ("RESULT state_load_silence_ms %.1f ms\n", std::chrono::duration<double, std::milli> (silence).count());
        std::printf ("RESULT state_load_transfers %d transfers\n", countTransfers (trace));
        waitFor (soundCardIsWhole);
    }
    usb::getBackend().exit();
    return 0;
}
