#include "Computers.h"
#include "Umockdev/UsbfsHarness.h"

#include <algorithm>

namespace
{
/** Our reading of the kernel (LinuxUsbHost), served to libusb by umockdev's fake usbfs. */
class ModelComputer : public LinuxComputer
{
public:
    explicit ModelComputer (const VirtualKo40::Options& options)
        : ko40 (std::make_shared<VirtualKo40> (options))
    {
        ko40->setHeldBySoundDriver (true);
        port = harness.add (ko40);
        initialNewestCard = newestCard();
    }

    std::string getName() const override { return "model"; }

    VirtualKo40& getKo40() override { return *ko40; }

    std::string driverOf (int interfaceNumber) override
    {
        return ko40->withHost ([&] (LinuxUsbHost& h)
                       {
                           std::string name;
                           return h.getDriver (interfaceNumber, name) == 0 ? name : std::string(); });
    }

    bool soundCardIsWhole() override
    {
        return ko40->withHost ([] (LinuxUsbHost& h)
                       { return h.soundCardIsWhole(); });
    }

    int getCardsBuilt() override { return newestCard() - initialNewestCard; }

    int getUnclaimedUses() override
    {
        return ko40->withHost ([] (LinuxUsbHost& h)
                       { return h.getUnclaimedUses(); });
    }

    bool claimForAnotherProgram (int interfaceNumber) override
    {
        // As USBDEVFS_DISCONNECT_CLAIM does: whichever driver has it lets go first.
        return ko40->withHost ([&] (LinuxUsbHost& h)
                       {
                           std::string name;
                           if (h.getDriver (interfaceNumber, name) == 0)
                               h.disconnect (interfaceNumber);
                           return h.claimForAnotherProgram (interfaceNumber) == 0; });
    }

    void setSoundDriverLoaded (bool loaded) override { ko40->setHeldBySoundDriver (loaded); }

    void reset() override
    {
        ko40->withHost ([] (LinuxUsbHost& h)
                        { h.reset();
                          return 0; });
    }

    void unplug() override { harness.remove (port); }
    void plugIn() override { ko40->plugIn(); }
    void settle() override { harness.releaseClosedFiles(); }

    Enumerated enumerated() override
    {
        // The model enumerates a device at once, inside whatever brought it onto the bus.
        if (! ko40->isConnected())
            return {};
        const auto descriptor = ko40->getDeviceDescriptor();
        return { ko40->isInDfuMode() ? Enumerated::firmwareUpdate : Enumerated::application, descriptor[12] | (descriptor[13] << 8) };
    }

    void withholdUdevAnnouncements() override { harness.setAnnouncing (false); }

    std::string describe() override
    {
        return ko40->withHost ([] (LinuxUsbHost& h)
                       { return h.describe(); });
    }

private:
    /** The model numbers its cards in the order it builds them, across arrivals; it keeps only
        the present arrival's, so the highest number ever seen is remembered here. */
    int newestCard()
    {
        const auto cards = ko40->withHost ([] (LinuxUsbHost& h)
                                   { return h.getCards(); });
        for (const auto& card : cards)
            highestCardSeen = std::max (highestCardSeen, card.number);
        return highestCardSeen;
    }

    UsbfsHarness harness;
    std::shared_ptr<VirtualKo40> ko40;
    std::string port;
    int highestCardSeen = -1;
    int initialNewestCard = -1;
};
} // namespace

std::unique_ptr<LinuxComputer> createModelComputer (const VirtualKo40::Options& options)
{
    return std::make_unique<ModelComputer> (options);
}
