/*
 * Tests the interface controller against a virtual Ko40 through the InterfaceTest fixture. The
 * areas covered are model construction on connect, index range checks, solo, talkback, meter and
 * monitor polling, peak clearing, state restore, and which USB failures end all traffic. Each test
 * drives the models or the device, then checks the models' getters, listener recordings and the
 * transfer trace against records built by nodeRecord and monitorRecord. Mixer nodes are numbered
 * mix + input × 6, both in those records and in device->getState().nodes. Tests that call
 * timerCallback directly stop all three timers first, so no other poll can interleave.
 */
#include "InterfaceFixture.h"
#include "Recorders.h"
#include "TestHelpers.h"

#include "USB/UsbMixer.h"

using Strip = ChannelStripModel;

// SetUp has already connected once, so this second connect() must return 0, keep the same models
// and send nothing.
TEST_F (InterfaceTest, ConnectBuildsTheModelsOnceWithStereoDawPairs)
{
    auto* first = interface->getChannelModel (0);
    EXPECT_EQ (interface->connect(), 0);
    EXPECT_EQ (interface->getChannelModel (0), first);
    EXPECT_TRUE (wire().empty());
    EXPECT_EQ (interface->getNumChannels(), 16);

    // Inputs 10–15 pair up as 10/11, 12/13 and 14/15. The even input is the left side, panned hard
    // left (0.0) in the main mix and both cues, and the odd input is the right side, panned hard
    // right (1.0).
    for (unsigned int i = 10; i < 16; ++i)
    {
        const auto side = i % 2 == 0 ? 0.0 : 1.0;
        EXPECT_EQ (channel (i).getMode(), i % 2 == 0 ? Strip::StereoLeft : Strip::StereoRight) << i;
        EXPECT_EQ (channel (i).getPan(), side) << i;
        EXPECT_EQ (channel (i).getCue1Pan(), side) << i;
        EXPECT_EQ (channel (i).getCue2Pan(), side) << i;
    }

    // Both inputs of a DAW pair share one name, so inputs 10 and 11 both read "DAW 1+2" and input
    // 15 reads "DAW 5+6".
    const std::pair<unsigned int, const char*> names[] = { { 0, "Mic 1" }, { 1, "Mic 2" }, { 2, "Digi 1" }, { 9, "Digi 8" }, { 10, "DAW 1+2" }, { 11, "DAW 1+2" }, { 15, "DAW 5+6" } };
    for (auto& [input, name] : names)
        EXPECT_EQ (interface->getChannelName (input), name);

    const std::pair<unsigned int, Strip::InputType> types[] = { { 0, Strip::AnalogueInput }, { 1, Strip::AnalogueInput }, { 2, Strip::DigitalInput }, { 9, Strip::DigitalInput }, { 10, Strip::DawInput }, { 15, Strip::DawInput } };
    for (auto& [input, type] : types)
        EXPECT_EQ (channel (input).getInputType(), type) << input;
}

TEST_F (InterfaceTest, OnlyTheFirstModelsConstructionWritesNothing)
{
    // Put every node away from the models' defaults, so that construction has to write.
    for (unsigned int node = 0; node < 96; ++node)
        usb_mixer_set_value (0, node, -20.0);

    // Disconnecting drops the models, so the next connect builds them anew on top of the nodes
    // just set to −20 dB.
    interface->disconnect();
    clearWire();
    interface->connect();

    // Node (mix 0, input 0) is control 0 and node (mix 0, input 1) is control 6. Only these two
    // exact −128 records are looked for among the writes.
    bool input0Written = false, input1Written = false;
    for (auto& record : writes())
    {
        input0Written |= record == nodeRecord (0, 0, -128.0);
        input1Written |= record == nodeRecord (0, 1, -128.0);
    }

    EXPECT_FALSE (input0Written);
    EXPECT_TRUE (input1Written);
}

// Each call must print exactly its message to stdout, with no newline. Mixes run 0–5 and inputs
// 0–15, so 6 and 16 are each one past the end.
TEST_F (InterfaceTest, OutOfRangeIndicesPrintAndSendNothing)
{
    const std::tuple<std::function<void()>, const char*> cases[] = {
        { [this]
          { interface->setMixerNode (6, 0, 0.0); },
          "Runtime Error: Mix out of range." },
        { [this]
          { interface->setMixerNode (0, 16, 0.0); },
          "Runtime Error: Input out of range." },
        { [this]
          { interface->deregisterChannelView (16, nullptr); },
          "Runtime Error: Channel Strip Model not Available." },
    };

    for (auto& [call, message] : cases)
    {
        testing::internal::CaptureStdout();
        call();
        EXPECT_EQ (testing::internal::GetCapturedStdout(), message);
    }

    EXPECT_TRUE (wire().empty());
    EXPECT_EQ (interface->registerChannelView (16, nullptr), nullptr);
    EXPECT_EQ (interface->getChannelModel (16), nullptr);
}

TEST_F (InterfaceTest, SoloAcrossInputsAndCues)
{
    // At 0 dB with a centred pan, the pan law puts these inputs at −3 dB on mixes 0 and 1, which
    // the node records below expect.
    for (unsigned int i = 0; i < 4; ++i)
        channel (i).setVolumeDB (0.0);

    // Input 1 and cue 1 are soloed before the recorders are attached, so global solo is already on
    // and these notifications are not counted.
    monitor().setCue1Solo (true, false);
    channel (1).setSolo (true, false);

    std::vector<ChannelRecorder> recorders (16);
    for (unsigned int i = 0; i < 16; ++i)
    {
        channel (i).addListener (&recorders[i]);
        // Each recorder is cleared after attaching, so that only what the steps below send is
        // counted.
        recorders[i].heard.clear();
    }

    MonitorRecorder monitorHeard;
    monitor().addListener (&monitorHeard);
    monitorHeard.heard.clear();
    clearWire();

    // Non-exclusive: other solos stay, global solo is already on, so nobody is told again.
    channel (3).setSolo (true, false);
    EXPECT_TRUE (channel (1).getSolo());
    EXPECT_TRUE (monitor().getCue1Solo());
    EXPECT_EQ (recorders[0].count (Strip::GlobalSolo), 0);
    // Input 3 leaves solo-mute, so its mix 0 and mix 1 nodes, controls 18 and 19 (3 × 6 + 0 and +
    // 1), go back to −3 dB.
    EXPECT_EQ (wire(), (std::vector<std::string> { nodeRecord (0, 3, -3.0), nodeRecord (1, 3, -3.0) }));

    // Exclusive: every other input and both cues are cleared.
    clearWire();
    channel (2).setSolo (true, true);
    for (unsigned int i = 0; i < 16; ++i)
        EXPECT_EQ (channel (i).getSolo(), i == 2) << i;
    EXPECT_FALSE (monitor().getCue1Solo());
    EXPECT_FALSE (monitor().getCue2Solo());
    EXPECT_EQ (recorders[1].count (Strip::Solo), 1);
    EXPECT_EQ (recorders[3].count (Strip::Solo), 2); // soloed, then cleared
    EXPECT_EQ (monitorHeard.count (MonitorControllerModel::Cue1Solo), 1);
    // Still soloed all along: no global solo announcements.
    EXPECT_EQ (recorders[0].count (Strip::GlobalSolo), 0);

    // The unsoloed inputs are silent in the main mix only; the soloed one plays.
    auto state = device->getState();
    // Nodes are indexed input × 6 + mix. Input 0's mix 0 and input 3's mix 1 are muted, while
    // input 2's mix 0 keeps −3 dB.
    EXPECT_EQ (state.nodes[0 * 6 + 0], -128.0);
    EXPECT_EQ (state.nodes[3 * 6 + 1], -128.0);
    EXPECT_NEAR (state.nodes[2 * 6 + 0], -3.0, 0.01);

    // Clearing the last solo tells every model once, and the main nodes come back.
    channel (2).setSolo (false, false);
    for (unsigned int i = 0; i < 16; ++i)
    {
        // Every one of the 16 models hears GlobalSolo exactly once, including those that were
        // never soloed.
        EXPECT_EQ (recorders[i].count (Strip::GlobalSolo), 1) << i;
        EXPECT_FALSE (channel (i).getGlobalSolo());
    }
    state = device->getState();
    EXPECT_NEAR (state.nodes[0 * 6 + 0], -3.0, 0.01);
    EXPECT_NEAR (state.nodes[3 * 6 + 1], -3.0, 0.01);

    // An exclusive cue solo clears the inputs' solos and the other cue, keeping its own.
    channel (0).setSolo (true, false);
    monitor().setCue2Solo (true, false);
    monitor().setCue1Solo (true, true);
    EXPECT_FALSE (channel (0).getSolo());
    EXPECT_FALSE (monitor().getCue2Solo());
    EXPECT_TRUE (monitor().getCue1Solo());
    // No input is soloed any more, so global solo is off even though cue 1 stays soloed.
    EXPECT_FALSE (interface->getGlobalSoloStatus());

    for (unsigned int i = 0; i < 16; ++i)
        channel (i).removeListener (&recorders[i]);
    monitor().removeListener (&monitorHeard);
}

TEST_F (InterfaceTest, SoloingAnAlreadySoloedInputDoesNothing)
{
    channel (4).setSolo (true, false);
    monitor().setCue1Solo (true, false);
    clearWire();

    // Input 4 is already soloed, so this exclusive request clears nothing: cue 1 stays soloed and
    // no transfer is made.
    channel (4).setSolo (true, true);
    EXPECT_TRUE (monitor().getCue1Solo());
    EXPECT_TRUE (wire().empty());
}

TEST_F (InterfaceTest, TalkbackMovesBetweenInputs)
{
    // These levels are set away from the talkback set-up so that the takeover below shows in each
    // value.
    channel (0).setVolumeDB (-6.0);
    channel (1).setVolumeDB (-4.0);
    channel (1).setCue1VolDB (-20.0);

    monitor().setTalkbackInput (0);
    EXPECT_EQ (channel (0).getMode(), Strip::Talkback);
    clearWire();

    // Moving talkback from input 0 to input 1 returns 0 to mono without restoring its −6 dB
    // volume. Input 1 gets main −128, cue 1 at 0 dB and a centred cue 1 pan, and the last write is
    // monitor code 8 carrying byte 15.
    monitor().setTalkbackInput (1);
    EXPECT_EQ (channel (0).getMode(), Strip::Mono);
    EXPECT_EQ (channel (0).getVolumeDB(), -128.0); // not restored
    EXPECT_EQ (channel (0).getCue1VolDB(), 0.0);
    EXPECT_EQ (channel (1).getMode(), Strip::Talkback);
    EXPECT_EQ (channel (1).getVolumeDB(), -128.0);
    EXPECT_EQ (channel (1).getCue1VolDB(), 0.0);
    EXPECT_EQ (channel (1).getCue1Pan(), 0.5);
    EXPECT_EQ (wire().back(), monitorRecord (8, { 15 }));
    EXPECT_EQ (device->getState().talkbackInputByte, 15);

    // −1 selects no talkback input, so input 1 goes back to mono and the code 8 write carries
    // 0xff.
    monitor().setTalkbackInput (-1);
    EXPECT_EQ (channel (1).getMode(), Strip::Mono);
    EXPECT_EQ (wire().back(), monitorRecord (8, { 0xff }));
}

TEST_F (InterfaceTest, MetersReachTheModelsEveryPoll)
{
    // A −20 dB signal on input 2, at 0 dB and panned hard left, should reach the main left meter
    // at about −20 dB and leave the right at −128.
    device->setInputSignal (2, -20.0);
    channel (2).setVolumeDB (0.0);
    channel (2).setPan (0.0);

    ChannelRecorder inputHeard;
    MonitorRecorder outputHeard;
    channel (2).addListener (&inputHeard);
    monitor().addListener (&outputHeard);

    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return inputHeard.count (Strip::MeterValue) > 0 && outputHeard.count (MonitorControllerModel::MainMeterLeft) > 0; }));
    EXPECT_NEAR (channel (2).getMeterValue(), -20.0, 1.0);

    // Returns the latest value heard for a parameter. 1000 marks one never heard, so a missing
    // notification fails the checks below.
    const auto lastOf = [&] (MonitorControllerModel::Parameter p)
    {
        for (auto it = outputHeard.heard.rbegin(); it != outputHeard.heard.rend(); ++it)
            if (it->first == p)
                return (double) it->second;
        return 1000.0;
    };

    EXPECT_NEAR (lastOf (MonitorControllerModel::MainMeterLeft), -20.0, 1.0);
    EXPECT_EQ (lastOf (MonitorControllerModel::MainMeterRight), -128.0);
    EXPECT_GT (outputHeard.count (MonitorControllerModel::MainPeakLeft), 0);

    // Four block reads a poll, each at its offset.
    const auto isBlockRead = [] (const std::string& record, int block)
    { return record.rfind ("IN a1 03 000" + std::to_string (block) + " 3c00 64", 0) == 0; };
    // The block number 0–3 is spliced into the read prefix, so each of the four blocks needs at
    // least one matching record.
    const auto sent = wire();
    for (int block = 0; block < 4; ++block)
        EXPECT_TRUE (std::any_of (sent.begin(), sent.end(), [&] (auto& r)
                                  { return isBlockRead (r, block); }))
            << block;

    channel (2).removeListener (&inputHeard);
    monitor().removeListener (&outputHeard);
}

TEST_F (InterfaceTest, OffScreenNoMeterIsReadWhileTheMonitorControllerIsStillPolled)
{
    const auto count = [this] (const std::string& prefix)
    {
        const auto sent = wire();
        return std::count_if (sent.begin(), sent.end(), [&] (auto& r)
                              { return r.rfind (prefix, 0) == 0; });
    };
    const std::string meterRead = "IN a1 03 ", monitorRead = "IN a1 01 ";
    device->setInputSignal (2, -20.0);

    // Minimised or hidden: the meters are not read, the monitor controller still is, and a button
    // pressed on the Ko40 still reaches the model.
    interface->setOnScreen (false);
    EXPECT_FALSE (interface->areMetersRead());
    // Both polls on the same ticks, so that a minimised panel wakes once for them.
    EXPECT_EQ (interface->getSystemModel()->getTimerInterval(), monitor().getTimerInterval());
    EXPECT_GT (monitor().getTimerInterval(), SystemModel::pollIntervalMs);
    clearWire();
    device->pressButton (VirtualKo40::Button::dim);
    // The wait lasts until the dim press has reached the model and twelve monitor reads have gone
    // out. Across all of them, not one meter read may appear.
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return monitor().getDim() && count (monitorRead) >= 12; }));
    EXPECT_EQ (count (meterRead), 0);

    // Back on screen the meters are read at once, and then at every tick again.
    device->setInputSignal (2, -30.0);
    clearWire();
    interface->setOnScreen (true);
    // setOnScreen(true) reads all four meter blocks before returning, so the −30 dB signal is in
    // the model at once. Twelve reads after that means three more polls.
    EXPECT_EQ (count (meterRead), 4);
    EXPECT_EQ (interface->getSystemModel()->getTimerInterval(), SystemModel::pollIntervalMs);
    EXPECT_EQ (monitor().getTimerInterval(), MonitorControllerModel::pollIntervalMs);
    EXPECT_NEAR (channel (2).getMeterValue(), -30.0, 1.0);
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return count (meterRead) >= 12; }));

    // A remote client subscribed to the meters keeps them read off screen.
    interface->setOnScreen (false);
    interface->setMetersSubscribed (true);
    clearWire();
    // Eight reads are two polls' worth, made while off screen.
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return count (meterRead) >= 8; }));
    interface->setMetersSubscribed (false);
}

TEST_F (InterfaceTest, AFailedMeterBlockIsSkipped)
{
    ChannelRecorder heard;
    channel (5).addListener (&heard);
    heard.heard.clear();

    // All three timers are stopped so that the only poll is the direct timerCallback, and the
    // single failed transfer falls within it.
    interface->stopTimer();
    monitor().stopTimer();
    system().stopTimer();
    device->failTransfers (LIBUSB_ERROR_IO, 1);
    interface->timerCallback();

    // The failed block gives channel 5 no MeterValue, yet one Peak notification still arrives.
    EXPECT_EQ (heard.count (Strip::MeterValue), 0);
    EXPECT_EQ (heard.count (Strip::Peak), 1);
    channel (5).removeListener (&heard);
}

TEST_F (InterfaceTest, AShortMeterBlockIsSkipped)
{
    interface->stopTimer();
    monitor().stopTimer();
    system().stopTimer();
    device->setInputSignal (5, -6.0);
    interface->timerCallback();
    // A full poll first sets −6 dB, which is the value that must survive the short block.
    ASSERT_EQ (channel (5).getMeterValue(), -6.0);

    ChannelRecorder heard;
    channel (5).addListener (&heard);
    heard.heard.clear();

    // One byte short: the rest of the buffer would be the previous block's.
    device->setInputSignal (5, -20.0);
    device->shortenTransfers (4);
    interface->timerCallback();

    EXPECT_EQ (heard.count (Strip::MeterValue), 0);
    EXPECT_EQ (heard.count (Strip::Peak), 0);
    // The −20 dB signal never reaches the model, and neither a meter nor a peak notification is
    // sent.
    EXPECT_EQ (channel (5).getMeterValue(), -6.0);
    channel (5).removeListener (&heard);
}

TEST_F (InterfaceTest, ChoosingTheTalkbackInputItAlreadyIsChangesNothing)
{
    // As a state file restores it: the channel first, in talkback mode with its own cue levels,
    // then the monitor controller naming it.
    juce::XmlElement device ("device");
    auto* saved = device.createNewChildElement ("channel");
    saved->setAttribute ("input", 1);
    saved->setAttribute ("mode", 3);
    saved->setAttribute ("cue1Vol", "-6");
    saved->setAttribute ("cue2Vol", "-9");
    saved->setAttribute ("cue2Pan", "0.25");
    device.createNewChildElement ("monitor-control")->setAttribute ("talkback-input", 1);

    interface->restoreSerialisedSettings (device);
    EXPECT_EQ (channel (1).getMode(), Strip::Talkback);
    EXPECT_EQ (channel (1).getCue1VolDB(), -6.0);
    EXPECT_EQ (channel (1).getCue2VolDB(), -9.0);
    EXPECT_EQ (channel (1).getCue2Pan(), 0.25);
    EXPECT_EQ (monitor().getTalkbackInput(), 1);
    // this-> reaches the fixture's device, which the local XmlElement of the same name hides. The
    // restore has also told the device which input does talkback.
    EXPECT_EQ (this->device->getState().talkbackInputByte, 15);

    // Choosing it again from the panel keeps it as it is, and tells the device once more.
    clearWire();
    // Choosing the current talkback input again keeps the restored cue levels and sends only the
    // code 8 write.
    monitor().setTalkbackInput (1);
    EXPECT_EQ (channel (1).getCue1VolDB(), -6.0);
    EXPECT_EQ (writes(), std::vector<std::string> { monitorRecord (8, { 15 }) });

    // Another input still takes over with the set-up, and the first goes back to mono.
    monitor().setTalkbackInput (0);
    EXPECT_EQ (channel (1).getMode(), Strip::Mono);
    EXPECT_EQ (channel (0).getMode(), Strip::Talkback);
    EXPECT_EQ (channel (0).getCue1VolDB(), 0.0);
}

TEST_F (InterfaceTest, ClearingPeaksTellsEveryInputAndMix)
{
    ChannelRecorder inputHeard;
    MonitorRecorder outputHeard;
    channel (7).addListener (&inputHeard);
    monitor().addListener (&outputHeard);
    inputHeard.heard.clear();
    outputHeard.heard.clear();

    // Clearing from one channel reaches every peak. The channel hears one notification with value
    // −1, the monitor hears its six peak parameters in this order, and nothing is sent to the
    // device.
    channel (7).clearAllPeaks();

    ASSERT_EQ (inputHeard.heard.size(), 1u);
    EXPECT_EQ ((int) inputHeard.heard[0].value, -1);
    EXPECT_EQ (outputHeard.parameters(), (std::vector<MonitorControllerModel::Parameter> { MonitorControllerModel::MainPeakLeft, MonitorControllerModel::MainPeakRight, MonitorControllerModel::Cue1PeakLeft, MonitorControllerModel::Cue1PeakRight, MonitorControllerModel::Cue2PeakLeft, MonitorControllerModel::Cue2PeakRight }));
    EXPECT_TRUE (wire().empty());

    channel (7).removeListener (&inputHeard);
    monitor().removeListener (&outputHeard);
}

TEST_F (InterfaceTest, RequestsWhileDisconnectedAreDropped)
{
    interface->disconnect();
    EXPECT_EQ (interface->getConnectionStatus(), 0);
    EXPECT_EQ (interface->getNumChannels(), 0);
    EXPECT_EQ (interface->getSystemModel(), nullptr);
    clearWire();

    // With no connection, setters return 0 and make no transfer.
    EXPECT_EQ (interface->setMonitorControllerDim (true), 0);
    EXPECT_EQ (interface->setOutputVolume (0, -10.0), 0);
    interface->setMixerNode (0, 0, 0.0);
    EXPECT_TRUE (wire().empty());
}

TEST_F (InterfaceTest, ATimeOutOrADepartureEndsTheTrafficWhileOtherFailuresDoNot)
{
    // Builds a filter for class reads (bmRequestType 0xA1) with the given bRequest whose wIndex
    // high byte is the unit. nodeWrites instead matches class writes (0x21) to the mixer unit.
    const auto reads = [] (int unit, int request)
    {
        return [unit, request] (uint8_t type, uint8_t bRequest, uint16_t, uint16_t index, uint16_t)
        { return type == 0xA1 && bRequest == request && (index >> 8) == unit; };
    };
    const auto nodeWrites = [] (uint8_t type, uint8_t, uint16_t, uint16_t index, uint16_t)
    { return type == 0x21 && (index >> 8) == VirtualKo40::mixerUnitId; };

    struct Where
    {
        const char* name;
        VirtualKo40::TransferFilter requests;
        bool faderMove;
    };
    const Where places[] = {
        { "a meter poll", reads (VirtualKo40::mixerUnitId, 3), false },
        { "a monitor poll", reads (54, 1), false },
        { "a clock poll", reads (40, 1), false },
        { "a fader move", nodeWrites, true },
    };

    for (const auto& where : places)
    {
        // Each place is tried with four errors, and only a time-out or a departed device counts as
        // losing the device.
        for (int error : { LIBUSB_ERROR_PIPE, LIBUSB_ERROR_IO, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_NO_DEVICE })
        {
            SCOPED_TRACE (std::string (where.name) + ", error " + std::to_string (error));
            const bool ends = error == LIBUSB_ERROR_TIMEOUT || error == LIBUSB_ERROR_NO_DEVICE;
            // Each case gets a fresh controller, since one ended by the previous case would send
            // nothing.
            reconnect();
            int told = 0;
            interface->onDeviceLost = [&told]
            { ++told; };

            ::testing::internal::CaptureStderr();
            // Faults hit only the requests the place's filter matches, so each failure lands in
            // that kind of traffic.
            device->setFaultFilter (where.requests);
            device->failTransfers (error);
            if (where.faderMove)
                channel (0).setVolumeDB (-6.0);
            // The test waits for a trace record ending in the error code, which shows the fault
            // has hit. It then clears the trace and runs 300 ms more to see whether traffic
            // continues.
            EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                                 {
                                                     const auto sent = wire();
                                                     return std::any_of (sent.begin(), sent.end(), [error] (const std::string& r)
                                                                         { return juce::String (r).endsWith (" " + std::to_string (error)); }); }));
            clearWire();
            TestHelpers::pumpFor (300);
            ::testing::internal::GetCapturedStderr();

            // A time-out or departure marks the device as not responding, stops every later
            // transfer and calls onDeviceLost once. A pipe or I/O error does none of these.
            EXPECT_EQ (interface->isResponding(), ! ends);
            EXPECT_EQ (wire().empty(), ends) << "after a time-out or a departure nothing more is sent";
            EXPECT_EQ (told, ends ? 1 : 0);
            if (where.faderMove)
                EXPECT_EQ (channel (0).getVolumeDB(), -6.0) << "the model keeps the set-up";
            device->clearFaults();
        }
    }
}

TEST_F (InterfaceTest, ADeviceThatGoesSilentCostsOneTimeOutNotOneForEveryRequest)
{
    int told = 0;
    interface->onDeviceLost = [&told]
    { ++told; };
    // From here on every request times out, and only the first one should go out.
    device->setUnresponsive (true);

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return told == 1; }));
    channel (3).setVolumeDB (-12.0);
    TestHelpers::pumpFor (500);
    ::testing::internal::GetCapturedStderr();

    // The trace has not been cleared since connect, so the single record is the first request that
    // timed out. −7 is libusb's time-out code.
    const auto sent = wire();
    ASSERT_EQ (sent.size(), 1u) << "the polls and the fader move after the first time-out went out";
    EXPECT_TRUE (juce::String (sent[0]).endsWith (" -7")) << sent[0];
    EXPECT_EQ (told, 1);
}
