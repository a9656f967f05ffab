#include "LinuxComputer.h"
#include "ProgramUnderTest.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

/*  The panel itself, started as a user starts it on a computer whose sound driver has the Ko40:
    the question, Take Over, File > Give Ko40 Back, File > Take Over Ko40 and Quit, checked in
    what the computer says of its interfaces and cards. Run on the model and on the real kernel,
    as the other take-over cases are.
*/
namespace
{
// Positions in the panel's windows: the question's keys, and File on the menu bar.
constexpr juce::Point<int> takeOverKey { 297, 286 }, fileMenu { 20, 12 };

class PanelCases : public ::testing::Test
{
protected:
    void SetUp() override
    {
        computer = LinuxComputer::create();
        ASSERT_TRUE (wholeCard()) << describe();
        cardsAtStart = computer->getCardsBuilt();
    }

    std::string describe() { return computer->getName() + ": " + computer->describe(); }

    bool wholeCard()
    {
        return eventually ([this]
                           { computer->settle();
                             return computer->soundCardIsWhole(); });
    }

    bool heldByThePanel()
    {
        return eventually ([this]
                           { return computer->driverOf (0) == "usbfs" && computer->driverOf (1) == "usbfs" && computer->driverOf (2) == "usbfs"; });
    }

    /** An item of the File menu, as the keyboard reaches it: the n-th of those enabled. Give
        Ko40 Back comes after Open and Save in the main window; Take Over Ko40 is the first the
        small window offers. Chosen again until `done` holds, for a machine so slow that the keys
        came before the menu. */
    template <typename Condition>
    bool chooseFromFileMenu (const juce::String& window, int n, Condition&& done)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            program.click (window, fileMenu);
            juce::Thread::sleep (1000);
            // To the open menu, wherever the focus is: focusing the window would close it.
            juce::StringArray keys { "xdotool", "key", "--delay", "100" };
            for (int i = 0; i < n; ++i)
                keys.add ("Down");
            keys.add ("Return");
            runCommand (keys);
            if (eventually (done))
                return true;
            runCommand ({ "xdotool", "key", "Escape" });
        }
        return false;
    }

    std::unique_ptr<LinuxComputer> computer;
    TestHelpers::TemporaryFolder home;
    ProgramUnderTest program { home.getFile() };
    int cardsAtStart = 0;
};
} // namespace

TEST_F (PanelCases, ThePanelAsksTakesOverGivesBackAndQuitsWithTheCardWhole)
{
    ASSERT_TRUE (program.start ({}));
    const auto question = program.waitForWindow ("Take Over Ko40", 300, 60000);
    ASSERT_TRUE (question.isNotEmpty());
    EXPECT_TRUE (computer->soundCardIsWhole()) << "nothing is taken before the answer: " << describe();

    ASSERT_TRUE (clickUntil (program, question, takeOverKey, [&]
                             { return program.findWindows ("Take Over Ko40").isEmpty(); }));
    const auto window = program.waitForWindow ("Ko40", 1000, 60000);
    ASSERT_TRUE (window.isNotEmpty());
    EXPECT_TRUE (heldByThePanel()) << describe();

    // Give Ko40 Back: the main window goes, the small one stays, the card is back.
    EXPECT_TRUE (chooseFromFileMenu (window, 3, [&]
                                     { return computer->soundCardIsWhole(); }))
        << describe();
    EXPECT_TRUE (program.waitForWindowToClose ("Ko40", window, 10000));
    const auto waiting = program.waitForWindow ("Ko40", 200, 10000, 999);
    ASSERT_TRUE (waiting.isNotEmpty());

    // Take Over Ko40 from the small window's menu: no question this time, the user chose.
    EXPECT_TRUE (chooseFromFileMenu (waiting, 1, [&]
                                     { return computer->driverOf (0) == "usbfs"; }))
        << describe();
    EXPECT_TRUE (heldByThePanel()) << describe();
    const auto again = program.waitForWindow ("Ko40", 1000, 60000);
    ASSERT_TRUE (again.isNotEmpty());

    // A key that comes the moment a window is mapped can be lost on a slow build: again until
    // the window goes.
    EXPECT_TRUE (repeatUntil ([&]
                              { program.key (again, "ctrl+q"); },
                              [&]
                              { return program.findWindows ("Ko40").isEmpty(); }));
    EXPECT_EQ (program.waitForExit (30000), 0);
    EXPECT_TRUE (wholeCard()) << describe();
    EXPECT_EQ (computer->getCardsBuilt() - cardsAtStart, 2) << "a card at each give-back, each made by one probe";
    EXPECT_EQ (computer->getUnclaimedUses(), 0);
}
