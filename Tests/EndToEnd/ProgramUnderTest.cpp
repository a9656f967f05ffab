/*
 * Runs the program under test as a child process on an X display and drives it from outside for
 * end-to-end tests. `start` spawns it with a private HOME and a USB trace file. The other methods
 * inspect or act on it: windows are found, measured and clicked through `xdotool` subprocesses run
 * by `runCommand`, screenshots are taken with `import`, and bound UDP ports are read from /proc.
 * The child's pid is the shared state: `start` sets it, `waitForExit` resets it to -1 once the
 * child is reaped, and the destructor kills and reaps a child still running. Input methods pause
 * after each action so the program can react before the next query.
 */
#include "ProgramUnderTest.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace
{
void pause (int milliseconds) { std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds)); }
} // namespace

// Returns the child's whole output, or an empty string if it could not start. Output is read to
// the end first, so the 10-second wait only covers the time after that, and neither a timeout nor
// an exit code is reported.
juce::String runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return {};
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return output;
}

ProgramUnderTest::ProgramUnderTest (const juce::File& homeFolder)
    : home (homeFolder), traceFile (homeFolder.getChildFile ("usb-trace.txt"))
{
    home.createDirectory();
}

ProgramUnderTest::~ProgramUnderTest()
{
    // `isRunning` reaps a child that has already exited, so only a live child is killed; the
    // blocking `waitpid` then reaps it so no zombie is left.
    if (isRunning())
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
}

bool ProgramUnderTest::start (const juce::StringArray& arguments)
{
    // Each run's trace alone.
    traceFile.deleteFile();

    // `args[0]` is also the path `posix_spawn` executes, and `posix_spawn` does not search PATH,
    // so this must be a usable path.
    juce::StringArray argv { KO40_PROGRAM };
    argv.addArray (arguments);
    argv.addArray ({ "--usb-trace", traceFile.getFullPathName() });

    // Its own home and state folder, so that nothing of the user's or another test's is seen.
    juce::StringArray environment;
    for (auto** variable = environ; *variable != nullptr; ++variable)
    {
        const juce::String entry (*variable);
        // `XDG_CONFIG_HOME` is dropped as well, so configuration falls back under the new HOME's
        // .config, where `getStateFile` looks.
        if (! entry.startsWith ("HOME=") && ! entry.startsWith ("XDG_CONFIG_HOME="))
            environment.add (entry);
    }
    environment.add ("HOME=" + home.getFullPathName());

    // These pointers refer into `argv` and `environment`, which outlive the `posix_spawn` call;
    // the `const_cast` only satisfies its `char*` signature.
    std::vector<char*> args, env;
    for (auto& a : argv)
        args.push_back (const_cast<char*> (a.toRawUTF8()));
    args.push_back (nullptr);
    for (auto& e : environment)
        env.push_back (const_cast<char*> (e.toRawUTF8()));
    env.push_back (nullptr);

    return posix_spawn (&pid, args[0], nullptr, nullptr, args.data(), env.data()) == 0;
}

void ProgramUnderTest::signal (int signalNumber) const
{
    // A pid of 0 or -1 would make `kill` signal a whole process group or every process, so only a
    // started, unreaped child is signalled.
    if (pid > 0)
        ::kill (pid, signalNumber);
}

bool ProgramUnderTest::isRunning()
{
    // `WNOHANG` makes `waitpid` return 0 only while the child is alive; once it has exited, this
    // call reaps it and later calls return -1.
    return pid > 0 && ::waitpid (pid, nullptr, WNOHANG) == 0;
}

int ProgramUnderTest::waitForExit (int timeoutMs)
{
    // Polls every 20 ms, so e.g. a 1000 ms timeout gives 50 polls.
    for (int waited = 0; waited < timeoutMs; waited += 20)
    {
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            // A normal exit gives its status; death by a signal gives 128 plus the signal number,
            // e.g. SIGKILL (9) gives 137.
            return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        }
        pause (20);
    }

    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
    pid = -1;
    // -1 tells a timeout, after which the child was killed, apart from any real exit status.
    return -1;
}

juce::StringArray ProgramUnderTest::findWindows (const juce::String& title) const
{
    juce::StringArray windows;
    // The title is anchored as a regular expression, so only exact names match, but regex
    // characters in it keep their meaning; `xdotool` prints one window id per line.
    windows.addTokens (runCommand ({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" }), true);
    windows.removeEmptyStrings();
    return windows;
}

juce::String ProgramUnderTest::waitForWindow (const juce::String& title, int minimumWidth, int timeoutMs, int maximumWidth) const
{
    // The root window has no name either; the size tells it apart from a message box.
    for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs; juce::Time::getMillisecondCounter() < end;)
    {
        for (auto& window : findWindows (title))
            if (const auto width = getGeometry (window).getWidth(); width >= minimumWidth && width <= maximumWidth)
                return window;
        pause (50);
    }
    return {};
}

bool ProgramUnderTest::waitForWindowToClose (const juce::String& title, const juce::String& window, int timeoutMs) const
{
    for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs; juce::Time::getMillisecondCounter() < end;)
    {
        // Also true when `xdotool` prints nothing, since an empty list contains no window.
        if (! findWindows (title).contains (window))
            return true;
        pause (50);
    }
    return false;
}

juce::String ProgramUnderTest::windowProperty (const juce::String& window, const juce::String& name) const
{
    return runCommand ({ "xprop", "-id", window, name });
}

juce::String ProgramUnderTest::windowManager()
{
    return juce::SystemStats::getEnvironmentVariable ("KO40_WINDOW_MANAGER", {});
}

juce::Rectangle<int> ProgramUnderTest::getGeometry (const juce::String& window) const
{
    // "X=..", "Y=..", "WIDTH=..", "HEIGHT=.." lines.
    const auto text = runCommand ({ "xdotool", "getwindowgeometry", "--shell", window });
    const auto value = [&text] (const char* name)
    { return text.fromFirstOccurrenceOf (juce::String ("\n") + name + "=", false, false).upToFirstOccurrenceOf ("\n", false, false).getIntValue(); };
    // X is found anywhere in the text, while the other keys must start a line; each value runs to
    // the next newline.
    return { text.fromFirstOccurrenceOf ("X=", false, false).upToFirstOccurrenceOf ("\n", false, false).getIntValue(), value ("Y"), value ("WIDTH"), value ("HEIGHT") };
}

void ProgramUnderTest::click (const juce::String& window, juce::Point<int> position, int button, const juce::String& modifierKeys) const
{
    // Coordinates are relative to the window; the short pause lets the pointer move register
    // before the button acts.
    runCommand ({ "xdotool", "mousemove", "--window", window, juce::String (position.x), juce::String (position.y) });
    pause (60);
    // The modifier, e.g. "ctrl", is held down only around the click and released afterwards.
    if (modifierKeys.isNotEmpty())
        runCommand ({ "xdotool", "keydown", modifierKeys });
    runCommand ({ "xdotool", "click", juce::String (button) });
    if (modifierKeys.isNotEmpty())
        runCommand ({ "xdotool", "keyup", modifierKeys });
    pause (150);
}

void ProgramUnderTest::doubleClick (const juce::String& window, juce::Point<int> position) const
{
    runCommand ({ "xdotool", "mousemove", "--window", window, juce::String (position.x), juce::String (position.y) });
    pause (60);
    // Two clicks of button 1, 80 ms apart, so they arrive as one double click.
    runCommand ({ "xdotool", "click", "--repeat", "2", "--delay", "80", "1" });
    pause (150);
}

void ProgramUnderTest::drag (const juce::String& window, juce::Point<int> from, juce::Point<int> to) const
{
    runCommand ({ "xdotool", "mousemove", "--window", window, juce::String (from.x), juce::String (from.y) });
    pause (60);
    runCommand ({ "xdotool", "mousedown", "1" });
    // Ten interpolated moves with integer steps; from (0,0) to (100,50), step 3 gives (30,15) and
    // step 10 lands exactly on `to`.
    for (int step = 1; step <= 10; ++step)
    {
        const auto at = from + (to - from) * step / 10;
        runCommand ({ "xdotool", "mousemove", "--window", window, juce::String (at.x), juce::String (at.y) });
        pause (20);
    }
    runCommand ({ "xdotool", "mouseup", "1" });
    pause (150);
}

void ProgramUnderTest::key (const juce::String& window, const juce::String& keys) const
{
    // `--sync` waits until focus has moved, so the keystrokes reach this window.
    runCommand ({ "xdotool", "windowfocus", "--sync", window });
    runCommand ({ "xdotool", "key", keys });
    pause (150);
}

void ProgramUnderTest::type (const juce::String& window, const juce::String& text) const
{
    runCommand ({ "xdotool", "windowfocus", "--sync", window });
    runCommand ({ "xdotool", "type", "--delay", "30", text });
    pause (150);
}

void ProgramUnderTest::screenshot (const juce::String& name) const
{
    // Those under a window manager apart from those on the bare display.
    const auto folder = juce::File (KO40_SCREENSHOTS).getChildFile (windowManager());
    folder.createDirectory();
    // Captures the whole root window, not just the program's windows.
    runCommand ({ "import", "-window", "root", folder.getChildFile (name + ".png").getFullPathName() });
}

juce::Array<int> ProgramUnderTest::boundUdpPorts() const
{
    // The program's sockets by inode, then the kernel's UDP tables for those inodes.
    juce::StringArray inodes;
    std::error_code error;
    // The `error_code` overloads make a vanished process give an empty iteration instead of
    // throwing; links that are not sockets are skipped.
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/" + std::to_string (pid) + "/fd", error))
        if (const auto target = juce::String (std::filesystem::read_symlink (entry.path(), error).string()); target.startsWith ("socket:["))
            inodes.add (target.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false));

    juce::Array<int> ports;
    for (const auto* table : { "/proc/net/udp", "/proc/net/udp6" })
    {
        // JUCE reads a file up to the size it reports, which for /proc is nothing.
        std::ifstream rows (table);
        for (std::string row; std::getline (rows, row);)
        {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            juce::StringArray fields;
            // Columns are padded with runs of spaces, hence dropping empty tokens; field 9 is the
            // inode and field 1 the local address, e.g. "00000000:1F90" gives port 0x1F90 = 8080.
            fields.addTokens (juce::String (row), " ", {});
            fields.removeEmptyStrings();
            if (fields.size() > 9 && inodes.contains (fields[9]))
                ports.add (fields[1].fromLastOccurrenceOf (":", false, false).getHexValue32());
        }
    }
    return ports;
}

juce::StringArray ProgramUnderTest::traceLines() const
{
    juce::StringArray lines;
    // Empty before any run has written a trace, since `start` deletes the old one.
    lines.addLines (traceFile.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

juce::File ProgramUnderTest::getStateFile() const
{
    // Lives under the test's own home, so each test sees only its own state.
    return home.getChildFile (".config/Halvorn/Ko40/state.xml");
}

std::unique_ptr<juce::XmlElement> ProgramUnderTest::stateDocument() const
{
    // Null when the file is missing or does not parse.
    return juce::XmlDocument::parse (getStateFile());
}
