// The meter and range reply decoders: the virtual Ko40 answers the four meter blocks and the
// mixer nodes' range requests with the input's bytes, whole or cut short. The connection reads
// the ranges; the interface controller and ko40ctl read the meters. Every level that reaches a
// model is a finite number of dB on the meters' scale.

#include "FuzzSupport.h"

#include "Ctl/Ko40Ctl.h"
#include "DeviceRanges.h"
#include "USB/UsbMixer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <tuple>

namespace
{
constexpr uint8_t requestRange = 2, requestMemory = 3;
constexpr uint16_t mixerUnitIndex = VirtualKo40::mixerUnitId << 8;
constexpr int meterBlocks = 4, meterBlockSize = 64, rangeReplySize = 8;

using Reply = std::tuple<uint8_t, uint16_t, std::vector<uint8_t>>;

/** The meter blocks first, then range replies for the nodes the input names. */
std::vector<Reply> repliesFrom (FuzzedDataProvider& input)
{
    std::vector<Reply> replies;

    for (uint16_t block = 0; block < meterBlocks; ++block)
        replies.emplace_back (requestMemory, block, input.ConsumeBytes<uint8_t> (input.ConsumeIntegralInRange<size_t> (0, meterBlockSize)));

    while (input.remaining_bytes() > 0)
    {
        const auto node = input.ConsumeIntegralInRange<uint16_t> (0, VirtualKo40::numNodes - 1);
        replies.emplace_back (requestRange, (uint16_t) (1 << 8 | node), input.ConsumeBytes<uint8_t> (input.ConsumeIntegralInRange<size_t> (0, rangeReplySize)));
    }

    return replies;
}

void answerWith (VirtualKo40& device, const std::vector<Reply>& replies)
{
    for (const auto& [request, value, bytes] : replies)
        device.replyWith (request, value, mixerUnitIndex, bytes);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using FuzzSupport::require;
    FuzzSupport::initialiseJuce();

    FuzzedDataProvider input (data, size);
    const auto replies = repliesFrom (input);

    {
        FuzzSupport::FreshKo40 ko40;
        answerWith (*ko40.device, replies);

        if (auto interface = ko40.connect())
        {
            for (unsigned node = 0; node < (unsigned) VirtualKo40::numNodes; ++node)
                require (std::isfinite (usb_mixer_get_min (0, node)) && std::isfinite (usb_mixer_get_max (0, node)) && std::isfinite (usb_mixer_get_res (0, node)),
                         "a node range that is not finite");

            interface->timerCallback();
            FuzzSupport::requireNone (DeviceRanges::badModelValues (*interface), "model values out of range after a meter poll:");
        }
    }

    const char* const arguments[] = { "ko40ctl", "--virtual-device", "meters" };
    Ko40Ctl::run ((int) std::size (arguments), arguments, [&replies] (const std::shared_ptr<VirtualKo40>& device)
                  { answerWith (*device, replies); });
    return 0;
}
