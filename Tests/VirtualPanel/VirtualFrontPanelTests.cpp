#include "Model/DecibelConversions.h"
#include "TestHelpers.h"
#include "USB/DeviceIds.h"
#include "VirtualDevice/VirtualFrontPanel.h"

#include <gtest/gtest.h>

namespace
{
using Button = VirtualKo40::Button;

/** A bus with one Ko40 on it, its panel's window on screen, and an ear on the bus's hot-plug
    events as the program has one. */
struct PanelOnScreen
{
    PanelOnScreen()
    {
        int status = 0;
        registration = bus.registerHotplug (
            Ko40Ids::vendorId, Ko40Ids::productId, [this] (usb::Device&, usb::HotplugEvent event)
            { events.add (event == usb::HotplugEvent::arrived ? "arrived" : "left"); },
            status);
        EXPECT_TRUE (TestHelpers::pumpUntil ([this]
                                             { return events.size() == 1; }));
        events.clear();

        window.setVisible (true);
    }

    ~PanelOnScreen() { registration.reset(); }

    /** A click as the user makes it: delivered through the message loop. */
    void click (juce::Button& button)
    {
        struct Heard : juce::Button::Listener
        {
            bool clicked = false;
            void buttonClicked (juce::Button*) override { clicked = true; }
        } heard;
        button.addListener (&heard);
        button.triggerClick();
        EXPECT_TRUE (TestHelpers::pumpUntil ([&heard]
                                             { return heard.clicked; }));
        button.removeListener (&heard);
    }

    /** The levels the device meters on its 16 inputs, read as the program reads them. */
    std::vector<double> inputLevels()
    {
        uint8_t block[64] {};
        EXPECT_EQ (device->handleControlTransfer (0xA1, 3, 0, VirtualKo40::mixerUnitId << 8, block, sizeof (block)), 64);
        std::vector<double> levels;
        for (int i = 0; i < VirtualKo40::numMixerInputs; ++i)
            levels.push_back (DecibelConversions::meterIntToDB (block[2 * i] | (block[2 * i + 1] << 8)));
        return levels;
    }

    VirtualUsbBackend bus;
    std::unique_ptr<usb::HotplugRegistration> registration;
    juce::StringArray events;
    std::shared_ptr<VirtualKo40> device = bus.plug();
    VirtualFrontPanelWindow window { bus, device };
    VirtualFrontPanel& panel = window.getPanel();
};

uint16_t descriptorRelease (const VirtualKo40& device)
{
    const auto descriptor = device.getDeviceDescriptor();
    return (uint16_t) (descriptor[12] | (descriptor[13] << 8));
}

bool lampField (const VirtualKo40::State& s, Button b)
{
    switch (b)
    {
        case Button::dim:
            return s.dim;
        case Button::cut:
            return s.cut;
        case Button::talkback:
            return s.talkback;
        case Button::polarity:
            return s.polarity;
        case Button::mono:
            return s.mono;
        default:
            return s.monitorSelect == 1;
    }
}
} // namespace

TEST (VirtualFrontPanel, IsASmallFixedWindowThatHidesWhenClosed)
{
    PanelOnScreen p;
    EXPECT_EQ (p.window.getName(), "Virtual Ko40");
    EXPECT_FALSE (p.window.isResizable());
    EXPECT_EQ (p.panel.getWidth(), VirtualFrontPanel::width);
    EXPECT_EQ (p.panel.getHeight(), VirtualFrontPanel::height);
    EXPECT_TRUE (p.panel.isRefreshing());

    // Closing only hides it: the program goes on, and the lamps stop being read.
    p.window.closeButtonPressed();
    EXPECT_FALSE (p.window.isVisible());
    EXPECT_FALSE (p.panel.isRefreshing());
    EXPECT_TRUE (p.device->isConnected());

    p.window.setVisible (true);
    EXPECT_TRUE (p.panel.isRefreshing());
}

TEST (VirtualFrontPanel, TheDelayedUnplugPullsTheCableLater)
{
    PanelOnScreen p;
    p.click (p.panel.getDelayedUnplugButton());
    EXPECT_TRUE (p.device->isConnected()) << "not at once";
    EXPECT_TRUE (TestHelpers::pumpUntil ([&p]
                                         { return ! p.device->isConnected(); },
                                         VirtualFrontPanel::delayedUnplugMs + 2000));
    EXPECT_FALSE (p.panel.getDelayedUnplugButton().isEnabled());
}

TEST (VirtualFrontPanel, UnplugsAndPlugsInTheSameDevice)
{
    PanelOnScreen p;
    auto& plug = p.panel.getPlugButton();
    EXPECT_EQ (plug.getButtonText(), "Unplug");

    p.click (plug);
    EXPECT_FALSE (p.device->isConnected());
    EXPECT_EQ (plug.getButtonText(), "Plug in");
    EXPECT_EQ (p.panel.getStatusText(), "Unplugged");
    EXPECT_TRUE (TestHelpers::pumpUntil ([&p]
                                         { return p.events.size() == 1; }));
    usb::DeviceList list;
    EXPECT_EQ (p.bus.getDeviceList (list), 0);
    EXPECT_TRUE (list.empty());

    p.click (plug);
    EXPECT_TRUE (p.device->isConnected());
    EXPECT_EQ (plug.getButtonText(), "Unplug");
    EXPECT_TRUE (TestHelpers::pumpUntil ([&p]
                                         { return p.events.size() == 2; }));
    EXPECT_EQ (p.events.joinIntoString (" "), "left arrived");
    EXPECT_EQ (p.bus.getDeviceList (list), 1);
    ASSERT_EQ (p.bus.getDevices().size(), 1u); // the same device came back, not a new one
    EXPECT_EQ (p.bus.getDevices()[0], p.device);

    // Unplugged by someone else (the program's own tests, a firmware job): the button follows.
    p.bus.unplug (*p.device);
    EXPECT_TRUE (TestHelpers::pumpUntil ([&plug]
                                         { return plug.getButtonText() == "Plug in"; }));
}

TEST (VirtualFrontPanel, HardwareButtonsActOnTheDeviceAndTheLampsReadItBack)
{
    PanelOnScreen p;

    // Each button, pressed twice, and the field of the device's state that it must change; the
    // function keys act on their default assignments (F1 mono, F2 alternate speakers, F3 talkback).
    struct Case
    {
        Button pressed;
        Button changes;
    };
    const Case cases[] {
        { Button::dim, Button::dim },
        { Button::cut, Button::cut },
        { Button::talkback, Button::talkback },
        { Button::polarity, Button::polarity },
        { Button::mono, Button::mono },
        { Button::altSpeakers, Button::altSpeakers },
        { Button::f1, Button::mono },
        { Button::f2, Button::altSpeakers },
        { Button::f3, Button::talkback },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (p.panel.getHardwareButton (c.pressed).getButtonText());
        for (bool expected : { true, false })
        {
            const auto before = p.device->getState();
            p.click (p.panel.getHardwareButton (c.pressed));
            const auto after = p.device->getState();
            EXPECT_EQ (lampField (after, c.changes), expected);

            // Nothing else on the panel moved.
            for (auto other : { Button::dim, Button::cut, Button::talkback, Button::polarity, Button::mono, Button::altSpeakers })
            {
                if (other != c.changes)
                    EXPECT_EQ (lampField (after, other), lampField (before, other));
                EXPECT_EQ (p.panel.getHardwareButton (other).getToggleState(), lampField (after, other));
            }
        }
    }

    // A change made elsewhere (the program sets dim over USB) lights the lamp at the next read.
    p.device->pressButton (Button::dim);
    EXPECT_TRUE (TestHelpers::pumpUntil ([&p]
                                         { return p.panel.getHardwareButton (Button::dim).getToggleState(); }));
    EXPECT_FALSE (p.panel.getHardwareButton (Button::f1).getToggleState()); // keys have no lamp
}

TEST (VirtualFrontPanel, OpticalLockAndSampleRate)
{
    PanelOnScreen p;
    auto& lock = p.panel.getOpticalLockToggle();
    EXPECT_FALSE (lock.getToggleState());

    p.click (lock);
    EXPECT_TRUE (p.device->getState().opticalLock);
    p.click (lock);
    EXPECT_FALSE (p.device->getState().opticalLock);

    auto& rate = p.panel.getSampleRateBox();
    EXPECT_EQ (rate.getSelectedId(), 48000);
    EXPECT_EQ (rate.getNumItems(), 4);
    for (auto [hertz, text] : { std::pair { 44100, "44.1 kHz" }, { 48000, "48 kHz" }, { 88200, "88.2 kHz" }, { 96000, "96 kHz" } })
    {
        rate.setSelectedId (hertz, juce::sendNotificationSync);
        EXPECT_EQ (p.device->getState().sampleRate, hertz);
        EXPECT_EQ (rate.getText(), text);
    }

    // Read back when changed elsewhere.
    p.device->setSampleRate (44100);
    p.device->setOpticalLock (true);
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return rate.getSelectedId() == 44100 && lock.getToggleState(); }));
}

TEST (VirtualFrontPanel, TestSignalsOnEveryInput)
{
    PanelOnScreen p;
    auto& box = p.panel.getTestSignalBox();
    EXPECT_EQ (box.getText(), "Off");
    for (auto level : p.inputLevels())
        EXPECT_EQ (level, -128.0);

    box.setSelectedId (1 + (int) VirtualFrontPanel::TestSignal::steady, juce::sendNotificationSync);
    for (auto level : p.inputLevels())
        EXPECT_NEAR (level, VirtualFrontPanel::steadyLevel, 1.0);

    // Moving: every input carries a level, and the levels change from poll to poll.
    box.setSelectedId (1 + (int) VirtualFrontPanel::TestSignal::moving, juce::sendNotificationSync);
    const auto first = p.inputLevels();
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return p.inputLevels() != first; }));
    std::set<double> distinct (first.begin(), first.end());
    EXPECT_GT (distinct.size(), 4u); // the inputs move apart, not in step

    // It goes on while the window is hidden: the program meters the inputs either way.
    p.window.closeButtonPressed();
    const auto hidden = p.inputLevels();
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return p.inputLevels() != hidden; }));

    box.setSelectedId (1 + (int) VirtualFrontPanel::TestSignal::off, juce::sendNotificationSync);
    TestHelpers::pumpFor (120); // no generator tick may bring a level back
    for (auto level : p.inputLevels())
        EXPECT_EQ (level, -128.0);
}

TEST (VirtualFrontPanel, ReleaseIsReportedFromTheNextPlugIn)
{
    PanelOnScreen p;
    auto& release = p.panel.getReleaseBox();
    EXPECT_EQ (release.getText(), "0x0112");
    EXPECT_EQ (p.panel.getStatusText(), "On the bus as release 0x0112");

    release.setText ("0x0120", juce::sendNotificationSync);
    EXPECT_EQ (descriptorRelease (*p.device), 0x0120);
    TestHelpers::pumpFor (250);
    EXPECT_EQ (p.panel.getStatusText(), "On the bus as release 0x0112"); // the host read it at arrival

    p.click (p.panel.getPlugButton());
    p.click (p.panel.getPlugButton());
    EXPECT_EQ (p.panel.getStatusText(), "On the bus as release 0x0120");

    // Not a release: the box shows what the device reports, which stays as it was.
    for (auto text : { "hello", "0x12345", "", "0x" })
    {
        release.setText (text, juce::sendNotificationSync);
        EXPECT_EQ (release.getText(), "0x0120") << text;
        EXPECT_EQ (descriptorRelease (*p.device), 0x0120) << text;
    }

    // Picked from the list.
    release.setSelectedId (0x0111, juce::sendNotificationSync);
    EXPECT_EQ (descriptorRelease (*p.device), 0x0111);
}

TEST (VirtualFrontPanel, ParsesReleasesAsTheDescriptorCarriesThem)
{
    const std::pair<const char*, std::optional<uint16_t>> cases[] {
        { "0x0112", 0x0112 },
        { "0X0120", 0x0120 },
        { "111", 0x0111 },
        { " 0x0200 ", 0x0200 },
        { "ffff", 0xffff },
        { "0x10000", std::nullopt },
        { "1.12", std::nullopt },
        { "-1", std::nullopt },
        { "", std::nullopt },
        { "0x", std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (VirtualFrontPanel::parseRelease (text), expected) << text;

    EXPECT_EQ (VirtualFrontPanel::formatRelease (0x0112), "0x0112");
    EXPECT_EQ (VirtualFrontPanel::formatRelease (0xabc), "0x0abc");
}

TEST (VirtualFrontPanel, PictureForALook)
{
    // The picture stays in the build folder for a look at the window.
    PanelOnScreen p;
    p.device->pressButton (Button::dim);
    p.device->pressButton (Button::altSpeakers);
    p.device->setOpticalLock (true);
    p.panel.getTestSignalBox().setSelectedId (1 + (int) VirtualFrontPanel::TestSignal::moving, juce::sendNotificationSync);
    p.panel.refresh();

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("VirtualPanelPictures");
    folder.createDirectory();
    const auto image = p.window.createComponentSnapshot (p.window.getLocalBounds());
    juce::FileOutputStream out (folder.getChildFile ("virtual-panel.png"));
    out.setPosition (0);
    out.truncate();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));

    // Every control lies inside the panel and none overlaps another.
    juce::Array<juce::Rectangle<int>> placed;
    for (auto* child : p.panel.getChildren())
    {
        SCOPED_TRACE (child->getName() + " " + child->getBounds().toString());
        EXPECT_TRUE (p.panel.getLocalBounds().contains (child->getBounds()));
        for (const auto& other : placed)
            EXPECT_FALSE (other.intersects (child->getBounds())) << other.toString();
        placed.add (child->getBounds());
    }
}
