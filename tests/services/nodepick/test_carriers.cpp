// The worker pool, the task timer, the HTTP client and the ranking step of NodePick.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "EpSelector.h"
#include "NodeHttpClient.h"
#include "NodePickTestUtil.h"
#include "TaskTimer.h"
#include "ThreadPool.h"
#include "testsupport/LocalHttpServer.h"

using namespace std::chrono_literals;
using testsupport::CountOf;
using testsupport::OutputCapture;
using testsupport::WaitUntil;

namespace {

// A gate that tasks wait on until the test opens it.
class Gate {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool WaitForWaiters(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return waiting_ >= count; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

}  // namespace

TEST(ThreadPool, ReturnsResultsAndSurvivesThrowingTasks) {
    nodepick::ThreadPool pool(4);
    auto failing = pool.commit([]() -> int { throw std::logic_error("task failed"); });
    EXPECT_THROW(failing.get(), std::logic_error);
    EXPECT_EQ(pool.commit([](int a, int b) { return a * b; }, 6, 7).get(), 42);
}

TEST(ThreadPool, ShutdownFinishesRunningTasksAndDropsQueuedOnes) {
    Gate gate;
    std::atomic<int> finished{0};
    std::atomic<int> queuedRan{0};
    // Destroyed on another thread while the test keeps committing to it.
    auto* pool = new nodepick::ThreadPool(4);
    for (int i = 0; i < 4; ++i) {
        pool->commit([&] {
            gate.Wait();
            ++finished;
        });
    }
    ASSERT_TRUE(gate.WaitForWaiters(4));  // every worker is busy
    for (int i = 0; i < 3; ++i) pool->commit([&] { ++queuedRan; });

    std::thread destroyer([&] { delete pool; });
    // Once closed, commits are refused with the pool's own message.
    std::string refusal;
    ASSERT_TRUE(WaitUntil(
        [&] {
            try {
                pool->commit([&] { ++queuedRan; });
            } catch (const std::runtime_error& e) {
                refusal = e.what();
                return true;
            }
            return false;
        },
        10s));
    EXPECT_EQ(refusal, "task pool have closed commit.");
    gate.Open();
    destroyer.join();
    EXPECT_EQ(finished.load(), 4);
    EXPECT_EQ(queuedRan.load(), 0);
}

TEST(ThreadPool, PostOnClosedPoolReportsFalseInsteadOfThrowing) {
    Gate gate;
    auto* pool = new nodepick::ThreadPool(1);
    pool->commit([&] { gate.Wait(); });
    ASSERT_TRUE(gate.WaitForWaiters(1));
    std::thread destroyer([&] { delete pool; });
    bool refused = false;
    ASSERT_TRUE(WaitUntil([&] { return refused = !pool->post([] {}); }, 10s));
    gate.Open();
    destroyer.join();
    EXPECT_TRUE(refused);
}

TEST(TaskTimer, FirstRunComesOneIntervalAfterStart) {
    OutputCapture capture;
    nodepick::TaskTimer timer;
    std::atomic<long long> firstRunMs{-1};
    const auto started = std::chrono::steady_clock::now();
    timer.start(300, [&] {
        if (firstRunMs.load() < 0) {
            firstRunMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return firstRunMs.load() >= 0; }, 10s));
    EXPECT_GE(firstRunMs.load(), 250);  // never at once
    timer.expire(true);
    EXPECT_TRUE(timer.expired());
    EXPECT_EQ(CountOf(capture.Text(), "stop task..."), 1);
}

TEST(TaskTimer, StartOnRunningTimerPrintsAndKeepsTheOldTask) {
    OutputCapture capture;
    nodepick::TaskTimer timer;
    std::atomic<int> oldRuns{0};
    std::atomic<int> newRuns{0};
    timer.start(20, [&] { ++oldRuns; });
    timer.start(20, [&] { ++newRuns; });
    ASSERT_TRUE(WaitUntil([&] { return oldRuns.load() >= 3; }, 10s));
    timer.expire(true);
    EXPECT_EQ(newRuns.load(), 0);
    const std::string out = capture.Text();
    EXPECT_EQ(CountOf(out, "timer is currently running, please expire it first...\n"), 1);
    EXPECT_EQ(CountOf(out, "stop task..."), 1);
}

TEST(TaskTimer, ShortIntervalRunsBackToBack) {
    OutputCapture capture;
    nodepick::TaskTimer timer;
    std::atomic<int> runs{0};
    const auto started = std::chrono::steady_clock::now();
    timer.start(5, [&] { ++runs; });
    ASSERT_TRUE(WaitUntil([&] { return runs.load() >= 200; }, 10s));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    timer.expire(true);
    // With 10 ms slices 200 runs would take two seconds.
    EXPECT_LT(elapsed, 1000ms);
}

TEST(TaskTimer, StopRequestLeftSetEndsTheNextStartAtOnce) {
    OutputCapture capture;
    nodepick::TaskTimer timer;
    std::atomic<int> runs{0};
    timer.start(10000, [&] { ++runs; });
    timer.expire(false);
    ASSERT_TRUE(WaitUntil([&] { return timer.expired(); }, 5s));  // within a slice or so
    timer.start(10, [&] { ++runs; });
    ASSERT_TRUE(WaitUntil([&] { return CountOf(capture.Text(), "stop task...") == 2; }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return timer.expired(); }, 5s));
    EXPECT_EQ(runs.load(), 0);
}

TEST(NodeHttpClient, UnreachableHostGivesTheCurlError) {
    const int port = testsupport::UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";

    const nodepick::NodeHttpResult result = nodepick::NodeHttpClient::Instance().Get(url, {}, 5);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.curlCode, 7);  // CURLE_COULDNT_CONNECT
    EXPECT_TRUE(result.body.empty());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.url, url);
}

TEST(NodeHttpClient, ErrorStatusWithBodyIsACompletedTransfer) {
    auto server = testsupport::LocalHttpServer::Start();
    ASSERT_TRUE(server);
    testsupport::Route route;
    route.status = 500;
    route.body = "server trouble";
    ASSERT_TRUE(server->SetRoute("/fail", route));

    const auto result = nodepick::NodeHttpClient::Instance().Get(server->baseUrl() + "/fail",
                                                                 {"X-First: 1", "X-Second: 2"}, -1);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.status, 500);
    EXPECT_EQ(result.body, "server trouble");
    EXPECT_EQ(result.curlCode, 0);
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("X-First"), "1");
    EXPECT_EQ(requests[0].header("X-Second"), "2");
}

TEST(NodeHttpClient, HttpsNeedsNoWarningWithASelfLockingTls) {
    // OpenSSL 1.1 and later lock by themselves: the locking-callback warning has no cause.
    EXPECT_FALSE(nodepick::TlsLacksThreadSupport());
    auto server = testsupport::LocalHttpServer::Start(testsupport::LocalHttpServer::Scheme::Https);
    ASSERT_TRUE(server);
    OutputCapture capture;
    const auto result =
        nodepick::NodeHttpClient::Instance().Get(server->baseUrl() + "/secure", {}, 5);
    // The request was made: the peer is refused by verification (the test CA is not trusted).
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.curlCode, 60);  // CURLE_PEER_FAILED_VERIFICATION
    EXPECT_EQ(capture.Text().find("not use https"), std::string::npos);
}

TEST(Ranking, OrdersByDelayThenByHostText) {
    struct Case {
        std::map<std::string, unsigned> delays;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {{{"10.0.0.1", 30}, {"10.0.0.2", 30}, {"10.0.0.3", 12}},
         {"10.0.0.3", "10.0.0.1", "10.0.0.2"}},
        {{{"b.example", 7}, {"a.example", 7}}, {"a.example", "b.example"}},
        {{{"h2", 5}, {"h10", 5}, {"h1", 6}}, {"h10", "h2", "h1"}},  // text order, not numeric
        {{{"only", 0}}, {"only"}},
    };
    for (const Case& c : cases) {
        const auto ranked = nodepick::RankByDelay(c.delays);
        std::vector<std::string> order;
        for (const auto& entry : ranked) order.push_back(entry.first);
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(ranked.front().second, c.delays.at(c.order.front()));
    }
}

TEST(EpListReply, AcceptsOnlyTheFullShape) {
    struct Case {
        const char* body;
        bool accepted;
        std::list<std::string> cn;
        std::list<std::string> fgn;
    };
    const Case cases[] = {
        {R"({"errno":0,"info":{"CN":["a","b"],"FGN":["c"]}})", true, {"a", "b"}, {"c"}},
        {R"({"errno":0,"info":{"CN":["a",5,null,"b"],"FGN":[]}})", true, {"a", "b"}, {}},
        {R"({"errno":1,"info":{"CN":["a"],"FGN":["c"]}})", false, {}, {}},
        {R"({"errno":"0","info":{"CN":["a"],"FGN":["c"]}})", false, {}, {}},
        {R"({"info":{"CN":["a"],"FGN":["c"]}})", false, {}, {}},
        {R"({"errno":0,"info":{"CN":["a"]}})", false, {}, {}},
        {R"({"errno":0,"info":{"CN":"a","FGN":[]}})", false, {}, {}},
        {R"({"errno":0})", false, {}, {}},
        {"not json", false, {}, {}},
        {"[1,2]", false, {}, {}},
    };
    for (const Case& c : cases) {
        std::list<std::string> cn, fgn;
        EXPECT_EQ(nodepick::ParseEpList(c.body, cn, fgn), c.accepted) << c.body;
        EXPECT_EQ(cn, c.cn) << c.body;
        EXPECT_EQ(fgn, c.fgn) << c.body;
    }
}

// Without libcurl a request fails with CURLE_FAILED_INIT and says why. A fresh process: the
// library is looked for once per process.
TEST(NodeHttpClient, WithoutLibcurlTheRequestFailsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("KETU_TEST_CURL_LIBRARY", "libketu-no-such-curl.so.4", 1);
            const auto result =
                nodepick::NodeHttpClient::Instance().Get("http://127.0.0.1:9/", {}, 5);
            std::exit(!result.ok && result.curlCode == CURLE_FAILED_INIT ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "libcurl: cannot load libketu-no-such-curl.so.4");
}
