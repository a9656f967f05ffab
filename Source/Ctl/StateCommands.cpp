#include "StateCommands.h"

#include "Persistence/SaveRestore.h"
#include "USB/HalvornInterface.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace Ko40Ctl
{
namespace
{
    bool report (const std::string& message)
    {
        std::fprintf (stderr, "ko40ctl: %s\n", message.c_str());
        return false;
    }

    juce::File fileArgument (const std::string& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path.c_str()));
    }

    /** Runs a change with the panel's models on the device, framed as the panel frames a session:
        the working state is applied first and saved afterwards, so the panel opens on what the
        command left. */
    bool withModels (const std::function<bool (SaveRestore&)>& work)
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        HalvornInterface interface;

        if (interface.connect() != 0)
            return report ("no Ko40 could be opened");

        SaveRestore files (&interface, nullptr);
        files.restoreState();

        if (! work (files))
            return false;

        if (! files.saveState())
            return report ("the working state could not be written to " + files.getStateFile().getFullPathName().toStdString());

        return true;
    }

    /** Preset folder work needs no device. */
    SaveRestore presetFiles()
    {
        return SaveRestore (nullptr, nullptr);
    }
} // namespace

void addStateCommands (std::vector<Command>& commands)
{
    const auto add = [&commands] (std::string name, std::string usage, std::string help, size_t arguments, std::function<bool (const Arguments&)> fn)
    {
        commands.push_back ({ std::move (name), std::move (usage), std::move (help), arguments, arguments, false, std::move (fn) });
    };

    add ("state-load", "FILE", "applies a state or preset document through the mixer models", 1, [] (const Arguments& a)
         { return withModels ([&] (SaveRestore& files)
                              { return files.restoreFromFile (fileArgument (a[0])) || report ("'" + a[0] + "' is not a Ko40 state or preset document"); }); });

    add ("state-save", "FILE", "saves the set-up as a preset document", 1, [] (const Arguments& a)
         { return withModels ([&] (SaveRestore& files)
                              { return files.saveToFile (fileArgument (a[0]), {}) || report ("'" + a[0] + "' could not be written"); }); });

    add ("preset-list", "", "the names of the saved presets", 0, [] (const Arguments&)
         {
             juce::Array<juce::String> names;
             presetFiles().listPresets (names);

             for (auto& name : names)
                 std::printf ("%s\n", name.toRawUTF8());

             return true; });

    add ("preset-save", "NAME", "saves the set-up as a named preset", 1, [] (const Arguments& a)
         { return withModels ([&] (SaveRestore& files)
                              { return files.savePreset (juce::String::fromUTF8 (a[0].c_str())) || report ("the preset could not be written"); }); });

    add ("preset-load", "NAME", "applies a named preset", 1, [] (const Arguments& a)
         {
             const auto name = juce::String::fromUTF8 (a[0].c_str());

             if (! presetFiles().presetExists (name))
                 return report ("no preset is named '" + a[0] + "'");

             return withModels ([&] (SaveRestore& files)
                                {
                                    files.restorePreset (name);
                                    return true; }); });

    add ("preset-delete", "NAME", "deletes every preset of that name", 1, [] (const Arguments& a)
         {
             const auto name = juce::String::fromUTF8 (a[0].c_str());

             if (! presetFiles().presetExists (name))
                 return report ("no preset is named '" + a[0] + "'");

             presetFiles().deletePreset (name);
             return true; });

    add ("preset-rename", "OLD NEW", "renames a preset (its file takes the new name)", 2, [] (const Arguments& a)
         { return presetFiles().renamePreset (juce::String::fromUTF8 (a[0].c_str()), juce::String::fromUTF8 (a[1].c_str()))
                  || report ("'" + a[0] + "' could not be renamed to '" + a[1] + "'"); });
}
} // namespace Ko40Ctl
