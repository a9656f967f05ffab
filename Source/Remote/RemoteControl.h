#pragma once

#include "Model/ChannelStripModel.h"
#include "Model/MonitorControllerModel.h"
#include "Model/PanelTimer.h"
#include "OscPacket.h"
#include "Persistence/SaveRestore.h"
#include "RemoteSettings.h"

#include <juce_events/juce_events.h>

#include <map>
#include <mutex>

class HalvornInterface;

/** How long the panel remembers a client and keeps a meter subscription; tests shorten them. */
struct RemoteLifetimes
{
    /** A client that has said nothing for this long is sent nothing more. */
    juce::uint32 clientMs = 60 * 1000;
    /** A meter subscription lasts this long unless the client renews it. */
    juce::uint32 meterLeaseMs = 10 * 1000;
};

/** The mix from a tablet or a script: OSC over UDP, in the panel itself.

    A thread of its own reads the socket, so nothing a client sends waits for the message thread
    or the USB traffic: it drops senders that are not allowed and the panel's own datagrams,
    counts each sender address's messages against its rate, decodes and checks them, and answers
    errors itself. Accepted changes go to the message thread coalesced, the latest value per
    address, and are made there through the models' setters, as the panel's controls make them
    (but not as steps of the undo history). Every change of the models, whatever made it, goes
    back to each client heard from in the last minute; a client may also take a short lease on
    the meters, which it renews.

    Clients are told apart by their address and port. A client that listens on another port than
    it sends from (a one-shot sender, a tablet app) names it with /ko40/reply-port. What one
    packet can make the panel send is bounded: answers of at most one datagram per message, a
    place among the clients, and one meter lease; places and leases are capped per address. */
class RemoteControl : private juce::Thread,
                      private juce::AsyncUpdater,
                      private PanelTimer,
                      private ChannelStripModel::Listener,
                      private MonitorControllerModel::Listener
{
public:
    using Settings = RemoteSettings;

    RemoteControl();
    explicit RemoteControl (RemoteLifetimes lifetimes);
    ~RemoteControl() override;

    /** Starts listening (port 0 takes any free port, for tests); false, with `error` in the
        user's words, when the port or the address cannot be had. Anything listening before
        stops first. */
    bool start (const Settings& settings, juce::String& error);
    void stop();
    bool isListening() const { return socket != nullptr; }
    int getPort() const;

    /** The connected Ko40's models, and the window, which is told when a preset has set the
        mixer (a remote load leaves the window's own part alone); while none is attached, every
        change is answered with an error. Detach before the interface goes. */
    void attach (HalvornInterface& interface, SaveRestore::Content* content);
    void detach();

    /** Messages dropped over an address's rate, and packets dropped unheard (senders not
        allowed, the panel's own). */
    int getDroppedCount() const { return dropped; }
    int getIgnoredCount() const { return ignored; }

    /** What the messages from one address, whatever port they come from, may cost in a second;
        those beyond are dropped and counted. A message costs 1, a preset's load or its list
        costlyMessageWeight. */
    static constexpr int maximumMessagesPerSecond = 300;
    static constexpr int costlyMessageWeight = 30;
    /** The clients remembered at a time, all told and from one address, and the meter leases
        one address may hold. */
    static constexpr size_t maximumClients = 32;
    static constexpr size_t maximumClientsPerAddress = 8;
    static constexpr size_t maximumSubscribersPerAddress = 4;
    /** Presets are loaded at most this often, whoever asks. */
    static constexpr juce::uint32 presetIntervalMs = 1000;
    /** The meters go to subscribers at most this often (20 a second). */
    static constexpr int meterIntervalMs = 50;
    /** The preset list is looked at again at most this often. */
    static constexpr juce::uint32 presetListIntervalMs = 1000;
    static constexpr const char* errorAddress = "/ko40/error";
    /** Asked with the number of the first name wanted (from 1), answers that number, how many
        presets there are and the names from it on that fit one datagram. */
    static constexpr const char* presetNamesAddress = "/preset/names";

private:
    struct Destination
    {
        juce::String address;
        int port = 0;
        bool operator== (const Destination& other) const { return port == other.port && address == other.address; }
    };

    struct Client
    {
        Destination sender;
        int replyPort = 0; // 0: the port it sends from
        juce::uint32 lastHeard = 0, subscribedAt = 0;
        bool subscribed = false;

        Destination replyTo() const { return { sender.address, replyPort != 0 ? replyPort : sender.port }; }
    };

    /** What one address has spent of its rate in the current second. */
    struct Budget
    {
        juce::uint32 windowStart = 0;
        int spent = 0;
    };

    struct PendingSet
    {
        double value = 0;
        Destination from;
    };

    struct Ask
    {
        Destination from;
        std::string address;
        size_t first = 0; // of the preset names
    };

    /** The preset names as last read, and what the folder looked like then. */
    struct PresetList
    {
        std::vector<std::string> names;
        std::optional<juce::String> signature;
        juce::uint32 checkedAt = 0;
    };

    void run() override;
    void received (const char* data, size_t size, const Destination& from);
    void handle (const OscPacket::Message& message, const Destination& from);
    /** Counts the message against its address's rate and remembers its sender; false when it
        is over the rate. */
    bool admit (const Destination& from, int cost);
    /** The sender's place among the clients, made when it has none; null when every place it
        could take is held by a client that must stay. */
    Client* remember (const Destination& sender, juce::uint32 time);
    Client* findClient (const Destination& sender);
    bool isLive (const Client& client, juce::uint32 time) const { return time - client.lastHeard < lifetimes.clientMs; }
    bool holdsLease (const Client& client, juce::uint32 time) const { return client.subscribed && time - client.subscribedAt < lifetimes.meterLeaseMs; }
    /** The answer to /ko40/reply-port or /ko40/meters, or an error. */
    void handleClientSetting (const OscPacket::Message& message, const Destination& from);

    void handleAsyncUpdate() override;
    void timerCallback() override;
    /** Sends the meters while a client subscribes to them, and has them read meanwhile. */
    void followMeterSubscribers (bool subscribed);
    void parameterChanged (ChannelStripModel* model, ChannelStripModel::Parameters parameter, const juce::var& value) override;
    void parameterChanged (MonitorControllerModel::Parameter parameter, const juce::var& value) override;

    void send (const Destination& to, const OscPacket::Message& message);
    /** Where a sender is answered. */
    Destination replyAddressOf (const Destination& sender);
    void sendError (const Destination& sender, const std::string& address, const std::string& reason);
    /** The control's value to every client heard from lately. */
    void sendToClients (const std::string& address);
    std::optional<OscPacket::Message> valueMessage (const std::string& address) const;
    /** The preset names from the first asked for that fit one datagram; /preset/names says first
        where they start and how many there are. */
    OscPacket::Message presetNamesMessage (const std::string& address, size_t first);
    const std::vector<std::string>& presetNames();
    /** Where each client heard from lately is answered, each place once; only the meters'
        subscribers, or all. */
    std::vector<Destination> liveClients (bool metersOnly);

    const RemoteLifetimes lifetimes;
    Settings settings;
    std::unique_ptr<juce::DatagramSocket> socket;
    /** Where the panel itself listens: what comes from there is its own. */
    Destination own;
    std::mutex sendLock;

    // The receiving thread's and the message thread's shared state.
    std::mutex clientLock;
    std::vector<Client> clients;
    std::mutex pendingLock;
    std::map<std::string, PendingSet> pendingSets;
    std::vector<Ask> pendingAsks;
    std::optional<std::pair<Destination, juce::String>> pendingPreset;
    std::atomic<int> dropped { 0 }, ignored { 0 };

    // The receiving thread's own.
    std::map<juce::String, Budget> budgets;
    size_t budgetsToPrune = maximumClients;

    // The message thread's own.
    HalvornInterface* interface = nullptr;
    SaveRestore::Content* content = nullptr;
    bool replaying = false;
    juce::uint32 lastPresetLoad = 0;
    float mixMeters[6] {};
    PresetList presetList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RemoteControl)
};
