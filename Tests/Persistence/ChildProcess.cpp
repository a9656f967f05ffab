/*
 * Runs a test body in a forked child and hands its text back through a pipe. It also gives the
 * body helpers that cause failures inside the child only: a private mount namespace (inside a new
 * user namespace when one can be made), a tmpfs or read-only bind over a folder, a file filled
 * until no space is left, and a lower file size limit. enterPrivateMounts must come before
 * mountTmpfs or makeReadOnly, or the mounts would be seen outside the child. The parent reads the
 * pipe to its end before reaping the child.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ChildProcess
{
const char* const unavailable = "unavailable: no private mounts on this system";

namespace
{
    bool writeText (const std::string& path, const std::string& text)
    {
        const int fd = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        // Written in one call, so a short write counts as failure.
        const bool ok = ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
        ::close (fd);
        return ok;
    }
} // namespace

Result run (const std::function<std::string()>& body)
{
    int channel[2];
    if (::pipe (channel) != 0)
        return { -1, "no pipe" };

    const pid_t child = ::fork();

    if (child == 0)
    {
        ::close (channel[0]);
        const auto report = body();
        // The write's result is ignored; the parent keeps whatever arrived.
        [[maybe_unused]] auto written = ::write (channel[1], report.data(), report.size());
        ::close (channel[1]);
        ::_exit (0);
    }

    ::close (channel[1]);
    Result result;
    char buffer[4096];

    // read returns 0 only once every write end is closed: the child's when it exits and the
    // parent's just above. The loop therefore ends with the child.
    for (ssize_t got; (got = ::read (channel[0], buffer, sizeof (buffer))) != 0;)
    {
        if (got < 0 && errno == EINTR)
            continue;
        // Any other read error ends the loop with the text read so far.
        if (got < 0)
            break;
        result.report.append (buffer, (size_t) got);
    }

    ::close (channel[0]);

    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }

    // A child killed by a signal gets 128 plus the signal number, e.g. 137 for SIGKILL (9), so it
    // cannot read as a clean 0.
    result.exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return result;
}

bool enterPrivateMounts()
{
    const auto uid = ::getuid();
    const auto gid = ::getgid();

    // First a user namespace with a mount namespace inside it. Failing that, a plain mount
    // namespace, which only a process already allowed to make one gets.
    if (::unshare (CLONE_NEWUSER | CLONE_NEWNS) == 0)
    {
        // The kernel refuses a gid_map from an unprivileged process until setgroups is denied, so
        // this goes first.
        writeText ("/proc/self/setgroups", "deny");
        // Maps root inside the namespace to the caller's own uid and gid, one id each, which gives
        // the child the right to mount there.
        if (! writeText ("/proc/self/uid_map", "0 " + std::to_string (uid) + " 1\n")
            || ! writeText ("/proc/self/gid_map", "0 " + std::to_string (gid) + " 1\n"))
            return false;
    }
    else if (::unshare (CLONE_NEWNS) != 0)
    {
        return false;
    }

    // Nothing mounted here may show outside the child.
    return ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mountTmpfs (const std::string& folder, const std::string& size)
{
    // The size goes in as the tmpfs size option, e.g. "256k" becomes "size=256k".
    return ::mount ("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

bool makeReadOnly (const std::string& folder)
{
    // A first bind ignores MS_RDONLY, so the folder is bound onto itself and that bind is then
    // remounted read-only.
    return ::mount (folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0
           && ::mount (nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

bool fillUp (const std::string& folder)
{
    const auto path = folder + "/filler";
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    // Writes 4096-byte blocks until a write returns zero or fails.
    const std::vector<char> block (4096, 'x');
    ssize_t written;
    while ((written = ::write (fd, block.data(), block.size())) > 0)
    {
    }

    // True only when the writes stopped because of ENOSPC; any other error or a zero-length write
    // counts as not full.
    const bool full = written < 0 && errno == ENOSPC;
    ::close (fd);
    return full;
}

void limitFileSize (long bytes)
{
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the process.
    std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit limit
    {
    };
    ::getrlimit (RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered; the hard limit stays as read.
    limit.rlim_cur = (rlim_t) bytes;
    ::setrlimit (RLIMIT_FSIZE, &limit);
}
} // namespace ChildProcess
