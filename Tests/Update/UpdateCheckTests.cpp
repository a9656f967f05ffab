#include "Ctl/Ko40Ctl.h"
#include "LoopbackHttpServer.h"
#include "TestHelpers.h"
#include "Update/HalvornUpdate.h"

#include <thread>

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <sys/stat.h>

namespace
{
using Reply = LoopbackHttpServer::Reply;

std::string md5Of (const std::string& bytes)
{
    return juce::MD5 (bytes.data(), bytes.size()).toHexString().toStdString();
}

std::string release (const std::string& version, const std::string& checksum, const std::string& url)
{
    return R"({"version": ")" + version + R"(", "checksum": ")" + checksum + R"(", "binary": {"url": ")" + url + R"("}})";
}

std::string feedOf (const std::string& components, const std::string& product = "ko40")
{
    return R"({"products": [{"name": ")" + product + R"(", "components": [)" + components + "]}]}";
}

std::string component (const std::string& name, const std::string& latestRelease)
{
    return R"({"name": ")" + name + R"(", "latest_release": )" + latestRelease + "}";
}

bool contains (const juce::String& text, const char* part) { return text.contains (part); }

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*", juce::File::FollowSymlinks::no))
        names.add (file.getFileName());
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*", juce::File::FollowSymlinks::no))
        names.add (file.getFileName());
    names.sort (false);
    return names;
}

int modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}

/** Every test has its own home and cache folders, and reaches the loopback server directly. */
class UpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : { "HOME", "XDG_CACHE_HOME", "no_proxy", "NO_PROXY" })
        {
            const char* value = std::getenv (name);
            savedEnvironment.push_back ({ name, value != nullptr ? std::optional<std::string> (value) : std::nullopt });
        }
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CACHE_HOME", cache.getFullPathName().toRawUTF8(), 1);
        setenv ("no_proxy", "127.0.0.1,localhost,::1", 1);
        setenv ("NO_PROXY", "127.0.0.1,localhost,::1", 1);
        ASSERT_GT (server.getPort(), 0);
    }

    void TearDown() override
    {
        for (const auto& [name, value] : savedEnvironment)
            value ? setenv (name.c_str(), value->c_str(), 1) : unsetenv (name.c_str());
    }

    std::string url (const std::string& path) const { return server.address (path).toStdString(); }

    /** Serves `feed` as /products.json, and returns an update check that reads it. */
    HalvornUpdate updateWith (const std::string& feed, HalvornUpdate::Limits limits = {})
    {
        server.serve ("/products.json", { feed });
        return HalvornUpdate (server.address ("/products.json"), limits);
    }

    /** A port nothing listens on: one the system just gave out and took back. */
    static int closedPort()
    {
        juce::StreamingSocket socket;
        EXPECT_TRUE (socket.createListener (0, "127.0.0.1"));
        return socket.getBoundPort();
    }

    TestHelpers::TemporaryFolder folder;
    juce::File home = folder.getFile().getChildFile ("home"), cache = folder.getFile().getChildFile ("cache");
    juce::File downloads = folder.getFile().getChildFile ("downloads");
    LoopbackHttpServer server;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment;
};
} // namespace

//==============================================================================
TEST_F (UpdateCheckTest, FeedsGiveTheFirstMatchingReleaseOrNone)
{
    const auto good = [] (const std::string& version)
    { return release (version, std::string (32, 'a'), "http://127.0.0.1/x.bin"); };

    struct Case
    {
        const char* what;
        std::string body;
        int status;
        std::optional<std::string> version; // nothing: no release at all
    };
    const Case cases[] = {
        { "a component named Firmware matches firmware", feedOf (component ("Firmware", good ("1.2.0"))), 200, "1.2.0" },
        { "a product named Ko40 does not match ko40", feedOf (component ("firmware", good ("1.2.0")), "Ko40"), 200, std::nullopt },
        { "the first of two matching components wins", feedOf (component ("firmware", good ("1.0.1")) + "," + component ("FIRMWARE", good ("2.0.0"))), 200, "1.0.1" },
        { "a release that is not an object is skipped", feedOf (component ("firmware", R"("1.9")") + "," + component ("firmware", good ("1.3.0"))), 200, "1.3.0" },
        { "another product of the same name is searched too", R"({"products": [{"name": "ko40", "components": [{"name": "dsp", "latest_release": {}}]}, {"name": "ko40", "components": [)" + component ("firmware", good ("1.4.0")) + "]}]}", 200, "1.4.0" },
        { "another component is not taken", feedOf (component ("bootloader", good ("9.9.9"))), 200, std::nullopt },
        { "a release without a version", feedOf (component ("firmware", R"({"checksum": "00"})")), 200, "" },
        { "a version written as a number", feedOf (component ("firmware", R"({"version": 1.3})")), 200, "1.3" },
        { "a version written as a whole number", feedOf (component ("firmware", R"({"version": 12})")), 200, "12" },
        { "a version that is neither text nor a number", feedOf (component ("firmware", R"({"version": [1, 3]})")), 200, "" },
        { "names that are not text", R"({"products": [{"name": 40, "components": [{"name": true, "latest_release": {"version": "1"}}]}]})", 200, std::nullopt },
        { "components that are not a list", R"({"products": [{"name": "ko40", "components": {"name": "firmware"}}]})", 200, std::nullopt },
        { "products that are not a list", R"({"products": {"name": "ko40"}})", 200, std::nullopt },
        { "malformed JSON", R"({"products": [{"name": "ko40", )", 200, std::nullopt },
        { "a list at the top", R"([{"products": []}])", 200, std::nullopt },
        { "text at the top", R"("ko40")", 200, std::nullopt },
        { "a number at the top", "42", 200, std::nullopt },
        { "null at the top", "null", 200, std::nullopt },
        { "an empty body", "", 200, std::nullopt },
        { "a blank body", " \r\n ", 200, std::nullopt },
        { "brackets nested far deeper than any feed", std::string (200000, '['), 200, std::nullopt },
        // JUCE's parser counts these digits in integers that overflow.
        { "an exponent longer than any feed's", feedOf (component ("firmware", R"({"version": "1.2.0", "size": 1e1234567890})")), 200, std::nullopt },
        { "a fraction's exponent longer than any feed's", feedOf (component ("firmware", R"({"version": "1.2.0", "size": 2.5E-99999999999})")), 200, std::nullopt },
        { "a whole number longer than any feed's", feedOf (component ("firmware", R"({"version": "1.2.0", "size": -99999999999999999999})")), 200, std::nullopt },
        // JUCE reads the quote after a minus as a digit, so the long number is outside any string.
        { "a long number after a minus and a quote", R"({"products": [-",{"a": "b"}, 55555555555555555555555555]})", 200, std::nullopt },
        { "long numbers that are still read safely", feedOf (component ("firmware", R"({"version": "1.2.0", "size": 999999999999999999, "ratio": 0.1234567890123456789012345, "tiny": 1e-300})")), 200, "1.2.0" },
        { "bytes that are not UTF-8", feedOf (component ("firmware", good ("1.2.0\xff"))), 200, std::nullopt },
        { "a good feed with a server error", feedOf (component ("firmware", good ("1.2.0"))), 500, std::nullopt },
        { "a good feed that is larger than the cap", feedOf (component ("firmware", good ("1.2.0"))) + std::string (1024 * 1024, ' '), 200, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server.serve ("/products.json", { c.body, c.status });
        const HalvornUpdate update (server.address ("/products.json"));

        juce::String failure;
        const auto found = update.findLatestRelease ("ko40", "firmware", &failure);
        EXPECT_EQ (! found.isVoid(), c.version.has_value());
        EXPECT_EQ (failure.isNotEmpty(), ! c.version.has_value()) << failure;
        if (! c.version)
            EXPECT_TRUE (found.isVoid());

        failure = {};
        const auto version = update.getLatestVersionString ("ko40", "firmware", &failure);
        EXPECT_EQ (version.toStdString(), c.version.value_or (""));
        EXPECT_EQ (failure.isEmpty(), version.isNotEmpty()) << failure;
    }
}

TEST_F (UpdateCheckTest, ADeadOrSilentServerIsNoRelease)
{
    juce::String failure;
    const HalvornUpdate down ("http://127.0.0.1:" + juce::String (closedPort()) + "/products.json");
    EXPECT_TRUE (down.findLatestRelease ("ko40", "firmware", &failure).isVoid());
    EXPECT_TRUE (contains (failure, "could not be fetched")) << failure;

    // A server that takes the connection and never answers: the stall time-out ends the wait.
    server.serve ("/products.json", { "", 200, false });
    HalvornUpdate::Limits shortWait;
    shortWait.connectionTimeoutMs = 1000;
    const HalvornUpdate silent (server.address ("/products.json"), shortWait);
    failure = {};
    EXPECT_TRUE (silent.getLatestVersionString ("ko40", "firmware", &failure).isEmpty());
    EXPECT_TRUE (failure.isNotEmpty());
}

TEST_F (UpdateCheckTest, ACancelledFetchEndsAtOnce)
{
    // The server holds the connection for the whole minute of the time-outs; cancelling from
    // another thread ends the wait, and a fetch after that does not start.
    server.serve ("/products.json", { "", 200, false });
    HalvornUpdate::Limits longWait;
    longWait.connectionTimeoutMs = 60000;
    HalvornUpdate update (server.address ("/products.json"), longWait);
    HalvornUpdate::Cancellation cancellation;
    update.setCancellation (&cancellation);

    juce::String failure;
    std::thread fetching ([&]
                          { update.getLatestVersionString ("ko40", "firmware", &failure); });
    juce::Thread::sleep (300);
    cancellation.cancel();
    fetching.join();
    EXPECT_TRUE (contains (failure, "cancelled")) << failure;

    failure = {};
    EXPECT_TRUE (update.downloadLatestVersion ("ko40", "firmware", {}, &failure).isEmpty());
    EXPECT_TRUE (contains (failure, "cancelled")) << failure;
}

TEST_F (UpdateCheckTest, TheTimeLimitsHoldWithinASecond)
{
    // Reads wait for whole buffers and curl's stall time-out only sees a silent server, so a
    // trickled body used to outlast the limit by as long as it kept trickling.
    const std::string image (4000, '\x5a');
    const auto feed = feedOf (component ("firmware", release ("1.2.0", md5Of (image), url ("/fw/ko40.bin"))));
    const Reply trickled { feed + std::string (4000, ' '), 200, true, true, 0, 200 };

    HalvornUpdate::Limits limits;
    limits.connectionTimeoutMs = 60000;
    limits.feedTimeLimitMs = 2000;
    limits.imageTimeLimitMs = 2000;

    struct Case
    {
        const char* what;
        Reply feedReply, imageReply;
        const char* reason;
    };
    const Case cases[] = {
        { "a feed trickled at 200 bytes a second", trickled, { image }, "the update feed at" },
        { "a feed that is never answered", { "", 200, false }, { image }, "the update feed at" },
        { "an image trickled at 200 bytes a second", { feed }, { image, 200, true, true, 0, 200 }, "the firmware image at" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server.serve ("/products.json", c.feedReply);
        server.serve ("/fw/ko40.bin", c.imageReply);
        const HalvornUpdate update (server.address ("/products.json"), limits);

        juce::String failure;
        const auto started = juce::Time::getMillisecondCounter();
        EXPECT_TRUE (update.downloadLatestVersion ("ko40", "firmware", downloads.getFullPathName(), &failure).isEmpty());
        const auto elapsed = juce::Time::getMillisecondCounter() - started;

        EXPECT_TRUE (contains (failure, c.reason) && contains (failure, "took longer than 2 s")) << failure;
        EXPECT_LT (elapsed, 2000u + 1000u);
        EXPECT_FALSE (downloads.exists());
    }
}

//==============================================================================
TEST_F (UpdateCheckTest, ImagesAreSavedAsCheckedUnderSafeNamesOrNotAtAll)
{
    const std::string image = "\x01\x02 firmware image \xff\x00 bytes";

    enum Checksum
    {
        right,
        upperCase,
        wrong,
    };

    struct Case
    {
        const char* what;
        std::string urlPath; // as the feed gives it
        std::string servedPath; // as the request carries it; empty when nothing may be fetched
        Checksum checksum;
        const char* savedName; // empty: refused
        const char* reason;
    };
    const Case cases[] = {
        { "a plain name", "/fw/ko40-1.2.0.bin", "/fw/ko40-1.2.0.bin", right, "ko40-1.2.0.bin", "" },
        { "spaces, sent as %20 and saved as spaces", "/fw/Ko40 firmware 1.2.bin", "/fw/Ko40%20firmware%201.2.bin", right, "Ko40 firmware 1.2.bin", "" },
        { "escapes decoded in the name", "/fw/ko40%2B1%25.bin", "/fw/ko40%2B1%25.bin", right, "ko40+1%.bin", "" },
        { "a query is sent but not named", "/fw/ko40.bin?token=a+b", "/fw/ko40.bin?token=a+b", right, "ko40.bin", "" },
        { "a name without .bin gets it", "/fw/ko40-1.2.0", "/fw/ko40-1.2.0", right, "ko40-1.2.0.bin", "" },
        { "escaped separators leave only the last name", "/fw/..%2F..%2Fevil", "/fw/..%2F..%2Fevil", right, "evil.bin", "" },
        { "an escaped separator inside the name", "/fw/a%2Fb.bin", "/fw/a%2Fb.bin", right, "b.bin", "" },
        { "a name that starts with a tilde stays in the folder", "/fw/~ko40.bin", "/fw/~ko40.bin", right, "~ko40.bin", "" },
        { "an escaped parent reference", "/fw/%2e%2e", "", right, "", "no usable file" },
        { "an escaped current folder", "/fw/%2E", "", right, "", "no usable file" },
        { "no name at all", "/fw/", "", right, "", "no usable file" },
        { "a backslash", "/fw/..%5C..%5Cevil.bin", "", right, "", "no usable file" },
        { "a NUL byte", "/fw/ko40%00.bin", "", right, "", "no usable file" },
        { "a control character", "/fw/ko40%0A.bin", "", right, "", "no usable file" },
        { "bytes that are not UTF-8", "/fw/ko40%FF.bin", "", right, "", "no usable file" },
        { "an upper-case checksum", "/fw/ko40.bin", "/fw/ko40.bin", upperCase, "", "checksum" },
        { "a checksum of other bytes", "/fw/ko40.bin", "/fw/ko40.bin", wrong, "", "checksum" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        downloads.deleteRecursively();
        const auto sum = c.checksum == right ? md5Of (image) : c.checksum == upperCase ? juce::String (md5Of (image)).toUpperCase().toStdString()
                                                                                       : md5Of (image + "x");
        if (! c.servedPath.empty())
            server.serve (c.servedPath, { image });
        const auto update = updateWith (feedOf (component ("firmware", release ("1.2.0", sum, url (c.urlPath)))));
        const auto requestsBefore = server.getRequests().size();

        juce::String failure;
        const auto path = update.downloadLatestVersion ("ko40", "firmware", downloads.getFullPathName(), &failure);
        const auto requests = server.getRequests();
        const std::vector<std::string> made (requests.begin() + (long) requestsBefore, requests.end());

        if (*c.savedName != 0)
        {
            EXPECT_EQ (path, downloads.getFullPathName() + "/" + c.savedName) << failure;
            juce::MemoryBlock saved;
            EXPECT_TRUE (juce::File (path).loadFileAsData (saved));
            EXPECT_EQ (std::string (static_cast<const char*> (saved.getData()), saved.getSize()), image);
            EXPECT_EQ (namesIn (downloads), juce::StringArray (c.savedName)); // no temporary file left
        }
        else
        {
            EXPECT_TRUE (path.isEmpty()) << path;
            EXPECT_TRUE (contains (failure, c.reason)) << failure;
            EXPECT_TRUE (namesIn (downloads).isEmpty());
        }

        const auto expectedRequests = c.servedPath.empty() ? std::vector<std::string> { "/products.json" }
                                                           : std::vector<std::string> { "/products.json", c.servedPath };
        EXPECT_EQ (made, expectedRequests);
    }
}

TEST_F (UpdateCheckTest, ImagesThatCannotBeFetchedWholeAndSafelyAreRefused)
{
    const std::string image (2000, '\x5a');
    HalvornUpdate::Limits smallCap;
    smallCap.maxImageBytes = 1999;

    struct Case
    {
        const char* what;
        std::string binary; // the release's "binary" member
        Reply reply; // served at /fw/ko40.bin
        HalvornUpdate::Limits limits;
        const char* reason;
        bool fetchesImage;
    };
    const auto at = [&] (const std::string& address)
    { return R"({"url": ")" + address + R"("})"; };
    const Case cases[] = {
        { "an image the server does not have", at (url ("/fw/ko40.bin")), { image, 404 }, {}, "answered 404", true },
        { "an image cut short", at (url ("/fw/ko40.bin")), { image, 200, true, true, 100 }, {}, "did not arrive whole", true },
        { "an image larger than the cap", at (url ("/fw/ko40.bin")), { image }, smallCap, "larger than", true },
        { "an image larger than the cap, without a length", at (url ("/fw/ko40.bin")), { image, 200, true, false }, smallCap, "larger than", true },
        { "plain http to another host", at ("http://updates.halvorn.com/fw/ko40.bin"), { image }, {}, "refused", false },
        { "a local file", at ("file:///etc/passwd"), { image }, {}, "refused", false },
        { "credentials before a loopback host", at ("http://127.0.0.1@updates.halvorn.com/fw/ko40.bin"), { image }, {}, "refused", false },
        { "no binary", "null", { image }, {}, "no image address", false },
        { "a url that is not text", R"({"url": 7})", { image }, {}, "no image address", false },
        { "an empty url", R"({"url": ""})", { image }, {}, "no image address", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        downloads.deleteRecursively();
        server.serve ("/fw/ko40.bin", c.reply);
        // The checksum is that of the bytes that are sent: only the length tells a cut-short image.
        const auto feed = feedOf (component ("firmware", R"({"version": "1.2.0", "checksum": ")" + md5Of (image) + R"(", "binary": )" + c.binary + "}"));
        const auto update = updateWith (feed, c.limits);
        const auto requestsBefore = server.getRequests().size();

        juce::String failure;
        EXPECT_TRUE (update.downloadLatestVersion ("ko40", "firmware", downloads.getFullPathName(), &failure).isEmpty());
        EXPECT_TRUE (contains (failure, c.reason)) << failure;
        EXPECT_FALSE (downloads.exists());
        EXPECT_EQ (server.getRequests().size() - requestsBefore, c.fetchesImage ? 2u : 1u);
    }
}

TEST_F (UpdateCheckTest, AnExistingImageIsReplacedWholeAndAFailedWriteGivesNoPath)
{
    const std::string image = "new image";
    server.serve ("/fw/ko40.bin", { image });
    const auto update = updateWith (feedOf (component ("firmware", release ("1.2.0", md5Of (image), url ("/fw/ko40.bin")))));

    ASSERT_TRUE (downloads.createDirectory());
    ASSERT_TRUE (downloads.getChildFile ("ko40.bin").replaceWithText ("an older and longer image"));
    EXPECT_EQ (update.downloadLatestVersion ("ko40", "firmware", downloads.getFullPathName()), downloads.getChildFile ("ko40.bin").getFullPathName());
    EXPECT_EQ (downloads.getChildFile ("ko40.bin").loadFileAsString().toStdString(), image);
    EXPECT_EQ (namesIn (downloads), juce::StringArray ("ko40.bin"));

    // The folder cannot be made (a file is in the way), or the name is taken by a folder.
    const auto plainFile = folder.getFile().getChildFile ("plain-file");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));
    ASSERT_TRUE (downloads.getChildFile ("ko40.bin").deleteFile() && downloads.getChildFile ("ko40.bin").createDirectory());

    for (const auto& target : { plainFile, plainFile.getChildFile ("sub"), downloads })
    {
        SCOPED_TRACE (target.getFullPathName());
        juce::String failure;
        EXPECT_TRUE (update.downloadLatestVersion ("ko40", "firmware", target.getFullPathName(), &failure).isEmpty());
        EXPECT_TRUE (contains (failure, "could not be saved")) << failure;
    }
    EXPECT_EQ (plainFile.loadFileAsString(), "x");
    EXPECT_EQ (namesIn (downloads), juce::StringArray ("ko40.bin"));

    juce::String failure;
    EXPECT_TRUE (update.downloadLatestVersion ("ko40", "firmware", "relative/folder", &failure).isEmpty());
    EXPECT_TRUE (contains (failure, "not an absolute path")) << failure;
}

TEST_F (UpdateCheckTest, TheDefaultFolderIsPrivateInTheUsersCache)
{
    const std::string image = "image";
    server.serve ("/fw/ko40.bin", { image });
    const auto update = updateWith (feedOf (component ("firmware", release ("1.2.0", md5Of (image), url ("/fw/ko40.bin")))));

    const auto expectedFolder = cache.getChildFile ("Halvorn/Ko40/firmware");
    EXPECT_EQ (HalvornUpdate::getDefaultDownloadFolder(), expectedFolder);
    EXPECT_EQ (update.downloadLatestVersion ("ko40", "firmware", {}), expectedFolder.getChildFile ("ko40.bin").getFullPathName());
    EXPECT_EQ (expectedFolder.getChildFile ("ko40.bin").loadFileAsString().toStdString(), image);
    EXPECT_EQ (modeOf (expectedFolder), 0700);

    // A folder that others could read is closed before an image goes in.
    ASSERT_EQ (::chmod (expectedFolder.getFullPathName().toRawUTF8(), 0755), 0);
    EXPECT_TRUE (update.downloadLatestVersion ("ko40", "firmware", {}).isNotEmpty());
    EXPECT_EQ (modeOf (expectedFolder), 0700);

    // Without an absolute XDG_CACHE_HOME, the cache in the home folder.
    for (const char* value : { "relative/cache", "" })
    {
        setenv ("XDG_CACHE_HOME", value, 1);
        EXPECT_EQ (HalvornUpdate::getDefaultDownloadFolder(), home.getChildFile (".cache/Halvorn/Ko40/firmware"));
    }
    unsetenv ("XDG_CACHE_HOME");
    EXPECT_EQ (HalvornUpdate::getDefaultDownloadFolder(), home.getChildFile (".cache/Halvorn/Ko40/firmware"));
}

//==============================================================================
TEST_F (UpdateCheckTest, OnlyHttpsOrPlainHttpToThisComputerIsFetched)
{
    struct Case
    {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        { "https://updates.halvorn.com/products.json", true },
        { "HTTPS://mirror.example.org:8443/ko40/products.json", true },
        { "http://127.0.0.1/products.json", true },
        { "http://127.0.0.1:8080/products.json", true },
        { "http://localhost:8080/products.json", true },
        { "http://LocalHost/products.json", true },
        { "http://[::1]:8080/products.json", true },
        { "http://updates.halvorn.com/products.json", false },
        { "http://10.0.0.1/products.json", false },
        { "http://127.0.0.1.evil.example/products.json", false },
        { "http://localhost.evil.example/products.json", false },
        { "http://127.0.0.1@evil.example/products.json", false },
        { "https://user:secret@updates.halvorn.com/products.json", false },
        { "http://[::1/products.json", false },
        { "http://127.0.0.1:port/products.json", false },
        { "http://127.0.0.1:/products.json", false },
        { "http:/127.0.0.1/products.json", false },
        { "ftp://127.0.0.1/products.json", false },
        { "file:///etc/passwd", false },
        { "https://updates halvorn.com/products.json", false },
        { "https://", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (HalvornUpdate::isAllowedAddress (c.address), c.allowed) << c.address;

    // An image on this computer's plain http only for a feed read from this computer.
    const struct
    {
        const char* image;
        const char* feed;
        bool allowed;
    } images[] {
        { "https://cdn.halvorn.com/ko40.bin", "https://updates.halvorn.com/products.json", true },
        { "http://127.0.0.1:8080/admin/reset", "https://updates.halvorn.com/products.json", false },
        { "http://localhost/ko40.bin", "https://updates.halvorn.com/products.json", false },
        { "http://127.0.0.1:8080/ko40.bin", "http://127.0.0.1:8000/products.json", true },
        { "https://cdn.halvorn.com/ko40.bin", "http://localhost/products.json", true },
        { "http://cdn.halvorn.com/ko40.bin", "http://localhost/products.json", false },
    };
    for (const auto& c : images)
        EXPECT_EQ (HalvornUpdate::isAllowedImageAddress (c.image, c.feed), c.allowed) << c.image << " from " << c.feed;

    // A refused feed is not even asked for: the address would reach the server if it were.
    server.serve ("/products.json", { feedOf (component ("firmware", release ("1.2.0", "", "x"))) });
    juce::String failure;
    const HalvornUpdate refused ("http://127.0.0.1@127.0.0.1:" + juce::String (server.getPort()) + "/products.json");
    EXPECT_TRUE (refused.getLatestVersionString ("ko40", "firmware", &failure).isEmpty());
    EXPECT_TRUE (contains (failure, "refused")) << failure;
    EXPECT_TRUE (server.getRequests().empty());
}

TEST_F (UpdateCheckTest, TheBuildTimeFeedIsHttpsAtProductsJson)
{
    const juce::String address (HalvornUpdate::updateServerURL);
    EXPECT_TRUE (address.startsWith ("https://"));
    EXPECT_TRUE (address.endsWith ("/products.json"));
    EXPECT_EQ (address.fromFirstOccurrenceOf ("https://", false, false).fromFirstOccurrenceOf ("/", true, false), "/products.json");
    EXPECT_TRUE (HalvornUpdate::isAllowedAddress (address));
    EXPECT_EQ (HalvornUpdate().getFeedAddress(), address);
}

//==============================================================================
TEST_F (UpdateCheckTest, Ko40CtlChecksAndDownloadsFromTheFeed)
{
    const std::string image = "ko40 image bytes";
    server.serve ("/good/products.json", { feedOf (component ("Firmware", release ("1.2.0", md5Of (image), url ("/fw/ko40 1.2.0")))) });
    server.serve ("/bad/products.json", { feedOf (component ("Firmware", release ("1.2.0", md5Of ("other"), url ("/fw/ko40 1.2.0")))) });
    server.serve ("/none/products.json", { feedOf (component ("bootloader", release ("1.2.0", md5Of (image), url ("/fw/ko40 1.2.0")))) });
    server.serve ("/fw/ko40%201.2.0", { image });

    const auto feed = [this] (const char* name)
    { return url (std::string ("/") + name + "/products.json"); };
    const auto dir = downloads.getFullPathName().toStdString();
    const auto saved = downloads.getChildFile ("ko40 1.2.0.bin").getFullPathName().toStdString();
    const auto plainFile = folder.getFile().getChildFile ("plain-file");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));
    const auto down = "http://127.0.0.1:" + std::to_string (closedPort()) + "/products.json";

    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string out;
        const char* error; // a part of standard error; empty: no message of ko40ctl's
    };
    const Case cases[] = {
        { { "update-check", "--feed", feed ("good") }, 0, "1.2.0\n", "" },
        { { "update-check", "--feed", feed ("none") }, 1, "", "lists no release" },
        { { "update-check", "--feed", down }, 1, "", "could not be fetched" },
        { { "update-check", "--feed", "http://updates.halvorn.com/products.json" }, 1, "", "refused" },
        { { "update-check", "--feed" }, 1, "", "usage: update-check [--feed URL]" },
        { { "update-check", "--feed", feed ("good"), "extra" }, 1, "", "usage: update-check" },
        { { "update-check", "extra" }, 1, "", "usage: update-check" },
        { { "update-download", "--feed", feed ("bad"), dir }, 1, "", "checksum" },
        { { "update-download", "--feed", feed ("none"), dir }, 1, "", "lists no release" },
        { { "update-download", "--feed", down, dir }, 1, "", "could not be fetched" },
        { { "update-download", "--feed", feed ("good"), plainFile.getFullPathName().toStdString() }, 1, "", "could not be saved" },
        { { "update-download", "--feed", feed ("good") }, 1, "", "usage: update-download [--feed URL] DIR" },
        { { "update-download" }, 1, "", "usage: update-download" },
        { { "update-download", "--feed", feed ("good"), dir }, 0, saved + "\n", "" },
    };

    for (const auto& c : cases)
    {
        auto args = c.args;
        std::string commandLine;
        for (const auto& a : args)
            commandLine += a + " ";
        SCOPED_TRACE (commandLine);
        args.insert (args.begin(), "ko40ctl");
        std::vector<const char*> argv;
        for (auto& a : args)
            argv.push_back (a.c_str());

        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const auto status = Ko40Ctl::run ((int) argv.size(), argv.data());
        const auto out = ::testing::internal::GetCapturedStdout();
        const auto error = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ (status, c.status);
        EXPECT_EQ (out, c.out);
        // A debug build also has the framework's debug log on standard error.
        if (*c.error == 0)
            EXPECT_EQ (error.find ("ko40ctl:"), std::string::npos) << error;
        else
            EXPECT_NE (error.find (c.error), std::string::npos) << error;
        if (c.status != 0)
            EXPECT_FALSE (downloads.exists());
    }

    EXPECT_EQ (juce::File (saved).loadFileAsString().toStdString(), image);
}
