#include "ProgramUnderTest.h"
#include "TestHelpers.h"

#include "Model/ChannelStripModel.h"
#include "USB/UsbMixer.h"

#include <gtest/gtest.h>

namespace
{
// The menu bar sits above the content; positions below are the content's own.
constexpr int menuBarHeight = 24;

juce::Point<int> inContent (int x, int y) { return { x, y + menuBarHeight }; }

// No update server: the chooser says the latest release is not known.
const juce::String noFeed = "http://127.0.0.1:1/products.json";

/** The element of one input in a saved state. */
const juce::XmlElement* channelOf (const juce::XmlElement& state, int input)
{
    if (auto* device = state.getChildByName ("device"))
        for (auto* channel : device->getChildWithTagNameIterator ("channel"))
            if (channel->getIntAttribute ("input", -1) == input)
                return channel;
    return nullptr;
}

/** The window's width once it has reached `expected` and the one-second slide has had time to end
    (twice that: a loaded machine draws it late), or where it stands after eight seconds. */
int widthAfterSlide (const ProgramUnderTest& program, const juce::String& window, int expected)
{
    int width = 0;
    for (int waited = 0; waited < 8000; waited += 100)
    {
        if ((width = program.getGeometry (window).getWidth()) == expected && waited >= 2000)
            return width;
        juce::Thread::sleep (100);
    }
    return width;
}

/** The titles of every window shown, to say where a test stood when a window did not come. */
juce::String shownTitles()
{
    return runCommand ({ "sh", "-c", "for w in $(xdotool search --onlyvisible --name .); do xdotool getwindowname $w; done" }).trim().replace ("\n", " | ");
}

/** Whether a window of this title is shown. */
bool shown (const ProgramUnderTest& program, const juce::String& title) { return ! program.findWindows (title).isEmpty(); }

/** Escape to a box until it has closed. */
bool escapeUntilClosed (const ProgramUnderTest& program, const juce::String& title, const juce::String& box)
{
    return repeatUntil ([&]
                        { program.key (box, "Escape"); },
                        [&]
                        { return ! program.findWindows (title).contains (box); });
}

/** Whether the trace has this line, waiting for it. */
bool traced (const ProgramUnderTest& program, const juce::String& line)
{
    return eventually ([&]
                       { return program.traceLines().contains (line); });
}

bool containsLineStartingWith (const juce::StringArray& lines, const juce::String& start)
{
    for (auto& line : lines)
        if (line.startsWith (start))
            return true;
    return false;
}

/** What was traced after the first `count` lines. */
juce::StringArray linesAfter (const juce::StringArray& lines, int count)
{
    return juce::StringArray (lines.strings.data() + juce::jmin (count, lines.size()), juce::jmax (0, lines.size() - count));
}

/** Mic 1's main-mix writes (left and right nodes) among these trace lines, in order. */
juce::StringArray mic1MainWrites (const juce::StringArray& lines)
{
    juce::StringArray writes;
    for (const auto& line : lines)
        if (line.startsWith ("OUT 21 01 0100 3c00 2 ") || line.startsWith ("OUT 21 01 0101 3c00 2 "))
            writes.add (line);
    return writes;
}

/** Mic 1's main-mix writes after the first `mark` trace lines, once there are `count` of them and
    no more has come for half a second: a loaded machine writes a drag's last values late, and a
    mark taken before they come would count them with the next change. Whatever there is after
    ten seconds otherwise (a sanitizer build is slow). */
juce::StringArray mic1MainWritesAfter (const ProgramUnderTest& program, int mark, int count)
{
    juce::StringArray writes;
    for (int waited = 0, quietFor = 0; waited < 10000; waited += 50)
    {
        const auto now = mic1MainWrites (linesAfter (program.traceLines(), mark));
        quietFor = now.size() == writes.size() ? quietFor + 50 : 0;
        writes = now;
        if (writes.size() >= count && quietFor >= 500)
            break;
        juce::Thread::sleep (50);
    }
    return writes;
}

/** Whether the trace has a line starting so, waiting for it. */
bool tracedStartingWith (const ProgramUnderTest& program, const juce::String& start)
{
    return eventually ([&]
                       { return containsLineStartingWith (program.traceLines(), start); });
}

/** Whether a window manager runs on the test display. One that was killed leaves its announcement
    on the root window while other clients keep the server up; the window it names goes with it. */
bool aWindowManagerRuns()
{
    const auto announced = runCommand ({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" });
    if (! announced.contains ("window id # "))
        return false;
    const auto window = announced.fromLastOccurrenceOf ("# ", false, false).trim();
    return runCommand ({ "xprop", "-id", window, "_NET_SUPPORTING_WM_CHECK" }).contains ("window id # " + window);
}

/** A window of fixed size tells the window manager so, and under one it stays that size. */
void expectFixedSize (const ProgramUnderTest& program, const juce::String& window)
{
    const auto size = program.getGeometry (window).withZeroOrigin();
    const auto hints = program.windowProperty (window, "WM_NORMAL_HINTS");
    const auto sizeText = juce::String (size.getWidth()) + " by " + juce::String (size.getHeight());
    EXPECT_TRUE (hints.contains ("minimum size: " + sizeText) && hints.contains ("maximum size: " + sizeText)) << hints;

    // Only a window manager holds it to that size (the test's own X servers have none).
    if (aWindowManagerRuns())
    {
        // What the window manager itself offers the user for the window.
        const auto actions = program.windowProperty (window, "_NET_WM_ALLOWED_ACTIONS");
        EXPECT_TRUE (actions.contains ("_NET_WM_ACTION_MOVE")) << actions;
        EXPECT_FALSE (actions.contains ("_NET_WM_ACTION_RESIZE") || actions.contains ("_NET_WM_ACTION_MAXIMIZE")) << actions;

        runCommand ({ "xdotool", "windowsize", window, juce::String (size.getWidth() + 100), juce::String (size.getHeight() + 100) });
        juce::Thread::sleep (300);
        EXPECT_EQ (program.getGeometry (window).withZeroOrigin(), size) << "the window manager kept its size";
    }
}

/** A dialog for the window manager: its type, the window it belongs to, a fixed size. */
void expectADialogOf (const ProgramUnderTest& program, const juce::String& dialog, const juce::String& owner)
{
    EXPECT_TRUE (program.windowProperty (dialog, "_NET_WM_WINDOW_TYPE").contains ("_NET_WM_WINDOW_TYPE_DIALOG"));
    const auto transientFor = program.windowProperty (dialog, "WM_TRANSIENT_FOR").fromLastOccurrenceOf ("# ", false, false).trim();
    EXPECT_EQ (transientFor.getHexValue64(), owner.getLargeIntValue()) << transientFor;
    // Functions and decorations given (flags 3): move and close, and no minimise, maximise or
    // resize. JUCE sets them only where a window manager has made their atom.
    if (aWindowManagerRuns())
    {
        const auto motif = program.windowProperty (dialog, "_MOTIF_WM_HINTS");
        EXPECT_TRUE (motif.contains ("= 0x3, 0x24,")) << motif;
    }
    expectFixedSize (program, dialog);
}

/** Under KO40_WINDOW_MANAGER, that window manager runs on the test display for the whole run. */
class WindowManagerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const auto name = ProgramUnderTest::windowManager();
        if (name.isEmpty())
            return;

        ASSERT_TRUE (windowManager.start ({ name, "--sm-disable" }, 0)) << name;
        // Running once it announces itself on the root window.
        for (int waited = 0; waited < 10000 && ! aWindowManagerRuns(); waited += 100)
            juce::Thread::sleep (100);
        ASSERT_TRUE (aWindowManagerRuns()) << name << " did not start";
    }

    void TearDown() override { windowManager.kill(); }

private:
    juce::ChildProcess windowManager;
};

const auto* const windowManagerEnvironment = ::testing::AddGlobalTestEnvironment (new WindowManagerEnvironment);

class EndToEndTest : public ::testing::Test
{
protected:
    TestHelpers::TemporaryFolder folder;
    ProgramUnderTest program { folder.getFile().getChildFile ("home") };
};
} // namespace

TEST_F (EndToEndTest, AChannelIsWorkedWithTheMouseAndTheStateIsSavedOnCtrlQ)
{
    ASSERT_TRUE (program.start ({ "--virtual-device" }));
    const auto window = program.waitForWindow ("Ko40", 1000);
    ASSERT_TRUE (window.isNotEmpty());

    // The first start: remote control off, so no socket listens for it.
    EXPECT_TRUE (program.boundUdpPorts().isEmpty());

    // Analogue and DAW inputs beside the master section.
    EXPECT_EQ (program.getGeometry (window).getWidth(), 1000);
    EXPECT_EQ (program.getGeometry (window).getHeight(), 655 + menuBarHeight);
    expectFixedSize (program, window);
    program.screenshot ("first-start");

    // Mic 1: the fader pushed up, then a double click for 0 dB, then the mute.
    program.drag (window, inContent (30, 560), inContent (30, 430));
    EXPECT_TRUE (tracedStartingWith (program, "OUT 21 01 0100 3c00 2"));
    program.doubleClick (window, inContent (30, 500)); // window managers take Alt-click
    program.click (window, inContent (70, 334));
    EXPECT_TRUE (traced (program, "OUT 21 01 0100 3c00 2 0080 2")) << "main left of Mic 1 at -128 dB";
    EXPECT_TRUE (traced (program, "OUT 21 01 0101 3c00 2 0080 2")) << "main right of Mic 1 at -128 dB";

    // The stereo link of Mic 1 and Mic 2.
    program.click (window, inContent (100, 234));
    juce::Thread::sleep (1300);
    program.screenshot ("mic-pair-linked");

    program.key (window, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);

    const auto state = program.stateDocument();
    ASSERT_NE (state, nullptr);
    const auto* mic1 = channelOf (*state, 0);
    const auto* mic2 = channelOf (*state, 1);
    ASSERT_NE (mic1, nullptr);
    ASSERT_NE (mic2, nullptr);
    EXPECT_EQ (mic1->getStringAttribute ("volume"), "0");
    EXPECT_EQ (mic1->getStringAttribute ("cut"), "1");
    EXPECT_EQ (mic1->getStringAttribute ("mode"), "1");
    // Linking gives the right input the left one's level and cut.
    EXPECT_EQ (mic2->getStringAttribute ("mode"), "2");
    EXPECT_EQ (mic2->getStringAttribute ("volume"), "0");
    EXPECT_EQ (mic2->getStringAttribute ("cut"), "1");
}

TEST_F (EndToEndTest, ViewKeysShowAndHideTheInputGroups)
{
    ASSERT_TRUE (program.start ({ "--virtual-device" }));
    const auto window = program.waitForWindow ("Ko40", 1000);
    ASSERT_TRUE (window.isNotEmpty());

    struct Step
    {
        const char* keys;
        int width;
    };
    // Digital under ADAT at 48 kHz adds four pairs and the row scrolls; then analogue and DAW go.
    for (const auto& step : { Step { "ctrl+2", 1200 }, Step { "ctrl+1", 1200 }, Step { "ctrl+3", 1000 } })
    {
        SCOPED_TRACE (step.keys);
        program.key (window, step.keys);
        EXPECT_EQ (widthAfterSlide (program, window, step.width), step.width);
    }
    program.screenshot ("digital-inputs-only");

    program.key (window, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);

    const auto state = program.stateDocument();
    ASSERT_NE (state, nullptr);
    const auto* gui = state->getChildByName ("gui");
    ASSERT_NE (gui, nullptr);
    EXPECT_EQ (gui->getStringAttribute ("analogue-inputs-visible"), "0");
    EXPECT_EQ (gui->getStringAttribute ("digital-inputs-visible"), "1");
    EXPECT_EQ (gui->getStringAttribute ("daw-inputs-visible"), "0");

    // The next start opens the same layout.
    ASSERT_TRUE (program.start ({ "--virtual-device" }));
    const auto again = program.waitForWindow ("Ko40", 1000);
    ASSERT_TRUE (again.isNotEmpty());
    EXPECT_EQ (program.getGeometry (again).getWidth(), 1000);
    program.key (again, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);
}

TEST_F (EndToEndTest, OldFirmwareIsGatedUnlessTheCheckIsOff)
{
    ASSERT_TRUE (program.start ({ "--virtual-device", "--virtual-release", "0x0111", "--update-feed", noFeed }));
    const auto waiting = program.waitForWindow ("Ko40", 300);
    ASSERT_TRUE (waiting.isNotEmpty());
    juce::Thread::sleep (1000);
    program.screenshot ("firmware-gate");
    EXPECT_TRUE (program.waitForWindow ("Ko40", 1000, 500).isEmpty()) << "no main window";
    EXPECT_FALSE (program.getStateFile().exists());
    EXPECT_FALSE (containsLineStartingWith (program.traceLines(), "IN a1")) << "no mixer request";

    // Closing the box goes on to the firmware source chooser, which escape cancels; then Ctrl+Q quits.
    for (const auto* title : { "Firmware Update Required", "Firmware Update" })
    {
        const auto dialog = program.waitForWindow (title, 400);
        ASSERT_TRUE (dialog.isNotEmpty()) << title;
        expectADialogOf (program, dialog, waiting);
        ASSERT_TRUE (escapeUntilClosed (program, title, dialog)) << title << " stayed; shown: " << shownTitles();
    }
    EXPECT_TRUE (program.waitForWindow ("Firmware Update", 400, 1000).isEmpty()) << "no box left";
    // The small window is back once the chooser has gone.
    const auto waitingAgain = program.waitForWindow ("Ko40", 300);
    ASSERT_TRUE (waitingAgain.isNotEmpty());
    program.key (waitingAgain, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);

    ASSERT_TRUE (program.start ({ "--virtual-device", "--virtual-release", "0x0111", "--no-firmware-check" }));
    const auto window = program.waitForWindow ("Ko40", 1000);
    EXPECT_TRUE (window.isNotEmpty());
    program.key (window, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);
}

namespace
{
// The Virtual Ko40 window has no menu bar.
constexpr juce::Point<int> plugButton { 144, 24 }, delayedUnplugButton { 233, 24 };
// The master section's mono button, with analogue and DAW inputs shown.
constexpr juce::Point<int> monoButton { 800 + 50, 392 };
} // namespace

TEST_F (EndToEndTest, UnpluggingClosesTheWindowWithTheStateSavedAndPluggingInBringsItBack)
{
    ASSERT_TRUE (program.start ({ "--virtual-device" }));
    const auto window = program.waitForWindow ("Ko40", 1000);
    const auto panel = program.waitForWindow ("Virtual Ko40", 300);
    ASSERT_TRUE (window.isNotEmpty());
    ASSERT_TRUE (panel.isNotEmpty());

    program.click (window, inContent (70, 334)); // Mic 1 mute
    program.click (panel, plugButton);
    ASSERT_TRUE (program.waitForWindowToClose ("Ko40", window)) << "the main window closed";
    const auto saved = program.stateDocument();
    ASSERT_NE (saved, nullptr);
    ASSERT_NE (channelOf (*saved, 0), nullptr);
    EXPECT_EQ (channelOf (*saved, 0)->getStringAttribute ("cut"), "1");
    program.screenshot ("unplugged");

    program.click (panel, plugButton);
    const auto again = program.waitForWindow ("Ko40", 1000);
    if (again.isEmpty())
    {
        // Whether the plug-in reached the bus, and what the panel did with it.
        program.screenshot ("plugged-in-again");
        const auto lines = program.traceLines();
        FAIL() << "no window after the plug-in; the trace ends with:\n"
               << lines.joinIntoString ("\n", juce::jmax (0, lines.size() - 12)).toStdString();
    }
    juce::Thread::sleep (300);

    // The same set-up on the fresh connection, saved again on the way out.
    program.key (again, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);
    EXPECT_EQ (channelOf (*program.stateDocument(), 0)->getStringAttribute ("cut"), "1");
}

TEST_F (EndToEndTest, AnUnplugWhileTheFunctionKeyMenuIsOpenClosesTheWindowSafely)
{
    ASSERT_TRUE (program.start ({ "--virtual-device" }));
    const auto window = program.waitForWindow ("Ko40", 1000);
    const auto panel = program.waitForWindow ("Virtual Ko40", 300);
    ASSERT_TRUE (window.isNotEmpty());
    ASSERT_TRUE (panel.isNotEmpty());

    program.click (panel, delayedUnplugButton);
    program.click (window, inContent (monoButton.x, monoButton.y), 3); // the function-key menu
    program.screenshot ("function-key-menu");

    EXPECT_TRUE (program.waitForWindowToClose ("Ko40", window)) << "the main window closed";
    EXPECT_TRUE (program.isRunning()) << "no crash";
    EXPECT_NE (program.stateDocument(), nullptr) << "the state was saved";

    program.key (program.waitForWindow ("Ko40", 300), "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);
}

TEST_F (EndToEndTest, ASecondInstanceLeavesTheFirstAlone)
{
    ASSERT_TRUE (program.start ({ "--virtual-device" }));
    const auto window = program.waitForWindow ("Ko40", 1000);
    ASSERT_TRUE (window.isNotEmpty());

    ProgramUnderTest second (folder.getFile().getChildFile ("home"));
    ASSERT_TRUE (second.start ({ "--virtual-device" }));
    EXPECT_EQ (second.waitForExit(), 0);
    EXPECT_TRUE (program.isRunning());
    EXPECT_EQ (program.findWindows ("Virtual Ko40").size(), 1);

    program.key (window, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);
}

TEST_F (EndToEndTest, TheSystemPanelSlidesInAndSetsTheOpticalInputAndTheRouting)
{
    ASSERT_TRUE (program.start ({ "--virtual-device" }));
    const auto window = program.waitForWindow ("Ko40", 1000);
    ASSERT_TRUE (window.isNotEmpty());

    program.key (window, "ctrl+4");
    EXPECT_EQ (widthAfterSlide (program, window, 1200), 1200);
    program.screenshot ("system-panel");

    // The panel sits right of the master section: strips 500 wide, master section 200.
    const auto panel = [] (int x, int y)
    { return inContent (700 + x, y); };

    // Optical input to S/PDIF: the system request, and the talkback list narrows.
    program.click (window, panel (58 + 12, 70 + 12));
    EXPECT_TRUE (traced (program, "OUT 21 01 0000 1400 1 01 1"));
    program.click (window, panel (8 + 42, 318 + 12));
    program.screenshot ("talkback-list-under-spdif");
    program.key (window, "Escape");

    // Analogue 3 + 4 to cue B: its row's fourth source button.
    program.click (window, panel (141 + 75 + 184 + 12, 100 + 30 + 12));
    EXPECT_TRUE (traced (program, "OUT 21 01 0002 3300 1 1c 1")) << "output 3 plays source 28";
    EXPECT_TRUE (traced (program, "OUT 21 01 0003 3300 1 1d 1")) << "output 4 plays source 29";

    program.key (window, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);
    const auto state = program.stateDocument();
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getChildByName ("gui")->getStringAttribute ("system-visible"), "1");
}

TEST_F (EndToEndTest, APresetSavedByNameBringsTheSetUpBackOnTheWire)
{
    ASSERT_TRUE (program.start ({ "--virtual-device" }));
    const auto window = program.waitForWindow ("Ko40", 1000);
    ASSERT_TRUE (window.isNotEmpty());

    // Mic 1 up: the node writes that the preset must bring back.
    program.drag (window, inContent (30, 560), inContent (30, 430));
    const auto micNodes = mic1MainWritesAfter (program, 0, 2);
    ASSERT_EQ (micNodes.size() % 2, 0);
    ASSERT_FALSE (micNodes.isEmpty());
    const auto savedLeft = micNodes[micNodes.size() - 2], savedRight = micNodes[micNodes.size() - 1];

    // Ctrl+S, a name, Return.
    program.key (window, "ctrl+s");
    const auto saveDialog = program.waitForWindow ("Save Preset", 390, 10000, 410);
    ASSERT_TRUE (saveDialog.isNotEmpty());
    expectADialogOf (program, saveDialog, window);
    // The name field has the keyboard from the start.
    program.type (saveDialog, "Take 1");
    program.screenshot ("save-dialog");
    program.key (saveDialog, "Return");
    const auto preset = program.getStateFile().getSiblingFile ("presets").getChildFile ("take1.xml");
    EXPECT_TRUE (eventually ([&]
                             { return preset.existsAsFile(); }));

    // Another level, then the preset loaded back from the manage dialog.
    program.doubleClick (window, inContent (30, 500)); // window managers take Alt-click
    const auto beforeLoad = program.traceLines().size();
    program.key (window, "ctrl+o");
    const auto loadDialog = program.waitForWindow ("Presets", 390, 10000, 410);
    ASSERT_TRUE (loadDialog.isNotEmpty());
    expectADialogOf (program, loadDialog, window);
    program.click (loadDialog, { 50 + 150, 152 + 8 }); // the first row
    program.screenshot ("manage-dialog");
    program.click (loadDialog, { 237 + 60, 600 - 84 + 30 }); // OK

    const auto writtenAfterLoad = [&] (const juce::String& line)
    { return eventually ([&]
                         { return linesAfter (program.traceLines(), beforeLoad).contains (line); }); };
    EXPECT_TRUE (writtenAfterLoad (savedLeft)) << savedLeft;
    EXPECT_TRUE (writtenAfterLoad (savedRight)) << savedRight;

    program.key (window, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);
}

//==============================================================================
namespace
{
// The firmware windows: the chooser's path field and Next; the update window's Update, which
// becomes OK, and its Cancel.
constexpr juce::Point<int> pathField { 240, 164 }, nextButton { 300, 254 }, updateButton { 295, 254 }, cancelButton { 104, 254 };

/** A 1000-byte image that brings the virtual Ko40 back as release 1.3.0. */
juce::File writeFirmwareImage (const juce::File& folder)
{
    std::vector<char> bytes (1000, 0x5a);
    const char header[] { 'K', 'O', '4', '0', 0x01, 0x30 };
    std::copy (std::begin (header), std::end (header), bytes.begin());
    const auto file = folder.getChildFile ("ko40-1.3.0.bin");
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

int countBlocksOnTheWire (const juce::StringArray& lines)
{
    int blocks = 0;
    for (const auto& line : lines)
        if (line.startsWith ("OUT 21 01 ") && line.contains (" 0000 64 "))
            ++blocks;
    return blocks;
}

/** From the gate to a pressed Update: the box, the chooser with the image's path typed, Next.
    The update window, or a failure with a screenshot and the windows shown where a step did
    not come. */
void startUpdateFromTheGate (ProgramUnderTest& program, const juce::File& image, const juce::String& shotPrefix, juce::String& window)
{
    const auto stuck = [&] (const char* step)
    {
        program.screenshot (shotPrefix + "-stuck");
        return juce::String (step) + "; shown: " + shownTitles();
    };

    const auto gate = program.waitForWindow ("Firmware Update Required", 400);
    ASSERT_TRUE (gate.isNotEmpty()) << stuck ("no gate");
    ASSERT_TRUE (escapeUntilClosed (program, "Firmware Update Required", gate)) << stuck ("the gate stayed");

    // Then the chooser.
    const auto chooser = program.waitForWindow ("Firmware Update", 400);
    ASSERT_TRUE (chooser.isNotEmpty()) << stuck ("no chooser");
    juce::Thread::sleep (300);
    program.screenshot (shotPrefix + "-chooser");
    program.click (chooser, pathField);
    program.type (chooser, image.getFullPathName());
    program.click (chooser, nextButton);

    window = program.waitForWindow ("Update Firmware", 400);
    ASSERT_TRUE (window.isNotEmpty()) << stuck ("no update window");
    program.screenshot (shotPrefix + "-ready");
    program.click (window, updateButton);
}
} // namespace

TEST_F (EndToEndTest, TheGateLeadsToAFirmwareUpdateAndTheUnitComesBackWithItsNewRelease)
{
    const auto image = writeFirmwareImage (folder.getFile());
    ASSERT_TRUE (program.start ({ "--virtual-device", "--virtual-release", "0x0111", "--update-feed", noFeed }));
    juce::String window;
    ASSERT_NO_FATAL_FAILURE (startUpdateFromTheGate (program, image, "firmware-update", window));

    EXPECT_TRUE (traced (program, "OUT 21 f3 0000 0000 0 - 0")) << "the restart";
    juce::Thread::sleep (300);
    program.screenshot ("firmware-update-complete");
    EXPECT_EQ (countBlocksOnTheWire (program.traceLines()), 16) << "15 full blocks and the padded last one";
    EXPECT_TRUE (program.traceLines().contains ("OUT 21 01 0000 0000 0 - 0")) << "the end of the image";

    // Update becomes OK once the job has reported its end, which comes after the restart.
    EXPECT_TRUE (clickUntil (program, window, updateButton, [&]
                             { return shown (program, "Firmware Update Complete"); }));
    const auto box = program.waitForWindow ("Firmware Update Complete", 400);
    ASSERT_TRUE (box.isNotEmpty());
    program.screenshot ("firmware-update-complete-box");
    program.key (box, "Escape");

    // Release 1.3.0 passes the gate: the main window opens on the updated unit.
    const auto console = program.waitForWindow ("Ko40", 1000);
    ASSERT_TRUE (console.isNotEmpty());
    program.key (console, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);
}

TEST_F (EndToEndTest, AFirmwareUpdateRefusedByTheUnitEndsWithTheFailureAndNoCompletion)
{
    const auto image = writeFirmwareImage (folder.getFile());
    ASSERT_TRUE (program.start ({ "--virtual-device", "--virtual-release", "0x0111", "--update-feed", noFeed, "--virtual-dfu-error", "3" }));
    juce::String window;
    ASSERT_NO_FATAL_FAILURE (startUpdateFromTheGate (program, image, "firmware-failure", window));

    EXPECT_TRUE (traced (program, "IN a1 03 0000 0000 6 030500000a00 6")) << "the unit's write error";
    juce::Thread::sleep (500); // and nothing more is written
    program.screenshot ("firmware-failure-window");
    const auto lines = program.traceLines();
    EXPECT_EQ (countBlocksOnTheWire (lines), 4) << "blocks 0 to 3, then nothing more";
    EXPECT_FALSE (lines.contains ("OUT 21 01 0000 0000 0 - 0")) << "no end of image";
    EXPECT_FALSE (lines.contains ("OUT 21 f3 0000 0000 0 - 0")) << "no restart";

    // Ctrl+Q is refused while nothing is being written only by the open window: Cancel, enabled
    // once the job has reported the failure, closes it and the failure is said in a box.
    EXPECT_TRUE (clickUntil (program, window, cancelButton, [&]
                             { return shown (program, "Firmware Update Failed"); }));
    const auto box = program.waitForWindow ("Firmware Update Failed", 400);
    ASSERT_TRUE (box.isNotEmpty());
    program.screenshot ("firmware-failure-box");
    EXPECT_TRUE (program.findWindows ("Update Firmware").isEmpty());
    program.key (box, "Escape");

    // The unit stays in its update mode, gated: no main window, and the panel quits normally.
    juce::Thread::sleep (500);
    EXPECT_TRUE (program.waitForWindow ("Ko40", 1000, 500).isEmpty());
    const auto waiting = program.waitForWindow ("Ko40", 300);
    ASSERT_TRUE (waiting.isNotEmpty());
    program.key (waiting, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);
}

//==============================================================================
namespace
{
/** The lines of the trace from the first that starts with `start` on. */
juce::StringArray linesFrom (const juce::StringArray& lines, const juce::String& start)
{
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith (start))
            return juce::StringArray (lines.strings.data() + i, lines.size() - i);
    return {};
}

// The question's keys.
constexpr juce::Point<int> takeOverButton { 237 + 60, 340 - 84 + 30 }, notNowButton { 43 + 60, 340 - 84 + 30 };

/** Clicks a key of the take-over question until it closes: a loaded machine shows the box a
    moment before it takes clicks. */
bool answer (const ProgramUnderTest& program, const juce::String& question, juce::Point<int> button)
{
    return clickUntil (program, question, button, [&]
                       { return ! program.findWindows ("Take Over Ko40").contains (question); });
}

bool isClassRequest (const juce::String& line) { return line.startsWith ("OUT 21 ") || line.startsWith ("IN a1 "); }

/** The give-back at the end of a run: the streams, then interface 0, whose release lets the
    sound driver probe; then the check that it holds all three, with no second attempt needed. */
void expectGivenBackWhole (const juce::StringArray& trace)
{
    const auto end = linesFrom (trace, "# release 2 0");
    ASSERT_GE (end.size(), 6) << trace.joinIntoString ("\n");
    EXPECT_EQ (juce::StringArray (end.strings.data(), 6),
               juce::StringArray ({ "# release 2 0", "# release 1 0", "# release 0 0", "# kernel-driver-active 0 1", "# kernel-driver-active 1 1", "# kernel-driver-active 2 1" }));
    EXPECT_FALSE (containsLineStartingWith (trace, "# detach-kernel-driver"));
    for (auto& line : end)
        EXPECT_FALSE (isClassRequest (line)) << "nothing goes to the Ko40 once it is given back: " << line;
}
} // namespace

TEST_F (EndToEndTest, TheSoundSystemsKo40IsTakenOverWhenTheUserSaysAndGivenBackAtQuit)
{
    ASSERT_TRUE (program.start ({ "--virtual-device", "--virtual-held-by-driver" }));
    const auto question = program.waitForWindow ("Take Over Ko40", 300);
    ASSERT_TRUE (question.isNotEmpty());
    juce::Thread::sleep (300);
    program.screenshot ("take-over-question");

    // Nothing went to the control interface while the question waits.
    for (auto& line : program.traceLines())
        EXPECT_FALSE (isClassRequest (line)) << line;

    ASSERT_TRUE (answer (program, question, takeOverButton));
    const auto window = program.waitForWindow ("Ko40", 1000);
    ASSERT_TRUE (window.isNotEmpty());

    const auto takeOver = linesFrom (program.traceLines(), "# auto-detach-kernel-driver 1");
    ASSERT_GE (takeOver.size(), 4);
    EXPECT_EQ (juce::StringArray (takeOver.strings.data(), 4), juce::StringArray ({ "# auto-detach-kernel-driver 1 0", "# claim 0 0", "# claim 1 0", "# claim 2 0" }));

    program.key (window, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);
    expectGivenBackWhole (program.traceLines());
}

TEST_F (EndToEndTest, NotNowLeavesTheKo40WithTheSoundSystemAndSaysSo)
{
    ASSERT_TRUE (program.start ({ "--virtual-device", "--virtual-held-by-driver" }));
    const auto question = program.waitForWindow ("Take Over Ko40", 300);
    ASSERT_TRUE (question.isNotEmpty());

    EXPECT_TRUE (answer (program, question, notNowButton));
    juce::Thread::sleep (300);
    program.screenshot ("held-by-sound-system");

    const auto trace = program.traceLines();
    EXPECT_FALSE (containsLineStartingWith (trace, "# claim"));
    EXPECT_FALSE (containsLineStartingWith (trace, "# detach"));
    for (auto& line : trace)
        EXPECT_FALSE (isClassRequest (line)) << line;

    program.signal (SIGTERM);
    EXPECT_EQ (program.waitForExit(), 0);
}

namespace
{
/** The panel started on a Ko40 the sound driver holds, always taken over so that no question
    stands in the way, with Mic 1 cut: a change the state file shows. Its main window. */
juce::String startTakenOverWithMic1Cut (ProgramUnderTest& program)
{
    const auto preferences = program.getStateFile().getSiblingFile ("preferences.xml");
    if (! preferences.getParentDirectory().createDirectory() || ! preferences.replaceWithText ("<KO40PREFERENCES alwaysTakeOver=\"1\"/>"))
        return {};
    if (! program.start ({ "--virtual-device", "--virtual-held-by-driver" }))
        return {};
    const auto window = program.waitForWindow ("Ko40", 1000);
    if (window.isEmpty())
        return {};

    // Mic 1 brought up, so that the cut shows on the wire: a signal sent before the program
    // has taken the click would find nothing to save.
    program.drag (window, inContent (30, 560), inContent (30, 430));
    if (mic1MainWritesAfter (program, 0, 2).isEmpty())
        return {};
    const auto mark = program.traceLines().size();
    program.click (window, inContent (70, 334));
    if (! mic1MainWritesAfter (program, mark, 2).contains ("OUT 21 01 0100 3c00 2 0080 2"))
        return {};
    return window;
}

} // namespace

TEST_F (EndToEndTest, ASignalEndsThePanelAsQuitDoesWithTheSetUpSavedAndTheKo40GivenBack)
{
    const auto mic1CutIsSaved = [&]
    {
        const auto state = program.stateDocument();
        const auto* mic1 = state != nullptr ? channelOf (*state, 0) : nullptr;
        return mic1 != nullptr && mic1->getStringAttribute ("cut") == "1";
    };

    for (const auto signalNumber : { SIGTERM, SIGHUP, SIGINT, SIGKILL })
    {
        SCOPED_TRACE (signalNumber);
        program.getStateFile().deleteFile();
        ASSERT_TRUE (startTakenOverWithMic1Cut (program).isNotEmpty());

        // SIGKILL cannot be caught: what the panel saved of its own accord after the change is
        // what is left.
        if (signalNumber == SIGKILL)
            EXPECT_TRUE (eventually (mic1CutIsSaved));

        program.signal (signalNumber);
        const int status = program.waitForExit();
        EXPECT_TRUE (mic1CutIsSaved());

        if (signalNumber != SIGKILL)
        {
            EXPECT_EQ (status, 0);
            expectGivenBackWhole (program.traceLines());
        }
    }
}

namespace
{
/** An X server of the test's own, made the display of everything started while this lives, so
    that it can be taken away from the program alone. */
class PrivateDisplay
{
public:
    explicit PrivateDisplay (const juce::String& screen = "1920x1080x24")
    {
        // Xvfb picks a free display and writes its number once it accepts clients.
        if (server.start ({ "Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp" }))
            for (char c = 0; server.readProcessOutput (&c, 1) == 1 && c != '\n';)
                number << c;

        if (const char* previous = std::getenv ("DISPLAY"))
            previousDisplay = previous;
        if (isRunning())
            setenv ("DISPLAY", (":" + number).toRawUTF8(), 1);
    }

    ~PrivateDisplay()
    {
        server.kill();
        setenv ("DISPLAY", previousDisplay.toRawUTF8(), 1);
    }

    bool isRunning() const { return number.containsOnly ("0123456789") && number.isNotEmpty(); }
    void crash() { server.kill(); }

private:
    juce::ChildProcess server;
    juce::String number, previousDisplay;
};
} // namespace

TEST_F (EndToEndTest, LosingTheDisplaySavesTheSetUpAndGivesTheKo40Back)
{
    PrivateDisplay display;
    ASSERT_TRUE (display.isRunning());

    // Mic 1 cut, and the X server gone before the state's next save is due.
    ASSERT_TRUE (startTakenOverWithMic1Cut (program).isNotEmpty());
    display.crash();

    EXPECT_EQ (program.waitForExit(), 1) << "Xlib ends the program";
    const auto state = program.stateDocument();
    ASSERT_NE (state, nullptr);
    ASSERT_NE (channelOf (*state, 0), nullptr);
    EXPECT_EQ (channelOf (*state, 0)->getStringAttribute ("cut"), "1");
    expectGivenBackWhole (program.traceLines());
}

namespace
{
/** The window's size once it is `expected`, or where it stands after ten seconds. */
juce::Rectangle<int> sizeOnceItIs (const ProgramUnderTest& program, const juce::String& window, juce::Rectangle<int> expected)
{
    auto size = program.getGeometry (window).withZeroOrigin();
    for (int waited = 0; waited < 10000 && size != expected; waited += 100)
    {
        juce::Thread::sleep (100);
        size = program.getGeometry (window).withZeroOrigin();
    }
    return size;
}
} // namespace

TEST_F (EndToEndTest, UndoRedoAndTheWheelWorkFromTheKeyboardAndTheMouse)
{
    ASSERT_TRUE (program.start ({ "--virtual-device" }));
    const auto window = program.waitForWindow ("Ko40", 1000);
    ASSERT_TRUE (window.isNotEmpty());
    const auto silent = juce::StringArray ({ "OUT 21 01 0100 3c00 2 0080 2", "OUT 21 01 0101 3c00 2 0080 2" });

    // A whole drag of Mic 1's fader is one step: Ctrl+Z puts the silence back.
    program.drag (window, inContent (30, 560), inContent (30, 430));
    const auto dragged = mic1MainWritesAfter (program, 0, 4);
    ASSERT_GE (dragged.size(), 4) << "the drag moved the fader more than once";
    auto mark = program.traceLines().size();
    program.key (window, "ctrl+z");
    EXPECT_EQ (mic1MainWritesAfter (program, mark, 2), silent);

    // Redo, by both of its keys, goes back to where the drag ended.
    for (const auto* redoKey : { "ctrl+shift+z", "ctrl+y" })
    {
        SCOPED_TRACE (redoKey);
        mark = program.traceLines().size();
        program.key (window, redoKey);
        EXPECT_EQ (mic1MainWritesAfter (program, mark, 2), juce::StringArray (dragged.strings.data() + dragged.size() - 2, 2));
        mark = program.traceLines().size();
        program.key (window, "ctrl+z");
        EXPECT_EQ (mic1MainWritesAfter (program, mark, 2), silent);
    }

    // A wheel notch up from silence is the law's next entry, written once; a notch down is silence.
    program.click (window, inContent (700, 600)); // away from every control, so the key goes to the window
    mark = program.traceLines().size();
    runCommand ({ "xdotool", "mousemove", "--window", window, "30", juce::String (inContent (30, 560).y) });
    runCommand ({ "xdotool", "click", "4" });
    EXPECT_EQ (mic1MainWritesAfter (program, mark, 2).size(), 2);
    mark = program.traceLines().size();
    runCommand ({ "xdotool", "click", "5" });
    EXPECT_EQ (mic1MainWritesAfter (program, mark, 2), silent);

    // The Edit menu names the step that Undo would take back.
    program.click (window, { 60, 10 });
    juce::Thread::sleep (300);
    program.screenshot ("edit-menu");
    program.key (window, "Escape");

    program.key (window, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);
}

TEST_F (EndToEndTest, AtTwiceTheSizeTheWindowsAndDialogsGrowAndTheZoomIsKept)
{
    // A 4K display, where 200% fits.
    PrivateDisplay display ("3840x2160x24");
    ASSERT_TRUE (display.isRunning());

    ASSERT_TRUE (program.start ({ "--virtual-device" }));
    auto window = program.waitForWindow ("Ko40", 1000, 10000, 4000);
    ASSERT_TRUE (window.isNotEmpty());
    const auto unzoomed = program.getGeometry (window).withZeroOrigin();

    for (int step = 0; step < 4; ++step)
        program.key (window, "ctrl+equal");
    EXPECT_EQ (sizeOnceItIs (program, window, unzoomed * 2), unzoomed * 2);
    expectFixedSize (program, window);
    program.screenshot ("zoom-200");

    program.key (window, "ctrl+s");
    const auto saveDialog = program.waitForWindow ("Save Preset", 780, 10000, 820);
    ASSERT_TRUE (saveDialog.isNotEmpty()) << "the dialog grows with the zoom";
    program.screenshot ("zoom-200-save-dialog");
    program.key (saveDialog, "Escape");
    ASSERT_TRUE (program.waitForWindowToClose ("Save Preset", saveDialog));

    program.key (window, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);
    const auto state = program.stateDocument();
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getChildByName ("gui")->getIntAttribute ("zoom"), 200);

    // The next start opens at 200%; Ctrl+0 is 100% again.
    ASSERT_TRUE (program.start ({ "--virtual-device" }));
    window = program.waitForWindow ("Ko40", 1000, 10000, 4000);
    ASSERT_TRUE (window.isNotEmpty());
    EXPECT_EQ (sizeOnceItIs (program, window, unzoomed * 2), unzoomed * 2);
    program.key (window, "ctrl+0");
    EXPECT_EQ (sizeOnceItIs (program, window, unzoomed), unzoomed);
    program.key (window, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);
}

namespace
{
/** The trace record of a mixer node write, as the virtual Ko40's mixer unit takes it. */
juce::String nodeWrite (int mix, int input, double dB)
{
    int16_t wire = 0;
    usb_db_to_wire (dB, &wire);
    const auto bytes = (uint16_t) wire;
    return "OUT 21 01 01" + juce::String::toHexString (mix + input * 6).paddedLeft ('0', 2) + " 3c00 2 "
           + juce::String::toHexString (bytes & 0xff).paddedLeft ('0', 2) + juce::String::toHexString (bytes >> 8).paddedLeft ('0', 2) + " 2";
}

int freeUdpPort()
{
    juce::DatagramSocket probe;
    probe.bindToPort (0, "127.0.0.1");
    return probe.getBoundPort();
}
} // namespace

TEST_F (EndToEndTest, ACueMixIsDrivenOverOscFromLibloTools)
{
    const auto port = freeUdpPort();
    ASSERT_TRUE (program.start ({ "--virtual-device", "--remote-control", juce::String (port) }));
    const auto window = program.waitForWindow ("Ko40", 1000);
    ASSERT_TRUE (window.isNotEmpty());
    EXPECT_TRUE (eventually ([&]
                             { return program.boundUdpPorts().contains (port); }))
        << "listening";

    // A tablet's side: it listens on a port of its own and says so first.
    const auto replyPort = freeUdpPort();
    const auto dump = folder.getFile().getChildFile ("oscdump.txt");
    juce::ChildProcess listener;
    ASSERT_TRUE (listener.start (juce::StringArray { "sh", "-c", "exec oscdump -L " + juce::String (replyPort) + " > " + dump.getFullPathName().quoted ('\'') }, 0));

    const auto messages = folder.getFile().getChildFile ("messages.txt");
    ASSERT_TRUE (messages.replaceWithText ("00000000.00000000 /ko40/reply-port i " + juce::String (replyPort) + "\n"
                                           + "00000000.00000000 /input/1/cue1/level f -10\n"
                                           + "00000000.00000000 /input/2/cue1/pan f 0.25\n"
                                           + "00000000.00000000 /cue1/level f -6\n"
                                           + "00000000.00000000 /input/1/cue1/level f 12\n"));
    // oscdump binds its port a moment after it starts, and the panel answers a reply port and a
    // change once: the messages go once it listens.
    ASSERT_TRUE (eventually ([&]
                             {
                                 juce::DatagramSocket probe;
                                 return ! probe.bindToPort (replyPort, "127.0.0.1"); }))
        << "oscdump listening";
    const auto heard = [&] (const juce::String& line)
    {
        for (int waited = 0; waited < 10000; waited += 100)
        {
            if (dump.loadFileAsString().contains (line))
                return true;
            juce::Thread::sleep (100);
        }
        return false;
    };
    runCommand ({ "oscsendfile", "127.0.0.1", juce::String (port), messages.getFullPathName() });

    double left = 0, right = 0;
    ChannelStripModel::calculateNodeLevels (-10.0, 0.5, left, right);
    EXPECT_TRUE (traced (program, nodeWrite (2, 0, left))) << "cue 1 left of Mic 1";
    EXPECT_TRUE (traced (program, nodeWrite (3, 0, right))) << "cue 1 right of Mic 1";
    EXPECT_TRUE (heard ("/input/1/cue1/level f -10.000000"));
    EXPECT_TRUE (heard ("/input/2/cue1/pan f 0.250000"));
    EXPECT_TRUE (heard ("/cue1/level f -6.000000"));
    EXPECT_TRUE (heard ("/ko40/error ss \"/input/1/cue1/level\" \"a level is from -128 to 6 dB\""));
    program.screenshot ("remote-cue-mix");

    listener.kill();
    program.key (window, "ctrl+q");
    EXPECT_EQ (program.waitForExit(), 0);
    const auto state = program.stateDocument();
    ASSERT_NE (state, nullptr);
    ASSERT_NE (channelOf (*state, 0), nullptr);
    EXPECT_EQ (channelOf (*state, 0)->getStringAttribute ("cue1Vol"), "-10");
    EXPECT_EQ (channelOf (*state, 1)->getStringAttribute ("cue1Pan"), "0.25");
}
