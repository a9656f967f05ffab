/*
 * Builds the output routing panels. Each output or output pair gets a row of radio buttons, one
 * per routing source, and a row reports its choice to listeners when a button turns on.
 * OutputRoutingPanel gives each RoutingModel a stereo row, two mono rows, a mode button, a stub
 * line and a link bar. Model changes reach the rows through routingChanged, and row clicks reach
 * the model through routingStateChanged. A mode change recomputes every target rectangle in
 * displayRouting, then slides components there with a ComponentAnimator. Leftover rows are hidden
 * only once the animation stops. Subclasses add everything below the pairs through the Below
 * hooks. They must size the panel, add all pairs and then call start().
 */
#include "Ko40OutputRouting.h"

#include "GUI/ScaledImages.h"

namespace
{
juce::Image imageFrom (const char* data, int size)
{
    return ScaledImages::picture (data, size);
}

// rowHeight is the height of every row box. rowPitch is the step down that each mono pair adds,
// and also the spacing between digital pairs.
constexpr int rowHeight = 25;
constexpr int rowPitch = 30;
// The link bar's height in mono mode. Its starting height is 0, so switching to mono grows it to
// this.
constexpr int monoLinkBarHeight = 36;
constexpr int animationMs = 1000;
} // namespace

//==============================================================================
Ko40OutputRoutingComponent::Ko40OutputRoutingComponent (const juce::String& name, RoutingModel::Mode rowMode)
    : juce::Component ("Output Routing Component")
    , mode (rowMode)
    , lines (imageFrom (lines_356x12_706x_png, lines_356x12_706x_pngSize))
    , monoLines (imageFrom (monoOutputLines_356x12_706x_png, monoOutputLines_356x12_706x_pngSize))
    , numberBar (imageFrom (numberBar_100x40_png, numberBar_100x40_pngSize))
{
    addAndMakeVisible (nameLabel);
    nameLabel.setFont (juce::Font (11.8f));
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setEditable (false);
    nameLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    nameLabel.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    nameLabel.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    setOutputString (name);

    // The button index equals the source's enum value. getValue and setValue depend on that to
    // convert between them.
    for (size_t source = 0; source < sourceButtons.size(); ++source)
    {
        auto& button = sourceButtons[source];
        button = std::make_unique<RadioButton>();
        // Radio group 1 is shared only among this row's own buttons, because groups act on
        // siblings. Each row therefore keeps its own single choice.
        button->setRadioGroupId (1);
        button->setClickingTogglesState (true);
        button->addListener (this);
        // The speaker feeds cannot be split, so a mono row does not offer them.
        addChildComponent (*button);
        button->setVisible (mode == RoutingModel::Stereo || source >= (size_t) RoutingModel::CueA);
    }

    // Default size only. addPair and the analogue panel set the real bounds.
    setSize (255, 30);
}

Ko40OutputRoutingComponent::~Ko40OutputRoutingComponent()
{
    for (auto& button : sourceButtons)
        button->removeListener (this);
}

// The first button that is on gives the source. If no button is on, the row reads as Direct.
RoutingModel::Source Ko40OutputRoutingComponent::getValue() const
{
    for (size_t source = 0; source < sourceButtons.size(); ++source)
        if (sourceButtons[source]->getToggleState())
            return (RoutingModel::Source) source;

    return RoutingModel::Direct;
}

void Ko40OutputRoutingComponent::setValue (RoutingModel::Source source)
{
    // Values outside MainSpeakers to Direct would index past the buttons, so they leave the row
    // unchanged.
    if (source < RoutingModel::MainSpeakers || source > RoutingModel::Direct)
        return;

    sourceButtons[(size_t) source]->setToggleState (true, juce::dontSendNotification);
}

void Ko40OutputRoutingComponent::setOutputString (const juce::String& name)
{
    nameLabel.setText (name.toUpperCase(), juce::dontSendNotification);
}

void Ko40OutputRoutingComponent::paint (juce::Graphics& g)
{
    const auto middle = proportionOfHeight (0.5f);
    // The lines image is centred on the row's middle, 6 pixels tall, starting at x 47. Mono rows
    // draw the monoLines image instead.
    ScaledImages::drawWhole (g, mode == RoutingModel::Stereo ? lines : monoLines, 47, middle - 3, 178, 6);
    ScaledImages::drawWhole (g, numberBar, 0, middle - 10, 50, 20);
}

void Ko40OutputRoutingComponent::resized()
{
    // The name sits in the number bar. On a row 30 pixels high the middle is 15, so the label's
    // top is 5.
    nameLabel.setBounds (0, proportionOfHeight (0.5f) - 10, 50, 20);

    // For a row 30 high, 0.4833 of the height rounds to 14, so the buttons' top is 2. The buttons
    // sit 40 pixels apart from x 64: source 0 at 64, source 1 at 104.
    const auto top = proportionOfHeight (0.4833f) - 12;
    for (size_t source = 0; source < sourceButtons.size(); ++source)
        sourceButtons[source]->setBounds (64 + 40 * (int) source, top, 25, 25);
}

void Ko40OutputRoutingComponent::buttonClicked (juce::Button* button)
{
    // The radio group also reports the button it switches off, while none is on yet; passing that
    // on would route the pair to direct for a moment before the chosen source.
    if (! button->getToggleState())
        return;

    // A listener may delete this row (the system panel rebuilds its panels).
    juce::Component::BailOutChecker checker (this);
    listeners.callChecked (checker, [this] (Listener& l)
                           { l.routingStateChanged (this); });
}

//==============================================================================
MatrixSmallLineComponent::MatrixSmallLineComponent()
    : line (imageFrom (smallLine_28x12_png, smallLine_28x12_pngSize))
{
    // The stub is the short line drawn next to each pair's mode button.
    setSize (14, 6);
}

void MatrixSmallLineComponent::paint (juce::Graphics& g)
{
    ScaledImages::drawWhole (g, line, 0, 0, 14, 6);
}

OutputLinkLineComponent::OutputLinkLineComponent()
    : bar (imageFrom (verticalLinkBar_28x72_png, verticalLinkBar_28x72_pngSize))
{
    // addPair starts the bar at height 0. It reaches this height only when its pair is mono.
    setSize (14, monoLinkBarHeight);
}

void OutputLinkLineComponent::paint (juce::Graphics& g)
{
    // Always the full bar: a shorter component clips it to its top part.
    ScaledImages::drawWhole (g, bar, 0, 0, 14, monoLinkBarHeight);
}

PhonesIconComponent::PhonesIconComponent()
    : symbol (imageFrom (phonesSymbol_48x48_330x_png, phonesSymbol_48x48_330x_pngSize))
    , line (imageFrom (phonesLine_52x12_png, phonesLine_52x12_pngSize))
{
    setSize (54, 24);
}

void PhonesIconComponent::paint (juce::Graphics& g)
{
    ScaledImages::drawWhole (g, symbol, 0, 0, 24, 24);
    ScaledImages::drawWhole (g, line, 26, 9, 26, 6);
}

//==============================================================================
OutputRoutingPanel::OutputRoutingPanel (bool barsLive)
    : linkBarsLive (barsLive)
{
    // The animator sends change messages as animations start and stop. Each one lets
    // hideComponents check whether the slides have ended.
    animator.addChangeListener (this);
}

OutputRoutingPanel::~OutputRoutingPanel()
{
    animator.removeChangeListener (this);
    // Passing false leaves components where they are instead of jumping them to their targets
    // while the panel is being destroyed.
    animator.cancelAllAnimations (false);

    for (auto& pair : pairs)
        pair.model->removeListener (this);
}

// first is the output number shown: with first 3 the rows read "3 + 4", "3" and "4". The stereo
// row is right-aligned with getWidth(), so the panel must be sized first. For example, a panel 300
// wide puts rows at x 45.
void OutputRoutingPanel::addPair (RoutingModel* model, int first, int y)
{
    jassert (model != nullptr);

    Pair pair;
    pair.model = model;
    pair.stereoRow = std::make_unique<Ko40OutputRoutingComponent> (juce::String (first) + " + " + juce::String (first + 1), RoutingModel::Stereo);
    pair.leftRow = std::make_unique<Ko40OutputRoutingComponent> (juce::String (first), RoutingModel::Mono);
    pair.rightRow = std::make_unique<Ko40OutputRoutingComponent> (juce::String (first + 1), RoutingModel::Mono);
    pair.modeButton = std::make_unique<OutputModeButton>();
    pair.stub = std::make_unique<MatrixSmallLineComponent>();
    pair.linkBar = std::make_unique<OutputLinkLineComponent>();

    pair.stereoRowInit = { getWidth() - 255, y, 255, rowHeight };
    pair.modeButtonInit = { 0, y, 60, rowHeight };
    pair.stubInit = { 58, y + 9, 14, 6 };
    pair.linkBarInit = { 93, y + 13, 14, 0 };

    pair.stereoRow->setBounds (pair.stereoRowInit);
    pair.leftRow->setBounds (pair.stereoRowInit);
    pair.rightRow->setBounds (pair.stereoRowInit);
    pair.modeButton->setBounds (pair.modeButtonInit);
    pair.stub->setBounds (pair.stubInit);
    pair.linkBar->setBounds (pair.linkBarInit);

    // Targets start equal to the current bounds, so nothing moves until displayRouting sets new
    // targets.
    pair.stereoRowTarget = pair.leftRowTarget = pair.rightRowTarget = pair.stereoRowInit;
    pair.modeButtonTarget = pair.modeButtonInit;
    pair.stubTarget = pair.stubInit;
    pair.linkBarTarget = pair.linkBarInit;

    addAndMakeVisible (*pair.stereoRow);
    addAndMakeVisible (*pair.modeButton);
    addAndMakeVisible (*pair.stub);
    // The mono rows and link bar start hidden. They sit at the stereo row's place until a mono
    // mode moves them.
    addChildComponent (*pair.leftRow);
    addChildComponent (*pair.rightRow);
    addChildComponent (*pair.linkBar);

    pair.modeButton->setClickingTogglesState (true);
    pair.modeButton->addListener (this);
    pair.stereoRow->addListener (this);
    pair.leftRow->addListener (this);
    pair.rightRow->addListener (this);

    pairs.push_back (std::move (pair));
}

// start() runs after all pairs and the subclass's own rows exist. The layout is applied at once,
// so nothing slides when the panel opens. The move also hides each pair's unused rows.
void OutputRoutingPanel::start()
{
    for (auto& pair : pairs)
    {
        pair.model->addListener (this);
        setRowsFromModel (pair);
    }

    displayRouting();
    moveComponents (atOnce);
}

void OutputRoutingPanel::setRowsFromModel (Pair& pair)
{
    if (pair.model->getMode() == RoutingModel::Stereo)
    {
        // A stereo pair routes both sides from one source, so the stereo row shows the left one.
        pair.stereoRow->setValue (pair.model->getLeftSource());
    }
    else
    {
        pair.leftRow->setValue (pair.model->getLeftSource());
        pair.rightRow->setValue (pair.model->getRightSource());
    }
}

void OutputRoutingPanel::setOutputMode (int index, RoutingModel::Mode mode)
{
    auto& pair = pairs[(size_t) index];
    auto& model = *pair.model;

    // The model is changed only when the requested mode differs. Switching to stereo keeps the
    // left source for the whole pair. Switching to mono keeps both sources unless the left one is
    // a speaker feed.
    if (model.getMode() != mode)
    {
        const auto left = model.getLeftSource();

        if (mode == RoutingModel::Mono)
        {
            // The speaker feeds cannot be split: such a pair plays direct on both sides.
            if (left == RoutingModel::MainSpeakers || left == RoutingModel::AltSpeakers)
                model.setSource (RoutingModel::Direct, RoutingModel::Direct);
            else
                model.setSource (left, model.getRightSource());
        }
        else
        {
            model.setSource (left);
        }
    }

    // The model's notification has laid the rows out already; this covers a refused change.
    showModelMode (pair);
    // The button follows the mode actually shown. If the model refused the change, the click's
    // toggle is undone.
    pair.modeButton->setToggleState (pair.shownMode == RoutingModel::Mono, juce::dontSendNotification);
}

void OutputRoutingPanel::showModelMode (Pair& pair)
{
    // Nothing moves when this pair already shows its model's mode. Duplicate notifications
    // therefore start no new slide.
    if (pair.model->getMode() == pair.shownMode)
        return;

    finishAnimations();
    displayRouting();
    moveComponents (animated);
}

void OutputRoutingPanel::finishAnimations()
{
    // Targets never pile up: a running slide ends where it was going first.
    if (animator.isAnimating())
        animator.cancelAllAnimations (true);
}

void OutputRoutingPanel::displayRouting()
{
    // offset collects rowPitch for each mono pair above the current one. For example, with pair
    // 1+2 mono and pair 3+4 stereo, pair 3+4's targets move down 30, and layOutBelow receives 30.
    int offset = 0;

    for (auto& pair : pairs)
    {
        const auto mono = pair.model->getMode() == RoutingModel::Mono;
        // shownMode is updated here, before anything moves. showModelMode and hideComponents go by
        // this mode.
        pair.shownMode = pair.model->getMode();

        // The button always asks for the other mode.
        pair.modeButton->setButtonText (mono ? "Mono" : "Stereo");
        pair.modeButton->setToggleState (mono, juce::dontSendNotification);
        pair.modeButtonTarget = pair.modeButtonInit.translated (0, offset);
        pair.stubTarget = pair.stubInit.translated (0, offset);
        pair.stereoRowTarget = pair.stereoRowInit.translated (0, offset);

        if (mono)
        {
            pair.leftRowTarget = pair.stereoRowTarget;
            pair.rightRowTarget = pair.stereoRowTarget.translated (0, rowPitch);
            // The bar's target keeps the pair's offset and takes the mono height, so the animator
            // grows it from 0 to 36.
            pair.linkBarTarget = pair.linkBarInit.translated (0, offset).withHeight (monoLinkBarHeight);

            // Both mono rows and the bar become visible before the slide, so the right row is seen
            // moving down. The stereo row vanishes at once, because the left row covers its place.
            pair.linkBar->toBack();
            pair.leftRow->toFront (false);
            pair.leftRow->setVisible (true);
            pair.rightRow->setVisible (true);
            pair.linkBar->setVisible (true);
            pair.stereoRow->setVisible (false);
            offset += rowPitch;
        }
        else
        {
            // The right row slides back up under the stereo row.
            pair.leftRowTarget = pair.rightRowTarget = pair.stereoRowTarget;
            pair.linkBarTarget = pair.linkBarInit.translated (0, offset);

            pair.stereoRow->toFront (false);
            // The right row stays visible behind the stereo row while it slides up. hideComponents
            // removes it, the left row and the bar after the slide ends.
            pair.rightRow->toBehind (pair.stereoRow.get());
            pair.leftRow->setVisible (false);
            pair.stereoRow->setVisible (true);
        }
    }

    layOutBelow (offset);
}

void OutputRoutingPanel::moveComponent (juce::Component& component, juce::Rectangle<int> target, Animate animate, bool useProxy)
{
    // Components already at their target are left alone, so they start no animation.
    if (component.getBounds() == target)
        return;

    // Only visible components are animated. Hidden ones jump straight to their target, since a
    // slide would not be seen.
    if (animate == animated && component.isVisible())
        animator.animateComponent (&component, target, 1.0f, animationMs, useProxy, 0.0, 0.0);
    else
        component.setBounds (target);
}

void OutputRoutingPanel::moveComponents (Animate animate)
{
    for (auto& pair : pairs)
    {
        moveComponent (*pair.stereoRow, pair.stereoRowTarget, animate);
        moveComponent (*pair.leftRow, pair.leftRowTarget, animate);
        moveComponent (*pair.rightRow, pair.rightRowTarget, animate);
        moveComponent (*pair.modeButton, pair.modeButtonTarget, animate);
        moveComponent (*pair.stub, pair.stubTarget, animate);
        moveComponent (*pair.linkBar, pair.linkBarTarget, animate, ! linkBarsLive);
    }

    moveBelow (animate);

    // Without animation nothing is moving, so unused rows can be hidden now. Animated moves wait
    // for the animator's change callback instead.
    if (animate == atOnce)
        hideComponents();
}

void OutputRoutingPanel::hideComponents()
{
    // Rows must stay visible until every slide has finished. This returns early until the last
    // change message finds the animator idle.
    if (animator.isAnimating())
        return;

    for (auto& pair : pairs)
    {
        if (pair.shownMode == RoutingModel::Mono)
        {
            pair.stereoRow->setVisible (false);
        }
        else
        {
            pair.leftRow->setVisible (false);
            pair.rightRow->setVisible (false);
            pair.linkBar->setVisible (false);
        }
    }
}

void OutputRoutingPanel::buttonClicked (juce::Button* button)
{
    for (size_t index = 0; index < pairs.size(); ++index)
    {
        if (pairs[index].modeButton.get() == button)
        {
            // Any running slide ends at its target first, so the new mode's layout starts from
            // settled bounds.
            finishAnimations();
            // A button that is on asks for mono, and one that is off asks for stereo.
            setOutputMode ((int) index, button->getToggleState() ? RoutingModel::Mono : RoutingModel::Stereo);
            return;
        }
    }
}

void OutputRoutingPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    hideComponents();
}

void OutputRoutingPanel::routingStateChanged (Ko40OutputRoutingComponent* row)
{
    // Rows of a pair take priority. Any other row belongs to the subclass.
    for (auto& pair : pairs)
    {
        if (row == pair.stereoRow.get())
        {
            pair.model->setSource (row->getValue());
            return;
        }

        if (row == pair.leftRow.get() || row == pair.rightRow.get())
        {
            // Either mono row sends both rows' current values, so the pair's other side keeps its
            // source.
            pair.model->setSource (pair.leftRow->getValue(), pair.rightRow->getValue());
            return;
        }
    }

    rowClickedBelow (row);
}

void OutputRoutingPanel::routingChanged (RoutingModel* model)
{
    for (auto& pair : pairs)
    {
        if (pair.model == model)
        {
            setRowsFromModel (pair);
            // A preset load can change the mode: show it, so the mode button asks for the other one.
            showModelMode (pair);
            return;
        }
    }

    // A model that matches no pair is passed on to the subclass.
    modelChangedBelow (model);
}

//==============================================================================
Ko40AnalogueOutputRouting::Ko40AnalogueOutputRouting (RoutingModel* pair12, RoutingModel* pair34, RoutingModel* pair56)
    : OutputRoutingPanel (true)
    , headphones (pair56)
{
    using namespace AnalogueRoutingBounds;
    // The headphone model is used without a null check in the destructor and Below hooks.
    jassert (headphones != nullptr);

    // The panel is sized before addPair, which right-aligns the rows by this width.
    setSize (width, height);
    addPair (pair12, 1, output12RoutingComponentInitBounds.getY());
    addPair (pair34, 3, output34RoutingComponentInitBounds.getY());

    // The headphone row and icon start at their fixed bounds. layOutBelow pushes them down by the
    // height of any mono pairs above.
    headphoneRow.setBounds (output56RoutingComponentInitBounds);
    phonesIcon.setBounds (phonesIconComponentInitBounds);
    headphoneRowTarget = output56RoutingComponentInitBounds;
    phonesIconTarget = phonesIconComponentInitBounds;
    addAndMakeVisible (headphoneRow);
    addAndMakeVisible (phonesIcon);
    headphoneRow.addListener (this);
    // The headphone pair is always stereo here: it shows the pair's left source.
    headphoneRow.setValue (headphones->getLeftSource());

    // start() lays out the pairs and calls layOutBelow and moveBelow, which move the headphone
    // parts. Only afterwards does the panel listen to the headphone model.
    start();
    headphones->addListener (this);
}

Ko40AnalogueOutputRouting::~Ko40AnalogueOutputRouting()
{
    headphones->removeListener (this);
}

void Ko40AnalogueOutputRouting::layOutBelow (int offset)
{
    using namespace AnalogueRoutingBounds;
    // Each mono pair above adds rowPitch, so one mono pair moves the headphone row and icon down
    // 30.
    headphoneRowTarget = output56RoutingComponentInitBounds.translated (0, offset);
    phonesIconTarget = phonesIconComponentInitBounds.translated (0, offset);
}

void Ko40AnalogueOutputRouting::moveBelow (Animate animate)
{
    moveComponent (phonesIcon, phonesIconTarget, animate);
    moveComponent (headphoneRow, headphoneRowTarget, animate);
}

void Ko40AnalogueOutputRouting::modelChangedBelow (RoutingModel* model)
{
    // The headphone model's change is shown as its left source, in the same way as in the
    // constructor.
    if (model == headphones)
        headphoneRow.setValue (headphones->getLeftSource());
}

void Ko40AnalogueOutputRouting::rowClickedBelow (Ko40OutputRoutingComponent* row)
{
    // The headphone row sets one source for the whole headphone pair.
    if (row == &headphoneRow)
        headphones->setSource (row->getValue());
}

//==============================================================================
Ko40DigitalOutputRouting::Ko40DigitalOutputRouting (RoutingModel* pair12, RoutingModel* pair34, RoutingModel* pair56, RoutingModel* pair78)
    : OutputRoutingPanel (false)
{
    // The panel is sized before any pair is added, so addPair's right-alignment uses the final
    // width.
    setSize (width, height);

    const std::array<RoutingModel*, 4> models { pair12, pair34, pair56, pair78 };
    // Pairs are numbered 1, 3, 5 and 7 and start at y 0, 30, 60 and 90 before any mono offset.
    for (size_t index = 0; index < models.size(); ++index)
        addPair (models[index], 2 * (int) index + 1, rowPitch * (int) index);

    start();
}
