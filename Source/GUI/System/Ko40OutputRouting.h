#pragma once

#include "GUI/ScreenArtwork.h"
#include "GUI/Widgets/ImageButtons.h"
#include "Model/RoutingModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

/** One row of source buttons: main speakers, alternate speakers, cue A, cue B and direct. A mono
    row offers only the last three, because the speaker feeds cannot be split. */
class Ko40OutputRoutingComponent : public juce::Component,
                                   public Ko40OutputRoutingComponentImages,
                                   public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void routingStateChanged (Ko40OutputRoutingComponent* row) = 0;
    };

    Ko40OutputRoutingComponent (const juce::String& name, RoutingModel::Mode mode);
    ~Ko40OutputRoutingComponent() override;

    /** The first source whose button is on, or direct when none is. */
    RoutingModel::Source getValue() const;
    /** Switches that source's button on without notification; other values change nothing. */
    void setValue (RoutingModel::Source source);
    /** The row's name, shown upper-cased. */
    void setOutputString (const juce::String& name);

    RoutingModel::Mode getMode() const { return mode; }
    juce::Button& getSourceButton (int source) { return *sourceButtons[(size_t) source]; }
    juce::Label& getNameLabel() { return nameLabel; }

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

private:
    const RoutingModel::Mode mode;
    juce::ListenerList<Listener> listeners;
    juce::Image lines, monoLines, numberBar;
    std::array<std::unique_ptr<RadioButton>, 5> sourceButtons;
    juce::Label nameLabel { "Output Label", "1 + 2" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ko40OutputRoutingComponent)
};

/** The short stub between a mode button and its row. */
class MatrixSmallLineComponent : public juce::Component, public MatrixSmallLineComponentImages
{
public:
    MatrixSmallLineComponent();
    void paint (juce::Graphics&) override;

private:
    juce::Image line;
};

/** The bar that joins the names of a mono pair's two rows; a shorter component shows its top part. */
class OutputLinkLineComponent : public juce::Component, public OutputLinkLineComponentImages
{
public:
    OutputLinkLineComponent();
    void paint (juce::Graphics&) override;

private:
    juce::Image bar;
};

/** The headphone symbol with its line to the headphone row. */
class PhonesIconComponent : public juce::Component, public PhonesIconComponentImages
{
public:
    PhonesIconComponent();
    void paint (juce::Graphics&) override;

private:
    juce::Image symbol, line;
};

/** What the output pairs play, each in stereo (one row) or as two mono outputs (two rows joined by
    a bar). Switching a pair's mode slides the rows below it over one second. Shared by the analogue
    and digital panels; the pair's rows are built by the panel. */
class OutputRoutingPanel : public juce::Component,
                           public juce::Button::Listener,
                           public juce::ChangeListener,
                           public Ko40OutputRoutingComponent::Listener,
                           public RoutingModel::Listener
{
public:
    ~OutputRoutingPanel() override;

    int getNumPairs() const { return (int) pairs.size(); }
    Ko40OutputRoutingComponent& getStereoRow (int pair) { return *pairs[(size_t) pair].stereoRow; }
    /** Output 0 is the left output of the first pair, 1 its right output, and so on. */
    Ko40OutputRoutingComponent& getMonoRow (int output) { return output % 2 == 0 ? *pairs[(size_t) output / 2].leftRow : *pairs[(size_t) output / 2].rightRow; }
    OutputModeButton& getModeButton (int pair) { return *pairs[(size_t) pair].modeButton; }
    MatrixSmallLineComponent& getStub (int pair) { return *pairs[(size_t) pair].stub; }
    OutputLinkLineComponent& getLinkBar (int pair) { return *pairs[(size_t) pair].linkBar; }
    juce::ComponentAnimator& getAnimator() { return animator; }

    /** Sets the pair's model to that mode, keeping its sources where it can, and slides the rows. */
    void setOutputMode (int pair, RoutingModel::Mode mode);

    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void routingStateChanged (Ko40OutputRoutingComponent* row) override;
    void routingChanged (RoutingModel* model) override;

protected:
    enum Animate
    {
        atOnce = 0,
        animated = 1
    };

    struct Pair
    {
        RoutingModel* model = nullptr;
        std::unique_ptr<Ko40OutputRoutingComponent> stereoRow, leftRow, rightRow;
        std::unique_ptr<OutputModeButton> modeButton;
        std::unique_ptr<MatrixSmallLineComponent> stub;
        std::unique_ptr<OutputLinkLineComponent> linkBar;
        juce::Rectangle<int> stereoRowInit, modeButtonInit, stubInit, linkBarInit;
        juce::Rectangle<int> stereoRowTarget, leftRowTarget, rightRowTarget, modeButtonTarget, stubTarget, linkBarTarget;
        RoutingModel::Mode shownMode = RoutingModel::Stereo;
    };

    /** The link bars grow live in the analogue panel and through a picture in the digital one. */
    explicit OutputRoutingPanel (bool linkBarsLive);

    /** Builds a pair's rows, button, stub and bar at their first places. `first` numbers its outputs. */
    void addPair (RoutingModel* model, int first, int y);
    /** Registers with the models, sets the rows from them and places everything at once. */
    void start();

    /** The rows below the mode pairs (the headphones) move down by `offset`. */
    virtual void layOutBelow (int offset) { juce::ignoreUnused (offset); }
    virtual void moveBelow (Animate) {}
    /** A model or a row that is not one of the mode pairs' (the headphones). */
    virtual void modelChangedBelow (RoutingModel*) {}
    virtual void rowClickedBelow (Ko40OutputRoutingComponent*) {}

    void moveComponent (juce::Component& component, juce::Rectangle<int> target, Animate animate, bool useProxy = true);
    void setRowsFromModel (Pair& pair);

    std::vector<Pair> pairs;

private:
    void displayRouting();
    void moveComponents (Animate animate);
    void hideComponents();
    /** Lays the rows out again when the pair's model has a mode other than the one shown. */
    void showModelMode (Pair& pair);
    void finishAnimations();

    const bool linkBarsLive;
    juce::ComponentAnimator animator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputRoutingPanel)
};

/** Analogue outputs 1 + 2 and 3 + 4, and 5 + 6, which feeds the headphones and is always stereo. */
class Ko40AnalogueOutputRouting : public OutputRoutingPanel
{
public:
    Ko40AnalogueOutputRouting (RoutingModel* pair12, RoutingModel* pair34, RoutingModel* pair56);
    ~Ko40AnalogueOutputRouting() override;

    void setOutput12Mode (RoutingModel::Mode mode) { setOutputMode (0, mode); }
    void setOutput34Mode (RoutingModel::Mode mode) { setOutputMode (1, mode); }

    Ko40OutputRoutingComponent& getHeadphoneRow() { return headphoneRow; }
    PhonesIconComponent& getPhonesIcon() { return phonesIcon; }

    static constexpr int width = 330, height = 145;

protected:
    void layOutBelow (int offset) override;
    void moveBelow (Animate) override;
    void modelChangedBelow (RoutingModel*) override;
    void rowClickedBelow (Ko40OutputRoutingComponent*) override;

private:
    RoutingModel* headphones;
    Ko40OutputRoutingComponent headphoneRow { "5 + 6", RoutingModel::Stereo };
    PhonesIconComponent phonesIcon;
    juce::Rectangle<int> headphoneRowTarget, phonesIconTarget;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ko40AnalogueOutputRouting)
};

/** Digital outputs 1 + 2 to 7 + 8. */
class Ko40DigitalOutputRouting : public OutputRoutingPanel
{
public:
    Ko40DigitalOutputRouting (RoutingModel* pair12, RoutingModel* pair34, RoutingModel* pair56, RoutingModel* pair78);

    static constexpr int width = 330, height = 240;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ko40DigitalOutputRouting)
};

/** The analogue panel's fixed places. */
namespace AnalogueRoutingBounds
{
const juce::Rectangle<int> output12RoutingComponentInitBounds { 75, 0, 255, 25 };
const juce::Rectangle<int> output12ModeButtonInitBounds { 0, 0, 60, 25 };
const juce::Rectangle<int> output34RoutingComponentInitBounds { 75, 30, 255, 25 };
const juce::Rectangle<int> output34ModeButtonInitBounds { 0, 30, 60, 25 };
const juce::Rectangle<int> output56RoutingComponentInitBounds { 75, 60, 255, 25 };
const juce::Rectangle<int> phonesIconComponentInitBounds { 20, 61, 54, 24 };
const juce::Rectangle<int> output12ShortLineInitBounds { 58, 9, 14, 6 };
const juce::Rectangle<int> output34ShortLineInitBounds { 58, 39, 14, 6 };
const juce::Rectangle<int> output12LinkLineInitBounds { 93, 13, 14, 0 };
const juce::Rectangle<int> output34LinkLineInitBounds { 93, 43, 14, 0 };
} // namespace AnalogueRoutingBounds
