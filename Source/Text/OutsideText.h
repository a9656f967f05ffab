#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

/** Bytes from outside the program (arguments, script lines, file names, documents) become
    juce::Strings only through here: JUCE assumes its UTF-8 is valid and reads past the end of
    a string that is not. */
namespace OutsideText
{
/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no NUL. */
bool isValidUtf8 (const char* bytes, size_t length);
inline bool isValidUtf8 (const std::string& bytes) { return isValidUtf8 (bytes.data(), bytes.size()); }

/** The text as a juce::String, or nothing when it is not valid UTF-8. */
std::optional<juce::String> toString (const std::string& bytes);
} // namespace OutsideText
