#pragma once

#include "Remote/RemoteSettings.h"

#include <juce_core/juce_core.h>

/** The user's choices that belong to the panel rather than to a set-up, kept in preferences.xml
    in the state folder beside state.xml. A file that cannot be read counts as no choices made;
    one that cannot be written leaves the choice for this run only. */
class PanelPreferences
{
public:
    explicit PanelPreferences (const juce::File& folder);

    /** Take the Ko40 over from the computer's sound system whenever it arrives, without asking. */
    bool getAlwaysTakeOver() const { return alwaysTakeOver; }
    /** Returns false when the choice could not be saved. */
    bool setAlwaysTakeOver (bool shouldAlwaysTakeOver);

    /** Remote control: off unless the file holds settings that can all be used. */
    const RemoteSettings& getRemoteControl() const { return remoteControl; }
    /** The file turned remote control on with a setting that cannot be used, which reads as off. */
    bool isRemoteControlUnusable() const { return remoteControlUnusable; }
    /** Returns false when the settings could not be saved. */
    bool setRemoteControl (const RemoteSettings& settings);

    juce::File getFile() const { return file; }

private:
    bool save() const;

    juce::File file;
    bool alwaysTakeOver = false;
    RemoteSettings remoteControl;
    bool remoteControlUnusable = false;
};
