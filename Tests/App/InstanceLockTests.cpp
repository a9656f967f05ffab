#include "App/InstanceLock.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST (InstanceLock, OnePanelPerLockFileAndNothingElseStopsIt)
{
    TestHelpers::TemporaryFolder folder;
    const auto file = folder.getFile().getChildFile ("new folder/instance.lock");

    auto first = std::make_unique<InstanceLock> (file);
    EXPECT_FALSE (first->isHeldElsewhere());
    EXPECT_TRUE (InstanceLock (file).isHeldElsewhere()) << "a second panel leaves";
    first.reset();
    EXPECT_FALSE (InstanceLock (file).isHeldElsewhere()) << "free again once the first has quit";

    // Another user's lock is another file; a link planted in its place is not followed, and
    // does not keep the panel from starting either.
    const auto planted = folder.getFile().getChildFile ("planted.lock");
    ASSERT_EQ (::symlink ("/etc/passwd", planted.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (InstanceLock (planted).isHeldElsewhere());
    EXPECT_FALSE (InstanceLock (folder.getFile().getChildFile ("missing/../../..")).isHeldElsewhere());
}
