#include "RemoteControl.h"

#include "Model/ChangeHistory.h"
#include "RemoteAddresses.h"
#include "Text/OutsideText.h"
#include "USB/HalvornInterface.h"

#include <cerrno>
#include <sys/socket.h>

namespace
{
const std::string replyPortAddress = "/ko40/reply-port";
const std::string metersAddress = "/ko40/meters";
const char* const inputMetersAddress = "/meters/inputs";
const char* const mixMetersAddress = "/meters/mixes";

// Enough for a tablet and a few scripts; a flood of new source ports pushes out the oldest.
constexpr size_t maximumClients = 32;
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

juce::uint32 now() { return juce::Time::getMillisecondCounter(); }
} // namespace

RemoteControl::RemoteControl()
    : juce::Thread ("Remote control")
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

    const auto address = newSettings.isThisComputerOnly() ? juce::String ("127.0.0.1") : newSettings.networkAddress;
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
    dropped = 0;
    ignored = 0;
    startThread();
    return true;
}

void RemoteControl::stop()
{
    stopThread (10 * pollTimeoutMs);
    cancelPendingUpdate();
    stopTimer();
    socket.reset();

    const std::scoped_lock lock (clientLock, pendingLock);
    clients.clear();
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
}

void RemoteControl::detach()
{
    if (interface == nullptr)
        return;

    interface->getMonitorControllerModel()->removeListener (this);
    for (int input = 0; input < interface->getNumChannels(); ++input)
        interface->getChannelModel ((unsigned int) input)->removeListener (this);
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
        if (admit (from))
            sendError (from, {}, error);
        return;
    }

    for (const auto& message : *messages)
        if (admit (from))
            handle (message, from);
}

RemoteControl::Client* RemoteControl::findClient (const Destination& sender)
{
    for (auto& client : clients)
        if (client.sender == sender)
            return &client;
    return nullptr;
}

bool RemoteControl::admit (const Destination& from)
{
    const auto time = now();
    bool tellOnce = false;

    {
        const std::scoped_lock lock (clientLock);
        auto* client = findClient (from);

        if (client == nullptr)
        {
            if (clients.size() >= maximumClients)
                clients.erase (std::min_element (clients.begin(), clients.end(), [] (const Client& a, const Client& b)
                                                 { return a.lastHeard < b.lastHeard; }));
            clients.push_back ({ from, 0, time, time, 0, false });
            client = &clients.back();
        }

        client->lastHeard = time;
        if (time - client->windowStart >= 1000)
        {
            client->windowStart = time;
            client->messagesInWindow = 0;
        }

        if (++client->messagesInWindow <= maximumMessagesPerSecond)
            return true;

        ++dropped;
        tellOnce = client->messagesInWindow == maximumMessagesPerSecond + 1;
    }

    if (tellOnce)
        sendError (from, {}, "more than " + std::to_string (maximumMessagesPerSecond) + " messages in a second: the rest of this second is dropped");
    return false;
}

void RemoteControl::handle (const OscPacket::Message& message, const Destination& from)
{
    const auto& arguments = message.arguments;

    if (message.address == replyPortAddress || message.address == metersAddress)
    {
        const bool isReplyPort = message.address == replyPortAddress;
        const auto value = onlyInt (arguments);

        if (! arguments.empty() && (! value || (isReplyPort ? (*value < 1 || *value > 65535) : (*value != 0 && *value != 1))))
        {
            sendError (from, message.address, isReplyPort ? "a port is a whole number from 1 to 65535" : "a switch is 0 or 1");
            return;
        }

        int answer = 0;
        bool metersChanged = false;
        Destination replyTo;
        {
            const std::scoped_lock lock (clientLock);
            auto* client = findClient (from);
            if (client == nullptr)
                return;

            if (value && isReplyPort)
                client->replyPort = *value;
            else if (value)
                metersChanged = std::exchange (client->meters, *value == 1) != (*value == 1);

            answer = isReplyPort ? client->replyTo().port : (int) client->meters;
            replyTo = client->replyTo();
        }

        // The meters' timer runs on the message thread, and only while someone listens.
        if (metersChanged)
            triggerAsyncUpdate();

        send (replyTo, { message.address, { (int32_t) answer } });
        return;
    }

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
    pendingAsks.emplace_back (from, message.address);
    triggerAsyncUpdate();
}

//==============================================================================
void RemoteControl::handleAsyncUpdate()
{
    std::map<std::string, PendingSet> sets;
    std::vector<std::pair<Destination, std::string>> asks;
    std::optional<std::pair<Destination, juce::String>> preset;
    {
        const std::scoped_lock lock (pendingLock);
        std::swap (sets, pendingSets);
        std::swap (asks, pendingAsks);
        std::swap (preset, pendingPreset);
    }

    if (liveClients (true).empty())
        stopTimer();
    else if (! isTimerRunning())
        startTimer (meterIntervalMs);

    if (interface == nullptr || ! interface->isResponding())
    {
        const std::string reason = "no Ko40 is connected";
        for (const auto& [address, set] : sets)
            sendError (set.from, address, reason);
        for (const auto& [from, address] : asks)
            sendError (from, address, reason);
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
            if (! SaveRestore (interface, content).restorePreset (preset->second))
                sendError (preset->first, RemoteAddresses::presetAddress, "no preset of that name");
        }

        for (const auto& [address, set] : sets)
            if (const auto* control = RemoteAddresses::find (address))
                control->set (*interface, set.value);
    }

    for (const auto& [from, address] : asks)
    {
        if (address == RemoteAddresses::presetAddress)
            send (replyAddressOf (from), presetNamesMessage());
        else if (const auto message = valueMessage (address))
            send (replyAddressOf (from), *message);
    }
}

void RemoteControl::timerCallback()
{
    const auto subscribers = liveClients (true);
    if (subscribers.empty())
    {
        stopTimer();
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
        if (time - client.lastHeard < clientLifetimeMs && (client.meters || ! metersOnly))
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

OscPacket::Message RemoteControl::presetNamesMessage() const
{
    OscPacket::Message message { RemoteAddresses::presetAddress, {} };
    juce::Array<juce::String> names;
    SaveRestore (interface, content).listPresets (names);
    for (const auto& name : names)
        message.arguments.emplace_back (name.toStdString());
    return message;
}
