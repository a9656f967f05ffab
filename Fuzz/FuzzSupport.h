#pragma once

#include "USB/HalvornInterface.h"
#include "USB/UsbBackend.h"
#include "VirtualDevice/VirtualUsbBackend.h"

#include <memory>
#include <string>
#include <vector>

/*  What the fuzz targets share: JUCE set up once, a virtual Ko40 of their own for every input,
    and a way to stop on a broken invariant so that libFuzzer keeps the input.
*/
namespace FuzzSupport
{
/** The models run timers, so JUCE's message manager must exist; this thread becomes the
    message thread. Safe to call for every input. */
void initialiseJuce();

/** Stops the process with the message when `holds` is false; libFuzzer keeps the input. */
void require (bool holds, const std::string& message);

/** Stops when the list is not empty, with its lines as the message. */
void requireNone (const std::vector<std::string>& problems, const std::string& what);

/** A virtual Ko40 on a bus of its own, installed as the USB backend, every transfer traced,
    for one input. Leaves the seam as it found it. */
class FreshKo40
{
public:
    explicit FreshKo40 (const VirtualKo40::Options& options = {});
    ~FreshKo40();

    /** The interface controller with its models, or null when the connection failed. */
    std::unique_ptr<HalvornInterface> connect();

    VirtualUsbBackend bus;
    std::shared_ptr<VirtualKo40> device;
    usb::MemoryTrace trace;
};
} // namespace FuzzSupport
