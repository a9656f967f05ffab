/*
 * Keeps one mixer input's sends, pans, cut, solo, mode and name, and turns each level and pan into
 * a left and a right node level that it writes to the device through the interface. Setters clamp
 * the value, write the affected node pair, then go through updateParameter, which checks the var
 * type, stores the value and tells the listeners. updateParameter on its own stores and announces
 * without writing, and that is how nodesChangedOnDevice follows the device. The main pair is
 * written at the floor while the input is cut or another input is soloed. The pan law and its
 * inverse are static, so the same numbers serve both writing and reading back.
 */
#include "ChannelStripModel.h"

#include "DecibelConversions.h"
#include "SettingsAttributes.h"
#include "USB/HalvornInterface.h"
#include "USB/UsbMixer.h"

namespace
{
// Each mix is a left and right node pair: the left index given here, the right one just above it
// (0/1 main, 2/3 cue 1, 4/5 cue 2).
enum Mixes
{
    mainLeft = 0,
    cue1Left = 2,
    cue2Left = 4
};

// Below the floor, so a channel element without a volume restores silence.
constexpr double missingLevelDB = -130.0;
} // namespace

ChannelStripModel::ChannelStripModel (HalvornInterface* owner, unsigned int mixerInput)
    : input (mixerInput)
    , interface (owner)
{
    // Each setter writes its nodes, so a new model silences all six of them on the device.
    setVolumeDB (-128.0);
    // Cut and solo already start false, so these two calls return before writing or announcing
    // anything.
    setCut (false);
    setSolo (false, false);
    setCue1VolDB (-128.0);
    setCue1Pan (0.5);
    setCue2VolDB (-128.0);
    setCue2Pan (0.5);
    // Stores the mode only: Mono neither announces nor sets up talkback.
    setMode (Mono);
    // The main pair is written once more here, with the volume at the floor and the pan centred.
    setPan (0.5);

    // The channel map type reported for this input decides its type: 0 makes it a DAW input;
    // otherwise inputs 0 and 1 are analogue and the rest digital.
    channelMapType = usb_get_aud_channel_map_type (usb_mixsel_get_state (0, input));

    if (channelMapType == 0)
        inputType = DawInput;
    else
        inputType = input < 2 ? AnalogueInput : DigitalInput;
}

//==============================================================================
juce::String ChannelStripModel::getName() const
{
    // An empty stored name stands for the interface's own name for the input. That name is what is
    // shown and announced, while serialiseSettings saves the empty one.
    return name.isNotEmpty() ? name : interface->getChannelName (input);
}

void ChannelStripModel::setName (const juce::String& newName)
{
    // No more than the strip can show, so whatever is accepted is also saved and read back.
    name = newName.substring (0, maximumNameLength);
    // Announces getName(), not the argument: an empty name announces the default name, and a long
    // one announces its first 16 characters.
    updateParameter (Name, juce::var (name));
}

void ChannelStripModel::setVolumeDB (double dB)
{
    // Clamped to -128 to +6 dB before the nodes are written, so the device and the announcement
    // get the same number.
    volumeDB = enforceVolumeRange (dB);
    setMainMixNodes();
    updateParameter (Volume, volumeDB);
}

void ChannelStripModel::setCue1VolDB (double dB)
{
    cue1VolDB = enforceVolumeRange (dB);
    setCue1MixNodes();
    updateParameter (Cue1Volume, cue1VolDB);
}

void ChannelStripModel::setCue2VolDB (double dB)
{
    cue2VolDB = enforceVolumeRange (dB);
    setCue2MixNodes();
    updateParameter (Cue2Volume, cue2VolDB);
}

void ChannelStripModel::setPan (double newPan)
{
    pan = enforcePanRange (newPan);
    setMainMixNodes();
    updateParameter (Pan, pan);
}

void ChannelStripModel::setCue1Pan (double newPan)
{
    cue1Pan = enforcePanRange (newPan);
    setCue1MixNodes();
    updateParameter (Cue1Pan, cue1Pan);
}

void ChannelStripModel::setCue2Pan (double newPan)
{
    cue2Pan = enforcePanRange (newPan);
    setCue2MixNodes();
    updateParameter (Cue2Pan, cue2Pan);
}

void ChannelStripModel::setCut (bool shouldBeCut)
{
    // Unlike the level setters, an unchanged cut writes nothing and announces nothing.
    if (shouldBeCut == cut)
        return;

    cut = shouldBeCut;
    setMainMixNodes();
    updateParameter (Cut, cut);
}

void ChannelStripModel::setSolo (bool shouldBeSoloed, bool exclusive)
{
    if (shouldBeSoloed == solo)
        return;

    solo = shouldBeSoloed;
    // The interface hears of the solo before the main pair is rewritten. Other inputs are silenced
    // through GlobalSolo, which updateParameter handles.
    interface->setMixerInputSolo (input, solo, exclusive);
    setMainMixNodes();
    updateParameter (Solo, solo);
}

void ChannelStripModel::setMode (Mode newMode)
{
    // An out-of-range mode is dropped silently. A mode change is never announced from here, only
    // through ChannelMode in updateParameter.
    if (! isValidMode (newMode))
        return;

    mode = newMode;

    // Only entering talkback changes the sends; leaving it keeps whatever talkback set.
    if (mode == Talkback)
        setupForTalkback();
}

void ChannelStripModel::setupForTalkback()
{
    setVolumeDB (-128.0);
    setCue1VolDB (0.0);
    setCue2VolDB (0.0);
    setCue1Pan (0.5);
    setCue2Pan (0.5);
}

//==============================================================================
void ChannelStripModel::addListener (Listener* listener)
{
    // A null listener is neither added nor replayed.
    if (listener == nullptr)
        return;

    listeners.add (listener);

    // Nine parameters are replayed. Meter, peak, global solo and mode are not, so a new listener
    // learns those only when they next change.
    const std::pair<Parameters, juce::var> state[] = {
        { Volume, volumeDB },
        { Name, getName() },
        { Solo, solo },
        { Cut, cut },
        { Cue1Volume, cue1VolDB },
        { Cue2Volume, cue2VolDB },
        { Cue1Pan, cue1Pan },
        { Cue2Pan, cue2Pan },
        { Pan, pan },
    };

    for (const auto& [parameter, value] : state)
        listener->parameterChanged (this, parameter, value);
}

void ChannelStripModel::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void ChannelStripModel::sendNotification (unsigned int parameter, const juce::var& value)
{
    listeners.call ([this, parameter, &value] (Listener& l)
                    { l.parameterChanged (this, (Parameters) parameter, value); });
}

void ChannelStripModel::clearAllPeaks()
{
    interface->clearAllPeaks();
}

void ChannelStripModel::updateParameter (unsigned int parameter, juce::var value)
{
    // Stores the clamped level and writes it back into value, so listeners hear the clamped
    // number: a Volume of +10 is stored and announced as +6. A var that is not a double is
    // refused, so an int 0 for a level does nothing.
    const auto storeLevel = [&value] (double& member, double (*enforce) (double))
    {
        if (! value.isDouble())
            return false;

        member = enforce ((double) value);
        value = member;
        return true;
    };

    bool accepted = false;

    // Only GlobalSolo and CueMixNodes write the device here. The level, pan, cut and solo cases
    // only store and announce, which the setters rely on after their own writes and which keeps
    // nodesChangedOnDevice from writing back.
    switch (parameter)
    {
        case Name:
            // Any string is accepted but nothing is stored: the name held, or the default, is what
            // gets announced.
            accepted = value.isString();
            value = getName();
            break;

        case Volume:
            accepted = storeLevel (volumeDB, enforceVolumeRange);
            break;
        case Pan:
            accepted = storeLevel (pan, enforcePanRange);
            break;
        case Cue1Volume:
            accepted = storeLevel (cue1VolDB, enforceVolumeRange);
            break;
        case Cue2Volume:
            accepted = storeLevel (cue2VolDB, enforceVolumeRange);
            break;
        case Cue1Pan:
            accepted = storeLevel (cue1Pan, enforcePanRange);
            break;
        case Cue2Pan:
            accepted = storeLevel (cue2Pan, enforcePanRange);
            break;

        case Cut:
            if ((accepted = value.isBool()))
                cut = value;
            break;
        case Solo:
            if ((accepted = value.isBool()))
                solo = value;
            break;

        case MeterValue:
            if ((accepted = value.isDouble()))
                meterValue = value;
            break;

        case Peak:
            // Peaks are announced, not stored.
            accepted = value.isInt();
            break;

        case GlobalSolo:
            if ((accepted = value.isBool()))
            {
                // This is how soloing one input silences the others in the main mix.
                globalSolo = value;
                setMainMixNodes();
            }
            break;

        case CueMixNodes:
            // Rewrites both cue pairs from the stored values and returns without announcing
            // anything.
            setCue1MixNodes();
            setCue2MixNodes();
            return;

        case ChannelMode:
            // An int outside 0 to 3 is refused. A valid one goes through setMode, which does not
            // announce, so the announcement is made below.
            if (value.isInt() && isValidMode (value))
            {
                accepted = true;
                setMode ((Mode) (int) value);
            }
            break;

        // Unknown parameter numbers are dropped without a notification.
        default:
            return;
    }

    if (accepted)
        sendNotification (parameter, value);
}

//==============================================================================
double ChannelStripModel::enforceVolumeRange (double dB)
{
    // Anything outside -128 to +6 dB is pinned to the nearer end, not refused.
    return juce::jlimit (DecibelConversions::minimumLevelDB, maximumLevelDB, dB);
}

double ChannelStripModel::enforcePanRange (double newPan)
{
    return juce::jlimit (0.0, 1.0, newPan);
}

void ChannelStripModel::calculatePanAttenuation (double panPosition, double& gainL, double& gainR)
{
    // The curve's constant is computed in single precision, as the device's own law is.
    const auto a = (double) (2.0f - 4.0f * std::pow (10.0f, -0.15f));

    // Each side is its own share p times (a·p + 1 - a), with a about -0.83. Pan 0 gives left 1 and
    // right 0, and pan 1 the reverse. Pan 0.5 gives 0.5(1 - a/2) = 10^-0.15 on each side, which is
    // -3 dB.
    gainL = (1.0 - panPosition) * (a * (1.0 - panPosition) + 1.0 - a);
    gainR = panPosition * (a * panPosition + 1.0 - a);
}

void ChannelStripModel::calculateNodeLevels (double levelDB, double panPosition, double& outL, double& outR)
{
    double gainL, gainR;
    calculatePanAttenuation (panPosition, gainL, gainR);

    // A side at the floor stays silent whatever the level: a hard pan must not leak at +6 dB.
    const auto sideLevel = [levelDB] (double gain)
    {
        const auto gainDB = DecibelConversions::gainToDecibels (gain);
        return gainDB <= DecibelConversions::minimumLevelDB ? DecibelConversions::minimumLevelDB
                                                            : enforceVolumeRange (levelDB + gainDB);
    };

    // Example: 0 dB centred gives -3 dB on each side. +6 dB hard left gives +6 dB on the left,
    // while the right, whose gain is 0, stays at -128 instead of 6 - 128 = -122.
    outL = sideLevel (gainL);
    outR = sideLevel (gainR);
}

void ChannelStripModel::calculateLevelAndPan (double outL, double outR, double& levelDB, double& pan)
{
    using DecibelConversions::minimumLevelDB;
    // A level at or below the floor counts as silent.
    const auto leftSilent = outL <= minimumLevelDB, rightSilent = outR <= minimumLevelDB;

    // With both sides silent only the level changes; the pan the caller passed in is kept.
    if (leftSilent && rightSilent)
    {
        levelDB = minimumLevelDB;
        return;
    }

    // One silent side is a hard pan toward the other, and the level is the live side itself, since
    // its gain at a hard pan is 1 (0 dB).
    if (leftSilent || rightSilent)
    {
        pan = leftSilent ? 1.0 : 0.0;
        levelDB = enforceVolumeRange (leftSilent ? outR : outL);
        return;
    }

    // The right side's share of the left grows with the pan: halve the interval to the ratio.
    const auto ratio = std::pow (10.0, (outR - outL) / 20.0);
    // The ratio is gainR / gainL, and that quotient rises with the pan. A midpoint whose quotient
    // falls short moves the low end up; otherwise the high end comes down. Sixty halvings narrow
    // the interval to 2^-60.
    double low = 0.0, high = 1.0;

    for (int step = 0; step < 60; ++step)
    {
        const auto middle = (low + high) / 2.0;
        double gainL, gainR;
        calculatePanAttenuation (middle, gainL, gainR);
        (gainR < ratio * gainL ? low : high) = middle;
    }

    pan = (low + high) / 2.0;
    double gainL, gainR;
    calculatePanAttenuation (pan, gainL, gainR);
    // The level is the left node's level less the left gain. For -3 dB on both sides the ratio is
    // 1, the pan 0.5 and the left gain -3 dB, so the level is 0 dB.
    levelDB = enforceVolumeRange (outL - DecibelConversions::gainToDecibels (gainL));
}

void ChannelStripModel::nodesChangedOnDevice (int pair, double outL, double outR)
{
    // A snapshot of each pair's current level and pan. These seed calculateLevelAndPan, so a pair
    // set silent on both sides keeps its pan.
    const struct
    {
        Parameters level, pan;
        double levelDB, panPosition;
    } pairs[] = { { Volume, Pan, volumeDB, pan }, { Cue1Volume, Cue1Pan, cue1VolDB, cue1Pan }, { Cue2Volume, Cue2Pan, cue2VolDB, cue2Pan } };

    // Pairs other than 0 to 2 are ignored. So is the main pair while setMainMixNodes holds it at
    // the floor, because its floor levels then do not stand for the volume.
    if (pair < 0 || pair > 2 || (pair == 0 && (cut || (globalSolo && ! solo))))
        return;

    auto levelDB = pairs[pair].levelDB, newPan = pairs[pair].panPosition;
    calculateLevelAndPan (outL, outR, levelDB, newPan);
    // updateParameter stores and announces without writing the nodes, so the device's values are
    // not written back to it.
    updateParameter (pairs[pair].level, levelDB);
    updateParameter (pairs[pair].pan, newPan);
}

void ChannelStripModel::writeNodePair (unsigned int leftMix, double levelDB, double nodePan)
{
    double left, right;
    calculateNodeLevels (levelDB, nodePan, left, right);

    // The right node sits at the mix index just above the left one.
    interface->setMixerNode (leftMix, input, left);
    interface->setMixerNode (leftMix + 1, input, right);
}

void ChannelStripModel::setMainMixNodes()
{
    // A cut input, or any input while another is soloed, goes to the floor, centred, in the main
    // mix. The stored volume and pan are untouched and return once neither condition holds.
    if (cut || (globalSolo && ! solo))
        writeNodePair (mainLeft, DecibelConversions::minimumLevelDB, 0.5);
    else
        writeNodePair (mainLeft, volumeDB, pan);
}

void ChannelStripModel::setCue1MixNodes()
{
    writeNodePair (cue1Left, cue1VolDB, cue1Pan);
}

void ChannelStripModel::setCue2MixNodes()
{
    writeNodePair (cue2Left, cue2VolDB, cue2Pan);
}

//==============================================================================
void ChannelStripModel::serialiseSettings (juce::XmlElement* element) const
{
    if (element == nullptr)
        return;

    using namespace SettingsAttributes;
    // Only the stored name is saved, so an input with the default name saves an empty one and
    // keeps following the interface's name after a restore. Solo is not saved.
    element->setAttribute ("input", (int) input);
    element->setAttribute ("name", name);
    setDecimal (*element, "volume", volumeDB);
    setDecimal (*element, "pan", pan);
    setDecimal (*element, "cue1Vol", cue1VolDB);
    setDecimal (*element, "cue1Pan", cue1Pan);
    setDecimal (*element, "cue2Vol", cue2VolDB);
    setDecimal (*element, "cue2Pan", cue2Pan);
    setBool (*element, "cut", cut);
    element->setAttribute ("mode", (int) mode);
}

void ChannelStripModel::restoreSerialisedSettings (juce::XmlElement element)
{
    using namespace SettingsAttributes;
    const auto level = [&element] (const char* name)
    { return getDecimal (element, name, missingLevelDB, DecibelConversions::minimumLevelDB, maximumLevelDB); };
    const auto pan = [&element] (const char* name)
    { return getDecimal (element, name, 0.5, 0.0, 1.0); };

    // The mode is restored first, so the sends read from the file then overwrite the ones
    // talkback's own set-up put in.
    setMode ((Mode) getInt (element, "mode", Mono, Mono, Talkback));
    setName (element.getStringAttribute ("name"));
    // A missing level ends at the floor of -128 dB, and a missing pan at the centre.
    setVolumeDB (level ("volume"));
    setPan (pan ("pan"));
    setCue1VolDB (level ("cue1Vol"));
    setCue1Pan (pan ("cue1Pan"));
    setCue2VolDB (level ("cue2Vol"));
    setCue2Pan (pan ("cue2Pan"));
    // setCut returns early when the flag already matches, so restoring an uncut strip onto an
    // uncut model writes nothing more.
    setCut (element.getBoolAttribute ("cut", false));
}
