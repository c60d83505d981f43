// Access-node selection against a local node service and entry-point list service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "NodePick/ATNodeManager.h"
#include "NodePick/NodeListener.h"
#include "NodePickTestUtil.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"

using namespace std::chrono_literals;
using testsupport::CountOf;
using testsupport::OutputCapture;

namespace {

constexpr char kNodePath[] = "/online-classroom/api/v1/signal/node/";
constexpr char kRoom[] = "room42";
constexpr char kUserToken[] = "user-token-1";
constexpr char kDefaultEpToken[] = "Qw7tRb2LxZe5NcUa8YpKd3MfHs6Gj1";

class RecordingListener : public nodepick::NodeListener {
public:
    struct Selection {
        int nodeType;
        std::string nodeUrl;
        std::string host;
        int delayMs;
    };

    void onATNodeFailed() override { Bump(atFailed_); }
    void onATNodeRecovered() override { Bump(atRecovered_); }
    void onEpListFailed(int nodeType, const std::string& nodeUrl) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++epFailed_;
        failedNode_ = std::to_string(nodeType) + " " + nodeUrl;
        changed_.notify_all();
    }
    void onEpListRecovered() override { Bump(epRecovered_); }
    void onEpSelected(int nodeType, const std::string& nodeUrl, const std::string& host,
                      int delayMs) override {
        std::lock_guard<std::mutex> lock(mutex_);
        selections_.push_back({nodeType, nodeUrl, host, delayMs});
        changed_.notify_all();
    }

    int atFailed() { return Read(atFailed_); }
    int atRecovered() { return Read(atRecovered_); }
    int epFailed() { return Read(epFailed_); }
    int epRecovered() { return Read(epRecovered_); }
    std::string failedNode() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failedNode_;
    }
    std::vector<Selection> selections() {
        std::lock_guard<std::mutex> lock(mutex_);
        return selections_;
    }
    bool WaitFor(int& counter, int count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return counter >= count; });
    }
    bool WaitForSelections(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return selections_.size() >= count; });
    }

    int atFailed_ = 0, atRecovered_ = 0, epFailed_ = 0, epRecovered_ = 0;

private:
    void Bump(int& counter) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counter;
        changed_.notify_all();
    }
    int Read(int& counter) {
        std::lock_guard<std::mutex> lock(mutex_);
        return counter;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string failedNode_;
    std::vector<Selection> selections_;
};

testsupport::Route EmptyRoute() {
    return testsupport::Route{};
}  // 200 without a body

std::string NodeReply(const std::string& nodeUrl, int nodeType) {
    return R"({"nodeUrl":")" + nodeUrl + R"(","nodeType":)" + std::to_string(nodeType) + "}";
}

std::string EpReply(const std::string& cn, const std::string& fgn) {
    return R"({"errno":0,"info":{"CN":[)" + cn + R"(],"FGN":[)" + fgn + "]}}";
}

int CountPath(const std::vector<testsupport::RecordedRequest>& requests, const std::string& path) {
    int count = 0;
    for (const auto& r : requests) count += r.path == path;
    return count;
}

class NodeSelection : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = testsupport::LocalHttpServer::Start();
        ASSERT_TRUE(server_) << "local HTTP server did not start";
        settings_ = std::make_unique<testsupport::TempDir>();
        setenv("KETU_SETTINGS_FILE", settings_->file("ketu.ini").c_str(), 1);
        nodeUrl_ = server_->baseUrl() + kNodePath + kRoom;
    }
    void TearDown() override { unsetenv("KETU_SETTINGS_FILE"); }

    std::unique_ptr<nodepick::ATNodeManager> MakeManager(int needType) {
        auto manager = std::make_unique<nodepick::ATNodeManager>();
        manager->setNeedNodeType(needType);
        manager->setATUrl(server_->baseUrl() + kNodePath);
        manager->setRoomId(kRoom);
        manager->setToken(kUserToken);
        manager->registerNodeListener(&listener_);
        return manager;
    }
    std::string Ep(const std::string& name) { return server_->baseUrl() + "/ep/" + name; }
    void RouteNode(const testsupport::Route& route) {
        ASSERT_TRUE(server_->SetRoute(std::string(kNodePath) + kRoom, route));
    }

    std::unique_ptr<testsupport::LocalHttpServer> server_;
    std::unique_ptr<testsupport::TempDir> settings_;
    std::string nodeUrl_;
    RecordingListener listener_;
};

#define SKIP_WITHOUT_ICMP()                                                        \
    if (!testsupport::IcmpAvailable())                                             \
    GTEST_SKIP() << "neither a raw nor a datagram ICMP socket can be opened here " \
                    "(needs root, CAP_NET_RAW or net.ipv4.ping_group_range)"

TEST_F(NodeSelection, MissingSettingsAreAllPrintedAndNothingIsSent) {
    struct Case {
        bool listener, type, url, room, token;
        const char* printed;
    };
    const Case cases[] = {
        {false, false, false, false, false,
         "not set node listener\nnot set need node type\nnot set url\nnot set roomId\n"
         "not set token\n"},
        {true, true, true, true, false, "not set token\n"},
        {true, false, true, false, true, "not set need node type\nnot set roomId\n"},
    };
    for (const Case& c : cases) {
        nodepick::ATNodeManager manager;
        if (c.listener) manager.registerNodeListener(&listener_);
        if (c.type) manager.setNeedNodeType(0);
        if (c.url) manager.setATUrl(server_->baseUrl() + kNodePath);
        if (c.room) manager.setRoomId(kRoom);
        if (c.token) manager.setToken(kUserToken);
        OutputCapture capture;
        manager.getATNode();
        manager.startTimer(10);
        EXPECT_EQ(capture.Text(), std::string(c.printed) + c.printed);
    }
    // The managers are gone (their pools joined): anything queued would have been sent by now
    // or dropped; to tell the two apart, a complete manager must send exactly one request.
    RouteNode(EmptyRoute());
    {
        OutputCapture capture;
        auto manager = MakeManager(0);
        manager->getATNode();
        ASSERT_TRUE(capture.WaitFor("get AT failed", 1, 15s));
    }
    EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(NodeSelection, NodeTypeChangeReplacesTheSelectorAndSameTypeDoesNothing) {
    SKIP_WITHOUT_ICMP();
    settings_->write("ketu.ini", "nodepick.eplist.token=Zx9custom0token1for2tests3abcd\n");
    RouteNode(testsupport::JsonRoute(NodeReply(Ep("2"), 2)));
    ASSERT_TRUE(server_->SetRoute(
        "/ep/2", testsupport::JsonRoute(EpReply(R"("127.0.0.1","127.0.0.2")", R"("127.0.0.3")"))));
    ASSERT_TRUE(
        server_->SetRoute("/ep/3", testsupport::JsonRoute(EpReply(R"("127.0.0.5")", "[]"))));
    OutputCapture capture;
    {
        auto manager = MakeManager(0);
        manager->startTimer(150);
        ASSERT_TRUE(listener_.WaitForSelections(1, 30s));
        // The same answer at every tick: no further list request, no new selection.
        const size_t before = server_->Requests().size();
        ASSERT_TRUE(server_->WaitForRequests(before + 4, 20s));
        RouteNode(testsupport::JsonRoute(NodeReply(Ep("3"), 3)));
        ASSERT_TRUE(listener_.WaitForSelections(2, 30s));
        manager->stopTimer();
    }
    const std::string out = capture.Text();
    const auto selections = listener_.selections();
    ASSERT_EQ(selections.size(), 2u);
    EXPECT_EQ(selections[0].nodeType, 2);
    EXPECT_EQ(selections[0].nodeUrl, Ep("2"));
    EXPECT_TRUE(selections[0].host == "127.0.0.1" || selections[0].host == "127.0.0.2");
    EXPECT_GE(selections[0].delayMs, 0);
    EXPECT_EQ(selections[1].nodeType, 3);
    EXPECT_EQ(selections[1].host, "127.0.0.5");
    EXPECT_EQ(CountOf(out, "dealATNodeChange**-1**2\n"), 1);
    EXPECT_EQ(CountOf(out, "dealATNodeChange**2**3\n"), 1);
    EXPECT_EQ(CountOf(out, "dealATNodeChange"), 2);
    EXPECT_EQ(CountOf(out, "\n127.0.0.5: "), 1);
    EXPECT_EQ(CountOf(out, "timer destructed!\n"), 1);
    EXPECT_EQ(out.find("127.0.0.3"), std::string::npos);  // the FGN list is not probed
    EXPECT_EQ(out.find("Zx9custom"), std::string::npos);  // the token is never printed

    const auto requests = server_->Requests();
    EXPECT_EQ(CountPath(requests, "/ep/2"), 1);
    EXPECT_EQ(CountPath(requests, "/ep/3"), 1);
    for (const auto& r : requests) {
        if (r.path.rfind("/ep/", 0) == 0) {
            EXPECT_EQ(r.header("Authorization"), "Bearer Zx9custom0token1for2tests3abcd");
        } else {
            EXPECT_EQ(r.path, std::string(kNodePath) + kRoom);
            EXPECT_EQ(r.header("Authorization"), kUserToken);
        }
    }
    EXPECT_EQ(listener_.atFailed() + listener_.atRecovered() + listener_.epFailed(), 0);
}

TEST_F(NodeSelection, NodeServiceFailuresAndRecovery) {
    OutputCapture capture;
    ASSERT_TRUE(server_->SetRoute("/ep/2", testsupport::JsonRoute(R"({"errno":1})")));
    auto manager = MakeManager(0);
    int failures = 0;
    auto failOnce = [&](const testsupport::Route& route) {
        RouteNode(route);
        manager->getATNode();
        ASSERT_TRUE(capture.WaitFor("get AT failed", ++failures, 15s));
    };
    testsupport::Route dropped;
    dropped.dropConnection = true;
    // Three failures in a row: one report; the success after it is no recovery.
    failOnce(EmptyRoute());
    failOnce(dropped);
    failOnce(EmptyRoute());
    ASSERT_TRUE(listener_.WaitFor(listener_.atFailed_, 1, 10s));
    RouteNode(testsupport::JsonRoute(NodeReply(Ep("2"), 2)));
    manager->getATNode();
    ASSERT_TRUE(capture.WaitFor("cnNodeList empty\n", 1, 15s));
    // Two failures, then a success: one recovery.
    failOnce(EmptyRoute());
    failOnce(EmptyRoute());
    RouteNode(testsupport::JsonRoute(NodeReply(Ep("2"), 2)));
    manager->getATNode();
    ASSERT_TRUE(listener_.WaitFor(listener_.atRecovered_, 1, 15s));
    manager.reset();

    const std::string out = capture.Text();
    EXPECT_EQ(listener_.atFailed(), 1);
    EXPECT_EQ(listener_.atRecovered(), 1);
    EXPECT_EQ(CountOf(out, "get AT failed200**0***\n"), 4);
    EXPECT_EQ(CountOf(out, "get AT failed0**52***\n"), 1);  // CURLE_GOT_NOTHING
    EXPECT_EQ(CountOf(out, "dealATNodeChange"), 1);
    EXPECT_EQ(out.find(kUserToken), std::string::npos);
}

TEST_F(NodeSelection, UnusableListsEndTheSelectionWithoutRetry) {
    struct Case {
        int needType;
        std::string reply;
        const char* printed;
    };
    const Case cases[] = {
        {0, R"({"errno":1,"info":{"CN":["127.0.0.1"],"FGN":["127.0.0.1"]}})", "cnNodeList empty\n"},
        {1, EpReply(R"("127.0.0.1")", ""), "fgnNodeList empty\n"},
        {0, R"({"errno":0,"info":{"CN":"127.0.0.1","FGN":[]}})", "cnNodeList empty\n"},
        {0, "<html>not json</html>", "cnNodeList empty\n"},
        {5, EpReply(R"("127.0.0.1")", R"("127.0.0.1")"), "need node type cant empty\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = "/ep/list" + std::to_string(index++);
        RouteNode(testsupport::JsonRoute(NodeReply(server_->baseUrl() + path, 7)));
        ASSERT_TRUE(server_->SetRoute(path, testsupport::JsonRoute(c.reply)));
        OutputCapture capture;
        {
            auto manager = MakeManager(c.needType);
            manager->getATNode();
            ASSERT_TRUE(capture.WaitFor(c.printed, 1, 15s)) << path;
        }
        EXPECT_EQ(CountPath(server_->Requests(), path), 1) << path;
        EXPECT_EQ(capture.Text().find("get EP failed"), std::string::npos);
        EXPECT_EQ(capture.Text().find("bytes from"), std::string::npos);  // nothing pinged
    }
    EXPECT_EQ(listener_.epFailed(), 0);
    EXPECT_TRUE(listener_.selections().empty());
}

TEST_F(NodeSelection, ThreeListFailuresReportOnceAndStop) {
    RouteNode(testsupport::JsonRoute(NodeReply(Ep("bad"), 4)));
    ASSERT_TRUE(server_->SetRoute("/ep/bad", EmptyRoute()));
    OutputCapture capture;
    {
        auto manager = MakeManager(0);
        manager->getATNode();
        ASSERT_TRUE(listener_.WaitFor(listener_.epFailed_, 1, 30s));
        // A new node-service answer of the same type starts nothing.
        manager->getATNode();
        ASSERT_TRUE(server_->WaitForRequests(5, 15s));
    }
    EXPECT_EQ(CountPath(server_->Requests(), "/ep/bad"), 3);
    EXPECT_EQ(listener_.epFailed(), 1);
    EXPECT_EQ(listener_.failedNode(), "4 " + Ep("bad"));
    EXPECT_EQ(listener_.epRecovered(), 0);
    EXPECT_EQ(CountOf(capture.Text(), "get EP failed\n"), 3);
    EXPECT_EQ(capture.Text().find(kDefaultEpToken), std::string::npos);
}

TEST_F(NodeSelection, ListSuccessAfterAFailureIsARecovery) {
    RouteNode(testsupport::JsonRoute(NodeReply(Ep("flaky"), 4)));
    testsupport::Route slowEmpty;
    slowEmpty.delayMs = 500;  // room to change the answer before the retry
    ASSERT_TRUE(server_->SetRoute("/ep/flaky", slowEmpty));
    OutputCapture capture;
    {
        auto manager = MakeManager(0);
        manager->getATNode();
        ASSERT_TRUE(server_->WaitForRequests(2, 15s));  // the node request and the first list one
        ASSERT_TRUE(server_->SetRoute("/ep/flaky", testsupport::JsonRoute(R"({"errno":1})")));
        ASSERT_TRUE(capture.WaitFor("cnNodeList empty\n", 1, 15s));
    }
    EXPECT_EQ(listener_.epRecovered(), 1);
    EXPECT_EQ(listener_.epFailed(), 0);
    EXPECT_EQ(CountOf(capture.Text(), "get EP failed\n"), 1);
    for (const auto& r : server_->Requests()) {
        if (r.path == "/ep/flaky") {
            EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kDefaultEpToken);
        }
    }
}

// Unreachable hosts inside a network namespace of the test's own.
TEST(NodeSelectionIsolated, UnreachableHostsAreLeftOutOfTheChoice) {
    SKIP_WITHOUT_ICMP();
    const auto child = testsupport::RunInIsolatedNetwork(
        [] {
            auto server = testsupport::LocalHttpServer::Start();
            if (!server) return 2;
            const std::string base = server->baseUrl();
            auto node = [&](const std::string& room, const std::string& ep) {
                server->SetRoute(std::string(kNodePath) + room,
                                 testsupport::JsonRoute(NodeReply(base + "/ep/" + ep, 1)));
            };
            node("mixed", "mixed");
            node("silent", "silent");
            node("quiet", "quiet");
            server->SetRoute("/ep/mixed", testsupport::JsonRoute(EpReply(
                                              R"("10.254.0.2","127.0.0.1","10.254.0.3")", "")));
            server->SetRoute("/ep/silent", testsupport::JsonRoute(EpReply(R"("10.254.0.4")", "")));
            server->SetRoute("/ep/quiet",
                             testsupport::JsonRoute(EpReply(R"("10.254.0.5","127.0.0.9")", "")));
            RecordingListener mixedListener, silentListener, quietListener;
            auto make = [&](const char* room, RecordingListener* listener) {
                auto manager = std::make_unique<nodepick::ATNodeManager>();
                manager->setNeedNodeType(0);
                manager->setATUrl(base + kNodePath);
                manager->setRoomId(room);
                manager->setToken(kUserToken);
                manager->registerNodeListener(listener);
                manager->getATNode();
                return manager;
            };
            auto mixed = make("mixed", &mixedListener);
            auto silent = make("silent", &silentListener);
            auto quiet = make("quiet", &quietListener);
            // Unregistered while its pings run: the selection completes silently.
            auto listed = [&] {
                for (const auto& r : server->Requests()) {
                    if (r.path == "/ep/quiet") return true;
                }
                return false;
            };
            testsupport::WaitUntil(listed, 10s, 10ms);
            quiet->unRegisterNodeListener();
            if (!mixedListener.WaitForSelections(1, 60s)) return 3;
            mixed.reset();
            silent.reset();  // waits for its last ping
            quiet.reset();
            const auto chosen = mixedListener.selections();
            std::printf("CHOSEN %s %d\n", chosen[0].host.c_str(), chosen[0].nodeType);
            std::printf("SILENT %zu QUIET %zu\n", silentListener.selections().size(),
                        quietListener.selections().size());
            return 0;
        },
        120000);
    if (child.exitCode == testsupport::kNoNamespace) GTEST_SKIP() << "no network namespace";
    ASSERT_EQ(child.exitCode, 0) << child.output;
    EXPECT_EQ(CountOf(child.output, "CHOSEN 127.0.0.1 1\n"), 1) << child.output;
    EXPECT_EQ(CountOf(child.output, "SILENT 0 QUIET 0\n"), 1) << child.output;
    EXPECT_EQ(CountOf(child.output, "EpPingResult error"), 1);
    // The ranking line of the answering host; reply lines of its pings also name it. Lines of
    // several threads share the output, so no line start is assumed.
    EXPECT_EQ(CountOf(child.output, "127.0.0.1: ") - CountOf(child.output, "from 127.0.0.1: "), 1)
        << child.output;
    EXPECT_EQ(child.output.find("\n10.254.0.2: "), std::string::npos);
}

}  // namespace
