/*
 * Runs ko40ctl as a child process on whichever computer LinuxComputer::create() returns, and
 * checks that each way of starting a firmware update leaves the Ko40 in its application with the
 * release written into the image's header, and with its sound card whole again. Every file a run
 * makes (images, the script, ko40ctl's combined output, its USB trace) lives in one temporary
 * folder, which each child also gets as XDG_CONFIG_HOME. After each run the output and trace are
 * read back: the notice that sound stops must come before the first progress line, and the trace
 * must hold the expected count of reset-into-DFU requests and no line ending in -9. The table's
 * cases run one after another on one computer, so each starts from the state the case before it
 * left.
 */
#include "LinuxComputer.h"
#include "TestHelpers.h"
#include "USB/DfuRequests.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

// The process's environment, copied by start() into each child's with XDG_CONFIG_HOME replaced.
extern char** environ;

/*  The firmware update through ko40ctl, as a table of cases run on our model of the kernel and
    on Debian's kernel in the kernel rig, as the take-over cases are: however the update starts,
    the command ends with the Ko40 back in its application with the new release, and the sound
    driver builds its card again. The rig's guest runs no udev daemon, so there every case also
    runs without udev's announcements; on the model one case withholds them.
*/
namespace
{
class FirmwareCases : public ::testing::Test
{
protected:
    // Each case starts from a computer whose card is whole; a failed wait ends the case with the
    // computer's description.
    void SetUp() override
    {
        computer = LinuxComputer::create();
        ASSERT_TRUE (eventuallyWhole()) << describe();
    }

    std::string describe() { return computer->getName() + ": " + computer->describe(); }

    // Settles the computer before each check and gives up after 10000 ms; the check is repeated
    // until then.
    bool eventuallyWhole()
    {
        return TestHelpers::pumpUntil ([this]
                                       { computer->settle();
                                         return computer->soundCardIsWhole(); },
                                       10000);
    }

    /** 64 blocks whose header brings the Ko40 back with this release (BCD). */
    std::string writeImage (int release)
    {
        // 64 blocks of 64 bytes, 4096 in all, filled with a pattern: byte i is i * 7 + 1 cut to a
        // char, so byte 0 is 1 and byte 1 is 8.
        std::vector<char> bytes (64 * 64);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (char) (i * 7 + 1);
        // The release goes in high byte first, so 0x0123 gives 0x01 then 0x23; these six bytes
        // overwrite the start of the pattern.
        const char header[] { 'K', 'O', '4', '0', (char) (release >> 8), (char) (release & 0xFF) };
        std::copy (std::begin (header), std::end (header), bytes.begin());

        // Each release gets its own name, ko40-120.bin for 0x0120, so an earlier case's image is
        // never overwritten.
        const auto file = folder.getFile().getChildFile ("ko40-" + juce::String::toHexString (release) + ".bin");
        file.replaceWithData (bytes.data(), bytes.size());
        return file.getFullPathName().toStdString();
    }

    std::string writeScript (const std::string& text)
    {
        // One fixed name: each call replaces the script of the call before.
        const auto file = folder.getFile().getChildFile ("script.txt");
        file.replaceWithText (text);
        return file.getFullPathName().toStdString();
    }

    static std::string readFile (const std::string& path)
    {
        std::ifstream in (path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /** A program of the computer's, started with the test's state folder; its standard output and
        error go to one file. */
    pid_t start (std::vector<std::string> words, const std::string& outputPath)
    {
        // The open makes outputPath the child's standard output, truncated; the dup2 after it
        // sends standard error to the same file, so both streams land in one file in the order
        // they were written.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

        // argv points into `words`, taken by value so its strings outlive the spawn and data()
        // gives writable pointers.
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);

        // The test's folder goes first and any inherited XDG_CONFIG_HOME is dropped, so the child
        // sees exactly one, the test's.
        std::vector<std::string> environment { "XDG_CONFIG_HOME=" + folder.getFile().getFullPathName().toStdString() };
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "XDG_CONFIG_HOME=", 16) != 0)
                environment.push_back (*e);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back (entry.data());
        envp.push_back (nullptr);

        pid_t pid = -1;
        // posix_spawnp searches PATH for words[0]; on failure the pid is reported as -1 whatever
        // the call left in it.
        if (posix_spawnp (&pid, words[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        return pid;
    }

    /** The exit status once the program has ended, or -1 when it does not end in time. */
    static int waitForExit (pid_t pid, int timeoutMs)
    {
        int status = 0;
        // WNOHANG lets pumpUntil keep the event loop turning between polls; the child is reaped
        // when waitpid returns its pid. A pid of 0 or below, as start() returns on failure, gives
        // -1 without waiting.
        if (pid <= 0 || ! TestHelpers::pumpUntil ([&]
                                                  { return ::waitpid (pid, &status, WNOHANG) == pid; },
                                                  timeoutMs))
            return -1;
        // A program ended by a signal also gives -1, as one that does not end in time does.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    struct Run
    {
        int status = -1;
        std::string output;
    };

    /** ko40ctl to its end, with its USB trace in `tracePath`. */
    Run ko40ctl (std::vector<std::string> arguments)
    {
        // Every run truncates the same output file, which is read back at the end of the run.
        const auto outputPath = folder.getFile().getChildFile ("ko40ctl-output.txt").getFullPathName().toStdString();
        // The program and its trace option go before the case's own words, so every run writes its
        // trace to the file tracePath() names.
        arguments.insert (arguments.begin(), { KO40CTL_PROGRAM, "--usb-trace", tracePath() });
        const pid_t pid = start (arguments, outputPath);
        // Two minutes for a whole update; a run still going then is killed and reaped so no
        // process is left behind.
        const int status = waitForExit (pid, 120000);
        if (status < 0 && pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        return { status, readFile (outputPath) };
    }

    std::string tracePath() const { return folder.getFile().getChildFile ("usb-trace.txt").getFullPathName().toStdString(); }

    /** As an update stopped half-way by a power cut leaves it: the Ko40 restarted in its firmware
        update mode. */
    void leaveInFirmwareUpdateMode()
    {
        // Sent straight to the virtual device, not through the kernel: request type 0x21 is a
        // class request to an interface, here the DFU interface of the application; the wait then
        // needs the computer to see the unit in its update mode.
        computer->getKo40().handleControlTransfer (0x21, XMOS_DFU_RESETINTODFU, 0, VirtualKo40::dfuInterfaceInApplicationMode, nullptr, 0);
        ASSERT_TRUE (TestHelpers::pumpUntil ([this]
                                             { return computer->enumerated().mode == LinuxComputer::Enumerated::firmwareUpdate; },
                                             10000))
            << describe();
    }

    static size_t count (const std::string& text, const std::string& part)
    {
        size_t found = 0;
        // Matches may overlap: each search restarts one character after the last match.
        for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
            ++found;
        return found;
    }

    std::unique_ptr<LinuxComputer> computer;
    TestHelpers::TemporaryFolder folder;
};

// What ko40ctl must print before the case's first progress text.
const char* const soundStops = "Playing and recording through the Ko40 stop during the update";
} // namespace

TEST_F (FirmwareCases, EveryWayOfUpdatingEndsWithTheKo40BackWithItsNewReleaseAndItsCard)
{
    // ratesRead is how many output lines are digits alone; resetIntoDfu is whether the trace must
    // hold one reset-into-DFU request or none.
    struct Case
    {
        const char* name;
        int release;
        std::function<std::vector<std::string> (const std::string& image)> arguments;
        std::function<void()> before;
        const char* firstProgress; // the notice that sound stops comes before it
        size_t ratesRead;
        bool resetIntoDfu;
    };

    const auto firmwareUpdate = [] (const std::string& image)
    { return std::vector<std::string> { "firmware-update", image }; };

    // Each case has a release of its own, so a case passes only when its own image reached the
    // unit, not when an earlier case's release is still on it.
    const Case cases[] = {
        { "firmware-update", 0x0120, firmwareUpdate, nullptr, "Firmware update: ", 0, true },
        { "firmware-update with --take-over", 0x0121, [] (const std::string& image)
          { return std::vector<std::string> { "--take-over", "firmware-update", image }; },
          nullptr,
          "Firmware update: ",
          0,
          true },
        { "dfu-write", 0x0122, [] (const std::string& image)
          { return std::vector<std::string> { "dfu-write", image }; },
          nullptr,
          "Entering DFU mode",
          0,
          true },
        { "a script that goes on after it", 0x0123, [this] (const std::string& image)
          { return std::vector<std::string> { "--take-over", "-f", writeScript ("rate-get\nfirmware-update " + image + "\nrate-get\n") }; },
          nullptr,
          "Firmware update: ",
          2,
          true },
        { "a unit already in firmware update mode", 0x0124, firmwareUpdate, [this]
          { leaveInFirmwareUpdateMode(); },
          "Firmware update: ",
          0,
          false },
        { "without udev's announcements", 0x0125, firmwareUpdate, [this]
          { computer->withholdUdevAnnouncements(); },
          "Firmware update: ",
          0,
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Runs on the state the previous case left, which the checks below need to be the
        // application with a whole card.
        if (c.before)
            c.before();

        const auto run = ko40ctl (c.arguments (writeImage (c.release)));
        // Read before the status is asserted, so it shows the unit as the command ended, before
        // any later wait.
        const auto enumerated = computer->enumerated();
        ASSERT_EQ (run.status, 0) << run.output;

        // Back when the command ends, for the next one to find.
        EXPECT_EQ (enumerated.mode, LinuxComputer::Enumerated::application) << describe();
        EXPECT_EQ (enumerated.release, c.release);

        const auto notice = run.output.find (soundStops);
        EXPECT_NE (notice, std::string::npos) << run.output;
        EXPECT_LT (notice, run.output.find (c.firstProgress)) << "said before it starts: " << run.output;

        const auto trace = readFile (tracePath());
        // One such request when ko40ctl restarts the unit itself; the case that starts in the
        // update mode expects none.
        EXPECT_EQ (count (trace, "OUT 21 f2 "), c.resetIntoDfu ? 1u : 0u) << trace;
        EXPECT_EQ (count (trace, " -9\n"), 0u) << "nothing refused: " << trace;

        std::istringstream lines (run.output);
        size_t rates = 0;
        for (std::string line; std::getline (lines, line);)
            rates += ! line.empty() && line.find_first_not_of ("0123456789") == std::string::npos ? 1 : 0;
        EXPECT_EQ (rates, c.ratesRead) << run.output;

        // The card must be rebuilt, and the kernel log since the computer was made must hold no
        // interface left unclaimed.
        EXPECT_TRUE (eventuallyWhole()) << describe();
        EXPECT_EQ (computer->getUnclaimedUses(), 0);
    }
}

TEST_F (FirmwareCases, AStreamPlayingThroughTheKo40StopsAndTheCardComesBackWhole)
{
    // Only the real kernel's sound driver plays: the model keeps which driver holds what.
    if (computer->getName() != "kernel")
        GTEST_SKIP() << "no streams on " << computer->getName();

    // aplay plays raw 16-bit stereo at 48000 Hz to the Ko40's first PCM through ALSA's plug layer,
    // which converts to what the hardware takes.
    const auto play = [this] (const std::vector<std::string>& more)
    {
        std::vector<std::string> words { "aplay", "-q", "-D", "plughw:CARD=Ko40,DEV=0", "-t", "raw", "-f", "S16_LE", "-r", "48000", "-c", "2" };
        words.insert (words.end(), more.begin(), more.end());
        return start (words, folder.getFile().getChildFile ("aplay.txt").getFullPathName().toStdString());
    };
    // ALSA's status file for the first playback substream reads RUNNING while samples flow.
    const auto playing = []
    { return readFile ("/proc/asound/Ko40/pcm0p/sub0/status").find ("RUNNING") != std::string::npos; };

    // /dev/zero never ends, so this player stops only when its stream breaks.
    const pid_t player = play ({ "/dev/zero" });
    ASSERT_TRUE (TestHelpers::pumpUntil (playing, 10000)) << readFile (folder.getFile().getChildFile ("aplay.txt").getFullPathName().toStdString());

    const auto run = ko40ctl ({ "firmware-update", writeImage (0x0130) });
    EXPECT_EQ (run.status, 0) << run.output;
    EXPECT_NE (run.output.find (soundStops), std::string::npos) << run.output;

    // Thirty seconds for aplay to end after the update; one that does not is killed and reaped,
    // and its -1 fails the check below.
    const int playerStatus = waitForExit (player, 30000);
    if (playerStatus < 0)
    {
        ::kill (player, SIGKILL);
        ::waitpid (player, nullptr, 0);
    }
    // aplay is expected to end by itself with a nonzero status when the Ko40 leaves.
    EXPECT_GT (playerStatus, 0) << "the stream ended with an error when the Ko40 left";
    EXPECT_TRUE (eventuallyWhole()) << describe();
    // -d 1 plays for one second, and must end with status 0 on the rebuilt card.
    EXPECT_EQ (waitForExit (play ({ "-d", "1", "/dev/zero" }), 30000), 0) << "the card plays again";
}
