#pragma once

#include "TestHelpers.h"

#include "App/Commands.h"
#include "App/MessageBoxes.h"
#include "App/WindowManager.h"
#include "USB/UsbBackend.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <gtest/gtest.h>

/** The program's main controller over a virtual bus, with the program's command manager, as the
    application sets them up. Each test makes the manager once its bus holds what it needs. */
class PanelFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        usb::setBackend (&bus);
        commands = std::make_unique<juce::ApplicationCommandManager>();
        commandManager = commands.get();
    }

    void TearDown() override
    {
        // Dialogs end with their loops before the controller that opened them goes.
        endModalState();
        TestHelpers::pumpFor (20);
        manager.reset();
        commandManager = nullptr;
        commands.reset();
        usb::setBackend (nullptr);
    }

    VirtualUsbBackend bus;
    std::unique_ptr<juce::ApplicationCommandManager> commands;
    std::unique_ptr<WindowManager> manager;
};
