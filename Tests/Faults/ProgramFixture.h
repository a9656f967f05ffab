#pragma once

#include "OpenMessages.h"
#include "Robot.h"
#include "ScreenMouse.h"
#include "TestHelpers.h"

#include "App/WindowManager.h"
#include "USB/UsbBackend.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <gtest/gtest.h>

#include <optional>

/** The seed of this run: KO40_FAULT_SEED when it is set, otherwise a new one. It is printed once,
    so that a failing run can be repeated exactly. */
juce::int64 scenarioSeed();

/** A number from 0 to range - 1 that the run's seed and the case's name alone decide, so a case
    picks the same whichever other cases run. */
int seededPick (const juce::String& caseName, int range);

/** A kind of request, told apart by its setup fields. */
struct RequestKind
{
    const char* name;
    VirtualKo40::TransferFilter matches;
};

namespace Requests
{
RequestKind stringRead();
/** A class request GET CUR (or `bRequest`) to one of these units of the Audio Control interface. */
RequestKind classRead (const char* name, std::vector<int> units, int bRequest = 1);
/** A class request SET CUR to one of these units. */
RequestKind classWrite (const char* name, std::vector<int> units);
RequestKind meterRead();

// The firmware download, in the order the job sends them.
RequestKind resetIntoDfu();
RequestKind revertToFactory();
RequestKind blockDownload();
RequestKind statusRead();
RequestKind endOfImage();
RequestKind restartFromDfu();
} // namespace Requests

/** The whole program in the test process: the main controller with the program's command
    manager over a virtual bus with one Ko40, its transfers traced, the state in the test's own
    folder. */
class ProgramTest : public ::testing::Test
{
protected:
    using State = WindowManager::State;

    /** Far longer than anything the program waits for: running into it can only mean a hang. */
    static constexpr int noHangMs = 30000;

    void SetUp() override;
    void TearDown() override;

    void start();
    /** Ends the program as quitting does: the main window saves the state as it goes. */
    void stop();

    bool within (const std::function<bool()>& condition, int timeoutMs = noHangMs);
    bool settlesIn (State state);

    /** How many of the traced transfers since the last clear are of this kind (and ended with
        this result, when one is given). */
    int count (const RequestKind& kind, std::optional<int> result = {}) const;

    /** Takes the Ko40 off the bus and plugs in a new one, as it leaves the factory. */
    void plugFreshKo40();

    /** The user's set-up, made in the program and saved by it into the state file: a level on
        every analogue and digital input and its first cue, Mic 1 named and at userVolume, the
        digital inputs shown, both optical modes chosen. A fresh Ko40 then takes all of it at the opening. */
    void makeUserSetUp();
    /** The state file is one whole document that holds the user's set-up, with Mic 1 at
        userVolume or, once the user has moved it, at `movedVolume`. */
    void expectStateFileHoldsTheSetUp (double movedVolume = userVolume);
    /** Puts back the state file as makeUserSetUp left it (after a run that only counted). */
    void putBackTheSetUp();

    /** The device back as a user brings it back: its faults gone, plugged in again when it has
        left, and power-cycled (out and in) when the program does not take it up by itself; then
        the main window is open and a fader drag reaches the device. */
    void expectItWorksAgain (bool powerCycle = false);
    /** Drags Mic 1's fader up with the mouse; the new level must reach the device. */
    void expectAFaderMoveReachesTheDevice();

    /** A firmware image of `blocks` whole blocks and a shorter last one, that brings the virtual
        Ko40 back as release 1.3.0. */
    juce::File makeFirmwareImage (int blocks);
    /** The firmware update as a user goes through it from Check for Updates: chooses the image
        file, clicks Update, closes the update window once it has ended (OK when the image is in,
        Cancel when it failed) and then the message box that follows, which must be this one;
        `during` runs once the first blocks are in. */
    void updateFirmware (const juce::File& image, const char* outcomeTitle, std::function<void()> during = {});
    /** After an update that left the Ko40 in its update mode: back on the bus it has no mixer,
        and the program says it cannot use it. The user then brings it back: by a power cycle
        when the whole image is in (it boots it), otherwise by trying the update again. */
    void bringBackFromUpdateMode (const juce::File& image, bool imageIn);

    static constexpr double userVolume = -9.5;

    VirtualUsbBackend bus;
    std::shared_ptr<VirtualKo40> ko40;
    usb::MemoryTrace trace;
    std::unique_ptr<juce::ApplicationCommandManager> commands;
    std::unique_ptr<WindowManager> manager;
    ScreenMouse mouse;
    TestHelpers::TemporaryFolder folder;
    juce::File stateFile;
    juce::MemoryBlock savedSetUp;
};
