/*
 * Records the user's edits to the mixer models as undo steps and replays them through a
 * juce::UndoManager. Every control is a string key with a getter and a setter. Model notifications
 * reach controlChanged, which compares the value with the last one known and gathers the
 * difference into an open step. An async update closes that step once no mouse button is held.
 * Changes made while applying a step, while an OutsideChange lives, or while a model reports the
 * device only update the known values. A NamedStep gives what happens under it one step of its own
 * with that name.
 */
#include "ChangeHistory.h"

#include "USB/HalvornInterface.h"

namespace
{
// Name of the innermost live NamedStep, empty when there is none. It lives at file scope, so every
// history sees the same name.
juce::String namedStepInProgress;
// Count of live OutsideChange objects. They may nest; only the first to open and the last to close
// do any work.
int outsideChangesInProgress = 0;
// Every history alive, each told when an outside change ends.
std::vector<ChangeHistory*> histories;

// Pair n uses the routing model of destination 2n, so the seven pairs reach destinations 0 to 12.
constexpr int numOutputPairs = 7;

/** A routing as one comparable value: its mode and both sources. */
juce::var routingValue (const RoutingModel& routing)
{
    // Mode, left source and right source become space-separated integers; for example, 1, 3 and 4
    // give "1 3 4". Two routings therefore compare equal exactly when all three match.
    return juce::String ((int) routing.getMode()) + " " + juce::String ((int) routing.getLeftSource()) + " " + juce::String ((int) routing.getRightSource());
}

void setRouting (RoutingModel& routing, const juce::var& value)
{
    // A value that does not split into exactly three tokens is ignored. A stereo mode sets only
    // the left source; any other mode sets both sources.
    const auto parts = juce::StringArray::fromTokens (value.toString(), false);
    if (parts.size() != 3)
        return;

    const auto left = (RoutingModel::Source) parts[1].getIntValue();
    if (parts[0].getIntValue() == RoutingModel::Stereo)
        routing.setSource (left);
    else
        routing.setSource (left, (RoutingModel::Source) parts[2].getIntValue());
}

// For example, input 2 and "pan" give "channel 2 pan". nameOf parses keys in this form back into
// an input index.
juce::String channelKey (unsigned int input, const char* control) { return "channel " + juce::String (input) + " " + control; }

/** A control that is one getter and one setter of a model, its value a bool, an int or a double. */
template <typename Model, typename Value>
std::pair<std::function<juce::var()>, std::function<void (const juce::var&)>> memberPair (Model* model, Value (Model::*get)() const, void (Model::*set) (Value))
{
    // Both lambdas hold the raw model pointer. The setter casts the var to the type the getter
    // returns.
    return { [model, get]
             { return juce::var ((model->*get)()); },
             [model, set] (const juce::var& v)
             { (model->*set) (static_cast<Value> (v)); } };
}
} // namespace

//==============================================================================
class ChangeHistory::Step : public juce::UndoableAction
{
public:
    // Each step adds itself to its history's steps in creation order and removes itself when
    // deleted. steps therefore holds exactly the live steps, oldest first.
    Step (ChangeHistory& h, std::vector<Change> c)
        : history (h)
        , changes (std::move (c))
    {
        history.steps.push_back (this);
    }

    ~Step() override
    {
        auto& steps = history.steps;
        steps.erase (std::remove (steps.begin(), steps.end(), this), steps.end());
    }

    // Performed when it is first recorded, when nothing needs setting.
    bool perform() override
    {
        // On first recording, the controls already hold the after values, so applied ends false.
        // On a redo, every control still at its before value is set.
        history.applied = history.apply (changes, false, false);
        done = true;
        return true;
    }

    bool undo() override
    {
        // applied tells ChangeHistory::undo whether any control actually moved.
        history.applied = history.apply (changes, true, false);
        done = false;
        return true;
    }

    // One unit per change, so the constructor's storage limit counts controls rather than steps.
    int getSizeInUnits() override { return (int) changes.size(); }

    // A dry run in the direction this step would go next: backwards while done, forwards while
    // undone.
    bool wouldChange() const { return history.apply (changes, done, true); }

    ChangeHistory& history;
    const std::vector<Change> changes;
    juce::String name;
    bool done = false;
    // Undone, then left behind by a new step: the undo manager keeps it aside, never to redo.
    bool abandoned = false;
};

//==============================================================================
ChangeHistory::NamedStep::NamedStep (const juce::String& name)
    : previous (std::exchange (namedStepInProgress, name))
{
}

ChangeHistory::NamedStep::~NamedStep()
{
    // Restores the outer name, so nested named steps unwind correctly.
    namedStepInProgress = previous;
}

ChangeHistory::OutsideChange::OutsideChange()
{
    // A link the user clicked just before is the user's, not part of what comes now.
    if (outsideChangesInProgress == 0)
        for (auto* history : histories)
            history->gatherLinks();

    // The count rises only after the links are gathered, so the scan's changes are still recorded
    // as the user's.
    ++outsideChangesInProgress;
}

ChangeHistory::OutsideChange::~OutsideChange()
{
    // When the last outside change ends, every history takes the current values as known, so
    // nothing that came from outside becomes a step.
    if (--outsideChangesInProgress == 0)
        for (auto* history : histories)
            history->startFromHere();
}

//==============================================================================
ChangeHistory::ChangeHistory (HalvornInterface& i)
    : interface (i)
{
    // Steps of a whole preset load count one unit per control.
    undoManager.setMaxNumberOfStoredUnits (minimumSteps * 200, minimumSteps);

    // The controls must exist before startFromHere takes the baseline that first changes are
    // compared against. Listening starts only after that.
    addControls();
    startFromHere();

    for (int input = 0; input < interface.getNumChannels(); ++input)
        interface.getChannelModel ((unsigned int) input)->addListener (this);
    interface.getMonitorControllerModel()->addListener (this);
    interface.getSystemModel()->addListener (this);
    for (int pair = 0; pair < numOutputPairs; ++pair)
        interface.getSystemModel()->getRoutingModel ((HalvornInterface::OUTPUT_DESTINATION) (pair * 2))->addListener (this);

    // Registered last, so an OutsideChange reaches this history only once it is fully built.
    histories.push_back (this);
}

ChangeHistory::~ChangeHistory()
{
    // Leaving histories first keeps any OutsideChange from reaching a history being torn down.
    histories.erase (std::remove (histories.begin(), histories.end(), this), histories.end());
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    cancelPendingUpdate();

    for (int pair = 0; pair < numOutputPairs; ++pair)
        interface.getSystemModel()->getRoutingModel ((HalvornInterface::OUTPUT_DESTINATION) (pair * 2))->removeListener (this);
    interface.getSystemModel()->removeListener (this);
    interface.getMonitorControllerModel()->removeListener (this);
    for (int input = 0; input < interface.getNumChannels(); ++input)
        interface.getChannelModel ((unsigned int) input)->removeListener (this);
}

// A second registration under the same key replaces the first.
void ChangeHistory::addControl (const juce::String& key, const juce::String& name, std::function<juce::var()> get, std::function<void (const juce::var&)> set)
{
    controls[key] = { name, std::move (get), std::move (set) };
}

void ChangeHistory::addControls()
{
    for (unsigned int input = 0; input < (unsigned int) interface.getNumChannels(); ++input)
    {
        auto* c = interface.getChannelModel (input);
        const auto member = [&] (const char* key, const char* name, auto get, auto set)
        {
            auto [getter, setter] = memberPair (c, get, set);
            addControl (channelKey (input, key), name, std::move (getter), std::move (setter));
        };
        member ("volume", "Fader", &ChannelStripModel::getVolumeDB, &ChannelStripModel::setVolumeDB);
        member ("pan", "Pan", &ChannelStripModel::getPan, &ChannelStripModel::setPan);
        member ("cue1", "Cue A Level", &ChannelStripModel::getCue1VolDB, &ChannelStripModel::setCue1VolDB);
        member ("cue2", "Cue B Level", &ChannelStripModel::getCue2VolDB, &ChannelStripModel::setCue2VolDB);
        member ("cue1pan", "Cue A Pan", &ChannelStripModel::getCue1Pan, &ChannelStripModel::setCue1Pan);
        member ("cue2pan", "Cue B Pan", &ChannelStripModel::getCue2Pan, &ChannelStripModel::setCue2Pan);
        member ("cut", "Mute", &ChannelStripModel::getCut, &ChannelStripModel::setCut);
        // setSolo is called with a second argument of false, and the name passes through the var
        // as a string.
        addControl (
            channelKey (input, "solo"), "Solo", [c]
            { return c->getSolo(); },
            [c] (const juce::var& v)
            { c->setSolo ((bool) v, false); });
        addControl (
            channelKey (input, "name"), "Name", [c]
            { return c->getName(); },
            [c] (const juce::var& v)
            { c->setName (v.toString()); });
        // The link of a pair: its strip container follows the announcement. A talkback input's
        // mode is the talkback input's own to set.
        addControl (
            channelKey (input, "mode"), "Link", [c]
            { return (int) c->getMode(); },
            [c] (const juce::var& v)
            {
                        // Nothing is set when either the recorded mode or the current mode is
                        // Talkback, so undo and redo never move a channel into or out of talkback.
                        if ((int) v != ChannelStripModel::Talkback && c->getMode() != ChannelStripModel::Talkback)
                            c->updateParameter (ChannelStripModel::ChannelMode, (int) v); });
    }

    auto* m = interface.getMonitorControllerModel();
    using M = MonitorControllerModel;
    const auto monitor = [&] (const char* key, const char* name, auto get, auto set)
    {
        auto [getter, setter] = memberPair (m, get, set);
        addControl (key, name, std::move (getter), std::move (setter));
    };
    monitor ("monitor cut", "Monitor Mute", &M::getCut, &M::setCut);
    monitor ("monitor dim", "Dim", &M::getDim, &M::setDim);
    monitor ("monitor mono", "Mono", &M::getMono, &M::setMono);
    monitor ("monitor polarity", "Polarity", &M::getPolarity, &M::setPolarity);
    monitor ("monitor talkback", "Talkback", &M::getTalkback, &M::setTalkback);
    monitor ("monitor volume", "Main Level", &M::getVolume, &M::setVolume);
    monitor ("monitor dim level", "Dim Level", &M::getDimAttenuation, &M::setDimAttenuation);
    monitor ("monitor cue1", "Cue A Master", &M::getCue1Volume, &M::setCue1Volume);
    monitor ("monitor cue2", "Cue B Master", &M::getCue2Volume, &M::setCue2Volume);
    monitor ("monitor trim", "Alternate Speaker Trim", &M::getAltMonTrim, &M::setAltMonTrim);
    monitor ("monitor output", "Alternate Speakers", &M::getMonitorOutput, &M::setMonitorOutput);
    monitor ("monitor talkback input", "Talkback Input", &M::getTalkbackInput, &M::setTalkbackInput);
    monitor ("monitor mono mode", "Mono Mode", &M::getMonoMode, &M::setMonoMode);

    // The key and the display name use the enumerator's value plus one. They match the "monitor
    // f1" to "monitor f3" keys that parameterChanged reports when F1 to F3 are 0 to 2.
    for (auto key : { M::F1, M::F2, M::F3 })
        addControl (
            "monitor f" + juce::String ((int) key + 1), "F" + juce::String ((int) key + 1) + " Key", [m, key]
            { return m->getFunctionKeyModes (key); },
            [m, key] (const juce::var& v)
            { m->setFunctionKeyModes (key, (int) v); });

    addControl (
        "monitor cue1 solo", "Cue A Solo", [m]
        { return m->getCue1Solo(); },
        [m] (const juce::var& v)
        { m->setCue1Solo ((bool) v, false); });
    addControl (
        "monitor cue2 solo", "Cue B Solo", [m]
        { return m->getCue2Solo(); },
        [m] (const juce::var& v)
        { m->setCue2Solo ((bool) v, false); });

    auto* s = interface.getSystemModel();
    addControl (
        "optical input", "Optical Input", [s]
        { return s->getOpticalInputMode(); },
        [s] (const juce::var& v)
        { s->setOpticalInputMode ((int) v); });
    addControl (
        "optical output", "Optical Output", [s]
        { return s->getOpticalOutputMode(); },
        [s] (const juce::var& v)
        { s->setOpticalOutputMode ((int) v); });

    // A change of the mode or of either source is one change of this pair's key.
    for (int pair = 0; pair < numOutputPairs; ++pair)
    {
        auto* r = s->getRoutingModel ((HalvornInterface::OUTPUT_DESTINATION) (pair * 2));
        addControl (
            "routing " + juce::String (pair), "Output Routing", [r]
            { return routingValue (*r); },
            [r] (const juce::var& v)
            { setRouting (*r, v); });
    }
}

//==============================================================================
bool ChangeHistory::isFromOutsidePanel() const
{
    // This check covers every key, so channel and routing changes are absorbed too while the
    // monitor or system model is reporting the device.
    return outsideChangesInProgress > 0 || interface.getMonitorControllerModel()->isReportingDevice() || interface.getSystemModel()->isReportingDevice();
}

void ChangeHistory::controlChanged (const juce::String& key)
{
    // Unregistered keys stop here, which guarantees controls.at later finds every gathered key.
    const auto it = controls.find (key);
    if (it == controls.end())
        return;

    const auto value = it->second.get();
    auto& last = known[key];
    // A repeated notification of an unchanged value records nothing.
    if (value == last)
        return;

    // known is updated before the checks below, so a value set by undo, redo or the device becomes
    // the new baseline instead of a change.
    const auto before = std::exchange (last, value);
    if (applying || isFromOutsidePanel())
        return;

    // A named step (a load) starts afresh.
    if (! closing && namedStepInProgress.isNotEmpty() && gatheringName != namedStepInProgress)
        closeStep();

    // A control changed again inside the open step keeps its first before and takes the latest
    // after. A fader dragged from -10 through -8 to -5 becomes one change from -10 to -5.
    const auto change = std::find_if (gathering.begin(), gathering.end(), [&key] (const Change& c)
                                      { return c.key == key; });
    if (change == gathering.end())
        gathering.push_back ({ key, before, value });
    else
        change->after = value;

    // The open step takes the name of the first named step that reaches it. Without one, closeStep
    // names it from its changes.
    if (gatheringName.isEmpty())
        gatheringName = namedStepInProgress;

    // The button that ends a drag is waited for only while a step is open: JUCE polls the mouse
    // ten times a second for as long as any listener of the whole desktop is registered.
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    // The step closes on the next update. If a mouse button is still down then, mouseUp triggers
    // the check again.
    triggerAsyncUpdate();
}

// Unlisted parameters return at default. The model is matched to its input by pointer.
void ChangeHistory::parameterChanged (ChannelStripModel* model, ChannelStripModel::Parameters parameter, const juce::var&)
{
    const char* control = nullptr;
    switch (parameter)
    {
        case ChannelStripModel::Name:
            control = "name";
            break;
        case ChannelStripModel::Volume:
            control = "volume";
            break;
        case ChannelStripModel::Cut:
            control = "cut";
            break;
        case ChannelStripModel::Solo:
            control = "solo";
            break;
        case ChannelStripModel::Pan:
            control = "pan";
            break;
        case ChannelStripModel::Cue1Volume:
            control = "cue1";
            break;
        case ChannelStripModel::Cue2Volume:
            control = "cue2";
            break;
        case ChannelStripModel::Cue1Pan:
            control = "cue1pan";
            break;
        case ChannelStripModel::Cue2Pan:
            control = "cue2pan";
            break;
        case ChannelStripModel::ChannelMode:
            control = "mode";
            break;
        default:
            return;
    }

    for (int input = 0; input < interface.getNumChannels(); ++input)
        if (interface.getChannelModel ((unsigned int) input) == model)
            controlChanged (channelKey ((unsigned int) input, control));
}

// Unlisted monitor parameters are ignored.
void ChangeHistory::parameterChanged (MonitorControllerModel::Parameter parameter, const juce::var&)
{
    using M = MonitorControllerModel;
    switch (parameter)
    {
        case M::MonitorCut:
            controlChanged ("monitor cut");
            break;
        case M::Dim:
            controlChanged ("monitor dim");
            break;
        case M::MonoSum:
            controlChanged ("monitor mono");
            break;
        case M::Polarity:
            controlChanged ("monitor polarity");
            break;
        case M::TalkbackOn:
            controlChanged ("monitor talkback");
            break;
        case M::MainVolume:
            controlChanged ("monitor volume");
            break;
        case M::DimAttenuation:
            controlChanged ("monitor dim level");
            break;
        case M::Cue1Level:
            controlChanged ("monitor cue1");
            break;
        case M::Cue2Level:
            controlChanged ("monitor cue2");
            break;
        case M::AltMonTrim:
            controlChanged ("monitor trim");
            break;
        case M::MonitorOutput:
            controlChanged ("monitor output");
            break;
        case M::TalkbackInput:
            controlChanged ("monitor talkback input");
            break;
        case M::MonoMode:
            controlChanged ("monitor mono mode");
            break;
        case M::F1Mode:
            controlChanged ("monitor f1");
            break;
        case M::F2Mode:
            controlChanged ("monitor f2");
            break;
        case M::F3Mode:
            controlChanged ("monitor f3");
            break;
        case M::Cue1Solo:
            controlChanged ("monitor cue1 solo");
            break;
        case M::Cue2Solo:
            controlChanged ("monitor cue2 solo");
            break;
        default:
            break;
    }
}

void ChangeHistory::parameterChanged (SystemModel::Parameter parameter)
{
    if (parameter == SystemModel::OpticalInputMode)
        controlChanged ("optical input");
    else if (parameter == SystemModel::OpticalOutputMode)
        controlChanged ("optical output");
}

// Compares this pointer with the routing models of destinations 0, 2, … 12.
void ChangeHistory::routingChanged (RoutingModel* model)
{
    for (int pair = 0; pair < numOutputPairs; ++pair)
        if (interface.getSystemModel()->getRoutingModel ((HalvornInterface::OUTPUT_DESTINATION) (pair * 2)) == model)
            controlChanged ("routing " + juce::String (pair));
}

void ChangeHistory::mouseUp (const juce::MouseEvent&)
{
    // A click may have linked a pair, which the models store without a word.
    triggerAsyncUpdate();
}

void ChangeHistory::handleAsyncUpdate()
{
    // A drag goes on until the button is let go.
    if (juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown())
        return;

    closeStep();
}

void ChangeHistory::gatherLinks()
{
    // closing keeps controlChanged from closing the step in the middle of this scan. Every
    // channel's mode is read because the models store a link without announcing it.
    const juce::ScopedValueSetter<bool> scanning (closing, true);
    for (int input = 0; input < interface.getNumChannels(); ++input)
        controlChanged (channelKey ((unsigned int) input, "mode"));
}

void ChangeHistory::startFromHere()
{
    // Overwrites every known value, which drops any difference not yet gathered; what is already
    // gathered stays.
    for (const auto& [key, control] : controls)
        known[key] = control.get();
}

void ChangeHistory::closeStep()
{
    // The listener is removed before gatherLinks. If the scan finds a link, controlChanged adds it
    // back and triggers an update, which then finds nothing and removes it again.
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    gatherLinks();

    auto changes = std::exchange (gathering, {});
    const auto name = std::exchange (gatheringName, {});
    // A change that ended where it started, such as a toggle clicked twice, is dropped. A step
    // with no changes left is never recorded.
    changes.erase (std::remove_if (changes.begin(), changes.end(), [] (const Change& c)
                                   { return c.before == c.after; }),
                   changes.end());
    if (changes.empty())
        return;

    // Every step undone at this point is marked abandoned, so the undo and redo names pass over it
    // from now on.
    for (auto* undone : steps)
        undone->abandoned = undone->abandoned || ! undone->done;

    auto step = std::make_unique<Step> (*this, std::move (changes));
    step->name = name.isNotEmpty() ? name : nameOf (step->changes);
    const auto stepName = step->name;
    undoManager.beginNewTransaction (stepName);
    // The undo manager owns the step from here; its perform call marks it done.
    undoManager.perform (step.release());
}

juce::String ChangeHistory::nameOf (const std::vector<Change>& changes) const
{
    // Named by the first control the change reached (a link before the settings it brings);
    // an input by the name it had.
    const auto link = std::find_if (changes.begin(), changes.end(), [] (const Change& c)
                                    { return c.key.endsWith (" mode"); });
    // Uses the first change whose key ends in " mode", or else the first change.
    const auto& first = link != changes.end() ? *link : changes.front();
    const auto& controlName = controls.at (first.key).name;

    if (! first.key.startsWith ("channel "))
        return controlName;

    // The index is the number after "channel ". Renaming input 3 from Kick to Snare gives "Kick
    // Name", while a fader change afterwards gives "Snare Fader".
    const auto input = (unsigned int) first.key.fromFirstOccurrenceOf ("channel ", false, false).getIntValue();
    const auto channelName = first.key.endsWith (" name") ? first.before.toString() : interface.getChannelModel (input)->getName();
    return channelName + " " + controlName;
}

//==============================================================================
bool ChangeHistory::apply (const std::vector<Change>& changes, bool backwards, bool dryRun)
{
    // applying makes the notifications these sets cause update known without being recorded. It is
    // also set during dry runs.
    const juce::ScopedValueSetter<bool> setting (applying, true);
    bool any = false;

    const auto applyOne = [&] (const Change& change)
    {
        const auto& from = backwards ? change.after : change.before;
        const auto& to = backwards ? change.before : change.after;
        const auto& control = controls.at (change.key);

        // A control changed from elsewhere since the step is left as it is.
        if (control.get() != from)
            return;

        // Every change whose control still holds its from value sets any; only a real run sets the
        // to value.
        any = true;
        if (! dryRun)
            control.set (to);
    };

    // Undo walks the changes in reverse order, so settings recorded after a link are restored
    // before the link itself.
    if (backwards)
        std::for_each (changes.rbegin(), changes.rend(), applyOne);
    else
        std::for_each (changes.begin(), changes.end(), applyOne);

    // What followed from it (a strip container realigning its pair's modes, which the models
    // store without a word) is part of the undo, not a step of its own.
    if (! dryRun)
        startFromHere();

    // undo and redo use this result to skip steps that would now change nothing.
    return any;
}

juce::String ChangeHistory::getUndoName() const
{
    // Searches from the newest step for the one undo will actually reach: done, not abandoned, and
    // still able to change something.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if ((*it)->done && ! (*it)->abandoned && (*it)->wouldChange())
            return (*it)->name;
    return {};
}

juce::String ChangeHistory::getRedoName() const
{
    // The oldest step that is not done, not abandoned and still able to change something is the
    // one redo reaches first.
    for (auto* step : steps)
        if (! step->done && ! step->abandoned && step->wouldChange())
            return step->name;
    return {};
}

bool ChangeHistory::undo()
{
    // An open gathering is closed first, so undo reverts even an edit whose update has not yet
    // run.
    closeStep();

    // Steps that would change nothing are passed over on the way.
    while (undoManager.canUndo())
    {
        // Step::undo sets applied. A step whose controls have all changed elsewhere is passed
        // silently, and the loop moves on to the next.
        applied = false;
        undoManager.undo();
        if (applied)
            return true;
    }
    return false;
}

bool ChangeHistory::redo()
{
    closeStep();

    // Like undo, redo passes over steps whose forward changes no longer apply.
    while (undoManager.canRedo())
    {
        applied = false;
        undoManager.redo();
        if (applied)
            return true;
    }
    return false;
}
