#pragma once

#include "Model/ChannelStripModel.h"
#include "Model/MonitorControllerModel.h"
#include "OscPacket.h"
#include "Persistence/SaveRestore.h"
#include "RemoteSettings.h"

#include <juce_events/juce_events.h>

#include <map>
#include <mutex>

class HalvornInterface;

/** The mix from a tablet or a script: OSC over UDP, in the panel itself.

    A thread of its own reads the socket, so nothing a client sends waits for the message thread
    or the USB traffic: it drops senders that are not allowed, counts each client's messages
    against its rate, decodes and checks them, and answers errors itself. Accepted changes go to
    the message thread coalesced, the latest value per address, and are made there through the
    models' setters, as the panel's controls make them (but not as steps of the undo history).
    Every change of the models, whatever made it, goes back to each client heard from in the last
    minute; a client may also subscribe to the meters.

    Clients are told apart by their address and port. A client that listens on another port than
    it sends from (a one-shot sender, a tablet app) names it with /ko40/reply-port. */
class RemoteControl : private juce::Thread,
                      private juce::AsyncUpdater,
                      private juce::Timer,
                      private ChannelStripModel::Listener,
                      private MonitorControllerModel::Listener
{
public:
    using Settings = RemoteSettings;

    RemoteControl();
    ~RemoteControl() override;

    /** Starts listening (port 0 takes any free port, for tests); false, with `error` in the
        user's words, when the port cannot be had. Anything listening before stops first. */
    bool start (const Settings& settings, juce::String& error);
    void stop();
    bool isListening() const { return socket != nullptr; }
    int getPort() const;

    /** The connected Ko40's models, and the window whose part of a preset is applied with it;
        while none is attached, every change is answered with an error. Detach before the
        interface goes. */
    void attach (HalvornInterface& interface, SaveRestore::Content* content);
    void detach();

    /** Messages dropped over a client's rate, and packets from senders not allowed. */
    int getDroppedCount() const { return dropped; }
    int getIgnoredCount() const { return ignored; }

    /** Messages a client may send in a second; those beyond are dropped and counted. */
    static constexpr int maximumMessagesPerSecond = 300;
    /** A client that has said nothing for this long is sent nothing more. */
    static constexpr juce::uint32 clientLifetimeMs = 60 * 1000;
    /** Presets are loaded at most this often, whoever asks. */
    static constexpr juce::uint32 presetIntervalMs = 1000;
    /** The meters go to subscribers at most this often (20 a second). */
    static constexpr int meterIntervalMs = 50;
    static constexpr const char* errorAddress = "/ko40/error";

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
        juce::uint32 lastHeard = 0, windowStart = 0;
        int messagesInWindow = 0;
        bool meters = false;

        Destination replyTo() const { return { sender.address, replyPort != 0 ? replyPort : sender.port }; }
    };

    struct PendingSet
    {
        double value = 0;
        Destination from;
    };

    void run() override;
    void received (const char* data, size_t size, const Destination& from);
    void handle (const OscPacket::Message& message, const Destination& from);
    /** Counts the message against its client's rate; false when it is over. */
    bool admit (const Destination& from);
    Client* findClient (const Destination& sender);

    void handleAsyncUpdate() override;
    void timerCallback() override;
    void parameterChanged (ChannelStripModel* model, ChannelStripModel::Parameters parameter, const juce::var& value) override;
    void parameterChanged (MonitorControllerModel::Parameter parameter, const juce::var& value) override;

    void send (const Destination& to, const OscPacket::Message& message);
    /** Where a sender is answered. */
    Destination replyAddressOf (const Destination& sender);
    void sendError (const Destination& sender, const std::string& address, const std::string& reason);
    /** The control's value to every client heard from lately. */
    void sendToClients (const std::string& address);
    std::optional<OscPacket::Message> valueMessage (const std::string& address) const;
    OscPacket::Message presetNamesMessage() const;
    /** Where each client heard from lately is answered; only the meters' subscribers, or all. */
    std::vector<Destination> liveClients (bool metersOnly);

    Settings settings;
    std::unique_ptr<juce::DatagramSocket> socket;
    std::mutex sendLock;

    // The receiving thread's and the message thread's shared state.
    std::mutex clientLock;
    std::vector<Client> clients;
    std::mutex pendingLock;
    std::map<std::string, PendingSet> pendingSets;
    std::vector<std::pair<Destination, std::string>> pendingAsks;
    std::optional<std::pair<Destination, juce::String>> pendingPreset;
    std::atomic<int> dropped { 0 }, ignored { 0 };

    // The message thread's own.
    HalvornInterface* interface = nullptr;
    SaveRestore::Content* content = nullptr;
    bool replaying = false;
    juce::uint32 lastPresetLoad = 0;
    float mixMeters[6] {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RemoteControl)
};
