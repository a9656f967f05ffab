/*
 * Shows a virtual Ko40 in a small JUCE window for developers. It plugs the device into and out of
 * the VirtualUsbBackend, presses its hardware buttons, sets its optical lock, sample rate and
 * firmware release, and feeds its inputs a test signal. No control keeps state of its own: each
 * change goes to the device, and refresh() reads the device's state back into the lamps, status
 * text and selections, which a timer repeats while the window is visible. The window hides rather
 * than closes, and holds both the panel and a look-and-feel that draws the optical-lock tick box.
 */
#include "VirtualFrontPanel.h"

#include <cmath>

namespace
{
const juce::Colour background { 0xff5b5b5b };
const juce::Colour sectionLine { 0xff6e6e6e };
const juce::Colour lampOff { 0xff3c3c3c };
const juce::Colour lampOn { 0xffffb830 };
const juce::Colour noteText { 0xffc8c8c8 };

// Each rate is also its item's ID in the sample-rate box, so the selected ID is the rate to set,
// and the device's rate selects its own item.
constexpr int sampleRates[] { 44100, 48000, 88200, 96000 };
// Offered in the release box, each with its own value as item ID; any other release can be typed
// in.
constexpr uint16_t knownReleases[] { 0x0111, 0x0112, 0x0120 };

// One entry of the panel's hardware table: the device button, its label, and whether it shows a
// lamp.
struct HardwareButton
{
    VirtualKo40::Button button;
    const char* name;
    bool hasLamp;
};

// In the order of VirtualKo40::Button.
constexpr HardwareButton hardware[] {
    { VirtualKo40::Button::dim, "Dim", true },
    { VirtualKo40::Button::cut, "Cut", true },
    { VirtualKo40::Button::talkback, "Talkback", true },
    { VirtualKo40::Button::polarity, "Polarity", true },
    { VirtualKo40::Button::mono, "Mono", true },
    { VirtualKo40::Button::altSpeakers, "Alt Spk", true },
    { VirtualKo40::Button::f1, "F1", false },
    { VirtualKo40::Button::f2, "F2", false },
    { VirtualKo40::Button::f3, "F3", false },
};

// Lamps show the device's state, not the click. Alt Spk is lit when monitorSelect is 1, and the
// three function keys have no lamp, so they always read false.
bool lampState (const VirtualKo40::State& state, VirtualKo40::Button button)
{
    switch (button)
    {
        case VirtualKo40::Button::dim:
            return state.dim;
        case VirtualKo40::Button::cut:
            return state.cut;
        case VirtualKo40::Button::talkback:
            return state.talkback;
        case VirtualKo40::Button::polarity:
            return state.polarity;
        case VirtualKo40::Button::mono:
            return state.mono;
        case VirtualKo40::Button::altSpeakers:
            return state.monitorSelect == 1;
        case VirtualKo40::Button::f1:
        case VirtualKo40::Button::f2:
        case VirtualKo40::Button::f3:
            break;
    }
    return false;
}

/** What a function key does in this firmware, by its assigned mode. */
juce::String functionKeyAction (int mode)
{
    // Only modes 2, 5, 8 and 9 are given an action on the panel; every other mode is reported as
    // doing nothing there.
    switch (mode)
    {
        case 2:
            return "mono";
        case 5:
            return "polarity";
        case 8:
            return "talkback";
        case 9:
            return "alternate speakers";
        default:
            return "nothing on the panel";
    }
}

uint16_t releaseOf (const VirtualKo40& device)
{
    // Bytes 12 and 13 of a standard USB device descriptor hold bcdDevice, low byte first, so 0x12
    // then 0x01 give 0x0112. A descriptor shorter than 14 bytes gives 0.
    const auto descriptor = device.getDeviceDescriptor();
    return descriptor.size() >= 14 ? (uint16_t) (descriptor[12] | (descriptor[13] << 8)) : 0;
}
} // namespace

//==============================================================================
/** Feeds the inputs while a test signal moves, a new level every 50 ms. The levels are those of
    the moment the meters are read, so nothing wakes to move them while nobody reads them. */
class VirtualFrontPanel::SignalGenerator
{
public:
    // Registers feed() as the device's signal source at once; the device calls it whenever its
    // meters are read.
    explicit SignalGenerator (VirtualKo40& d)
        : device (d)
        , startMs (juce::Time::getMillisecondCounter())
    {
        device.setSignalSource ([this]
                                { feed(); });
    }

    // Clearing the source before the generator is destroyed keeps the device from calling into a
    // dead object.
    ~SignalGenerator() { device.setSignalSource (nullptr); }

private:
    void feed()
    {
        // step is 1 plus the number of whole intervals since construction, so levels change only
        // at interval boundaries: after 120 ms with a 50 ms interval, step is 3. The unsigned
        // subtraction stays correct across a wrap of the millisecond counter.
        const auto step = 1.0 + (double) ((juce::Time::getMillisecondCounter() - startMs) / (juce::uint32) signalIntervalMs);
        for (int input = 0; input < VirtualKo40::numMixerInputs; ++input)
        {
            // A slow swell per input, each at its own pace so that neighbouring meters differ,
            // whose crests touch full scale and light the peak lamps.
            const auto phase = 0.04 * step * (1.0 + 0.11 * input) + 0.7 * input;
            // The level is -28 + 28·sin(phase), rounded, so it swings between -56 and 0. For input
            // 0 at step 1 the phase is 0.04 and the level is -27.
            device.setInputSignal (input, std::round (-28.0 + 28.0 * std::sin (phase)));
        }
    }

    VirtualKo40& device;
    const juce::uint32 startMs;
};

//==============================================================================
VirtualFrontPanel::VirtualFrontPanel (VirtualUsbBackend& busToUse, std::shared_ptr<VirtualKo40> deviceToUse)
    : juce::Component ("Virtual Ko40 Front Panel")
    , bus (busToUse)
    , device (std::move (deviceToUse))
{
    // Every method dereferences the device without checking, so a device must always be given.
    jassert (device != nullptr);

    addCaption (usbCaption, "USB");
    addCaption (monitorCaption, "Buttons");
    addCaption (opticalCaption, "Optical in");
    addCaption (rateCaption, "Sample rate");
    addCaption (signalCaption, "Input signals");
    addCaption (releaseCaption, "Firmware");

    addAndMakeVisible (status);
    status.setFont (juce::Font (11.0f));
    status.setColour (juce::Label::textColourId, noteText);

    addAndMakeVisible (releaseNote);
    releaseNote.setFont (juce::Font (10.0f));
    releaseNote.setColour (juce::Label::textColourId, noteText);
    releaseNote.setJustificationType (juce::Justification::topLeft);
    releaseNote.setText ("A new release is reported from the next plug-in.", juce::dontSendNotification);

    addAndMakeVisible (plugButton);
    plugButton.onClick = [this]
    { togglePlug(); };

    addAndMakeVisible (delayedUnplugButton);
    delayedUnplugButton.setButtonText ("Unplug in 3 s");
    delayedUnplugButton.onClick = [this]
    {
        // The delayed unplug checks again when it fires. The SafePointer skips it if the panel is
        // gone, and the connection test keeps it from plugging the Ko40 back in if it was
        // unplugged during the wait.
        juce::Timer::callAfterDelay (delayedUnplugMs, [safe = juce::Component::SafePointer<VirtualFrontPanel> (this)]
                                     {
                                         if (safe != nullptr && safe->device->isConnected())
                                             safe->togglePlug(); });
    };

    for (size_t i = 0; i < hardwareButtons.size(); ++i)
    {
        auto& b = hardwareButtons[i];
        addAndMakeVisible (b);
        b.setButtonText (hardware[i].name);
        b.setClickingTogglesState (false); // the device decides; the lamp reads it back
        b.setColour (juce::TextButton::buttonColourId, lampOff);
        b.setColour (juce::TextButton::buttonOnColourId, lampOn);
        b.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
        b.setColour (juce::TextButton::textColourOnId, juce::Colours::black);
        // Each button captures its device button from the table, so the table's order must match
        // both the enum and the refresh and layout code that index by position.
        b.onClick = [this, button = hardware[i].button]
        { press (button); };
    }

    addAndMakeVisible (opticalLock);
    opticalLock.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    opticalLock.setColour (juce::ToggleButton::tickColourId, lampOn);
    opticalLock.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colours::lightgrey);
    opticalLock.onClick = [this]
    {
        // The tick's new state goes to the device, and refresh() then shows what the device
        // actually kept.
        device->setOpticalLock (opticalLock.getToggleState());
        refresh();
    };

    addAndMakeVisible (sampleRate);
    for (auto rate : sampleRates)
        sampleRate.addItem (juce::String (rate / 1000.0, rate % 1000 == 0 ? 0 : 1) + " kHz", rate);
    sampleRate.onChange = [this]
    {
        // ID 0 means no item is selected, so in that case no rate is sent.
        if (const auto rate = sampleRate.getSelectedId(); rate != 0)
            device->setSampleRate (rate);
        refresh();
    };

    addAndMakeVisible (testSignalBox);
    // Item IDs are the enum value plus one, because a ComboBox keeps ID 0 for 'no selection'.
    testSignalBox.addItem ("Off", 1 + (int) TestSignal::off);
    testSignalBox.addItem ("Steady", 1 + (int) TestSignal::steady);
    testSignalBox.addItem ("Moving", 1 + (int) TestSignal::moving);
    testSignalBox.setSelectedId (1 + (int) TestSignal::off, juce::dontSendNotification);
    testSignalBox.onChange = [this]
    {
        if (const auto id = testSignalBox.getSelectedId(); id != 0)
            setTestSignal ((TestSignal) (id - 1));
    };

    addAndMakeVisible (release);
    release.setEditableText (true);
    for (auto r : knownReleases)
        release.addItem (formatRelease (r), r);
    // The release and connection seen now seed refresh(), which re-reads the release only when the
    // device arrives or re-enumerates.
    reportedRelease = releaseOf (*device);
    wasConnected = device->isConnected();
    release.setText (formatRelease (reportedRelease), juce::dontSendNotification);
    release.onChange = [this]
    { applyRelease(); };

    setSize (width, height);
    refresh();
}

VirtualFrontPanel::~VirtualFrontPanel() = default;

void VirtualFrontPanel::addCaption (juce::Label& label, const juce::String& text)
{
    addAndMakeVisible (label);
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (11.0f));
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setJustificationType (juce::Justification::centredLeft);
}

void VirtualFrontPanel::togglePlug()
{
    // Plugging and unplugging go through the bus, not the device; plugging passes the shared
    // pointer.
    if (device->isConnected())
        bus.unplug (*device);
    else
        bus.plug (device);

    refresh();
}

void VirtualFrontPanel::press (VirtualKo40::Button button)
{
    device->pressButton (button);
    refresh();
}

void VirtualFrontPanel::applyRelease()
{
    // A valid entry is written back in the panel's own format, so '112' shows as '0x0112'.
    // Anything else, such as 'abc12', is replaced by the release in the device's current
    // descriptor.
    if (const auto parsed = parseRelease (release.getText()))
    {
        device->setRelease (*parsed);
        release.setText (formatRelease (*parsed), juce::dontSendNotification);
        return;
    }

    // Not a release: show what the device will report instead.
    release.setText (formatRelease (releaseOf (*device)), juce::dontSendNotification);
}

void VirtualFrontPanel::setTestSignal (TestSignal signal)
{
    testSignal = signal;
    testSignalBox.setSelectedId (1 + (int) signal, juce::dontSendNotification);

    // The old generator is dropped first, so its source is cleared before inputs are set or a new
    // generator registers.
    generator.reset();
    switch (signal)
    {
        case TestSignal::off:
        case TestSignal::steady:
            for (int input = 0; input < VirtualKo40::numMixerInputs; ++input)
                device->setInputSignal (input, signal == TestSignal::off ? -128.0 : steadyLevel);
            break;
        case TestSignal::moving:
            generator = std::make_unique<SignalGenerator> (*device);
            break;
    }
}

// Turning refresh off only stops the timer. Turning it on refreshes at once, so the panel is
// current before the first tick.
void VirtualFrontPanel::setRefreshing (bool shouldRefresh)
{
    if (! shouldRefresh)
    {
        stopTimer();
        return;
    }

    refresh();
    startTimer (refreshIntervalMs);
}

void VirtualFrontPanel::refresh()
{
    const auto connected = device->isConnected();
    plugButton.setButtonText (connected ? "Unplug" : "Plug in");
    delayedUnplugButton.setEnabled (connected);

    // The host reads the release when the device arrives, so a new one shows from then on; a
    // firmware update re-enumerates it faster than this panel looks.
    const auto enumeration = device->getEnumeration();
    // The release is re-read only when the connection or the enumeration changes, so a release set
    // while connected keeps showing the old value until the device re-enumerates.
    if (connected && (! wasConnected || enumeration != seenEnumeration))
        reportedRelease = releaseOf (*device);
    wasConnected = connected;
    seenEnumeration = enumeration;
    status.setText (connected ? (device->isInDfuMode() ? "On the bus, updating firmware" : "On the bus as release " + formatRelease (reportedRelease))
                              : "Unplugged",
                    juce::dontSendNotification);

    const auto state = device->getState();
    for (size_t i = 0; i < hardwareButtons.size(); ++i)
    {
        hardwareButtons[i].setToggleState (lampState (state, hardware[i].button), juce::dontSendNotification);
        if (! hardware[i].hasLamp)
            hardwareButtons[i].setTooltip (juce::String (hardware[i].name) + " switches " + functionKeyAction (state.functionKeyModes[i - 6]));
    }

    opticalLock.setToggleState (state.opticalLock, juce::dontSendNotification);
    // Selecting by ID shows the device's current rate, since the item IDs are the rates.
    sampleRate.setSelectedId (state.sampleRate, juce::dontSendNotification);
}

std::optional<uint16_t> VirtualFrontPanel::parseRelease (const juce::String& text)
{
    auto digits = text.trim();
    if (digits.startsWithIgnoreCase ("0x"))
        digits = digits.substring (2);

    // Accepts one to four hex digits, after an optional 0x and trimmed spaces: ' 0x112 ' gives
    // 0x0112, while '0x', '12345' and '1g' are refused.
    if (digits.isEmpty() || digits.length() > 4 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
        return std::nullopt;

    return (uint16_t) digits.getHexValue32();
}

juce::String VirtualFrontPanel::formatRelease (uint16_t r)
{
    // Always four lowercase hex digits after 0x, so 0x112 becomes '0x0112'.
    return "0x" + juce::String::toHexString ((int) r).paddedLeft ('0', 4);
}

void VirtualFrontPanel::paint (juce::Graphics& g)
{
    g.fillAll (background);

    // Thin rules between the sections, as on the hardware's printed panel.
    g.setColour (sectionLine);
    // One rule is drawn 6 px above each of these captions. The sample-rate row shares the optical
    // section, so it has no rule, and the USB row starts the panel.
    for (auto* caption : { &monitorCaption, &opticalCaption, &signalCaption, &releaseCaption })
        g.fillRect (10, caption->getY() - 6, getWidth() - 20, 1);
}

void VirtualFrontPanel::resized()
{
    constexpr int left = 12, captionWidth = 92, x = left + captionWidth, right = width - 12;
    constexpr int rowHeight = 24, gap = 4;
    constexpr int comboWidth = 100;

    int y = 12;
    usbCaption.setBounds (left, y, captionWidth, rowHeight);
    plugButton.setBounds (x, y, 80, rowHeight);
    delayedUnplugButton.setBounds (x + 84, y, 90, rowHeight);
    y += rowHeight;
    status.setBounds (x, y, right - x, 20);

    // The six lamps in two rows of three, the function keys beside them.
    y += 20 + 12;
    monitorCaption.setBounds (left, y, captionWidth, rowHeight);
    constexpr int lampWidth = 62, keyWidth = 40, keyHeight = 20;
    // Lamps fill three columns in two rows; for example, index 4 goes to column 1, row 1.
    for (int i = 0; i < 6; ++i)
        hardwareButtons[(size_t) i].setBounds (x + (i % 3) * (lampWidth + gap), y + (i / 3) * (rowHeight + gap), lampWidth, rowHeight);
    // The function keys stack at the right edge, each 23 px below the one before, starting 3 px
    // above the first lamp row.
    for (int i = 0; i < 3; ++i)
        hardwareButtons[(size_t) (6 + i)].setBounds (right - keyWidth, y - 3 + i * (keyHeight + 3), keyWidth, keyHeight);

    // The keys' column reaches below the lamps, so the next section starts under it.
    y += 2 * rowHeight + gap + 22;
    opticalCaption.setBounds (left, y, captionWidth, rowHeight);
    opticalLock.setBounds (x, y, 150, rowHeight);
    y += rowHeight + gap;
    rateCaption.setBounds (left, y, captionWidth, rowHeight);
    sampleRate.setBounds (x, y, comboWidth, rowHeight);

    y += rowHeight + 16;
    signalCaption.setBounds (left, y, captionWidth, rowHeight);
    testSignalBox.setBounds (x, y, comboWidth, rowHeight);

    y += rowHeight + 16;
    releaseCaption.setBounds (left, y, captionWidth, rowHeight);
    release.setBounds (x, y, comboWidth, rowHeight);
    releaseNote.setBounds (x + comboWidth + 6, y - 4, right - x - comboWidth - 6, rowHeight + 8);
}

juce::TextButton& VirtualFrontPanel::getHardwareButton (VirtualKo40::Button button)
{
    // Indexes by the enum's value, which relies on the hardware table being in enum order.
    return hardwareButtons[(size_t) button];
}

//==============================================================================
void VirtualFrontPanelWindow::Look::drawComboBox (juce::Graphics& g, int w, int h, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    juce::LookAndFeel_V4::drawComboBox (g, w, h, isButtonDown, buttonX, buttonY, buttonW, buttonH, box);
}

void VirtualFrontPanelWindow::Look::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    juce::LookAndFeel_V4::positionComboBoxText (box, label);
}

void VirtualFrontPanelWindow::Look::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    constexpr float tickSize = 14.0f;
    // The 14 px tick box sits 2 px from the left, centred vertically, and the label starts 8 px
    // past it on a single line.
    const auto y = ((float) button.getHeight() - tickSize) * 0.5f;
    drawTickBox (g, button, 2.0f, y, tickSize, tickSize, button.getToggleState(), button.isEnabled(), highlighted, down);

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (11.0f);
    g.drawFittedText (button.getButtonText(), button.getLocalBounds().withTrimmedLeft ((int) tickSize + 8), juce::Justification::centredLeft, 1);
}

VirtualFrontPanelWindow::VirtualFrontPanelWindow (VirtualUsbBackend& bus, std::shared_ptr<VirtualKo40> device)
    : juce::DocumentWindow ("Virtual Ko40", background, juce::DocumentWindow::closeButton | juce::DocumentWindow::minimiseButton, false)
    , panel (bus, std::move (device))
{
    // The panel's controls inherit the window's look-and-feel, which is how the optical-lock tick
    // box gets this drawing.
    setLookAndFeel (&lookAndFeel);
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    // The panel is a member, so the window does not own it, and the window resizes to the panel's
    // fixed size.
    setContentNonOwned (&panel, true);
}

VirtualFrontPanelWindow::~VirtualFrontPanelWindow()
{
    // The content and the look-and-feel are detached before the members are destroyed, so no
    // component is left using a destroyed look-and-feel or panel.
    clearContentComponent();
    setLookAndFeel (nullptr);
}

void VirtualFrontPanelWindow::closeButtonPressed()
{
    // A developer's tool beside the program: closing it must not end the program.
    setVisible (false);
}

void VirtualFrontPanelWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    // The panel polls the device only while the window is shown; hiding the window stops the
    // timer.
    panel.setRefreshing (isVisible());
}
