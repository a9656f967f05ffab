#include "ConsoleApplication.h"

#include "Commands.h"
#include "MessageBoxes.h"
#include "Persistence/SaveRestore.h"
#include "USB/DfuRequests.h"
#include "USB/UsbBackend.h"
#include "USB/UsbMixer.h"
#include "USB/UsbTakeOver.h"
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

    // A logout, a closed terminal or Ctrl+C quit as the menu does: the Ko40 goes back to the
    // sound system and the set-up is saved.
    quitSignals = std::make_unique<QuitSignals> ([this] (int)
                                                 { quitForSignal(); });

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

    usb_mixer_prefer_sound_card (! options->overLibusb);

    if (options->virtualDevice)
    {
        startVirtualDevice (*options);
    }
    else
    {
        // Marks a Ko40 taken over, so that the next start can mend one a crash or a power cut left
        // silent (the window manager does). The virtual Ko40 lives and dies with its run and
        // needs no marker.
        usb_set_take_over_marker (SaveRestore::getDefaultFolder().getChildFile ("taken-over").getFullPathName().toStdString());
    }

    windowManager = std::make_unique<WindowManager> (options->checkFirmware, juce::String::fromUTF8 (options->updateFeed.data(), (int) options->updateFeed.size()), WindowManager::getDefaultStateFolder(), options->remoteControlPort);

    // Ctrl+Q quits from the front panel too.
    if (frontPanel != nullptr)
        frontPanel->addKeyListener (commandManager->getKeyMappings());

    displayLoss = std::make_unique<DisplayLoss> ([this]
                                                 { windowManager->endWithoutTheDisplay(); });
}

void ConsoleApplication::startVirtualDevice (const ProgramOptions& options)
{
    virtualBus = std::make_unique<VirtualUsbBackend>();
    usb::setBackend (virtualBus.get());

    VirtualKo40::Options deviceOptions;
    deviceOptions.release = (uint16_t) options.virtualRelease;
    auto device = std::make_shared<VirtualKo40> (deviceOptions);
    device->setHeldBySoundDriver (options.virtualHeldByDriver);
    virtualKo40 = virtualBus->plug (device);
    if (options.virtualDfuErrorBlock >= 0)
        virtualKo40->failDownloadAtBlock (options.virtualDfuErrorBlock);

    // The virtual Ko40 re-enumerates at once.
    dfu_set_sleep_function ([] (int) {});

    // Its front panel, at the top left, out of the way of the main window; music on its inputs
    // unless told otherwise, so that the meters move from the start.
    auto window = std::make_unique<VirtualFrontPanelWindow> (*virtualBus, virtualKo40);
    window->getPanel().setTestSignal (options.virtualSignal == "off"      ? VirtualFrontPanel::TestSignal::off
                                      : options.virtualSignal == "steady" ? VirtualFrontPanel::TestSignal::steady
                                                                          : VirtualFrontPanel::TestSignal::moving);
    window->setTopLeftPosition (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getTopLeft() + juce::Point<int> (20, 20));
    window->setVisible (true);
    window->addToDesktop();
    frontPanel = std::move (window);
}

void ConsoleApplication::quitForSignal()
{
    // Stopping now would leave the Ko40 with half an image; the update window says so.
    if (windowManager != nullptr && windowManager->refusesToQuit())
        return;

    // Dialogs end first, each with its loop, as an unplug ends them; then the normal quit.
    endModalState();
    juce::MessageManager::callAsync ([]
                                     { juce::JUCEApplicationBase::quit(); });
}

void ConsoleApplication::shutdown()
{
    quitSignals.reset();
    displayLoss.reset();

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
