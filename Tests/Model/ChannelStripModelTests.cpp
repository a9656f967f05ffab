/*
 * Checks ChannelStripModel against the virtual Ko40. Each level or pan setter clamps its value and
 * writes a left and right node to the device. Only after writing does it announce the change,
 * once. The pan law calculateNodeLevels is tested with its inverse calculateLevelAndPan, which
 * turns node values reported by the device back into level and pan. Further tests cover cut,
 * talkback set-up, name limits and defaults, the replay of state when a listener registers, the
 * type checks in updateParameter, and XML round trips. Device nodes are indexed as input times six
 * plus the mix. The main pair is mixes 0 and 1, cue 1 is 2 and 3, and cue 2 is 4 and 5.
 */
#include "InterfaceFixture.h"
#include "Recorders.h"

using Strip = ChannelStripModel;

namespace
{
// The strip index whose default name is "Digi 1".
constexpr unsigned int digi1 = 2;

// The two records a setter should send: the level and pan split by the pan law, with the left node
// in leftMix and the right node in leftMix plus one.
std::vector<std::string> nodePair (unsigned int leftMix, unsigned int input, double level, double pan)
{
    double left, right;
    Strip::calculateNodeLevels (level, pan, left, right);
    return { nodeRecord (leftMix, input, left), nodeRecord (leftMix + 1, input, right) };
}
} // namespace

using ChannelStripModelTest = InterfaceTest;

TEST_F (ChannelStripModelTest, SettersClampWriteTheirNodesAndAnnounceOnceAfterwards)
{
    struct Case
    {
        const char* what;
        std::function<void (Strip&)> prepare, set;
        Strip::Parameters parameter;
        double stored;
        unsigned int leftMix;
        double level, pan;
    };

    const auto nothing = [] (Strip&) {};
    // Used to start from a level other than -128 dB. Pan changes then produce audible nodes, and
    // setting -128 dB is a real change from the silent default.
    const auto unity = [] (Strip& s)
    { s.setVolumeDB (0.0); s.setCue1VolDB (0.0); s.setCue2VolDB (0.0); };

    // Each case gives the value stored after clamping, plus the mix pair and the level and pan
    // that should reach the device. For example, 10 dB clamps to 6 dB and writes the main pair for
    // 6 dB at centre pan.
    const Case cases[] = {
        { "volume above the top", nothing, [] (Strip& s)
          { s.setVolumeDB (10.0); },
          Strip::Volume,
          6.0,
          0,
          6.0,
          0.5 },
        { "volume below the floor", unity, [] (Strip& s)
          { s.setVolumeDB (-200.0); },
          Strip::Volume,
          -128.0,
          0,
          -128.0,
          0.5 },
        { "unity volume", nothing, [] (Strip& s)
          { s.setVolumeDB (0.0); },
          Strip::Volume,
          0.0,
          0,
          0.0,
          0.5 },
        { "pan below hard left", unity, [] (Strip& s)
          { s.setPan (-1.0); },
          Strip::Pan,
          0.0,
          0,
          0.0,
          0.0 },
        { "pan beyond hard right", unity, [] (Strip& s)
          { s.setPan (2.0); },
          Strip::Pan,
          1.0,
          0,
          0.0,
          1.0 },
        { "cue 1 level", nothing, [] (Strip& s)
          { s.setCue1VolDB (-6.0); },
          Strip::Cue1Volume,
          -6.0,
          2,
          -6.0,
          0.5 },
        { "cue 1 pan", unity, [] (Strip& s)
          { s.setCue1Pan (0.25); },
          Strip::Cue1Pan,
          0.25,
          2,
          0.0,
          0.25 },
        { "cue 2 level above the top", nothing, [] (Strip& s)
          { s.setCue2VolDB (7.0); },
          Strip::Cue2Volume,
          6.0,
          4,
          6.0,
          0.5 },
        { "cue 2 pan", unity, [] (Strip& s)
          { s.setCue2Pan (1.0); },
          Strip::Cue2Pan,
          1.0,
          4,
          0.0,
          1.0 },
    };

    for (const auto& c : cases)
    {
        // Reconnecting gives every case a fresh strip and device state.
        reconnect();
        c.prepare (channel (digi1));
        ChannelRecorder recorder (&trace);
        channel (digi1).addListener (&recorder);
        recorder.heard.clear();
        clearWire();

        c.set (channel (digi1));

        ASSERT_EQ (recorder.count (c.parameter), 1) << c.what;
        const auto& heard = recorder.heard.back();
        EXPECT_EQ (heard.parameter, c.parameter) << c.what;
        EXPECT_EQ ((double) heard.value, c.stored) << c.what;
        // Both the announced value and the recorded held value must equal the clamped value, not
        // the value requested.
        EXPECT_EQ ((double) heard.held, c.stored) << c.what;

        // The node pair went out, left first, before the announcement.
        const auto expected = nodePair (c.leftMix, digi1, c.level, c.pan);
        const auto sent = wire();
        ASSERT_GE (sent.size(), 2u) << c.what;
        EXPECT_EQ (std::vector<std::string> (sent.end() - 2, sent.end()), expected) << c.what;
        // The wire size recorded at the announcement equals the final size, so nothing is written
        // after the listener is told.
        EXPECT_EQ (heard.wireSize, sent.size()) << c.what;

        const auto state = device->getState();
        double left, right;
        Strip::calculateNodeLevels (c.level, c.pan, left, right);
        // The tolerance is one device step of 1/256 dB.
        EXPECT_NEAR (state.nodes[digi1 * 6 + c.leftMix], left, 1.0 / 256) << c.what;
        EXPECT_NEAR (state.nodes[digi1 * 6 + c.leftMix + 1], right, 1.0 / 256) << c.what;

        channel (digi1).removeListener (&recorder);
    }
}

TEST_F (ChannelStripModelTest, ExactWireValuesOfThePanLaw)
{
    auto& strip = channel (digi1);
    strip.setVolumeDB (0.0);
    clearWire();

    strip.setPan (0.0);
    // Hard left at 0 dB puts the whole level on the left node and silence on the right. -128 dB
    // times 256 is -32768, sent as 0x8000 with the low byte first.
    EXPECT_EQ (wire(), (std::vector<std::string> { nodeRecord (0, digi1, 0.0), nodeRecord (1, digi1, -128.0) }));
    EXPECT_EQ (wire()[1], setRecord (1, 13, VirtualKo40::mixerUnitId, { 0x00, 0x80 }));

    clearWire();
    // At 0 dB and centre pan, both sides carry the same -3 dB node.
    strip.setPan (0.5);
    // -3.0 dB: trunc (-3.0 x 256) = -768, sent as 0xfd00, low byte first.
    EXPECT_EQ (wire(), (std::vector<std::string> { setRecord (1, 12, VirtualKo40::mixerUnitId, { 0x00, 0xfd }), setRecord (1, 13, VirtualKo40::mixerUnitId, { 0x00, 0xfd }) }));
}

TEST_F (ChannelStripModelTest, TheFarSideOfAHardPanIsSilentAtEveryLevel)
{
    // At either hard pan, the near side carries the exact level, even above unity, and the far
    // side is -128 dB.
    for (double level : { -128.0, -60.0, -6.0, 0.0, 3.0, 6.0 })
    {
        SCOPED_TRACE (level);
        double left, right;
        Strip::calculateNodeLevels (level, 0.0, left, right);
        EXPECT_EQ (left, level);
        EXPECT_EQ (right, -128.0);
        Strip::calculateNodeLevels (level, 1.0, left, right);
        EXPECT_EQ (left, -128.0);
        EXPECT_EQ (right, level);
    }

    channel (digi1).setPan (0.0);
    clearWire();
    // At hard left only the left node changes, so a single record is sent.
    channel (digi1).setVolumeDB (6.0);
    EXPECT_EQ (writes(), std::vector<std::string> { nodeRecord (0, digi1, 6.0) }); // the right node stays where it was
    EXPECT_EQ (device->getState().nodes[digi1 * 6 + 1], -128.0);
}

TEST_F (ChannelStripModelTest, NodesSetElsewhereBecomeTheLevelAndPanThatGiveThem)
{
    // The pan law turned round gives back what made the nodes, to the device's 1/256 dB.
    for (const auto& [level, pan] : { std::pair { 0.0, 0.5 }, { -20.0, 0.2 }, { 6.0, 0.5 }, { 6.0, 0.3 }, { -60.0, 0.97 }, { -3.0, 0.0 }, { -3.0, 1.0 } })
    {
        SCOPED_TRACE (juce::String (level) + " dB at pan " + juce::String (pan));
        double left, right, levelBack = 0.0, panBack = 0.5;
        Strip::calculateNodeLevels (level, pan, left, right);
        // Truncating to 1/256 dB mimics what the device stores. The inverse must still recover the
        // level to within 0.02 dB and the pan to within 0.002.
        Strip::calculateLevelAndPan (std::trunc (left * 256) / 256, std::trunc (right * 256) / 256, levelBack, panBack);
        EXPECT_NEAR (levelBack, level, 0.02);
        EXPECT_NEAR (panBack, pan, 0.002);
    }

    double level = -7.0, pan = 0.25;
    // When both nodes are silent, the level becomes -128 dB and the pan argument keeps its
    // previous value.
    Strip::calculateLevelAndPan (-128.0, -128.0, level, pan);
    EXPECT_EQ (level, -128.0);
    EXPECT_EQ (pan, 0.25) << "silence says nothing of the pan";

    // The strip takes them as a report: announced once each, nothing written back.
    auto& strip = channel (digi1);
    ChannelRecorder recorder;
    strip.addListener (&recorder);
    recorder.heard.clear();
    clearWire();

    // Two nodes at -9 dB give centre pan. The centre costs 3 dB, so the level read back is -6 dB.
    // Mix 1 routes this report to the cue 1 values.
    strip.nodesChangedOnDevice (1, -9.0, -9.0);
    EXPECT_NEAR (strip.getCue1VolDB(), -6.0, 0.01);
    EXPECT_NEAR (strip.getCue1Pan(), 0.5, 0.001);
    EXPECT_EQ (recorder.count (Strip::Cue1Volume), 1);
    EXPECT_EQ (recorder.count (Strip::Cue1Pan), 1);
    EXPECT_TRUE (wire().empty());

    // While cut, the main nodes are the panel's silence, not a level to show.
    strip.setVolumeDB (-10.0);
    strip.setCut (true);
    // The 0 dB report is ignored while cut, so the stored -10 dB volume survives.
    strip.nodesChangedOnDevice (0, 0.0, 0.0);
    EXPECT_EQ (strip.getVolumeDB(), -10.0);
    strip.removeListener (&recorder);
}

TEST_F (ChannelStripModelTest, NamesAreKeptToWhatTheStripShows)
{
    // Cut to the 16 characters of "Überlange Kanalb".
    channel (digi1).setName (juce::String::fromUTF8 ("Überlange Kanalbezeichnung"));
    EXPECT_EQ (channel (digi1).getName(), juce::String::fromUTF8 ("Überlange Kanalb"));

    juce::XmlElement element ("channel");
    element.setAttribute ("name", juce::String::repeatedString ("x", 100000));
    // Restoring from XML applies the same limit, even to a name of 100000 characters.
    channel (digi1).restoreSerialisedSettings (element);
    EXPECT_EQ (channel (digi1).getName(), juce::String::repeatedString ("x", Strip::maximumNameLength));
}

TEST_F (ChannelStripModelTest, CutSilencesOnlyTheMainMix)
{
    auto& strip = channel (digi1);
    strip.setVolumeDB (-10.0);
    strip.setCue1VolDB (-5.0);
    strip.setCue2VolDB (-7.0);

    ChannelRecorder recorder;
    strip.addListener (&recorder);
    recorder.heard.clear();
    clearWire();

    strip.setCut (true);
    // The repeated cut is a no-op: it sends no records and makes no second Cut announcement.
    strip.setCut (true);

    EXPECT_EQ (wire(), (std::vector<std::string> { nodeRecord (0, digi1, -128.0), nodeRecord (1, digi1, -128.0) }));
    EXPECT_EQ (recorder.count (Strip::Cut), 1);

    const auto state = device->getState();
    // The cue nodes are untouched. Cue 1 at -5 dB and centre pan gives -8 dB, and the cue 2 right
    // node gives -10 dB.
    EXPECT_NEAR (state.nodes[digi1 * 6 + 2], -5.0 - 3.0, 0.01);
    EXPECT_NEAR (state.nodes[digi1 * 6 + 5], -7.0 - 3.0, 0.01);

    clearWire();
    strip.setCut (false);
    // Uncutting rewrites the main pair from the stored -10 dB volume and centre pan.
    EXPECT_EQ (wire(), nodePair (0, digi1, -10.0, 0.5));
    EXPECT_EQ (recorder.count (Strip::Cut), 2);
}

TEST_F (ChannelStripModelTest, RegistrationReplaysTheStateInOrder)
{
    auto& strip = channel (digi1);
    strip.setVolumeDB (-12.0);
    strip.setName ("Kick");

    ChannelRecorder recorder;
    // Registering replays every parameter in a fixed order, with Pan last, before any new change
    // arrives.
    strip.addListener (&recorder);

    EXPECT_EQ (recorder.parameters(), (std::vector<Strip::Parameters> { Strip::Volume, Strip::Name, Strip::Solo, Strip::Cut, Strip::Cue1Volume, Strip::Cue2Volume, Strip::Cue1Pan, Strip::Cue2Pan, Strip::Pan }));
    EXPECT_EQ ((double) recorder.heard[0].value, -12.0);
    EXPECT_EQ (recorder.heard[1].value.toString(), "Kick");

    // The test expects adding nullptr to have no effect and not to fail.
    strip.addListener (nullptr);
    strip.removeListener (&recorder);
}

TEST_F (ChannelStripModelTest, UpdateParameterTakesOnlyItsOwnType)
{
    auto& strip = channel (digi1);
    ChannelRecorder recorder;
    strip.addListener (&recorder);
    recorder.heard.clear();
    clearWire();

    // Each call here is expected to be ignored: text for a level, a double for a bool, a double
    // for Peak, a mode of -1, an unknown parameter number, and an empty value.
    strip.updateParameter (Strip::Volume, "loud");
    strip.updateParameter (Strip::Cut, 1.0);
    strip.updateParameter (Strip::Peak, 1.0);
    strip.updateParameter (Strip::ChannelMode, -1);
    strip.updateParameter (14, true);
    strip.updateParameter (Strip::CueMixNodes, {});
    EXPECT_TRUE (recorder.heard.empty());
    EXPECT_EQ (strip.getVolumeDB(), -128.0);
    EXPECT_FALSE (strip.getCut());

    // Stored and announced clamped, without touching the device.
    clearWire();
    // Taken as a report, so the value is clamped from 9 dB to 6 dB and announced, but nothing is
    // written to the device.
    strip.updateParameter (Strip::Volume, 9.0);
    EXPECT_EQ (strip.getVolumeDB(), 6.0);
    ASSERT_EQ (recorder.heard.size(), 1u);
    EXPECT_EQ ((double) recorder.heard[0].value, 6.0);
    EXPECT_TRUE (wire().empty());

    // Peak is accepted when given an int, unlike the double passed above.
    strip.updateParameter (Strip::Peak, 1);
    strip.updateParameter (Strip::MeterValue, -20.0);
    EXPECT_EQ (recorder.parameters(), (std::vector<Strip::Parameters> { Strip::Volume, Strip::Peak, Strip::MeterValue }));
    EXPECT_EQ (strip.getMeterValue(), -20.0);
}

TEST_F (ChannelStripModelTest, NameFallsBackToTheDefault)
{
    auto& strip = channel (digi1);
    ChannelRecorder recorder;
    strip.addListener (&recorder);
    recorder.heard.clear();

    strip.setName ("Overheads");
    // An empty name falls back to the strip's default, here "Digi 1".
    strip.setName ("");

    ASSERT_EQ (recorder.heard.size(), 2u);
    EXPECT_EQ (recorder.heard[0].value.toString(), "Overheads");
    EXPECT_EQ (recorder.heard[1].value.toString(), "Digi 1");
    EXPECT_EQ (channel (11).getName(), "DAW 1+2");

    strip.removeListener (&recorder);
    interface->disconnect();
    HalvornInterface unconnected;
    // Without a connection there is no default name to give.
    EXPECT_EQ (unconnected.getChannelName (0), "");
}

TEST_F (ChannelStripModelTest, TalkbackSetUpAndRestoreOrder)
{
    auto& strip = channel (0);
    ChannelRecorder recorder;
    strip.addListener (&recorder);
    recorder.heard.clear();

    // Talkback silences the main mix and opens both cues at 0 dB. The mode itself is announced
    // last.
    strip.updateParameter (Strip::ChannelMode, (int) Strip::Talkback);

    EXPECT_EQ (recorder.parameters(), (std::vector<Strip::Parameters> { Strip::Volume, Strip::Cue1Volume, Strip::Cue2Volume, Strip::Cue1Pan, Strip::Cue2Pan, Strip::ChannelMode }));
    EXPECT_EQ (strip.getVolumeDB(), -128.0);
    EXPECT_EQ (strip.getCue1VolDB(), 0.0);
    EXPECT_EQ (strip.getCue2VolDB(), 0.0);
    EXPECT_EQ (strip.getMode(), Strip::Talkback);

    // A channel saved in talkback mode: the set-up runs first, the saved values (or their
    // defaults) then replace it.
    juce::XmlElement saved ("channel");
    // 3 is the stored value that restores as Talkback, as the check below shows.
    saved.setAttribute ("mode", 3);
    saved.setAttribute ("cue1Vol", "-9");
    saved.setAttribute ("cue2Pan", "0.2");
    channel (1).restoreSerialisedSettings (saved);
    EXPECT_EQ (channel (1).getMode(), Strip::Talkback);
    EXPECT_EQ (channel (1).getCue1VolDB(), -9.0);
    EXPECT_EQ (channel (1).getCue2VolDB(), -128.0); // missing, so the default
    EXPECT_EQ (channel (1).getCue2Pan(), 0.2);
    EXPECT_EQ (channel (1).getVolumeDB(), -128.0);

    strip.removeListener (&recorder);
}

TEST_F (ChannelStripModelTest, SerialisesAndRestoresItsAttributes)
{
    auto& strip = channel (digi1);
    strip.setName ("Snare");
    strip.setVolumeDB (-3.3);
    strip.setPan (0.3);
    strip.setCue1VolDB (-9.66);
    strip.setCut (true);

    juce::XmlElement element ("channel");
    strip.serialiseSettings (&element);
    // Attributes come out in a fixed order, with cut written as 1 and the unset cue 2 values at
    // their defaults.
    EXPECT_EQ (element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               R"(<channel input="2" name="Snare" volume="-3.3" pan="0.3" cue1Vol="-9.66" cue1Pan="0.5" cue2Vol="-128" cue2Pan="0.5" cut="1" mode="0"/>)");

    // An element with no attributes restores every default.
    strip.restoreSerialisedSettings (juce::XmlElement ("channel"));
    // Each missing attribute falls back to its default, including the name, which returns to "Digi
    // 1".
    EXPECT_EQ (strip.getVolumeDB(), -128.0);
    EXPECT_EQ (strip.getPan(), 0.5);
    EXPECT_EQ (strip.getCue1VolDB(), -128.0);
    EXPECT_EQ (strip.getCue1Pan(), 0.5);
    EXPECT_FALSE (strip.getCut());
    EXPECT_EQ (strip.getMode(), Strip::Mono);
    EXPECT_EQ (strip.getName(), "Digi 1");
}
