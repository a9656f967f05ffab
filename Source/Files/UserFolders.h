#pragma once

#include <juce_core/juce_core.h>

/** The user's base folders as the XDG rules give them. */
namespace UserFolders
{
/** $variable when it is an absolute, valid UTF-8 path; otherwise the home folder ($HOME, or the
    password entry's) + fallbackBelowHome. */
juce::File xdgFolder (const char* variable, const char* fallbackBelowHome);
} // namespace UserFolders
