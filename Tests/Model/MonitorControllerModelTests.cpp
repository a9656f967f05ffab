/*
 * Drives the monitor-controller model of an interface wired to a virtual device and checks four
 * things: what the getters return, which records go out on the wire, what listeners hear, and the
 * device's own state afterwards. Watch registers a MonitorRecorder for one scope and throws away
 * the full-state replay that registration delivers, so only later announcements are counted.
 * Table-driven tests call reconnect() or clearWire() for each case, so every case starts from a
 * fresh device or an empty wire log. Setters are never deduplicated for switches, but level, mode
 * and input setters refuse or clamp out-of-range values.
 */
#include "InterfaceFixture.h"
#include "Recorders.h"
#include "TestHelpers.h"

#include "USB/MonitorControllerRequests.h"

#include <algorithm>

using MC = MonitorControllerModel;

namespace
{
// Scope-bound listener registration that removes the recorder again in its destructor, so the
// model never keeps a pointer to a recorder that has been destroyed.
struct Watch
{
    explicit Watch (MC& m)
        : model (m)
    {
        // addListener replays every parameter at once (see RegistrationReplaysTheStateInOrder), so
        // heard is cleared here to leave only announcements made after construction.
        model.addListener (&recorder);
        recorder.heard.clear();
    }

    ~Watch() { model.removeListener (&recorder); }

    // Held by reference: the model must outlive the Watch.
    MC& model;
    MonitorRecorder recorder;
};
} // namespace

using MonitorControllerModelTest = InterfaceTest;

// Each switch is set to true twice in a row. Both writes must reach the wire and both calls must
// be announced, so a repeated switch value is not filtered out.
TEST_F (MonitorControllerModelTest, SwitchesWriteEveryTimeAndAnnounceEach)
{
    struct Case
    {
        std::function<void (MC&, bool)> set;
        std::function<bool (MC&)> get;
        MC::Parameter parameter;
        // Request number that monitorRecord expects for this switch, e.g. 4 for cut and 12 for the
        // output select. It is also streamed on failure to name the case.
        int code;
    };

    const Case cases[] = {
        { [] (MC& m, bool v)
          { m.setCut (v); },
          [] (MC& m)
          { return m.getCut(); },
          MC::MonitorCut,
          4 },
        { [] (MC& m, bool v)
          { m.setDim (v); },
          [] (MC& m)
          { return m.getDim(); },
          MC::Dim,
          5 },
        { [] (MC& m, bool v)
          { m.setMono (v); },
          [] (MC& m)
          { return m.getMono(); },
          MC::MonoSum,
          0 },
        { [] (MC& m, bool v)
          { m.setPolarity (v); },
          [] (MC& m)
          { return m.getPolarity(); },
          MC::Polarity,
          3 },
        { [] (MC& m, bool v)
          { m.setTalkback (v); },
          [] (MC& m)
          { return m.getTalkback(); },
          MC::TalkbackOn,
          7 },
        { [] (MC& m, bool v)
          { m.setMonitorOutput (v ? 1 : 0); },
          [] (MC& m)
          { return m.getMonitorOutput() == 1; },
          MC::MonitorOutput,
          12 },
    };

    // No reconnect between cases, so the switches stay on one after another; the device-state
    // check after the loop relies on that.
    for (const auto& c : cases)
    {
        Watch watch (monitor());
        clearWire();

        c.set (monitor(), true);
        c.set (monitor(), true);

        EXPECT_TRUE (c.get (monitor())) << c.code;
        // Two identical records are expected, both carrying value 1, one per call.
        EXPECT_EQ (writes(), (std::vector<std::string> { monitorRecord (c.code, { 1 }), monitorRecord (c.code, { 1 }) }));
        EXPECT_EQ (watch.recorder.count (c.parameter), 2) << c.code;
        // Exactly two announcements in total, so setting one switch announces no other parameter.
        EXPECT_EQ (watch.recorder.heard.size(), 2u) << c.code;
    }

    const auto state = device->getState();
    EXPECT_TRUE (state.cut && state.dim && state.mono && state.polarity && state.talkback);
    // setMonitorOutput(1) from the last case leaves the device selecting output 1.
    EXPECT_EQ (state.monitorSelect, 1);
}

// Each case sets one level once on a fresh device. Main volume and the alternate trim reject an
// out-of-range value outright: the getter reads 0.0, nothing is announced and nothing is written.
// Dim attenuation and the cue masters clamp instead, to 0 at the top and -128 at the floor, and
// announce and write the clamped value; e.g. -300 on cue 2 goes out as bytes {0x00, 0x80}. An
// in-range main volume is announced but this setter writes nothing.
TEST_F (MonitorControllerModelTest, LevelsAreClampedAndOnlyAnnouncedInRange)
{
    struct Case
    {
        const char* what;
        std::function<void (MC&)> set;
        std::function<double (MC&)> get;
        // What the getter must return afterwards.
        double stored;
        // The exact sequence of announcements, as parameter and value pairs.
        std::vector<std::pair<MC::Parameter, double>> announced;
        // The exact wire records expected; levelBytes gives the encoding of an in-range level.
        std::vector<std::string> sent;
    };

    const Case cases[] = {
        { "main volume above the top", [] (MC& m)
          { m.setVolume (5.0); },
          [] (MC& m)
          { return m.getVolume(); },
          0.0,
          {},
          {} },
        { "main volume", [] (MC& m)
          { m.setVolume (-20.0); },
          [] (MC& m)
          { return m.getVolume(); },
          -20.0,
          { { MC::MainVolume, -20.0 } },
          {} },
        { "dim attenuation", [] (MC& m)
          { m.setDimAttenuation (-6.7); },
          [] (MC& m)
          { return m.getDimAttenuation(); },
          -6.7,
          { { MC::DimAttenuation, -6.7 } },
          { monitorRecord (6, levelBytes (-6.7)) } },
        { "dim attenuation above the top", [] (MC& m)
          { m.setDimAttenuation (3.0); },
          [] (MC& m)
          { return m.getDimAttenuation(); },
          0.0,
          { { MC::DimAttenuation, 0.0 } },
          { monitorRecord (6, { 0, 0 }) } },
        { "cue 1 master", [] (MC& m)
          { m.setCue1Volume (-10.0); },
          [] (MC& m)
          { return m.getCue1Volume(); },
          -10.0,
          { { MC::Cue1Level, -10.0 } },
          { monitorRecord (19, levelBytes (-10.0)) } },
        { "cue 2 master above the top", [] (MC& m)
          { m.setCue2Volume (12.0); },
          [] (MC& m)
          { return m.getCue2Volume(); },
          0.0,
          { { MC::Cue2Level, 0.0 } },
          { monitorRecord (20, { 0, 0 }) } },
        { "cue 2 master below the floor", [] (MC& m)
          { m.setCue2Volume (-300.0); },
          [] (MC& m)
          { return m.getCue2Volume(); },
          -128.0,
          { { MC::Cue2Level, -128.0 } },
          { monitorRecord (20, { 0x00, 0x80 }) } },
        { "trim beyond its range", [] (MC& m)
          { m.setAltMonTrim (16.0); },
          [] (MC& m)
          { return m.getAltMonTrim(); },
          0.0,
          {},
          {} },
        { "trim at its bottom", [] (MC& m)
          { m.setAltMonTrim (-15.0); },
          [] (MC& m)
          { return m.getAltMonTrim(); },
          -15.0,
          { { MC::AltMonTrim, -15.0 } },
          { monitorRecord (11, levelBytes (-15.0)) } },
    };

    for (const auto& c : cases)
    {
        // A fresh device and model for every case, so a level set by one case cannot turn a later
        // one into a repeat.
        reconnect();
        Watch watch (monitor());

        c.set (monitor());

        EXPECT_EQ (c.get (monitor()), c.stored) << c.what;
        // ASSERT rather than EXPECT, so the indexing loop below cannot run past the end of heard.
        ASSERT_EQ (watch.recorder.heard.size(), c.announced.size()) << c.what;
        for (size_t i = 0; i < c.announced.size(); ++i)
        {
            EXPECT_EQ (watch.recorder.heard[i].first, c.announced[i].first) << c.what;
            // The var is converted to double so that it compares exactly with the stored value,
            // e.g. -6.7.
            EXPECT_EQ ((double) watch.recorder.heard[i].second, c.announced[i].second) << c.what;
        }
        EXPECT_EQ (writes(), c.sent) << c.what;
    }
}

// Talkback inputs 16 and -2 are refused and leave the input at -1. The first function-key call
// neither writes nor announces. Setting F2 to FnNone writes key index 1 with mode byte 0xff and
// stores 255.
TEST_F (MonitorControllerModelTest, TalkbackInputFunctionKeysAndMonoMode)
{
    Watch watch (monitor());

    monitor().setTalkbackInput (16);
    monitor().setTalkbackInput (-2);
    monitor().setFunctionKeyModes (MC::F2, MC::FnAltSpeakers);
    EXPECT_TRUE (watch.recorder.heard.empty());
    EXPECT_TRUE (writes().empty());
    EXPECT_EQ (monitor().getTalkbackInput(), -1);

    monitor().setFunctionKeyModes (MC::F2, MC::FnNone);
    // Record 16 carries the key index first, 1 for F2, then the mode byte.
    EXPECT_EQ (writes(), (std::vector<std::string> { monitorRecord (16, { 1, 0xff }) }));
    EXPECT_EQ (monitor().getFunctionKeyModes (MC::F2), 255);
    EXPECT_EQ (watch.recorder.parameters(), (std::vector<MC::Parameter> { MC::F2Mode }));
    // Device function-key modes are indexed by key: 0 for F1, 1 for F2, 2 for F3.
    EXPECT_EQ (device->getState().functionKeyModes[1], 255);

    // A mode the device refuses is not stored, but the stored one is announced all the same.
    clearWire();
    watch.recorder.heard.clear();
    // 2 is written once. 5 is refused. The second 2 is a repeat and writes nothing. All three
    // calls still announce the stored 2, so three announcements but one record.
    monitor().setMonoMode (2);
    monitor().setMonoMode (5);
    monitor().setMonoMode (2);
    EXPECT_EQ (monitor().getMonoMode(), 2);
    EXPECT_EQ (writes(), (std::vector<std::string> { monitorRecord (1, { 2 }) }));
    ASSERT_EQ (watch.recorder.heard.size(), 3u);
    for (auto& [parameter, value] : watch.recorder.heard)
    {
        EXPECT_EQ (parameter, MC::MonoMode);
        EXPECT_EQ ((int) value, 2);
    }
}

// Record 21 carries the solo source. Turning cue 2 on while cue 1 is soloed first writes 0 and
// announces Cue1Solo false, then writes 2 and announces Cue2Solo true, leaving the device on
// source 2.
TEST_F (MonitorControllerModelTest, CueSolosExcludeEachOther)
{
    monitor().setCue1Solo (true, false);
    EXPECT_EQ (writes(), (std::vector<std::string> { monitorRecord (21, { 1 }) }));

    Watch watch (monitor());
    clearWire();
    monitor().setCue2Solo (true, false);

    EXPECT_EQ (writes(), (std::vector<std::string> { monitorRecord (21, { 0 }), monitorRecord (21, { 2 }) }));
    ASSERT_EQ (watch.recorder.heard.size(), 2u);
    EXPECT_EQ (watch.recorder.heard[0], std::make_pair (MC::Cue1Solo, juce::var (false)));
    EXPECT_EQ (watch.recorder.heard[1], std::make_pair (MC::Cue2Solo, juce::var (true)));
    EXPECT_EQ (device->getState().monitorSource, 2);
}

// Channel 3 is soloed before registering so that the replayed GlobalSoloStatus, at index 12, is
// true. The replay covers 18 parameters in a fixed order and ends with the default key modes 2, 9
// and 8.
TEST_F (MonitorControllerModelTest, RegistrationReplaysTheStateInOrder)
{
    channel (3).setSolo (true, false);
    MonitorRecorder recorder;
    monitor().addListener (&recorder);

    EXPECT_EQ (recorder.parameters(), (std::vector<MC::Parameter> { MC::MainVolume, MC::MonitorCut, MC::Dim, MC::MonoSum, MC::Polarity, MC::TalkbackOn, MC::MonitorOutput, MC::DimAttenuation, MC::Cue1Level, MC::Cue2Level, MC::Cue1Solo, MC::Cue2Solo, MC::GlobalSoloStatus, MC::AltMonTrim, MC::MonoMode, MC::F1Mode, MC::F2Mode, MC::F3Mode }));
    EXPECT_EQ (recorder.heard[12].second, juce::var (true));
    EXPECT_EQ ((int) recorder.heard[15].second, 2);
    EXPECT_EQ ((int) recorder.heard[16].second, 9);
    EXPECT_EQ ((int) recorder.heard[17].second, 8);

    monitor().removeListener (&recorder);
}

// Both timers are stopped so that only the explicit updateParameter calls can produce
// announcements. Of the six calls, only a meter of -3.0 and a peak of -1 are relayed.
TEST_F (MonitorControllerModelTest, MetersAndPeaksAreRelayedWithinTheirRange)
{
    Watch watch (monitor());
    monitor().stopTimer();
    interface->stopTimer();

    monitor().updateParameter (MC::MainMeterLeft, -3.0);
    monitor().updateParameter (MC::MainMeterLeft, 2.0);
    monitor().updateParameter (MC::MainPeakLeft, -1);
    monitor().updateParameter (MC::Cue2PeakRight, 2);
    monitor().updateParameter (MC::MainVolume, 1.0);
    monitor().updateParameter (31, 0);

    EXPECT_EQ (watch.recorder.parameters(), (std::vector<MC::Parameter> { MC::MainMeterLeft, MC::MainPeakLeft }));
}

// Buttons pressed on the virtual device reach the model through polling. The extra 200 ms of
// pumping runs more polls, to show each change is announced once and not on every poll. The model
// only reads these changes, so nothing is written back.
TEST_F (MonitorControllerModelTest, HardwareButtonsAreSeenByTheNextPollOnce)
{
    Watch watch (monitor());

    device->pressButton (VirtualKo40::Button::dim);
    device->pressButton (VirtualKo40::Button::altSpeakers);
    device->pressButton (VirtualKo40::Button::f3); // talkback by default

    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return monitor().getDim() && monitor().getMonitorOutput() == 1 && monitor().getTalkback(); }));
    TestHelpers::pumpFor (200);

    EXPECT_EQ (watch.recorder.count (MC::Dim), 1);
    EXPECT_EQ (watch.recorder.count (MC::MonitorOutput), 1);
    EXPECT_EQ (watch.recorder.count (MC::TalkbackOn), 1);
    EXPECT_EQ (watch.recorder.count (MC::MonitorCut), 0);
    EXPECT_TRUE (writes().empty());
}

// Every setting is first moved away from its default, so the checks show that an element with no
// attributes resets each value rather than keeping the current one. A talkback input of -1 reaches
// the device as byte 0xff.
TEST_F (MonitorControllerModelTest, RestoringAnEmptyElementGivesTheDefaults)
{
    monitor().setDimAttenuation (-40.0);
    monitor().setAltMonTrim (6.0);
    monitor().setTalkbackInput (1);
    monitor().setFunctionKeyModes (MC::F1, MC::FnPolarity);
    monitor().setMonitorOutput (1);
    clearWire();

    monitor().restoreSerialisedSettings (juce::XmlElement ("monitor-control"));

    EXPECT_EQ (monitor().getDimAttenuation(), -15.0);
    EXPECT_EQ (monitor().getCue1Volume(), -15.0);
    EXPECT_EQ (monitor().getCue2Volume(), -15.0);
    EXPECT_EQ (monitor().getMonitorOutput(), 0);
    EXPECT_EQ (monitor().getTalkbackInput(), -1);
    EXPECT_EQ (monitor().getAltMonTrim(), 0.0);
    EXPECT_EQ (monitor().getMonoMode(), 0);
    EXPECT_EQ (monitor().getFunctionKeyModes (MC::F1), 2);
    EXPECT_EQ (monitor().getFunctionKeyModes (MC::F2), 9);
    EXPECT_EQ (monitor().getFunctionKeyModes (MC::F3), 8);

    const auto state = device->getState();
    EXPECT_EQ (state.dimAttenuation, -15.0);
    EXPECT_EQ (state.cue1Volume, -15.0);
    EXPECT_EQ (state.talkbackInputByte, 0xff);
    EXPECT_EQ (state.functionKeyModes[0], 2);
    EXPECT_EQ (state.monitorSelect, 0);
}

// The request functions change the device directly, so the model's own mono mode 0 and key modes
// no longer match the device. The restore must send them anyway, or the device would keep the
// other state.
TEST_F (MonitorControllerModelTest, ARestoreWritesEveryValueEvenOneTheModelAlreadyHolds)
{
    // A device left in another state by someone else: the model still holds its own values.
    ASSERT_EQ (set_monitor_controller_mono_mode (2), 0);
    for (int key = 0; key < 3; ++key)
        ASSERT_EQ (set_monitor_controller_function_switch_mode (key, MC::FnPolarity), 0);
    ASSERT_EQ (monitor().getMonoMode(), 0);
    clearWire();

    monitor().restoreSerialisedSettings (juce::XmlElement ("monitor-control"));

    const auto sent = writes();
    // Each expected record is only searched for, so the order of writes and any other writes are
    // not asserted. Record 16 carries {key, mode}.
    for (const auto& expected : { monitorRecord (1, { 0 }), monitorRecord (16, { 0, 2 }), monitorRecord (16, { 1, 9 }), monitorRecord (16, { 2, 8 }) })
        EXPECT_NE (std::find (sent.begin(), sent.end(), expected), sent.end()) << expected;

    const auto state = device->getState();
    EXPECT_EQ (state.monoMode, 0);
    EXPECT_EQ (state.functionKeyModes, (std::array<int, 3> { 2, 9, 8 }));
}

// Each refused mode leaves F1 on FnMono and writes nothing. 254 is refused even though 255
// (FnNone) is accepted.
TEST_F (MonitorControllerModelTest, AFunctionKeyModeTheDeviceDoesNotHaveIsNeitherStoredNorSent)
{
    for (int mode : { -5, 12, 254, 256 })
    {
        SCOPED_TRACE (mode);
        monitor().setFunctionKeyModes (MC::F1, mode);
        EXPECT_EQ (monitor().getFunctionKeyModes (MC::F1), MC::FnMono);
    }
    EXPECT_TRUE (writes().empty());
}

// Each case starts on a fresh device at 44100 Hz with optical ADAT and picks a talkback input that
// is available there. It then switches the optical mode and the sample rate. An input the new
// setup no longer offers is dropped to -1 (device byte 0xff); a kept input n reaches the device as
// n + 14, e.g. 5 becomes 19.
TEST_F (MonitorControllerModelTest, OpticalChangesDropAnUnavailableTalkbackInput)
{
    struct Case
    {
        const char* what;
        int talkbackInput, opticalMode, sampleRate;
        int expected;
    };

    const Case cases[] = {
        { "Digi 4 on ADAT at a high rate", 5, SystemModel::Adat, 96000, 5 },
        { "Digi 5 on ADAT at a high rate", 6, SystemModel::Adat, 96000, -1 },
        { "Digi 5 on ADAT at 48 kHz", 6, SystemModel::Adat, 48000, 6 },
        { "Digi 3 on S/PDIF", 4, SystemModel::Spdif, 44100, -1 },
        { "Digi 2 on S/PDIF", 3, SystemModel::Spdif, 44100, 3 },
        { "Mic 2 on S/PDIF", 1, SystemModel::Spdif, 96000, 1 },
    };

    for (const auto& c : cases)
    {
        reconnect();
        device->setSampleRate (44100);
        // Wait until the model has seen 44100 Hz before choosing the input, so the starting setup
        // really offers it.
        ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return system().getSampleRate() == 44100; }))
            << c.what;
        system().setOpticalInputMode (SystemModel::Adat);
        monitor().setTalkbackInput (c.talkbackInput);

        system().setOpticalInputMode (c.opticalMode);
        device->setSampleRate (c.sampleRate);
        ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return system().getSampleRate() == c.sampleRate; }))
            << c.what;

        // -1 means the input was dropped; any other value means it was kept unchanged.
        EXPECT_EQ (monitor().getTalkbackInput(), c.expected) << c.what;
        EXPECT_EQ (device->getState().talkbackInputByte, c.expected < 0 ? 0xff : c.expected + 14) << c.what;
    }
}
