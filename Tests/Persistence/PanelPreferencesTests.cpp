#include "ChildProcess.h"
#include "Persistence/PanelPreferences.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

TEST (PanelPreferences, AChoiceSavedByOneRunIsReadByTheNext)
{
    TestHelpers::TemporaryFolder folder;
    const auto stateFolder = folder.getFile().getChildFile ("Halvorn/Ko40"); // not made yet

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
        SCOPED_TRACE (text.substr (0, 60));
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
        EXPECT_FALSE (PanelPreferences (folder.getFile()).getAlwaysTakeOver());
    }

    // A folder where the file should be: nothing read, and the choice holds for the run only.
    ASSERT_TRUE (file.deleteFile() && file.createDirectory());
    PanelPreferences preferences (folder.getFile());
    EXPECT_FALSE (preferences.getAlwaysTakeOver());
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
                                               if (! ChildProcess::enterPrivateMounts() || ! ChildProcess::makeReadOnly (folder.getFile().getFullPathName().toStdString()))
                                                   return ChildProcess::unavailable;
                                               return PanelPreferences (folder.getFile()).setAlwaysTakeOver (false) ? "saved into a read-only folder" : ""; });
    if (result.report == ChildProcess::unavailable)
        GTEST_SKIP() << "no private read-only mount here";

    EXPECT_EQ (result.report, "");
    EXPECT_TRUE (PanelPreferences (folder.getFile()).getAlwaysTakeOver());
}
