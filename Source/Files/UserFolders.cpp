/*
 * Resolves an XDG base folder: the environment variable when it holds an absolute, valid UTF-8
 * path, otherwise the fallback below the home folder, which comes from HOME, then from the
 * password entry, and as a last resort is "/".
 */
#include "UserFolders.h"

#include "Text/OutsideText.h"

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace UserFolders
{
namespace
{
    std::optional<juce::String> absoluteEnvironmentPath (const char* variable)
    {
        const char* value = std::getenv (variable);

        // Unset, empty and relative values are all ignored, so the fallback applies.
        if (value == nullptr || value[0] != '/')
            return std::nullopt;

        return OutsideText::toString (value);
    }
} // namespace

juce::File xdgFolder (const char* variable, const char* fallbackBelowHome)
{
    if (auto folder = absoluteEnvironmentPath (variable))
        return juce::File (*folder);

    auto home = absoluteEnvironmentPath ("HOME");

    if (! home)
        if (const auto* user = ::getpwuid (::getuid()); user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/')
            home = OutsideText::toString (user->pw_dir);

    // Example: with no usable home, a fallback of ".config" gives "/.config".
    return juce::File (home.value_or ("/")).getChildFile (fallbackBelowHome);
}
} // namespace UserFolders
