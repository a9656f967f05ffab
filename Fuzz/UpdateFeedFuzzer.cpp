// The update-feed parser: the input is the feed's body as it arrived. It gives the Ko40 firmware
// release or says why not, and the image address a release names is saved, if at all, as a file
// directly inside the download folder.

#include "FuzzSupport.h"

#include "Update/HalvornUpdate.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using FuzzSupport::require;

    juce::String failure;
    const auto release = HalvornUpdate::findReleaseInFeed (std::string (reinterpret_cast<const char*> (data), size), "ko40", "firmware", &failure);
    require (release.isVoid() != failure.isEmpty(), "a feed gives either a release or the reason why not");

    if (release.isVoid())
        return 0;

    require (release.isObject(), "a release that is not an object");

    const auto& address = release.getProperty ("binary", {}).getProperty ("url", {});
    if (! address.isString())
        return 0;

    const juce::File folder ("/srv/cache/firmware");
    const auto name = HalvornUpdate::imageFileName (address.toString());
    const auto file = HalvornUpdate::imageFileIn (folder, address.toString());

    if (name.isEmpty())
    {
        require (file == juce::File(), "an address that names no usable file still gives a file");
        return 0;
    }

    require (name.endsWith (".bin") && ! name.containsAnyOf ("/\\"), "an unusable image file name: " + name.toStdString());
    require (file.getParentDirectory() == folder && file.getFileName() == name,
             "the image would be saved outside the download folder: " + file.getFullPathName().toStdString());
    return 0;
}
