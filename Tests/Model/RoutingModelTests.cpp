/*
 * Checks the routing model of each output pair against the virtual device. It covers the default
 * channel map, the two route records (left output, then right) that each source choice writes,
 * mono source pairs and the combinations refused, and saving and restoring by word names.
 * RoutingWatch records which model announced each change; output() casts a plain index to the
 * output enum without checking it.
 */
#include "InterfaceFixture.h"
#include "Recorders.h"

using Routing = RoutingModel;

namespace
{
struct RoutingWatch : public Routing::Listener
{
    void routingChanged (Routing* model) override { heard.push_back (model); }
    std::vector<Routing*> heard;
};

HalvornInterface::OUTPUT_DESTINATION output (int n) { return (HalvornInterface::OUTPUT_DESTINATION) n; }
} // namespace

using RoutingModelTest = InterfaceTest;

// The map holds 14 outputs. Pairs 0 and 2 start on the main feeds (33/34 and 37/38), pair 1 on cue
// A (26/27), and outputs 6 to 13 feed directly from their own numbers.
TEST_F (RoutingModelTest, EveryPairStartsOnItsDefault)
{
    const int expected[14] = { 33, 34, 26, 27, 37, 38, 6, 7, 8, 9, 10, 11, 12, 13 };
    const auto state = device->getState();

    for (int i = 0; i < 14; ++i)
        EXPECT_EQ (state.audioMap[(size_t) i], expected[i]) << "output " << i;

    EXPECT_EQ (system().getRoutingModel (output (1))->getLeftSource(), Routing::MainSpeakers);
    EXPECT_EQ (system().getRoutingModel (output (2))->getLeftSource(), Routing::CueA);
    EXPECT_EQ (system().getRoutingModel (output (13))->getLeftSource(), Routing::Direct);
}

TEST_F (RoutingModelTest, StereoSourcesForEveryPair)
{
    // Per source: the left output's channel-map source, or -1 for the output's own number.
    const std::pair<Routing::Source, int> sources[] = {
        { Routing::MainSpeakers, 33 },
        { Routing::AltSpeakers, 35 },
        { Routing::CueA, 26 },
        { Routing::CueB, 28 },
        { Routing::Direct, -1 },
    };

    // Seven pairs; pair p's left output is 2p.
    for (int pair = 0; pair < 7; ++pair)
    {
        auto* routing = system().getRoutingModel (output (pair * 2));

        for (auto [source, left] : sources)
        {
            // Go elsewhere first, so that the write is not a repeat the cache would drop.
            routing->setSource (source == Routing::CueB ? Routing::CueA : Routing::CueB);

            // Registered only after the preliminary switch, so it hears the tested change alone.
            RoutingWatch watch;
            routing->addListener (&watch);
            clearWire();
            routing->setSource (source);
            routing->removeListener (&watch);

            if (source == Routing::MainSpeakers && pair == 2)
                left = 37; // the headphone pair has its own main feed

            // Worked example: Direct on pair 3 routes 6←6 and 7←7; cue A on pair 1 routes 2←26 and
            // 3←27.
            const auto l = left < 0 ? pair * 2 : left;
            const auto r = left < 0 ? pair * 2 + 1 : left + 1;
            EXPECT_EQ (wire(), (std::vector<std::string> { routeRecord (pair * 2, l), routeRecord (pair * 2 + 1, r) })) << "pair " << pair << " source " << source;
            EXPECT_EQ (watch.heard, std::vector<Routing*> { routing });
            EXPECT_EQ (routing->getMode(), Routing::Stereo);
        }
    }
}

// On outputs 2/3, mono pairs that include either speaker feed are refused without a write or an
// announcement. Mono cue A reads from 31 and cue B from 32, not from the stereo 26/28. The watch
// ends with three announcements: two accepted changes and one repeat.
TEST_F (RoutingModelTest, MonoSourcesAndRefusedSpeakerFeeds)
{
    auto* routing = system().getRoutingModel (output (2));
    RoutingWatch watch;
    routing->addListener (&watch);

    routing->setSource (Routing::CueA, Routing::MainSpeakers);
    routing->setSource (Routing::AltSpeakers, Routing::Direct);
    EXPECT_TRUE (wire().empty());
    EXPECT_TRUE (watch.heard.empty());
    EXPECT_EQ (routing->getMode(), Routing::Stereo);

    routing->setSource (Routing::CueA, Routing::Direct);
    EXPECT_EQ (wire(), (std::vector<std::string> { routeRecord (2, 31), routeRecord (3, 3) }));

    clearWire();
    routing->setSource (Routing::CueB, Routing::CueA);
    EXPECT_EQ (wire(), (std::vector<std::string> { routeRecord (2, 32), routeRecord (3, 31) }));
    EXPECT_EQ (routing->getMode(), Routing::Mono);
    EXPECT_EQ (routing->getLeftSource(), Routing::CueB);
    EXPECT_EQ (routing->getRightSource(), Routing::CueA);

    // A repeat writes nothing but is still announced.
    clearWire();
    routing->setSource (Routing::CueB, Routing::CueA);
    EXPECT_TRUE (wire().empty());
    EXPECT_EQ (watch.heard.size(), 3u);

    routing->removeListener (&watch);
}

// Stereo saves mode and source; mono saves mode with left-source and right-source. On restore, an
// unknown word, a wrong case ("Direct"), a missing source or a speaker feed in mono leaves the
// model unchanged. A missing or unknown mode falls back to stereo direct.
TEST_F (RoutingModelTest, SerialisesAndRestoresByWord)
{
    auto* routing = system().getRoutingModel (output (6));

    juce::XmlElement stereo ("routing");
    routing->serialiseSettings (&stereo);
    EXPECT_EQ (stereo.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()), R"(<routing mode="stereo" source="direct"/>)");

    routing->setSource (Routing::CueB, Routing::Direct);
    juce::XmlElement mono ("routing");
    routing->serialiseSettings (&mono);
    EXPECT_EQ (mono.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()), R"(<routing mode="mono" left-source="cueb" right-source="direct"/>)");

    struct Case
    {
        const char* attributes;
        Routing::Mode mode;
        Routing::Source left, right;
    };

    // Each restores onto mono cue B / direct.
    const Case cases[] = {
        { R"(mode="stereo" source="alt-speakers")", Routing::Stereo, Routing::AltSpeakers, Routing::AltSpeakers },
        { R"(mode="stereo")", Routing::Mono, Routing::CueB, Routing::Direct },
        { R"(mode="stereo" source="Direct")", Routing::Mono, Routing::CueB, Routing::Direct },
        { R"(mode="mono" left-source="cuea" right-source="cueb")", Routing::Mono, Routing::CueA, Routing::CueB },
        { R"(mode="mono" left-source="cuea" right-source="speakers")", Routing::Mono, Routing::CueB, Routing::Direct },
        { R"(mode="mono" left-source="cuea")", Routing::Mono, Routing::CueB, Routing::Direct },
        { R"(mode="mono" left-source="main-speakers" right-source="cuea")", Routing::Mono, Routing::CueB, Routing::Direct },
        { R"(source="cuea")", Routing::Stereo, Routing::Direct, Routing::Direct },
        { R"(mode="surround")", Routing::Stereo, Routing::Direct, Routing::Direct },
    };

    for (const auto& c : cases)
    {
        // Resets to mono cue B / direct before each case, so an unchanged result can be
        // recognised.
        routing->setSource (Routing::CueB, Routing::Direct);
        auto element = juce::parseXML (juce::String ("<routing ") + c.attributes + "/>");
        // parseXML returns null on malformed text; ASSERT stops before the dereference.
        ASSERT_NE (element, nullptr);
        routing->restoreSerialisedSettings (*element);

        EXPECT_EQ (routing->getMode(), c.mode) << c.attributes;
        EXPECT_EQ (routing->getLeftSource(), c.left) << c.attributes;
        EXPECT_EQ (routing->getRightSource(), c.right) << c.attributes;
    }
}
