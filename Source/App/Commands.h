#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's commands, held by one command manager. */
namespace CommandIDs
{
enum : juce::CommandID
{
    open = 0x20002,
    save = 0x20004,
    showAnalogueInputs = 0x20008,
    showDigitalInputs = 0x20009,
    showDawReturns = 0x2000A,
    showSystemPanel = 0x2000B,
    checkForUpdates = 0x2000C,
    openManual = 0x2000D,
    visitKnowledgeBase = 0x2000E,
    takeOverKo40 = 0x20010,
    giveKo40Back = 0x20011,
    alwaysTakeOverKo40 = 0x20012,
    undo = 0x20013,
    redo = 0x20014,
    zoomIn = 0x20015,
    zoomOut = 0x20016,
    remoteControl = 0x20017,
    // One for each of Zoom::steps, in order.
    zoomStep = 0x20020,
};
} // namespace CommandIDs

namespace CommandCategories
{
static const char* const general = "General";
} // namespace CommandCategories

/** The program's command manager: made by the application at start and deleted at its end;
    null outside that time (and in tests that need none). */
extern juce::ApplicationCommandManager* commandManager;
