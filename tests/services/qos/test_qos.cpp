// PwQos against a real HTTP server on loopback: what each post sends and what it prints.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PwQos/QosManager.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/OutputCapture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LocalHttpServer;
using testsupport::OutputCapture;
using testsupport::RecordedRequest;
using testsupport::Route;
using ZRPW::ZRPWQosManager;

// An upper limit for each wait, not a pause.
constexpr auto kTimeout = std::chrono::milliseconds(20000);

// The payload follows this marker on the same line without a space. The class name in it differs
// from the one in the two markers below, and the tests compare the exact text, so the difference
// has to stay.
const char kMarkerStart[] = "ZRPWQosManagerImp::PushEvent_Imp 1";
const char kMarkerFailed[] = "ZRPWQosManager::PushEvent_Imp 2";
const char kMarkerPosted[] = "ZRPWQosManager::PushEvent_Imp 3";

const char kContentType[] = "application/json";
const char kAcceptLanguage[] = "zh-CN,zh;q=0.8";
const char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/63.0.3239.84 Safari/537.36";

// The environment through which the fresh-process tests drive their child.
const char kChildUrlEnv[] = "KETU_QOS_CHILD_URL";
// Carries the number of the pipe's read end, which the child inherits under the same number.
const char kChildHoldEnv[] = "KETU_QOS_CHILD_HOLD_FD";
// Either "record", for one event, or "exit", for a process that ends while posts are running.
const char kChildModeEnv[] = "KETU_QOS_CHILD_MODE";

// An event whose URL can be changed and which counts how often it is asked. SetEventParams does
// the asking, so a new URL takes effect only with the next payload, and the counters are touched
// by the thread that sets it.
class TestEvent : public ZRPW::ZRPWQosBaseEvent {
public:
    explicit TestEvent(std::string url, const std::string& subEvent = "TEST_EVENT")
        : ZRPWQosBaseEvent(subEvent), url_(std::move(url)) {}

    std::string UploadUrl() override {
        ++uploadCalls;
        return url_;
    }
    std::string BulkUploadUrl() override {
        ++bulkCalls;
        return url_ + "/bulk";
    }
    bool IsRealtime() override {
        ++realtimeCalls;
        return true;
    }

    void set_url(const std::string& url) { url_ = url; }
    std::string Id() { return EventId(); }
    std::string Sub() { return SubEvent(); }

    // Puts the event's own id into the payload, as the client's events do; returns the payload.
    std::string SetPayload(const std::string& tag) {
        // The tag is inserted without escaping, so it must not contain quotes or backslashes. The
        // concurrent test relies on the payload ending in a closing brace.
        const std::string params = "{\"event_id\":\"" + EventId() + "\",\"tag\":\"" + tag + "\"}";
        SetEventParams(params);
        return params;
    }

    int uploadCalls = 0;
    int bulkCalls = 0;
    int realtimeCalls = 0;

private:
    std::string url_;
};

// How many posts have ended (marker 2 or 3) in the printed lines.
size_t Results(const std::vector<std::string>& lines) {
    // Whole lines are compared, so a marker with anything added to it does not count as an end.
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& l) {
        return l == kMarkerFailed || l == kMarkerPosted;
    }));
}

// Waits until count posts have ended.
bool WaitForResults(const OutputCapture& capture, size_t count) {
    // The count covers everything since the capture began. A test that waits for one post and then
    // for another asks for 1 first and 2 next.
    return capture.WaitForLines(
        [count](const std::vector<std::string>& l) { return Results(l) >= count; }, kTimeout);
}

int HeaderIndex(const RecordedRequest& request, const std::string& name) {
    // Header names do not depend on case in HTTP. The first match counts, and its position lets a
    // test check the order.
    for (size_t i = 0; i < request.headers.size(); ++i) {
        if (strcasecmp(request.headers[i].first.c_str(), name.c_str()) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The two lines a post prints before it is sent.
bool HasStartLines(const std::vector<std::string>& lines, const std::string& params,
                   const std::string& url) {
    // Written as i + 1 < size because size - 1 would wrap around for an empty list. The two lines
    // must be neighbours, so a line of another post between them is a failure.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == kMarkerStart + params && lines[i + 1] == url) return true;
    }
    return false;
}

// Keeps the recorded order. Tests with several posts sort them by path this way, as their posts
// may arrive in either order.
std::vector<RecordedRequest> RequestsTo(const LocalHttpServer& server, const std::string& path) {
    std::vector<RecordedRequest> out;
    for (const auto& r : server.Requests()) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

// Server and capture are new for each test, but the manager is one object for the whole process.
// Members are destroyed in reverse order, so the capture ends before the server goes away.
class QosPostTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = LocalHttpServer::Start();
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use the
        // server without a check.
        ASSERT_NE(server_, nullptr);
        ASSERT_TRUE(server_->SetRoute("/qos", Route{}));
        // A token set by an earlier test would still be in the manager; an empty one removes it.
        ZRPWQosManager::Instance().ConfigAuthToken("");
        capture_ = std::make_unique<OutputCapture>();
        ASSERT_TRUE(capture_->ok());
    }

    std::string Url(const std::string& path) const { return server_->baseUrl() + path; }

    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<OutputCapture> capture_;
};

// --- Events -----------------------------------------------------------------------------------

TEST(QosEventTest, NewEventGetsItsOwnGuidAndKeepsItsSubEvent) {
    // Nothing is sent to this port, as neither event is recorded.
    TestEvent first("http://127.0.0.1:1/qos", "AGORA_REALTIME_TRACE");
    TestEvent second("http://127.0.0.1:1/qos");
    EXPECT_EQ(first.Sub(), "AGORA_REALTIME_TRACE");
    EXPECT_EQ(second.Sub(), "TEST_EVENT");
    // The id is 32 capital hexadecimal digits, without dashes or braces.
    ASSERT_EQ(first.Id().size(), 32u);
    EXPECT_EQ(first.Id().find_first_not_of("0123456789ABCDEF"), std::string::npos) << first.Id();
    EXPECT_NE(first.Id(), second.Id());
    EXPECT_EQ(first.Id(), first.Id());
    // Nothing is asked of the event before its payload is set.
    EXPECT_EQ(first.uploadCalls + first.bulkCalls + first.realtimeCalls, 0);
}

TEST_F(QosPostTest, CopiesOwnTheirRecords) {
    ASSERT_TRUE(server_->SetRoute("/copy", Route{}));
    ASSERT_TRUE(server_->SetRoute("/assigned", Route{}));
    // Held by pointer so that it can be destroyed before its copies are recorded.
    auto original = std::make_unique<TestEvent>(Url("/qos"));
    const std::string originalParams = original->SetPayload("original");

    TestEvent copy(*original);
    EXPECT_EQ(copy.Id(), original->Id());
    EXPECT_EQ(copy.Sub(), original->Sub());
    // The copy took over the URL too, so it gets one of its own to make the two posts
    // distinguishable.
    copy.set_url(Url("/copy"));
    const std::string copyParams = copy.SetPayload("copy");

    TestEvent assigned(Url("/assigned"), "OTHER");
    assigned.SetPayload("overwritten");
    // Replaces the id, sub-event, payload and URL together. Nothing of the overwritten payload may
    // be posted, which the empty list for /assigned confirms at the end.
    assigned = *original;
    EXPECT_EQ(assigned.Id(), original->Id());
    EXPECT_EQ(assigned.Sub(), "TEST_EVENT");

    TestEvent& alias = assigned;
    assigned = alias;  // self-assignment keeps the record
    EXPECT_EQ(assigned.Id(), original->Id());

    // The copies must not depend on the original's record.
    original.reset();
    ZRPWQosManager::Instance().RecordEvent(copy);
    ZRPWQosManager::Instance().RecordEvent(assigned);
    // Two waits are needed: the server has a request before the client has its answer and prints
    // the closing marker, so neither wait covers the other.
    ASSERT_TRUE(server_->WaitForRequests(2, kTimeout));
    ASSERT_TRUE(WaitForResults(*capture_, 2));

    const auto copied = RequestsTo(*server_, "/copy");
    const auto fromAssigned = RequestsTo(*server_, "/qos");
    ASSERT_EQ(copied.size(), 1u);
    ASSERT_EQ(fromAssigned.size(), 1u);
    EXPECT_EQ(copied[0].body, copyParams);
    // The original's payload arrives although the original is gone and its copy was given another
    // payload.
    EXPECT_EQ(fromAssigned[0].body, originalParams);
    EXPECT_TRUE(RequestsTo(*server_, "/assigned").empty());
}

TEST_F(QosPostTest, SetEventParamsTwiceReplacesAndAsksAgain) {
    ASSERT_TRUE(server_->SetRoute("/second", Route{}));
    TestEvent event(Url("/qos"));
    event.SetPayload("first");
    // Each SetEventParams asks each of the three questions once; recording later uses the answers.
    EXPECT_EQ(event.uploadCalls, 1);
    EXPECT_EQ(event.bulkCalls, 1);
    EXPECT_EQ(event.realtimeCalls, 1);

    // The URL alone changes nothing yet; the payload set next makes the event ask for it again.
    event.set_url(Url("/second"));
    const std::string params = event.SetPayload("second");
    EXPECT_EQ(event.uploadCalls, 2);
    EXPECT_EQ(event.bulkCalls, 2);
    EXPECT_EQ(event.realtimeCalls, 2);

    ZRPWQosManager::Instance().RecordEvent(event);
    ASSERT_TRUE(server_->WaitForRequests(1, kTimeout));
    ASSERT_TRUE(WaitForResults(*capture_, 1));
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/second");
    EXPECT_EQ(requests[0].body, params);
    const auto lines = capture_->Lines();
    // Comparing the whole output also rules out any trace of the first payload.
    EXPECT_EQ(lines,
              (std::vector<std::string>{kMarkerStart + params, Url("/second"), kMarkerPosted}));
}

// --- Recording --------------------------------------------------------------------------------

struct HeaderCase {
    const char* name;
    // The last entry decides. An empty string takes an earlier token away.
    std::vector<std::string> tokens;  // given to ConfigAuthToken in this order
    // The token is the whole header value, with no scheme word in front.
    std::string authorization;        // expected header value; empty: no header
};

// gtest finds this function by argument lookup and uses it to show the parameter, so a failure
// names the case instead of dumping the struct.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class QosHeaderTest : public QosPostTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(QosHeaderTest, SendsTheHeadersInOrderOnceEach) {
    const HeaderCase& c = GetParam();
    // Tokens are set before recording, so the post can only use the last one.
    for (const auto& token : c.tokens) ZRPWQosManager::Instance().ConfigAuthToken(token);
    TestEvent event(Url("/qos"));
    const std::string params = event.SetPayload(c.name);
    ZRPWQosManager::Instance().RecordEvent(event);

    ASSERT_TRUE(server_->WaitForRequests(1, kTimeout));
    ASSERT_TRUE(WaitForResults(*capture_, 1));
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/qos");
    EXPECT_EQ(r.body, params);

    const std::vector<std::pair<std::string, std::string>> ours = {
        {"Content-Type", kContentType},
        {"Accept-Language", kAcceptLanguage},
        {"User-Agent", kUserAgent}};
    // Starts below the first index, so a header at position 0 passes. Only the relative order
    // matters; headers added by the HTTP client may stand in between.
    int previous = -1;
    for (const auto& [name, value] : ours) {
        EXPECT_EQ(r.headerCount(name), 1) << name;
        EXPECT_EQ(r.header(name), value) << name;
        const int index = HeaderIndex(r, name);
        EXPECT_GT(index, previous) << name << " out of order";
        previous = index;
    }
    if (c.authorization.empty()) {
        EXPECT_EQ(r.headerCount("Authorization"), 0);
    } else {
        EXPECT_EQ(r.headerCount("Authorization"), 1);
        EXPECT_EQ(r.header("Authorization"), c.authorization);
        // The loop above leaves previous at User-Agent, so Authorization has to come after all
        // three.
        EXPECT_GT(HeaderIndex(r, "Authorization"), previous) << "Authorization out of order";
    }
    // The token with the line break is dropped whole: neither its second line nor its first part
    // is sent.
    EXPECT_EQ(r.headerCount("X-Injected"), 0);

    const auto lines = capture_->Lines();
    EXPECT_EQ(lines, (std::vector<std::string>{kMarkerStart + params, Url("/qos"), kMarkerPosted}));
    for (const auto& token : c.tokens) {
        // An empty string is found in any text and would fail the check below.
        if (token.empty()) continue;
        // The first six characters are enough to notice a shortened token as well: for the first
        // one that is "tokA1-".
        EXPECT_EQ(capture_->Text().find(token.substr(0, 6)), std::string::npos)
            << "a token reached standard output";
    }
}

// The names become part of the test names, so they may hold only letters and digits. They also
// serve as the payload tag.
INSTANTIATE_TEST_SUITE_P(
    Tokens, QosHeaderTest,
    ::testing::Values(HeaderCase{"Cleared", {""}, ""},
                      HeaderCase{"Configured", {"tokA1-9f8e7d6c"}, "tokA1-9f8e7d6c"},
                      HeaderCase{
                          "Replaced", {"tokA1-9f8e7d6c", "tokB2-1a2b3c4d"}, "tokB2-1a2b3c4d"},
                      HeaderCase{"ClearedAgain", {"tokA1-9f8e7d6c", ""}, ""},
                      // A line break would smuggle a header of its own into the request.
                      HeaderCase{"LineBreak", {"tokC3-55aa\r\nX-Injected: yes"}, ""}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST_F(QosPostTest, RecordingOneEventTwicePostsTwoEqualSnapshots) {
    TestEvent event(Url("/qos"));
    const std::string params = event.SetPayload("twice");
    // The payload holds the event's id, so two equal bodies mean that recording does not give the
    // event a new one.
    ASSERT_NE(params.find(event.Id()), std::string::npos);
    ZRPWQosManager::Instance().RecordEvent(event);
    ZRPWQosManager::Instance().RecordEvent(event);

    ASSERT_TRUE(server_->WaitForRequests(2, kTimeout));
    ASSERT_TRUE(WaitForResults(*capture_, 2));
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, params);
    EXPECT_EQ(requests[1].body, params);
    const auto lines = capture_->Lines();
    // The lines of the two posts may mix, so they are counted instead of compared in order.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kMarkerStart + params), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kMarkerPosted), 2);
}

TEST_F(QosPostTest, SnapshotIsTakenWhenRecorded) {
    ASSERT_TRUE(server_->SetRoute("/later", Route{}));
    TestEvent event(Url("/qos"));
    const std::string first = event.SetPayload("first");
    ZRPWQosManager::Instance().RecordEvent(event);
    // The first post may still be running on its thread here. It must keep the URL and payload it
    // was recorded with.
    event.set_url(Url("/later"));
    const std::string second = event.SetPayload("second");
    ZRPWQosManager::Instance().RecordEvent(event);

    ASSERT_TRUE(server_->WaitForRequests(2, kTimeout));
    ASSERT_TRUE(WaitForResults(*capture_, 2));
    const auto atFirst = RequestsTo(*server_, "/qos");
    const auto atLater = RequestsTo(*server_, "/later");
    ASSERT_EQ(atFirst.size(), 1u);
    ASSERT_EQ(atLater.size(), 1u);
    EXPECT_EQ(atFirst[0].body, first);
    EXPECT_EQ(atLater[0].body, second);
}

TEST_F(QosPostTest, EventDestroyedRightAfterRecordingIsStillPosted) {
    // A slow answer keeps the post running long after the event is gone.
    Route slow;
    // The events live for one turn of the loop, far less than this delay.
    slow.delayMs = 300;
    ASSERT_TRUE(server_->SetRoute("/slow", slow));
    std::vector<std::string> sent;
    for (int i = 0; i < 3; ++i) {
        auto event = std::make_unique<TestEvent>(Url("/slow"));
        sent.push_back(event->SetPayload("gone-" + std::to_string(i)));
        // The event is destroyed at the end of this turn, so the post has to work on its own copy.
        ZRPWQosManager::Instance().RecordEvent(*event);
    }
    ASSERT_TRUE(server_->WaitForRequests(3, kTimeout));
    ASSERT_TRUE(WaitForResults(*capture_, 3));
    // Arrival order is open, and a multiset still notices a body that came twice in place of
    // another.
    std::multiset<std::string> bodies;
    for (const auto& r : server_->Requests()) bodies.insert(r.body);
    EXPECT_EQ(bodies, std::multiset<std::string>(sent.begin(), sent.end()));
    const auto lines = capture_->Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kMarkerPosted), 3);
    for (const auto& params : sent) EXPECT_TRUE(HasStartLines(lines, params, Url("/slow")));
}

TEST_F(QosPostTest, ConcurrentRecordsPostEveryEventWhole) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 5;
    const std::vector<std::string> tokens = {"tokP-0001aaaa", "tokP-0002bbbb", "tokP-0003cccc"};
    // SetUp left the manager without a token. One has to be there before the first record, or a
    // post could go out without the header each request is checked for.
    ZRPWQosManager::Instance().ConfigAuthToken(tokens[0]);

    std::atomic<bool> recording{true};
    // Changes the token without pause while the recorders run, so a token read half way through a
    // change would show up as a value that is in no list.
    std::thread tokenSetter([&] {
        for (size_t i = 0; recording.load(); ++i) {
            ZRPWQosManager::Instance().ConfigAuthToken(tokens[i % tokens.size()]);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> recorders;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on counting.
        recorders.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                TestEvent event(Url("/qos"));
                event.SetPayload("t" + std::to_string(t) + "-" + std::to_string(i));
                ZRPWQosManager::Instance().RecordEvent(event);
            }
        });
    }
    for (auto& r : recorders) r.join();
    // Cleared only after the recorders are done, so token changes accompany the recording to its
    // end, and before the join, which would otherwise wait forever.
    recording = false;
    tokenSetter.join();

    // 8 * 5 = 40 posts.
    const size_t total = kThreads * kPerThread;
    ASSERT_TRUE(server_->WaitForRequests(total, kTimeout));
    ASSERT_TRUE(WaitForResults(*capture_, total));
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), total);
    // The tags, such as t3-4, are unique per thread and turn. 40 requests with 40 different tags
    // mean that no event was lost, sent twice or mixed with another.
    std::set<std::string> tags;
    for (const auto& r : requests) {
        const auto tag = r.body.find("\"tag\":\"");
        ASSERT_NE(tag, std::string::npos) << r.body;
        tags.insert(r.body.substr(tag));
        EXPECT_EQ(r.headerCount("Authorization"), 1);
        // Which token a post carries depends on timing, so any of the three will do as long as it
        // is whole.
        EXPECT_NE(std::find(tokens.begin(), tokens.end(), r.header("Authorization")), tokens.end())
            << "torn token";
    }
    EXPECT_EQ(tags.size(), total);

    // Every start line is whole and directly followed by its URL line.
    const auto lines = capture_->Lines();
    size_t starts = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(kMarkerStart, 0) != 0) continue;
        ++starts;
        EXPECT_EQ(lines[i].back(), '}') << lines[i];
        // Fatal, as the next line reads the following element.
        ASSERT_LT(i + 1, lines.size());
        EXPECT_EQ(lines[i + 1], Url("/qos"));
    }
    EXPECT_EQ(starts, total);
    // Three lines for each post, 40 * 3 = 120: start, URL and result. Anything else printed would
    // change the count.
    EXPECT_EQ(lines.size(), total * 3);
    for (const auto& token : tokens) EXPECT_EQ(capture_->Text().find(token), std::string::npos);
}

// --- Failures ---------------------------------------------------------------------------------

enum class Collector { ClosedPort, DroppedConnection, ErrorStatus, NoParams };

// A way for the post to go wrong and the marker it must end with.
struct FailureCase {
    const char* name;
    Collector collector;
    const char* result;  // the marker the post ends with
};

// Lets gtest show the case by its name.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class QosFailureTest : public QosPostTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(QosFailureTest, EndsWithItsMarkerAndNothingElse) {
    const FailureCase& c = GetParam();
    // Set so that a token printed on a failure path would be noticed; the last check looks for its
    // beginning.
    ZRPWQosManager::Instance().ConfigAuthToken("tokF-secret-7b7b");
    std::string url;
    switch (c.collector) {
        case Collector::ClosedPort: {
            // No one listens on this port, so the connection is refused.
            const int port = testsupport::UnusedLoopbackPort();
            ASSERT_GT(port, 0);
            url = "http://127.0.0.1:" + std::to_string(port) + "/qos";
            break;
        }
        case Collector::DroppedConnection: {
            Route drop;
            // The server takes the connection and closes it without an answer, so this post fails
            // later than the one to the closed port.
            drop.dropConnection = true;
            ASSERT_TRUE(server_->SetRoute("/broken", drop));
            url = Url("/broken");
            break;
        }
        case Collector::ErrorStatus: {
            Route error;
            error.status = 500;
            // Checked indirectly: the exact comparison of the output fails if the answer's body is
            // printed.
            error.body = "collector down";
            ASSERT_TRUE(server_->SetRoute("/broken", error));
            url = Url("/broken");
            break;
        }
        case Collector::NoParams:
            break;  // the event is recorded without SetEventParams: no URL
    }
    TestEvent event(url);
    std::string params;
    // Without this call the payload stays empty and the event is never asked for its URL.
    if (c.collector != Collector::NoParams) params = event.SetPayload(c.name);
    ZRPWQosManager::Instance().RecordEvent(event);
    // The second event is recorded only after the first post has ended, which makes the order of
    // the six lines certain.
    ASSERT_TRUE(WaitForResults(*capture_, 1));

    // A second event shows that the first one left nothing behind (no retry, no queue).
    TestEvent after(Url("/qos"));
    const std::string afterParams = after.SetPayload("after");
    ZRPWQosManager::Instance().RecordEvent(after);
    ASSERT_TRUE(WaitForResults(*capture_, 2));

    // For NoParams both params and url are empty, so the output begins with the bare start marker,
    // an empty line and the failure marker.
    EXPECT_EQ(capture_->Lines(),
              (std::vector<std::string>{kMarkerStart + params, url, c.result,
                                        kMarkerStart + afterParams, Url("/qos"), kMarkerPosted}));
    EXPECT_EQ(RequestsTo(*server_, "/qos").size(), 1u);
    // Two cases never use this path, and for the dropped connection it is left open whether a
    // request is recorded. Two of them would mean a retry.
    EXPECT_LE(RequestsTo(*server_, "/broken").size(), 1u);
    EXPECT_EQ(capture_->Text().find("tokF-secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Collectors, QosFailureTest,
    ::testing::Values(FailureCase{"ClosedPort", Collector::ClosedPort, kMarkerFailed},
                      FailureCase{"DroppedConnection", Collector::DroppedConnection, kMarkerFailed},
                      FailureCase{"NoParams", Collector::NoParams, kMarkerFailed},
                      // The HTTP client does not judge the status: an error page is an answer.
                      FailureCase{"ErrorStatus", Collector::ErrorStatus, kMarkerPosted}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// --- Fresh processes --------------------------------------------------------------------------

// Runs QosChildScenario in a new process of this test program; the child records while the
// parent holds a pipe open, and ends its scenario when the parent closes it.
class FreshProcess {
public:
    bool Start(const std::string& mode, const std::string& url) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        // The child must not inherit the write end. With a copy of its own it would never see the
        // pipe close when the parent lets go.
        fcntl(fds[1], F_SETFD, FD_CLOEXEC);
        holdWrite_ = fds[1];
        // The child takes these variables over from the environment of this process; they are
        // removed again right after the start.
        setenv(kChildModeEnv, mode.c_str(), 1);
        setenv(kChildUrlEnv, url.c_str(), 1);
        setenv(kChildHoldEnv, std::to_string(fds[0]).c_str(), 1);
        // Threads still inside libcurl and OpenSSL when the child exits hold memory that the
        // leak checker of a sanitizer build would report; the exit itself is what is tested.
        const char* asan = getenv("ASAN_OPTIONS");
        // Copied because setenv may invalidate the pointer from getenv. After that the pointer
        // only tells whether the variable existed, so that an empty value and a missing one are
        // both restored as they were.
        const std::string savedAsan = asan != nullptr ? asan : "";
        if (mode == "exit") {
            // The option is added behind the existing ones: "a=1" becomes "a=1:detect_leaks=0".
            setenv("ASAN_OPTIONS", (savedAsan + (asan ? ":" : "") + "detect_leaks=0").c_str(), 1);
        }
        const bool started =
            child_.Start({"/proc/self/exe", "--gtest_filter=QosChildScenario.Run"});
        // If these stayed set, QosChildScenario would run in the parent too instead of being
        // skipped.
        unsetenv(kChildModeEnv);
        unsetenv(kChildUrlEnv);
        unsetenv(kChildHoldEnv);
        if (asan != nullptr) {
            setenv("ASAN_OPTIONS", savedAsan.c_str(), 1);
        } else {
            unsetenv("ASAN_OPTIONS");
        }
        // The child has its own copy of the read end, so the parent keeps only the write end.
        close(fds[0]);
        return started;
    }
    // The destructor body runs before the members are destroyed, so a child still waiting on the
    // pipe is let go before child_ is cleaned up.
    ~FreshProcess() { Release(); }

    // Lets the child's scenario go on.
    void Release() {
        if (holdWrite_ >= 0) close(holdWrite_);
        // Makes a second call do nothing, as happens when a test releases the pipe and the
        // destructor runs later.
        holdWrite_ = -1;
    }

    // Reads the child's lines until one equals stop (kept in lines).
    bool ReadUntil(const std::function<bool(const std::string&)>& stop,
                   std::vector<std::string>& lines) {
        // Limits the loop as a whole, while each read has the same limit again. A read begun just
        // before the deadline can stretch the call to almost twice kTimeout.
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        std::string line;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!child_.ReadLine(line, kTimeout)) return false;
            // Stored before the test, so on success the matching line is the last one.
            lines.push_back(line);
            if (stop(line)) return true;
        }
        return false;
    }

    testsupport::ChildProcess& child() { return child_; }

private:
    testsupport::ChildProcess child_;
    int holdWrite_ = -1;
};

TEST(QosFreshProcess, PostsWithoutAuthorizationBeforeAnyToken) {
    auto server = LocalHttpServer::Start();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->SetRoute("/qos", Route{}));
    // Needs a new process because the manager of this one may already have been given tokens by
    // other tests, and clearing a token is not the same as never having set one.
    FreshProcess process;
    ASSERT_TRUE(process.Start("record", server->baseUrl() + "/qos"));

    std::vector<std::string> lines;
    ASSERT_TRUE(process.ReadUntil(
        [](const std::string& l) { return l == kMarkerPosted || l == kMarkerFailed; }, lines));
    ASSERT_TRUE(server->WaitForRequests(1, kTimeout));
    // The child waits on the pipe after recording and could not exit before this.
    process.Release();
    EXPECT_EQ(process.child().Wait(kTimeout), 0);

    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), kMarkerPosted);
    // The child's output begins with lines of gtest itself, so the three lines of the post are
    // counted from the end.
    EXPECT_EQ(lines[lines.size() - 2], server->baseUrl() + "/qos");
    // The id is made in the child and unknown here, so only the beginning of the payload can be
    // compared.
    EXPECT_EQ(lines[lines.size() - 3].rfind(std::string(kMarkerStart) + "{\"event_id\":", 0), 0u);
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headerCount("Content-Type"), 1);
    EXPECT_EQ(requests[0].headerCount("Accept-Language"), 1);
    EXPECT_EQ(requests[0].headerCount("User-Agent"), 1);
    EXPECT_EQ(requests[0].headerCount("Authorization"), 0);
}

TEST(QosFreshProcess, ExitsCleanlyWhilePostsAreRunning) {
    // The collector answers only after the child has exited.
    auto server = LocalHttpServer::Start();
    ASSERT_NE(server, nullptr);
    Route slow;
    // Much longer than the child needs to leave, so its posts are still waiting for their answers
    // when it exits.
    slow.delayMs = 5000;
    ASSERT_TRUE(server->SetRoute("/slow", slow));
    FreshProcess process;
    ASSERT_TRUE(process.Start("exit", server->baseUrl() + "/slow"));

    // The child records four events before it waits. Once all four requests are here, their
    // threads are inside a running post.
    ASSERT_TRUE(server->WaitForRequests(4, kTimeout));
    // The child records more events, some of them on its way out, so the manager is destroyed
    // while threads post and others are starting.
    process.Release();
    // A crash gives another status and a hang runs into the timeout, so 0 means the manager came
    // down properly with posts under way.
    EXPECT_EQ(process.child().Wait(kTimeout), 0);
}

// Registered after the manager exists, so it runs just before the manager is destroyed: the
// threads it starts are still starting while the process tears the manager down.
void RecordAtExit() {
    // Needs the URL variable, which the scenario has found to be set before it registers this
    // function.
    TestEvent event(getenv(kChildUrlEnv));
    event.SetPayload("late");
    for (int i = 0; i < 20; ++i) ZRPWQosManager::Instance().RecordEvent(event);
}

// The child side of QosFreshProcess; it does nothing in a normal run.
TEST(QosChildScenario, Run) {
    const char* mode = getenv(kChildModeEnv);
    const char* url = getenv(kChildUrlEnv);
    const char* hold = getenv(kChildHoldEnv);
    // All three variables must be there; FreshProcess sets them together.
    if (mode == nullptr || url == nullptr || hold == nullptr) {
        GTEST_SKIP() << "runs only as the child process of QosFreshProcess";
    }
    const int holdFd = atoi(hold);
    const std::string scenario = mode;
    // The four match the number of requests the parent waits for in the exit test.
    const int count = scenario == "exit" ? 4 : 1;
    // The events are kept because the exit scenario records them a second time after the pipe
    // closes.
    std::vector<std::unique_ptr<TestEvent>> events;
    for (int i = 0; i < count; ++i) {
        events.push_back(std::make_unique<TestEvent>(url));
        events.back()->SetPayload(scenario + std::to_string(i));
        // The first call also creates the manager, which puts its creation before the atexit
        // registration below.
        ZRPWQosManager::Instance().RecordEvent(*events.back());
    }
    // Until the parent lets go (or is gone).
    pollfd p{holdFd, POLLIN, 0};
    // Nothing is ever written to the pipe. Closing the write end wakes poll with a hang-up, which
    // it reports without being asked; after a minute it returns anyway.
    poll(&p, 1, 60000);
    if (scenario == "exit") {
        for (auto& event : events) ZRPWQosManager::Instance().RecordEvent(*event);
        // Handlers run in reverse order of registration, mixed with the destruction of static
        // objects. In all the child records 4 + 4 + 20 = 28 events.
        std::atexit(RecordAtExit);
    }
}

}  // namespace
