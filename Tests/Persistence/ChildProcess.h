#pragma once

#include <functional>
#include <string>

/** Failures the tests cannot cause in their own process without harm to it (a file size
    limit, a read-only or full file system) are caused in a forked child. */
namespace ChildProcess
{
struct Result
{
    int exitStatus = -1;
    std::string report; // what the child wrote; empty when every check held
};

/** Runs `body` in a child and hands back its exit status and the text it returned. The child
    ends with _exit, so nothing of the test process is torn down twice. */
Result run (const std::function<std::string()>& body);

/** In the child: a private mount namespace of its own (in a user namespace when the process may
    not make one otherwise). False when the system allows neither. */
bool enterPrivateMounts();

/** In the child, after enterPrivateMounts: a tmpfs of that size (e.g. "64k") over the folder. */
bool mountTmpfs (const std::string& folder, const std::string& size);
/** In the child, after enterPrivateMounts: the folder, read-only. */
bool makeReadOnly (const std::string& folder);
/** In the child: fills the file system holding the folder until it has no space left. */
bool fillUp (const std::string& folder);
/** In the child: file writes stop at this many bytes; the signal is ignored so writes fail. */
void limitFileSize (long bytes);

/** Marks a row of cases as not runnable here: the result's report when the child could not
    set up what the row needs. */
extern const char* const unavailable;
} // namespace ChildProcess
