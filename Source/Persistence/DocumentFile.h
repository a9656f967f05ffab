#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/** The file system below the documents, with POSIX calls so that every failure is seen
    (JUCE's streams drop failed writes). Paths are UTF-8. */
namespace DocumentFile
{
/** Puts `bytes` in place at `path` whole or not at all: written to a temporary file in the
    same folder, synced, then renamed over the target; a symbolic link at `path` stays, and its
    target is the file replaced. With mayReplace false an existing file
    at `path` is never replaced. On any failure the previous file is left as it was, the
    temporary file is removed and the result is false. The folder must exist. */
bool write (const std::string& path, const char* bytes, size_t size, bool mayReplace);

/** Removes one name of a file; true when it is gone. */
bool remove (const std::string& path);
} // namespace DocumentFile
