/*
 * Holds the interface's system state and announces each change to listeners by Parameter. A timer
 * polls clock validity, current clock source and sample rate while the interface responds, and a
 * change listener follows the operating system's device list and the clock-source name it reports.
 * The optical-mode setters write the device only for Adat or Spdif, then store and announce;
 * setClockSource selects by name through the operating-system device when one exists, otherwise
 * over USB. Settings are written as mode words plus one "routing" child per output pair, and are
 * read back in the same order.
 */
#include "SystemModel.h"

#include "USB/AudioDeviceManager.h"
#include "USB/MonitorControllerRequests.h"

namespace
{
// Pair n covers destinations 2n and 2n+1, so seven pairs cover destinations 0 to 13.
constexpr int numOutputPairs = 7;

// Returns `missing` when the attribute is absent, the mode for "adat" or "spdif", and -1 for any
// other word, including "unknown"; restoring skips a -1.
int readOpticalMode (const juce::XmlElement& element, const juce::Identifier& name, int missing)
{
    if (! element.hasAttribute (name))
        return missing;

    const auto word = element.getStringAttribute (name);

    if (word == "adat")
        return SystemModel::Adat;

    if (word == "spdif")
        return SystemModel::Spdif;

    return -1;
}
} // namespace

SystemModel::SystemModel (HalvornInterface* owner)
    : interface (owner)
{
    // Built in pair order, which getRoutingModel, serialiseSettings and restoreSerialisedSettings
    // all depend on.
    for (int pair = 0; pair < numOutputPairs; ++pair)
        routingModels.add (new RoutingModel ((HalvornInterface::OUTPUT_DESTINATION) (pair * 2),
                                             (HalvornInterface::OUTPUT_DESTINATION) (pair * 2 + 1)));

    deviceManager = interface->createAudioDevicesManager();
    deviceManager->addChangeListener (this);

    // Only a device present now is joined here; one that appears later is joined in
    // changeListenerCallback.
    if (auto* device = getAudioDevice())
        device->addChangeListener (this);

    startTimer (pollIntervalMs);
}

SystemModel::~SystemModel()
{
    // The timer stops before the listeners are detached, so no poll runs during teardown.
    stopTimer();

    if (auto* device = getAudioDevice())
        device->removeChangeListener (this);

    deviceManager->removeChangeListener (this);
}

ExtendedAudioDevice* SystemModel::getAudioDevice() const
{
    // Null while the operating system lists no device under deviceName.
    return deviceManager->getDeviceByName (deviceName);
}

//==============================================================================
void SystemModel::addListener (Listener* listener)
{
    // A null listener is ignored.
    if (listener == nullptr)
        return;

    listeners.add (listener);

    // The five values are replayed so a new listener can show the current state without waiting
    // for a change.
    for (auto parameter : { OpticalInputMode, OpticalOutputMode, AdatClockValidity, SpdifClockValidity, CurrentClockSource })
        listener->parameterChanged (parameter);
}

void SystemModel::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void SystemModel::updateParameter (Parameter parameter)
{
    listeners.call ([parameter] (Listener& l)
                    { l.parameterChanged (parameter); });
}

void SystemModel::setOpticalOutputMode (int mode)
{
    // Any other value, Unknown included, is stored and announced without any write to the device.
    if (mode == Adat || mode == Spdif)
        set_optical_output_mode (mode);

    opticalOutputMode = mode;
    updateParameter (OpticalOutputMode);
}

void SystemModel::setOpticalInputMode (int mode)
{
    if (mode == Adat || mode == Spdif)
        set_optical_input_mode (mode);

    opticalInputMode = mode;
    updateParameter (OpticalInputMode);
}

int SystemModel::getOpticalInputFormat() const
{
    if (opticalInputMode != Unknown)
        return opticalInputMode;

    // The validities decide only while the mode is Unknown: only S/PDIF valid gives Spdif; both,
    // neither or only ADAT valid gives Adat.
    return spdifClockValid && ! adatClockValid ? Spdif : Adat;
}

// Only the two optical clocks have a validity; the internal and optical source numbers give false.
bool SystemModel::getClockStatus (int source) const
{
    if (source == SpdifClock)
        return spdifClockValid;

    if (source == AdatClock)
        return adatClockValid;

    return false;
}

bool SystemModel::selectClock (uint8_t clockId, const char* clockName, ExtendedAudioDevice* device)
{
    // Without an operating-system device for the interface the clock selector is set over USB.
    if (device != nullptr)
        return device->setClockSourceByName (clockName);

    // The USB request counts as a success only when it returns 0.
    return set_clock_source (clockId) == 0;
}

void SystemModel::setClockSource (int source)
{
    auto* device = getAudioDevice();

    if (source == OpticalClock)
    {
        // The optical input's clock, in whichever format it carries.
        if (getOpticalInputFormat() != Adat)
        {
            if (selectClock (SpdifClock, spdifClockName, device))
                clockSource = SpdifClock;
        }
        else
        {
            selectClock (AdatClock, adatClockName, device);
            clockSource = AdatClock;
        }
        return;
    }

    // The optical clocks asked for by number are asked for by their own names.
    if (source == SpdifClock)
        selectClock (SpdifClock, spdifClockName, device);
    else if (source == AdatClock)
        selectClock (AdatClock, adatClockName, device);
    else
        selectClock (InternalClock, internalClockName, device);

    // Stored without waiting for the device; the next poll replaces it with the source the device
    // reports and announces any difference.
    clockSource = source;
}

RoutingModel* SystemModel::getRoutingModel (HalvornInterface::OUTPUT_DESTINATION destination) const
{
    // Destination 5 gives index 5 / 2 = 2, the third pair; JUCE's OwnedArray index gives nullptr
    // out of range.
    return routingModels[(int) destination / 2];
}

//==============================================================================
void SystemModel::checkClockStatus()
{
    // Announces a validity only when it differs from the stored one.
    const auto pollValidity = [this] (int clockId, bool& member, Parameter parameter)
    {
        const auto valid = dev_get_clock_validity (clockId) != 0;

        if (valid != member)
        {
            member = valid;
            updateParameter (parameter);
        }
    };

    // While the input mode is Unknown, the derived format can change with the validities: if
    // S/PDIF alone becomes valid, Adat turns into Spdif and OpticalInputMode is announced.
    const auto formatBefore = getOpticalInputFormat();
    pollValidity (SpdifClock, spdifClockValid, SpdifClockValidity);
    pollValidity (AdatClock, adatClockValid, AdatClockValidity);

    if (getOpticalInputFormat() != formatBefore)
        updateParameter (OpticalInputMode);
}

void SystemModel::timerCallback()
{
    // Nothing is read from an interface that is not responding.
    if (! interface->isResponding())
        return;

    // Set for this poll only, so listeners can tell through isReportingDevice that these
    // announcements come from the device.
    const juce::ScopedValueSetter<bool> reporting (reportingDevice, true);
    checkClockStatus();

    const auto source = get_current_clock_source();

    if (source != clockSource)
    {
        clockSource = source;
        updateParameter (CurrentClockSource);
    }

    const auto rate = get_current_sample_rate();

    if (rate != sampleRate)
    {
        sampleRate = rate;
        updateParameter (SampleRate);
    }
}

void SystemModel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* device = getAudioDevice();

    // A change of the device list may bring a new device object, so it is joined here.
    if (source == deviceManager.get())
    {
        if (device != nullptr)
            device->addChangeListener (this);

        return;
    }

    // Changes from any object other than the current device are ignored.
    if (device == nullptr || source != device)
        return;

    const auto name = device->getCurrentClockSourceName();
    int clock = -1;

    if (name == internalClockName)
        clock = InternalClock;
    else if (name == spdifClockName)
        clock = SpdifClock;
    else if (name == adatClockName)
        clock = AdatClock;

    // A name that matches none of the three clocks leaves clock at -1 and nothing changes.
    if (clock != -1 && clock != clockSource)
    {
        clockSource = clock;
        updateParameter (CurrentClockSource);
    }
}

//==============================================================================
void SystemModel::serialiseSettings (juce::XmlElement* element) const
{
    // A null element writes nothing.
    if (element == nullptr)
        return;

    // A mode never set is written as a word that restores nothing, so a restore leaves the
    // device's own mode alone (a missing attribute would set one).
    const auto word = [] (int mode)
    { return mode == Unknown ? "unknown" : mode != Adat ? "spdif"
                                                        : "adat"; };
    // Unknown is written "unknown", Adat "adat", and any other value "spdif".
    element->setAttribute ("optical-output-mode", word (opticalOutputMode));
    element->setAttribute ("optical-input-mode", word (opticalInputMode));

    // One "routing" child per pair, in pair order.
    for (auto* routing : routingModels)
        routing->serialiseSettings (element->createNewChildElement ("routing"));
}

void SystemModel::restoreSerialisedSettings (juce::XmlElement element)
{
    // A missing attribute sets a mode (Spdif for output, Adat for input); "unknown" or an
    // unrecognised word gives -1 and leaves the mode alone.
    const auto outputMode = readOpticalMode (element, "optical-output-mode", Spdif);
    const auto inputMode = readOpticalMode (element, "optical-input-mode", Adat);

    if (outputMode >= 0)
        setOpticalOutputMode (outputMode);

    if (inputMode >= 0)
        setOpticalInputMode (inputMode);

    // Children are matched to pairs in order: pairs beyond the last child keep their routing, and
    // extra children are ignored.
    auto* routingElement = element.getChildByName ("routing");

    for (auto* routing : routingModels)
    {
        if (routingElement == nullptr)
            break;

        routing->restoreSerialisedSettings (*routingElement);
        routingElement = routingElement->getNextElementWithTagName ("routing");
    }
}
