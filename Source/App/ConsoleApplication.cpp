#include "ConsoleApplication.h"

#include "Commands.h"
#include "Persistence/SaveRestore.h"
#include "USB/DfuRequests.h"
#include "USB/UsbBackend.h"
#include "VirtualDevice/VirtualFrontPanel.h"
#include "VirtualDevice/VirtualUsbBackend.h"
#include "WindowManager.h"

#include <cstdio>

ConsoleApplication::ConsoleApplication() = default;
ConsoleApplication::~ConsoleApplication() = default;

void ConsoleApplication::initialise (const juce::String&)
{
    std::vector<std::string> arguments;
    for (const auto& parameter : getCommandLineParameterArray())
        arguments.push_back (parameter.toStdString());

    std::string error;
    const auto options = ProgramOptions::parse (arguments, error);

    if (! options)
    {
        std::fprintf (stderr, "Ko40: %s\n", error.c_str());
        setApplicationReturnValue (1);
        quit();
        return;
    }

    // A second panel of the same user would fight the first over the device and the state file:
    // it leaves quietly, as the first one goes on.
    instanceLock = std::make_unique<InstanceLock> (SaveRestore::getDefaultFolder().getChildFile ("instance.lock"));
    if (instanceLock->isHeldElsewhere())
    {
        std::fprintf (stderr, "Ko40: the panel is already running\n");
        quit();
        return;
    }

    commands = std::make_unique<juce::ApplicationCommandManager>();
    commandManager = commands.get();

    if (! options->usbTracePath.empty())
    {
        trace = std::make_unique<usb::FileTrace> (options->usbTracePath);
        if (! trace->isOpen())
        {
            std::fprintf (stderr, "Ko40: cannot write the USB trace to %s\n", options->usbTracePath.c_str());
            setApplicationReturnValue (1);
            quit();
            return;
        }
        usb::setTraceSink (trace.get());
    }

    if (options->virtualDevice)
        startVirtualDevice (*options);

    windowManager = std::make_unique<WindowManager> (options->checkFirmware, juce::String::fromUTF8 (options->updateFeed.data(), (int) options->updateFeed.size()));

    // Ctrl+Q quits from the front panel too.
    if (frontPanel != nullptr)
        frontPanel->addKeyListener (commandManager->getKeyMappings());
}

void ConsoleApplication::startVirtualDevice (const ProgramOptions& options)
{
    virtualBus = std::make_unique<VirtualUsbBackend>();
    usb::setBackend (virtualBus.get());

    VirtualKo40::Options deviceOptions;
    deviceOptions.release = (uint16_t) options.virtualRelease;
    virtualKo40 = virtualBus->plug (std::make_shared<VirtualKo40> (deviceOptions));
    if (options.virtualDfuErrorBlock >= 0)
        virtualKo40->failDownloadAtBlock (options.virtualDfuErrorBlock);

    // The virtual Ko40 re-enumerates at once.
    dfu_set_sleep_function ([] (int) {});

    // Its front panel, at the top left, out of the way of the main window; music on its inputs,
    // so that the meters move from the start.
    auto window = std::make_unique<VirtualFrontPanelWindow> (*virtualBus, virtualKo40);
    window->getPanel().setTestSignal (VirtualFrontPanel::TestSignal::moving);
    window->setTopLeftPosition (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getTopLeft() + juce::Point<int> (20, 20));
    window->setVisible (true);
    window->addToDesktop();
    frontPanel = std::move (window);
}

void ConsoleApplication::shutdown()
{
    // The main window goes first: it saves the state while the models still exist.
    windowManager.reset();
    frontPanel.reset();

    usb::setBackend (nullptr);
    virtualKo40.reset();
    virtualBus.reset();
    usb::setTraceSink (nullptr);
    trace.reset();

    commandManager = nullptr;
    commands.reset();

    // Only once the state is saved may another panel start.
    instanceLock.reset();
}

void ConsoleApplication::systemRequestedQuit()
{
    // A dialog's loop still runs: it would be torn down under it.
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() != 0)
        return;

    // Stopping now would leave the Ko40 with half an image.
    if (windowManager != nullptr && windowManager->refusesToQuit())
        return;

    quit();
}
