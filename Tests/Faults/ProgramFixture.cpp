/*
 * Runs the whole program inside the test process over a virtual USB bus and gives the fault
 * scenarios their shared helpers. SetUp points the USB layer at the bus and the memory trace,
 * empties the default state folder and plugs in one Ko40. start then builds the WindowManager, and
 * stop ends any modal box and destroys it, which writes the state file. count re-reads each traced
 * transfer and matches it against a RequestKind's filter. The run's seed is fixed once per
 * process, so seededPick gives each case the same pick whenever the seed is repeated.
 */
#include "ProgramFixture.h"

#include "App/Commands.h"
#include "App/ConsoleWindow.h"
#include "App/MessageBoxes.h"
#include "App/WindowContent.h"
#include "GUI/Dialogs/GenericDialogue.h"
#include "GUI/Strips/ChannelStripContainer.h"
#include "GUI/Strips/Ko40MonoChannelComponent.h"
#include "Model/ChannelStripModel.h"
#include "Persistence/SaveRestore.h"
#include "USB/DfuRequests.h"
#include "USB/HalvornInterface.h"

#include <algorithm>
#include <cstdio>

namespace
{
/** Says the seed before the first scenario runs. */
class SeedReport : public ::testing::Environment
{
public:
    // Asking for the seed here prints it once, before the first test's output, instead of in the
    // middle of whichever case picks first.
    void SetUp() override { scenarioSeed(); }
};

// The environment is registered during static initialisation, and gtest takes ownership of the
// pointer; the variable exists only for that side effect.
[[maybe_unused]] auto* const seedReport = ::testing::AddGlobalTestEnvironment (new SeedReport);

bool isOneOf (int value, const std::vector<int>& values)
{
    return std::find (values.begin(), values.end(), value) != values.end();
}

// These are the bmRequestType values for class requests to an interface: host to device, then
// device to host.
constexpr uint8_t classOut = 0x21, classIn = 0xA1;
} // namespace

juce::int64 scenarioSeed()
{
    // The function-local static runs the lambda once, so the seed is drawn and printed only on the
    // first call.
    static const juce::int64 seed = []
    {
        const auto given = juce::SystemStats::getEnvironmentVariable ("KO40_FAULT_SEED", {});
        // With no KO40_FAULT_SEED in the environment, a new value below 2^30 is drawn.
        const juce::int64 value = given.isNotEmpty() ? given.getLargeIntValue() : (juce::int64) juce::Random().nextInt (1 << 30);
        // Flushing makes the line appear before gtest's own output when stdout is a pipe or file.
        std::printf ("Fault scenarios: seed %lld (KO40_FAULT_SEED=%lld repeats this run)\n", (long long) value, (long long) value);
        std::fflush (stdout);
        return value;
    }();
    return seed;
}

int seededPick (const juce::String& caseName, int range)
{
    // Mixing the seed with the case name's hash makes each pick depend on those two values alone,
    // not on how many picks came before. jmax keeps nextInt's range at least 1, so a range of 0
    // gives 0.
    juce::Random random (scenarioSeed() ^ caseName.hashCode64());
    return random.nextInt (juce::jmax (1, range));
}

//==============================================================================
namespace Requests
{
RequestKind stringRead()
{
    // This matches a standard device-to-host GET_DESCRIPTOR whose wValue high byte is the string
    // type. The string index in the low byte is ignored, so every string read counts.
    return { "string descriptor read", [] (uint8_t type, uint8_t request, uint16_t value, uint16_t, uint16_t)
             { return type == 0x80 && request == usb::requestGetDescriptor && (value >> 8) == usb::descriptorTypeString; } };
}

RequestKind classRead (const char* name, std::vector<int> units, int bRequest)
{
    // The wIndex low byte must be interface 0 and its high byte one of the units. units is
    // captured by value, so the filter outlives the argument.
    return { name, [units, bRequest] (uint8_t type, uint8_t request, uint16_t, uint16_t index, uint16_t)
             { return type == classIn && request == bRequest && (index & 0xFF) == 0 && isOneOf (index >> 8, units); } };
}

RequestKind classWrite (const char* name, std::vector<int> units)
{
    // Only bRequest 1 counts as a write, whatever control selector wValue names.
    return { name, [units] (uint8_t type, uint8_t request, uint16_t, uint16_t index, uint16_t)
             { return type == classOut && request == 1 && (index & 0xFF) == 0 && isOneOf (index >> 8, units); } };
}

RequestKind meterRead() { return classRead ("meter read", { VirtualKo40::mixerUnitId }, 3); }

namespace
{
    /** Requests of the firmware download; DNLOAD and GETSTATUS go to interface 0 of the device in
        its DFU mode, where the mixer's requests name a unit in the high byte. */
    RequestKind dfuRequest (const char* name, uint8_t requestType, uint8_t bRequest, std::function<bool (uint16_t length)> lengthMatches = {})
    {
        // Request numbers below 0xF0 must also carry wIndex 0; those from 0xF0 up match whatever
        // their wIndex.
        const bool toInterfaceZero = bRequest < 0xF0;
        // An empty lengthMatches accepts any wLength.
        return { name, [=] (uint8_t type, uint8_t request, uint16_t, uint16_t index, uint16_t length)
                 { return type == requestType && request == bRequest && (! toInterfaceZero || index == 0) && (! lengthMatches || lengthMatches (length)); } };
    }
} // namespace

RequestKind resetIntoDfu() { return dfuRequest ("reset into DFU mode", classOut, 0xF2); }
RequestKind revertToFactory() { return dfuRequest ("revert to the factory image", classOut, 0xF1); }
RequestKind blockDownload()
{
    // A block download and the end of the image share bRequest 1; only a non-zero wLength makes a
    // request a block.
    return dfuRequest ("block download", classOut, 1, [] (uint16_t length)
                       { return length > 0; });
}
RequestKind statusRead() { return dfuRequest ("DFU status read", classIn, 3); }
RequestKind endOfImage()
{
    // A zero-length download marks the end of the image.
    return dfuRequest ("end of the image", classOut, 1, [] (uint16_t length)
                       { return length == 0; });
}
RequestKind restartFromDfu() { return dfuRequest ("restart from DFU mode", classOut, 0xF3); }
} // namespace Requests

//==============================================================================
void ProgramTest::SetUp()
{
    // The USB layer is routed to the virtual bus and the trace before anything can open the
    // device; TearDown undoes these steps in reverse order.
    usb::setBackend (&bus);
    usb::setTraceSink (&trace);
    commands = std::make_unique<juce::ApplicationCommandManager>();
    // The program's command-manager pointer now names this test's own manager, and it is cleared
    // before that manager is destroyed.
    commandManager = commands.get();
    // A no-op sleep function keeps the firmware download's waits from slowing the tests.
    dfu_set_sleep_function ([] (int) {});

    // Deleting the folder means each test starts with no saved state.
    SaveRestore::getDefaultFolder().deleteRecursively();
    stateFile = SaveRestore::getDefaultFolder().getChildFile ("state.xml");
    ko40 = bus.plug();
}

void ProgramTest::TearDown()
{
    // The program is stopped first, while its command manager and the USB backend still exist.
    stop();
    commandManager = nullptr;
    commands.reset();
    dfu_set_sleep_function (nullptr);
    usb::setTraceSink (nullptr);
    usb::setBackend (nullptr);
}

void ProgramTest::start()
{
    // Never the maker's server: a feed nobody answers on this computer.
    manager = std::make_unique<WindowManager> (true, "http://127.0.0.1:1/products.json");
}

void ProgramTest::stop()
{
    // Open boxes are ended and the loop pumped briefly, so their closing is processed before the
    // manager and its windows go.
    endModalState();
    TestHelpers::pumpFor (20);
    manager.reset();
}

bool ProgramTest::within (const std::function<bool()>& condition, int timeoutMs)
{
    // The condition is polled while the message loop is pumped, so the program, running on this
    // thread, goes on working; the result is false after timeoutMs.
    return TestHelpers::pumpUntil (condition, timeoutMs);
}

bool ProgramTest::settlesIn (State state)
{
    return within ([this, state]
                   { return manager->getState() == state; });
}

int ProgramTest::count (const RequestKind& kind, std::optional<int> result) const
{
    int found = 0;

    // Each record has eight space-separated fields: bmRequestType, bRequest, wValue and wIndex in
    // hex at 1 to 4, wLength in decimal at 5, the result at 7. Records of any other shape are
    // skipped.
    for (const auto& record : trace.transfers())
    {
        // Direction, the setup fields in hex, wLength, the data, the result.
        const auto fields = juce::StringArray::fromTokens (juce::String (record), " ", {});
        if (fields.size() == 8
            && kind.matches ((uint8_t) fields[1].getHexValue32(), (uint8_t) fields[2].getHexValue32(), (uint16_t) fields[3].getHexValue32(), (uint16_t) fields[4].getHexValue32(), (uint16_t) fields[5].getIntValue())
            && (! result.has_value() || fields[7].getIntValue() == *result))
            ++found;
    }

    return found;
}

void ProgramTest::plugFreshKo40()
{
    // A fault may already have taken the device off the bus, so it is unplugged only if still
    // connected.
    if (ko40->isConnected())
        bus.unplug (*ko40);

    // The short pump lets the program see the departure before a new device arrives.
    TestHelpers::pumpFor (20);
    ko40 = bus.plug();
}

//==============================================================================
void ProgramTest::makeUserSetUp()
{
    start();
    ASSERT_EQ (manager->getState(), State::inUse);

    auto* interface = manager->getInterface();
    // Each input gets its own levels, so a restore that swaps channels shows: input 3 gets -24 dB
    // and -37 dB on cue 1.
    for (unsigned int input = 0; input < 10; ++input)
    {
        interface->getChannelModel (input)->setVolumeDB (-30.0 + 2 * input);
        interface->getChannelModel (input)->setCue1VolDB (-40.0 + input);
    }

    auto* mic1 = interface->getChannelModel (0);
    mic1->setName ("Kick");
    // This overrides the -30 dB the loop gave Mic 1.
    mic1->setVolumeDB (userVolume);
    manager->getConsoleWindow()->getWindowContent()->setDigitalInputVisibility (true);
    interface->getSystemModel()->setOpticalInputMode (SystemModel::Adat);
    interface->getSystemModel()->setOpticalOutputMode (SystemModel::Spdif);

    // Stopping writes the state file, and its bytes are kept for putBackTheSetUp.
    stop();
    ASSERT_TRUE (stateFile.loadFileAsData (savedSetUp));
}

void ProgramTest::putBackTheSetUp()
{
    // Each run saves the file again on stop, so it is restored byte for byte before the next case.
    ASSERT_TRUE (stateFile.replaceWithData (savedSetUp.getData(), savedSetUp.getSize()));
}

void ProgramTest::expectStateFileHoldsTheSetUp (double movedVolume)
{
    const auto root = SaveRestore::readDocument (stateFile);
    ASSERT_NE (root, nullptr) << "the state file is not one whole document";

    const juce::XmlElement* mic1 = nullptr;
    // If several channels have input 0, the last one wins; the -1 default keeps a channel without
    // the attribute from matching.
    if (auto* device = root->getChildByName ("device"))
        for (auto* channel : device->getChildWithTagNameIterator ("channel"))
            if (channel->getIntAttribute ("input", -1) == 0)
                mic1 = channel;

    ASSERT_NE (mic1, nullptr);
    EXPECT_EQ (mic1->getStringAttribute ("name"), "Kick");
    const auto volume = mic1->getDoubleAttribute ("volume");
    EXPECT_TRUE (volume == userVolume || volume == movedVolume) << volume;

    auto* gui = root->getChildByName ("gui");
    ASSERT_NE (gui, nullptr);
    EXPECT_EQ (gui->getIntAttribute ("digital-inputs-visible"), 1);
}

void ProgramTest::expectItWorksAgain (bool powerCycle)
{
    // Faults are cleared first, so that plugging back in does not fail again.
    ko40->clearFaults();

    if (powerCycle || ! ko40->isConnected())
    {
        if (ko40->isConnected())
            bus.unplug (*ko40);
        TestHelpers::pumpFor (20);
        // The same VirtualKo40 goes back on the bus, keeping its state, unlike plugFreshKo40.
        bus.plug (ko40);
    }

    ASSERT_TRUE (settlesIn (State::inUse)) << "the program did not take the Ko40 up again";

    // The user closes whatever box the fault left open.
    endModalState();
    TestHelpers::pumpFor (20);
    ASSERT_EQ (manager->getState(), State::inUse);
    expectAFaderMoveReachesTheDevice();
}

void ProgramTest::expectAFaderMoveReachesTheDevice()
{
    auto* window = manager->getConsoleWindow();
    ASSERT_NE (window, nullptr);
    auto* content = window->getWindowContent();

    Ko40MonoChannelComponent* strip = nullptr;
    for (int i = 0; i < content->getNumContainers(); ++i)
        if (auto* container = content->getContainer (i); container->getLeftModel() == manager->getInterface()->getChannelModel (0))
            strip = dynamic_cast<Ko40MonoChannelComponent*> (container->getLeftStrip());
    ASSERT_NE (strip, nullptr);

    const auto levelBefore = manager->getInterface()->getChannelModel (0)->getVolumeDB();
    const auto nodeBefore = ko40->getState().nodes[0];
    const auto at = ScreenMouse::centreIn (*window, strip->getFader());
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    // The drag hovers, presses by moving with the left button held, drags 20 then 40 pixels up,
    // and releases by moving with no button.
    mouse.startGesture();
    mouse.move (*window, at);
    mouse.move (*window, at, left);
    mouse.move (*window, at.translated (0.0f, -20.0f), left);
    mouse.move (*window, at.translated (0.0f, -40.0f), left);
    mouse.move (*window, at.translated (0.0f, -40.0f));

    EXPECT_GT (manager->getInterface()->getChannelModel (0)->getVolumeDB(), levelBefore);
    EXPECT_GT (ko40->getState().nodes[0], nodeBefore) << "the fader's level did not reach the device";
}

juce::File ProgramTest::makeFirmwareImage (int blocks)
{
    auto image = folder.getFile().getChildFile ("ko40-1.3.0.bin");
    // The image is whole 64-byte blocks plus a 40-byte tail filled with 0x5a: eight blocks give
    // 552 bytes.
    std::vector<char> bytes ((size_t) blocks * 64 + 40, 0x5a);
    const char header[] { 'K', 'O', '4', '0', 0x01, 0x30 };
    // The fixed header bytes overwrite the start of the filler.
    std::copy (std::begin (header), std::end (header), bytes.begin());
    EXPECT_TRUE (image.replaceWithData (bytes.data(), bytes.size()));
    return image;
}

void ProgramTest::updateFirmware (const juce::File& image, const char* outcomeTitle, std::function<void()> during)
{
    // The dialog component is looked up on each call, since the update dialog exists only once the
    // flow reaches it.
    const auto dialogue = [this]() -> FirmwareUpdateDialogueComponent&
    { return manager->getFirmwareUpdateDialog()->getDialogueComponent(); };
    juce::StringArray seen;
    const auto hasEnded = [this, dialogue]
    { return manager->getFirmwareUpdateDialog()->getDialogState() == FirmwareUpdateDialog::finished || dialogue().getProgressText() == "FAILED"; };

    // Each entry pairs a condition with an action, listed in the order the user meets the windows.
    Robot robot ({
        { [this]
          { return manager->getUpdateSourceDialog() != nullptr; },
          [this, image]
          { manager->getUpdateSourceDialog()->getContent().getPathEditor().setText (image.getFullPathName(), juce::sendNotification); } },
        { [this]
          { return manager->getUpdateSourceDialog()->getContent().getFileOption().getToggleState(); },
          [this]
          { mouse.click (manager->getUpdateSourceDialog()->getContent().getNextButton()); } },
        { [this]
          { return manager->getFirmwareUpdateDialog() != nullptr; },
          [this, dialogue]
          { mouse.click (dialogue().getUpdateButton()); } },
        { [this, dialogue, hasEnded]
          { return (manager->getFirmwareUpdateDialog()->isWriting() && dialogue().getProgress() > 0.0) || hasEnded(); },
          [this, during]
          {
              // during runs only while blocks are still being written; an update that has already
              // ended skips it.
              if (during && manager->getFirmwareUpdateDialog()->isWriting())
                  during();
          } },
        { hasEnded,
          [this, dialogue]
          {
              const auto finished = manager->getFirmwareUpdateDialog()->getDialogState() == FirmwareUpdateDialog::finished;
              // A finished update is closed with its Finish button, and a failed one with Cancel.
              mouse.click (finished ? dialogue().getFinishButton() : dialogue().getCancelButton());
          } },
        { [this]
          { return manager->getFirmwareUpdateDialog() == nullptr && ! openMessages().isEmpty(); },
          [&seen]
          {
              // The titles of the boxes are kept before closing, so they can be compared with
              // outcomeTitle.
              seen = openMessages();
              endModalState();
          } },
    });

    // The chooser and the box run loops of their own, so the command is left to the loop.
    EXPECT_TRUE (commandManager->invokeDirectly (CommandIDs::checkForUpdates, true));
    // The update counts as ended only when every step has run and the manager has left the
    // updating state.
    EXPECT_TRUE (within ([&]
                         { return robot.isDone() && manager->getState() != State::updating; }))
        << "the update did not end";
    EXPECT_EQ (seen, juce::StringArray (outcomeTitle));
}

void ProgramTest::bringBackFromUpdateMode (const juce::File& image, bool imageIn)
{
    ASSERT_TRUE (ko40->isInDfuMode());
    ko40->clearFaults();

    if (! ko40->isConnected())
    {
        // A unit holding the whole image boots it on a power cycle, so no connection error is
        // awaited.
        if (imageIn)
        {
            ko40->powerCycle();
            return;
        }

        bus.plug (ko40);
    }

    EXPECT_TRUE (within ([]
                         { return openMessages().contains ("Connection error"); }));
    // A unit in update mode leaves the program waiting, with no window to show.
    EXPECT_EQ (manager->getState(), State::waiting) << "a unit in its update mode has no mixer to show";
    endModalState();

    // Without the whole image, the update is tried again and must complete.
    if (imageIn)
        ko40->powerCycle();
    else
        updateFirmware (image, "FIRMWARE UPDATE COMPLETE");
}
