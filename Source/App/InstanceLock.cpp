/*
 * Holds an exclusive flock on a file of the user's own from construction until the destructor
 * closes the descriptor, which releases it.
 */
#include "InstanceLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

InstanceLock::InstanceLock (const juce::File& lockFile)
{
    lockFile.getParentDirectory().createDirectory();

    // Not through a link someone else left there.
    handle = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (handle < 0)
        return;

    if (::flock (handle, LOCK_EX | LOCK_NB) != 0)
    {
        // Only EWOULDBLOCK means another process holds the lock. Any other failure leaves
        // heldElsewhere false, so the panel still starts.
        heldElsewhere = errno == EWOULDBLOCK;
        ::close (handle);
        handle = -1;
    }
}

InstanceLock::~InstanceLock()
{
    if (handle >= 0)
        ::close (handle);
}
