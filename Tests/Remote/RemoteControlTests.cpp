/*
 * Exercises the OSC remote control end to end over loopback UDP. RemoteTest starts a RemoteControl
 * on a system-chosen port and attaches it to the connected interface on a virtual Ko40. OscClient
 * objects or bare datagram sockets then send messages and read the feedback, while the fixture's
 * wire records show what reached the device. Every remote message goes through the channel and
 * monitor models, so tests check model values, device writes, undo history and the answers
 * together. RemotePanelTest instead starts the whole WindowManager with a command-line port, and
 * checks what the window, the dialog and the saved preferences show.
 */
#include "InterfaceFixture.h"
#include "OpenMessages.h"
#include "OscClient.h"
#include "PanelFixture.h"
#include "TestHelpers.h"

#include "App/Commands.h"
#include "App/ConsoleWindow.h"
#include "App/MessageBoxes.h"
#include "App/WindowContent.h"
#include "App/WindowManager.h"
#include "App/Zoom.h"
#include "GUI/Dialogs/RemoteControlDialogue.h"
#include "GUI/Strips/ChannelStripContainer.h"
#include "GUI/Strips/Ko40MonoChannelComponent.h"
#include "Model/ChangeHistory.h"
#include "Persistence/PanelPreferences.h"
#include "Persistence/SaveRestore.h"
#include "Remote/RemoteAddresses.h"
#include "Remote/RemoteControl.h"
#include "USB/MonitorControllerRequests.h"
#include "USB/UsbMixer.h"

#include <gtest/gtest.h>

namespace
{
/** The remote control on loopback, attached to a connected interface on a virtual Ko40. */
class RemoteTest : public InterfaceTest
{
protected:
    void SetUp() override
    {
        // Listening starts before the interface is attached. Every test then reads the chosen port
        // from remote.getPort().
        InterfaceTest::SetUp();
        listen ({});
        remote.attach (*interface, nullptr);
    }

    void TearDown() override
    {
        // The control is stopped and detached before the base class tears the interface down, so
        // it is no longer attached when the interface goes.
        remote.stop();
        remote.detach();
        InterfaceTest::TearDown();
    }

    void listen (const RemoteControl::Settings& base) { listen (remote, base); }

    static void listen (RemoteControl& control, const RemoteControl::Settings& base)
    {
        // The copy forces enabled and port 0 whatever base holds; the network address and allowed
        // list come from base. Inside this void helper, ASSERT_TRUE returns only from the helper:
        // it marks the test failed, and the caller goes on.
        auto settings = base;
        settings.enabled = true;
        settings.port = 0;
        juce::String error;
        ASSERT_TRUE (control.start (settings, error)) << error;
    }

    /** Whether meters come to this client within half a second from now. */
    static bool metersCome (OscClient& client)
    {
        // Taking the count first means only meter messages that arrive after this call count.
        const auto before = client.count ("/meters/inputs");
        return TestHelpers::pumpUntil ([&]
                                       { return client.count ("/meters/inputs") > before; },
                                       500);
    }

    /** The error the panel answered for this address, if one came. */
    static std::optional<juce::String> errorFor (OscClient& client, const juce::String& address)
    {
        // Matches only an error whose first argument names this address. An empty address matches
        // the errors for packets that carry no address. waitFor gives up after 20 s, and a reply
        // without exactly two arguments also yields nullopt.
        const auto reply = client.waitFor (RemoteControl::errorAddress, [&] (const juce::OSCArgument& a)
                                           { return a.isString() && a.getString() == address; });
        if (! reply || reply->size() != 2)
            return std::nullopt;
        return (*reply)[1].getString();
    }

    static float numberOf (const juce::OSCArgument& argument)
    {
        // Values may come back as float32 or int32. Anything else becomes NaN, which equals
        // nothing, so a comparison against an argument of the wrong kind fails.
        return argument.isFloat32() ? argument.getFloat32() : argument.isInt32() ? (float) argument.getInt32()
                                                                                 : std::numeric_limits<float>::quiet_NaN();
    }

    RemoteControl remote;
};

/** A value inside every range a control of this kind has, and not the one it holds now (setting
    one side of a linked pair has set the other already). Each is exact as a float. */
double testValueFor (const RemoteAddresses::Control& control, double now)
{
    // A level at -6 gives -7, and any other level gives -6. A pan at 0.25 gives 0.375. A switch at
    // 1 gives 0, and any other switch gives 1.
    switch (control.kind)
    {
        case RemoteAddresses::Control::Kind::level:
            return now == -6.0 ? -7.0 : -6.0;
        case RemoteAddresses::Control::Kind::pan:
            return now == 0.25 ? 0.375 : 0.25;
        case RemoteAddresses::Control::Kind::onOff:
            break;
    }
    return now == 1.0 ? 0.0 : 1.0;
}
} // namespace

TEST_F (RemoteTest, EveryAddressSetsThroughTheModelsAndAnswersWhenAsked)
{
    OscClient client (remote.getPort());

    for (const auto& address : RemoteAddresses::getAddresses())
    {
        SCOPED_TRACE (address);
        const auto* control = RemoteAddresses::find (address);
        // find is expected to know every address that getAddresses lists.
        const auto value = testValueFor (*control, control->get (*interface));

        // Clearing first stops waitFor from matching feedback left by the previous address.
        client.received.clear();
        ASSERT_TRUE (client.send (juce::OSCMessage (juce::OSCAddressPattern (address), (float) value)));
        // The change comes back as every client's feedback.
        ASSERT_TRUE (client.waitFor (address, [&] (const juce::OSCArgument& a)
                                     { return numberOf (a) == (float) value; }));
        // The model must hold exactly the sent value, with nothing rounded on the way.
        EXPECT_EQ (control->get (*interface), value);

        client.received.clear();
        // A message with no arguments asks for the value; the answer carries that one value.
        ASSERT_TRUE (client.send (juce::OSCMessage (juce::OSCAddressPattern (address))));
        const auto answer = client.waitFor (address);
        ASSERT_TRUE (answer && answer->size() == 1);
        EXPECT_EQ (numberOf ((*answer)[0]), (float) value);
    }
}

TEST_F (RemoteTest, ALevelIsWrittenToTheDeviceAsThePanelsFaderWritesIt)
{
    OscClient client (remote.getPort());
    double left = 0, right = 0;
    // The panel's own fader calculation, for -12 dB at centre pan 0.5, gives the two node levels
    // the remote write must match.
    ChannelStripModel::calculateNodeLevels (-12.0, 0.5, left, right);
    const struct
    {
        const char* address;
        float value;
        std::vector<std::string> records;
    } cases[] = {
        { "/input/1/cue2/level", -12.0f, { nodeRecord (4, 0, left), nodeRecord (5, 0, right) } },
        { "/monitor/dim", 1.0f, { monitorRecord (MC_DIM, { 1 }) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        clearWire();
        client.send (juce::OSCMessage (juce::OSCAddressPattern (c.address), c.value));
        ASSERT_TRUE (client.waitFor (c.address));
        const auto written = writes();
        EXPECT_FALSE (written.empty());
        // Each expected record must appear somewhere among the writes; other records may come with
        // it.
        for (const auto& record : c.records)
            EXPECT_NE (std::find (written.begin(), written.end(), record), written.end()) << record;
    }
}

TEST_F (RemoteTest, ALinkedPairTakesOnBothSidesWhatItsStereoStripShowsOnce)
{
    OscClient client (remote.getPort());
    using Read = double (*) (const ChannelStripModel&);
    // Plain function pointers let each case row pick which model value it reads.
    const Read volume = [] (const ChannelStripModel& m)
    { return m.getVolumeDB(); };
    const Read cue1 = [] (const ChannelStripModel& m)
    { return m.getCue1VolDB(); };
    const Read cut = [] (const ChannelStripModel& m)
    { return m.getCut() ? 1.0 : 0.0; };
    const Read pan = [] (const ChannelStripModel& m)
    { return m.getPan(); };

    // DAW 1+2 (inputs 11 and 12) start linked; Mic 1 and Mic 2 do not.
    const struct
    {
        const char* address;
        float value;
        unsigned int input, partner;
        bool partnerFollows;
        Read read;
    } cases[] = {
        { "/input/12/level", -10.0f, 11, 10, true, volume },
        { "/input/11/cue1/level", -20.0f, 10, 11, true, cue1 },
        { "/input/12/cut", 1.0f, 11, 10, true, cut },
        { "/input/12/pan", 0.25f, 11, 10, false, pan }, // each side of a pair has its own pan
        { "/input/2/level", -10.0f, 1, 0, false, volume },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        // channel() counts from zero while addresses count from one, so /input/12 is channel 11.
        // The partner is read before sending, so a partner that does not follow must be left
        // unchanged.
        const auto partnerBefore = c.read (channel (c.partner));
        client.send (juce::OSCMessage (juce::OSCAddressPattern (c.address), c.value));
        ASSERT_TRUE (client.waitFor (c.address));
        EXPECT_EQ (c.read (channel (c.input)), c.value);
        EXPECT_EQ (c.read (channel (c.partner)), c.partnerFollows ? (double) c.value : partnerBefore);
    }
}

TEST_F (RemoteTest, ChangesFromThePanelAndFromTheKo40sButtonsAreSentToClients)
{
    OscClient client (remote.getPort());
    // A client is one that has talked to the panel.
    client.send (juce::OSCMessage ("/monitor/dim"));
    ASSERT_TRUE (client.waitFor ("/monitor/dim"));

    client.received.clear();
    // Set on the model directly, not over OSC; channel 4 is the address /input/5.
    channel (4).setCue1Pan (0.75);
    const auto pan = client.waitFor ("/input/5/cue1/pan");
    ASSERT_TRUE (pan);
    EXPECT_EQ (numberOf ((*pan)[0]), 0.75f);

    client.received.clear();
    // A press on the device's own button must reach clients the same way a screen change does.
    device->pressButton (VirtualKo40::Button::dim);
    const auto dim = client.waitFor ("/monitor/dim");
    ASSERT_TRUE (dim);
    EXPECT_EQ (numberOf ((*dim)[0]), 1.0f);
}

TEST_F (RemoteTest, RemoteChangesAreNotStepsOfTheUndoHistory)
{
    ChangeHistory history (*interface);
    OscClient client (remote.getPort());

    channel (0).setVolumeDB (-20.0);
    // Closing the step makes the panel's fader move a named undo step of its own.
    history.closeStep();
    ASSERT_EQ (history.getUndoName(), "Mic 1 Fader");

    // This change comes in over OSC, on Mic 2.
    client.send (juce::OSCMessage ("/input/2/level", -30.0f));
    ASSERT_TRUE (client.waitFor ("/input/2/level"));
    history.closeStep();

    // The panel's own change is still the step to undo; the remote one stays as it is.
    EXPECT_EQ (history.getUndoName(), "Mic 1 Fader");
    // Undo takes Mic 1 back to -128, its starting value. The remote level on Mic 2 stays at -30,
    // and nothing else is left to undo.
    ASSERT_TRUE (history.undo());
    EXPECT_EQ (channel (0).getVolumeDB(), -128.0);
    EXPECT_EQ (channel (1).getVolumeDB(), -30.0);
    EXPECT_FALSE (history.canUndo());

    // A control a client has moved since the panel's step is left where the client put it.
    channel (0).setVolumeDB (-20.0);
    history.closeStep();
    client.received.clear();
    // The client moves Mic 1 after the panel's step was closed, so undoing that step must not
    // overwrite -40.
    client.send (juce::OSCMessage ("/input/1/level", -40.0f));
    ASSERT_TRUE (client.waitFor ("/input/1/level"));
    history.undo();
    EXPECT_EQ (channel (0).getVolumeDB(), -40.0);
}

TEST_F (RemoteTest, ABadMessageChangesNothingAndIsAnsweredWithAnError)
{
    OscClient client (remote.getPort());
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* what;
        juce::OSCMessage message;
        const char* address; // as the error names it
    };
    // Each case breaks one rule: a range, an argument type or count, the input number, the
    // address, a preset name or the reply port. The error must name the address as the client sent
    // it.
    const Case cases[] = {
        { "a level above the range", juce::OSCMessage ("/input/1/level", 6.5f), "/input/1/level" },
        { "a level below the range", juce::OSCMessage ("/input/1/level", -129.0f), "/input/1/level" },
        { "a level that is not a number", juce::OSCMessage ("/input/1/level", nan), "/input/1/level" },
        { "a cue master above full level", juce::OSCMessage ("/cue1/level", 1.0f), "/cue1/level" },
        { "a pan beyond the right", juce::OSCMessage ("/input/1/pan", 1.01f), "/input/1/pan" },
        { "a switch of 2", juce::OSCMessage ("/monitor/cut", 2), "/monitor/cut" },
        { "a switch halfway", juce::OSCMessage ("/monitor/cut", 0.5f), "/monitor/cut" },
        { "a level as text", juce::OSCMessage ("/input/1/level", juce::String ("-6")), "/input/1/level" },
        { "two values", juce::OSCMessage ("/input/1/level", -6.0f, -6.0f), "/input/1/level" },
        { "input 0", juce::OSCMessage ("/input/0/level", -6.0f), "/input/0/level" },
        { "input 17", juce::OSCMessage ("/input/17/level", -6.0f), "/input/17/level" },
        { "an unknown address", juce::OSCMessage ("/monitor/volume", -6.0f), "/monitor/volume" },
        { "a preset name as a number", juce::OSCMessage ("/preset", 3), "/preset" },
        { "a preset name too long", juce::OSCMessage ("/preset", juce::String::repeatedString ("x", 65)), "/preset" },
        { "a preset nobody saved", juce::OSCMessage ("/preset", juce::String ("Nowhere")), "/preset" },
        { "a reply port of 0", juce::OSCMessage ("/ko40/reply-port", 0), "/ko40/reply-port" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Both the wire and received are cleared for each case, so the writes check and the error
        // search see only this message.
        clearWire();
        client.received.clear();
        client.send (c.message);
        // errorFor returns nullopt after waiting if no error comes, which fails this expectation.
        EXPECT_TRUE (errorFor (client, c.address));
        EXPECT_TRUE (writes().empty());
    }

    // Not OSC at all, or too large to be one of ours: refused whole.
    const std::string junk = "not osc";
    const std::vector<char> oversized (OscPacket::maximumSize + 4, '/');
    // A packet that is not OSC, or that is larger than maximumSize, is answered with an error that
    // has an empty address.
    for (const auto& packet : { std::vector<char> (junk.begin(), junk.end()), oversized })
    {
        client.received.clear();
        client.sendRaw (packet.data(), (int) packet.size());
        EXPECT_TRUE (errorFor (client, {}));
    }

    // Every control the cases aimed at still holds its starting value, so no case was applied even
    // in part.
    EXPECT_EQ (channel (0).getVolumeDB(), -128.0);
    EXPECT_EQ (channel (0).getPan(), 0.5);
    EXPECT_FALSE (monitor().getCut());
    EXPECT_EQ (monitor().getCue1Volume(), -128.0);
}

TEST_F (RemoteTest, AFloodIsCutToTheRateOfItsAddressAndTheDeviceGetsTheLastValue)
{
    // Counts wire records that share their first 20 characters with nodeRecord (0, 0, 0.0).
    const auto nodeWrites = [this]
    {
        const auto& records = wire();
        return std::count_if (records.begin(), records.end(), [] (const std::string& r)
                              { return r.rfind (nodeRecord (0, 0, 0.0).substr (0, 20), 0) == 0; });
    };

    // Each way but the first stays below the rate for any one port: the budget is the
    // address's, and a preset's list costs more than a level.
    std::vector<std::unique_ptr<juce::DatagramSocket>> ports;
    // Bare sockets write encoded packets straight to the panel, with no OscClient listening on
    // them. Their answers stay queued until they are read below.
    const auto send = [&] (size_t port, const OscPacket::Message& message)
    {
        const auto packet = OscPacket::encode (message);
        ports[port]->write ("127.0.0.1", remote.getPort(), packet.data(), (int) packet.size());
    };
    // The level cycles from -100 to -1: level (250) is -50.
    const auto level = [] (int n) -> OscPacket::Message
    { return { "/input/1/level", { (float) (-100 + n % 100) } }; };

    const struct
    {
        const char* what;
        int pauseMs; // between rounds
        std::function<int (int round)> sendRound; // the messages sent
    } cases[] = {
        { "a hundred levels a round from one port", 20, [&] (int round)
          {
              for (int i = 0; i < 100; ++i)
                  send (0, level (round * 100 + i));
              return 100;
          } },
        { "five levels a round from each of forty ports", 20, [&] (int round)
          {
              for (size_t port = 0; port < ports.size(); ++port)
                  for (int i = 0; i < 5; ++i)
                      send (port, level (round * 5 + i));
              return 200;
          } },
        { "fifteen questions for the preset list a round", 100, [&] (int)
          {
              for (int i = 0; i < 15; ++i)
                  send (0, { RemoteAddresses::presetAddress, {} });
              return 15;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh start for each case. The rounds only run while the dropped count is zero, so
        // each case relies on starting with none dropped.
        listen ({});
        clearWire();
        ports.clear();
        for (int i = 0; i < 40; ++i)
        {
            ports.push_back (std::make_unique<juce::DatagramSocket>());
            ports.back()->bindToPort (0, "127.0.0.1");
        }

        int sent = 0;
        // At most 100 rounds. After each round the loop waits up to pauseMs, returning early once
        // anything has been dropped.
        for (int round = 0; round < 100 && remote.getDroppedCount() == 0; ++round)
        {
            sent += c.sendRound (round);
            TestHelpers::pumpUntil ([this]
                                    { return remote.getDroppedCount() > 0; },
                                    c.pauseMs);
        }
        EXPECT_GT (remote.getDroppedCount(), 0);

        // The port that went over is told, among what came back.
        bool told = false;
        std::vector<char> datagram (65536);
        for (auto& port : ports)
        {
            // A zero timeout drains only the datagrams already waiting on each port.
            while (port->waitUntilReady (true, 0) == 1)
            {
                std::string error;
                const auto size = port->read (datagram.data(), (int) datagram.size(), false);
                const auto messages = OscPacket::decode (datagram.data(), (size_t) std::max (0, size), error);
                // An error whose first argument is an empty string names no address, which is how
                // the panel reports a refusal for going over the rate.
                told = told || (messages && messages->front().address == RemoteControl::errorAddress && messages->front().arguments.front() == OscPacket::Argument (std::string()));
            }
        }
        EXPECT_TRUE (told);

        // Another address is not held back, and the message thread answers.
        OscClient other (remote.getPort(), "127.0.0.2");
        // Gives -3.5, -4.5 and -5.5 for the three cases, so a value cannot already be in place
        // from an earlier case.
        const auto value = (float) -3.5 - (float) (&c - cases);
        other.send (juce::OSCMessage ("/input/1/level", value));
        ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return channel (0).getVolumeDB() == value; },
                                             20000));
        // Coalesced: far fewer writes than messages.
        EXPECT_LT (nodeWrites(), sent);
    }
}

TEST_F (RemoteTest, OnANetworkOnlyAllowedSendersAreHeard)
{
    struct Case
    {
        juce::StringArray allowed;
        bool heard;
    };
    const Case cases[] = { { {}, false }, { { "127.0.0.2" }, false }, { { "10.0.0.1", "127.0.0.1" }, true }, { { "127.000.0.01" }, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.allowed.joinIntoString (","));
        RemoteControl::Settings settings;
        // With a network address set, the allowed list decides which senders are heard.
        settings.networkAddress = "127.0.0.1";
        settings.allowed = c.allowed;
        listen (settings);

        OscClient client (remote.getPort());
        client.send (juce::OSCMessage ("/monitor/mono", 1));
        if (c.heard)
        {
            EXPECT_TRUE (client.waitFor ("/monitor/mono"));
            EXPECT_TRUE (monitor().getMono());
            // Mono is reset so the next case starts with it off.
            monitor().setMono (false);
        }
        else
        {
            // Dropped on arrival, without an answer.
            ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                                 { return remote.getIgnoredCount() == 1; }));
            // The ignored count must reach exactly 1 within each case, so each new listen starts
            // it over.
            EXPECT_FALSE (monitor().getMono());
            EXPECT_TRUE (client.received.empty());
        }
    }
}

TEST_F (RemoteTest, MetersGoOnlyToSubscribers)
{
    OscClient subscriber (remote.getPort()), other (remote.getPort());
    // other becomes a client by talking, but never subscribes to the meters.
    other.send (juce::OSCMessage ("/monitor/dim"));
    ASSERT_TRUE (other.waitFor ("/monitor/dim"));

    // Each meter message carries one value per mixer input or per mix, as the size checks below
    // show.
    subscriber.send (juce::OSCMessage ("/ko40/meters", 1));
    const auto inputs = subscriber.waitFor ("/meters/inputs");
    ASSERT_TRUE (inputs);
    EXPECT_EQ (inputs->size(), (int) HalvornInterface::numMixerInputs);
    const auto mixes = subscriber.waitFor ("/meters/mixes");
    ASSERT_TRUE (mixes);
    EXPECT_EQ (mixes->size(), (int) HalvornInterface::numMixes);

    // A client that has not subscribed must get no meter message at all.
    for (const auto& message : other.received)
        EXPECT_FALSE (message.getAddressPattern().toString().startsWith ("/meters"));

    const auto inputMeterMessages = [&subscriber]
    {
        return std::count_if (subscriber.received.begin(), subscriber.received.end(), [] (const juce::OSCMessage& message)
                              { return message.getAddressPattern().toString() == "/meters/inputs"; });
    };

    // At most twenty a second (a few more may have been on their way).
    const auto beforeASecond = inputMeterMessages();
    TestHelpers::pumpFor (1000);
    EXPECT_LE (inputMeterMessages() - beforeASecond, 25);

    // None once the client has unsubscribed, after what was already on its way.
    subscriber.send (juce::OSCMessage ("/ko40/meters", 0));
    // The panel acknowledges the unsubscribe by sending /ko40/meters 0 back. The 200 ms after it
    // lets in-flight meters land before counting starts.
    ASSERT_TRUE (subscriber.waitFor ("/ko40/meters", [] (const juce::OSCArgument& value)
                                     { return value.isInt32() && value.getInt32() == 0; }));
    TestHelpers::pumpFor (200);
    const auto afterUnsubscribing = inputMeterMessages();
    TestHelpers::pumpFor (500);
    EXPECT_EQ (inputMeterMessages(), afterUnsubscribing);
}

TEST_F (RemoteTest, ThePanelNeverAnswersItself)
{
    // Captured by reference in the case lambdas, and set for each case after listen has chosen a
    // port.
    int ownPort = 0;

    const struct
    {
        const char* what;
        std::function<bool (OscClient& talker)> act; // false: cannot be done here
        std::optional<juce::String> error; // the one the talker is answered with
    } cases[] = {
        { "a reply port that is the panel's own, with the meters", [&] (OscClient& talker)
          {
              juce::OSCBundle bundle;
              // A reply port naming the panel's own port, together with a meter subscription,
              // would send meters to the panel itself.
              bundle.addElement (juce::OSCMessage ("/ko40/reply-port", ownPort));
              bundle.addElement (juce::OSCMessage ("/ko40/meters", 1));
              return talker.send (bundle);
          },
          juce::String ("that is the panel's own port") },
        { "a packet forged from the panel's own address and port", [&] (OscClient&)
          { return sendForged ("127.0.0.1", ownPort, ownPort, OscPacket::encode ({ "/monitor/dim", {} })); },
          std::nullopt },
        { "the panel's own errors and meters sent to it", [&] (OscClient& talker)
          {
              // Messages shaped like the panel's own error and meter output, sent back to it.
              return talker.send (juce::OSCMessage (RemoteControl::errorAddress, juce::String ("/input/1/level"), juce::String ("a level is from -128 to 6 dB")))
                     && talker.send (juce::OSCMessage ("/meters/mixes", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
          },
          std::nullopt },
        { "a client that sends back all it gets, as another panel would", [&] (OscClient& talker)
          {
              // With echoes set, the talker sends back every meter and feedback message it gets.
              talker.echoes = true;
              return talker.send (juce::OSCMessage ("/ko40/meters", 1));
          },
          std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        listen ({});
        ownPort = remote.getPort();
        OscClient talker (ownPort), other (ownPort);
        if (! c.act (talker))
        {
            std::cout << "[  SKIPPED ] " << c.what << ": this process may not forge a sender\n";
            continue;
        }

        // Once the panel has taken it up: an answer after it comes after its own.
        talker.send (juce::OSCMessage ("/monitor/mono"));
        // Answers come back in order, so once mono is answered, any reply to what act sent has
        // already arrived.
        ASSERT_TRUE (talker.waitFor ("/monitor/mono"));
        // Only the reply-port case expects an error; the others must have had no error at all.
        if (c.error)
            EXPECT_EQ (errorFor (talker, "/ko40/reply-port"), c.error);
        else
            EXPECT_EQ (talker.latest (RemoteControl::errorAddress), nullptr);

        // Another client's change comes back to it once: the panel is no client of its own, and
        // what comes back to it unchanged changes nothing.
        const auto value = -10.0f - (float) (&c - cases);
        // Gives -10, -11, -12 and -13 for the cases, so each is a real change and produces
        // feedback.
        other.send (juce::OSCMessage ("/input/3/level", value));
        ASSERT_TRUE (other.waitFor ("/input/3/level"));
        // Half a second for any repeated feedback to show up before counting.
        TestHelpers::pumpFor (500);
        EXPECT_EQ (other.count ("/input/3/level"), 1);
        // A subscription is answered once; a renewal sent back is not answered again.
        EXPECT_LE (talker.count ("/ko40/meters"), 1);
    }
}

TEST_F (RemoteTest, TheMetersAreALeaseThatTheClientRenews)
{
    // Built with shorter lifetimes than the fixture's control, so a meter lease runs out within
    // this test. It listens on its own port beside the fixture's.
    RemoteControl shortLeases (RemoteLifetimes { 60 * 1000, 400 });
    listen (shortLeases, {});
    shortLeases.attach (*interface, nullptr);

    // Both clients subscribe, but only the renewer renews.
    OscClient subscriber (shortLeases.getPort()), renewer (shortLeases.getPort());
    subscriber.send (juce::OSCMessage ("/ko40/meters", 1));
    renewer.send (juce::OSCMessage ("/ko40/meters", 1));
    ASSERT_TRUE (subscriber.waitFor ("/meters/inputs"));

    // Unrenewed, the meters stop once the lease is over; renewed, they go on.
    bool renewed = true;
    // Eight rounds of up to 500 ms each plus 100 ms, so the subscriber's single lease has lapsed
    // by the end.
    for (int i = 0; i < 8; ++i)
    {
        renewed = renewed && metersCome (renewer);
        renewer.send (juce::OSCMessage ("/ko40/meters", 1));
        TestHelpers::pumpFor (100);
    }
    EXPECT_TRUE (renewed);
    EXPECT_FALSE (metersCome (subscriber));

    // Subscribing again after the lease ran out starts them again.
    subscriber.received.clear();
    // A new subscription after the lease has lapsed is acknowledged and starts meters again.
    subscriber.send (juce::OSCMessage ("/ko40/meters", 1));
    EXPECT_TRUE (subscriber.waitFor ("/ko40/meters"));
    EXPECT_TRUE (metersCome (subscriber));
}

TEST_F (RemoteTest, OneShotSendersNeverPushOutAClientThatListens)
{
    // A tablet on the meters, and a one-shot sender's listener (oscdump) named as a reply port.
    OscClient tablet (remote.getPort()), dump (remote.getPort());
    tablet.send (juce::OSCMessage ("/ko40/meters", 1));
    ASSERT_TRUE (tablet.waitFor ("/meters/inputs"));
    {
        // The one-shot socket closes at the end of this block, but the panel now holds dump's port
        // as a reply address that listens.
        juce::DatagramSocket oneShot;
        oneShot.bindToPort (0, "127.0.0.1");
        const auto packet = OscPacket::encode ({ "/ko40/reply-port", { (int32_t) dump.getPort() } });
        oneShot.write ("127.0.0.1", remote.getPort(), packet.data(), (int) packet.size());
    }
    ASSERT_TRUE (dump.waitFor ("/ko40/reply-port"));

    // More one-shot senders than there are places, as many runs of oscsend would be.
    const auto oneShots = (int) RemoteControl::maximumClients + 8;
    for (int i = 0; i < oneShots; ++i)
    {
        juce::DatagramSocket oneShot;
        oneShot.bindToPort (0, "127.0.0.1");
        // Only the last sender asks for mono, so mono turning on shows that the loop's messages
        // have reached the panel.
        const auto packet = OscPacket::encode ({ i + 1 < oneShots ? "/monitor/dim" : "/monitor/mono", { (int32_t) 1 } });
        oneShot.write ("127.0.0.1", remote.getPort(), packet.data(), (int) packet.size());
        TestHelpers::pumpFor (5);
    }
    ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                         { return monitor().getMono(); }));

    // Both the tablet and dump must still be served after more one-shot senders than
    // maximumClients.
    EXPECT_TRUE (metersCome (tablet));
    dump.received.clear();
    channel (0).setVolumeDB (-33.0);
    EXPECT_TRUE (dump.waitFor ("/input/1/level"));

    // With every place of its address held by a client that listens, a new one is refused a
    // place; what it sets is still set.
    std::vector<std::unique_ptr<OscClient>> listeners;
    for (size_t i = 2; i < RemoteControl::maximumClientsPerAddress; ++i)
    {
        listeners.push_back (std::make_unique<OscClient> (remote.getPort()));
        listeners.back()->send (juce::OSCMessage ("/ko40/reply-port", listeners.back()->getPort()));
        ASSERT_TRUE (listeners.back()->waitFor ("/ko40/reply-port"));
    }
    OscClient latecomer (remote.getPort());
    latecomer.send (juce::OSCMessage ("/ko40/reply-port", latecomer.getPort()));
    EXPECT_EQ (errorFor (latecomer, "/ko40/reply-port"), "every place for a client is taken by one that listens");
    // Even without a place, the latecomer's change is still applied.
    latecomer.send (juce::OSCMessage ("/monitor/cut", 1));
    EXPECT_TRUE (TestHelpers::pumpUntil ([this]
                                         { return monitor().getCut(); }));

    // Another address has places of its own, and meter leases of its own.
    OscClient elsewhere (remote.getPort(), "127.0.0.2");
    elsewhere.send (juce::OSCMessage ("/ko40/meters", 1));
    EXPECT_TRUE (elsewhere.waitFor ("/meters/inputs"));

    // One address holds at most so many meter leases.
    for (size_t i = 1; i < RemoteControl::maximumSubscribersPerAddress; ++i)
        listeners[i]->send (juce::OSCMessage ("/ko40/meters", 1));
    listeners[0]->send (juce::OSCMessage ("/ko40/meters", 1));
    EXPECT_EQ (errorFor (*listeners[0], "/ko40/meters"), "at most " + juce::String ((int) RemoteControl::maximumSubscribersPerAddress) + " meter subscriptions from one address");
}

TEST_F (RemoteTest, ItListensOnlyOnAnAddressOfThisComputerAsTheUserMeantIt)
{
    const auto own = juce::IPAddress::getAllAddresses (false);

    // An address no interface here has.
    juce::String elsewhere;
    for (int last = 1; elsewhere.isEmpty(); ++last)
        if (! own.contains (juce::IPAddress ("203.0.113." + juce::String (last))))
            elsewhere = "203.0.113." + juce::String (last);

    struct Case
    {
        juce::String network;
        bool listens;
    };
    std::vector<Case> cases {
        { "0.0.0.0", false }, // every interface
        { "255.255.255.255", false },
        { "224.0.0.1", false },
        { elsewhere, false },
        { "127.000.000.001", true },
    };

    // One of this computer's addresses with a part written with a leading zero, which C's
    // inet_addr would read as octal ("017" as 15), where there is one to write so.
    for (const auto& address : own)
    {
        auto parts = juce::StringArray::fromTokens (address.toString(), ".", {});
        for (auto& part : parts)
        {
            if (part.getIntValue() >= 8 && part.getIntValue() < 100)
            {
                part = "0" + part;
                cases.push_back ({ parts.joinIntoString ("."), true });
                break;
            }
        }
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.network);
        RemoteControl::Settings settings;
        settings.enabled = true;
        settings.port = 0;
        settings.networkAddress = c.network;
        settings.allowed = { "127.0.0.1" };
        juce::String error;
        EXPECT_EQ (remote.start (settings, error), c.listens) << error;

        if (! c.listens)
        {
            EXPECT_FALSE (remote.isListening());
            EXPECT_EQ (error, "The panel cannot listen on " + c.network + ": it is not an address of this computer.");
        }
        else if (c.network.startsWith ("127."))
        {
            OscClient client (remote.getPort());
            client.send (juce::OSCMessage ("/monitor/dim"));
            EXPECT_TRUE (client.waitFor ("/monitor/dim"));
        }
    }
}

TEST_F (RemoteTest, ThePresetNamesComeInDatagramsThatFitAndFollowTheFolder)
{
    SaveRestore presets (interface.get(), nullptr);
    // Deleting the folder first leaves only the 41 names saved here.
    presets.getPresetFolder().deleteRecursively();
    // Each name is a two-digit index and a space followed by x's, making it exactly
    // maximumPresetNameLength long, so the list cannot fit one datagram.
    for (int i = 0; i < 41; ++i)
        ASSERT_TRUE (presets.savePreset (juce::String::formatted ("%02d ", i) + juce::String::repeatedString ("x", SaveRestore::maximumPresetNameLength - 3)));
    juce::Array<juce::String> names;
    presets.listPresets (names);

    // What a datagram holds, as the decoder takes it: nothing larger than it takes.
    juce::DatagramSocket raw;
    raw.bindToPort (0, "127.0.0.1");
    // Returns nullopt when no answer comes in time, or when the answer is not exactly one message.
    const auto ask = [&] (const OscPacket::Message& question) -> std::optional<OscPacket::Message>
    {
        const auto packet = OscPacket::encode (question);
        raw.write ("127.0.0.1", remote.getPort(), packet.data(), (int) packet.size());
        if (! TestHelpers::pumpUntil ([&]
                                      { return raw.waitUntilReady (true, 0) == 1; }))
            return std::nullopt;
        std::vector<char> answer (65536);
        const auto size = raw.read (answer.data(), (int) answer.size(), false);
        std::string error;
        const auto decoded = OscPacket::decode (answer.data(), (size_t) std::max (0, size), error);
        if (! decoded || decoded->size() != 1)
            return std::nullopt;
        return decoded->front();
    };
    const auto nameAt = [] (const OscPacket::Message& message, size_t i)
    { return juce::String (std::get<std::string> (message.arguments[i])); };

    // Asked plainly, the first names, as many as fit.
    const auto first = ask ({ RemoteAddresses::presetAddress, {} });
    ASSERT_TRUE (first);
    ASSERT_FALSE (first->arguments.empty());
    // Fewer names than saved proves the plain answer was cut to fit.
    EXPECT_LT (first->arguments.size(), (size_t) names.size());
    for (size_t i = 0; i < first->arguments.size(); ++i)
        EXPECT_EQ (nameAt (*first, i), names[(int) i]);

    // Page by page, every name.
    juce::StringArray collected;
    // At most ten pages; the loop stops once every name has been collected.
    for (int page = 0; page < 10 && collected.size() < names.size(); ++page)
    {
        // The start is one-based, so it is the count collected plus one. The answer holds the
        // start, the total and then the names; more than two arguments means at least one name
        // came.
        const auto answer = ask ({ RemoteControl::presetNamesAddress, { (int32_t) collected.size() + 1 } });
        ASSERT_TRUE (answer && answer->arguments.size() > 2);
        EXPECT_EQ (std::get<int32_t> (answer->arguments[0]), collected.size() + 1);
        EXPECT_EQ (std::get<int32_t> (answer->arguments[1]), names.size());
        for (size_t i = 2; i < answer->arguments.size(); ++i)
            collected.add (nameAt (*answer, i));
    }
    EXPECT_EQ (collected, juce::StringArray (names));

    // A preset saved since is listed once the panel has looked at the folder again.
    ASSERT_TRUE (presets.savePreset ("Newest"));
    names.clearQuick();
    presets.listPresets (names);
    // The one-based place of Newest in the folder's listing, used as the start of a page.
    const auto newest = (int32_t) names.indexOf ("Newest") + 1;
    // Asks again with a 300 ms pause each time, until the panel has looked at the folder again and
    // lists Newest.
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         {
                                             const auto answer = ask ({ RemoteControl::presetNamesAddress, { newest } });
                                             TestHelpers::pumpFor (300);
                                             return answer && answer->arguments.size() > 2 && nameAt (*answer, 2) == "Newest"; }));
}

TEST_F (RemoteTest, APortInUseIsSaidInWords)
{
    RemoteControl second;
    RemoteControl::Settings settings;
    settings.enabled = true;
    // The fixture's control already holds this port.
    settings.port = remote.getPort();
    juce::String error;
    EXPECT_FALSE (second.start (settings, error));
    EXPECT_EQ (error, "Port " + juce::String (settings.port) + " is in use by another program.");
    EXPECT_FALSE (second.isListening());
}

//==============================================================================
namespace
{
/** The whole panel on a virtual Ko40, as the program runs it. */
class RemotePanelTest : public PanelFixture
{
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        // Preferences and presets start empty, so the tests begin with the defaults.
        SaveRestore::getDefaultFolder().deleteRecursively();
        ko40 = bus.plug();
    }

    void start (int remoteControlPort)
    {
        ::testing::internal::CaptureStdout();
        // The startup output is captured and thrown away.
        manager = std::make_unique<WindowManager> (true, "http://127.0.0.1:1/products.json", SaveRestore::getDefaultFolder(), remoteControlPort);
        ::testing::internal::GetCapturedStdout();
        // Tests start only once the manager reports it is in use.
        ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                             { return manager->getState() == WindowManager::State::inUse; }));
    }

    std::shared_ptr<VirtualKo40> ko40;
};
} // namespace

TEST_F (RemotePanelTest, OffByDefaultNothingListens)
{
    // Neither a command-line port nor a saved preference is given.
    start (0);
    EXPECT_FALSE (manager->getRemoteControl().isListening());
}

TEST_F (RemotePanelTest, ARemoteChangeShowsOnTheScreenAndIsNoUndoStep)
{
    const auto port = freeLoopbackPort();
    start (port);
    ASSERT_EQ (manager->getRemoteControl().getPort(), port);

    OscClient client (port);
    client.send (juce::OSCMessage ("/input/1/level", -12.0f));
    ASSERT_TRUE (client.waitFor ("/input/1/level"));

    // The first container's left strip shows Mic 1.
    auto* mic1 = dynamic_cast<Ko40MonoChannelComponent*> (manager->getConsoleWindow()->getWindowContent()->getContainer (0)->getLeftStrip());
    ASSERT_NE (mic1, nullptr);
    EXPECT_EQ (mic1->getFader().getValue(), -12.0);
    EXPECT_EQ (manager->getInterface()->getChannelModel (0)->getVolumeDB(), -12.0);
    // The change came from a client, so the window's history has nothing to undo.
    EXPECT_FALSE (manager->getConsoleWindow()->getChangeHistory().canUndo());
}

TEST_F (RemotePanelTest, APortInUseIsShownAndThePanelRunsWithoutRemoteControl)
{
    // holder keeps the port bound for the whole test, so the panel cannot take it.
    juce::DatagramSocket holder;
    ASSERT_TRUE (holder.bindToPort (0, "127.0.0.1"));
    start (holder.getBoundPort());

    EXPECT_FALSE (manager->getRemoteControl().isListening());
    EXPECT_TRUE (TestHelpers::pumpUntil ([]
                                         { return openMessages().contains ("REMOTE CONTROL"); }));
}

TEST_F (RemotePanelTest, TheDialogTurnsItOnKeepsTheChoiceAndTheCommandLineLeavesItAlone)
{
    start (0);
    ASSERT_TRUE (commandManager->invokeDirectly (CommandIDs::remoteControl, false));
    ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                         { return manager->getRemoteControlDialog() != nullptr; }));
    auto* window = dynamic_cast<juce::DialogWindow*> (manager->getRemoteControlDialog());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Remote Control");
    auto* dialog = dynamic_cast<RemoteControlDialogueComponent*> (window->getContentComponent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getMessageText(), "ANYONE ALLOWED CAN CHANGE WHAT IS HEARD, AT ANY LEVEL.");
    // The dialog opens showing the defaults: off, port 9040, this computer only, and the allowed
    // list disabled.
    EXPECT_FALSE (dialog->getEnabledToggle().getToggleState());
    EXPECT_EQ (dialog->getPortEditor().getText(), "9040");
    EXPECT_EQ (dialog->getWhereBox().getSelectedId(), 1) << "this computer only";
    EXPECT_FALSE (dialog->getAllowedEditor().isEnabled());

    // A port that cannot be one keeps the dialog open and says why.
    const auto port = freeLoopbackPort();
    dialog->getEnabledToggle().setToggleState (true, juce::sendNotificationSync);
    // 70000 is above 65535.
    dialog->getPortEditor().setText ("70000");
    dialog->getOkButton().triggerClick();
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return dialog->getProblem().isNotEmpty(); }));
    EXPECT_EQ (dialog->getProblem(), "The port is a whole number from 1 to 65535.");
    EXPECT_FALSE (manager->getRemoteControl().isListening());

    dialog->getPortEditor().setText (juce::String (port));
    dialog->getOkButton().triggerClick();
    ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                         { return manager->getRemoteControlDialog() == nullptr; }));
    EXPECT_EQ (manager->getRemoteControl().getPort(), port);
    // The choice is saved as soon as OK succeeds.
    EXPECT_TRUE (PanelPreferences (SaveRestore::getDefaultFolder()).getRemoteControl().enabled);

    // The next run listens as chosen; one with --remote-control listens where it says, and the
    // choice stays as it was.
    manager.reset();
    // With no command-line port, the saved choice is used.
    start (0);
    EXPECT_EQ (manager->getRemoteControl().getPort(), port);
    manager.reset();
    const auto otherPort = freeLoopbackPort();
    // A command-line port wins for this run, and the saved port stays as it was.
    start (otherPort);
    EXPECT_EQ (manager->getRemoteControl().getPort(), otherPort);
    EXPECT_EQ (PanelPreferences (SaveRestore::getDefaultFolder()).getRemoteControl().port, port);
}

TEST_F (RemotePanelTest, APresetIsLoadedByNameAndTheNamesAreAnswered)
{
    const auto port = freeLoopbackPort();
    start (port);
    auto* interface = manager->getInterface();
    auto* content = manager->getConsoleWindow()->getWindowContent();
    interface->getChannelModel (0)->setVolumeDB (-20.0);
    ASSERT_TRUE (SaveRestore (interface, content).savePreset ("Drums"));
    interface->getChannelModel (0)->setVolumeDB (-128.0);

    OscClient client (port);
    // The time of the first load request; the refusal check below is measured from it.
    const auto asked = juce::Time::getMillisecondCounter();
    client.send (juce::OSCMessage ("/preset", juce::String ("Drums")));
    // Feedback carrying -20 for Mic 1 shows the preset was loaded.
    ASSERT_TRUE (client.waitFor ("/input/1/level", [] (const juce::OSCArgument& a)
                                 { return a.isFloat32() && a.getFloat32() == -20.0f; }));
    EXPECT_EQ (interface->getChannelModel (0)->getVolumeDB(), -20.0);

    client.send (juce::OSCMessage ("/preset"));
    const auto names = client.waitFor ("/preset");
    ASSERT_TRUE (names && names->size() == 1);
    EXPECT_EQ ((*names)[0].getString(), "Drums");

    // One load after another would keep the Ko40 busy rewriting the set-up. Whether this one
    // came within the second is known only once it is answered: the time since the first was
    // asked for is longer than the time between the loads.
    client.received.clear();
    interface->getChannelModel (0)->setVolumeDB (-128.0);
    client.send (juce::OSCMessage ("/preset", juce::String ("Drums")));
    // Waits until the second load has either set the level or been refused.
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return interface->getChannelModel (0)->getVolumeDB() == -20.0 || client.latest (RemoteControl::errorAddress) != nullptr; }));
    // The time since the first request is longer than the gap between the loads. Only when it is
    // under presetIntervalMs is a refusal certain; otherwise nothing is checked.
    if (juce::Time::getMillisecondCounter() - asked < RemoteControl::presetIntervalMs)
    {
        const auto* refused = client.latest (RemoteControl::errorAddress);
        ASSERT_TRUE (refused != nullptr && refused->size() == 2);
        EXPECT_EQ ((*refused)[1].getString(), "one preset a second at most");
        EXPECT_EQ (interface->getChannelModel (0)->getVolumeDB(), -128.0);
    }
}

TEST_F (RemotePanelTest, AnUnusableSettingInTheFileReadsAsOffAndIsSaid)
{
    const auto port = freeLoopbackPort();
    const auto file = SaveRestore::getDefaultFolder().getChildFile ("preferences.xml");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("<KO40PREFERENCES alwaysTakeOver=\"0\"><REMOTECONTROL enabled=\"1\" port=\"" + juce::String (port) + "\" network=\"0.0.0.0\"/></KO40PREFERENCES>"));

    start (0);
    EXPECT_FALSE (manager->getRemoteControl().isListening());
    EXPECT_TRUE (TestHelpers::pumpUntil ([]
                                         { return openMessages().contains ("REMOTE CONTROL"); }));
}

TEST_F (RemotePanelTest, ARemotePresetLoadSetsTheMixerAndLeavesTheWindowAlone)
{
    const auto port = freeLoopbackPort();
    start (port);
    auto* interface = manager->getInterface();
    auto* content = manager->getConsoleWindow()->getWindowContent();
    auto* window = content->getTopLevelComponent();

    // A preset with a window part, as a state file made into one has: Mic 1+2 linked at -20 dB,
    // shown at 150% with the system panel and the digital inputs, elsewhere on the screen.
    interface->getChannelModel (0)->setMode (ChannelStripModel::StereoLeft);
    interface->getChannelModel (1)->setMode (ChannelStripModel::StereoRight);
    interface->getChannelModel (0)->setVolumeDB (-20.0);
    SaveRestore saveRestore (interface, content);
    ASSERT_TRUE (saveRestore.saveState());
    auto document = SaveRestore::readDocument (saveRestore.getStateFile());
    ASSERT_NE (document, nullptr);
    document->setAttribute ("name", "Whole");
    auto* gui = document->getChildByName ("gui");
    ASSERT_NE (gui, nullptr);
    // Turns on both panels in the preset's gui part, along with 150% zoom and a shifted window
    // position below.
    for (const auto* shown : { "system-visible", "digital-inputs-visible" })
        gui->setAttribute (shown, 1);
    gui->setAttribute ("zoom", 150);
    gui->setAttribute ("window-pos-x", window->getScreenX() + 100);
    ASSERT_TRUE (saveRestore.getPresetFolder().createDirectory());
    ASSERT_TRUE (document->writeTo (saveRestore.getPresetFolder().getChildFile ("whole.xml")));

    interface->getChannelModel (0)->setMode (ChannelStripModel::Mono);
    interface->getChannelModel (1)->setMode (ChannelStripModel::Mono);
    interface->getChannelModel (0)->setVolumeDB (-128.0);
    interface->getChannelModel (1)->setVolumeDB (-128.0);
    // The position and zoom before the load; the load must leave them unchanged.
    const auto position = window->getScreenPosition();
    const auto zoom = Zoom::get();

    OscClient client (port);
    client.send (juce::OSCMessage ("/preset", juce::String ("Whole")));
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return interface->getChannelModel (0)->getVolumeDB() == -20.0; }));
    // A short pump after the level arrives lets the rest of the load and the window update land.
    TestHelpers::pumpFor (100);

    // The mixer is the preset's, and the window shows the pair it links.
    EXPECT_EQ (interface->getChannelModel (1)->getMode(), ChannelStripModel::StereoRight);
    // The container switches to the linked view that the preset's modes call for.
    EXPECT_EQ (content->getContainer (0)->getViewFormat(), ChannelStripContainer::formatForModes (ChannelStripModel::StereoLeft, ChannelStripModel::StereoRight));
    // The window is where the user left it.
    EXPECT_EQ (Zoom::get(), zoom);
    EXPECT_EQ (window->getScreenPosition(), position);
    EXPECT_FALSE (content->getSystemVisibility());
    EXPECT_FALSE (content->getDigitalInputVisibility());
}
