#include "HalvornUpdate.h"
#include "Files/UserFolders.h"

#include "Persistence/DocumentFile.h"
#include "Text/OutsideText.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#ifndef KO40_UPDATE_FEED_URL
#error "KO40_UPDATE_FEED_URL is set by the build"
#endif

const char* const HalvornUpdate::updateServerURL = KO40_UPDATE_FEED_URL;

namespace
{
void setFailure (juce::String* failure, const juce::String& text)
{
    if (failure != nullptr)
        *failure = text;
}

/** Outside text for a message, cut short so that a huge address cannot flood it. */
juce::String quoted (const juce::String& text)
{
    constexpr int shown = 80;
    return "'" + (text.length() > shown ? text.substring (0, shown) + "..." : text) + "'";
}

struct Address
{
    juce::String scheme, host, path; // the path without query or fragment, still escaped
};

/** Splits scheme://host[:port]/path. Nothing for text that is not of that form, or that has
    credentials, blanks or control characters in it, which curl and a reader might take apart
    differently. */
std::optional<Address> parseAddress (const juce::String& text)
{
    for (auto c : text)
        if (c <= ' ' || c == 0x7f || c == '\\')
            return std::nullopt;

    const auto schemeEnd = text.indexOf ("://");
    if (schemeEnd <= 0)
        return std::nullopt;

    Address address;
    address.scheme = text.substring (0, schemeEnd).toLowerCase();

    const auto rest = text.substring (schemeEnd + 3);
    auto authorityEnd = rest.indexOfAnyOf ("/?#");
    if (authorityEnd < 0)
        authorityEnd = rest.length();

    const auto authority = rest.substring (0, authorityEnd);
    if (authority.isEmpty() || authority.containsChar ('@'))
        return std::nullopt;

    juce::String port;
    if (authority.startsWithChar ('['))
    {
        const auto close = authority.indexOfChar (']');
        if (close < 0)
            return std::nullopt;
        address.host = authority.substring (1, close);
        port = authority.substring (close + 1);
    }
    else
    {
        address.host = authority.upToFirstOccurrenceOf (":", false, false);
        port = authority.fromFirstOccurrenceOf (":", true, false);
    }

    if (address.host.isEmpty())
        return std::nullopt;
    if (port.isNotEmpty() && (port.length() < 2 || ! port.startsWithChar (':') || ! port.substring (1).containsOnly ("0123456789")))
        return std::nullopt;

    address.path = rest.substring (authorityEnd).upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    return address;
}

/** %-escapes decoded as bytes; '+' stays itself, as it does in a path. */
std::string decodePercentEscapes (const juce::String& text)
{
    const std::string bytes = text.toStdString();
    std::string result;

    for (size_t i = 0; i < bytes.size(); ++i)
    {
        if (bytes[i] == '%' && i + 2 < bytes.size())
        {
            const auto high = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) bytes[i + 1]);
            const auto low = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) bytes[i + 2]);

            if (high >= 0 && low >= 0)
            {
                result += (char) ((high << 4) | low);
                i += 2;
                continue;
            }
        }

        result += bytes[i];
    }

    return result;
}

/** Whether JUCE's JSON parser reads the text without harm. It recurses once per level, so a
    feed of a million brackets would end the program on a full stack: real feeds nest a handful
    of levels. It gathers a number's digits before the point in a 64-bit integer and its exponent
    in an int, and lets both overflow: real feeds have no such numbers. */
bool juceParsesSafely (const juce::String& text)
{
    constexpr int maximumDepth = 64;
    constexpr int maximumWholeDigits = 18, maximumExponentDigits = 9;

    enum class Number
    {
        none,
        whole,
        fraction,
        exponent
    };

    int depth = 0, digits = 0;
    bool inString = false, escaped = false, afterMinus = false;
    auto number = Number::none;

    for (auto c : text)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }

        // JUCE takes whatever follows a minus sign (after blanks) as a number's first digit, even
        // a quote: so must this count, or a string would begin here that JUCE never sees.
        if (afterMinus)
        {
            if (juce::CharacterFunctions::isWhitespace (c))
                continue;
            afterMinus = false;
            number = Number::whole;
            digits = 1;
            continue;
        }

        if (c == '-' && number == Number::none)
        {
            afterMinus = true;
            continue;
        }

        const bool isDigit = c >= '0' && c <= '9';

        if (isDigit && number == Number::none)
        {
            number = Number::whole;
            digits = 0;
        }

        if (number != Number::none)
        {
            if (isDigit)
            {
                ++digits;
                if ((number == Number::whole && digits > maximumWholeDigits) || (number == Number::exponent && digits > maximumExponentDigits))
                    return false;
                continue;
            }

            if (c == '.' && number == Number::whole)
            {
                number = Number::fraction;
                continue;
            }

            if ((c == 'e' || c == 'E') && number != Number::exponent)
            {
                number = Number::exponent;
                digits = 0;
                continue;
            }

            if ((c == '+' || c == '-') && number == Number::exponent && digits == 0)
                continue;

            number = Number::none;
        }

        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maximumDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    return true;
}

/** Makes the folder and any missing parents, each private to the user. */
bool createFolders (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;

    if (folder.exists() || folder.isRoot())
        return false;

    if (! createFolders (folder.getParentDirectory()))
        return false;

    return ::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0 || (errno == EEXIST && folder.isDirectory());
}

/** The default folder is the program's own: a real folder of this user, and no one else's to
    read or to swap an image in. */
bool makePrivate (const juce::File& folder)
{
    struct stat info
    {
    };
    const auto path = folder.getFullPathName().toRawUTF8();

    if (::lstat (path, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::getuid())
        return false;

    return (info.st_mode & 0777) == 0700 || ::chmod (path, 0700) == 0;
}

void refuseAddress (const juce::String& address, const juce::String& what, juce::String* failure)
{
    setFailure (failure, "refused the " + what + " address " + quoted (address) + ": only https, or plain http to this computer (127.0.0.1, ::1, localhost)");
}

} // namespace

//==============================================================================
/** A thread of its own that stops the stream when its deadline passes or the fetch is cancelled.
    JUCE's curl stream cleans up on the thread that stops it, and curl waits there for a host name
    lookup that has not ended: that wait is this thread's, never the caller's. */
class HalvornUpdate::Cancellation::Watch
{
public:
    using Clock = std::chrono::steady_clock;

    Watch (juce::WebInputStream& s, Clock::time_point end, Cancellation* c)
        : stream (s)
        , deadline (end)
        , cancellation (c)
    {
        if (cancellation != nullptr)
        {
            const std::lock_guard<std::mutex> lock (cancellation->watchLock);
            cancellation->watch = this;
        }
        thread = std::thread ([this]
                              { watch(); });
    }

    ~Watch()
    {
        if (cancellation != nullptr)
        {
            const std::lock_guard<std::mutex> lock (cancellation->watchLock);
            cancellation->watch = nullptr;
        }
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        woken.notify_all();
        thread.join();
    }

    void wake()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
        }
        woken.notify_all();
    }

    bool isCancelled() const { return cancellation != nullptr && cancellation->isCancelled(); }
    bool hasTimedOut() const { return timedOut.load(); }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock (mutex);
        const bool stopped = woken.wait_until (lock, deadline, [this]
                                               { return finished || isCancelled(); });
        if (finished)
            return;

        timedOut = ! stopped;
        lock.unlock();
        stream.cancel();
    }

    juce::WebInputStream& stream;
    const Clock::time_point deadline;
    Cancellation* const cancellation;
    std::mutex mutex;
    std::condition_variable woken;
    bool finished = false;
    std::atomic<bool> timedOut { false };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (Watch)
};

namespace
{
/** Reads a whole body with the given limits. Nothing unless the server answered 200 and the
    body arrived whole within them. */
std::optional<juce::MemoryBlock> fetch (const juce::String& address, juce::int64 maxBytes, int connectionTimeoutMs, int timeLimitMs, const juce::String& what, HalvornUpdate::Cancellation* cancellation, juce::String* failure)
{
    if (! HalvornUpdate::isAllowedAddress (address))
    {
        refuseAddress (address, what, failure);
        return std::nullopt;
    }

    const auto deadline = HalvornUpdate::Cancellation::Watch::Clock::now() + std::chrono::milliseconds (timeLimitMs);

    // Sent as written: juce::URL would otherwise take a query apart and escape it again.
    // Redirects are not followed: they could lead to a plain-http or local-file address.
    juce::WebInputStream stream (juce::URL::createWithoutParsing (address), false);
    stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (0);

    const HalvornUpdate::Cancellation::Watch watch (stream, deadline, cancellation);
    // Once the stream has been stopped, why it was tells the failure.
    const auto stopped = [&]() -> std::optional<juce::String>
    {
        if (watch.isCancelled())
            return "the " + what + " download was cancelled";
        if (watch.hasTimedOut())
            return "the " + what + " at " + quoted (address) + " took longer than " + juce::String (timeLimitMs / 1000) + " s";
        return std::nullopt;
    };
    const auto fail = [&] (const juce::String& reason)
    {
        setFailure (failure, reason);
        return std::nullopt;
    };

    if (const auto reason = stopped())
        return fail (*reason);

    // A body cut short may already have ended in an error here; the check after reading says so.
    if (! stream.connect (nullptr) || stream.getStatusCode() == 0)
        return fail (stopped().value_or ("the " + what + " could not be fetched from " + quoted (address)));

    if (const auto status = stream.getStatusCode(); status != 200)
        return fail ("the server answered " + juce::String (status) + " for the " + what + " at " + quoted (address));

    const auto tooLarge = "the " + what + " at " + quoted (address) + " is larger than " + juce::String (maxBytes) + " bytes";
    if (stream.getTotalLength() > maxBytes)
        return fail (tooLarge);

    juce::MemoryBlock body;
    // A read waits for all it asks for, or until the watch stops the stream.
    char buffer[4096];

    while (! stream.isExhausted())
    {
        const auto n = stream.read (buffer, (int) sizeof (buffer));
        if (const auto reason = stopped())
            return fail (*reason);
        if (n <= 0)
            break;

        if ((juce::int64) body.getSize() + n > maxBytes)
            return fail (tooLarge);

        body.append (buffer, (size_t) n);
    }

    const auto expected = stream.getTotalLength();
    if (stream.isError() || (expected >= 0 && expected != (juce::int64) body.getSize()))
    {
        setFailure (failure, "the " + what + " from " + quoted (address) + " did not arrive whole");
        return std::nullopt;
    }

    return body;
}

juce::String stringMember (const juce::var& object, const char* name)
{
    const auto& value = object.getProperty (name, {});
    return value.isString() ? value.toString() : juce::String();
}

/** A version as the feed writes it: "1.3.0", or a bare number such as 1.3. */
juce::String versionMember (const juce::var& object)
{
    const auto& value = object.getProperty ("version", {});
    const bool number = value.isInt() || value.isInt64() || (value.isDouble() && std::isfinite ((double) value));
    return value.isString() || number ? value.toString() : juce::String();
}
} // namespace

//==============================================================================
void HalvornUpdate::Cancellation::cancel()
{
    const std::lock_guard<std::mutex> lock (watchLock);
    cancelled = true;

    if (watch != nullptr)
        watch->wake();
}

//==============================================================================
HalvornUpdate::HalvornUpdate()
    : HalvornUpdate (updateServerURL)
{
}

HalvornUpdate::HalvornUpdate (const juce::String& address)
    : HalvornUpdate (address, Limits())
{
}

HalvornUpdate::HalvornUpdate (const juce::String& address, const Limits& l)
    : feedAddress (address)
    , limits (l)
{
}

juce::var HalvornUpdate::findLatestRelease (const juce::String& productName, const juce::String& componentName, juce::String* failure) const
{
    const auto body = fetch (feedAddress, limits.maxFeedBytes, limits.connectionTimeoutMs, limits.feedTimeLimitMs, "update feed", cancellation, failure);
    if (! body)
        return {};

    return findReleaseInFeed (std::string (static_cast<const char*> (body->getData()), body->getSize()), productName, componentName, failure);
}

juce::var HalvornUpdate::findReleaseInFeed (const std::string& feedBytes, const juce::String& productName, const juce::String& componentName, juce::String* failure)
{
    const auto text = OutsideText::toString (feedBytes);
    const auto badFeed = [&]
    {
        setFailure (failure, "the update feed is not a JSON object with a list of products");
        return juce::var();
    };

    if (! text || text->trim().isEmpty() || ! juceParsesSafely (*text))
        return badFeed();

    juce::var feed;
    if (juce::JSON::parse (*text, feed).failed() || ! feed.isObject() || ! feed.getProperty ("products", {}).isArray())
        return badFeed();

    for (const auto& product : *feed.getProperty ("products", {}).getArray())
    {
        if (! product.isObject() || ! product.getProperty ("name", {}).isString() || product.getProperty ("name", {}).toString() != productName)
            continue;

        const auto* components = product.getProperty ("components", {}).getArray();
        if (components == nullptr)
            continue;

        for (const auto& component : *components)
        {
            if (! component.isObject() || ! component.getProperty ("name", {}).isString())
                continue;

            if (component.getProperty ("name", {}).toString().toLowerCase() == componentName)
            {
                const auto& release = component.getProperty ("latest_release", {});
                if (release.isObject())
                    return release;
            }
        }
    }

    setFailure (failure, "the update feed lists no release of " + productName + " " + componentName);
    return {};
}

juce::String HalvornUpdate::getLatestVersionString (const juce::String& productName, const juce::String& componentName, juce::String* failure) const
{
    const auto release = findLatestRelease (productName, componentName, failure);
    if (release.isVoid())
        return {};

    const auto version = versionMember (release);
    if (version.isEmpty())
        setFailure (failure, "the latest release of " + productName + " " + componentName + " has no version");
    return version;
}

juce::String HalvornUpdate::downloadLatestVersion (const juce::String& productName, const juce::String& componentName, const juce::String& downloadFolder, juce::String* failure) const
{
    const auto release = findLatestRelease (productName, componentName, failure);
    if (release.isVoid())
        return {};

    const auto checksum = stringMember (release, "checksum");
    const auto& binary = release.getProperty ("binary", {});
    const auto& urlValue = binary.getProperty ("url", {});

    if (! binary.isObject() || ! urlValue.isString() || urlValue.toString().isEmpty())
    {
        setFailure (failure, "the latest release has no image address");
        return {};
    }

    const auto address = urlValue.toString().replace (" ", "%20");
    DBG ("Firmware image: " << address);

    if (! isAllowedImageAddress (address, feedAddress))
    {
        setFailure (failure, "refused the firmware image address " + quoted (address) + ": only https, as the feed itself was not read from this computer");
        return {};
    }

    // Checked before anything is fetched: an image that cannot be saved safely is not wanted.
    const auto name = imageFileName (address);
    if (name.isEmpty())
    {
        setFailure (failure, "the image address " + quoted (address) + " names no usable file");
        return {};
    }

    if (downloadFolder.isNotEmpty() && ! juce::File::isAbsolutePath (downloadFolder))
    {
        setFailure (failure, "the download folder " + quoted (downloadFolder) + " is not an absolute path");
        return {};
    }

    const auto image = fetch (address, limits.maxImageBytes, limits.connectionTimeoutMs, limits.imageTimeLimitMs, "firmware image", cancellation, failure);
    if (! image)
        return {};

    // These bytes, and no others, are what gets written: the file is the one that was checked.
    if (juce::MD5 (*image).toHexString() != checksum)
    {
        setFailure (failure, "the image's checksum does not match the feed's (nothing was saved)");
        return {};
    }

    const auto folder = downloadFolder.isEmpty() ? getDefaultDownloadFolder() : juce::File (downloadFolder);
    const auto path = imageFileIn (folder, address).getFullPathName();

    if (! createFolders (folder) || (downloadFolder.isEmpty() && ! makePrivate (folder))
        || ! DocumentFile::write (path.toStdString(), static_cast<const char*> (image->getData()), image->getSize(), true))
    {
        setFailure (failure, "the image could not be saved as " + quoted (path));
        return {};
    }

    return path;
}

//==============================================================================
juce::File HalvornUpdate::getDefaultDownloadFolder()
{
    return UserFolders::xdgFolder ("XDG_CACHE_HOME", ".cache").getChildFile ("Halvorn/Ko40/firmware");
}

bool HalvornUpdate::isAllowedAddress (const juce::String& text)
{
    const auto address = parseAddress (text);
    if (! address)
        return false;

    if (address->scheme == "https")
        return true;

    const auto host = address->host.toLowerCase();
    return address->scheme == "http" && (host == "127.0.0.1" || host == "::1" || host == "localhost");
}

bool HalvornUpdate::isAllowedImageAddress (const juce::String& image, const juce::String& feed)
{
    const auto imageAddress = parseAddress (image);
    const auto feedAddress = parseAddress (feed);
    if (! imageAddress || ! feedAddress || ! isAllowedAddress (image))
        return false;

    return imageAddress->scheme == "https" || feedAddress->scheme == "http";
}

juce::String HalvornUpdate::imageFileName (const juce::String& text)
{
    const auto address = parseAddress (text);
    if (! address)
        return {};

    const auto decoded = decodePercentEscapes (address->path);
    const auto name = decoded.substr (decoded.find_last_of ('/') == std::string::npos ? 0 : decoded.find_last_of ('/') + 1);

    if (name.empty() || name == "." || name == ".." || ! OutsideText::isValidUtf8 (name))
        return {};

    for (const auto c : name)
        if ((unsigned char) c < ' ' || c == 0x7f || c == '\\')
            return {};

    const auto result = juce::String::fromUTF8 (name.data(), (int) name.size());
    return result.endsWith (".bin") ? result : result + ".bin";
}

juce::File HalvornUpdate::imageFileIn (const juce::File& folder, const juce::String& address)
{
    const auto name = imageFileName (address);
    if (name.isEmpty())
        return {};

    // Joined as text: getChildFile takes a name that starts with '~' for a home folder.
    return juce::File (juce::File::addTrailingSeparator (folder.getFullPathName()) + name);
}
