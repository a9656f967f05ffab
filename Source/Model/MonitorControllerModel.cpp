/*
 * Holds the monitor controller's state: cut, dim, mono, polarity, talkback, output selection,
 * levels, cue solos, trim, mono mode and the three function keys. Setters store a value, write it
 * to the device through the interface or the monitor controller request functions, and announce it
 * through updateParameter, which checks the var's type and range, stores it and tells the
 * listeners. A timer polls the device's switches and output selection and feeds changes into
 * updateParameter alone, so nothing is written back. As a SystemModel listener, it clears a
 * talkback input that a change of optical mode or sample rate takes away.
 */
#include "MonitorControllerModel.h"

#include "SettingsAttributes.h"
#include "USB/HalvornInterface.h"
#include "USB/MonitorControllerRequests.h"

namespace
{
// Levels here run from -128 dB to maximumLevelDB, and the alternate output trim from -15 to +15
// dB.
constexpr double minimumLevelDB = -128.0;
constexpr double maximumTrimDB = 15.0;

// The optical input's channels that are gone in S/PDIF mode, and in ADAT mode above 48 kHz.
constexpr int firstDigitalInput = 2;
// With these bounds, S/PDIF leaves digital inputs 2 and 3, and ADAT above 48 kHz leaves 2 to 5.
constexpr int firstInputBeyondSpdif = 4;
constexpr int firstInputBeyondAdatHighRate = 6;

bool isLevel (const juce::var& value)
{
    // A NaN fails both comparisons and is refused.
    return value.isDouble() && (double) value >= minimumLevelDB && (double) value <= MonitorControllerModel::maximumLevelDB;
}
} // namespace

MonitorControllerModel::MonitorControllerModel (HalvornInterface* owner)
    : interface (owner)
{
    // One mode per key, in key order with F1 first; updateParameter and writeFunctionKeyMode index
    // this array by key.
    functionKeyModes.add (FnMono, FnAltSpeakers, FnTalkback);
    interface->getSystemModel()->addListener (this);
    // The poll starts at once; timerCallback does nothing while the device is not responding.
    startTimer (pollIntervalMs);
}

MonitorControllerModel::~MonitorControllerModel()
{
    interface->getSystemModel()->removeListener (this);
}

//==============================================================================
void MonitorControllerModel::setCut (bool shouldBeCut)
{
    // The switch setters write and announce even when the value is unchanged.
    monitorCut = shouldBeCut;
    interface->setMonitorControllerCut (shouldBeCut);
    updateParameter (MonitorCut, shouldBeCut);
}

void MonitorControllerModel::setDim (bool shouldBeDimmed)
{
    dim = shouldBeDimmed;
    interface->setMonitorControllerDim (shouldBeDimmed);
    updateParameter (Dim, shouldBeDimmed);
}

void MonitorControllerModel::setMono (bool shouldBeMono)
{
    mono = shouldBeMono;
    interface->setMonitorControllerMono (shouldBeMono);
    updateParameter (MonoSum, shouldBeMono);
}

void MonitorControllerModel::setPolarity (bool shouldBeInverted)
{
    polarity = shouldBeInverted;
    interface->setMonitorControllerPolarity (shouldBeInverted);
    updateParameter (Polarity, shouldBeInverted);
}

void MonitorControllerModel::setTalkback (bool shouldTalk)
{
    talkback = shouldTalk;
    interface->setMonitorControllerTalkback (shouldTalk);
    updateParameter (TalkbackOn, shouldTalk);
}

void MonitorControllerModel::setMonitorOutput (int output)
{
    monitorOutput = output;
    interface->setMonitorControllerMonitorOutput (output);
    updateParameter (MonitorOutput, output);
}

void MonitorControllerModel::setVolume (double dB)
{
    volume = juce::jlimit (minimumLevelDB, 0.0, dB);
    updateParameter (MainVolume, dB);
}

void MonitorControllerModel::setDimAttenuation (double dB)
{
    dimAttenuation = juce::jlimit (minimumLevelDB, 0.0, dB);
    updateParameter (DimAttenuation, dimAttenuation);
    interface->setMonitorControllerDimAttentuation (dimAttenuation);
}

void MonitorControllerModel::setCue1Volume (double dB)
{
    cue1Volume = juce::jlimit (minimumLevelDB, 0.0, dB);
    // Cue levels are clamped to -128 to 0 dB before either the device or the listeners see them.
    set_monitor_controller_cue1_volume (cue1Volume);
    updateParameter (Cue1Level, cue1Volume);
}

void MonitorControllerModel::setCue2Volume (double dB)
{
    cue2Volume = juce::jlimit (minimumLevelDB, 0.0, dB);
    set_monitor_controller_cue2_volume (cue2Volume);
    updateParameter (Cue2Level, cue2Volume);
}

void MonitorControllerModel::setAltMonTrim (double dB)
{
    // Written as a negation so that NaN, which fails both comparisons, is refused along with
    // anything beyond ±15 dB. A refused trim is neither written nor announced.
    if (! (dB >= -maximumTrimDB && dB <= maximumTrimDB))
        return;

    altMonTrim = dB;
    interface->setMonitorControllerAltOutputTrim (dB);
    updateParameter (AltMonTrim, dB);
}

void MonitorControllerModel::setTalkbackInput (int input)
{
    // -1 means no talkback input. Any other number must name one of the interface's channels, or
    // the call does nothing.
    if (input != -1 && ! juce::isPositiveAndBelow (input, interface->getNumChannels()))
        return;

    talkbackInput = input;
    interface->setMonitorControllerTalkbackInput (input);
    updateParameter (TalkbackInput, input);
}

void MonitorControllerModel::setMonoMode (int newMode)
{
    // An unchanged mode is only re-announced, with no device write.
    if (newMode == monoMode)
        updateParameter (MonoMode, monoMode);
    else
        writeMonoMode (newMode);
}

void MonitorControllerModel::writeMonoMode (int newMode)
{
    // The mode is stored only when the device call returns 0. The announcement follows either way,
    // so after a failure listeners hear the old mode back.
    if (interface->setMonitorControllerMonoMode ((unsigned) newMode) == 0)
        monoMode = newMode;

    updateParameter (MonoMode, monoMode);
}

void MonitorControllerModel::setFunctionKeyModes (FunctionKey key, int newMode)
{
    // Only a known key with a different mode goes on. The restore path calls writeFunctionKeyMode
    // directly, which skips this check.
    if (juce::isPositiveAndBelow ((int) key, functionKeyModes.size()) && functionKeyModes[key] != newMode)
        writeFunctionKeyMode (key, newMode);
}

void MonitorControllerModel::writeFunctionKeyMode (FunctionKey key, int newMode)
{
    // A code the device does not have would be stored and saved, though never sent.
    if (! juce::isPositiveAndBelow ((int) key, functionKeyModes.size()) || ! isValidFunctionKeyMode (newMode))
        return;

    set_monitor_controller_function_switch_mode (key, newMode);
    functionKeyModes.set (key, newMode);
    // F1Mode + key relies on the three key parameters being consecutive in key order, which
    // updateParameter's F1Mode case reverses.
    updateParameter (F1Mode + key, newMode);
}

void MonitorControllerModel::setCue1Solo (bool solo, bool exclusive)
{
    // The two cue solos exclude each other: soloing cue 1 first unsolos cue 2, non-exclusively.
    // That inner call passes false, so it never comes back here.
    if (solo && cue2Solo)
        setCue2Solo (false, false);

    setCueSolo (0, solo, exclusive);
}

void MonitorControllerModel::setCue2Solo (bool solo, bool exclusive)
{
    if (solo && cue1Solo)
        setCue1Solo (false, false);

    setCueSolo (1, solo, exclusive);
}

void MonitorControllerModel::setCueSolo (int cue, bool solo, bool exclusive)
{
    // Soloing cue 2 while cue 1 is soloed sets the monitor source to 0 during the unsolo and then
    // to 2. Unsoloing either cue returns the monitors to the main mix.
    interface->setCueSolo (cue, solo, exclusive);

    // The monitors play the soloed cue mix instead of the main mix (source 0).
    set_monitor_controller_source (solo ? cue + 1 : 0);

    (cue == 0 ? cue1Solo : cue2Solo) = solo;
    updateParameter (cue == 0 ? Cue1Solo : Cue2Solo, solo);
}

//==============================================================================
void MonitorControllerModel::addListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    listeners.add (listener);

    // Eighteen values are replayed, and the talkback input is not among them. The global solo
    // status is read from the interface, since it is not stored here.
    const std::pair<Parameter, juce::var> state[] = {
        { MainVolume, volume },
        { MonitorCut, monitorCut },
        { Dim, dim },
        { MonoSum, mono },
        { Polarity, polarity },
        { TalkbackOn, talkback },
        { MonitorOutput, monitorOutput },
        { DimAttenuation, dimAttenuation },
        { Cue1Level, cue1Volume },
        { Cue2Level, cue2Volume },
        { Cue1Solo, cue1Solo },
        { Cue2Solo, cue2Solo },
        { GlobalSoloStatus, interface->getGlobalSoloStatus() },
        { AltMonTrim, altMonTrim },
        { MonoMode, monoMode },
        { F1Mode, functionKeyModes[F1] },
        { F2Mode, functionKeyModes[F2] },
        { F3Mode, functionKeyModes[F3] },
    };

    for (const auto& [parameter, value] : state)
        listener->parameterChanged (parameter, value);
}

void MonitorControllerModel::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void MonitorControllerModel::sendNotification (unsigned int parameter, const juce::var& value)
{
    listeners.call ([parameter, &value] (Listener& l)
                    { l.parameterChanged ((Parameter) parameter, value); });
}

void MonitorControllerModel::clearAllPeaks()
{
    interface->clearAllPeaks();
}

void MonitorControllerModel::updateParameter (unsigned int parameter, juce::var value)
{
    // Each store lambda refuses a var of the wrong type, such as an int for a bool, and leaves the
    // member as it was. Refused values are not announced.
    const auto storeBool = [&value] (bool& member)
    {
        if (! value.isBool())
            return false;

        member = value;
        return true;
    };

    const auto storeInt = [&value] (int& member)
    {
        if (! value.isInt())
            return false;

        member = value;
        return true;
    };

    // A level outside -128 to maximumLevelDB is refused here rather than clamped.
    const auto storeLevel = [&value] (double& member)
    {
        if (! isLevel (value))
            return false;

        member = value;
        return true;
    };

    bool accepted = false;

    switch (parameter)
    {
        case MonitorCut:
            accepted = storeBool (monitorCut);
            break;
        case Dim:
            accepted = storeBool (dim);
            break;
        case MonoSum:
            accepted = storeBool (mono);
            break;
        case Polarity:
            accepted = storeBool (polarity);
            break;
        case TalkbackOn:
            accepted = storeBool (talkback);
            break;
        case Cue1Solo:
            accepted = storeBool (cue1Solo);
            break;
        case Cue2Solo:
            accepted = storeBool (cue2Solo);
            break;

        case MonoMode:
            accepted = storeInt (monoMode);
            break;
        case TalkbackInput:
            accepted = storeInt (talkbackInput);
            break;
        case MonitorOutput:
            accepted = storeInt (monitorOutput);
            break;

        case MainVolume:
            accepted = storeLevel (volume);
            break;
        case DimAttenuation:
            accepted = storeLevel (dimAttenuation);
            break;
        case Cue1Level:
            accepted = storeLevel (cue1Volume);
            break;
        case Cue2Level:
            accepted = storeLevel (cue2Volume);
            break;

        case MainMeterLeft:
        case MainMeterRight:
        case Cue1MeterLeft:
        case Cue1MeterRight:
        case Cue2MeterLeft:
        case Cue2MeterRight:
            // Meter and peak values are checked against -128 to 1 and announced, but not stored.
            accepted = value.isDouble() && (double) value >= minimumLevelDB && (double) value <= 1.0;
            break;

        case MainPeakLeft:
        case MainPeakRight:
        case Cue1PeakLeft:
        case Cue1PeakRight:
        case Cue2PeakLeft:
        case Cue2PeakRight:
            accepted = value.isInt() && (int) value >= (int) minimumLevelDB && (int) value <= 1;
            break;

        case GlobalSoloStatus:
            // Global solo status is only passed on; addListener reads it afresh from the
            // interface.
            accepted = value.isBool();
            break;

        case AltMonTrim:
            // Any double is stored as the trim here; the ±15 dB check is in setAltMonTrim.
            if ((accepted = value.isDouble()))
                altMonTrim = value;
            break;

        case F1Mode:
        case F2Mode:
        case F3Mode:
            // Any int is stored as a key's mode here; isValidFunctionKeyMode is checked only in
            // writeFunctionKeyMode.
            if ((accepted = value.isInt()))
                functionKeyModes.set ((int) parameter - F1Mode, value);
            break;

        default:
            // Unknown parameters are dropped without a notification.
            return;
    }

    if (accepted)
        sendNotification (parameter, value);
}

//==============================================================================
void MonitorControllerModel::timerCallback()
{
    if (! interface->isResponding())
        return;

    // reportingDevice is true only while this poll's announcements are made, and returns to its
    // earlier value when the function ends.
    const juce::ScopedValueSetter<bool> reporting (reportingDevice, true);
    const auto pollSwitch = [this] (int reading, bool& member, Parameter parameter)
    {
        // A negative reading is ignored, and any other nonzero reading means on. A switch is
        // announced only when it differs from the member, and updateParameter stores it without
        // writing back.
        if (reading >= 0 && (reading != 0) != member)
            updateParameter (parameter, reading != 0);
    };

    pollSwitch (get_monitor_controller_dim(), dim, Dim);
    pollSwitch (get_monitor_controller_cut(), monitorCut, MonitorCut);
    pollSwitch (get_monitor_controller_talkback(), talkback, TalkbackOn);
    pollSwitch (get_monitor_controller_polarity(), polarity, Polarity);
    pollSwitch (get_monitor_controller_mono(), mono, MonoSum);

    const auto output = get_monitor_controller_monitor_select();

    // The output selection follows the same rule: a negative or unchanged reading is ignored.
    if (output >= 0 && output != monitorOutput)
        updateParameter (MonitorOutput, output);
}

void MonitorControllerModel::parameterChanged (SystemModel::Parameter parameter)
{
    // Only optical mode and sample rate changes matter, and only while the talkback input is
    // digital (2 or above); -1 and inputs 0 and 1 are left alone.
    if ((parameter != SystemModel::OpticalInputMode && parameter != SystemModel::SampleRate)
        || talkbackInput < firstDigitalInput)
        return;

    const auto* system = interface->getSystemModel();
    const auto opticalMode = system->getOpticalInputFormat();

    // Example: talkback on input 5 is cleared to -1 when the optical input switches to S/PDIF.
    // With ADAT at 96 kHz it stays, while input 6 would be cleared.
    if (opticalMode == SystemModel::Spdif && talkbackInput >= firstInputBeyondSpdif)
        setTalkbackInput (-1);
    else if (opticalMode == SystemModel::Adat && system->getSampleRate() > 48000 && talkbackInput >= firstInputBeyondAdatHighRate)
        setTalkbackInput (-1);
}

//==============================================================================
void MonitorControllerModel::serialiseSettings (juce::XmlElement* element) const
{
    // A null element is ignored.
    if (element == nullptr)
        return;

    using namespace SettingsAttributes;
    setBool (*element, "cut", monitorCut);
    setBool (*element, "dim", dim);
    setDecimal (*element, "main-volume", volume);
    setDecimal (*element, "dim-attenuation", dimAttenuation);
    setDecimal (*element, "cue1-volume", cue1Volume);
    setDecimal (*element, "cue2-volume", cue2Volume);
    setBool (*element, "polarity", polarity);
    setBool (*element, "mono", mono);
    setBool (*element, "talkback", talkback);
    element->setAttribute ("active-monitor-output", monitorOutput);
    element->setAttribute ("talkback-input", talkbackInput);
    setDecimal (*element, "alternate-monitor-trim", altMonTrim);
    element->setAttribute ("mono-mode", monoMode);
    element->setAttribute ("f1-mode", functionKeyModes[F1]);
    element->setAttribute ("f2-mode", functionKeyModes[F2]);
    element->setAttribute ("f3-mode", functionKeyModes[F3]);
}

void MonitorControllerModel::restoreSerialisedSettings (juce::XmlElement element)
{
    // Main volume, polarity, mono and talkback are saved but not restored: they come back from
    // the device's own state through the poll.
    // Every value is written, also one the model already holds, so that a device left in another
    // state agrees with the panel afterwards.
    using namespace SettingsAttributes;
    const auto level = [&element] (const char* name)
    { return getDecimal (element, name, -15.0, minimumLevelDB, maximumLevelDB); };
    // A code outside 0 to FnNone, or one the device does not have, falls back to the key's default
    // mode.
    const auto functionKey = [&element] (const char* name, int defaultMode)
    {
        const auto mode = getInt (element, name, defaultMode, 0, FnNone);
        return isValidFunctionKeyMode (mode) ? mode : defaultMode;
    };

    setCut (element.getBoolAttribute ("cut", false));
    setDim (element.getBoolAttribute ("dim", false));
    // A missing level falls back to -15 dB, and the setters then clamp any level to 0 dB at most.
    setDimAttenuation (level ("dim-attenuation"));
    setCue1Volume (level ("cue1-volume"));
    setCue2Volume (level ("cue2-volume"));
    setMonitorOutput (getInt (element, "active-monitor-output", 0, 0, 1));
    // The channel count bounds the saved talkback input; -1, meaning none, is also the default.
    setTalkbackInput (getInt (element, "talkback-input", -1, -1, interface->getNumChannels() - 1));
    setAltMonTrim (getDecimal (element, "alternate-monitor-trim", 0.0, -maximumTrimDB, maximumTrimDB));
    // writeMonoMode rather than setMonoMode, since the latter only re-announces a mode the model
    // already holds.
    writeMonoMode (getInt (element, "mono-mode", 0, 0, 2));
    // writeFunctionKeyMode skips setFunctionKeyModes' check that the mode differs.
    writeFunctionKeyMode (F1, functionKey ("f1-mode", FnMono));
    writeFunctionKeyMode (F2, functionKey ("f2-mode", FnAltSpeakers));
    writeFunctionKeyMode (F3, functionKey ("f3-mode", FnTalkback));
}
