/*
 * Connects the program to the mixer over USB and keeps a set of models (one channel strip per
 * mixer input, a system model and a monitor controller model) in step with it. connect() opens the
 * device, builds the models and starts a timer; disconnect() tears them down again. Writes go from
 * the models through the guarded setters here to the usb_mixer and monitor-controller calls.
 * Changes made elsewhere arrive on a descriptor that the Linux event loop watches, and are fed
 * back into the models without undo steps. The timer reads the meters and notices when the device
 * is lost. Every setter does nothing, or returns 0, while connectionStatus is 0.
 */
#include "HalvornInterface.h"

#include "AudioDeviceManager.h"
#include "DeviceIds.h"
#include "Model/ChangeHistory.h"
#include "Model/DecibelConversions.h"
#include "Model/MonitorControllerModel.h"
#include "Model/SettingsAttributes.h"
#include "Model/SystemModel.h"
#include "MonitorControllerRequests.h"
#include "UsbMixer.h"

#include <cstdio>
#include <utility>

namespace
{
// Timer period while the meters are read: 50 ms, twenty reads a second. connect() starts the timer
// at this rate, and updatePolling() may then slow it.
constexpr int meterIntervalMs = 50;
// Off screen: still often enough that a button pressed on the Ko40 reaches the saved state within
// a save; the system poll goes on the same ticks, so a minimised panel wakes for them together.
constexpr int offScreenPollMs = 400;
// Each meter block is 64 bytes. Levels take two bytes per value, so at most 32 levels fit in a
// block; peaks take one byte each.
constexpr int meterBlockSize = 64;
// Inputs from this index up are the DAW returns, matching channelNames[10] == "DAW 1".
constexpr unsigned int firstDawInput = 10;

// These values are passed unchanged as the block number to usb_mixer_mem_get, so their order must
// match the device's blocks.
enum MeterBlock
{
    inputLevels = 0,
    mixLevels = 1,
    inputPeaks = 2,
    mixPeaks = 3
};

/** Reads one meter block; false unless all of it arrived, since the rest of the buffer would
    still hold the previous block's bytes. */
bool readMeterBlock (MeterBlock block, uint8_t* data)
{
    return usb_mixer_mem_get (0, block, data) == meterBlockSize;
}

// Decodes a little-endian 16-bit value: bytes 0x34, 0x12 at 2*index and 2*index+1 give 0x1234
// (4660). With a 64-byte block, index must stay below 32.
int readLevelWord (const uint8_t* data, int index)
{
    return data[2 * index] | (data[2 * index + 1] << 8);
}
} // namespace

// Prints with no trailing newline and flushes at once. The bounds checks below use it to report a
// bad index before returning false.
void RuntimeError (const juce::String& message)
{
    std::printf ("Runtime Error: %s", message.toRawUTF8());
    std::fflush (stdout);
}

//==============================================================================
HalvornInterface::HalvornInterface()
    : HalvornInterface (&ExtendedAudioDevicesManager::createDefault)
{
}

// channelNames is indexed by input and stereoChannelNames by input / 2. For example, stereo input
// 13 gives index 6, "DAW 3+4". The factory is kept and called again on every
// createAudioDevicesManager().
HalvornInterface::HalvornInterface (AudioDevicesManagerFactory factory)
    : channelNames ({ "Mic 1", "Mic 2", "Digi 1", "Digi 2", "Digi 3", "Digi 4", "Digi 5", "Digi 6", "Digi 7", "Digi 8", "DAW 1", "DAW 2", "DAW 3", "DAW 4", "DAW 5", "DAW 6" })
    , stereoChannelNames ({ "Mic 1+2", "Digi 1+2", "Digi 3+4", "Digi 5+6", "Digi 7+8", "DAW 1+2", "DAW 3+4", "DAW 5+6" })
    , audioDevicesManagerFactory (std::move (factory))
{
}

// The timer is stopped first so that no callback runs while disconnect() clears the models.
HalvornInterface::~HalvornInterface()
{
    stopTimer();
    disconnect();
}

// Each call builds a new manager from the stored factory, and the caller owns the result.
std::unique_ptr<ExtendedAudioDevicesManager> HalvornInterface::createAudioDevicesManager() const
{
    return audioDevicesManagerFactory();
}

//==============================================================================
int HalvornInterface::connect()
{
    // A second connect() is a no-op returning 0. If the USB connect fails, it returns -1 with
    // connectionStatus still 0 and no models built.
    if (connectionStatus == 1)
        return 0;

    if (usb_mixer_connect (Ko40Ids::vendorId, Ko40Ids::productId) != 0)
        return -1;

    usb_mixer_stop_at_first_fault();

    // Before the models exist, so that their constructors' node writes pass the connection test.
    connectionStatus = 1;

    // Strips are added in input order, so channels[i] is input i. getChannelModel relies on this.
    for (unsigned int i = 0; i < numMixerInputs; ++i)
        channels.add (new ChannelStripModel (this, i));

    // The DAW returns start as linked stereo pairs, panned hard left and right.
    for (unsigned int i = firstDawInput; i < numMixerInputs; ++i)
    {
        auto* channel = channels[(int) i];
        // Even inputs become the left of a pair and odd inputs the right: (10, 11), (12, 13) and
        // so on. The main and both cue pans go to 0.0 for the left side and 1.0 for the right.
        const auto isLeft = (i % 2) == 0;
        const auto sidePan = isLeft ? 0.0 : 1.0;

        channel->setMode (isLeft ? ChannelStripModel::StereoLeft : ChannelStripModel::StereoRight);
        channel->setPan (sidePan);
        channel->setCue1Pan (sidePan);
        channel->setCue2Pan (sidePan);
    }

    // The system model is built before the monitor controller model and destroyed after it,
    // because disconnect() needs the system model alive while the monitor controller unregisters.
    systemModel = std::make_unique<SystemModel> (this);
    monitorControllerModel = std::make_unique<MonitorControllerModel> (this);

    // Others may write the Ko40's controls too: the models follow, on the message thread.
    changeDescriptor = usb_mixer_change_descriptor();
    // A negative descriptor means outside changes are not followed. The meter timer still notices
    // loss of the device.
    if (changeDescriptor >= 0)
        juce::LinuxEventLoop::registerFdCallback (changeDescriptor, [this] (int)
                                                  { applyDeviceChanges(); });

    // Starting at the meter rate lets updatePolling(), which only retunes running timers, switch
    // it to the slower rate when the meters are not read.
    startTimer (meterIntervalMs);
    updatePolling();
    return 0;
}

void HalvornInterface::stopWatchingChanges()
{
    // Resetting to -1 makes repeat calls harmless. disconnect(), both loss paths and nothing else
    // call this.
    if (changeDescriptor >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (changeDescriptor);
    changeDescriptor = -1;
}

void HalvornInterface::applyDeviceChanges()
{
    // Every queued change is taken at once. The OutsideChange scope closes before the loss check,
    // so onDeviceLost runs outside it.
    const auto changes = usb_mixer_take_changes();
    {
        // The Ko40's own state, as the polls report it: no step to undo.
        const ChangeHistory::OutsideChange outside;
        for (const auto& change : changes)
            applyDeviceChange (change.unit, change.cs, change.cn, change.value);
    }

    // This path and timerCallback both stop the descriptor watch and the timer, so whichever one
    // sees the fault first is the only one that calls onDeviceLost.
    if (! isResponding())
    {
        stopWatchingChanges();
        stopTimer();

        if (onDeviceLost)
            onDeviceLost();
    }
}

void HalvornInterface::applyDeviceChange (int unit, int cs, int cn, int value)
{
    // Control selectors on the device: 0 reads a mixer node and 1 is an input cut.
    constexpr int nodeReadControl = 0, cutControl = 1;

    // cn is a node index laid out as input * numMixes + mix, the same layout setMixerNode writes,
    // so the input is cn / numMixes.
    if (usb_mixers != nullptr && unit == (int) usb_mixers->mixer[0].id && cs == nodeReadControl && cn < (int) (numMixerInputs * numMixes))
    {
        const auto input = (unsigned int) cn / numMixes;
        // The node is rounded down to the even, left member of its pair. A node at offset 3 within
        // its input gives left offset 2 and pair 1, and both halves are read back from the mixer.
        const auto left = input * numMixes + ((unsigned int) cn % numMixes & ~1u);
        if (auto* channel = getChannelModel (input))
            channel->nodesChangedOnDevice ((int) (left - input * numMixes) / 2, usb_mixer_get_value (0, left), usb_mixer_get_value (0, left + 1));
    }
    else if (unit == USB_INPUT_CUT_SOLO_UNIT && cs == cutControl)
    {
        // getChannelModel bounds-checks cn, so a cut change for an unknown input is ignored.
        if (auto* channel = getChannelModel ((unsigned int) cn))
            channel->updateParameter (ChannelStripModel::Cut, value != 0);
    }
    else if (unit == MC_UNIT && monitorControllerModel != nullptr)
    {
        using MC = MonitorControllerModel;
        // The raw value is narrowed to a signed 16-bit word before the dB conversion, so a wire
        // value of 0xFFFF is read as -1. Only the level cases use the result.
        const auto level = usb_wire_to_db ((int16_t) value);
        const auto report = [this] (MC::Parameter parameter, const juce::var& v)
        { monitorControllerModel->updateParameter (parameter, v); };

        switch (cs)
        {
            case MC_MONO:
                report (MC::MonoSum, value != 0);
                break;
            case MC_MONO_MODE:
                report (MC::MonoMode, value);
                break;
            case MC_POLARITY:
                report (MC::Polarity, value != 0);
                break;
            case MC_CUT:
                report (MC::MonitorCut, value != 0);
                break;
            case MC_DIM:
                report (MC::Dim, value != 0);
                break;
            case MC_DIM_ATTEN:
                report (MC::DimAttenuation, level);
                break;
            case MC_TALKBACK:
                report (MC::TalkbackOn, value != 0);
                break;
            case MC_TALKBACK_INPUT:
                // 0xff is reported as -1; any other value is shifted down by 14, so a raw 16
                // reports 2.
                report (MC::TalkbackInput, value == 0xff ? -1 : value - 14);
                break;
            case MC_ALT_OUTPUT_TRIM:
                report (MC::AltMonTrim, level);
                break;
            case MC_MONITOR_SELECT:
                report (MC::MonitorOutput, value);
                break;
            case MC_MAIN_VOLUME:
                report (MC::MainVolume, level);
                break;
            case MC_CUE1_VOLUME:
                report (MC::Cue1Level, level);
                break;
            case MC_CUE2_VOLUME:
                report (MC::Cue2Level, level);
                break;
            default:
                break;
        }
    }
}

void HalvornInterface::disconnect()
{
    // Disconnecting twice, or before connecting, does nothing.
    if (connectionStatus == 0)
        return;

    // The descriptor is unregistered before the connection closes, so no change callback runs
    // against a closed connection.
    stopWatchingChanges();
    usb_mixer_disconnect();
    channels.clear();
    // Unregisters itself from the system model, which must still exist.
    monitorControllerModel.reset();
    systemModel.reset();
    connectionStatus = 0;
    stopTimer();
}

//==============================================================================
ChannelStripModel* HalvornInterface::getChannelModel (unsigned int input) const
{
    // Returns null for an out-of-range input, and for any input while disconnected, because
    // channels is then empty.
    return input < (unsigned int) channels.size() ? channels[(int) input] : nullptr;
}

ChannelStripModel* HalvornInterface::registerChannelView (unsigned int input, ChannelStripModel::Listener* view)
{
    auto* model = getChannelModel (input);

    if (model != nullptr)
        model->addListener (view);

    return model;
}

void HalvornInterface::deregisterChannelView (unsigned int input, ChannelStripModel::Listener* view)
{
    // Unlike registerChannelView, this logs through RuntimeError when no strip exists for the
    // input.
    if (checkChannelStripModelBounds (input))
        channels[(int) input]->removeListener (view);
}

juce::String HalvornInterface::getChannelName (unsigned int input) const
{
    auto* model = getChannelModel (input);

    // Returns an empty name while disconnected. A stereo strip takes its pair's name from input /
    // 2.
    if (connectionStatus == 0 || model == nullptr)
        return {};

    const auto mode = model->getMode();

    if (ChannelStripModel::isStereo (mode))
        return stereoChannelNames[(int) input / 2];

    return channelNames[(int) input];
}

//==============================================================================
bool HalvornInterface::checkMixerInputBounds (unsigned int input) const
{
    // Bounds checks report the bad index through RuntimeError and return false, and the caller
    // then skips the write.
    if (input < numMixerInputs)
        return true;

    RuntimeError ("Input out of range.");
    return false;
}

bool HalvornInterface::checkMixerMixBounds (unsigned int mix) const
{
    if (mix < numMixes)
        return true;

    RuntimeError ("Mix out of range.");
    return false;
}

bool HalvornInterface::checkChannelStripModelBounds (unsigned int input) const
{
    if (input < (unsigned int) channels.size())
        return true;

    RuntimeError ("Channel Strip Model not Available.");
    return false;
}

void HalvornInterface::setMixerNode (unsigned int mix, unsigned int input, double dB)
{
    if (connectionStatus == 0 || ! hasFirstChannelModel())
        return;

    // The node index is mix + input * numMixes, the layout applyDeviceChange decodes.
    if (checkMixerInputBounds (input) && checkMixerMixBounds (mix))
        usb_mixer_set_value (0, mix + input * numMixes, dB);
}

int HalvornInterface::setMixerInputCut (unsigned int input, bool cut)
{
    // Returns 0 when nothing was sent; otherwise returns the usb_mixer result.
    if (connectionStatus == 0 || ! hasFirstChannelModel() || ! checkMixerInputBounds (input))
        return 0;

    return usb_mixer_set_input_mute (0, input, cut ? 1 : 0);
}

void HalvornInterface::setMixerInputSolo (unsigned int input, bool solo, bool exclusive)
{
    // An exclusive solo clears every other strip's solo and both cue solos, because neither keep
    // flag is set. The global flag is then recomputed from the strips.
    if (exclusive)
        clearGlobalSoloStatus (getChannelModel (input), false, false);

    if (hasFirstChannelModel() && input < numMixerInputs)
        updateGlobalSoloStatus();
}

// Returns false when no strips exist.
bool HalvornInterface::getGlobalSoloStatus() const
{
    for (auto* channel : channels)
        if (channel->getSolo())
            return true;

    return false;
}

void HalvornInterface::setCueSolo (int cue, bool solo, bool exclusive)
{
    // A non-exclusive cue solo changes nothing here.
    if (! exclusive)
        return;

    // An exclusive cue solo clears every input solo and the other cue's solo.
    clearGlobalSoloStatus (nullptr, cue == 0, cue != 0);
}

// A strip's own solo survives only as `except`. The cue solos are cleared unless their keep flag
// is set.
void HalvornInterface::clearGlobalSoloStatus (ChannelStripModel* except, bool keepCue1, bool keepCue2)
{
    for (auto* channel : channels)
        if (channel != except)
            channel->setSolo (false, false);

    if (monitorControllerModel == nullptr)
        return;

    if (! keepCue1)
        monitorControllerModel->setCue1Solo (false, false);

    if (! keepCue2)
        monitorControllerModel->setCue2Solo (false, false);
}

void HalvornInterface::updateGlobalSoloStatus()
{
    const auto status = getGlobalSoloStatus();

    // GlobalSolo is broadcast to every strip only when the any-strip-soloed result changes.
    if (status == globalSoloStatus)
        return;

    for (auto* channel : channels)
        channel->updateParameter (ChannelStripModel::GlobalSolo, status);

    globalSoloStatus = status;
}

void HalvornInterface::clearAllPeaks()
{
    // The same -1 peak value goes to every strip and to every monitor peak parameter from
    // MainPeakLeft through Cue2PeakRight inclusive, which assumes those parameters are
    // consecutive.
    for (auto* channel : channels)
        channel->updateParameter (ChannelStripModel::Peak, -1);

    if (monitorControllerModel != nullptr)
        for (int p = MonitorControllerModel::MainPeakLeft; p <= MonitorControllerModel::Cue2PeakRight; ++p)
            monitorControllerModel->updateParameter ((unsigned int) p, -1);
}

//==============================================================================
int HalvornInterface::setOutputVolume (unsigned int output, double dB)
{
    // These setters return 0 while disconnected, which is connectionStatus itself; otherwise they
    // return the device call's result.
    return connectionStatus == 0 ? connectionStatus : usb_set_aud_output_volume (output, dB);
}

int HalvornInterface::setMonitorControllerDim (bool dim)
{
    return connectionStatus == 0 ? connectionStatus : set_monitor_controller_dim (dim);
}

int HalvornInterface::setMonitorControllerMono (bool mono)
{
    return connectionStatus == 0 ? connectionStatus : set_monitor_controller_mono (mono);
}

int HalvornInterface::setMonitorControllerMonoMode (unsigned int mode)
{
    return connectionStatus == 0 ? connectionStatus : set_monitor_controller_mono_mode (mode);
}

int HalvornInterface::setMonitorControllerPolarity (bool invert)
{
    return connectionStatus == 0 ? connectionStatus : set_monitor_controller_polarity (invert);
}

int HalvornInterface::setMonitorControllerCut (bool cut)
{
    return connectionStatus == 0 ? connectionStatus : set_monitor_controller_cut (cut);
}

int HalvornInterface::setMonitorControllerTalkback (bool talkback)
{
    return connectionStatus == 0 ? connectionStatus : set_monitor_controller_talkback (talkback);
}

int HalvornInterface::setMonitorControllerDimAttentuation (double dB)
{
    return connectionStatus == 0 ? connectionStatus : set_monitor_controller_dim_atten (dB);
}

int HalvornInterface::setMonitorControllerAltOutputTrim (double dB)
{
    return connectionStatus == 0 ? connectionStatus : set_monitor_controller_alt_output_trim (dB);
}

int HalvornInterface::setMonitorControllerMonitorOutput (int output)
{
    return connectionStatus == 0 ? connectionStatus : set_monitor_controller_monitor_select (output);
}

// When the input changes, the previous talkback input becomes a mono strip again. An input of -1,
// cast to unsigned, matches no strip, so only the device is told.
int HalvornInterface::setMonitorControllerTalkbackInput (int input)
{
    if (input != talkbackInput)
        if (auto* previous = getChannelModel ((unsigned int) talkbackInput))
            previous->updateParameter (ChannelStripModel::ChannelMode, (int) ChannelStripModel::Mono);

    talkbackInput = input;

    // An input that already is the talkback microphone (a restored channel, say) keeps the cue
    // levels it has: the set-up would put them back to 0 dB.
    if (auto* chosen = getChannelModel ((unsigned int) talkbackInput); chosen != nullptr && chosen->getMode() != ChannelStripModel::Talkback)
    {
        // The talkback input cannot stay half of a link, whether the pair is on screen or not:
        // its partner becomes a mono input.
        if (auto* partner = getChannelModel ((unsigned int) talkbackInput ^ 1u); partner != nullptr && ChannelStripModel::isStereo (partner->getMode()))
            partner->updateParameter (ChannelStripModel::ChannelMode, (int) ChannelStripModel::Mono);

        chosen->updateParameter (ChannelStripModel::ChannelMode, (int) ChannelStripModel::Talkback);
        // A freshly chosen talkback input starts at the minimum level.
        chosen->setVolumeDB (DecibelConversions::minimumLevelDB);
    }

    return set_monitor_controller_talkback_input (talkbackInput);
}

//==============================================================================
bool HalvornInterface::isResponding() const
{
    // Requires both an open connection and no fault reported by the USB layer.
    return connectionStatus == 1 && usb_mixer_connection_fault() == 0;
}

void HalvornInterface::timerCallback()
{
    if (connectionStatus == 0)
        return;

    // The loss check follows the meter read so that a fault raised by that read is acted on in the
    // same tick.
    if (isResponding() && areMetersRead())
        readMeters();

    // Whichever request met the silence or the departure (a poll, a write, a restore), nothing
    // more goes out: the polls stop here, and the owner hears of it once.
    if (! isResponding())
    {
        stopWatchingChanges();
        stopTimer();

        if (onDeviceLost)
            onDeviceLost();
    }
}

void HalvornInterface::setOnScreen (bool shouldBeOnScreen)
{
    // std::exchange returns the old value, so setting the same state again does nothing.
    if (std::exchange (onScreen, shouldBeOnScreen) == shouldBeOnScreen)
        return;

    updatePolling();

    // What the meters show when the window comes back is read now, not at the next tick.
    if (areMetersRead() && isResponding())
        readMeters();
}

void HalvornInterface::setMetersSubscribed (bool subscribed)
{
    if (std::exchange (metersSubscribed, subscribed) == subscribed)
        return;

    updatePolling();
}

// Only running timers are restarted with a new period. The strip timer uses the meter rate when
// areMetersRead() is true and 400 ms otherwise; the two models use their own pollIntervalMs on
// screen and 400 ms off it.
void HalvornInterface::updatePolling()
{
    // A poll that was stopped (as the device went, or by the owner) stays stopped.
    if (isTimerRunning())
        startTimer (areMetersRead() ? meterIntervalMs : offScreenPollMs);

    if (monitorControllerModel != nullptr && monitorControllerModel->isTimerRunning())
        monitorControllerModel->startTimer (onScreen ? MonitorControllerModel::pollIntervalMs : offScreenPollMs);

    if (systemModel != nullptr && systemModel->isTimerRunning())
        systemModel->startTimer (onScreen ? SystemModel::pollIntervalMs : offScreenPollMs);
}

void HalvornInterface::readMeters()
{
    // One buffer serves all four reads. A block that arrives short is skipped, leaving that
    // block's displayed values from the last good read.
    uint8_t data[meterBlockSize];

    if (readMeterBlock (inputLevels, data))
        for (int i = 0; i < channels.size(); ++i)
            channels[i]->updateParameter (ChannelStripModel::MeterValue, DecibelConversions::meterIntToDB (readLevelWord (data, i)));

    if (readMeterBlock (mixLevels, data) && monitorControllerModel != nullptr)
        for (int k = 0; k < (int) numMixes; ++k)
            monitorControllerModel->updateParameter ((unsigned int) (MonitorControllerModel::MainMeterLeft + k),
                                                     DecibelConversions::meterIntToDB (readLevelWord (data, k)));

    if (readMeterBlock (inputPeaks, data))
        for (int i = 0; i < channels.size(); ++i)
            channels[i]->updateParameter (ChannelStripModel::Peak, (int) data[i]);

    if (readMeterBlock (mixPeaks, data) && monitorControllerModel != nullptr)
        for (int k = 0; k < (int) numMixes; ++k)
            monitorControllerModel->updateParameter ((unsigned int) (MonitorControllerModel::MainPeakLeft + k), (int) data[k]);
}

//==============================================================================
void HalvornInterface::serialiseSettings (juce::XmlElement* parent) const
{
    // A null parent writes nothing. One "channel" child is written per strip, in input order, then
    // "system", then "monitor-control".
    if (parent == nullptr)
        return;

    for (int i = 0; i < channels.size(); ++i)
        channels[i]->serialiseSettings (parent->createNewChildElement ("channel"));

    if (systemModel != nullptr)
        systemModel->serialiseSettings (parent->createNewChildElement ("system"));

    if (monitorControllerModel != nullptr)
        monitorControllerModel->serialiseSettings (parent->createNewChildElement ("monitor-control"));
}

void HalvornInterface::restoreSerialisedSettings (juce::XmlElement element)
{
    for (auto* child : element.getChildWithTagNameIterator ("channel"))
    {
        // A missing input attribute, or one outside 0 to numMixerInputs - 1, yields -1 here and
        // the child is skipped.
        const auto input = SettingsAttributes::getInt (*child, "input", -1, 0, (int) numMixerInputs - 1);

        if (input != -1)
            if (auto* model = getChannelModel ((unsigned int) input))
                model->restoreSerialisedSettings (*child);
    }

    // Each section is restored only when both its XML child and its model exist, so restoring
    // while disconnected changes nothing.
    if (auto* monitorControl = element.getChildByName ("monitor-control"); monitorControl != nullptr && monitorControllerModel != nullptr)
        monitorControllerModel->restoreSerialisedSettings (*monitorControl);

    if (auto* system = element.getChildByName ("system"); system != nullptr && systemModel != nullptr)
        systemModel->restoreSerialisedSettings (*system);
}
