/*
 * Registers the state and preset commands and the helpers they share. Each command checks its
 * arguments first (UTF-8, preset name rules, a readable document) and, on a problem, writes a
 * message on standard error and returns false before any device is opened. Commands that change
 * the mixer go through withModels: it connects, applies the saved working state, runs the change
 * and writes the working state back. Listing, deleting and renaming presets use a SaveRestore with
 * no device at all.
 */
#include "StateCommands.h"

#include "Persistence/SaveRestore.h"
#include "Text/OutsideText.h"
#include "USB/HalvornInterface.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <optional>

namespace Ko40Ctl
{
namespace
{
    // Always returns false, so a command can end with `return report (...)` or `ok || report
    // (...)` and fail with its message.
    bool report (const std::string& message)
    {
        std::fprintf (stderr, "ko40ctl: %s\n", message.c_str());
        return false;
    }

    /** An argument as text; nothing (after saying so) when it is not UTF-8. */
    std::optional<juce::String> textArgument (const std::string& argument, const char* what)
    {
        auto text = OutsideText::toString (argument);
        if (! text)
            report (std::string (what) + " is not valid UTF-8");
        return text;
    }

    std::optional<juce::File> fileArgument (const std::string& path)
    {
        const auto text = textArgument (path, "the file name");
        if (! text)
            return std::nullopt;
        // A relative name is taken from the current working directory; getChildFile keeps an
        // absolute path as it is.
        return juce::File::getCurrentWorkingDirectory().getChildFile (*text);
    }

    /** A preset name as the files take it; nothing (after saying so) otherwise. */
    std::optional<juce::String> presetName (const std::string& argument, bool mustBeValid = true)
    {
        // mustBeValid is false for load, delete and the old name of rename, so a preset already on
        // disk can be reached even when its name breaks the rules; names that will be written
        // (save, rename target) must be valid.
        auto name = textArgument (argument, "the preset name");

        if (name && mustBeValid && ! SaveRestore::isValidPresetName (*name))
        {
            // The count is of characters in the decoded text, not of bytes in the argument.
            report ("a preset name has 1 to " + std::to_string (SaveRestore::maximumPresetNameLength) + " characters; " + quoteForMessage (argument) + " has " + std::to_string (name->length()));
            return std::nullopt;
        }

        return name;
    }

    /** Runs a change with the panel's models on the device, framed as the panel frames a session:
        the working state is applied first and saved afterwards, so the panel opens on what the
        command left. */
    bool withModels (const std::function<bool (SaveRestore&)>& work)
    {
        // Held for the whole call, so JUCE is set up while the interface and models are in use; it
        // is released when the function returns.
        const juce::ScopedJuceInitialiser_GUI juce;
        HalvornInterface interface;

        // Any result other than 0 means no device, and then no state file is read or written.
        if (interface.connect() != 0)
            return report ("no Ko40 could be opened");

        SaveRestore files (&interface, nullptr);
        // The saved working state reaches the device before the change, as at the panel's start,
        // so the change builds on it.
        files.restoreState();

        // A failed change skips the save, so the state file keeps its previous content.
        if (! work (files))
            return false;

        // Even after the device took the change, the command fails when the state file cannot be
        // written.
        if (! files.saveState())
            return report ("the working state could not be written to " + files.getStateFile().getFullPathName().toStdString());

        return true;
    }

    /** Preset folder work needs no device. */
    SaveRestore presetFiles()
    {
        // With both pointers null, only the file-side operations are used on this object.
        return SaveRestore (nullptr, nullptr);
    }

    bool stateLoad (const std::string& argument)
    {
        const auto file = fileArgument (argument);
        if (! file)
            return false;

        // Read before the device is touched, so a bad file changes nothing.
        auto problem = SaveRestore::ReadProblem::none;
        const auto document = SaveRestore::readDocument (*file, &problem);

        switch (problem)
        {
            case SaveRestore::ReadProblem::none:
                break;
            case SaveRestore::ReadProblem::missing:
                return report (quoteForMessage (argument) + " does not exist");
            case SaveRestore::ReadProblem::unreadable:
                // A folder also comes back as unreadable; looking at the path again tells the two
                // cases apart.
                return report (quoteForMessage (argument) + (file->isDirectory() ? " is a folder, not a document" : " cannot be read"));
            case SaveRestore::ReadProblem::tooLarge:
                return report (quoteForMessage (argument) + " is larger than " + std::to_string (SaveRestore::maximumDocumentSize) + " bytes, so not a Ko40 document");
            case SaveRestore::ReadProblem::notADocument:
                return report (quoteForMessage (argument) + " is not a Ko40 state or preset document");
        }

        // The lambda always returns true, so the command's result rests on the connection and on
        // the state save.
        return withModels ([&] (SaveRestore& files)
                           {
                               files.restoreMainElement (document.get());
                               return true; });
    }
} // namespace

// Each add gives minArguments and maxArguments the same count, so every command here takes exactly
// that many arguments.
void addStateCommands (std::vector<Command>& commands)
{
    const auto add = [&commands] (std::string name, std::string usage, std::string help, size_t arguments, std::function<bool (const Arguments&)> fn)
    {
        // needsMixer is false for all of them; the ones that need the device open it themselves
        // through withModels.
        commands.push_back ({ std::move (name), std::move (usage), std::move (help), arguments, arguments, false, std::move (fn) });
    };

    add ("state-load", "FILE", "applies a state or preset document through the mixer models", 1, [] (const Arguments& a)
         { return stateLoad (a[0]); });

    add ("state-save", "FILE", "saves the set-up as a preset document", 1, [] (const Arguments& a)
         {
             const auto file = fileArgument (a[0]);
             // The `file &&` short-circuit means a file name that is not UTF-8 fails before any
             // device is opened.
             return file && withModels ([&] (SaveRestore& files)
                                        { return files.saveToFile (*file, {}) || report (quoteForMessage (a[0]) + " could not be written"); }); });

    add ("preset-list", "", "the names of the saved presets", 0, [] (const Arguments&)
         {
             juce::Array<juce::String> names;
             // Prints one name per line; an empty list prints nothing and still succeeds.
             presetFiles().listPresets (names);

             for (auto& name : names)
                 std::printf ("%s\n", name.toRawUTF8());

             return true; });

    add ("preset-save", "NAME", "saves the set-up as a named preset", 1, [] (const Arguments& a)
         {
             const auto name = presetName (a[0]);
             return name && withModels ([&] (SaveRestore& files)
                                        { return files.savePreset (*name) || report ("the preset could not be written to " + SaveRestore::getDefaultFolder().getChildFile ("presets").getFullPathName().toStdString()); }); });

    add ("preset-load", "NAME", "applies a named preset", 1, [] (const Arguments& a)
         {
             // Existence is checked on a device-free SaveRestore before connecting, so a missing
             // preset never opens the device.
             const auto name = presetName (a[0], false);
             if (! name)
                 return false;

             if (! presetFiles().presetExists (*name))
                 return report ("no preset is named " + quoteForMessage (a[0]));

             return withModels ([&] (SaveRestore& files)
                                {
                                    files.restorePreset (*name);
                                    return true; }); });

    add ("preset-delete", "NAME", "deletes every preset of that name", 1, [] (const Arguments& a)
         {
             const auto name = presetName (a[0], false);
             if (! name)
                 return false;

             if (! presetFiles().presetExists (*name))
                 return report ("no preset is named " + quoteForMessage (a[0]));

             // A partial delete counts as failure, and the message says so.
             return presetFiles().deletePreset (*name) || report ("the preset " + quoteForMessage (a[0]) + " could not be deleted (or not every file of it)"); });

    add ("preset-rename", "OLD NEW", "renames a preset (its file takes the new name)", 2, [] (const Arguments& a)
         {
             const auto oldName = presetName (a[0], false);
             // The new name is checked only when the old one decoded, so at most one error is
             // reported; `! newName` covers both failures, and past it oldName is known to hold a
             // value.
             const auto newName = oldName ? presetName (a[1]) : std::nullopt;
             if (! newName)
                 return false;

             if (! presetFiles().presetExists (*oldName))
                 return report ("no preset is named " + quoteForMessage (a[0]));

             return presetFiles().renamePreset (*oldName, *newName)
                    || report (quoteForMessage (a[0]) + " could not be renamed to " + quoteForMessage (a[1]) + " (nothing was changed)"); });
}
} // namespace Ko40Ctl
