#pragma once

#include "DisplayLoss.h"
#include "InstanceLock.h"
#include "ProgramOptions.h"
#include "QuitSignals.h"

#include <juce_gui_basics/juce_gui_basics.h>

class VirtualKo40;
class VirtualUsbBackend;
class WindowManager;

namespace usb
{
class FileTrace;
}

/** The application object: the command manager, the main controller and, in virtual mode, the
    virtual Ko40 on a virtual bus with its front panel. */
class ConsoleApplication : public juce::JUCEApplication
{
public:
    ConsoleApplication();
    ~ConsoleApplication() override;

    const juce::String getApplicationName() override { return "Ko40"; }
    const juce::String getApplicationVersion() override { return "1.1.2"; }
    // One panel per user, held by InstanceLock rather than the framework's machine-wide lock.
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    WindowManager* getWindowManager() const { return windowManager.get(); }

private:
    void startVirtualDevice (const ProgramOptions& options);
    void quitForSignal();

    std::unique_ptr<InstanceLock> instanceLock;
    std::unique_ptr<juce::ApplicationCommandManager> commands;
    std::unique_ptr<usb::FileTrace> trace;
    std::unique_ptr<VirtualUsbBackend> virtualBus;
    std::shared_ptr<VirtualKo40> virtualKo40;
    std::unique_ptr<juce::DocumentWindow> frontPanel;
    std::unique_ptr<WindowManager> windowManager;
    std::unique_ptr<QuitSignals> quitSignals;
    std::unique_ptr<DisplayLoss> displayLoss;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConsoleApplication)
};
