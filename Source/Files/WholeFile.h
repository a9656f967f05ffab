#pragma once

#include <cstdint>
#include <string>

/** Reading a whole file that comes from outside, with POSIX calls so that every failure is
    seen and nothing blocks. Paths are UTF-8. */
namespace WholeFile
{
enum class ReadResult
{
    read,
    missing,
    folder,
    notAFile, // a pipe, a device or a socket
    unreadable, // no permission, an I/O error
    tooLarge,
};

/** Reads a whole regular file of at most `limit` bytes. Never blocks on a pipe or a device.
    A failed open or read leaves its errno in `error`, when one is given. */
ReadResult readAll (const std::string& path, int64_t limit, std::string& bytes, int* error = nullptr);
} // namespace WholeFile
