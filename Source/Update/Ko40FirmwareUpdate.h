#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

/*  Writes a firmware image into the Ko40 on a thread of its own: checks the file, puts the
    device into its firmware-download (DFU) mode, sends the image in 64-byte blocks, ends the
    download, restarts the device and waits until it is back in its application. Progress and
    the outcome reach the listeners on the message thread.

    A job runs once: make a fresh one for every attempt. Deleting a job waits for its thread.
*/
class Ko40FirmwareUpdate : public juce::Thread,
                           public juce::AsyncUpdater
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The job has ended: 0 when the whole image was written and the device is back in its
            application, -1 on any failure (getFailureReason says which). */
        virtual void complete (int result) {}

        /** The download has reached this percentage (0 to 100). */
        virtual void progressUpdate (int percent) {}
    };

    /** What program() returns. */
    enum ProgramResult
    {
        started = 0,
        noSuchFile = 1,
        notAFirmwareFile = 2,
        alreadyProgrammed = 3 // a job runs once
    };

    /** What initDevice() returns. */
    enum InitResult
    {
        deviceReady = 0,
        usbUnavailable = 3,
        deviceNotFound = 4,
        dfuModeNotEntered = 5,
        noDfuInterface = 6,
        dfuInterfaceBusy = 7,
        dfuModeRefused = 8, // still in its application
        dfuModeBusy = 9 // in DFU mode, held by another program
    };

    /** The job's state, as getState() reports it. */
    enum State
    {
        idle = 0,
        inProgress = 1,
        finished = 2,
        failed = 3
    };

    Ko40FirmwareUpdate();

    /** Waits for the job's thread: it stops between blocks, closing USB, within a bounded time. */
    ~Ko40FirmwareUpdate() override;

    /** Checks the file and, when it is a ".bin" file, starts writing it to the device with these
        IDs. Returns a ProgramResult; nothing starts unless it is `started`. */
    int program (const juce::String& path, int vendorId, int productId);

    /** 1 when the file does not exist, 2 when its extension is not exactly ".bin", else 0. */
    static int validateFirmwareFile (const juce::File& file);

    /** Opens USB and puts the device into DFU mode with its factory image (a device already in
        DFU mode is used as it is); an InitResult. Leaves USB open whatever the result: the
        caller closes it. */
    int initDevice (int vendorId, int productId);

    /** A null listener is ignored; a new one is told the current progress at once. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    int getProgress() const { return progress.load(); }
    int getState() const { return state.load(); }

    /** The release the device reported when it came back after the update; 0 until then. */
    int getReleaseAfterUpdate() const { return releaseAfterUpdate.load(); }

    /** Why a failed job failed, as a sentence for the user; empty unless the job failed. */
    juce::String getFailureReason() const;

    /** Block size of the download. */
    static constexpr int blockSize = 64;

    /** How long the destructor waits for the job's thread: the waits for the device end at once
        when it is asked to stop, a transfer within its time-out. */
    static constexpr int stopTimeoutMs = 20000;

private:
    void run() override;
    void handleAsyncUpdate() override;

    /** The whole job on the device; returns the reason when it fails, or an empty string. */
    juce::String download();
    void fail (const juce::String& reason);

    juce::ListenerList<Listener> listeners;
    int vendorId = 0;
    int productId = 0;
    std::atomic<int> progress { 0 };
    std::atomic<int> state { idle };
    std::atomic<int> releaseAfterUpdate { 0 };
    juce::File firmwareFile;
    bool programmed = false;
    bool completeReported = false; // message thread only

    juce::CriticalSection reasonLock;
    juce::String failureReason;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Ko40FirmwareUpdate)
    JUCE_DECLARE_NON_COPYABLE (Ko40FirmwareUpdate)
};
