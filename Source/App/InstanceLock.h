#pragma once

#include <juce_core/juce_core.h>

/** One panel per user: a lock on a file of the user's own, held while the object lives.

    The framework's own lock is a file in /var/tmp, shared by every user of the machine: the
    first user's file keeps everyone else's panel from starting, and anyone can create it first. */
class InstanceLock
{
public:
    explicit InstanceLock (const juce::File& lockFile);
    ~InstanceLock();

    /** True only when another process holds the lock. A file that cannot be made or locked
        (a read-only home) does not stop the panel. */
    bool isHeldElsewhere() const { return heldElsewhere; }

private:
    int handle = -1;
    bool heldElsewhere = false;

    JUCE_DECLARE_NON_COPYABLE (InstanceLock)
};
