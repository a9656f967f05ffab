/*
 * Lays out the main window: a row of two-channel strip containers in a horizontally scrolling
 * viewport, the master section beside it, and an optional system panel at the far right. The
 * containers sit in one array ordered analogue, digital, DAW. Each visibility setter adds or
 * removes its group, rebuilds the row and animates the window and sections to the new width. The
 * digital group's size follows the system model's optical format and sample rate. A hidden system
 * panel is destroyed only once its slide-out animation has ended. Visibility, window position and
 * zoom go to and come back from XML.
 */
#include "WindowContent.h"

#include "ConsoleWindow.h"
#include "GUI/Master/Ko40MasterSectionComponent.h"
#include "GUI/Strips/ChannelStripContainer.h"
#include "GUI/System/Ko40SystemPanelComponent.h"
#include "Model/MonitorControllerModel.h"
#include "Model/SettingsAttributes.h"
#include "USB/HalvornInterface.h"
#include "Zoom.h"

namespace
{
constexpr unsigned int maximumViewportWidth = 1000; // five containers
constexpr unsigned int viewportWidthBesideSystemPanel = 500;
constexpr int masterSectionWidth = 200;
constexpr int numDawContainers = 3;
constexpr int maximumDigitalContainers = 4;

juce::Rectangle<int> keptOnScreen (juce::Rectangle<int> window)
{
    // Within the work area of the display that holds most of the window.
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window);
    // With no display for the rectangle, it is returned as it is.
    if (display == nullptr)
        return window;

    const auto area = display->userArea;
    // Moves the rectangle, keeping its size, into the work area. jmax keeps the upper limit from
    // falling below the lower, so a window wider than the area is pinned to its left edge. E.g.
    // area x 0 to 1920, width 400, x 1800: limit 1520, so x becomes 1520.
    return window.withPosition (juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - window.getWidth()), window.getX()),
                                juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - window.getHeight()), window.getY()));
}
} // namespace

WindowContent::WindowContent (HalvornInterface* owner)
    : interface (owner)
{
    // Opaque, as are the strips and sections: what they cover is never painted.
    setOpaque (true);
    // The animator's change notices tell when a slide ends, so a hidden system panel can then be
    // destroyed.
    animator.addChangeListener (this);

    masterSection = std::make_unique<Ko40MasterSectionComponent> (interface->getMonitorControllerModel(), interface);
    masterSection->setBounds (0, 0, masterSection->getWidth(), masterSection->getHeight());
    addAndMakeVisible (*masterSection);

    setBounds (0, 0, 0, containerHeight);

    // The strip row is a member, not owned by the viewport. Only the horizontal scroll bar is
    // shown.
    viewport.setViewedComponent (&stripRow, false);
    viewport.setScrollBarsShown (false, true);
    addAndMakeVisible (viewport);

    // Sample-rate and optical-format changes arrive in parameterChanged, which may rebuild the
    // digital group.
    interface->getSystemModel()->addListener (this);
}

WindowContent::~WindowContent()
{
    // Running slides stop where they are before any component goes, so no animation step reaches a
    // destroyed one.
    animator.cancelAllAnimations (false);
    animator.removeChangeListener (this);

    if (auto* system = interface->getSystemModel())
        system->removeListener (this);

    systemPanel.reset();
    containers.clear();
    masterSection.reset();
}

void WindowContent::paint (juce::Graphics& g)
{
    // Seen beside the strips while they slide, and behind the scroll bar.
    g.fillAll (ConsoleWindow::backgroundColour);
}

void WindowContent::initialise()
{
    // The starting layout: analogue and DAW strips shown, digital strips and system panel hidden.
    setAnalogueInputVisibility (true);
    setDawInputVisibility (true);
    setDigitalInputVisibility (false);
    setSystemVisibility (false);
}

//==============================================================================
void WindowContent::setAnalogueInputVisibility (bool shouldBeVisible)
{
    // A group is added only when it is not shown yet, so strips already there (and a drag in them)
    // stay. The master section's buttons are refreshed either way.
    if (shouldBeVisible != analogueInputsVisible)
    {
        if (shouldBeVisible)
            addChannelContainer (AnalogueInputs, 0, new ChannelStripContainer (interface->getChannelModel (0), interface->getChannelModel (1), interface->getMonitorControllerModel()));
        else
            removeInputSource (AnalogueInputs);
    }

    viewStateChanged();
}

void WindowContent::setDigitalInputVisibility (bool shouldBeVisible)
{
    const auto count = currentDigitalInputCount();

    // Rebuilt only when the optical input carries another number of channels: a rebuild would
    // cut off a fader drag or a name edit in those strips.
    if (shouldBeVisible != digitalInputsVisible || (shouldBeVisible && count != digitalContainerCount))
    {
        // The whole group goes first, so a change from 4 containers to 2 removes all four and adds
        // two.
        removeInputSource (DigitalInputs);

        if (shouldBeVisible)
        {
            // Container i takes channels 2 + 2i and 3 + 2i: four containers cover channels 2 to 9.
            for (int i = 0; i < count; ++i)
                addChannelContainer (DigitalInputs, (unsigned int) i, new ChannelStripContainer (interface->getChannelModel ((unsigned int) (2 + 2 * i)), interface->getChannelModel ((unsigned int) (3 + 2 * i)), interface->getMonitorControllerModel()));

            // removeInputSource and the DAW positions count on this matching the digital
            // containers in the array.
            digitalContainerCount = count;
        }
    }

    viewStateChanged();
}

void WindowContent::setDawInputVisibility (bool shouldBeVisible)
{
    if (shouldBeVisible != dawInputsVisible)
    {
        if (shouldBeVisible)
            for (int i = 0; i < numDawContainers; ++i)
                addChannelContainer (DawInputs, (unsigned int) i, new ChannelStripContainer (interface->getChannelModel ((unsigned int) (10 + 2 * i)), interface->getChannelModel ((unsigned int) (11 + 2 * i)), interface->getMonitorControllerModel()));
        else
            removeInputSource (DawInputs);
    }

    viewStateChanged();
}

void WindowContent::setSystemVisibility (bool shouldBeVisible)
{
    if (shouldBeVisible != systemVisible)
    {
        // Set first, so calculateTargetWindowWidth below counts the panel's width in or out.
        systemVisible = shouldBeVisible;

        if (shouldBeVisible)
        {
            // A panel still sliding out from an earlier hide jumps to its end first.
            if (systemPanel != nullptr)
                animator.cancelAnimation (systemPanel.get(), true);

            // A new panel each time; one still sliding out was moved to its end just above and is
            // replaced here.
            systemPanel = std::make_unique<Ko40SystemPanelComponent> (interface->getMonitorControllerModel(), interface->getSystemModel(), interface, this);
            // Starts just past the content's right edge, so it slides in as the window widens.
            systemPanel->setTopLeftPosition (getWidth(), 0);
            addAndMakeVisible (*systemPanel);
        }

        // On a hide, the panel stays until the slide ends; changeListenerCallback then frees it.
        animateWindowWidth (calculateTargetWindowWidth());
    }

    viewStateChanged();
}

void WindowContent::viewStateChanged()
{
    if (masterSection != nullptr)
        masterSection->updateViewButtonStates();
}

//==============================================================================
bool WindowContent::addChannelContainer (InputSource source, unsigned int index, ChannelStripContainer* container)
{
    // Owned at once, so a refused index deletes the container.
    std::unique_ptr<ChannelStripContainer> owned (container);
    int position = 0;

    switch (source)
    {
        case AnalogueInputs:
            if (index > 0)
                return false;
            position = 0;
            analogueInputsVisible = true;
            break;

        case DigitalInputs:
            if (index >= (unsigned int) maximumDigitalContainers)
                return false;
            // Digital containers follow the analogue one: with analogue shown, digital index 2
            // lands at position 3.
            position = (analogueInputsVisible ? 1 : 0) + (int) index;
            digitalInputsVisible = true;
            break;

        case DawInputs:
            if (index >= (unsigned int) numDawContainers)
                return false;
            // DAW containers follow both groups: with analogue shown and four digital containers,
            // DAW index 0 lands at position 5.
            position = (analogueInputsVisible ? 1 : 0) + (digitalInputsVisible ? digitalContainerCount : 0) + (int) index;
            dawInputsVisible = true;
            break;

        default:
            updateInputsViewport();
            return true;
    }

    containers.insert (position, owned.release());
    updateInputsViewport();
    return true;
}

void WindowContent::removeInputSource (InputSource source)
{
    // Taken before any flag changes, since together they give where each group starts in the
    // array.
    const auto analogue = analogueInputsVisible ? 1 : 0;
    const auto digital = digitalInputsVisible ? digitalContainerCount : 0;

    switch (source)
    {
        case AnalogueInputs:
            if (analogueInputsVisible)
                containers.remove (0);
            analogueInputsVisible = false;
            break;

        case DigitalInputs:
            // E.g. analogue shown and 2 digital containers: positions 1 and 2 are removed and
            // deleted.
            if (digitalInputsVisible)
                containers.removeRange (analogue, digital);
            digitalInputsVisible = false;
            break;

        case DawInputs:
            if (dawInputsVisible)
                containers.removeRange (analogue + digital, numDawContainers);
            dawInputsVisible = false;
            break;
    }

    updateInputsViewport();
}

int WindowContent::currentDigitalInputCount() const
{
    const auto* system = interface->getSystemModel();

    // S/PDIF carries a single stereo pair: one container.
    if (system->getOpticalInputFormat() == SystemModel::Spdif)
        return 1;

    // Otherwise 4 containers up to 48000 Hz and 2 above it; 96000 gives 2.
    return system->getSampleRate() <= 48000 ? 4 : 2;
}

void WindowContent::updateInputsViewport()
{
    // The row is as wide as all containers together; the viewport shows at most
    // calculateInputViewportWidth of it.
    stripRow.setBounds (0, 0, containers.size() * containerWidth, containerHeight);

    for (int i = 0; i < containers.size(); ++i)
    {
        auto* container = containers.getUnchecked (i);
        stripRow.addAndMakeVisible (container);
        container->setBounds (i * containerWidth, 0, containerWidth, containerHeight);
    }

    viewport.setBounds (0, 0, (int) calculateInputViewportWidth(), juce::jmax (0, getHeight() - 1));
    animateWindowWidth (calculateTargetWindowWidth());
}

unsigned int WindowContent::calculateInputViewportWidth() const
{
    // The row's width capped at 1000, or at 500 while the system panel shows; the rest scrolls.
    auto width = juce::jmin ((unsigned int) (containers.size() * containerWidth), maximumViewportWidth);

    if (systemVisible)
        width = juce::jmin (width, viewportWidthBesideSystemPanel);

    return width;
}

unsigned int WindowContent::calculateTargetWindowWidth() const
{
    // Viewport, master section and, when shown, the system panel, side by side.
    return calculateInputViewportWidth() + masterSectionWidth + (systemVisible ? (unsigned int) Ko40SystemPanelComponent::width : 0u);
}

void WindowContent::animateWindowWidth (unsigned int targetWidth)
{
    auto* window = dynamic_cast<juce::ResizableWindow*> (getParentComponent());
    // Nothing is sized until the content sits in a window.
    if (window == nullptr)
        return;

    // A running slide is cut off where it stands, and the new one starts from the current bounds.
    if (animator.isAnimating())
        animator.cancelAllAnimations (false);

    // The window's own border and menu bar come on top of the content's width.
    const auto frame = window->getWidth() - getWidth();
    const auto target = (int) targetWidth;
    // The window keeps its place unless the new width would cross the work area: near the right
    // edge it moves left as it widens.
    const auto windowTarget = keptOnScreen (window->getBounds().withWidth (target + frame));
    // Left of the system panel while it shows, otherwise against the right edge.
    const auto masterTarget = juce::Rectangle<int> (target - masterSectionWidth - (systemVisible ? Ko40SystemPanelComponent::width : 0), 0, masterSection->getWidth(), containerHeight);
    const auto viewportTarget = viewport.getBounds().withWidth ((int) calculateInputViewportWidth());

    juce::Rectangle<int> panelTarget;
    if (systemPanel != nullptr)
        panelTarget = systemVisible ? juce::Rectangle<int> (target - Ko40SystemPanelComponent::width, 0, systemPanel->getWidth(), containerHeight)
                                    : juce::Rectangle<int> (target, 0, systemPanel->getWidth(), systemPanel->getHeight());

    // A window not yet visible takes its final bounds at once, with no animation.
    if (! window->isVisible())
    {
        window->setBounds (windowTarget);
        masterSection->setBounds (masterTarget);
        viewport.setBounds (viewportTarget);
        if (systemPanel != nullptr)
            systemPanel->setBounds (panelTarget);
        return;
    }

    animator.animateComponent (window, windowTarget, 1.0f, layoutAnimationMs, false, 0.0, 0.0);
    animator.animateComponent (masterSection.get(), masterTarget, 1.0f, layoutAnimationMs, true, 0.0, 0.0);
    animator.animateComponent (&viewport, viewportTarget, 1.0f, layoutAnimationMs, false, 0.0, 0.0);
    if (systemPanel != nullptr)
        animator.animateComponent (systemPanel.get(), panelTarget, 1.0f, layoutAnimationMs, true, 0.0, 0.0);
}

void WindowContent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Only once the slide is over and the panel is still meant to be hidden; a show in the
    // meantime keeps it.
    if (source == &animator && ! animator.isAnimating() && ! systemVisible)
        systemPanel.reset();
}

void WindowContent::parameterChanged (SystemModel::Parameter)
{
    // Passes back the current visibility: the group is rebuilt only when the container count
    // changes, e.g. a move from 48 to 96 kHz cuts four containers to two.
    setDigitalInputVisibility (digitalInputsVisible);
}

//==============================================================================
void WindowContent::deviceSettingsRestored()
{
    // Modes restored into the models send no notice; the containers take them up here.
    for (auto* container : containers)
        container->refreshFromModes();
}

void WindowContent::serialiseSettings (juce::XmlElement* element)
{
    // With no element, nothing is written.
    if (element == nullptr)
        return;

    const auto* window = getTopLevelComponent();
    element->setAttribute ("analogue-inputs-visible", analogueInputsVisible ? 1 : 0);
    element->setAttribute ("digital-inputs-visible", digitalInputsVisible ? 1 : 0);
    element->setAttribute ("daw-inputs-visible", dawInputsVisible ? 1 : 0);
    element->setAttribute ("system-visible", systemVisible ? 1 : 0);
    // The top-level window's screen position is saved, not its size, which follows the shown
    // groups.
    element->setAttribute ("window-pos-x", window->getScreenX());
    element->setAttribute ("window-pos-y", window->getScreenY());
    element->setAttribute ("zoom", Zoom::get());
}

void WindowContent::keepWindowOnScreen()
{
    // The content as its own top-level component means there is no window yet, so nothing moves.
    if (auto* window = getTopLevelComponent(); window != nullptr && window != this)
        window->setBounds (keptOnScreen (window->getBounds()));
}

void WindowContent::restoreSerialisedSettings (juce::XmlElement element)
{
    // Before the position, which is kept on screen at this zoom. A zoom that no longer fits (a
    // smaller display) leaves the one in use.
    Zoom::set (SettingsAttributes::getInt (element, "zoom", 100, Zoom::steps.front(), Zoom::steps.back()), getTopLevelComponent());

    if (auto* window = dynamic_cast<juce::ResizableWindow*> (getParentComponent()))
    {
        // Far beyond any display, but small enough that no sum with a window's size overflows.
        constexpr int farAway = 1 << 20;
        // Missing attributes give 0, 0, which keptOnScreen then moves into the display's work area
        // if needed.
        const auto position = juce::Point<int> (SettingsAttributes::getInt (element, "window-pos-x", 0, -farAway, farAway),
                                                SettingsAttributes::getInt (element, "window-pos-y", 0, -farAway, farAway));
        // A position saved on a display that is gone, or edited by hand, must not lose the window.
        window->setBounds (keptOnScreen (window->getBounds().withPosition (position)));
    }

    // The defaults match initialise: analogue and DAW shown, digital and system hidden.
    setAnalogueInputVisibility (element.getBoolAttribute ("analogue-inputs-visible", true));
    setDigitalInputVisibility (element.getBoolAttribute ("digital-inputs-visible", false));
    setDawInputVisibility (element.getBoolAttribute ("daw-inputs-visible", true));
    // The system panel comes last, so its slide starts from the strips already laid out.
    setSystemVisibility (element.getBoolAttribute ("system-visible", false));
}
