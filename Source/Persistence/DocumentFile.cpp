#include "DocumentFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DocumentFile
{
namespace
{
    std::string folderOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? "/" : path.substr (0, slash);
    }

    /** A fresh name beside the target. It does not end in ".xml", so a preset scan never
        takes a half-written file for a preset. */
    std::string temporaryName (const std::string& folder)
    {
        static std::atomic<unsigned> counter { 0 };
        const auto now = (unsigned long long) std::chrono::steady_clock::now().time_since_epoch().count();
        char name[96];
        std::snprintf (name, sizeof (name), "/.ko40-%d-%u-%llx.tmp", (int) ::getpid(), counter++, now);
        return folder + name;
    }

    bool writeEverything (int fd, const char* bytes, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, bytes, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            bytes += written;
            size -= (size_t) written;
        }

        return true;
    }

    bool closeChecked (int fd)
    {
        // Linux releases the descriptor even when close reports an error; never retry.
        return ::close (fd) == 0 || errno == EINTR;
    }

    /** Makes the rename itself durable. A failure here cannot be undone any more (the new
        file is already in place), so it is not reported. */
    void syncFolder (const std::string& folder)
    {
        const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        ::fsync (fd);
        ::close (fd);
    }

    /** Where a write to `path` lands: the final target of a symbolic link (a relative one taken
        from the link's folder), so that a state file or preset kept as a link into a synced or
        versioned folder is updated there and stays a link. */
    std::string followLinks (std::string path)
    {
        for (int hops = 0; hops < 40; ++hops)
        {
            struct stat info
            {
            };
            char target[4096];
            if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
                return path;

            const auto length = ::readlink (path.c_str(), target, sizeof (target) - 1);
            if (length <= 0)
                return path;

            const std::string next (target, (size_t) length);
            path = next[0] == '/' ? next : folderOf (path) + "/" + next;
        }
        return path;
    }

    bool moveIntoPlace (const std::string& from, const std::string& to, bool mayReplace)
    {
        if (mayReplace)
            return ::rename (from.c_str(), to.c_str()) == 0;

        if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return true;

        if (errno != EINVAL && errno != ENOSYS)
            return false;

        // A file system without the no-replace rename: a hard link also refuses to replace.
        if (::link (from.c_str(), to.c_str()) != 0)
            return false;

        ::unlink (from.c_str());
        return true;
    }
} // namespace

bool write (const std::string& name, const char* bytes, size_t size, bool mayReplace)
{
    // A new file never goes through a link: any name already there refuses it.
    const auto path = mayReplace ? followLinks (name) : name;
    const auto folder = folderOf (path);
    std::string temporary;
    int fd = -1;

    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = temporaryName (folder);
        fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0 && errno != EEXIST)
            return false;
    }

    if (fd < 0)
        return false;

    // A file the user has restricted keeps its permissions.
    struct stat previous
    {
    };
    if (::stat (path.c_str(), &previous) == 0 && S_ISREG (previous.st_mode))
        ::fchmod (fd, previous.st_mode & 07777);

    const bool written = writeEverything (fd, bytes, size) && ::fsync (fd) == 0;

    if (! closeChecked (fd) || ! written || ! moveIntoPlace (temporary, path, mayReplace))
    {
        ::unlink (temporary.c_str());
        return false;
    }

    syncFolder (folder);
    return true;
}

bool remove (const std::string& path)
{
    return ::unlink (path.c_str()) == 0 || errno == ENOENT;
}
} // namespace DocumentFile
