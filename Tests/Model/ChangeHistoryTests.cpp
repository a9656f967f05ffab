/*
 * Checks ChangeHistory, which gathers model changes into named undo steps and closes each step
 * when the message loop goes idle. Each test gets a fresh connected interface from InterfaceTest,
 * with a history built on top of it. The tests cover several rules. A burst of changes to one
 * control is one step, and undoing it writes only what that control needs. Redo adds no step, and
 * a new step clears redo. Steps for controls that the device changed since are passed over. A
 * NamedStep groups a whole load under one name. At least minimumSteps are kept. A preset applied
 * by a remote client forms no step of its own.
 */
#include "InterfaceFixture.h"
#include "TestHelpers.h"

#include "Model/ChangeHistory.h"
#include "Persistence/SaveRestore.h"
#include "Remote/RemoteControl.h"

#include <juce_osc/juce_osc.h>

/** The history of a fresh connection, closing each step as the idle message loop does. */
class ChangeHistoryTest : public InterfaceTest
{
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        // Built after the base SetUp because it needs the interface that SetUp creates.
        history = std::make_unique<ChangeHistory> (*interface);
    }

    void TearDown() override
    {
        // Destroyed before the base TearDown so the history never outlives the interface it refers
        // to.
        history.reset();
        InterfaceTest::TearDown();
    }

    /** Lets the message loop close the step being gathered. */
    static void idle() { TestHelpers::pumpFor (20); }

    // Some tests replace or reset this pointer so that changes made while it is empty are not
    // recorded.
    std::unique_ptr<ChangeHistory> history;
};

TEST_F (ChangeHistoryTest, EachKindOfChangeIsOneStepUndoneAndRedoneThroughTheSetters)
{
    struct Case
    {
        const char* name;
        std::function<void()> change;
        std::function<juce::var()> value;
        // The number of wire records that one undo is expected to produce.
        size_t undoWrites; // at -128 dB a mute changes no node; a name and an unknown mode are not on the device
    };
    const auto pan = [this]
    { return channel (0).getPan(); };
    // Steps accumulate across the cases; the final loop relies on this order to undo them newest
    // first.
    const Case cases[] = {
        // A drag: many values in one go, one step back to where it started.
        { "Mic 1 Fader", [this]
          {
              // 41 values from -30 to -10 dB in 0.5 dB steps are set before any idle. They become
              // a single step whose undo returns to the value held before the loop.
              for (double dB = -30.0; dB <= -10.0; dB += 0.5)
                  channel (0).setVolumeDB (dB); },
          [this]
          { return channel (0).getVolumeDB(); },
          2 },
        { "Mic 1 Pan", [this]
          { channel (0).setPan (0.2); },
          pan,
          2 },
        { "Mic 2 Mute", [this]
          { channel (1).setCut (true); },
          [this]
          { return channel (1).getCut(); },
          0 },
        { "Mic 1 Name", [this]
          { channel (0).setName ("Kick"); },
          [this]
          { return channel (0).getName(); },
          0 },
        { "Dim", [this]
          { monitor().setDim (true); },
          [this]
          { return monitor().getDim(); },
          1 },
        { "Cue A Master", [this]
          { monitor().setCue1Volume (-6.0); },
          [this]
          { return monitor().getCue1Volume(); },
          1 },
        { "Optical Output", [this]
          { system().setOpticalOutputMode (SystemModel::Spdif); },
          [this]
          { return system().getOpticalOutputMode(); },
          0 },
        { "Output Routing", [this]
          { system().getRoutingModel (HalvornInterface::AnalogueOut3)->setSource (RoutingModel::CueB); },
          [this]
          { return (int) system().getRoutingModel (HalvornInterface::AnalogueOut3)->getLeftSource(); },
          2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Before and after are read around the change. The idle that follows is what closes the
        // step.
        const auto before = c.value();
        c.change();
        const auto after = c.value();
        idle();
        EXPECT_EQ (history->getUndoName(), c.name);

        // Undo writes what the control needs and nothing else: the same writes as setting it.
        clearWire();
        ASSERT_TRUE (history->undo());
        const auto undoWrites = writes();
        EXPECT_EQ (c.value(), before);
        EXPECT_EQ (undoWrites.size(), c.undoWrites) << "only what the control needs";
        EXPECT_EQ (history->getRedoName(), c.name);

        ASSERT_TRUE (history->redo());
        EXPECT_EQ (c.value(), after);
        idle();
        // After redo and another idle, the newest step is still this case, so redoing did not push
        // a new entry.
        EXPECT_EQ (history->getUndoName(), c.name) << "redoing is not a step of its own";
    }

    // Back through every step, newest first, to where the connection started.
    for (auto it = std::rbegin (cases); it != std::rend (cases); ++it)
    {
        EXPECT_EQ (history->getUndoName(), it->name);
        EXPECT_TRUE (history->undo());
    }
    EXPECT_FALSE (history->canUndo());
    // Once every step is undone, the strip is back at the fresh connection's -128 dB and default
    // name.
    EXPECT_EQ (channel (0).getVolumeDB(), -128.0);
    EXPECT_EQ (channel (0).getName(), "Mic 1");
}

TEST_F (ChangeHistoryTest, AControlTheDeviceChangedSinceIsLeftAloneAndItsStepPassedOver)
{
    const auto cueBefore = monitor().getCue1Volume();
    monitor().setCue1Volume (-6.0);
    idle();
    monitor().setDim (true);
    idle();
    ASSERT_EQ (history->getUndoName(), "Dim");

    // The Ko40's own dim button: not a step, and the panel's dim step now changes nothing.
    device->pressButton (VirtualKo40::Button::dim);
    // Waits for the poll to report the dim that was switched off on the device itself.
    ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                         { return ! monitor().getDim(); }));
    idle();
    // The device's change made no step. The Dim step no longer applies to the control's current
    // value, so the newest available step is Cue A Master.
    EXPECT_EQ (history->getUndoName(), "Cue A Master");

    ASSERT_TRUE (history->undo());
    EXPECT_EQ (monitor().getCue1Volume(), cueBefore);
    // If undo had written dim back, the poll would show it after this wait.
    TestHelpers::pumpFor (200); // the poll reads the device again
    EXPECT_FALSE (monitor().getDim()) << "the device's own dim stays";
    EXPECT_FALSE (history->canUndo());
}

TEST_F (ChangeHistoryTest, ALoadIsOneNamedStepAndExclusiveSolosComeBackWhole)
{
    // The second argument is false here and true for channel 5. The exclusive solo on 5 clears the
    // solo on 2, and one undo brings both back as they were.
    channel (2).setSolo (true, false);
    idle();
    channel (5).setSolo (true, true);
    idle();
    ASSERT_FALSE (channel (2).getSolo());
    EXPECT_TRUE (history->undo());
    EXPECT_TRUE (channel (2).getSolo());
    EXPECT_FALSE (channel (5).getSolo());

    // A set-up loaded as a whole goes back as a whole, under its own name.
    juce::StringArray names;
    // The names are kept so they can be compared after the load is undone.
    for (unsigned int input = 0; input < 4; ++input)
        names.add (channel (input).getName());
    juce::XmlElement preset ("device");
    for (unsigned int input = 0; input < 4; ++input)
    {
        auto* element = preset.createNewChildElement ("channel");
        element->setAttribute ("input", (int) input);
        // The four inputs are set to -3, -4, -5 and -6 dB, each under a new name.
        element->setAttribute ("volume", -3.0 - input);
        element->setAttribute ("name", "Drum " + juce::String (input + 1));
    }
    {
        // Every change made while this object lives is gathered under its name. The closing brace
        // ends the step before idle runs.
        const ChangeHistory::NamedStep step (juce::String::fromUTF8 ("Load Preset \xe2\x80\x9c"
                                                                     "Drums\xe2\x80\x9d"));
        for (auto* element : preset.getChildIterator())
            channel ((unsigned int) element->getIntAttribute ("input")).restoreSerialisedSettings (*element);
    }
    idle();
    EXPECT_EQ (history->getUndoName(), juce::String::fromUTF8 ("Load Preset \xe2\x80\x9c"
                                                               "Drums\xe2\x80\x9d"));
    EXPECT_TRUE (history->undo());
    for (unsigned int input = 0; input < 4; ++input)
    {
        // One undo puts all four volumes back to -128 dB and restores all four names.
        EXPECT_EQ (channel (input).getVolumeDB(), -128.0);
        EXPECT_EQ (channel (input).getName(), names[(int) input]);
    }
}

TEST_F (ChangeHistoryTest, ANewStepAfterAnUndoLeavesNothingToRedo)
{
    channel (0).setVolumeDB (-20.0);
    idle();
    channel (1).setVolumeDB (-20.0);
    idle();
    ASSERT_TRUE (history->undo());
    EXPECT_EQ (history->getRedoName(), "Mic 2 Fader");

    channel (0).setPan (0.3);
    idle();
    // Making a new step after an undo discards the Mic 2 Fader redo.
    EXPECT_EQ (history->getRedoName(), "");
    EXPECT_FALSE (history->redo());
    ASSERT_TRUE (history->undo());
    // Undoing the pan leaves the Mic 1 Fader step below it. The discarded Mic 2 step does not come
    // back.
    EXPECT_EQ (history->getRedoName(), "Mic 1 Pan");
    EXPECT_EQ (history->getUndoName(), "Mic 1 Fader");
}

TEST_F (ChangeHistoryTest, AtLeastAHundredStepsAreKept)
{
    for (int i = 0; i < ChangeHistory::minimumSteps + 20; ++i)
    {
        // Each iteration idles, so every value, from -60 dB upward in 0.5 dB steps, is a separate
        // step.
        channel (0).setVolumeDB (-60.0 + 0.5 * i);
        idle();
    }

    int undone = 0;
    while (history->undo())
        ++undone;
    // A lower bound only, so the history may keep more steps than minimumSteps.
    EXPECT_GE (undone, ChangeHistory::minimumSteps);
}

TEST_F (ChangeHistoryTest, WhatAClientsPresetLeavesIsWhereTheNextStepStarts)
{
    // The models store a link without a word.
    const auto link = [this] (unsigned int left, bool linked)
    {
        channel (left).setMode (linked ? ChannelStripModel::StereoLeft : ChannelStripModel::Mono);
        channel (left + 1).setMode (linked ? ChannelStripModel::StereoRight : ChannelStripModel::Mono);
    };
    const auto reset = [&]
    {
        // The history is destroyed first, so the unlinking and the volume reset are not recorded.
        // Each case builds a new history before its user step.
        history.reset();
        link (0, false);
        link (2, false);
        channel (2).setVolumeDB (-128.0);
    };

    // A preset that links Mic 1+2, and leaves Digi 1+2 as the user's steps below do.
    link (0, true);
    link (2, true);
    channel (2).setVolumeDB (-20.0);
    // The preset holds Mic 1+2 linked, Digi 1+2 linked, and Digi 1 at -20 dB.
    ASSERT_TRUE (SaveRestore (interface.get(), nullptr).savePreset ("Linked"));
    reset();

    struct Case
    {
        const char* name;
        std::function<void()> userStepInProgress; // not yet closed when the preset comes
        // An empty name means the case expects nothing to undo.
        juce::String undoName; // empty: nothing to undo
        std::function<bool()> undone;
    };
    const Case cases[] = {
        { "nothing in progress", [] {}, {}, {} },
        { "a fader still held", [this]
          { channel (2).setVolumeDB (-20.0); },
          "Digi 1 Fader",
          [this]
          { return channel (2).getVolumeDB() == -128.0 && channel (2).getMode() == ChannelStripModel::StereoLeft; } },
        { "a link just clicked", [&]
          { link (2, true); },
          "Digi 1+2 Link",
          [this]
          { return channel (2).getMode() == ChannelStripModel::Mono && channel (2).getVolumeDB() == -20.0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        history = std::make_unique<ChangeHistory> (*interface);
        c.userStepInProgress();

        RemoteControl remote;
        juce::String error;
        RemoteControl::Settings settings;
        settings.enabled = true;
        // Port 0 is asked for, and the port actually used is read back through getPort for the
        // client.
        settings.port = 0;
        ASSERT_TRUE (remote.start (settings, error)) << error;
        remote.attach (*interface, nullptr);
        juce::OSCSender client;
        ASSERT_TRUE (client.connect ("127.0.0.1", remote.getPort()));
        ASSERT_TRUE (client.send (juce::OSCMessage ("/preset", juce::String ("Linked"))));
        // Waits until the remote has applied the preset, which links Mic 1+2.
        ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                             { return channel (0).getMode() == ChannelStripModel::StereoLeft; }));

        // A click anywhere closes the step.
        history->closeStep();
        // Only the user's step remains. Undoing the held fader returns it to -128 dB but keeps the
        // preset's link. Undoing the clicked link unlinks Digi 1+2 but keeps the preset's -20 dB.
        EXPECT_EQ (history->getUndoName(), c.undoName);
        if (c.undoName.isNotEmpty())
        {
            ASSERT_TRUE (history->undo());
            EXPECT_TRUE (c.undone());
        }
        // The preset's own changes leave no step behind the user's step.
        EXPECT_FALSE (history->canUndo());
        EXPECT_EQ (channel (0).getMode(), ChannelStripModel::StereoLeft) << "the client's link stays";
        EXPECT_EQ (channel (1).getMode(), ChannelStripModel::StereoRight);

        remote.stop();
        remote.detach();
        reset();
    }
    // Removes the saved preset so it does not remain after the test.
    SaveRestore (interface.get(), nullptr).deletePreset ("Linked");
}
