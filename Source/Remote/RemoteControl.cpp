#include "RemoteControl.h"

#include "Model/ChangeHistory.h"
#include "RemoteAddresses.h"
#include "Text/OutsideText.h"
#include "USB/HalvornInterface.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace
{
const std::string replyPortAddress = "/ko40/reply-port";
const std::string metersAddress = "/ko40/meters";
const char* const inputMetersAddress = "/meters/inputs";
const char* const mixMetersAddress = "/meters/mixes";

constexpr size_t maximumPendingAsks = 256;
// Larger than any datagram, so that one too large for the decoder is seen whole and refused.
constexpr int receiveBufferSize = 65536;
// How long the thread waits for a packet before it looks whether it should stop.
constexpr int pollTimeoutMs = 100;

std::optional<int32_t> onlyInt (const std::vector<OscPacket::Argument>& arguments)
{
    if (arguments.size() != 1)
        return std::nullopt;
    if (const auto* i = std::get_if<int32_t> (&arguments.front()))
        return *i;
    return std::nullopt;
}

/** What the panel only ever sends. Taken as requests, each would be answered with an error,
    which a panel that hears itself, or another panel, would answer again, for good. */
bool isOutputOnly (const std::string& address)
{
    return address == RemoteControl::errorAddress || address == inputMetersAddress || address == mixMetersAddress;
}

/** A preset's load or its list reads files; everything else is a look-up. */
int costOf (const OscPacket::Message& message)
{
    return message.address == RemoteAddresses::presetAddress || message.address == RemoteControl::presetNamesAddress ? RemoteControl::costlyMessageWeight : 1;
}

/** The bytes an OSC string of this length takes: its NUL, padded to four. */
size_t paddedSize (size_t length) { return (length / 4 + 1) * 4; }

/** Changes when a preset file is added, removed, renamed or written, without reading one. */
juce::String folderSignature (const juce::File& folder)
{
    juce::String signature;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        signature << entry.getFile().getFullPathName() << ' ' << entry.getFileSize() << ' ' << entry.getModificationTime().toMilliseconds() << '\n';
    return signature;
}

/** A remote load sets the mixer: where the window is, its zoom and the inputs it shows stay the
    user's. The window still hears that the mixer was set, to show linked pairs as such. */
class MixerOnly : public SaveRestore::Content
{
public:
    explicit MixerOnly (SaveRestore::Content& windowToTell)
        : window (windowToTell)
    {
    }

    void serialiseSettings (juce::XmlElement*) override {}
    void restoreSerialisedSettings (juce::XmlElement) override {}
    void deviceSettingsRestored() override { window.deviceSettingsRestored(); }

private:
    SaveRestore::Content& window;
};

juce::uint32 now() { return juce::Time::getMillisecondCounter(); }
} // namespace

RemoteControl::RemoteControl()
    : RemoteControl (RemoteLifetimes())
{
}

RemoteControl::RemoteControl (RemoteLifetimes newLifetimes)
    : juce::Thread ("Remote control")
    , PanelTimer (Stage::showing) // the meters just read
    , lifetimes (newLifetimes)
{
}

RemoteControl::~RemoteControl()
{
    stop();
    detach();
}

//==============================================================================
bool RemoteControl::start (const Settings& newSettings, juce::String& error)
{
    stop();

    // JUCE binds with inet_addr, which reads "010.0.0.1" as octal; and a setting edited by hand
    // could name every interface (0.0.0.0), a broadcast or a multicast group.
    const auto address = newSettings.isThisComputerOnly() ? juce::String ("127.0.0.1") : RemoteSettings::canonicalIPv4Address (newSettings.networkAddress);
    if (! newSettings.isThisComputerOnly() && ! juce::IPAddress::getAllAddresses (false).contains (juce::IPAddress (address)))
    {
        error = juce::translate ("The panel cannot listen on") + " " + newSettings.networkAddress + ": " + juce::translate ("it is not an address of this computer.");
        return false;
    }

    auto newSocket = std::make_unique<juce::DatagramSocket> (false);

    // JUCE marks its sockets reusable, which on Linux lets a second UDP socket share a port that
    // is in use: the panel would then hear only part of the traffic, or none.
    const int reuse = 0;
    setsockopt (newSocket->getRawSocketHandle(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof (reuse));

    errno = 0;
    if (! newSocket->bindToPort (newSettings.port, address))
    {
        error = errno == EADDRINUSE ? juce::translate ("Port") + " " + juce::String (newSettings.port) + " " + juce::translate ("is in use by another program.")
                                    : juce::translate ("The panel cannot listen on") + " " + address + " " + juce::translate ("port") + " " + juce::String (newSettings.port) + ".";
        return false;
    }

    // Senders are named without leading zeros, however the user wrote them.
    settings = newSettings;
    for (auto& sender : settings.allowed)
        sender = RemoteSettings::canonicalIPv4Address (sender);
    socket = std::move (newSocket);
    own = { address, socket->getBoundPort() };
    dropped = 0;
    ignored = 0;
    startThread();
    return true;
}

void RemoteControl::stop()
{
    stopThread (10 * pollTimeoutMs);
    cancelPendingUpdate();
    followMeterSubscribers (false);
    socket.reset();

    const std::scoped_lock lock (clientLock, pendingLock);
    clients.clear();
    budgets.clear();
    budgetsToPrune = maximumClients;
    pendingSets.clear();
    pendingAsks.clear();
    pendingPreset.reset();
}

int RemoteControl::getPort() const
{
    return socket != nullptr ? socket->getBoundPort() : -1;
}

void RemoteControl::attach (HalvornInterface& newInterface, SaveRestore::Content* newContent)
{
    detach();
    interface = &newInterface;
    content = newContent;

    // The models replay their state to a new listener: nothing has changed, nothing is sent.
    const juce::ScopedValueSetter<bool> quiet (replaying, true);
    for (int input = 0; input < interface->getNumChannels(); ++input)
        interface->getChannelModel ((unsigned int) input)->addListener (this);
    interface->getMonitorControllerModel()->addListener (this);
    interface->setMetersSubscribed (isTimerRunning());
}

void RemoteControl::detach()
{
    if (interface == nullptr)
        return;

    interface->getMonitorControllerModel()->removeListener (this);
    for (int input = 0; input < interface->getNumChannels(); ++input)
        interface->getChannelModel ((unsigned int) input)->removeListener (this);
    interface->setMetersSubscribed (false);
    interface = nullptr;
    content = nullptr;
}

//==============================================================================
void RemoteControl::run()
{
    juce::HeapBlock<char> buffer (receiveBufferSize);

    while (! threadShouldExit())
    {
        if (socket->waitUntilReady (true, pollTimeoutMs) != 1)
            continue;

        Destination from;
        const auto size = socket->read (buffer.getData(), receiveBufferSize, false, from.address, from.port);
        if (size >= 0)
            received (buffer.getData(), (size_t) size, from);
    }
}

void RemoteControl::received (const char* data, size_t size, const Destination& from)
{
    // The panel's own answer come back, or a packet forged to look so: answered, it would come
    // back again, for good.
    if (from == own)
    {
        ++ignored;
        return;
    }

    // A stranger is told nothing, not even that the panel is here.
    if (! settings.isThisComputerOnly() && ! settings.allowed.contains (from.address))
    {
        ++ignored;
        return;
    }

    std::string error;
    const auto messages = OscPacket::decode (data, size, error);
    if (! messages)
    {
        if (admit (from, 1))
            sendError (from, {}, error);
        return;
    }

    for (const auto& message : *messages)
        if (admit (from, costOf (message)))
            handle (message, from);
}

RemoteControl::Client* RemoteControl::findClient (const Destination& sender)
{
    for (auto& client : clients)
        if (client.sender == sender)
            return &client;
    return nullptr;
}

RemoteControl::Client* RemoteControl::remember (const Destination& sender, juce::uint32 time)
{
    if (auto* client = findClient (sender))
    {
        client->lastHeard = time;
        return client;
    }

    clients.erase (std::remove_if (clients.begin(), clients.end(), [&] (const Client& c)
                                   { return ! isLive (c, time); }),
                   clients.end());

    // A one-shot sender may push out another like it, never a client that is listening: one
    // that named a reply port or holds the meters.
    const auto fromTheSameAddress = (size_t) std::count_if (clients.begin(), clients.end(), [&] (const Client& c)
                                                            { return c.sender.address == sender.address; });
    if (fromTheSameAddress >= maximumClientsPerAddress || clients.size() >= maximumClients)
    {
        const bool withinTheAddress = fromTheSameAddress >= maximumClientsPerAddress;
        auto oldest = clients.end();
        for (auto it = clients.begin(); it != clients.end(); ++it)
            if ((! withinTheAddress || it->sender.address == sender.address) && it->replyPort == 0 && ! holdsLease (*it, time)
                && (oldest == clients.end() || it->lastHeard < oldest->lastHeard))
                oldest = it;

        if (oldest == clients.end())
            return nullptr;
        clients.erase (oldest);
    }

    clients.push_back ({ sender, 0, time, 0, false });
    return &clients.back();
}

bool RemoteControl::admit (const Destination& from, int cost)
{
    const auto time = now();

    // One budget for an address, whatever ports it sends from. Those of addresses not heard
    // from this second go whenever the table has doubled, so that a flood of new addresses
    // (anyone on this computer has all of 127/8) costs a look at each only now and then.
    if (budgets.size() >= budgetsToPrune)
    {
        for (auto it = budgets.begin(); it != budgets.end();)
            it = time - it->second.windowStart >= 1000 ? budgets.erase (it) : std::next (it);
        budgetsToPrune = std::max ((size_t) maximumClients, 2 * budgets.size());
    }

    auto& budget = budgets[from.address];
    if (time - budget.windowStart >= 1000)
        budget = { time, 0 };

    const bool wasWithin = budget.spent <= maximumMessagesPerSecond;
    budget.spent += cost;

    if (budget.spent <= maximumMessagesPerSecond)
    {
        const std::scoped_lock lock (clientLock);
        remember (from, time);
        return true;
    }

    ++dropped;
    if (wasWithin)
        sendError (from, {}, "more than " + std::to_string (maximumMessagesPerSecond) + " messages in a second from this address (a preset's load or list counts " + std::to_string (costlyMessageWeight) + "): the rest of this second is dropped");
    return false;
}

void RemoteControl::handleClientSetting (const OscPacket::Message& message, const Destination& from)
{
    const bool isReplyPort = message.address == replyPortAddress;
    const auto value = onlyInt (message.arguments);

    if (! message.arguments.empty() && (! value || (isReplyPort ? (*value < 1 || *value > 65535) : (*value != 0 && *value != 1))))
    {
        sendError (from, message.address, isReplyPort ? "a port is a whole number from 1 to 65535" : "a switch is 0 or 1");
        return;
    }

    if (isReplyPort && value && Destination { from.address, *value } == own)
    {
        sendError (from, message.address, "that is the panel's own port");
        return;
    }

    const auto time = now();
    std::string refusal;
    int answer = 0;
    bool subscribed = false, changed = true;
    Destination replyTo;
    {
        const std::scoped_lock lock (clientLock);

        if (findClient (from) != nullptr && isReplyPort && value)
        {
            // A port is answered once: the latest client to name it has it (oscsendfile run
            // again with the same oscdump).
            clients.erase (std::remove_if (clients.begin(), clients.end(), [&] (const Client& c)
                                           { return c.sender.address == from.address && c.replyPort == *value && ! (c.sender == from); }),
                           clients.end());
        }

        auto* client = findClient (from);
        const auto leases = (size_t) std::count_if (clients.begin(), clients.end(), [&] (const Client& c)
                                                    { return c.sender.address == from.address && holdsLease (c, time); });

        if (client == nullptr)
            refusal = "every place for a client is taken by one that listens";
        else if (isReplyPort && value)
            changed = std::exchange (client->replyPort, *value) != *value;
        else if (value == 1 && ! holdsLease (*client, time) && leases >= maximumSubscribersPerAddress)
            refusal = "at most " + std::to_string (maximumSubscribersPerAddress) + " meter subscriptions from one address";
        else if (value)
        {
            changed = holdsLease (*client, time) != (*value == 1);
            client->subscribed = *value == 1;
            client->subscribedAt = time;
            subscribed = client->subscribed;
        }

        if (client != nullptr)
        {
            answer = isReplyPort ? client->replyTo().port : (int) holdsLease (*client, time);
            replyTo = client->replyTo();
        }
    }

    if (! refusal.empty())
    {
        sendError (from, message.address, refusal);
        return;
    }

    // The meters' timer runs on the message thread, and only while someone holds a lease.
    if (subscribed)
        triggerAsyncUpdate();

    // A renewal, or the port it has, is not answered, as a set that changes nothing is not: the
    // answer is a request to a panel that gets it.
    if (changed)
        send (replyTo, { message.address, { (int32_t) answer } });
}

void RemoteControl::handle (const OscPacket::Message& message, const Destination& from)
{
    const auto& arguments = message.arguments;

    // Dropped without an answer: an error about an error would start the same loop.
    if (isOutputOnly (message.address))
        return;

    if (message.address == replyPortAddress || message.address == metersAddress)
    {
        handleClientSetting (message, from);
        return;
    }

    size_t firstName = 0;

    if (message.address == RemoteAddresses::presetAddress)
    {
        if (! arguments.empty())
        {
            const auto* name = arguments.size() == 1 ? std::get_if<std::string> (&arguments.front()) : nullptr;
            if (name == nullptr || ! OutsideText::isValidUtf8 (*name) || ! SaveRestore::isValidPresetName (juce::String::fromUTF8 (name->data(), (int) name->size())))
            {
                sendError (from, message.address, "takes a preset's name: 1 to " + std::to_string (SaveRestore::maximumPresetNameLength) + " characters");
                return;
            }

            const std::scoped_lock lock (pendingLock);
            pendingPreset = { from, juce::String::fromUTF8 (name->data(), (int) name->size()) };
            triggerAsyncUpdate();
            return;
        }
    }
    else if (message.address == presetNamesAddress)
    {
        const auto first = onlyInt (arguments);
        if (! arguments.empty() && (! first || *first < 1))
        {
            sendError (from, message.address, "takes the number of the first name wanted, from 1");
            return;
        }
        firstName = first ? (size_t) *first - 1 : 0;
    }
    else if (const auto* control = RemoteAddresses::find (message.address))
    {
        if (! arguments.empty())
        {
            std::string error;
            const auto value = RemoteAddresses::checkValue (*control, arguments, error);
            if (! value)
            {
                sendError (from, message.address, error);
                return;
            }

            const std::scoped_lock lock (pendingLock);
            pendingSets[message.address] = { *value, from };
            triggerAsyncUpdate();
            return;
        }
    }
    else
    {
        sendError (from, message.address, "no such address");
        return;
    }

    // Asked: the models are the message thread's to read.
    const std::scoped_lock lock (pendingLock);
    if (pendingAsks.size() >= maximumPendingAsks)
    {
        ++dropped;
        return;
    }
    pendingAsks.push_back ({ from, message.address, firstName });
    triggerAsyncUpdate();
}

//==============================================================================
void RemoteControl::handleAsyncUpdate()
{
    std::map<std::string, PendingSet> sets;
    std::vector<Ask> asks;
    std::optional<std::pair<Destination, juce::String>> preset;
    {
        const std::scoped_lock lock (pendingLock);
        std::swap (sets, pendingSets);
        std::swap (asks, pendingAsks);
        std::swap (preset, pendingPreset);
    }

    followMeterSubscribers (! liveClients (true).empty());

    if (interface == nullptr || ! interface->isResponding())
    {
        const std::string reason = "no Ko40 is connected";
        for (const auto& [address, set] : sets)
            sendError (set.from, address, reason);
        for (const auto& ask : asks)
            sendError (ask.from, ask.address, reason);
        if (preset)
            sendError (preset->first, RemoteAddresses::presetAddress, reason);
        return;
    }

    {
        const ChangeHistory::OutsideChange outside;

        // A preset first: single changes that came with it are newer. A load rewrites the whole
        // set-up, so a client asking for one after another would keep the Ko40 busy.
        if (preset && lastPresetLoad != 0 && now() - lastPresetLoad < presetIntervalMs)
        {
            sendError (preset->first, RemoteAddresses::presetAddress, "one preset a second at most");
        }
        else if (preset)
        {
            lastPresetLoad = now();
            std::optional<MixerOnly> mixerOnly;
            if (content != nullptr)
                mixerOnly.emplace (*content);
            if (! SaveRestore (interface, mixerOnly ? &*mixerOnly : nullptr).restorePreset (preset->second))
                sendError (preset->first, RemoteAddresses::presetAddress, "no preset of that name");
        }

        // A set that changes nothing is not made, and so not sent: two panels, or a panel and a
        // client that sends back what it gets, would set each other for good.
        for (const auto& [address, set] : sets)
            if (const auto* control = RemoteAddresses::find (address); control != nullptr && control->get (*interface) != set.value)
                control->set (*interface, set.value);
    }

    for (const auto& ask : asks)
    {
        if (ask.address == RemoteAddresses::presetAddress || ask.address == presetNamesAddress)
            send (replyAddressOf (ask.from), presetNamesMessage (ask.address, ask.first));
        else if (const auto message = valueMessage (ask.address))
            send (replyAddressOf (ask.from), *message);
    }
}

void RemoteControl::followMeterSubscribers (bool subscribed)
{
    if (! subscribed)
        stopTimer();
    else if (! isTimerRunning())
        startTimer (meterIntervalMs);

    if (interface != nullptr)
        interface->setMetersSubscribed (subscribed);
}

void RemoteControl::timerCallback()
{
    const auto subscribers = liveClients (true);
    if (subscribers.empty())
    {
        followMeterSubscribers (false);
        return;
    }

    if (interface == nullptr)
        return;

    OscPacket::Message inputs { inputMetersAddress, {} };
    for (int input = 0; input < interface->getNumChannels(); ++input)
        inputs.arguments.emplace_back ((float) interface->getChannelModel ((unsigned int) input)->getMeterValue());

    OscPacket::Message mixes { mixMetersAddress, {} };
    for (const auto level : mixMeters)
        mixes.arguments.emplace_back (level);

    for (const auto& to : subscribers)
    {
        send (to, inputs);
        send (to, mixes);
    }
}

void RemoteControl::parameterChanged (ChannelStripModel* model, ChannelStripModel::Parameters parameter, const juce::var&)
{
    // The meters change twenty times a second on every input: they go to subscribers on the
    // meter clock, and nothing is looked up while nobody can listen.
    if (replaying || interface == nullptr || ! isListening() || parameter == ChannelStripModel::MeterValue)
        return;

    for (int input = 0; input < interface->getNumChannels(); ++input)
    {
        if (interface->getChannelModel ((unsigned int) input) == model)
        {
            sendToClients (RemoteAddresses::addressOf ((unsigned int) input, parameter));
            return;
        }
    }
}

void RemoteControl::parameterChanged (MonitorControllerModel::Parameter parameter, const juce::var& value)
{
    if (parameter >= MonitorControllerModel::MainMeterLeft && parameter <= MonitorControllerModel::Cue2MeterRight)
    {
        mixMeters[parameter - MonitorControllerModel::MainMeterLeft] = (float) (double) value;
        return;
    }

    if (replaying || interface == nullptr || ! isListening())
        return;

    sendToClients (RemoteAddresses::addressOf (parameter));
}

//==============================================================================
std::vector<RemoteControl::Destination> RemoteControl::liveClients (bool metersOnly)
{
    const auto time = now();
    std::vector<Destination> result;

    const std::scoped_lock lock (clientLock);
    for (const auto& client : clients)
        if (isLive (client, time) && (! metersOnly || holdsLease (client, time)) && std::find (result.begin(), result.end(), client.replyTo()) == result.end())
            result.push_back (client.replyTo());
    return result;
}

void RemoteControl::send (const Destination& to, const OscPacket::Message& message)
{
    const auto packet = OscPacket::encode (message);

    // The socket does not block: a client that reads too slowly loses packets, and the
    // sender, here or on the message thread, goes on at once.
    const std::scoped_lock lock (sendLock);
    if (socket != nullptr)
        socket->write (to.address, to.port, packet.data(), (int) packet.size());
}

RemoteControl::Destination RemoteControl::replyAddressOf (const Destination& sender)
{
    const std::scoped_lock lock (clientLock);
    if (const auto* client = findClient (sender))
        return client->replyTo();
    return sender;
}

void RemoteControl::sendError (const Destination& sender, const std::string& address, const std::string& reason)
{
    send (replyAddressOf (sender), { errorAddress, { address, reason } });
}

void RemoteControl::sendToClients (const std::string& address)
{
    if (const auto message = valueMessage (address))
        for (const auto& to : liveClients (false))
            send (to, *message);
}

std::optional<OscPacket::Message> RemoteControl::valueMessage (const std::string& address) const
{
    const auto* control = RemoteAddresses::find (address);
    if (control == nullptr || interface == nullptr)
        return std::nullopt;
    return OscPacket::Message { address, { RemoteAddresses::argumentFor (*control, control->get (*interface)) } };
}

OscPacket::Message RemoteControl::presetNamesMessage (const std::string& address, size_t first)
{
    const auto& names = presetNames();
    OscPacket::Message message { address, {} };
    if (address == presetNamesAddress)
        message.arguments = { (int32_t) first + 1, (int32_t) names.size() };

    // The address, the type tags with their comma, and the two numbers.
    auto size = paddedSize (address.size()) + paddedSize (1 + message.arguments.size()) + 4 * message.arguments.size();

    for (auto i = first; i < names.size(); ++i)
    {
        const auto withName = size - paddedSize (1 + message.arguments.size()) + paddedSize (2 + message.arguments.size()) + paddedSize (names[i].size());
        if (withName > OscPacket::maximumSize)
            break;
        message.arguments.emplace_back (names[i]);
        size = withName;
    }

    return message;
}

const std::vector<std::string>& RemoteControl::presetNames()
{
    // Asked for again and again, the list is read once and looked at again when the folder has
    // changed, at most once a second.
    const auto time = now();
    if (presetList.signature && time - presetList.checkedAt < presetListIntervalMs)
        return presetList.names;

    const SaveRestore presets (interface, content);
    auto signature = folderSignature (presets.getPresetFolder());
    presetList.checkedAt = time;
    if (signature == presetList.signature)
        return presetList.names;

    juce::Array<juce::String> names;
    presets.listPresets (names);
    presetList.names.clear();
    for (const auto& name : names)
        presetList.names.push_back (name.toStdString());
    presetList.signature = std::move (signature);
    return presetList.names;
}
