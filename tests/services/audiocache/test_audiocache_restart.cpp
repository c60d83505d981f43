// Start-ups of the cache in separate processes (pwcache_probe), each one a new start of the
// program over the same folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CacheTestUtil.h"
#include "PwCommon/FileHelper.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"

namespace {

// 7 * 24 * 60 * 60 * 1000 milliseconds.
constexpr long long kWeekMs = 604800000LL;

// exitCode stays at -1 when the program could not be started, so a check for 0 also catches that.
struct ProbeRun {
    int exitCode = -1;
    std::vector<std::string> lines;

    // Compares whole lines. A lookup that finds nothing prints "path " with its trailing space,
    // and that is the text to ask for.
    bool Has(const std::string& line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
    // The values after "record NAME " of the rows of that name.
    std::vector<std::string> Records(const std::string& name) const {
        // The space after the name keeps a longer name with the same beginning from matching.
        // "record a.mp3 17 /c/a.mp3" gives "17 /c/a.mp3".
        std::vector<std::string> out;
        const std::string prefix = "record " + name + " ";
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }
    std::string Text() const {
        std::string t;
        for (const auto& l : lines) t += l + "\n";
        return t;
    }
};

// Runs the steps in a new process and reads its output until ReadLine gives up, then collects the
// exit code. The 30 s allowed for a line exceed the 20 s that a "download" step may spend without
// printing.
ProbeRun Probe(const std::vector<std::string>& steps) {
    std::vector<std::string> argv = {ZRPW::CPathHelper::GetExeDir() + "/pwcache_probe"};
    argv.insert(argv.end(), steps.begin(), steps.end());
    testsupport::ChildProcess child;
    ProbeRun run;
    if (!child.Start(argv)) return run;
    std::string line;
    while (child.ReadLine(line, std::chrono::seconds(30))) run.lines.push_back(line);
    run.exitCode = child.Wait(std::chrono::seconds(30));
    return run;
}

// Unlike the tests inside one process, each test here has its own server and folder, so the
// request counts cover just the starts of that test.
class AudioCacheRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = testsupport::LocalHttpServer::Start();
        ASSERT_NE(nullptr, server_);
        testsupport::Route route;
        route.body = "audio";
        ASSERT_TRUE(server_->SetRoute("/a.mp3", route));
        url_ = server_->baseUrl() + "/a.mp3";
        name_ = testsupport::CacheName("//127.0.0.1:" + std::to_string(server_->port()) + "/a.mp3");
        file_ = root_.path() + "/AuidoFileCache/" + name_;
    }
    // A first start that downloads the file; returns its createtime.
    long long FirstStart() {
        // No "now" step, so the record gets the real time. The checks are EXPECTs because a
        // function that returns a value cannot use ASSERT; a missing record gives 0, which the
        // caller has to test for.
        const ProbeRun run = Probe({"init", root_.path(), "download", url_, "records"});
        EXPECT_EQ(0, run.exitCode) << run.Text();
        const auto records = run.Records(name_);
        EXPECT_EQ(1u, records.size()) << run.Text();
        EXPECT_TRUE(testsupport::FileExists(file_));
        // atoll stops at the space after the createtime, so the path behind it does no harm.
        return records.empty() ? 0 : std::atoll(records[0].c_str());
    }

    testsupport::TempDir root_;
    std::unique_ptr<testsupport::LocalHttpServer> server_;
    std::string url_;
    std::string name_;
    std::string file_;
};

TEST_F(AudioCacheRestartTest, RecordExactlySevenDaysOldIsKeptOneMillisecondMoreIsPruned) {
    const long long created = FirstStart();
    // Also shows that the time is in milliseconds: a present-day time in seconds has only ten
    // digits and would fail.
    ASSERT_GT(created, 1000000000000LL);

    // "now" has to precede "init", since pruning happens while the cache starts. The age is
    // exactly 604800000 ms here and must still count as fresh.
    const ProbeRun kept = Probe({"now", std::to_string(created + kWeekMs), "init", root_.path(),
                                 "lookup", url_, "records"});
    EXPECT_EQ(0, kept.exitCode);
    EXPECT_TRUE(kept.Has("path " + file_)) << kept.Text();
    EXPECT_EQ(1u, kept.Records(name_).size()) << kept.Text();
    EXPECT_TRUE(testsupport::FileExists(file_));

    // At 604800001 ms the record is too old: the row and the file both go, and the lookup finds
    // nothing.
    const ProbeRun pruned = Probe({"now", std::to_string(created + kWeekMs + 1), "init",
                                   root_.path(), "lookup", url_, "records"});
    EXPECT_EQ(0, pruned.exitCode);
    EXPECT_TRUE(pruned.Has("path ")) << pruned.Text();
    EXPECT_TRUE(pruned.Records(name_).empty()) << pruned.Text();
    EXPECT_FALSE(testsupport::FileExists(file_));
    // The one request is that of the first start; neither lookups nor pruning fetch the file
    // again.
    EXPECT_EQ(1u, server_->Requests().size());
}

TEST_F(AudioCacheRestartTest, FileDeletedByHandIsPrunedAtTheNextStart) {
    FirstStart();
    ASSERT_EQ(0, std::remove(file_.c_str()));
    // The record is far younger than a week, so it is the missing file that makes this start drop
    // the row.
    const ProbeRun next = Probe({"init", root_.path(), "lookup", url_, "records"});
    EXPECT_EQ(0, next.exitCode);
    EXPECT_TRUE(next.Has("path ")) << next.Text();
    EXPECT_TRUE(next.Records(name_).empty()) << next.Text();

    // Queued again, it is fetched and recorded anew.
    const ProbeRun again = Probe({"init", root_.path(), "download", url_, "records"});
    EXPECT_EQ(1u, again.Records(name_).size()) << again.Text();
    EXPECT_EQ(2u, server_->Requests().size());
}

// A start killed outright while its worker is busy: every file it had cached is on record at
// the next start.
TEST_F(AudioCacheRestartTest, KilledProcessKeepsTheRecordOfEveryCachedFile) {
    constexpr int kCached = 6;
    std::vector<std::string> steps = {"init", root_.path()};
    std::vector<std::string> names;
    for (int i = 0; i < kCached; ++i) {
        const std::string path = "/kill/" + std::to_string(i) + ".mp3";
        testsupport::Route route;
        route.body = "audio " + std::to_string(i);
        ASSERT_TRUE(server_->SetRoute(path, route));
        steps.insert(steps.end(), {"queue", server_->baseUrl() + path});
        names.push_back(testsupport::CacheName("//127.0.0.1:" + std::to_string(server_->port()) + path));
    }
    // The next file keeps the worker inside a download when the kill comes.
    testsupport::Route late;
    late.body = "late";
    // Far longer than the test needs to reach the kill, so this download is still open at that
    // moment.
    late.delayMs = 20000;
    ASSERT_TRUE(server_->SetRoute("/kill/late.mp3", late));
    const std::string lastUrl =
        server_->baseUrl() + "/kill/" + std::to_string(kCached - 1) + ".mp3";
    // The slow file is queued behind the six others, so "await" can see the sixth cached while the
    // worker moves on. "hang" keeps the process alive until the signal.
    steps.insert(steps.end(),
                 {"queue", server_->baseUrl() + "/kill/late.mp3", "await", lastUrl, "hang"});

    std::vector<std::string> argv = {ZRPW::CPathHelper::GetExeDir() + "/pwcache_probe"};
    argv.insert(argv.end(), steps.begin(), steps.end());
    testsupport::ChildProcess child;
    ASSERT_TRUE(child.Start(argv));
    std::string line;
    bool cached = false;
    // Skips the other lines, such as "db 1", and also ends when no further line arrives.
    while (!cached && child.ReadLine(line, std::chrono::seconds(30)))
        cached = line == "cached " + lastUrl;
    ASSERT_TRUE(cached) << line;
    // The seventh request is the slow file's. As the worker takes one file at a time, it has then
    // finished with the sixth, including its record; "cached" alone would not show that.
    ASSERT_TRUE(server_->WaitForRequests(kCached + 1, std::chrono::seconds(30)));
    // SIGKILL cannot be handled, so no destructor runs and nothing is written on the way out. The
    // wait reports it as 128 + 9 = 137.
    ASSERT_EQ(0, ::kill(child.pid(), SIGKILL));
    EXPECT_EQ(128 + SIGKILL, child.Wait(std::chrono::seconds(30)));

    // "db" without "cache", so that no pruning touches the rows before they are printed.
    const ProbeRun next = Probe({"db", root_.path(), "records"});
    EXPECT_EQ(0, next.exitCode) << next.Text();
    for (const std::string& name : names) EXPECT_EQ(1u, next.Records(name).size()) << next.Text();
    EXPECT_TRUE(next.Records(testsupport::CacheName("//127.0.0.1:" + std::to_string(server_->port()) +
                                               "/kill/late.mp3"))
                    .empty());
}

// The file name comes from the URL's key: from its first "/" up to its first "?".
TEST_F(AudioCacheRestartTest, FileNameRule) {
    struct Case {
        std::string url;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"http://h.example/a.mp3?x=1", "//h.example/a.mp3"},
        {"https://h.example/b.mp3", "//h.example/b.mp3"},
        {"http://h.example/c.mp3?x=1?y=2", "//h.example/c.mp3"},
        {"http://H.example/d.mp3", "//H.example/d.mp3"},
        {"x?y/e.mp3", "/e.mp3"},                 // a "?" before the first "/" does not end the key
        {"no-slash?at-all", "no-slash?at-all"},  // without a "/" the URL is its own key
    };
    // The rows are added after "db" and before "cache", so the cache finds them at its start as if
    // an earlier run had left them.
    std::vector<std::string> steps = {"db", root_.path()};
    testsupport::TempDir files;
    for (const auto& c : cases) {
        // The file has to exist and the createtime lies in the year 2286, so start-up pruning
        // keeps the row. The files are outside the cache folder, which shows that a lookup returns
        // the stored path.
        const std::string path = files.write(testsupport::CacheName(c.key), c.url);
        steps.insert(steps.end(),
                     {"add", testsupport::CacheName(c.key), c.url, path, "9999999999999"});
    }
    steps.insert(steps.end(), {"cache", root_.path()});
    // The lookups follow the order of the cases, so paths[i] below answers cases[i].
    for (const auto& c : cases) steps.insert(steps.end(), {"lookup", c.url});
    // Near misses: another case of the path, and the key cut at a later "?".
    steps.insert(steps.end(), {"lookup", "http://h.example/A.mp3?x=1", "lookup",
                               "http://h.example/c.mp3?x=1?y=2/"});
    const ProbeRun run = Probe(steps);
    ASSERT_EQ(0, run.exitCode) << run.Text();
    std::vector<std::string> paths;
    for (const auto& l : run.lines)
        if (l.rfind("path ", 0) == 0) paths.push_back(l.substr(5));
    // Six cases and two near misses make eight answers.
    ASSERT_EQ(cases.size() + 2, paths.size()) << run.Text();
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(files.file(testsupport::CacheName(cases[i].key)), paths[i]) << cases[i].url;
    EXPECT_EQ("", paths[cases.size()]);
    EXPECT_EQ(files.file(testsupport::CacheName("//h.example/c.mp3")), paths[cases.size() + 1]);
}

}  // namespace
