#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <string>

/*  The online update check: which firmware release the maker's feed lists as current, and that
    release's image, downloaded and checked against the feed's MD5 before it is kept.

    Every call is synchronous and blocks the calling thread, but never for long: each fetch has
    a connection time-out, a stall time-out and an overall time limit, and a size cap, so a dead
    or hostile server can neither hang nor flood the program. Failures give a void var or an
    empty string; the optional `failure` text says why, for a caller that shows it.
*/
class HalvornUpdate
{
public:
    /** The feed address chosen at build time: https, path "/products.json". */
    static const char* const updateServerURL;

    struct Limits
    {
        int connectionTimeoutMs = 10000; // to connect, and the longest stall while reading
        int feedTimeLimitMs = 30000;
        int imageTimeLimitMs = 300000;
        juce::int64 maxFeedBytes = 1024 * 1024;
        juce::int64 maxImageBytes = 65536 * 64; // the most a firmware download can carry
    };

    /** Lets another thread stop a fetch at once: a connection attempt or a read that waits for
        the server ends, and the call fails as cancelled. Once cancelled, it stays cancelled.
        cancel() only raises the flag: the stream is stopped on a thread of the fetch's own, so
        the caller never waits for the network, not even for a host name lookup. */
    class Cancellation
    {
    public:
        void cancel();
        bool isCancelled() const { return cancelled.load(); }

        /** Watches one stream: stops it at its deadline or when the fetch is cancelled. */
        class Watch;

    private:
        std::atomic<bool> cancelled { false };
        std::mutex watchLock;
        Watch* watch = nullptr;
    };

    /** Reads the build-time feed. */
    HalvornUpdate();

    /** Reads another feed (a local mirror, a test server); it must pass isAllowedAddress. */
    explicit HalvornUpdate (const juce::String& feedAddress);
    HalvornUpdate (const juce::String& feedAddress, const Limits& limits);

    const juce::String& getFeedAddress() const noexcept { return feedAddress; }

    /** Fetches from now on can be cancelled through this object, which must outlive them. */
    void setCancellation (Cancellation* c) noexcept { cancellation = c; }

    /** The "latest_release" object of the first component named `componentName` (compared
        lower-cased) of a product named exactly `productName`, or a void var when there is none
        or the feed cannot be read. */
    juce::var findLatestRelease (const juce::String& productName, const juce::String& componentName, juce::String* failure = nullptr) const;

    /** The release as findLatestRelease picks it, from the feed's bytes as they arrived. */
    static juce::var findReleaseInFeed (const std::string& feedBytes, const juce::String& productName, const juce::String& componentName, juce::String* failure = nullptr);

    /** The release's "version", or an empty string when there is no release or it has no
        version text. */
    juce::String getLatestVersionString (const juce::String& productName, const juce::String& componentName, juce::String* failure = nullptr) const;

    /** Downloads the release's image, checks its MD5 against the feed's checksum, and writes
        those same bytes into `downloadFolder` (an absolute path; empty means
        getDefaultDownloadFolder()). Returns the saved file's full path, or an empty string on
        any failure, in which case nothing new is left in the folder. */
    juce::String downloadLatestVersion (const juce::String& productName, const juce::String& componentName, const juce::String& downloadFolder, juce::String* failure = nullptr) const;

    //==============================================================================
    /** $XDG_CACHE_HOME/Halvorn/Ko40/firmware when that variable holds an absolute path,
        otherwise ~/.cache/Halvorn/Ko40/firmware. Made private to the user (mode 0700) when an
        image is saved there. */
    static juce::File getDefaultDownloadFolder();

    /** True for https addresses, and for plain http only when the host is 127.0.0.1, ::1 or
        localhost. Addresses with credentials, other schemes or malformed hosts are refused. */
    static bool isAllowedAddress (const juce::String& address);
    /** The image a feed names: https, or plain http to this computer only when the feed itself
        was read that way (a local mirror), so that a feed from the network cannot send the
        program to plain-http services on the user's own machine. */
    static bool isAllowedImageAddress (const juce::String& image, const juce::String& feed);

    /** The name an image from `address` is saved under: the last segment of the URL's path,
        %-escapes decoded, with ".bin" appended when it lacks it. Empty when that segment is
        empty, "." or "..", holds a separator or a control character, or is not UTF-8. */
    static juce::String imageFileName (const juce::String& address);

    /** The file an image from `address` is saved as in `folder`: imageFileName there, or File()
        when the address names no usable file. */
    static juce::File imageFileIn (const juce::File& folder, const juce::String& address);

private:
    juce::String feedAddress;
    Limits limits;
    Cancellation* cancellation = nullptr;
};
