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
#include "GUI/Dialogs/RemoteControlDialogue.h"
#include "GUI/Strips/ChannelStripContainer.h"
#include "GUI/Strips/Ko40MonoChannelComponent.h"
#include "Model/ChangeHistory.h"
#include "Persistence/PanelPreferences.h"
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
        InterfaceTest::SetUp();
        listen ({});
        remote.attach (*interface, nullptr);
    }

    void TearDown() override
    {
        remote.stop();
        remote.detach();
        InterfaceTest::TearDown();
    }

    void listen (const RemoteControl::Settings& base)
    {
        auto settings = base;
        settings.enabled = true;
        settings.port = 0;
        juce::String error;
        ASSERT_TRUE (remote.start (settings, error)) << error;
    }

    /** The error the panel answered for this address, if one came. */
    static std::optional<juce::String> errorFor (OscClient& client, const juce::String& address)
    {
        const auto reply = client.waitFor (RemoteControl::errorAddress, [&] (const juce::OSCArgument& a)
                                           { return a.isString() && a.getString() == address; });
        if (! reply || reply->size() != 2)
            return std::nullopt;
        return (*reply)[1].getString();
    }

    static float numberOf (const juce::OSCArgument& argument)
    {
        return argument.isFloat32() ? argument.getFloat32() : argument.isInt32() ? (float) argument.getInt32()
                                                                                 : std::numeric_limits<float>::quiet_NaN();
    }

    RemoteControl remote;
};

/** A value inside every range a control of this kind has, and not the one it holds now (setting
    one side of a linked pair has set the other already). Each is exact as a float. */
double testValueFor (const RemoteAddresses::Control& control, double now)
{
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
        const auto value = testValueFor (*control, control->get (*interface));

        client.received.clear();
        ASSERT_TRUE (client.send (juce::OSCMessage (juce::OSCAddressPattern (address), (float) value)));
        // The change comes back as every client's feedback.
        ASSERT_TRUE (client.waitFor (address, [&] (const juce::OSCArgument& a)
                                     { return numberOf (a) == (float) value; }));
        EXPECT_EQ (control->get (*interface), value);

        client.received.clear();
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
    ChannelStripModel::calculateNodeLevels (-12.0, 0.5, left, right);
    const struct
    {
        const char* address;
        float value;
        std::vector<std::string> records;
    } cases[] = {
        { "/input/16/cue2/level", -12.0f, { nodeRecord (4, 15, left), nodeRecord (5, 15, right) } },
        { "/monitor/dim", 1.0f, { monitorRecord (MC_DIM, { 1 }) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        clearWire();
        client.send (juce::OSCMessage (juce::OSCAddressPattern (c.address), c.value));
        ASSERT_TRUE (client.waitFor (c.address));
        EXPECT_FALSE (writes().empty());
        for (const auto& record : c.records)
            EXPECT_NE (std::find (writes().begin(), writes().end(), record), writes().end()) << record;
    }
}

TEST_F (RemoteTest, ALinkedPairTakesOnBothSidesWhatItsStereoStripShowsOnce)
{
    OscClient client (remote.getPort());
    using Read = double (*) (const ChannelStripModel&);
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
    channel (4).setCue1Pan (0.75);
    const auto pan = client.waitFor ("/input/5/cue1/pan");
    ASSERT_TRUE (pan);
    EXPECT_EQ (numberOf ((*pan)[0]), 0.75f);

    client.received.clear();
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
    history.closeStep();
    ASSERT_EQ (history.getUndoName(), "Mic 1 Fader");

    client.send (juce::OSCMessage ("/input/2/level", -30.0f));
    ASSERT_TRUE (client.waitFor ("/input/2/level"));
    history.closeStep();

    // The panel's own change is still the step to undo; the remote one stays as it is.
    EXPECT_EQ (history.getUndoName(), "Mic 1 Fader");
    ASSERT_TRUE (history.undo());
    EXPECT_EQ (channel (0).getVolumeDB(), -128.0);
    EXPECT_EQ (channel (1).getVolumeDB(), -30.0);
    EXPECT_FALSE (history.canUndo());

    // A control a client has moved since the panel's step is left where the client put it.
    channel (0).setVolumeDB (-20.0);
    history.closeStep();
    client.received.clear();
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
        clearWire();
        client.received.clear();
        client.send (c.message);
        EXPECT_TRUE (errorFor (client, c.address));
        EXPECT_TRUE (writes().empty());
    }

    // Not OSC at all, or too large to be one of ours: refused whole.
    const std::string junk = "not osc";
    const std::vector<char> oversized (OscPacket::maximumSize + 4, '/');
    for (const auto& packet : { std::vector<char> (junk.begin(), junk.end()), oversized })
    {
        client.received.clear();
        client.sendRaw (packet.data(), (int) packet.size());
        EXPECT_TRUE (errorFor (client, {}));
    }

    EXPECT_EQ (channel (0).getVolumeDB(), -128.0);
    EXPECT_EQ (channel (0).getPan(), 0.5);
    EXPECT_FALSE (monitor().getCut());
    EXPECT_EQ (monitor().getCue1Volume(), -128.0);
}

TEST_F (RemoteTest, AFloodIsCutToTheRateAndTheDeviceGetsTheLastValue)
{
    OscClient flooder (remote.getPort()), other (remote.getPort());
    const auto nodeWrites = [this]
    {
        const auto& records = wire();
        return std::count_if (records.begin(), records.end(), [] (const std::string& r)
                              { return r.rfind (nodeRecord (0, 0, 0.0).substr (0, 20), 0) == 0; });
    };

    const auto toldToSlowDown = [&flooder]
    { return flooder.latest (RemoteControl::errorAddress) != nullptr; };

    // Until the panel says it drops the rest, with the message loop running between bursts.
    int sent = 0;
    for (; sent < 20000 && ! toldToSlowDown(); sent += 100)
    {
        for (int i = 0; i < 100; ++i)
            flooder.send (juce::OSCMessage ("/input/1/level", (float) (-100 + (sent + i) % 100)));
        TestHelpers::pumpUntil (toldToSlowDown, 20);
    }

    EXPECT_GT (remote.getDroppedCount(), 0);

    // Another client is not held back by the first one's rate, and the message thread answers.
    other.send (juce::OSCMessage ("/input/1/level", -3.5f));
    ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                         { return channel (0).getVolumeDB() == -3.5; },
                                         20000));
    // Coalesced: far fewer writes than messages.
    EXPECT_LT (nodeWrites(), sent);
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
        settings.networkAddress = "127.0.0.1";
        settings.allowed = c.allowed;
        listen (settings);

        OscClient client (remote.getPort());
        client.send (juce::OSCMessage ("/monitor/mono", 1));
        if (c.heard)
        {
            EXPECT_TRUE (client.waitFor ("/monitor/mono"));
            EXPECT_TRUE (monitor().getMono());
            monitor().setMono (false);
        }
        else
        {
            // Dropped on arrival, without an answer.
            ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                                 { return remote.getIgnoredCount() == 1; }));
            EXPECT_FALSE (monitor().getMono());
            EXPECT_TRUE (client.received.empty());
        }
    }
}

TEST_F (RemoteTest, MetersGoOnlyToSubscribers)
{
    OscClient subscriber (remote.getPort()), other (remote.getPort());
    other.send (juce::OSCMessage ("/monitor/dim"));
    ASSERT_TRUE (other.waitFor ("/monitor/dim"));

    subscriber.send (juce::OSCMessage ("/ko40/meters", 1));
    const auto inputs = subscriber.waitFor ("/meters/inputs");
    ASSERT_TRUE (inputs);
    EXPECT_EQ (inputs->size(), (int) HalvornInterface::numMixerInputs);
    const auto mixes = subscriber.waitFor ("/meters/mixes");
    ASSERT_TRUE (mixes);
    EXPECT_EQ (mixes->size(), (int) HalvornInterface::numMixes);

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
    ASSERT_TRUE (subscriber.waitFor ("/ko40/meters", [] (const juce::OSCArgument& value)
                                     { return value.isInt32() && value.getInt32() == 0; }));
    TestHelpers::pumpFor (200);
    const auto afterUnsubscribing = inputMeterMessages();
    TestHelpers::pumpFor (500);
    EXPECT_EQ (inputMeterMessages(), afterUnsubscribing);
}

TEST_F (RemoteTest, APortInUseIsSaidInWords)
{
    RemoteControl second;
    RemoteControl::Settings settings;
    settings.enabled = true;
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
        SaveRestore::getDefaultFolder().deleteRecursively();
        ko40 = bus.plug();
    }

    void start (int remoteControlPort)
    {
        ::testing::internal::CaptureStdout();
        manager = std::make_unique<WindowManager> (true, "http://127.0.0.1:1/products.json", SaveRestore::getDefaultFolder(), remoteControlPort);
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                             { return manager->getState() == WindowManager::State::inUse; }));
    }

    std::shared_ptr<VirtualKo40> ko40;
};
} // namespace

TEST_F (RemotePanelTest, OffByDefaultNothingListens)
{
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

    auto* mic1 = dynamic_cast<Ko40MonoChannelComponent*> (manager->getConsoleWindow()->getWindowContent()->getContainer (0)->getLeftStrip());
    ASSERT_NE (mic1, nullptr);
    EXPECT_EQ (mic1->getFader().getValue(), -12.0);
    EXPECT_EQ (manager->getInterface()->getChannelModel (0)->getVolumeDB(), -12.0);
    EXPECT_FALSE (manager->getConsoleWindow()->getChangeHistory().canUndo());
}

TEST_F (RemotePanelTest, APortInUseIsShownAndThePanelRunsWithoutRemoteControl)
{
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
    EXPECT_FALSE (dialog->getEnabledToggle().getToggleState());
    EXPECT_EQ (dialog->getPortEditor().getText(), "9040");
    EXPECT_EQ (dialog->getWhereBox().getSelectedId(), 1) << "this computer only";
    EXPECT_FALSE (dialog->getAllowedEditor().isEnabled());

    // A port that cannot be one keeps the dialog open and says why.
    const auto port = freeLoopbackPort();
    dialog->getEnabledToggle().setToggleState (true, juce::sendNotificationSync);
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
    EXPECT_TRUE (PanelPreferences (SaveRestore::getDefaultFolder()).getRemoteControl().enabled);

    // The next run listens as chosen; one with --remote-control listens where it says, and the
    // choice stays as it was.
    manager.reset();
    start (0);
    EXPECT_EQ (manager->getRemoteControl().getPort(), port);
    manager.reset();
    const auto otherPort = freeLoopbackPort();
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
    const auto asked = juce::Time::getMillisecondCounter();
    client.send (juce::OSCMessage ("/preset", juce::String ("Drums")));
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
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return interface->getChannelModel (0)->getVolumeDB() == -20.0 || client.latest (RemoteControl::errorAddress) != nullptr; }));
    if (juce::Time::getMillisecondCounter() - asked < RemoteControl::presetIntervalMs)
    {
        const auto* refused = client.latest (RemoteControl::errorAddress);
        ASSERT_TRUE (refused != nullptr && refused->size() == 2);
        EXPECT_EQ ((*refused)[1].getString(), "one preset a second at most");
        EXPECT_EQ (interface->getChannelModel (0)->getVolumeDB(), -128.0);
    }
}
