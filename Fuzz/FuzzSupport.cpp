/*
 * Shared helpers for the fuzz targets: one JUCE GUI initialiser for the process, invariant checks
 * that abort with a report, and a per-input virtual Ko40. FreshKo40 plugs the device into its own
 * bus, installs that bus and its trace as the USB backend and trace sink while it lives, and
 * clears both when destroyed, so connect() must run inside that lifetime.
 */
#include "FuzzSupport.h"

#include "USB/AudioDeviceManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sanitizer/common_interface_defs.h>

#include <cstdlib>

namespace FuzzSupport
{
void initialiseJuce()
{
    // Kept for the whole run; libFuzzer ends the process without unwinding.
    static const auto* initialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (initialiser);
}

void require (bool holds, const std::string& message)
{
    if (holds)
        return;

    // Said where the sanitizers report: libFuzzer may have closed the target's standard error.
    __sanitizer_report_error_summary (("Broken invariant: " + message).c_str());
    // Aborting makes libFuzzer count the input as a crash and keep it.
    std::abort();
}

void requireNone (const std::vector<std::string>& problems, const std::string& what)
{
    std::string message = what;
    for (const auto& line : problems)
        message += "\n    " + line;
    // The message is built even for an empty list, and then simply goes unused.
    require (problems.empty(), message);
}

// The device member is initialised from bus.plug, which is valid because bus is declared before
// device and so is constructed first.
FreshKo40::FreshKo40 (const VirtualKo40::Options& options)
    : device (bus.plug (std::make_shared<VirtualKo40> (options)))
{
    usb::setBackend (&bus);
    usb::setTraceSink (&trace);
}

FreshKo40::~FreshKo40()
{
    usb::setTraceSink (nullptr);
    usb::setBackend (nullptr);
}

std::unique_ptr<HalvornInterface> FreshKo40::connect()
{
    auto interface = std::make_unique<HalvornInterface> ([]
                                                         { return std::make_unique<NoAudioDevicesManager>(); });
    // A nonzero result from connect() counts as failure; the half-made interface is destroyed here
    // and the caller gets null.
    if (interface->connect() != 0)
        return nullptr;
    return interface;
}
} // namespace FuzzSupport
