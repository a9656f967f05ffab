/*
 * A LinuxComputer made of the real kernel: a VirtualKo40 is put on its bus through a
 * UsbIpAttachment, and everything asked of the computer is read back from sysfs, /proc and the
 * kernel log through KernelRig. The constructor plugs the unit in and waits up to three seconds
 * for a card announcement, so getCardsBuilt counts only cards built after that. Claims and resets
 * come from descriptors opened on the device node, each kept open until the computer is destroyed.
 * LinuxComputer::create picks this computer when KO40_RIG_OUT names an output folder, and the
 * model otherwise.
 */
#include "Computers.h"
#include "KernelRig.h"
#include "TestHelpers.h"
#include "VirtualDevice/UsbIpDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{
/** Debian's kernel, with the Ko40 on its bus through USB/IP (vhci_hcd). */
class KernelComputer : public LinuxComputer
{
public:
    explicit KernelComputer (const VirtualKo40::Options& options)
        : ko40 (std::make_shared<VirtualKo40> (options)),
          streams (KernelRig::streamingInterfaces (ko40->getConfigDescriptor())),
          attachment (ko40, attachmentOptions(), {})
    {
        plugIn();
        TestHelpers::pumpUntil ([this]
                                { return cardEvents.getCardsAdded() > 0; },
                                3000);
        // When no card came within three seconds this holds 0, and a card announced later counts
        // as built.
        initialCards = cardEvents.getCardsAdded();
    }

    ~KernelComputer() override
    {
        for (int fd : otherPrograms)
            ::close (fd);
    }

    std::string getName() const override { return "kernel"; }

    VirtualKo40& getKo40() override { return *ko40; }

    std::string driverOf (int interfaceNumber) override { return KernelRig::driverOf (KernelRig::findKo40(), interfaceNumber); }

    // Interface 0 and every streaming interface must be held by snd-usb-audio, and the card under
    // interface 0 must list both playback and capture.
    bool soundCardIsWhole() override
    {
        const auto device = KernelRig::findKo40();
        if (KernelRig::driverOf (device, 0) != "snd-usb-audio")
            return false;
        for (int i : streams)
            if (KernelRig::driverOf (device, i) != "snd-usb-audio")
                return false;
        return KernelRig::cardHasBothStreams (device);
    }

    int getCardsBuilt() override { return cardEvents.getCardsAdded() - initialCards; }

    // KernelLog counts as it reads, so this is the only text asked of it.
    int getUnclaimedUses() override { return log.count ("did not claim interface"); }

    bool claimForAnotherProgram (int interfaceNumber) override
    {
        const int fd = openAsAnotherProgram();
        usbdevfs_disconnect_claim request {};
        request.interface = (unsigned) interfaceNumber;
        // USBDEVFS_DISCONNECT_CLAIM detaches whichever kernel driver holds the interface and
        // claims it for this descriptor in one step; a failed open gives false without the ioctl.
        return fd >= 0 && ::ioctl (fd, USBDEVFS_DISCONNECT_CLAIM, &request) == 0;
    }

    void setSoundDriverLoaded (bool loaded) override
    {
        // Recorded first, so plugIn knows whether to wait for a driver on interface 0.
        soundDriverLoaded = loaded;
        const auto command = std::string ("modprobe ") + (loaded ? "" : "-r ") + "-d '" + std::getenv ("KO40_RIG_MODULES") + "' snd-usb-audio";
        EXPECT_EQ (std::system (command.c_str()), 0) << command;
    }

    void reset() override
    {
        const int fd = openAsAnotherProgram();
        // USBDEVFS_RESET resets the whole device; the kernel enumerates it again in its own time,
        // which this does not wait for.
        EXPECT_TRUE (fd >= 0 && ::ioctl (fd, USBDEVFS_RESET, 0) == 0) << "USBDEVFS_RESET: " << std::strerror (errno);
    }

    void unplug() override
    {
        ko40->unplug();
        TestHelpers::pumpUntil ([]
                                { return KernelRig::findKo40().empty(); },
                                10000);
    }

    void plugIn() override
    {
        // On a unit already connected this only waits.
        if (! ko40->isConnected())
            ko40->plugIn();
        // Enumeration and the driver's probe run in the kernel's own time.
        TestHelpers::pumpUntil ([this]
                                {
                                    const auto device = KernelRig::findKo40();
                                    // With the sound driver unloaded the device being on the bus
                                    // is enough; otherwise interface 0 must also have a driver, of
                                    // any name.
                                    return ! device.empty() && (! soundDriverLoaded || ! KernelRig::driverOf (device, 0).empty()); },
                                10000);
    }

    // Nothing to run: the kernel goes on without being pumped.
    void settle() override {}

    Enumerated enumerated() override
    {
        const auto device = KernelRig::findKo40();
        if (device.empty())
            return {};

        // The release as the kernel read it from the device descriptor; the mode from interface 0,
        // audio control in the application, DFU in the update mode.
        const auto bcdDevice = firstLine (device / "bcdDevice");
        // sysfs writes bcdDevice in hex, so "0123" gives 0x0123, and a missing file gives -1; the
        // mode stays configuring unless interface 0 shows one of the two classes below.
        Enumerated enumerated { Enumerated::configuring, bcdDevice.empty() ? -1 : std::stoi (bcdDevice, nullptr, 16) };
        const auto interfaceClass = firstLine (device / (device.filename().string() + ":1.0") / "bInterfaceClass");
        // Class 01 is audio, fe the application-specific class DFU uses.
        if (interfaceClass == "01")
            enumerated.mode = Enumerated::application;
        else if (interfaceClass == "fe")
            enumerated.mode = Enumerated::firmwareUpdate;
        return enumerated;
    }

    void withholdUdevAnnouncements() override
    {
        // The rig's guest runs no udev daemon: nothing passes the kernel's announcements on.
        std::error_code error;
        // Only checks: any process whose comm reads systemd-udevd fails the case.
        for (const auto& entry : std::filesystem::directory_iterator ("/proc", error))
            EXPECT_NE (firstLine (entry.path() / "comm"), "systemd-udevd") << "a udev daemon runs in the rig";
    }

    std::string describe() override
    {
        std::string text;
        // Interfaces 0 to 3 with their drivers, a dash for none, then the kernel's list of sound
        // cards.
        for (int i = 0; i < 4; ++i)
            text += std::to_string (i) + "=" + (driverOf (i).empty() ? "-" : driverOf (i)) + " ";
        std::ifstream cards ("/proc/asound/cards");
        std::stringstream list;
        list << cards.rdbuf();
        return text + "| " + list.str();
    }

private:
    /** A file of its own on the device node: another owner to usbfs, as another process is.
        Kept open until the computer goes. */
    int openAsAnotherProgram()
    {
        const auto device = KernelRig::findKo40();
        if (device.empty())
            return -1;
        char node[64];
        // usbfs nodes are named by bus and device number, three digits each: bus 1, device 5 gives
        // /dev/bus/usb/001/005.
        std::snprintf (node, sizeof (node), "/dev/bus/usb/%03d/%03d", std::stoi (firstLine (device / "busnum")), std::stoi (firstLine (device / "devnum")));
        // A new descriptor on each call, so each claim or reset comes from an owner of its own.
        const int fd = ::open (node, O_RDWR | O_CLOEXEC);
        if (fd >= 0)
            otherPrograms.push_back (fd);
        return fd;
    }

    static std::string firstLine (const std::filesystem::path& path)
    {
        std::ifstream in (path);
        std::string line;
        std::getline (in, line);
        return line;
    }

    /** What the kernel sent the Ko40 is kept in the rig's output folder. */
    static UsbIpAttachment::Options attachmentOptions()
    {
        UsbIpAttachment::Options options;
        if (const auto out = KernelRig::outputFolder(); ! out.empty())
            options.deviceLog = out + "/device-log.txt";
        return options;
    }

    std::shared_ptr<VirtualKo40> ko40;
    const std::vector<int> streams;
    KernelRig::SoundCardEvents cardEvents;
    KernelRig::KernelLog log;
    // Declared after cardEvents and log, so the card listener and the log's start are in place
    // before the attachment is made.
    UsbIpAttachment attachment;
    std::vector<int> otherPrograms;
    int initialCards = 0;
    bool soundDriverLoaded = true;
};
} // namespace

std::unique_ptr<LinuxComputer> createKernelComputer (const VirtualKo40::Options& options)
{
    return std::make_unique<KernelComputer> (options);
}

std::unique_ptr<LinuxComputer> LinuxComputer::create (const VirtualKo40::Options& options)
{
    // Any non-empty rig output folder chooses the kernel.
    if (! KernelRig::outputFolder().empty())
        return createKernelComputer (options);
    return createModelComputer (options);
}
