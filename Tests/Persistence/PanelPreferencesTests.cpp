/*
 * Checks PanelPreferences, which keeps the panel's choices in a preferences file in a given
 * folder. A choice saved by one instance must be read by the next, and any file it cannot wholly
 * accept counts as no choice made. A folder it cannot write keeps the old file, and remote control
 * stays off unless a whole usable setting was saved. A fresh instance is built for each read, so
 * values come from the file, not from memory. The read-only case runs in a forked child under a
 * private mount and is skipped where the system cannot provide one.
 */
#include "ChildProcess.h"
#include "Persistence/PanelPreferences.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

TEST (PanelPreferences, AChoiceSavedByOneRunIsReadByTheNext)
{
    TestHelpers::TemporaryFolder folder;
    // setAlwaysTakeOver must make the missing folders itself.
    const auto stateFolder = folder.getFile().getChildFile ("Halvorn/Ko40"); // not made yet

    // true comes first, so the second round checks that a saved false replaces a saved true.
    for (const bool always : { true, false })
    {
        EXPECT_TRUE (PanelPreferences (stateFolder).setAlwaysTakeOver (always));
        EXPECT_EQ (PanelPreferences (stateFolder).getAlwaysTakeOver(), always);
    }
}

TEST (PanelPreferences, AFileThatIsNotOursCountsAsNoChoiceMade)
{
    TestHelpers::TemporaryFolder folder;
    const auto file = folder.getFile().getChildFile ("preferences.xml");

    // Each row carries alwaysTakeOver as 1 in some form, so a true read would mean the file was
    // taken in part. The rows are: empty, not XML, unclosed, another root, a word for the value,
    // an entity giving the value, a byte after the root that is not UTF-8, and a file padded far
    // past a normal size.
    const std::string notOurs[] {
        "",
        "alwaysTakeOver=1",
        "<KO40PREFERENCES alwaysTakeOver=\"1\"",
        "<OTHER alwaysTakeOver=\"1\"/>",
        "<KO40PREFERENCES alwaysTakeOver=\"yes\"/>",
        "<!DOCTYPE KO40PREFERENCES [<!ENTITY one \"1\">]><KO40PREFERENCES alwaysTakeOver=\"&one;\"/>",
        "<KO40PREFERENCES alwaysTakeOver=\"1\"/>\xff",
        "<KO40PREFERENCES alwaysTakeOver=\"1\">" + std::string (100000, ' ') + "</KO40PREFERENCES>",
    };

    for (const auto& text : notOurs)
    {
        // Only the first 60 characters are traced, as the last row is over a hundred thousand
        // bytes.
        SCOPED_TRACE (text.substr (0, 60));
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
        EXPECT_FALSE (PanelPreferences (folder.getFile()).getAlwaysTakeOver());
    }

    // A folder where the file should be: nothing read, and the choice holds for the run only.
    ASSERT_TRUE (file.deleteFile() && file.createDirectory());
    PanelPreferences preferences (folder.getFile());
    EXPECT_FALSE (preferences.getAlwaysTakeOver());
    // The save fails with a folder in the way, yet the getter below reports the choice, so it is
    // kept in memory for this instance.
    EXPECT_FALSE (preferences.setAlwaysTakeOver (true));
    EXPECT_TRUE (preferences.getAlwaysTakeOver());
    EXPECT_TRUE (file.isDirectory());
}

TEST (PanelPreferences, AFolderThatCannotBeWrittenKeepsTheOldFile)
{
    TestHelpers::TemporaryFolder folder;
    ASSERT_TRUE (PanelPreferences (folder.getFile()).setAlwaysTakeOver (true));

    const auto result = ChildProcess::run ([&]() -> std::string
                                           {
                                               // The read-only mount exists only in the child's
                                               // private namespace, so the parent's folder stays
                                               // writable afterwards.
                                               if (! ChildProcess::enterPrivateMounts() || ! ChildProcess::makeReadOnly (folder.getFile().getFullPathName().toStdString()))
                                                   return ChildProcess::unavailable;
                                               // A non-empty report means the save claimed success
                                               // in a folder it cannot write.
                                               return PanelPreferences (folder.getFile()).setAlwaysTakeOver (false) ? "saved into a read-only folder" : ""; });
    if (result.report == ChildProcess::unavailable)
        GTEST_SKIP() << "no private read-only mount here";

    EXPECT_EQ (result.report, "");
    // The file written before the child still holds true, so the failed save left it as it was.
    EXPECT_TRUE (PanelPreferences (folder.getFile()).getAlwaysTakeOver());
}

TEST (PanelPreferences, RemoteControlIsOffUnlessAWholeUsableSettingWasSaved)
{
    TestHelpers::TemporaryFolder folder;
    // An empty folder has no preferences file, and remote control reads as off.
    EXPECT_FALSE (PanelPreferences (folder.getFile()).getRemoteControl().enabled);

    RemoteSettings onANetwork;
    onANetwork.enabled = true;
    onANetwork.port = 8000;
    onANetwork.networkAddress = "192.168.1.20";
    onANetwork.allowed = { "192.168.1.31", "192.168.1.32" };
    ASSERT_TRUE (PanelPreferences (folder.getFile()).setRemoteControl (onANetwork));
    // A fresh instance reads back the whole setting, compared with ==, and finds nothing unusable
    // in it.
    EXPECT_TRUE (PanelPreferences (folder.getFile()).getRemoteControl() == onANetwork);
    EXPECT_FALSE (PanelPreferences (folder.getFile()).isRemoteControlUnusable());

    const auto file = folder.getFile().getChildFile ("preferences.xml");
    // The rows hold a port of 0 and one of 65536, a network that is an interface name, an address
    // with a part of 256, a wildcard and a five-part allowed address. After these come addresses
    // that belong to no single interface.
    const char* const unusable[] {
        "<REMOTECONTROL enabled=\"1\" port=\"0\" network=\"\"/>",
        "<REMOTECONTROL enabled=\"1\" port=\"65536\" network=\"\"/>",
        "<REMOTECONTROL enabled=\"1\" port=\"9040\" network=\"eth0\"/>",
        "<REMOTECONTROL enabled=\"1\" port=\"9040\" network=\"10.0.0.256\"/>",
        "<REMOTECONTROL enabled=\"1\" port=\"9040\" network=\"10.0.0.1\"><ALLOW address=\"*\"/></REMOTECONTROL>",
        "<REMOTECONTROL enabled=\"1\" port=\"9040\" network=\"10.0.0.1\"><ALLOW address=\"10.0.0.2.3\"/></REMOTECONTROL>",
        // Every interface, "this network", broadcast and multicast: none is one interface's.
        "<REMOTECONTROL enabled=\"1\" port=\"9040\" network=\"0.0.0.0\"/>",
        "<REMOTECONTROL enabled=\"1\" port=\"9040\" network=\"000.00.0.0\"/>",
        "<REMOTECONTROL enabled=\"1\" port=\"9040\" network=\"0.1.2.3\"/>",
        "<REMOTECONTROL enabled=\"1\" port=\"9040\" network=\"255.255.255.255\"/>",
        "<REMOTECONTROL enabled=\"1\" port=\"9040\" network=\"224.0.0.251\"/>",
        "<REMOTECONTROL enabled=\"1\" port=\"9040\" network=\"239.255.255.250\"/>",
    };

    for (const auto* remote : unusable)
    {
        SCOPED_TRACE (remote);
        // Each row sits under a root that sets alwaysTakeOver to 1, which the last check of the
        // loop reads back.
        ASSERT_TRUE (file.replaceWithText (juce::String ("<KO40PREFERENCES alwaysTakeOver=\"1\">") + remote + "</KO40PREFERENCES>"));
        const PanelPreferences preferences (folder.getFile());
        EXPECT_FALSE (preferences.getRemoteControl().enabled);
        // Said, so that the panel can tell the user why it does not listen.
        EXPECT_TRUE (preferences.isRemoteControlUnusable());
        // The rest of the file is still the user's.
        EXPECT_TRUE (preferences.getAlwaysTakeOver());
    }

    // Off and unusable is nothing to tell.
    ASSERT_TRUE (file.replaceWithText ("<KO40PREFERENCES><REMOTECONTROL enabled=\"0\" port=\"9040\" network=\"0.0.0.0\"/></KO40PREFERENCES>"));
    // enabled is 0, so the bad network address is not reported as unusable.
    EXPECT_FALSE (PanelPreferences (folder.getFile()).isRemoteControlUnusable());
}
