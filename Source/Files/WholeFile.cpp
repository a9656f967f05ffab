/*
 * Reads a whole file into memory, up to a size limit, and sorts failures into kinds. It turns away
 * anything that is not a regular file, and anything over the limit, judged both by the size fstat
 * reports and by the bytes actually read. Only failures coming from a system call store errno
 * through error.
 */
#include "WholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WholeFile
{
ReadResult readAll (const std::string& path, int64_t limit, std::string& bytes, int* error)
{
    bytes.clear();
    // Stores errno only when a place for it was given; it must run before close so that close
    // cannot change errno first.
    const auto failed = [error] (ReadResult result)
    {
        if (error != nullptr)
            *error = errno;
        return result;
    };

    // Non-blocking, so that a FIFO given as a document cannot hang the program in open().
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
        return failed (errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::unreadable);

    struct stat info
    {
    };

    if (::fstat (fd, &info) != 0)
    {
        const auto result = failed (ReadResult::unreadable);
        ::close (fd);
        return result;
    }

    if (! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return S_ISDIR (info.st_mode) ? ReadResult::folder : ReadResult::notAFile;
    }

    if (info.st_size > limit)
    {
        ::close (fd);
        return ReadResult::tooLarge;
    }

    // The size may change under us: read at most one byte past the limit to tell.
    bytes.resize ((size_t) limit + 1);
    size_t total = 0;

    // Example: limit 100 gives a 101-byte buffer; a file that grew after fstat fills all 101 and
    // is turned away below.
    while (total < bytes.size())
    {
        const auto got = ::read (fd, bytes.data() + total, bytes.size() - total);

        // A read cut short by a signal is simply retried.
        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
        {
            const auto result = failed (ReadResult::unreadable);
            ::close (fd);
            bytes.clear();
            return result;
        }

        if (got == 0)
            break;

        total += (size_t) got;
    }

    ::close (fd);
    // Shrinks the buffer to what was read, so a file under the limit keeps no padding.
    bytes.resize (total);

    if ((int64_t) total > limit)
    {
        bytes.clear();
        return ReadResult::tooLarge;
    }

    return ReadResult::read;
}
} // namespace WholeFile
