/*
 * Registers the two firmware update commands. Both take an optional "--feed URL" in front of their
 * own arguments; feedOption strips it, checks the count of what remains, and builds a
 * HalvornUpdate for that feed or a default-constructed one. The commands then ask it, for fixed
 * product and component names, for the newest version or for the downloaded image, print the
 * result on standard output, and on failure print the reason the update object filled in on
 * standard error.
 */
#include "UpdateCommands.h"

#include "Text/OutsideText.h"
#include "Update/HalvornUpdate.h"

#include <cstdio>
#include <optional>

namespace Ko40Ctl
{
namespace
{
    // Always returns false, so a failure path reads `return report (...)`.
    bool report (const juce::String& message)
    {
        std::fprintf (stderr, "ko40ctl: %s\n", message.toRawUTF8());
        return false;
    }

    /** The feed the command reads, from "--feed URL" in front of its other arguments, and those
        other arguments. Nothing (after saying why) when the arguments do not fit the usage. */
    std::optional<HalvornUpdate> feedOption (const Arguments& arguments, size_t otherArguments, const std::string& usage, Arguments& rest)
    {
        // rest starts as a copy of every argument, so the case without the option passes them on
        // unchanged.
        rest = arguments;

        if (! rest.empty() && rest.front() == "--feed")
        {
            // Example: "update-download --feed URL DIR" has 3 arguments and otherArguments 1 + 2
            // is 3, so it passes; "--feed URL" alone has 2 and gets the usage line.
            if (rest.size() != otherArguments + 2)
            {
                report ("usage: " + usage);
                return std::nullopt;
            }

            auto address = OutsideText::toString (rest[1]);
            rest.erase (rest.begin(), rest.begin() + 2);

            if (! address)
            {
                report ("the feed address is not valid UTF-8");
                return std::nullopt;
            }

            return HalvornUpdate (*address);
        }

        // Without the option the count must match exactly; a stray argument to update-check fails
        // here.
        if (rest.size() != otherArguments)
        {
            report ("usage: " + usage);
            return std::nullopt;
        }

        return HalvornUpdate();
    }

    // Passed to every feed query and download the commands make.
    const char* const product = "ko40";
    const char* const component = "firmware";
} // namespace

void addUpdateCommands (std::vector<Command>& commands)
{
    commands.push_back ({ "update-check", "[--feed URL]", "the newest firmware version the update feed lists", 0, 2, false, [] (const Arguments& a)
                          {
                              Arguments rest;
                              const auto update = feedOption (a, 0, "update-check [--feed URL]", rest);
                              if (! update)
                                  return false;

                              juce::String failure;
                              const auto version = update->getLatestVersionString (product, component, &failure);
                              // An empty version means the query failed, and failure then carries
                              // the reason.
                              if (version.isEmpty())
                                  return report (failure);

                              std::printf ("%s\n", version.toRawUTF8());
                              return true; } });

    commands.push_back ({ "update-download", "[--feed URL] DIR", "downloads and checks the newest firmware image into DIR; prints its path", 1, 3, false, [] (const Arguments& a)
                          {
                              Arguments rest;
                              const auto update = feedOption (a, 1, "update-download [--feed URL] DIR", rest);
                              if (! update)
                                  return false;

                              const auto folderText = OutsideText::toString (rest[0]);
                              // An empty folder name is turned away together with text that is not
                              // UTF-8.
                              if (! folderText || folderText->isEmpty())
                                  return report ("the folder name is empty or not valid UTF-8");
                              const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (*folderText);

                              juce::String failure;
                              // The image goes into the folder's absolute path; an empty result
                              // means failure, otherwise it is the path printed for scripts to
                              // pick up.
                              const auto path = update->downloadLatestVersion (product, component, folder.getFullPathName(), &failure);
                              if (path.isEmpty())
                                  return report (failure);

                              std::printf ("%s\n", path.toRawUTF8());
                              return true; } });
}
} // namespace Ko40Ctl
