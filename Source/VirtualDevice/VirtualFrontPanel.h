#pragma once

#include "GUI/KoLookAndFeel.h"
#include "Model/PanelTimer.h"
#include "VirtualKo40.h"
#include "VirtualUsbBackend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <optional>

/** The virtual Ko40 as a desk user meets the hardware: its cable, its front-panel buttons, the
    optical input's signal, the clock rate, signals on the inputs, and the firmware release it
    reports. Every control acts on the device through its own control API; the lamps read the
    device back, so changes the program makes over USB show here too, on the panel's clock so as
    to share the program's wake-ups. */
class VirtualFrontPanel : public juce::Component, private PanelTimer
{
public:
    static constexpr int width = 360, height = 294;
    // On the ticks a minimised panel wakes for anyway.
    static constexpr int refreshIntervalMs = 400;

    enum class TestSignal
    {
        off, // silence (-128 dB) on every input
        steady, // one level on every input
        moving // levels that swell and fall, different on each input
    };

    static constexpr double steadyLevel = -12.0;
    static constexpr int signalIntervalMs = 50;

    VirtualFrontPanel (VirtualUsbBackend& bus, std::shared_ptr<VirtualKo40> device);
    ~VirtualFrontPanel() override;

    /** Reads the device back into the controls. */
    void refresh();
    /** Reads the device back every 200 ms while on, and once at once when turned on. */
    void setRefreshing (bool shouldRefresh);
    bool isRefreshing() const { return isTimerRunning(); }

    void setTestSignal (TestSignal);
    TestSignal getTestSignal() const { return testSignal; }

    /** "0x0112", "0112" or "112": the release as the device descriptor carries it (BCD); nothing
        for text that is not one to four hex digits. */
    static std::optional<uint16_t> parseRelease (const juce::String& text);
    static juce::String formatRelease (uint16_t release);

    // The controls, for the window's owner and for tests.
    juce::TextButton& getPlugButton() { return plugButton; }
    /** Pulls the cable a few seconds from now, so that an unplug can meet whatever the user is
        doing in the panel meanwhile (a menu or a dialog open, a fader held). */
    juce::TextButton& getDelayedUnplugButton() { return delayedUnplugButton; }
    static constexpr int delayedUnplugMs = 3000;
    juce::TextButton& getHardwareButton (VirtualKo40::Button);
    juce::ToggleButton& getOpticalLockToggle() { return opticalLock; }
    juce::ComboBox& getSampleRateBox() { return sampleRate; }
    juce::ComboBox& getTestSignalBox() { return testSignalBox; }
    juce::ComboBox& getReleaseBox() { return release; }
    juce::String getStatusText() const { return status.getText(); }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    class SignalGenerator;

    void timerCallback() override { refresh(); }
    void togglePlug();
    void press (VirtualKo40::Button);
    void applyRelease();
    void addCaption (juce::Label&, const juce::String& text);

    VirtualUsbBackend& bus;
    std::shared_ptr<VirtualKo40> device;

    juce::Label usbCaption, monitorCaption, opticalCaption, rateCaption, signalCaption, releaseCaption, releaseNote, status;
    juce::TextButton plugButton, delayedUnplugButton;
    std::array<juce::TextButton, 9> hardwareButtons;
    juce::ToggleButton opticalLock { "Signal and lock" };
    juce::ComboBox sampleRate { "Sample Rate" }, testSignalBox { "Test Signal" }, release { "Release" };

    TestSignal testSignal = TestSignal::off;
    std::unique_ptr<SignalGenerator> generator;
    uint16_t reportedRelease = 0;
    bool wasConnected = false;
    int seenEnumeration = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualFrontPanel)
};

/** The front panel's window, "Virtual Ko40": fixed size, and closing it only hides it. The lamps
    are read back only while it is visible. */
class VirtualFrontPanelWindow : public juce::DocumentWindow
{
public:
    VirtualFrontPanelWindow (VirtualUsbBackend& bus, std::shared_ptr<VirtualKo40> device);
    ~VirtualFrontPanelWindow() override;

    VirtualFrontPanel& getPanel() { return panel; }

    void closeButtonPressed() override;
    void visibilityChanged() override;

private:
    /** The program's look with its type at the panel's size, and plain list boxes: the program's
        combo-box artwork is the talkback selector's. */
    struct Look : public KoLookAndFeel
    {
        juce::Font getTextButtonFont (juce::TextButton&, int) override { return juce::Font (11.0f); }
        juce::Font getComboBoxFont (juce::ComboBox&) override { return juce::Font (11.0f); }
        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
        void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    };

    Look lookAndFeel;
    VirtualFrontPanel panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualFrontPanelWindow)
};
