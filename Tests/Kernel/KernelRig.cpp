/*
 * Reads what the real kernel made of the Ko40: sysfs for its device folder and the driver on each
 * interface, /proc/asound for its card's streams, a netlink socket for card uevents, and /dev/kmsg
 * for log records. Paths from findKo40 feed driverOf, cardOf and cardHasBothStreams, and an empty
 * path, no device, gives each its empty answer. SoundCardEvents listens on a thread of its own,
 * sharing its counts through atomics and its times under a mutex.
 */
#include "KernelRig.h"
#include "USB/DeviceIds.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Passed unchanged to the children runQuietly starts.
extern char** environ;

namespace fs = std::filesystem;

namespace KernelRig
{
namespace
{
    // A missing file reads as empty.
    std::string readText (const fs::path& path)
    {
        std::ifstream in (path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string firstLine (const fs::path& path)
    {
        std::ifstream in (path);
        std::string line;
        std::getline (in, line);
        return line;
    }
} // namespace

std::string outputFolder()
{
    const char* out = std::getenv ("KO40_RIG_OUT");
    return out != nullptr ? out : "";
}

fs::path findKo40()
{
    char ids[16];
    // Four lowercase hex digits each, the way sysfs writes idVendor and idProduct.
    std::snprintf (ids, sizeof (ids), "%04x:%04x", Ko40Ids::vendorId, Ko40Ids::productId);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator ("/sys/bus/usb/devices", error))
    {
        const auto& path = entry.path();
        // Interface folders are named like 1-1:1.0; device folders have no colon.
        if (path.filename().string().find (':') != std::string::npos)
            continue; // an interface, not a device
        // The first device with the Ko40's ids is returned.
        if (firstLine (path / "idVendor") + ":" + firstLine (path / "idProduct") == ids)
            return path;
    }
    return {};
}

std::string driverOf (const fs::path& device, int interfaceNumber)
{
    if (device.empty())
        return {};
    std::error_code error;
    // Interface N of configuration 1 is the device's name plus ":1.N", so device 1-1 and interface
    // 2 give 1-1:1.2; the driver link's last part is the driver's name, and no link means no
    // driver.
    const auto driver = fs::read_symlink (device / (device.filename().string() + ":1." + std::to_string (interfaceNumber)) / "driver", error);
    return error ? std::string() : driver.filename().string();
}

int cardOf (const fs::path& device)
{
    std::error_code error;
    if (device.empty())
        return -1;
    // An entry card3 gives 3; a missing sound folder leaves the iterator empty through the error
    // code, so the answer is -1.
    for (const auto& entry : fs::directory_iterator (device / (device.filename().string() + ":1.0") / "sound", error))
        if (const auto name = entry.path().filename().string(); name.rfind ("card", 0) == 0)
            return std::stoi (name.substr (4));
    return -1;
}

bool cardHasBothStreams (const fs::path& device)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator (device / (device.filename().string() + ":1.0") / "sound", error))
    {
        const auto name = entry.path().filename().string();
        if (name.rfind ("card", 0) != 0)
            continue;
        // Only the first card entry is read; its stream0 must name both directions.
        const auto stream = readText ("/proc/asound/" + name + "/stream0");
        return stream.find ("Playback:") != std::string::npos && stream.find ("Capture:") != std::string::npos;
    }
    return false;
}

bool soundCardIsWhole()
{
    const auto device = findKo40();
    // Interfaces 1 and 2 are fixed here as the two streams.
    return driverOf (device, 0) == "snd-usb-audio" && driverOf (device, 1) == "snd-usb-audio" && driverOf (device, 2) == "snd-usb-audio"
           && cardHasBothStreams (device);
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    // A timeout of 0 still checks once; past the deadline it returns false without checking again.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    return true;
}

int runQuietly (std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first word must be a path to the program.
    const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        return -1;

    int status = 0;
    ::waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

std::vector<int> streamingInterfaces (const std::vector<uint8_t>& config)
{
    constexpr uint8_t descriptorTypeInterface = 0x04;
    std::vector<int> found;
    // Walks descriptors by their bLength; a length below 2 would not move on, so it ends the walk,
    // as a header past the end does.
    for (size_t at = 0; at + 1 < config.size() && config[at] >= 2; at += config[at])
    {
        const uint8_t bLength = config[at], bDescriptorType = config[at + 1];
        // Interface descriptors are 9 bytes long; one shorter or running past the end is skipped.
        if (bDescriptorType != descriptorTypeInterface || bLength < 9 || at + bLength > config.size())
            continue;
        // Offsets 2, 5 and 6 of an interface descriptor; class 1 subclass 2 is Audio Streaming.
        // Alternate settings repeat an interface number, so each number is kept once.
        const int bInterfaceNumber = config[at + 2], bInterfaceClass = config[at + 5], bInterfaceSubClass = config[at + 6];
        if (bInterfaceClass == 1 && bInterfaceSubClass == 2 && std::find (found.begin(), found.end(), bInterfaceNumber) == found.end())
            found.push_back (bInterfaceNumber);
    }
    return found;
}

//==============================================================================
SoundCardEvents::SoundCardEvents()
{
    socketFd = ::socket (AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1; // the kernel's own broadcast, not udev's
    // When the socket cannot be opened or bound no reader starts, which isListening reports.
    if (socketFd >= 0 && ::bind (socketFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        reader = std::thread ([this]
                              { read(); });
}

SoundCardEvents::~SoundCardEvents()
{
    // The reader polls in 100 ms steps, so it sees this within one poll before the join.
    stopping = true;
    if (reader.joinable())
        reader.join();
    if (socketFd >= 0)
        ::close (socketFd);
}

SoundCardEvents::Clock::time_point SoundCardEvents::getLastAdded() const
{
    const std::lock_guard<std::mutex> guard (timesLock);
    return lastAdded;
}

SoundCardEvents::Clock::time_point SoundCardEvents::getLastRemoved() const
{
    const std::lock_guard<std::mutex> guard (timesLock);
    return lastRemoved;
}

void SoundCardEvents::read()
{
    // One byte is kept free for the zero that ends the last field.
    std::vector<char> message (16384);
    while (! stopping)
    {
        pollfd p { socketFd, POLLIN, 0 };
        if (::poll (&p, 1, 100) <= 0)
            continue;
        const auto length = ::recv (socketFd, message.data(), message.size() - 1, 0);
        if (length <= 0)
            continue;
        message[(size_t) length] = 0;
        const auto now = Clock::now();

        // "ACTION@DEVPATH", then KEY=VALUE fields, each ended by a zero byte. A card is the
        // device ".../sound/cardN" itself, not one of its PCM or control nodes.
        std::string action, devpath;
        for (size_t at = 0; at < (size_t) length;)
        {
            const std::string field (message.data() + at);
            if (field.rfind ("ACTION=", 0) == 0)
                action = field.substr (7);
            else if (field.rfind ("DEVPATH=", 0) == 0)
                devpath = field.substr (8);
            at += field.size() + 1;
        }
        // A DEVPATH ending /sound/card2 counts; /sound/card2/pcmC2D0p has a slash after the card's
        // name and is skipped.
        const auto card = devpath.rfind ("/sound/card");
        if (card == std::string::npos || devpath.find ('/', card + 7) != std::string::npos)
            continue;

        const std::lock_guard<std::mutex> guard (timesLock);
        if (action == "add")
        {
            lastAdded = now;
            // The counts are atomic; only the times need the lock.
            ++cardsAdded;
        }
        else if (action == "remove")
        {
            lastRemoved = now;
            ++cardsRemoved;
        }
    }
}

//==============================================================================
KernelLog::KernelLog()
    : fd (::open ("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC))
{
    // Skipping to the end of /dev/kmsg leaves only records written from now on for count.
    if (fd >= 0)
        ::lseek (fd, 0, SEEK_END);
}

KernelLog::~KernelLog()
{
    if (fd >= 0)
        ::close (fd);
}

int KernelLog::count (const std::string& text)
{
    char record[8192];
    // Each read returns one record; the descriptor does not block, so the loop ends when no record
    // is left.
    while (fd >= 0)
    {
        const auto length = ::read (fd, record, sizeof (record) - 1);
        if (length < 0 && errno == EPIPE)
            continue; // records were overwritten before they were read
        if (length <= 0)
            break;
        record[length] = 0;
        if (std::string (record).find (text) != std::string::npos)
            ++counted;
    }
    // The total since construction, not since the last call.
    return counted;
}
} // namespace KernelRig
