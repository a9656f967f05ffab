#pragma once

#include "ChannelStripModel.h"
#include "MonitorControllerModel.h"
#include "RoutingModel.h"
#include "SystemModel.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <vector>

class HalvornInterface;

/** The user's changes to one connected Ko40, as steps that can be undone and redone.

    It watches the models: a change made from the panel joins the step being gathered, which is
    closed once no mouse button is held and the message loop is idle, so a whole drag, a click or
    a preset load is one step. Changes the device reports itself (its own buttons, the clock) and
    changes made by undoing or redoing are not steps. Undoing a step sets each control it recorded
    back through the model's setter, but only where the control still holds what the step left:
    a control changed from elsewhere since is left alone, and a step that would change nothing
    at all is passed over. Changes made from outside the panel (OutsideChange) are not steps
    either: what they leave is where the next step starts. */
class ChangeHistory : private ChannelStripModel::Listener,
                      private MonitorControllerModel::Listener,
                      private SystemModel::Listener,
                      private RoutingModel::Listener,
                      private juce::MouseListener,
                      private juce::AsyncUpdater
{
public:
    /** Start it once the connection's set-up is in: what the models hold then is not a step. */
    explicit ChangeHistory (HalvornInterface& interface);
    ~ChangeHistory() override;

    /** Names the step that the changes made while it exists belong to ("Load Preset “Drums”"). */
    class NamedStep
    {
    public:
        explicit NamedStep (const juce::String& name);
        ~NamedStep();

    private:
        juce::String previous;
        JUCE_DECLARE_NON_COPYABLE (NamedStep)
    };

    /** While one exists, the models' changes come from outside the panel (a remote client):
        like the Ko40's own buttons, they are not steps. When the last one ends, every history
        takes what the models hold as its new starting point, links included (which the models
        store without a word), so nothing of it joins or renames a step. */
    class OutsideChange
    {
    public:
        OutsideChange();
        ~OutsideChange();

    private:
        JUCE_DECLARE_NON_COPYABLE (OutsideChange)
    };

    /** What Undo would put back, as the menu names it ("Mic 1 Fader"); empty when nothing. */
    juce::String getUndoName() const;
    juce::String getRedoName() const;
    bool canUndo() const { return getUndoName().isNotEmpty(); }
    bool canRedo() const { return getRedoName().isNotEmpty(); }

    /** Undoes the latest step that still changes something; false when there is none. */
    bool undo();
    bool redo();

    /** Closes the step being gathered now, as the idle message loop would. */
    void closeStep();

    /** Told when the steps change, so that menus and commands follow. */
    juce::ChangeBroadcaster& getChangeBroadcaster() { return undoManager; }

    /** How many steps are kept, at the least. */
    static constexpr int minimumSteps = 100;

private:
    struct Control
    {
        juce::String name;
        std::function<juce::var()> get;
        std::function<void (const juce::var&)> set;
    };

    struct Change
    {
        juce::String key;
        juce::var before, after;
    };

    class Step;

    void addControls();
    void addControl (const juce::String& key, const juce::String& name, std::function<juce::var()> get, std::function<void (const juce::var&)> set);
    void controlChanged (const juce::String& key);
    /** Gathers links made from the panel since the last look; the models store them silently. */
    void gatherLinks();
    /** What the models hold now is what the next step starts from. */
    void startFromHere();
    bool isFromOutsidePanel() const;
    /** Sets each control that holds `from` to `to`; whether any was set. */
    bool apply (const std::vector<Change>& changes, bool backwards, bool dryRun);
    juce::String nameOf (const std::vector<Change>& changes) const;

    void parameterChanged (ChannelStripModel*, ChannelStripModel::Parameters, const juce::var&) override;
    void parameterChanged (MonitorControllerModel::Parameter, const juce::var&) override;
    void parameterChanged (SystemModel::Parameter) override;
    void routingChanged (RoutingModel*) override;
    void mouseUp (const juce::MouseEvent&) override;
    void handleAsyncUpdate() override;

    HalvornInterface& interface;
    std::map<juce::String, Control> controls;
    std::map<juce::String, juce::var> known;
    std::vector<Change> gathering;
    juce::String gatheringName;
    bool applying = false, applied = false, closing = false;

    // The steps alive in the undo manager, oldest first: each knows whether it is done.
    std::vector<Step*> steps;
    juce::UndoManager undoManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChangeHistory)
};
