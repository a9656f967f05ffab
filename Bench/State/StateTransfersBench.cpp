#include "Model/ChannelStripModel.h"
#include "Model/MonitorControllerModel.h"
#include "Model/RoutingModel.h"
#include "Model/SystemModel.h"
#include "Persistence/SaveRestore.h"
#include "USB/HalvornInterface.h"
#include "USB/MonitorControllerRequests.h"
#include "USB/UsbMixer.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

/*  Counts the USB transfers the panel makes when the interface arrives, on a fresh virtual Ko40:
    the connection with its models, then the restore of a typical state file. Beside each count
    stands the least that the protocol allows:

    reads   what the topology needs, counted from the tables the descriptor walk built: the
            language list once, then one string descriptor for each selector source and each mix
            (their names); the source routed to every output of both routing tables; the range
            and the value of every mixer node (each node has its own range); the source of every
            mixer input. The descriptors themselves come with enumeration and cost no transfer.
    writes  one for each control whose value on the device differs after the step from the value
            it held before, found by comparing the device's stored state. A control written back
            to the value it had needs none, and a control written twice needed one.

    The RESULT lines are for scripts/bench.
*/
namespace
{
using DeviceState = VirtualKo40::State;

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

/** One control transfer, read back from its trace record. */
struct Transfer
{
    bool deviceToHost = false;
    int requestType = 0, request = 0, value = 0, index = 0;

    int unit() const { return index >> 8; }
    int controlSelector() const { return value >> 8; }
};

std::vector<Transfer> parseRecords (const std::vector<std::string>& records)
{
    std::vector<Transfer> result;
    for (auto& record : records)
    {
        std::istringstream fields (record);
        std::string direction;
        Transfer t;
        fields >> direction >> std::hex >> t.requestType >> t.request >> t.value >> t.index;
        t.deviceToHost = direction == "IN";
        result.push_back (t);
    }
    return result;
}

/** The sizes the descriptor walk found, which set the reads a connection needs. */
struct Topology
{
    int sources = 0, mixes = 0, nodes = 0, selectorOutputs = 0, routedOutputs = 0, recordChannels = 0;
};

Topology readTopology()
{
    Topology t;
    for (unsigned int m = 0; m < (unsigned int) usb_mixer_get_num_mixers(); ++m)
    {
        t.sources += usb_mixsel_get_input_count (m);
        t.mixes += usb_mixer_get_num_outputs (m);
        t.nodes += usb_mixer_get_num_inputs (m) * usb_mixer_get_num_outputs (m);
        t.selectorOutputs += usb_mixsel_get_output_count (m);
    }
    t.routedOutputs = usb_get_aud_channel_map_num_outputs();
    t.recordChannels = usb_get_usb_channel_map_num_outputs();
    return t;
}

/** A step of the arrival: its transfers, and the device's state before and after it. */
struct Step
{
    const char* name;
    bool walksTopology;
    Topology topology;
    std::vector<Transfer> transfers;
    DeviceState before, after;
};

template <typename T, size_t n>
int countChanged (const std::array<T, n>& before, const std::array<T, n>& after)
{
    int changed = 0;
    for (size_t i = 0; i < n; ++i)
        changed += before[i] != after[i] ? 1 : 0;
    return changed;
}

// Every field of the device's state that a host write sets; a control added to the device
// belongs here too.
int monitorControlsChanged (const DeviceState& a, const DeviceState& b)
{
    const bool changed[] = { a.mono != b.mono,
                             a.monoMode != b.monoMode,
                             a.polarity != b.polarity,
                             a.cut != b.cut,
                             a.dim != b.dim,
                             a.dimAttenuation != b.dimAttenuation,
                             a.talkback != b.talkback,
                             a.talkbackInputByte != b.talkbackInputByte,
                             a.altTrim != b.altTrim,
                             a.monitorSelect != b.monitorSelect,
                             a.mainVolume != b.mainVolume,
                             a.cue1Volume != b.cue1Volume,
                             a.cue2Volume != b.cue2Volume,
                             a.monitorSource != b.monitorSource };
    int count = countChanged (a.functionKeyModes, b.functionKeyModes);
    for (auto c : changed)
        count += c ? 1 : 0;
    return count;
}

int systemControlsChanged (const DeviceState& a, const DeviceState& b)
{
    return (a.opticalInputMode != b.opticalInputMode ? 1 : 0) + (a.opticalOutputMode != b.opticalOutputMode ? 1 : 0) + (a.clockPin != b.clockPin ? 1 : 0);
}

/** A kind of transfer in the breakdown, and the least of it that a step needs. */
struct Kind
{
    const char* name;
    bool isWrite;
    std::function<bool (const Transfer&)> matches;
    std::function<int (const Step&)> least;
};

std::function<bool (const Transfer&)> readOf (std::vector<int> units, int request = UAC2_CS_CUR)
{
    return [units, request] (const Transfer& t)
    { return t.deviceToHost && t.request == request && std::find (units.begin(), units.end(), t.unit()) != units.end(); };
}

std::function<bool (const Transfer&)> writeTo (std::vector<int> units)
{
    return [units] (const Transfer& t)
    { return ! t.deviceToHost && std::find (units.begin(), units.end(), t.unit()) != units.end(); };
}

std::function<int (const Step&)> whenWalking (std::function<int (const Topology&)> reads)
{
    return [reads] (const Step& step)
    { return step.walksTopology ? reads (step.topology) : 0; };
}

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all {
        { "reads: string descriptors (language list, names)", false, [] (const Transfer& t)
          { return t.requestType == 0x80 && t.request == usb::requestGetDescriptor && t.controlSelector() == usb::descriptorTypeString; },
          whenWalking ([] (const Topology& t)
                       { return 1 + t.sources + t.mixes; }) },
        { "reads: routing tables", false, readOf ({ USB_AUD_CHANNEL_MAP_UNIT, USB_USB_CHANNEL_MAP_UNIT }), whenWalking ([] (const Topology& t)
                                                                                                                        { return t.routedOutputs + t.recordChannels; }) },
        { "reads: mixer node ranges", false, readOf ({ VirtualKo40::mixerUnitId }, UAC2_CS_RANGE), whenWalking ([] (const Topology& t)
                                                                                                                { return t.nodes; }) },
        { "reads: mixer node values", false, readOf ({ VirtualKo40::mixerUnitId }), whenWalking ([] (const Topology& t)
                                                                                                 { return t.nodes; }) },
        { "reads: mixer-input selector", false, readOf ({ VirtualKo40::selectorUnitId }), whenWalking ([] (const Topology& t)
                                                                                                       { return t.selectorOutputs; }) },
        { "other reads", false, [] (const Transfer& t)
          { return t.deviceToHost; },
          [] (const Step&)
          { return 0; } },
        { "writes: mixer nodes", true, writeTo ({ VirtualKo40::mixerUnitId }), [] (const Step& s)
          { return countChanged (s.before.nodes, s.after.nodes); } },
        { "writes: mixer-input selector", true, writeTo ({ VirtualKo40::selectorUnitId }), [] (const Step& s)
          { return countChanged (s.before.selector, s.after.selector); } },
        { "writes: output routing", true, writeTo ({ USB_AUD_CHANNEL_MAP_UNIT }), [] (const Step& s)
          { return countChanged (s.before.audioMap, s.after.audioMap); } },
        { "writes: record routing", true, writeTo ({ USB_USB_CHANNEL_MAP_UNIT }), [] (const Step& s)
          { return countChanged (s.before.recordMap, s.after.recordMap); } },
        { "writes: output volumes", true, writeTo ({ USB_OUTPUT_VOLUME_UNIT }), [] (const Step& s)
          { return countChanged (s.before.outputVolume, s.after.outputVolume); } },
        { "writes: input cut and solo", true, writeTo ({ USB_INPUT_CUT_SOLO_UNIT }), [] (const Step& s)
          { return countChanged (s.before.inputCut, s.after.inputCut) + countChanged (s.before.inputSolo, s.after.inputSolo); } },
        { "writes: monitor controller", true, writeTo ({ MC_UNIT }), [] (const Step& s)
          { return monitorControlsChanged (s.before, s.after); } },
        { "writes: optical modes and clock", true, writeTo ({ SYSTEM_UNIT, CLOCK_SELECTOR_UNIT }), [] (const Step& s)
          { return systemControlsChanged (s.before, s.after); } },
        { "other writes", true, [] (const Transfer& t)
          { return ! t.deviceToHost; },
          [] (const Step&)
          { return 0; } },
    };
    return all;
}

struct Count
{
    int sent = 0, least = 0, leastReads = 0;
};

/** Sent and least for each kind, in the order of kinds(); each transfer counts in the first
        kind it matches. */
std::vector<Count> breakDown (const Step& step)
{
    std::vector<Count> counts (kinds().size());
    for (auto& t : step.transfers)
        for (size_t k = 0; k < kinds().size(); ++k)
            if (kinds()[k].matches (t))
            {
                ++counts[k].sent;
                break;
            }

    for (size_t k = 0; k < kinds().size(); ++k)
        counts[k].least = kinds()[k].least (step);
    return counts;
}

Count total (const std::vector<Count>& counts)
{
    Count sum;
    for (size_t k = 0; k < counts.size(); ++k)
    {
        sum.sent += counts[k].sent;
        sum.least += counts[k].least;
        if (! kinds()[k].isWrite)
            sum.leastReads += counts[k].least;
    }
    return sum;
}

void printBreakdown (const std::vector<Step>& steps)
{
    std::printf ("USB transfers on a fresh virtual Ko40: sent (least the protocol allows)\n");
    std::printf ("%-52s", "");
    for (auto& step : steps)
        std::printf ("%18s", step.name);
    std::printf ("\n");

    std::vector<std::vector<Count>> counts;
    for (auto& step : steps)
        counts.push_back (breakDown (step));

    const auto printRow = [&] (const char* name, const std::function<Count (size_t)>& countOf)
    {
        std::printf ("  %-50s", name);
        for (size_t s = 0; s < steps.size(); ++s)
        {
            const auto c = countOf (s);
            std::printf ("%11d (%4d)", c.sent, c.least);
        }
        std::printf ("\n");
    };

    for (size_t k = 0; k < kinds().size(); ++k)
    {
        bool seen = false;
        for (auto& c : counts)
            seen = seen || c[k].sent != 0 || c[k].least != 0;
        if (seen)
            printRow (kinds()[k].name, [&] (size_t s)
                      { return counts[s][k]; });
    }
    printRow ("total", [&] (size_t s)
              { return total (counts[s]); });
}

void printResults (const char* name, const Step& step)
{
    const auto sum = total (breakDown (step));
    std::printf ("RESULT %s_transfers %d transfers\n", name, sum.sent);
    std::printf ("RESULT %s_least_reads %d transfers\n", name, sum.leastReads);
    std::printf ("RESULT %s_least_writes %d transfers\n", name, sum.least - sum.leastReads);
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

    // The arrival as the program meets it: a fresh device, the connection, then the restore.
    auto ko40 = backend.plug (std::make_shared<VirtualKo40>());
    Step connection { "connection", true, {}, {}, ko40->getState(), {} };
    Step restore { "restore", false, {}, {}, {}, {} };
    {
        HalvornInterface interface;

        trace.clear();
        interface.connect();
        connection.transfers = parseRecords (trace.transfers());
        connection.topology = readTopology();
        connection.after = restore.before = ko40->getState();

        trace.clear();
        SaveRestore (&interface, nullptr, folder).restoreState();
        restore.transfers = parseRecords (trace.transfers());
        restore.after = ko40->getState();

        interface.disconnect();
    }
    backend.unplug (*ko40);

    auto both = connection;
    both.name = "both";
    both.transfers.insert (both.transfers.end(), restore.transfers.begin(), restore.transfers.end());
    both.after = restore.after;

    printBreakdown ({ connection, restore, both });
    printResults ("usb_connection", connection);
    printResults ("usb_connection_restore", both);

    usb::setTraceSink (nullptr);
    usb::setBackend (nullptr);
    folder.deleteRecursively();
    return 0;
}
