/*
 * Tests the main window's content over the fixture's virtual interface: which channel-strip
 * containers show, the resulting widths of viewport, content and master section, when strips are
 * rebuilt, how the gui settings round-trip, and that meters are read only while the window shows.
 * WindowContentTest clears the saved state, sets the rate to 48 kHz and opens a ConsoleWindow
 * before each test, and layoutOf gathers the three numbers the tests compare. The expected widths
 * come from containers 200 wide, a master section 200 wide right of the strips, and a 500-wide
 * system panel beyond it when shown.
 */
#include "InterfaceFixture.h"
#include "TestHelpers.h"

#include "App/ConsoleWindow.h"
#include "App/WindowContent.h"
#include "GUI/Master/Ko40MasterSectionComponent.h"
#include "GUI/Strips/ChannelStripContainer.h"
#include "Persistence/SaveRestore.h"

namespace
{
/** A main window over the fixture's interface, with the state folder in a temporary place. */
class WindowContentTest : public InterfaceTest
{
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        SaveRestore::getDefaultFolder().deleteRecursively(); // every test starts as on a first start
        // The rate goes to the device, and the system model's timer callback is run by hand so the
        // model takes the rate up before the window is built; the first layout is therefore the 48
        // kHz one.
        device->setSampleRate (48000);
        interface->getSystemModel()->timerCallback();
        openWindow();
    }

    void TearDown() override
    {
        // The window is destroyed before the fixture's own tear-down runs.
        window.reset();
        InterfaceTest::TearDown();
    }

    // Each call builds a fresh window over the same interface; tests that reset window and call
    // this again see what the old window left in the saved state.
    void openWindow() { window = std::make_unique<ConsoleWindow> (interface.get(), nullptr); }

    WindowContent& content() { return *window->getWindowContent(); }

    std::unique_ptr<ConsoleWindow> window;
};

// The three numbers a layout test compares: the number of visible containers, the viewport's width
// and the whole content's width. operator== and operator<< below let EXPECT_EQ compare and print
// them.
struct Layout
{
    int containers;
    int viewportWidth;
    int contentWidth;
};

Layout layoutOf (WindowContent& content)
{
    return { content.getNumContainers(), content.getViewport().getWidth(), content.getWidth() };
}

bool operator== (const Layout& a, const Layout& b) { return a.containers == b.containers && a.viewportWidth == b.viewportWidth && a.contentWidth == b.contentWidth; }

std::ostream& operator<< (std::ostream& out, const Layout& l) { return out << l.containers << " containers, viewport " << l.viewportWidth << ", content " << l.contentWidth; }
} // namespace

TEST_F (WindowContentTest, FirstStartShowsAnalogueAndDawBesideTheMasterSection)
{
    // One analogue container and three DAW containers give 4 × 200 = 800 for the viewport, and the
    // 200-wide master section brings the content to 1000.
    EXPECT_EQ (layoutOf (content()), (Layout { 4, 800, 1000 }));
    EXPECT_EQ (content().getHeight(), ConsoleWindow::contentHeight);
    EXPECT_EQ (content().getViewport().getHeight(), ConsoleWindow::contentHeight - 1);
    EXPECT_TRUE (content().getAnalogueInputVisibility());
    EXPECT_TRUE (content().getDawInputVisibility());
    EXPECT_FALSE (content().getDigitalInputVisibility());
    EXPECT_FALSE (content().getSystemVisibility());
}

TEST_F (WindowContentTest, WidthsFollowWhatIsShown)
{
    struct Case
    {
        const char* what;
        bool analogue, digital, daw, system;
        int opticalMode, sampleRate;
        Layout expected;
    };

    // Worked through: digital under ADAT at 48 kHz adds 4 containers, 8 in all, which is 1600 of
    // strips, but the viewport stops at 1000 and scrolls, so the content is 1000 + 200. The system
    // panel takes 500 of the same 1200 from the viewport. At 96 kHz digital adds 2 containers and
    // under S/PDIF 1. With nothing shown the content is the master section alone, 200.
    const Case cases[] = {
        { "the defaults", true, false, true, false, SystemModel::Adat, 48000, { 4, 800, 1000 } },
        { "digital under ADAT at 48 kHz: scrolling", true, true, true, false, SystemModel::Adat, 48000, { 8, 1000, 1200 } },
        { "and the system panel", true, true, true, true, SystemModel::Adat, 48000, { 8, 500, 1200 } },
        { "digital under ADAT at 96 kHz", true, true, true, false, SystemModel::Adat, 96000, { 6, 1000, 1200 } },
        { "digital under S/PDIF", true, true, true, false, SystemModel::Spdif, 48000, { 5, 1000, 1200 } },
        { "nothing but the master section", false, false, false, false, SystemModel::Adat, 48000, { 0, 0, 200 } },
        { "the master section and the system panel", false, false, false, true, SystemModel::Adat, 48000, { 0, 0, 700 } },
        { "analogue alone", true, false, false, false, SystemModel::Adat, 48000, { 1, 200, 400 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The clock is set before the groups are shown because the number of digital containers
        // depends on the rate and the optical mode.
        device->setSampleRate (c.sampleRate);
        interface->getSystemModel()->timerCallback();
        interface->getSystemModel()->setOpticalInputMode (c.opticalMode);

        content().setAnalogueInputVisibility (c.analogue);
        content().setDigitalInputVisibility (c.digital);
        content().setDawInputVisibility (c.daw);
        content().setSystemVisibility (c.system);

        EXPECT_EQ (layoutOf (content()), c.expected);
        // The master section sits right of the strips and left of the system panel: in "and the
        // system panel" it starts at 1200 − 200 − 500 = 500.
        EXPECT_EQ (content().getMasterSection()->getX(), c.expected.contentWidth - 200 - (c.system ? 500 : 0));
    }
}

TEST_F (WindowContentTest, GroupsKeepTheirOrderWhateverIsShownFirst)
{
    // The groups are hidden and then shown in an order unlike their place on screen, so the order
    // checked below has to come from the content itself and not from the order of the calls.
    content().setAnalogueInputVisibility (false);
    content().setDawInputVisibility (false);
    content().setDawInputVisibility (true);
    content().setDigitalInputVisibility (true);
    content().setAnalogueInputVisibility (true);

    // Analogue first, then the four digital pairs, then the DAW pairs: each container shows the
    // models of its own pair.
    const auto* mic1 = interface->getChannelModel (0);
    ASSERT_EQ (content().getNumContainers(), 8);
    // Each container shows a pair: container 0 the analogue pair from input 0, containers 1 to 4
    // the digital pairs from input 2, and containers 5 to 7 the DAW pairs from input 10.
    const unsigned int firstInputs[] = { 0, 2, 4, 6, 8, 10, 12, 14 };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (content().getContainer (i)->getX(), i * 200);
        EXPECT_EQ (content().getContainer (i)->getLeftModel(), interface->getChannelModel (firstInputs[i])) << i;
    }
    EXPECT_EQ (content().getContainer (0)->getLeftModel(), mic1);
}

TEST_F (WindowContentTest, DigitalStripsAreRebuiltOnlyWhenTheirNumberChanges)
{
    content().setDigitalInputVisibility (true);
    // Kept so that identity, not just count, shows whether the strips survive the changes below.
    auto* firstDigital = content().getContainer (1);

    // A lock change, a clock change or the same rate again leave the strips alone, so a drag or
    // a name edit in them goes on.
    device->setOpticalLock (true);
    interface->getSystemModel()->timerCallback();
    interface->getSystemModel()->setOpticalInputMode (SystemModel::Adat);
    EXPECT_EQ (content().getContainer (1), firstDigital);

    // At 96 kHz the ADAT pairs go from 4 containers to 2, 6 in all; switching to S/PDIF then
    // leaves 1 digital container, 5 in all.
    device->setSampleRate (96000);
    interface->getSystemModel()->timerCallback();
    EXPECT_EQ (content().getNumContainers(), 6);

    interface->getSystemModel()->setOpticalInputMode (SystemModel::Spdif);
    EXPECT_EQ (content().getNumContainers(), 5);
}

TEST_F (WindowContentTest, TheWindowPartOfTheStateRoundTripsAndStaysOnScreen)
{
    content().setDigitalInputVisibility (true);
    content().setDawInputVisibility (false);
    window->setTopLeftPosition (40, 60);

    juce::XmlElement gui ("gui");
    // The four group visibilities, the window position and the zoom are written as attributes of
    // the element given.
    content().serialiseSettings (&gui);
    EXPECT_EQ (gui.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               R"(<gui analogue-inputs-visible="1" digital-inputs-visible="1" daw-inputs-visible="0" system-visible="0" window-pos-x="40" window-pos-y="60" zoom="100"/>)");

    window.reset();
    openWindow();
    // Restored onto a freshly opened window: digital shown and DAW hidden give 1 + 4 containers, 5
    // × 200 = 1000 for the viewport, and content 1200.
    content().restoreSerialisedSettings (gui);
    EXPECT_EQ (layoutOf (content()), (Layout { 5, 1000, 1200 }));
    EXPECT_EQ (window->getPosition(), juce::Point<int> (40, 60));

    // A position from a display that is gone, or typed by hand, brings the window back into view.
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // The pairs are far off-screen, negative, near the right edge, at the int limits and beyond
    // any int; for each one the whole window must end up inside the primary display's user area.
    for (auto [x, y] : { std::pair<juce::String, juce::String> { "100000", "100000" }, { "-5000", "-5000" }, { juce::String (area.getRight() - 10), "0" }, { "2147483647", "2147483647" }, { "-2147483648", "-2147483648" }, { "99999999999999999999", "-99999999999999999999" } })
    {
        gui.setAttribute ("window-pos-x", x);
        gui.setAttribute ("window-pos-y", y);
        content().restoreSerialisedSettings (gui);
        EXPECT_TRUE (area.contains (window->getBounds())) << x << ", " << y << ": " << window->getBounds().toString();
    }
}

TEST_F (WindowContentTest, ClosingAndOpeningTheWindowKeepsTheWholeSetUp)
{
    channel (3).setVolumeDB (-12.0);
    channel (4).setMode (ChannelStripModel::StereoLeft);
    channel (5).setMode (ChannelStripModel::StereoRight);
    content().setDigitalInputVisibility (true);
    // With analogue hidden the containers shift down by one, so container 1 shows the pair of
    // channels 4 and 5 set to stereo above.
    content().setAnalogueInputVisibility (false);

    window.reset(); // saves the state
    reconnect(); // fresh models, as after an unplug
    openWindow();

    EXPECT_EQ (channel (3).getVolumeDB(), -12.0);
    EXPECT_FALSE (content().getAnalogueInputVisibility());
    ASSERT_TRUE (content().getDigitalInputVisibility());
    // The restored stereo link shows at once.
    EXPECT_EQ (content().getContainer (1)->getViewFormat(), ChannelStripContainer::Stereo);
}

TEST_F (WindowContentTest, APresetLoadedLaterReshapesTheContainersAndLeavesTheLayout)
{
    content().setDigitalInputVisibility (true);
    // With analogue shown, container 2 holds inputs 4 and 5, which start as two mono strips.
    ASSERT_EQ (content().getContainer (2)->getViewFormat(), ChannelStripContainer::TwoMono);

    channel (4).setMode (ChannelStripModel::StereoLeft);
    channel (5).setMode (ChannelStripModel::StereoRight);
    // Saved with no content given, then both channels go back to mono, so only the restore below
    // can make the pair stereo again.
    SaveRestore (interface.get(), nullptr).savePreset ("Linked");
    channel (4).setMode (ChannelStripModel::Mono);
    channel (5).setMode (ChannelStripModel::Mono);

    // Restoring with the content given reshapes container 2 to stereo while the visible groups and
    // their 8 containers stay as they were.
    SaveRestore (interface.get(), &content()).restorePreset ("Linked");
    EXPECT_EQ (content().getContainer (2)->getViewFormat(), ChannelStripContainer::Stereo);
    EXPECT_TRUE (content().getDigitalInputVisibility());
    EXPECT_EQ (content().getNumContainers(), 8);
}

TEST_F (WindowContentTest, AHiddenWindowReadsNoMetersAndReadsThemAtOnceWhenShownAgain)
{
    // Counts the wire records, as wire() returns them at the time of the call, whose text starts
    // with the prefix.
    const auto count = [this] (const std::string& prefix)
    {
        const auto sent = wire();
        return std::count_if (sent.begin(), sent.end(), [&] (auto& r)
                              { return r.rfind (prefix, 0) == 0; });
    };
    const std::string meterRead = "IN a1 03 ", monitorRead = "IN a1 01 ";

    window->makeVisible();
    // The window has to be shown and the meters read at least once before hiding it can show
    // anything.
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return interface->areMetersRead() && count (meterRead) > 0; }));

    window->setVisible (false);
    EXPECT_FALSE (interface->areMetersRead());
    clearWire();
    // Waiting for 12 monitor reads shows that polling went on while hidden, so the absence of
    // meter reads comes from hiding the window and not from nothing being polled.
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return count (monitorRead) >= 12; }));
    EXPECT_EQ (count (meterRead), 0);

    clearWire();
    window->setVisible (true);
    // Without any pumping, 4 meter reads are already on the wire: showing the window reads the
    // meters at once instead of waiting for the next poll.
    EXPECT_TRUE (interface->areMetersRead());
    EXPECT_EQ (count (meterRead), 4);
}
