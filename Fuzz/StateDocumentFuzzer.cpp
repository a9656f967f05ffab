// The state and preset reader: the input is a document's bytes, read as the program reads a
// state or preset file and restored into the models of a connected virtual Ko40. Whatever the
// document holds, every value sent to the device and every value the models keep is within its
// range, and what the models then hold is saved as a document that the reader takes back and
// that restores to itself.

#include "FuzzSupport.h"

#include "DeviceRanges.h"
#include "Persistence/SaveRestore.h"

namespace
{
/** A preset document of what the models hold, as the program writes one. */
std::string savedDocument (const HalvornInterface& interface)
{
    juce::XmlElement root ("preset");
    root.setAttribute ("company", "halvorn ltd");
    root.setAttribute ("product", "ko40");
    root.setAttribute ("name", "Fuzz");
    interface.serialiseSettings (root.createNewChildElement ("device"));
    return root.toString (juce::XmlElement::TextFormat()).toStdString();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzSupport::initialiseJuce();

    if (size > (size_t) SaveRestore::maximumDocumentSize)
        return 0; // the reader refuses such a file before it reads it

    const auto root = SaveRestore::parseDocument (std::string (reinterpret_cast<const char*> (data), size));
    if (root == nullptr)
        return 0;

    FuzzSupport::FreshKo40 ko40;
    auto interface = ko40.connect();
    FuzzSupport::require (interface != nullptr, "the virtual Ko40 did not connect");
    ko40.trace.clear();

    SaveRestore (interface.get(), nullptr, juce::File()).restoreMainElement (root.get());
    FuzzSupport::requireNone (DeviceRanges::badWrites (ko40.trace.transfers()), "writes out of range after a restore:");
    FuzzSupport::requireNone (DeviceRanges::badModelValues (*interface), "model values out of range after a restore:");

    // Saved, the state reads back, and restored, it is what was saved.
    const auto saved = savedDocument (*interface);
    const auto savedRoot = SaveRestore::parseDocument (saved);
    FuzzSupport::require (savedRoot != nullptr, "the restored state is saved as a document the reader refuses:\n" + saved);

    ko40.trace.clear();
    SaveRestore (interface.get(), nullptr, juce::File()).restoreMainElement (savedRoot.get());
    FuzzSupport::requireNone (DeviceRanges::badWrites (ko40.trace.transfers()), "writes out of range restoring the saved state:");

    const auto savedAgain = savedDocument (*interface);
    FuzzSupport::require (savedAgain == saved, "restoring the saved state changed it:\n" + saved + "\nbecame\n" + savedAgain);
    return 0;
}
