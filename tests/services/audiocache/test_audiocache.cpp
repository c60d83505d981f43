// The cache inside this test process: one cache folder and one local server for all tests,
// each test with URLs of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <memory>
#include <string>

#include "CacheTestUtil.h"
#include "PwAudioCache/AudioCacheManager.h"
#include "PwDataBase/DatabaseManager.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/OutputCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

namespace {

using testsupport::CountOf;
using testsupport::LocalHttpServer;
using testsupport::OutputCapture;
using testsupport::Route;
using testsupport::WaitUntil;
using ZRPW::PWAudioCacheManager;
using ZRPW::ZRPWDatabaseManager;

// Markers looked for in the captured output. Those without a closing "\n" are followed by more
// text on the same line, so a test can append what it expects, as in kDown1 + name + "\n"; the
// others match up to the end of a line.
constexpr char kDown1[] = "PWAudioCacheImp::DownAudioFile 1";
constexpr char kDown2[] = "PWAudioCacheImp::DownAudioFile 2\n";
constexpr char kDown3[] = "PWAudioCacheImp::DownAudioFile 3";
constexpr char kDown4[] = "PWAudioCacheImp::DownAudioFile 4\n";
constexpr char kAdd1[] = "PWAudioCacheImp::AddAudioFileInfo 1";
constexpr char kAdd3[] = "PWAudioCacheImp::AddAudioFileInfo 3\n";

// GoogleTest runs SetUp once, before the first test. The database is opened before the cache is
// started, because start-up pruning works on the stored records.
class CacheEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server = LocalHttpServer::Start();
        ASSERT_NE(nullptr, server) << "local HTTP server did not start";
        root = std::make_unique<testsupport::TempDir>();
        ASSERT_TRUE(ZRPWDatabaseManager::Instance().InitDatabase(root->path()));
        PWAudioCacheManager::Instance().InitAudioCache(root->path());
    }
    // The cache and its worker live until the process ends; the folder goes with the process
    // (TempDir), after the worker has been stopped by the cache's destructor.
    std::unique_ptr<LocalHttpServer> server;
    std::unique_ptr<testsupport::TempDir> root;
};

// Registered during static initialization, so that it is in place before the tests run. GoogleTest
// owns the object; g_env only lets the tests reach it and must not be deleted.
CacheEnvironment* g_env =
    static_cast<CacheEnvironment*>(::testing::AddGlobalTestEnvironment(new CacheEnvironment));

// The cache is one instance for the whole process, so files and records of earlier tests are still
// there. Only the server's request log is reset, which lets a test count requests from zero as
// long as its paths are its own.
class AudioCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, g_env->server);
        g_env->server->ClearRequests();
    }
    LocalHttpServer& server() { return *g_env->server; }
    PWAudioCacheManager& cache() { return PWAudioCacheManager::Instance(); }
    std::string Url(const std::string& path) { return server().baseUrl() + path; }
    // "AuidoFileCache" is the folder's name on disk, so correcting the spelling here would make
    // the path checks miss the files.
    std::string CacheFile(const std::string& name) {
        return g_env->root->path() + "/AuidoFileCache/" + name;
    }
    std::string HostKey(const std::string& path) {
        return "//127.0.0.1:" + std::to_string(server().port()) + path;
    }
    // A later call for the same path changes the answer, which the tests use to turn a 404 or an
    // old body into a new one. The ASSERT leaves only this helper, not the calling test.
    void Serve(const std::string& path, const std::string& body, int delayMs = 0) {
        Route route;
        route.body = body;
        route.delayMs = delayMs;
        ASSERT_TRUE(server().SetRoute(path, route));
    }
    // Compares paths without their query, so "/share.mp3?v=1" counts for "/share.mp3". Without a
    // "?", find gives npos and substr keeps the whole path.
    int RequestsFor(const std::string& path) {
        int count = 0;
        for (const auto& r : server().Requests()) {
            if (r.path.substr(0, r.path.find('?')) == path) ++count;
        }
        return count;
    }
    // Takes a copy, so a test can pass a braced list and can still use its own list afterwards.
    void Queue(std::list<std::string> urls) { cache().DownloadAudios(urls); }
    // Downloads run in queue order, so once a file queued last is cached, everything queued
    // before it has been handled completely.
    void Settle() {
        // A new path per call ("/settle1.mp3", "/settle2.mp3"): one that is already cached would
        // end the wait at once and prove nothing about the queue.
        static int round = 0;
        const std::string path = "/settle" + std::to_string(++round) + ".mp3";
        Serve(path, "settle");
        Queue({Url(path)});
        ASSERT_TRUE(WaitUntil([&] { return !cache().GetFilePath(Url(path)).empty(); }));
    }
    // An empty result means that no row has this name. The file name is the table's primary key,
    // so the first match is the only one.
    std::string StoredCreateTime(const std::string& name) {
        for (const auto& r : ZRPWDatabaseManager::Instance().GetAudioFiles()) {
            if (r->filename == name) return r->createtime;
        }
        return std::string();
    }
};

TEST_F(AudioCacheTest, UrlsDifferingInQueryOrSchemeShareOneFile) {
    Serve("/share.mp3", "shared body");
    const std::string https =
        "https://127.0.0.1:" + std::to_string(server().port()) + "/share.mp3?v=3";
    // The https URL comes last, so that the file is already cached when its turn comes and no TLS
    // connection is tried.
    const std::list<std::string> urls = {Url("/share.mp3?v=1"), Url("/share.mp3?v=2&x=y"), https};
    OutputCapture out;
    Queue(urls);
    // The first URL is fetched and the other two find the file, so the second of these markers
    // shows that the worker has reached the last URL.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(out.Text(), kDown2) == 2; })) << out.Text();

    const std::string name = testsupport::CacheName(HostKey("/share.mp3"));
    EXPECT_EQ(3, CountOf(out.Text(), std::string(kDown1) + name + "\n"));
    EXPECT_EQ(1, CountOf(out.Text(), kDown4));
    EXPECT_EQ(1, RequestsFor("/share.mp3"));
    EXPECT_EQ("shared body", testsupport::ReadFileBytes(CacheFile(name)));
    for (const auto& url : urls) EXPECT_EQ(CacheFile(name), cache().GetFilePath(url)) << url;
    // The host and the path do change the name (case-sensitively).
    EXPECT_EQ("", cache().GetFilePath(Url("/SHARE.mp3")));
    EXPECT_EQ("", cache().GetFilePath("http://localhost:" + std::to_string(server().port()) +
                                      "/share.mp3"));
}

TEST_F(AudioCacheTest, UrlTwiceInOneBatchIsDownloadedOnce) {
    Serve("/twice.mp3", "twice");
    OutputCapture out;
    Queue({Url("/twice.mp3"), Url("/twice.mp3")});
    // This marker shows that the second pass found the file, not that it has finished recording;
    // the counts below therefore wait for Settle.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(out.Text(), kDown2) == 1; })) << out.Text();
    EXPECT_EQ(1, RequestsFor("/twice.mp3"));
    // Both passes record; the database keeps the first row only.
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(2, CountOf(out.Text(), std::string(kAdd1) +
                                         CacheFile(testsupport::CacheName(HostKey("/twice.mp3")))));
    // The second pass is refused as a duplicate and prints no such marker, which leaves one for
    // this file and one for the settling file.
    EXPECT_EQ(2, CountOf(out.Text(), kAdd3)) << "the file and the settling one";
    EXPECT_EQ(CacheFile(testsupport::CacheName(HostKey("/twice.mp3"))),
              cache().GetFilePath(Url("/twice.mp3")));
}

TEST_F(AudioCacheTest, FailedDownloadIsReportedNotRecordedAndNotRetried) {
    Route missing;
    missing.status = 404;
    missing.body = "no such file";
    ASSERT_TRUE(server().SetRoute("/missing.mp3", missing));
    const std::string url = Url("/missing.mp3");
    const std::string path = CacheFile(testsupport::CacheName(HostKey("/missing.mp3")));
    {
        OutputCapture out;
        Queue({url});
        ASSERT_TRUE(WaitUntil([&] { return CountOf(out.Text(), kDown3) == 1; })) << out.Text();
        // The URL and the local path follow the marker with nothing between them.
        EXPECT_EQ(1, CountOf(out.Text(), std::string(kDown3) + url + path + "\n"));
        EXPECT_EQ(0, CountOf(out.Text(), kAdd1));
    }
    EXPECT_EQ("", cache().GetFilePath(url));
    EXPECT_FALSE(testsupport::FileExists(path));
    EXPECT_EQ("", StoredCreateTime(testsupport::CacheName(HostKey("/missing.mp3"))));
    EXPECT_EQ(1, RequestsFor("/missing.mp3"));

    // Queued again once it exists, it is fetched.
    Serve("/missing.mp3", "now here");
    // The failed attempt must leave nothing behind that makes the cache skip this URL. The request
    // count of 2 is the 404 plus this fetch.
    Queue({url});
    ASSERT_TRUE(WaitUntil([&] { return !cache().GetFilePath(url).empty(); }));
    EXPECT_EQ(2, RequestsFor("/missing.mp3"));
    EXPECT_EQ("now here", testsupport::ReadFileBytes(path));
}

TEST_F(AudioCacheTest, LookupNeverDownloadsAndAnEmptyBatchChangesNothing) {
    Serve("/never.mp3", "never");
    EXPECT_EQ("", cache().GetFilePath(Url("/never.mp3")));
    Serve("/after-empty.mp3", "after");
    OutputCapture out;
    Queue({});
    Queue({Url("/after-empty.mp3")});
    // Downloads run in queue order, so anything the lookup or the empty batch had queued would
    // have been handled before this file. One start marker and no request for "/never.mp3" rule
    // that out.
    ASSERT_TRUE(WaitUntil([&] { return !cache().GetFilePath(Url("/after-empty.mp3")).empty(); }));
    EXPECT_EQ(1, CountOf(out.Text(), kDown1)) << out.Text();
    EXPECT_EQ(0, RequestsFor("/never.mp3"));
    EXPECT_EQ("", cache().GetFilePath(Url("/never.mp3")));
}

TEST_F(AudioCacheTest, StopDownloadFinishesTheCurrentFileAndDropsTheRest) {
    std::list<std::string> batch;
    for (int i = 0; i < 5; ++i) {
        const std::string path = "/slow" + std::to_string(i) + ".mp3";
        // The delay of 600 ms leaves time to call StopDownload while the first answer is still
        // held back.
        Serve(path, "slow " + std::to_string(i), 600);
        batch.push_back(Url(path));
    }
    Serve("/sentinel.mp3", "sentinel");
    OutputCapture out;
    Queue(batch);
    // The first file is on its way (the server holds its answer back).
    ASSERT_TRUE(WaitUntil([&] { return RequestsFor("/slow0.mp3") == 1; }));
    cache().StopDownload();
    // A later batch runs again, and shows that nothing of the first one was left queued.
    Queue({Url("/sentinel.mp3")});
    ASSERT_TRUE(WaitUntil([&] { return !cache().GetFilePath(Url("/sentinel.mp3")).empty(); }));

    EXPECT_EQ("slow 0", testsupport::ReadFileBytes(cache().GetFilePath(batch.front())));
    EXPECT_NE("", StoredCreateTime(testsupport::CacheName(HostKey("/slow0.mp3"))));
    int fetched = 0;
    // rfind with position 0 tests for a prefix, and the comparison adds 1 or 0. "/sentinel.mp3"
    // does not match, so the sum counts just the files of the stopped batch.
    for (const auto& r : server().Requests()) fetched += r.path.rfind("/slow", 0) == 0;
    EXPECT_EQ(1, fetched);
    for (auto it = std::next(batch.begin()); it != batch.end(); ++it)
        EXPECT_EQ("", cache().GetFilePath(*it)) << *it;
    // One start marker for "/slow0.mp3" and one for the sentinel; the four dropped files never
    // reach that step.
    EXPECT_EQ(2, CountOf(out.Text(), kDown1)) << out.Text();
}

TEST_F(AudioCacheTest, FileFetchedAgainKeepsItsFirstCreateTime) {
    Serve("/again.mp3", "first");
    const std::string url = Url("/again.mp3");
    const std::string name = testsupport::CacheName(HostKey("/again.mp3"));
    Queue({url});
    ASSERT_TRUE(WaitUntil([&] { return !cache().GetFilePath(url).empty(); }));
    const std::string first = StoredCreateTime(name);
    ASSERT_FALSE(first.empty());

    ASSERT_EQ(0, std::remove(CacheFile(name).c_str()));  // deleted by hand
    // The record is still in the database here, so a lookup must also check that the file exists.
    EXPECT_EQ("", cache().GetFilePath(url));
    Serve("/again.mp3", "second");
    OutputCapture out;
    Queue({url});
    // Waiting for the file alone would not show that its record step is over, and the marker count
    // below depends on that step.
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(2, RequestsFor("/again.mp3"));
    EXPECT_EQ("second", testsupport::ReadFileBytes(CacheFile(name)));
    EXPECT_EQ(1, CountOf(out.Text(), kAdd3)) << "only the settling file is new: " << out.Text();
    // The insert for a known name is refused, so the row keeps its first time although the file is
    // new.
    EXPECT_EQ(first, StoredCreateTime(name));
}

}  // namespace

// A cache that is set up but downloads nothing leaves libcurl unloaded; the first download
// loads it. Runs in a fresh process, where nothing else has loaded libcurl yet.
TEST(AudioCacheLibcurl, LoadedAtTheFirstDownloadOnly) {
    // The "threadsafe" style starts the test program anew and runs only this test in it. A plain
    // fork would inherit a libcurl that earlier tests had loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto curlLoaded = [] {
                // RTLD_NOLOAD returns a handle only if the library is already in the process and
                // does not load it, so asking does not change the answer.
                return ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD) != nullptr;
            };
            // The environment has set the cache up already, in this process too.
            auto& cache = PWAudioCacheManager::Instance();
            const bool idleLoaded = curlLoaded();
            testsupport::Route route;
            route.body = "audio";
            g_env->server->SetRoute("/first-load.mp3", route);
            const std::string url = g_env->server->baseUrl() + "/first-load.mp3";
            std::list<std::string> urls = {url};
            cache.DownloadAudios(urls);
            const bool fetched = testsupport::WaitUntil(
                [&] { return !cache.GetFilePath(url).empty(); }, std::chrono::seconds(60));
            std::fprintf(stderr, "idle %d fetched %d loaded %d\n", idleLoaded, fetched,
                         curlLoaded());
            std::exit(!idleLoaded && fetched && curlLoaded() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "idle 0 fetched 1 loaded 1");
}
