/*
 * Listeners for the channel-strip, monitor-controller and system models. Each appends every
 * announcement, in arrival order, to a public heard vector that tests can clear, count by
 * parameter or list as a sequence. ChannelRecorder also records, for each announcement, the value
 * its getter returns at that moment and how many transfers the optional trace holds. That shows
 * whether the model was updated and the write was made before listeners were told.
 */
#pragma once

#include "Model/ChannelStripModel.h"
#include "Model/MonitorControllerModel.h"
#include "Model/SystemModel.h"
#include "VirtualDevice/VirtualUsbBackend.h"

/** Remembers every announcement, with what the model held and how much had gone over the wire
    at that moment. */
struct ChannelRecorder : public ChannelStripModel::Listener
{
    struct Heard
    {
        ChannelStripModel::Parameters parameter;
        juce::var value;
        juce::var held;
        /* Transfers on the trace when the announcement arrived; 0 when no trace is watched. */
        size_t wireSize;
    };

    /* The trace is not owned and must outlive the recorder. */
    explicit ChannelRecorder (const usb::MemoryTrace* traceToWatch = nullptr)
        : trace (traceToWatch) {}

    void parameterChanged (ChannelStripModel* model, ChannelStripModel::Parameters parameter, const juce::var& value) override
    {
        /* The held value is read while the callback runs, so it shows the model's state at
           announcement time, not afterwards. */
        heard.push_back ({ parameter, value, heldValue (*model, parameter), trace != nullptr ? trace->transfers().size() : 0 });
    }

    /* Maps a parameter to its getter. Any parameter not listed here yields a void var. */
    static juce::var heldValue (const ChannelStripModel& model, ChannelStripModel::Parameters parameter)
    {
        switch (parameter)
        {
            case ChannelStripModel::Name:
                return model.getName();
            case ChannelStripModel::Volume:
                return model.getVolumeDB();
            case ChannelStripModel::Cut:
                return model.getCut();
            case ChannelStripModel::Solo:
                return model.getSolo();
            case ChannelStripModel::Pan:
                return model.getPan();
            case ChannelStripModel::Cue1Volume:
                return model.getCue1VolDB();
            case ChannelStripModel::Cue2Volume:
                return model.getCue2VolDB();
            case ChannelStripModel::Cue1Pan:
                return model.getCue1Pan();
            case ChannelStripModel::Cue2Pan:
                return model.getCue2Pan();
            case ChannelStripModel::MeterValue:
                return model.getMeterValue();
            case ChannelStripModel::GlobalSolo:
                return model.getGlobalSolo();
            case ChannelStripModel::ChannelMode:
                /* The mode is cast to int so the var can hold it. */
                return (int) model.getMode();
            default:
                return {};
        }
    }

    int count (ChannelStripModel::Parameters parameter) const
    {
        return (int) std::count_if (heard.begin(), heard.end(), [parameter] (const Heard& h)
                                    { return h.parameter == parameter; });
    }

    std::vector<ChannelStripModel::Parameters> parameters() const
    {
        std::vector<ChannelStripModel::Parameters> result;
        for (auto& h : heard)
            result.push_back (h.parameter);
        return result;
    }

    const usb::MemoryTrace* trace;
    std::vector<Heard> heard;
};

/* Keeps parameter and value pairs only; unlike ChannelRecorder it has no model pointer and no wire
   size. */
struct MonitorRecorder : public MonitorControllerModel::Listener
{
    void parameterChanged (MonitorControllerModel::Parameter parameter, const juce::var& value) override
    {
        heard.push_back ({ parameter, value });
    }

    int count (MonitorControllerModel::Parameter parameter) const
    {
        return (int) std::count_if (heard.begin(), heard.end(), [parameter] (auto& h)
                                    { return h.first == parameter; });
    }

    std::vector<MonitorControllerModel::Parameter> parameters() const
    {
        std::vector<MonitorControllerModel::Parameter> result;
        for (auto& h : heard)
            result.push_back (h.first);
        return result;
    }

    std::vector<std::pair<MonitorControllerModel::Parameter, juce::var>> heard;
};

/* System announcements carry no value, so only the parameter is kept. */
struct SystemRecorder : public SystemModel::Listener
{
    void parameterChanged (SystemModel::Parameter parameter) override { heard.push_back (parameter); }

    int count (SystemModel::Parameter parameter) const
    {
        return (int) std::count (heard.begin(), heard.end(), parameter);
    }

    std::vector<SystemModel::Parameter> heard;
};
