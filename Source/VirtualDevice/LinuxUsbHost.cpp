/*
 * Models which party holds each interface of an attached device on a Linux host: nobody, the sound
 * driver, or a program through usbfs. deviceArrived rebuilds the bindings map from the interface
 * list. When the driver is loaded, each free control interface is probed, and a probe makes a card
 * that pulls in every free streaming interface not in leftOutOfCards. The claim, release,
 * disconnect, connect and getDriver calls answer with 0 or a negative errno, while reset and
 * resetResume unbind interfaces and then probe the freed control ones again. bindings and cards
 * are the state every call reads, and soundCardIsWhole, getCards and describe report it.
 */
#include "LinuxUsbHost.h"

#include <cerrno>

namespace
{
// A vendor request needs no claimed interface, so checkControlRequest lets it through on these
// type bits alone.
constexpr uint8_t requestTypeMask = 0x60, requestTypeVendor = 0x40;
constexpr uint8_t recipientMask = 0x1F, recipientInterface = 0x01, recipientEndpoint = 0x02;
} // namespace

// Earlier bindings and cards are dropped, but nextCard is not reset, so cards made after a second
// arrival are numbered after the first arrival's.
void LinuxUsbHost::deviceArrived (const std::vector<Interface>& interfaces, bool driverLoaded)
{
    bindings.clear();
    cards.clear();

    for (const auto& i : interfaces)
        bindings[i.number].descriptor = i;

    // Cleared first so an arrival without the driver does not inherit an earlier arrival's loaded
    // state; loadSoundDriver sets it again before probing.
    soundDriverLoaded = false;
    if (driverLoaded)
        loadSoundDriver();
}

void LinuxUsbHost::deviceLeft()
{
    bindings.clear();
    cards.clear();
}

void LinuxUsbHost::loadSoundDriver()
{
    soundDriverLoaded = true;
    // Only free control interfaces are probed: one a program already holds keeps its claim.
    for (auto& [number, binding] : bindings)
        if (isControl (binding.descriptor) && binding.holder == Holder::nobody)
            probe (binding);
}

void LinuxUsbHost::reset()
{
    // Programs lose their claims here too, but only control interfaces are rebound afterwards, so
    // a program must claim again.
    std::set<int> bound;
    for (const auto& [number, binding] : bindings)
        if (binding.holder != Holder::nobody)
            bound.insert (number);
    unbindAndRebind (bound);
}

void LinuxUsbHost::resetResume()
{
    // Only programs' claims are dropped; interfaces the sound driver holds keep their card.
    std::set<int> programs;
    for (const auto& [number, binding] : bindings)
        if (binding.holder == Holder::program)
            programs.insert (number);
    unbindAndRebind (programs);
}

void LinuxUsbHost::unbindAndRebind (const std::set<int>& marked)
{
    // Every marked interface is freed before any probe, so a probe finds its streaming interfaces
    // free. With 0 control and 1, 2 streaming, probing 0 takes 1 and 2, and the loop then skips
    // them as held.
    for (int number : marked)
        disconnect (number);

    // In interface order: the control interface's probe claims the streaming interfaces, which
    // then need no binding of their own (and no driver would match them).
    for (int number : marked)
        if (auto* binding = find (number); binding != nullptr && binding->holder == Holder::nobody && soundDriverLoaded && isControl (binding->descriptor))
            probe (*binding);
}

int LinuxUsbHost::claimForAnotherProgram (int interfaceNumber)
{
    return claim (interfaceNumber, anotherProgram);
}

LinuxUsbHost::Binding* LinuxUsbHost::find (int interfaceNumber)
{
    const auto it = bindings.find (interfaceNumber);
    return it != bindings.end() ? &it->second : nullptr;
}

const LinuxUsbHost::Binding* LinuxUsbHost::find (int interfaceNumber) const
{
    const auto it = bindings.find (interfaceNumber);
    return it != bindings.end() ? &it->second : nullptr;
}

int LinuxUsbHost::probe (Binding& control)
{
    if (probeWait)
        probeWait();

    // A positive count fails that many probes and then stops failing; a negative one fails every
    // probe. A failed probe returns 0 and leaves the control interface free.
    if (failingProbes != 0)
    {
        if (failingProbes > 0)
            --failingProbes;
        return 0;
    }

    Card card;
    // nextCard only grows, so a card number is never reused, even after its card goes dead.
    card.number = nextCard++;
    card.live = true;
    control.holder = Holder::soundDriver;
    control.card = card.number;

    // snd_usb_create_stream(): each streaming interface that nobody holds joins the card.
    for (auto& [number, binding] : bindings)
    {
        if (! isStreaming (binding.descriptor) || binding.holder != Holder::nobody || leftOutOfCards.count (number) > 0)
            continue;

        binding.holder = Holder::soundDriver;
        binding.card = card.number;
        card.streams.push_back (number);
    }

    cards[card.number] = card;
    if (probeRequests)
        probeRequests();
    return 1;
}

void LinuxUsbHost::letDriverGo (Binding& binding)
{
    // usb_audio_disconnect(): the control interface takes its card down with it; a streaming
    // interface, bound as unused, just goes.
    if (isControl (binding.descriptor))
        if (const auto it = cards.find (binding.card); it != cards.end())
            it->second.live = false;

    binding.holder = Holder::nobody;
    binding.card = -1;
}

//==============================================================================
int LinuxUsbHost::getDriver (int interfaceNumber, std::string& name) const
{
    const auto* binding = find (interfaceNumber);
    if (binding == nullptr || binding->holder == Holder::nobody)
        return -ENODATA;

    name = binding->holder == Holder::soundDriver ? soundDriverName : usbfsDriverName;
    return 0;
}

int LinuxUsbHost::claim (int interfaceNumber, const void* owner)
{
    auto* binding = find (interfaceNumber);
    if (binding == nullptr)
        return -ENOENT;

    // A repeated claim by the same owner succeeds; any other holder gives -EBUSY, and an unknown
    // interface -ENOENT.
    if (binding->holder == Holder::program && binding->owner == owner)
        return 0;
    if (binding->holder != Holder::nobody)
        return -EBUSY;

    binding->holder = Holder::program;
    binding->owner = owner;
    return 0;
}

int LinuxUsbHost::release (int interfaceNumber, const void* owner)
{
    auto* binding = find (interfaceNumber);
    // Only the owner that claimed may release; anything else, including a free interface, gives
    // -EINVAL.
    if (binding == nullptr || binding->holder != Holder::program || binding->owner != owner)
        return -EINVAL;

    binding->holder = Holder::nobody;
    binding->owner = nullptr;
    return 0;
}

int LinuxUsbHost::disconnectClaim (int interfaceNumber, const void* owner, unsigned flags, const std::string& driver)
{
    auto* binding = find (interfaceNumber);
    if (binding == nullptr)
        return -EINVAL;

    // With disconnectClaimIfDriver the holder's name must equal `driver`, and with
    // disconnectClaimExceptDriver it must differ. For example, a sound-driver binding with
    // IfDriver and `driver` equal to usbfsDriverName gives -EBUSY and nothing changes.
    if (binding->holder != Holder::nobody && ! (binding->holder == Holder::program && binding->owner == owner))
    {
        const std::string holderName = binding->holder == Holder::soundDriver ? soundDriverName : usbfsDriverName;
        if ((flags & disconnectClaimIfDriver) != 0 && driver != holderName)
            return -EBUSY;
        if ((flags & disconnectClaimExceptDriver) != 0 && driver == holderName)
            return -EBUSY;

        if (binding->holder == Holder::soundDriver)
            letDriverGo (*binding);
        else
            binding->holder = Holder::nobody; // usbfs unbinds another program's claim too
    }

    // Reached with the interface free or already this owner's, so the claim succeeds.
    return claim (interfaceNumber, owner);
}

int LinuxUsbHost::disconnect (int interfaceNumber)
{
    auto* binding = find (interfaceNumber);
    if (binding == nullptr)
        return -EINVAL;
    if (binding->holder == Holder::nobody)
        return -ENODATA;

    if (binding->holder == Holder::soundDriver)
        letDriverGo (*binding);
    else
        binding->holder = Holder::nobody;
    // owner is cleared on every path, including the sound driver's, where it was not set.
    binding->owner = nullptr;
    return 0;
}

int LinuxUsbHost::connect (int interfaceNumber)
{
    auto* binding = find (interfaceNumber);
    if (binding == nullptr)
        return -EINVAL;
    if (binding->holder != Holder::nobody)
        return -EBUSY;

    // device_attach(): only a control interface matches the driver, once it is loaded.
    return soundDriverLoaded && isControl (binding->descriptor) ? probe (*binding) : 0;
}

int LinuxUsbHost::checkControlRequest (uint8_t bmRequestType, uint16_t wIndex, const void* owner)
{
    // For example, 0x21 is a class request to an interface: the type bits are 0x20, not vendor,
    // and the recipient is 1, so the low byte of wIndex names the interface.
    if ((bmRequestType & requestTypeMask) == requestTypeVendor)
        return 0;

    const auto recipient = bmRequestType & recipientMask;
    if (recipient != recipientInterface && recipient != recipientEndpoint)
        return 0;

    // An endpoint's interface: the Ko40's requests never address one, so interface 0 stands in.
    const int interfaceNumber = recipient == recipientInterface ? (wIndex & 0xFF) : 0;
    if (const auto* binding = find (interfaceNumber); binding != nullptr && binding->holder == Holder::program && binding->owner == owner)
        return 0;

    // A request on an interface the owner has not claimed is counted and claims it on the spot; it
    // fails with -EBUSY when someone else holds it.
    ++unclaimedUses;
    return claim (interfaceNumber, owner);
}

void LinuxUsbHost::closed (const void* owner)
{
    // Claims are dropped without probing, so the driver does not take these interfaces back by
    // itself.
    for (auto& [number, binding] : bindings)
    {
        if (binding.holder == Holder::program && binding.owner == owner)
        {
            binding.holder = Holder::nobody;
            binding.owner = nullptr;
        }
    }
}

//==============================================================================
bool LinuxUsbHost::soundCardIsWhole() const
{
    // Each control interface needs a live card, and every streaming interface not left out must
    // sit on that same card. So two control interfaces on different cards never count as whole,
    // and neither does a device with no control interface.
    for (const auto& [number, control] : bindings)
    {
        if (! isControl (control.descriptor))
            continue;

        const auto card = cards.find (control.card);
        if (control.holder != Holder::soundDriver || card == cards.end() || ! card->second.live)
            return false;

        for (const auto& [n, stream] : bindings)
            if (isStreaming (stream.descriptor) && leftOutOfCards.count (n) == 0 && (stream.holder != Holder::soundDriver || stream.card != control.card))
                return false;
    }

    return ! cards.empty();
}

bool LinuxUsbHost::heldBySoundDriver (int interfaceNumber) const
{
    const auto* binding = find (interfaceNumber);
    return binding != nullptr && binding->holder == Holder::soundDriver;
}

const void* LinuxUsbHost::claimedBy (int interfaceNumber) const
{
    const auto* binding = find (interfaceNumber);
    return binding != nullptr && binding->holder == Holder::program ? binding->owner : nullptr;
}

std::vector<LinuxUsbHost::Card> LinuxUsbHost::getCards() const
{
    std::vector<Card> result;
    for (const auto& [number, card] : cards)
        result.push_back (card);
    return result;
}

std::string LinuxUsbHost::describe() const
{
    std::string text;
    for (const auto& [number, binding] : bindings)
    {
        // Output reads like "if0=driver(card0) if1=driver(card0) card0(live,1 streams) ", with a
        // trailing space after each entry.
        text += "if" + std::to_string (number) + "=";
        switch (binding.holder)
        {
            case Holder::nobody:
                text += "free";
                break;
            case Holder::soundDriver:
                text += "driver(card" + std::to_string (binding.card) + ")";
                break;
            case Holder::program:
                text += binding.owner == anotherProgram ? "other-program" : "program";
                break;
        }
        text += " ";
    }

    for (const auto& [number, card] : cards)
        text += "card" + std::to_string (number) + (card.live ? "(live," : "(dead,") + std::to_string (card.streams.size()) + " streams) ";
    return text;
}
