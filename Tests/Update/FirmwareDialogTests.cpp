/*
 * Tests of the firmware windows: the update-source chooser (web release or local file) and the
 * update dialog that writes an image to a virtual Ko40. Each test starts with writeImage, whose
 * bytes serveFeed then publishes on the loopback server, beside a product feed that carries the
 * image's URL and its MD5. The tests click through ScreenMouse and pump the message loop until a
 * condition holds. Modal windows get their actions queued with callAsync, because showModalDialog
 * does not return until the window closes. A getaddrinfo defined here replaces the C library's, so
 * that one host's lookup hangs until a test releases it.
 */
#include "LoopbackHttpServer.h"
#include "ScreenMouse.h"
#include "TestHelpers.h"

#include "App/MessageBoxes.h"
#include "GUI/Dialogs/FirmwareDialogs.h"
#include "GUI/KoLookAndFeel.h"
#include "USB/DeviceIds.h"
#include "USB/DfuRequests.h"
#include "USB/VirtualDeviceFixture.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include <dlfcn.h>
#include <netdb.h>

/** A host whose name lookup hangs until the test lets it go, as one does when the DNS server
    cannot be reached. Every other name goes to the system's resolver. */
namespace HangingLookup
{
// Tests build the chooser's feed URL from this name, so that curl's lookup of it lands in the
// waiting branch of getaddrinfo.
constexpr const char* host = "lookup.hangs.test";
// Guards the three flags. started is set when the lookup begins, released is set by the test, and
// ended is set just before the lookup returns. The flags are written on curl's resolver thread and
// read on the test's thread.
std::mutex lock;
std::condition_variable changed;
bool started = false, released = false, ended = false;
} // namespace HangingLookup

// curl's resolver thread calls this in place of the C library's own.
extern "C" int getaddrinfo (const char* node, const char* service, const addrinfo* hints, addrinfo** result) noexcept
{
    using namespace HangingLookup;
    // Only an exact match of the name waits; a null node and every other name fall through to the
    // system's resolver.
    if (node != nullptr && std::strcmp (node, host) == 0)
    {
        std::unique_lock<std::mutex> hold (lock);
        started = true;
        changed.notify_all();
        // The wait is bounded, so a lookup that is never released still returns. The predicate
        // rechecks released after a spurious wake-up, and either way the lookup fails with
        // EAI_AGAIN.
        changed.wait_for (hold, std::chrono::seconds (10), []
                          { return released; });
        // Still under the lock, so a test that reads ended with the lock held sees it only once
        // the lookup is about to return.
        ended = true;
        return EAI_AGAIN;
    }

    using Function = int (*) (const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT finds the next getaddrinfo after this one in the search order, which is the C
    // library's. Being static, it is looked up once, on the first name that does not match.
    static const auto system = reinterpret_cast<Function> (::dlsym (RTLD_NEXT, "getaddrinfo"));
    return system (node, service, hints, result);
}

namespace
{
// Builds a feed with one product, "ko40", whose Firmware component has latest release 1.3.0 with
// the given checksum and binary URL.
std::string feedFor (const std::string& image, const std::string& checksum, const std::string& url)
{
    return R"({"products": [{"name": "ko40", "components": [{"name": "Firmware", "latest_release": {"version": "1.3.0", "checksum": ")"
           + checksum + R"(", "binary": {"url": ")" + url + R"("}}}]}]})";
}

// The lowercase hex MD5 of the bytes; serveFeed puts it in the feed when no checksum is given.
std::string md5Of (const std::string& bytes) { return juce::MD5 (bytes.data(), bytes.size()).toHexString().toStdString(); }

/** Firmware windows on the test display, over a virtual Ko40 and a real update server on
    loopback; clicks go through each window's own event path. */
class FirmwareDialogTest : public VirtualDeviceTest
{
protected:
    void SetUp() override
    {
        VirtualDeviceTest::SetUp();
        // The look and feel is a member, so TearDown clears the default before the member is
        // destroyed.
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        // The DFU code's sleeps return at once, so waits during the update cost no time; TearDown
        // restores them with nullptr.
        dfu_set_sleep_function ([] (int) {});
    }

    void TearDown() override
    {
        // A modal window a test left open, such as a file chooser, is closed before pending async
        // calls are pumped.
        endModalState();
        TestHelpers::pumpFor (10);
        dfu_set_sleep_function (nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        VirtualDeviceTest::TearDown();
    }

    /** An image that brings the virtual Ko40 back as release 1.3.0. */
    juce::File writeImage (const juce::String& name = "ko40.bin", size_t size = 1000)
    {
        // Each call replaces image, so the last writeImage decides what serveFeed serves. Bytes
        // after the six-byte header are i*3+1 cut to 8 bits: i=6 gives 19, and i=100 gives
        // 301-256=45. A size of 0 writes an empty file.
        image.assign (size, 0);
        const uint8_t header[] { 'K', 'O', '4', '0', 0x01, 0x30 };
        for (size_t i = 0; i < size; ++i)
            image[i] = i < sizeof (header) ? header[i] : (uint8_t) (i * 3 + 1);

        const auto file = folder.getFile().getChildFile (name);
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete when returned.
        std::ofstream (file.getFullPathName().toStdString(), std::ios::binary).write ((const char*) image.data(), (std::streamsize) image.size());
        return file;
    }

    /** Serves the image and a feed that offers it (with the checksum given, or its own). */
    juce::String serveFeed (const std::string& checksum = {})
    {
        // The image goes to its own path; the feed points at that path's full address. An empty
        // checksum means the image's own MD5; any other string is put in the feed as given.
        const std::string bytes (image.begin(), image.end());
        server.serve ("/ko40-1.3.0.bin", { bytes });
        server.serve ("/products.json", { feedFor (bytes, checksum.empty() ? md5Of (bytes) : checksum, server.address ("/ko40-1.3.0.bin").toStdString()) });
        return server.address ("/products.json");
    }

    /** The chooser's content in a window of its own, its answer from the server in. */
    std::unique_ptr<UpdateSourceComponent> openChooser (const juce::String& feed)
    {
        // addToDesktop gives the chooser a window of its own. The wait lets its feed request end,
        // so tests see the answer, not the fetch in progress.
        auto chooser = std::make_unique<UpdateSourceComponent> (feed);
        chooser->addToDesktop (0);
        chooser->setVisible (true);
        EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                             { return ! chooser->isFetching(); }));
        return chooser;
    }

    std::unique_ptr<FirmwareUpdateDialog> openUpdateWindow (const juce::File& file)
    {
        auto window = std::make_unique<FirmwareUpdateDialog> (file.getFullPathName(), Ko40Ids::vendorId, Ko40Ids::productId);
        window->setVisible (true);
        // Pumping lets the window show and lay itself out before it is clicked.
        TestHelpers::pumpFor (50);
        return window;
    }

    // Pumps until the dialog reaches the state, with a limit of 20000, as a whole write through
    // the virtual device can take a while.
    bool waitForState (FirmwareUpdateDialog& window, int state)
    {
        return TestHelpers::pumpUntil ([&]
                                       { return window.getDialogState() == state; },
                                       20000);
    }

    // Counts closes, so tests can check that the window tells of its close exactly once.
    struct ClosedCounter : public FirmwareUpdateDialog::Listener
    {
        void firmwareUpdateClosed() override { ++count; }
        int count = 0;
    };

    // Counts Next and Cancel presses; the loop below resets it by assigning {}.
    struct NextCounter : public UpdateSourceComponent::Listener
    {
        void updateButtonClicked() override { ++nexts; }
        void cancelButtonClicked() override { ++cancels; }
        int nexts = 0, cancels = 0;
    };

    KoLookAndFeel lookAndFeel;
    LoopbackHttpServer server;
    TestHelpers::TemporaryFolder folder;
    ScreenMouse mouse;
    std::vector<uint8_t> image;
};
} // namespace

//==============================================================================
TEST_F (FirmwareDialogTest, TheChooserOffersTheLatestReleaseOrSaysWhyItCannot)
{
    // With a matching checksum the web option is chosen, the release's version shows and there is
    // no status message.
    writeImage();
    const auto good = openChooser (serveFeed());
    EXPECT_TRUE (good->getWebOption().getToggleState());
    EXPECT_FALSE (good->getFileOption().getToggleState());
    EXPECT_EQ (good->getWebVersionText(), "1.3.0");
    EXPECT_EQ (good->getStatusText(), "");

    // Nothing answers at this address, so no version is shown and the status says why.
    const auto dead = openChooser ("http://127.0.0.1:1/products.json");
    EXPECT_EQ (dead->getWebVersionText(), "");
    EXPECT_TRUE (dead->getStatusText().startsWith ("The latest release is not known: ")) << dead->getStatusText();

    // Typing a path is choosing the file; the options switch only each other.
    dead->getPathEditor().setText ("/", juce::sendNotification);
    TestHelpers::pumpFor (20);
    EXPECT_TRUE (dead->getFileOption().getToggleState());
    EXPECT_FALSE (dead->getWebOption().getToggleState());

    // Browse chooses the file option too, and opens a file chooser over the chooser.
    dead->getWebOption().setToggleState (true, juce::sendNotification);
    mouse.click (dead->getBrowseButton());
    EXPECT_TRUE (dead->getFileOption().getToggleState());
    EXPECT_TRUE (TestHelpers::pumpUntil ([]
                                         { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    // Ending the modal state cancels the file chooser.
    endModalState();
    TestHelpers::pumpFor (20);
    EXPECT_EQ (dead->getPathEditor().getText(), "/") << "a cancelled file chooser leaves the path";
}

TEST_F (FirmwareDialogTest, NextGoesOnOnlyWithAnImageThatCanBeUsed)
{
    const auto image = writeImage();
    // upper.BIN tests that the extension is checked case by case. empty.bin is written last, so
    // image ends empty, but this test serves no feed.
    writeImage ("upper.BIN");
    writeImage ("empty.bin", 0);
    const auto chooser = openChooser ("http://127.0.0.1:1/products.json");
    NextCounter counter;
    chooser->addListener (&counter);

    struct Case
    {
        juce::String typed;
        const char* status; // the start of what the chooser says; empty: it goes on
    };
    // From an empty path, through a relative one, a missing file, a folder, a wrong extension and
    // an empty file, to the one usable image. Only that last case has an empty status.
    const Case cases[] = {
        { "", "Type the path of a .bin file" },
        { "ko40.bin", "Type the file's whole path" },
        { folder.getFile().getChildFile ("missing.bin").getFullPathName(), "There is no file at that path." },
        { folder.getFile().getFullPathName(), "That is a folder" },
        { folder.getFile().getChildFile ("upper.BIN").getFullPathName(), "A firmware file's name ends in .bin." },
        { folder.getFile().getChildFile ("empty.bin").getFullPathName(), "That file cannot be used: the file is empty." },
        { image.getFullPathName(), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        // Reset so each case counts only its own click.
        counter = {};
        chooser->getFileOption().setToggleState (true, juce::sendNotification);
        chooser->getPathEditor().setText (c.typed, juce::sendNotification);
        mouse.click (chooser->getNextButton());

        EXPECT_TRUE (chooser->getStatusText().startsWith (c.status)) << chooser->getStatusText();
        // Only the usable image fires Next and sets the chooser's path; every refused case leaves
        // the path empty.
        EXPECT_EQ (counter.nexts, juce::String (c.status).isEmpty() ? 1 : 0) << "the chooser stays open while nothing can be used";
        EXPECT_EQ (chooser->getFilePath(), juce::String (c.status).isEmpty() ? image.getFullPathName() : juce::String());
    }

    mouse.click (chooser->getCancelButton());
    EXPECT_EQ (counter.cancels, 1);
    chooser->removeListener (&counter);
}

TEST_F (FirmwareDialogTest, NextWithTheWebOptionDownloadsTheCheckedImageWhileTheWindowStaysLive)
{
    writeImage();
    // A downloaded image is saved here under the last segment of its URL.
    const auto cacheFolder = HalvornUpdate::getDefaultDownloadFolder();

    // A checksum that does not match: the chooser stays, says why, and can be used again.
    const auto wrong = openChooser (serveFeed (std::string (32, '0')));
    NextCounter counter;
    wrong->addListener (&counter);
    mouse.click (wrong->getNextButton());
    // Just after the click the download is running: Next is disabled, while Cancel stays enabled.
    EXPECT_TRUE (wrong->isFetching());
    EXPECT_FALSE (wrong->getNextButton().isEnabled()) << "busy";
    EXPECT_TRUE (wrong->getCancelButton().isEnabled());
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return ! wrong->isFetching(); }));
    EXPECT_TRUE (wrong->getStatusText().startsWith ("The firmware could not be downloaded: the image's checksum does not match")) << wrong->getStatusText();
    EXPECT_EQ (counter.nexts, 0);
    // After the refusal, Next is enabled again, so the same chooser can be used for another try.
    EXPECT_TRUE (wrong->getNextButton().isEnabled());
    wrong->removeListener (&counter);

    const auto right = openChooser (serveFeed());
    right->addListener (&counter);
    mouse.click (right->getNextButton());
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return counter.nexts == 1; }));
    const juce::File saved (right->getFilePath());
    EXPECT_EQ (saved, cacheFolder.getChildFile ("ko40-1.3.0.bin"));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (saved.loadFileAsData (bytes));
    // The saved file must hold exactly the served bytes.
    EXPECT_EQ (std::vector<uint8_t> ((const uint8_t*) bytes.getData(), (const uint8_t*) bytes.getData() + bytes.getSize()), image);
    right->removeListener (&counter);
}

TEST_F (FirmwareDialogTest, TheChooserWindowReturnsThePathOnlyAfterNext)
{
    const auto image = writeImage();

    struct Case
    {
        const char* what;
        std::function<void (UpdateSourceComponent&, ScreenMouse&)> act;
        juce::String result;
    };
    // Next with a usable path returns that path; Cancel and Escape both return an empty string.
    const Case cases[] = {
        { "next", [&] (UpdateSourceComponent& c, ScreenMouse& m)
          {
              c.getPathEditor().setText (image.getFullPathName(), juce::sendNotification);
              TestHelpers::pumpFor (20);
              m.click (c.getNextButton());
          },
          image.getFullPathName() },
        { "cancel", [] (UpdateSourceComponent& c, ScreenMouse& m)
          { m.click (c.getCancelButton()); },
          {} },
        { "escape", [] (UpdateSourceComponent& c, ScreenMouse&)
          {
              // Escape goes through the window's peer as a real key press; without a peer nothing
              // is sent.
              if (auto* peer = c.getPeer())
                  peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
          },
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        UpdateSourceDialogWindow chooser ("http://127.0.0.1:1/products.json");
        // showModalDialog blocks until the window closes, so the action is queued to run inside
        // its modal loop. It waits for the fetch to end, then acts.
        juce::MessageManager::callAsync ([&]
                                         {
                                             TestHelpers::pumpUntil ([&]
                                                                     { return ! chooser.getContent().isFetching(); });
                                             c.act (chooser.getContent(), mouse); });
        EXPECT_EQ (chooser.showModalDialog ({}, nullptr), c.result);
        // The content keeps its declared width and height whichever way the window closed.
        EXPECT_EQ (chooser.getContent().getWidth(), UpdateSourceComponent::width);
        EXPECT_EQ (chooser.getContent().getHeight(), UpdateSourceComponent::height);
    }
}

TEST_F (FirmwareDialogTest, CancelClosesTheChooserWhileTheServersNameIsStillLookedUp)
{
    // curl waits for an unfinished lookup when its transfer is cleaned up: that must happen on
    // the fetch's own thread, not when the window goes.
    const auto lookup = [] (auto predicate)
    {
        const std::lock_guard<std::mutex> hold (HangingLookup::lock);
        return predicate();
    };
    UpdateSourceDialogWindow chooser (juce::String ("https://") + HangingLookup::host + "/products.json");
    juce::MessageManager::callAsync ([&]
                                     {
                                         // Cancel is clicked only once the lookup is hanging.
                                         EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                                                              { return lookup ([] { return HangingLookup::started; }); }));
                                         mouse.click (chooser.getContent().getCancelButton()); });
    EXPECT_EQ (chooser.showModalDialog ({}, nullptr), "");
    // ended still false shows the window closed without waiting for the lookup.
    EXPECT_FALSE (lookup ([]
                          { return HangingLookup::ended; }))
        << "the chooser closed before the lookup ended";

    {
        // released is set under the lock and the waiter notified after, so the wait's predicate
        // sees it; the lookup then returns EAI_AGAIN.
        const std::lock_guard<std::mutex> hold (HangingLookup::lock);
        HangingLookup::released = true;
    }
    HangingLookup::changed.notify_all();
    EXPECT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return lookup ([]
                                                          { return HangingLookup::ended; }); }));
    // Gives the fetch's failed answer time to arrive after the chooser is gone.
    TestHelpers::pumpFor (200); // the fetch's late answer goes nowhere
}

//==============================================================================
TEST_F (FirmwareDialogTest, UpdateWritesTheImageShowsItsProgressAndTellsOfTheCloseOnce)
{
    const auto file = writeImage();
    auto window = openUpdateWindow (file);
    ClosedCounter closed;
    window->addListener (&closed);
    auto& content = window->getDialogueComponent();

    EXPECT_FALSE (window->isResizable());
    // The content fills a fixed 400 by 300 area.
    EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 400, 300));
    EXPECT_EQ (window->getDialogState(), FirmwareUpdateDialog::ready);
    const juce::String soundStops = "Playing and recording through the Ko40 stop during the update.";
    EXPECT_EQ (content.getMessageText(), soundStops) << "said before Update";

    // Slow enough to be seen at work.
    device->setLatencyMicroseconds (3000);
    mouse.click (content.getUpdateButton());
    // The click moves the dialog to updating at once, before any block is written.
    EXPECT_EQ (window->getDialogState(), FirmwareUpdateDialog::updating);
    EXPECT_EQ (content.getProgressText(), "INITIALISING");
    EXPECT_EQ (content.getMessageText(), soundStops);
    EXPECT_FALSE (content.getUpdateButton().isEnabled());
    EXPECT_FALSE (content.getCancelButton().isEnabled());

    // A second press, the title bar's close and Cancel do nothing while the image is written.
    window->updateButtonPressed (&content);
    window->cancelButtonPressed (&content);
    window->userTriedToCloseWindow();
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isWriting());

    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return content.getProgress() > 0.0; },
                                         20000));
    EXPECT_EQ (content.getProgressText(), "") << "the fill alone shows once there is progress";

    ASSERT_TRUE (waitForState (*window, FirmwareUpdateDialog::finished));
    EXPECT_EQ (content.getProgressText(), "COMPLETE");
    EXPECT_EQ (content.getMessageText(), "") << "the Ko40 is back, with its sound";
    EXPECT_EQ (content.getProgress(), 1.0);
    EXPECT_TRUE (content.getFinishButton().isVisible());
    EXPECT_FALSE (content.getUpdateButton().isVisible());
    EXPECT_FALSE (content.getCancelButton().isEnabled());
    EXPECT_EQ (window->getOutcome(), FirmwareUpdateDialog::Outcome::succeeded);
    EXPECT_EQ (device->getReceivedImage().size(), 1024u);

    mouse.click (content.getFinishButton());
    EXPECT_FALSE (window->isVisible());
    // The close is told asynchronously: none right after the click, exactly one after pumping.
    EXPECT_EQ (closed.count, 0) << "told after the click has returned";
    TestHelpers::pumpFor (50);
    EXPECT_EQ (closed.count, 1);
    window->removeListener (&closed);
}

TEST_F (FirmwareDialogTest, AFailedWriteSaysWhyAndUpdateTriesAgainWithAFreshJob)
{
    const auto file = writeImage();
    auto window = openUpdateWindow (file);
    auto& content = window->getDialogueComponent();

    // The device refuses the third block, so the message can be checked for the block's number.
    device->failDownloadAtBlock (3);
    mouse.click (content.getUpdateButton());
    ASSERT_TRUE (TestHelpers::pumpUntil ([&]
                                         { return content.getProgressText() == "FAILED"; },
                                         20000));
    // A failure returns to ready, with outcome failed and both buttons enabled, so Update can be
    // pressed again.
    EXPECT_EQ (window->getDialogState(), FirmwareUpdateDialog::ready);
    EXPECT_EQ (window->getOutcome(), FirmwareUpdateDialog::Outcome::failed);
    EXPECT_TRUE (content.getMessageText().startsWith ("The Ko40 refused block 3")) << content.getMessageText();
    EXPECT_TRUE (content.getMessageText().contains ("power-cycle"));
    EXPECT_TRUE (content.getCancelButton().isEnabled());
    EXPECT_TRUE (content.getUpdateButton().isEnabled());

    // With the fault cleared, the second Update runs to the end and leaves the device out of DFU
    // mode.
    device->clearFaults();
    mouse.click (content.getUpdateButton());
    ASSERT_TRUE (waitForState (*window, FirmwareUpdateDialog::finished)) << content.getMessageText();
    EXPECT_EQ (window->getOutcome(), FirmwareUpdateDialog::Outcome::succeeded);
    EXPECT_EQ (content.getMessageText(), "");
    EXPECT_FALSE (device->isInDfuMode());
}

TEST_F (FirmwareDialogTest, AnImageRefusedBeforeTheStartLeavesTheWindowReadyToCancel)
{
    struct Case
    {
        const char* what;
        juce::String path;
        const char* message;
    };
    // Written, then deleted, so the path names a file that is no longer there.
    const auto removed = writeImage ("removed.bin");
    ASSERT_TRUE (removed.deleteFile());
    const Case cases[] = {
        { "removed meanwhile", removed.getFullPathName(), "The firmware file is no longer there" },
        { "not .bin", writeImage ("typed.BIN").getFullPathName(), "The firmware file's name does not end in .bin" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FirmwareUpdateDialog window (c.path, Ko40Ids::vendorId, Ko40Ids::productId);
        window.setVisible (true);
        ClosedCounter closed;
        window.addListener (&closed);
        auto& content = window.getDialogueComponent();
        // With the recorded traffic cleared, an empty wire after the click shows the image was
        // refused before any USB request.
        clearWire();

        mouse.click (content.getUpdateButton());
        EXPECT_EQ (window.getDialogState(), FirmwareUpdateDialog::ready);
        EXPECT_TRUE (content.getMessageText().startsWith (c.message)) << content.getMessageText();
        EXPECT_TRUE (content.getCancelButton().isEnabled());
        EXPECT_TRUE (wire().empty());

        // Cancel closes the window: after pumping the listener is told once, and nothing was
        // written.
        mouse.click (content.getCancelButton());
        TestHelpers::pumpFor (30);
        EXPECT_EQ (closed.count, 1);
        EXPECT_EQ (window.getOutcome(), FirmwareUpdateDialog::Outcome::nothingWritten);
        window.removeListener (&closed);
    }
}
