#include "Model/MonitorControllerModel.h"
#include "Model/SystemModel.h"
#include "Persistence/SaveRestore.h"
#include "USB/DeviceIds.h"
#include "USB/HalvornInterface.h"
#include "USB/UsbMixer.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <juce_events/juce_events.h>

#include <cstdio>

/*  Counts the USB transfers the panel makes when the interface arrives: the connection with its
    models alone, and the connection followed by the restore of a typical state file, each on a
    fresh virtual Ko40 as the program meets it after plugging in.
*/
namespace
{
/** A studio's everyday set-up: a few channels up, named and panned, cues fed, a talkback
        microphone, two outputs re-routed. */
void makeTypicalSetUp (HalvornInterface& interface)
{
    const double levels[] = { -6.0, -4.5, -10.0, -10.0, -12.25, -3.3, -20.0, -8.0, -15.0, -128.0, 0.0, 0.0, -2.0, -2.0, -128.0, -128.0 };

    for (unsigned int i = 0; i < 16; ++i)
    {
        auto* channel = interface.getChannelModel (i);
        channel->setVolumeDB (levels[i]);
        channel->setCue1VolDB (levels[i] - 3.0);

        if (i < 10)
            channel->setPan (0.1 * i);
    }

    interface.getChannelModel (2)->setName ("Kick");
    interface.getChannelModel (3)->setName ("Snare");

    auto* monitor = interface.getMonitorControllerModel();
    monitor->setTalkbackInput (1);
    monitor->setCue1Volume (-6.0);
    monitor->setCue2Volume (-12.0);
    monitor->setDimAttenuation (-20.0);

    auto* system = interface.getSystemModel();
    system->setOpticalInputMode (SystemModel::Spdif);
    system->getRoutingModel (HalvornInterface::AnalogueOut3)->setSource (RoutingModel::CueA, RoutingModel::CueB);
    system->getRoutingModel (HalvornInterface::DigitalOut1)->setSource (RoutingModel::CueA);
}

size_t countTransfers (usb::MemoryTrace& trace, const std::function<void()>& work)
{
    trace.clear();
    work();
    return trace.transfers().size();
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("ko40-bench", "", false);

    VirtualUsbBackend backend;
    usb::MemoryTrace trace;
    usb::setBackend (&backend);
    usb::setTraceSink (&trace);

    // The typical state file, saved by one instance.
    {
        auto ko40 = backend.plug();
        HalvornInterface interface;
        interface.connect();
        makeTypicalSetUp (interface);
        SaveRestore (&interface, nullptr, folder).saveState();
        interface.disconnect();
        backend.unplug (*ko40);
    }

    const auto measure = [&] (bool restore)
    {
        auto ko40 = backend.plug (std::make_shared<VirtualKo40>());
        HalvornInterface interface;
        const auto count = countTransfers (trace, [&]
                                           {
                                               interface.connect();
                                               if (restore)
                                                   SaveRestore (&interface, nullptr, folder).restoreState(); });
        interface.disconnect();
        backend.unplug (*ko40);
        return count;
    };

    // The protocol's own reads: the descriptor walk, the routing tables, every node and selector.
    const auto walkOnly = [&]
    {
        auto ko40 = backend.plug (std::make_shared<VirtualKo40>());
        const auto count = countTransfers (trace, []
                                           { usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId); });
        usb_mixer_disconnect();
        backend.unplug (*ko40);
        return count;
    }();

    const auto connectOnly = measure (false);
    const auto connectAndRestore = measure (true);

    std::printf ("USB transfers, mixer tables read at connection: %zu\n", walkOnly);
    std::printf ("USB transfers, connection alone:               %zu\n", connectOnly);
    std::printf ("USB transfers, connection + typical restore:  %zu (restore alone %zu)\n", connectAndRestore, connectAndRestore - connectOnly);

    usb::setTraceSink (nullptr);
    usb::setBackend (nullptr);
    folder.deleteRecursively();
    return 0;
}
