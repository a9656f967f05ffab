#include "Ko40FirmwareUpdate.h"

#include "USB/DfuRequests.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

/** Closes USB on every way out of the job once it has been opened, so that a retry (or the
    arrival watcher that follows) can claim the interface again. */
struct UsbCloser
{
    UsbCloser() = default;
    ~UsbCloser() { close_usb(); }
    JUCE_DECLARE_NON_COPYABLE (UsbCloser)
};

const char* const afterAFailedDownload = " Try again, or power-cycle the unit.";

/** How much of a block went, or why none did: a libusb code is not a byte count. */
juce::String blockOutcome (int sent, int blockSize)
{
    switch (sent)
    {
        case LIBUSB_ERROR_NO_DEVICE:
            return "the Ko40 left the bus";
        case LIBUSB_ERROR_TIMEOUT:
            return "the Ko40 stopped answering";
        case LIBUSB_ERROR_PIPE:
            return "the Ko40 refused it";
        default:
            if (sent < 0)
                return juce::String ("USB error: ") + libusb_error_name (sent);
            return juce::String (sent) + " of " + juce::String (blockSize) + " bytes";
    }
}
} // namespace

//==============================================================================
Ko40FirmwareUpdate::Ko40FirmwareUpdate()
    : juce::Thread ("Firmware Update")
{
}

Ko40FirmwareUpdate::~Ko40FirmwareUpdate()
{
    // The thread stops between blocks; a report it posts meanwhile is cancelled with the updater.
    signalThreadShouldExit();
    stopThread (stopTimeoutMs);
    cancelPendingUpdate();
}

int Ko40FirmwareUpdate::program (const juce::String& path, int vendor, int product)
{
    if (programmed)
        return alreadyProgrammed;

    progress = 0;
    vendorId = vendor;
    productId = product;
    // A relative path (from a command line) is taken from the working folder.
    firmwareFile = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File::getCurrentWorkingDirectory().getChildFile (path);

    if (const int validation = validateFirmwareFile (firmwareFile); validation != 0)
        return validation;

    programmed = true;
    startThread();
    return started;
}

int Ko40FirmwareUpdate::validateFirmwareFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return noSuchFile;
    if (file.getFileExtension() != ".bin") // case-sensitive: ".BIN" is refused
        return notAFirmwareFile;
    return 0;
}

int Ko40FirmwareUpdate::initDevice (int vendor, int product)
{
    if (init_usb() < 0)
        return usbUnavailable;
    if (find_usb_device (0, vendor, product) < 0)
        return deviceNotFound;

    // Without the device back in DFU mode there is no handle: nothing more may go out.
    switch (enter_dfu_mode (vendor, product))
    {
        case 0:
            break;
        case DFU_ERROR_NO_INTERFACE:
            return noDfuInterface;
        case DFU_ERROR_INTERFACE_BUSY:
            return dfuInterfaceBusy;
        case DFU_ERROR_MODE_UNCHANGED:
            return dfuModeRefused;
        case DFU_ERROR_NOT_OPENED:
            return dfuModeBusy;
        default:
            return dfuModeNotEntered;
    }

    revert_to_factory();
    return deviceReady;
}

void Ko40FirmwareUpdate::addListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    listeners.add (listener);
    listener->progressUpdate (progress.load());
}

void Ko40FirmwareUpdate::removeListener (Listener* listener) { listeners.remove (listener); }

juce::String Ko40FirmwareUpdate::getFailureReason() const
{
    const juce::ScopedLock sl (reasonLock);
    return failureReason;
}

//==============================================================================
void Ko40FirmwareUpdate::run()
{
    const auto reason = download();

    if (reason.isNotEmpty())
    {
        fail (reason);
        return;
    }

    state = finished;
    triggerAsyncUpdate();
}

void Ko40FirmwareUpdate::fail (const juce::String& reason)
{
    {
        const juce::ScopedLock sl (reasonLock);
        failureReason = reason;
    }
    DBG ("Firmware update failed: " << reason);
    state = failed;
    triggerAsyncUpdate();
}

juce::String Ko40FirmwareUpdate::download()
{
    // The image is read whole before the first request: a file that cannot be read must not
    // leave the device in DFU mode on its factory image.
    std::vector<unsigned char> image;
    std::string why;
    if (dfu_check_image (firmwareFile.getFullPathName().toRawUTF8(), image, why) != DFU_IMAGE_OK)
        return "The firmware file cannot be used: " + juce::String (why) + ".";

    // Judged on the bytes read, not a size seen before: the file may change meanwhile.
    const int numBlocks = (int) image.size() / blockSize;

    const UsbCloser closer;

    switch (initDevice (vendorId, productId))
    {
        case deviceReady:
            break;
        case usbUnavailable:
            return "USB could not be initialised.";
        case deviceNotFound:
            return "No Ko40 was found. Check that it is connected and switched on, then try again.";
        case noDfuInterface:
            return "This Ko40 shows no firmware update interface, so nothing was sent to it. Power-cycle the unit, then try again.";
        case dfuInterfaceBusy:
            return "Another program is using the Ko40's firmware update interface, so nothing was sent to it. Close that program, then try again.";
        case dfuModeRefused:
            return "The Ko40 did not restart in firmware update mode, so nothing was written to it. Power-cycle the unit, then try again.";
        case dfuModeBusy:
            return "The Ko40 is in firmware update mode, but another program is using it. Close that program, then try again.";
        default:
            return "The Ko40 did not come back in firmware update mode. Power-cycle the unit, then try again.";
    }

    std::printf ("... Downloading image (%s) to device\n", firmwareFile.getFileName().toRawUTF8());
    std::fflush (stdout);

    // Progress is counted over the whole blocks, in single precision, as the device's tools count.
    int block = 0, detail = 0;
    const int result = dfu_write_image (
        image,
        [this, numBlocks, lastBlock = ((int) image.size() + blockSize - 1) / blockSize - 1] (int written)
        {
            // The last block, padded or whole, is 100 %; a padded one is not counted otherwise.
            if (written != lastBlock && written >= numBlocks)
                return;
            progress = written == lastBlock ? 100 : (int) ((float) written / (float) numBlocks * 100.0f);
            state = inProgress;
            triggerAsyncUpdate();
        },
        [this]
        { return threadShouldExit(); },
        block,
        detail);

    const auto number = juce::String (block);
    switch (result)
    {
        case DFU_WRITE_OK:
            break;
        case DFU_WRITE_STOPPED:
            return "The update was stopped before the whole image was written." + juce::String (afterAFailedDownload);
        case DFU_WRITE_BLOCK_NOT_TAKEN:
            return "The Ko40 did not take block " + number + " of the firmware (" + blockOutcome (detail, blockSize) + ")." + afterAFailedDownload;
        case DFU_WRITE_STATUS_UNREADABLE:
            return "The Ko40's status after block " + number + " could not be read." + afterAFailedDownload;
        case DFU_WRITE_BLOCK_REFUSED:
            return "The Ko40 refused block " + number + " of the firmware (DFU status " + juce::String (detail) + ")." + afterAFailedDownload;
        default:
            return "The Ko40 did not accept the end of the firmware image." + juce::String (afterAFailedDownload);
    }

    std::printf ("... Download complete\n");
    std::printf ("Rebooting device...\n");
    std::fflush (stdout);

    int release = 0;
    switch (return_to_application (vendorId, productId, release))
    {
        case 0:
            releaseAfterUpdate = release;
            return {};
        case DFU_ERROR_MODE_UNCHANGED:
            return "The whole firmware was written, but the Ko40 stayed in firmware update mode. Power-cycle the unit to start the new firmware.";
        default:
            return "The whole firmware was written, but the Ko40 did not come back. Power-cycle the unit to start the new firmware.";
    }
}

void Ko40FirmwareUpdate::handleAsyncUpdate()
{
    const int currentState = state.load();

    // Triggers coalesce: the thread may set its final state while an earlier report is pending,
    // and that report must not make a second `complete`.
    if (currentState == idle || completeReported)
        return;

    // A listener may delete the job: nothing of it is touched once it is gone.
    struct BailOutChecker
    {
        juce::WeakReference<Ko40FirmwareUpdate> job;
        bool shouldBailOut() const { return job == nullptr; }
    };
    const BailOutChecker checker { this };

    if (currentState == inProgress)
    {
        const int percent = progress.load();
        listeners.callChecked (checker, [percent] (Listener& l)
                               { l.progressUpdate (percent); });
        return;
    }

    completeReported = true;
    const int result = currentState == finished ? 0 : -1;
    listeners.callChecked (checker, [result] (Listener& l)
                           { l.complete (result); });
}
