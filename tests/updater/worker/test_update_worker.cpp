// The worker over real Boost.Interprocess queues, with this test as its client.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ketuupdate/worker/UpdateWorker.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/TempDir.h"
#include "worker_test_support.h"

using ketuupdate::UpdateWorker;
using ketuupdate::WorkerParams;
using ketuupdate::WorkerTiming;
using testsupport::Clock;
using testsupport::FakeServices;
using testsupport::FakeState;
using testsupport::QueueRecord;
using testsupport::TempDir;
using testsupport::TestClient;
using testsupport::WaitUntil;
namespace channel = ketu::updatechannel;

namespace {

// The worker runs inside this test process, so this is its pid, and in most tests the client's pid
// as well.
const std::uint32_t kSelf = static_cast<std::uint32_t>(getpid());

// Runtime and data folders of this test program: named mutexes, downloads, staging file.
const testsupport::RuntimeEnvironment& Root() {
    // Built on the first call and kept until the program ends, so all tests here share one set of
    // folders.
    static const testsupport::RuntimeEnvironment root;
    return root;
}

// The pid separates parallel runs and the counter separates tests within one run, as in
// kuwtest_4711_0 and kuwtest_4711_1. Without both, tests could open each other's queues or find an
// updater already running.
std::string NewIdentity() {
    static std::atomic<int> counter{0};
    return "kuwtest_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// With a 20 ms tick the give-up after 61 silent ticks takes about 1.2 seconds, where the default
// tick of 1000 ms would need a minute. The exit poll keeps the proportion of one tenth.
WorkerTiming Fast() {
    WorkerTiming timing;
    timing.tick_ms = 20;
    timing.exit_poll_ms = 2;
    timing.receive_idle_ms = 2;
    return timing;
}

QueueRecord Record(std::uint32_t receiver, std::uint32_t sender, int type) {
    return channel::MakeRecord(receiver, sender, type);
}

// The receiver is fixed to this process because the worker lives here even when a child process
// plays the client; the sender is what varies.
QueueRecord TextRecord(std::uint32_t sender, int type, const std::string& text) {
    QueueRecord r = Record(kSelf, sender, type);
    r.SetString(text);
    return r;
}

// Puts a worker between two things the test controls: a TestClient at the other end of the queues
// and a FakeState behind the worker's services. Tests send records through client_, set the
// outcome of downloads and installs in state_, and then read back the records and tracked events.
// The worker handles records on its own threads, so state_ is accessed under its mutex and results
// are waited for.
class WorkerTest : public ::testing::Test {
protected:
    // Order matters: the runtime folders come first, then the identity, then the client that sets
    // up the queues under it. A worker started for an identity without queues fails in
    // InitInstance.
    void SetUp() override {
        Root();
        identity_ = NewIdentity();
        state_ = std::make_shared<FakeState>();
        client_ = std::make_unique<TestClient>(identity_, sendMax_);
    }

    // The fake services share state_ with the fixture. A test that replaces state_ before calling
    // this gives the new worker its own record of events, while an earlier worker keeps the old
    // one.
    std::unique_ptr<UpdateWorker> MakeWorker() {
        return std::make_unique<UpdateWorker>(std::make_unique<FakeServices>(state_), Fast());
    }

    // Also remembers the pid in clientPid_, which Send and SendText use as sender. The worker
    // drops records whose sender is not its client, so the two must agree.
    WorkerParams Params(int clientPid = static_cast<int>(kSelf)) {
        WorkerParams p;
        p.app = "pc_student";
        p.identity = identity_;
        p.clientPid = clientPid;
        p.mid = "machine-1";
        p.version = "1.2.3";
        p.sensorsUrl = "http://127.0.0.1:9/sa";
        clientPid_ = static_cast<std::uint32_t>(clientPid);
        return p;
    }

    // Starts a worker and takes its "ready" record.
    std::unique_ptr<UpdateWorker> Started(int clientPid = static_cast<int>(kSelf)) {
        // RunLoop is not started here. Records are answered without it, which keeps tests that are
        // not about timing free of heartbeats and of the give-up.
        auto worker = MakeWorker();
        EXPECT_TRUE(worker->InitInstance(Params(clientPid)));
        QueueRecord ready;
        EXPECT_TRUE(client_->Receive(&ready));
        EXPECT_EQ(channel::msg::kRegister, ready.type);
        return worker;
    }

    void Send(int type) { client_->Send(Record(kSelf, clientPid_, type)); }
    void SendText(int type, const std::string& text) {
        client_->Send(TextRecord(clientPid_, type, text));
    }

    // The next record, which must be of this type.
    QueueRecord Expect(int type) {
        QueueRecord r;
        // Cleared first so that the type and text in the checks below are defined even when
        // Receive times out.
        r.Clear();
        EXPECT_TRUE(client_->Receive(&r)) << "no record of type " << type;
        EXPECT_EQ(type, r.type) << r.Text();
        return r;
    }

    // A release note offering version 2.1.0 at url, answered by a check.
    void CheckOffers(const std::string& url, const std::string& type = "background") {
        const std::string note = R"({"status":"1","data":{"title":"2.1.0","content":"c",)"
                                 R"("updateType":")" +
                                 type + R"(","url":")" + url + R"("}})";
        {
            // The entry must be in place before the check is sent, and the mutex is released
            // before waiting for the answer, because the worker's side needs the state to reply.
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->http["http://u/note"] = {0, 200, note};
        }
        SendText(channel::msg::kCheckUpdate, "http://u/note");
        EXPECT_EQ(note, Expect(channel::msg::kReleaseNote).Text());
    }

    // Check, download and a successful completion: the package is a real file.
    std::string Downloaded(const std::string& type = "background") {
        CheckOffers("http://u/p/app.zip", type);
        Send(channel::msg::kDownload);
        // The record is handled on another thread, so the completion callback appears some time
        // after Send returns. The test then calls it in place of the downloader.
        EXPECT_TRUE(WaitUntil([&] { return bool(state_->Get(&FakeState::completion)); }));
        // Written to disk because an install is refused when the package file does not exist.
        const std::string package = pkgDir_.write("app.zip", "PK");
        // Code 3 stands for SUCCESS; with it the worker keeps this path as the package to install.
        state_->Get (&FakeState::completion)(3, package);
        Expect(channel::msg::kResult);
        return package;
    }

    // Largest message of the client's sending queue; 1044 bytes is exactly one record. SetUp reads
    // it, so a derived fixture has to change it in its constructor.
    std::size_t sendMax_ = 1044;
    std::string identity_;
    std::uint32_t clientPid_ = kSelf;
    // Owned jointly with the FakeServices inside the worker, so the test can inspect it whatever
    // happens to the worker.
    std::shared_ptr<FakeState> state_;
    std::unique_ptr<TestClient> client_;
    TempDir pkgDir_;
};

TEST_F(WorkerTest, StartsTellsTheClientAndStopsServing) {
    auto worker = MakeWorker();
    ASSERT_TRUE(worker->InitInstance(Params()));
    QueueRecord ready;
    ASSERT_TRUE(client_->Receive(&ready));
    EXPECT_EQ(channel::msg::kRegister, ready.type);
    EXPECT_EQ(kSelf, ready.receiver);
    EXPECT_EQ(kSelf, ready.sender);
    EXPECT_EQ(channel::kPayloadNone, ready.payload_kind);
    EXPECT_EQ(0, ready.payload_length);
    EXPECT_TRUE(state_->HasTrack("zu_log", "updater start"));
    EXPECT_TRUE(state_->HasTrack("zu_log", "init worker success"));
    EXPECT_EQ(1, state_->Get(&FakeState::downloaderThreads));

    // The user type is 0 for pc_student; the parameter test below expects 1 for pc_teacher.
    const ketuupdate::AnalyticsSetup setup = state_->Get(&FakeState::setup);
    EXPECT_EQ(Root().dataDir() + "/KetuUpdate/sensor.dat", setup.stagingFile);
    EXPECT_EQ("http://127.0.0.1:9/sa", setup.serverUrl);
    EXPECT_EQ("machine-1", setup.distinctId);
    EXPECT_FALSE(setup.isLoginId);
    EXPECT_EQ(20, setup.maxRecords);
    EXPECT_EQ("1.2.3", setup.version);
    EXPECT_EQ(0, setup.userType);

    // A second start of the same worker does nothing.
    EXPECT_TRUE(worker->InitInstance(Params()));
    QueueRecord none;
    // A repeated start returns true, yet no second ready record may arrive within 100 ms.
    EXPECT_FALSE(client_->Receive(&none, std::chrono::milliseconds(100)));

    // Set before RunLoop, so the loop has a reason to end at once and can run on this thread
    // without blocking the test.
    worker->SetExitMode(ketuupdate::kExitNow);
    worker->RunLoop();
    Expect(channel::msg::kUnregister);
    EXPECT_FALSE(worker->inited());
    EXPECT_EQ(1, state_->Get(&FakeState::stopAlls));
}

TEST_F(WorkerTest, RefusesBadParametersASecondUpdaterAndMissingQueues) {
    struct Case {
        const char* app;
        bool emptyIdentity;
        int pid;
        const char* text;
    };
    // One parameter is bad in each row: empty app, empty identity, pid 0 and a negative pid. The
    // %s is filled with the identity of this test; the row without an identity leaves two blanks
    // in its text.
    const Case cases[] = {
        {"", false, 5, "worker start param error:  %s 5"},
        {"pc_teacher", true, 5, "worker start param error: pc_teacher  5"},
        {"pc_student", false, 0, "worker start param error: pc_student %s 0"},
        {"pc_student", false, -4, "worker start param error: pc_student %s -4"},
    };
    for (const Case& c : cases) {
        // A fresh state per row, so that an event left by the previous row cannot satisfy the
        // check.
        state_ = std::make_shared<FakeState>();
        auto worker = MakeWorker();
        WorkerParams p = Params();
        p.app = c.app;
        p.identity = c.emptyIdentity ? "" : identity_;
        p.clientPid = c.pid;
        EXPECT_FALSE(worker->InitInstance(p));
        char text[256];
        std::snprintf(text, sizeof(text), c.text, identity_.c_str());
        EXPECT_TRUE(state_->HasTrack("zu_log", text)) << text;
        // Analytics is set up even though the start is refused, otherwise the error could not be
        // reported. The user type follows the app name, and an empty app counts as 0.
        EXPECT_EQ(std::string(c.app) == "pc_teacher" ? 1 : 0,
                  state_->Get(&FakeState::setup).userType);
    }

    // Has to stay alive while the second worker starts, since it is what makes the identity taken.
    auto first = Started();
    state_ = std::make_shared<FakeState>();
    auto second = MakeWorker();
    EXPECT_FALSE(second->InitInstance(Params()));
    EXPECT_TRUE(state_->HasTrack("zu_log", "updater already exist"));

    auto orphan = MakeWorker();
    WorkerParams p = Params();
    p.identity = NewIdentity();  // nobody created its queues
    // The worker opens existing queues and does not create them, so an identity without a client
    // ends in the queue error.
    EXPECT_FALSE(orphan->InitInstance(p));
    EXPECT_TRUE(state_->HasTrack("zu_error", "open message queue exception"));
    EXPECT_FALSE(orphan->inited());
}

TEST_F(WorkerTest, TestMessagesCountPerProcessAndStrayRecordsAreDropped) {
    auto worker = Started();
    // One byte longer than a record, so the same buffer serves the short, the exact and the
    // oversized message.
    unsigned char bytes[channel::kRecordSize + 1] = {};
    channel::EncodeRecord(Record(kSelf, kSelf, channel::msg::kTest), bytes, sizeof(bytes));
    // The three stray records go in ahead of the two good ones. Since the first answer carries
    // index 0, none of the strays was counted as a test message.
    client_->SendBytes(bytes, channel::kRecordSize - 1);           // 1043 bytes
    client_->Send(Record(kSelf + 1, kSelf, channel::msg::kTest));  // not for us
    client_->Send(Record(kSelf, kSelf + 1, channel::msg::kTest));  // not the client
    Send(channel::msg::kTest);
    Send(channel::msg::kTest);
    EXPECT_EQ("this is fake response index: 0", Expect(channel::msg::kTest).Text());
    const QueueRecord second = Expect(channel::msg::kTest);
    EXPECT_EQ("this is fake response index: 1", second.Text());
    EXPECT_EQ(channel::kPayloadText, second.payload_kind);
    // The text has 30 characters; the length is one more.
    EXPECT_EQ(31, second.payload_length);

    struct Case {
        std::size_t size;
        std::uint32_t receiver;
        std::uint32_t sender;
        bool dispatched;
    };
    // The first row is the accepted one, and each later row departs from it in a single value: the
    // size, the receiver or the sender.
    const Case cases[] = {
        {channel::kRecordSize, kSelf, kSelf, true},
        {channel::kRecordSize - 1, kSelf, kSelf, false},
        {channel::kRecordSize + 1, kSelf, kSelf, false},
        {0, kSelf, kSelf, false},
        {channel::kRecordSize, kSelf + 1, kSelf, false},
        {channel::kRecordSize, kSelf, 0, false},
    };
    for (const Case& c : cases) {
        channel::EncodeRecord(Record(c.receiver, c.sender, channel::msg::kHeartBeat), bytes,
                              sizeof(bytes));
        // Called directly with raw bytes, since the return value tells whether the record was
        // dispatched, which cannot be seen from the client's side for a heartbeat.
        EXPECT_EQ(c.dispatched, worker->OnReceived(bytes, c.size)) << c.size;
    }
}

class OversizedQueueTest : public WorkerTest {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the queue is made with this
    // size. With the usual 1044 a Boost queue would refuse the 1045-byte message and the worker
    // would not get to see it.
    OversizedQueueTest() { sendMax_ = 2048; }
};

TEST_F(OversizedQueueTest, LargerRecordsAreDroppedAndRecordsStillArrive) {
    auto worker = Started();
    unsigned char bytes[channel::kRecordSize + 1] = {};
    channel::EncodeRecord(Record(kSelf, kSelf, channel::msg::kTest), bytes, sizeof(bytes));
    client_->SendBytes(bytes, channel::kRecordSize + 1);  // 1045 bytes
    Send(channel::msg::kTest);
    EXPECT_EQ("this is fake response index: 0", Expect(channel::msg::kTest).Text());
    // A Boost receive throws when the buffer is smaller than the queue's largest message, whatever
    // the size of the message waiting. No such event means the worker's buffer fits the 2048-byte
    // queue.
    EXPECT_EQ(0, state_->CountTracksStartingWith("message queue recv exception"));
}

TEST_F(WorkerTest, CheckForwardsAValidNoteAndKeepsWhatPassed) {
    auto worker = Started();
    CheckOffers("http://u/p/app.zip");
    ketuupdate::CheckResult r = worker->check_result();
    EXPECT_EQ("2.1.0", r.title);
    EXPECT_EQ("background", r.updateType);

    // "data": null is valid: forwarded, earlier title and url kept, package path cleared.
    Send(channel::msg::kDownload);
    ASSERT_TRUE(WaitUntil([&] { return bool(state_->Get(&FakeState::completion)); }));
    state_->Get (&FakeState::completion)(3, "/some/app.zip");
    Expect(channel::msg::kResult);
    EXPECT_EQ("/some/app.zip", worker->down_package_path());
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->http["http://u/none"] = {0, 200, R"({"status":"1","data":null})"};
    }
    SendText(channel::msg::kCheckUpdate, "http://u/none");
    EXPECT_EQ(R"({"status":"1","data":null})", Expect(channel::msg::kReleaseNote).Text());
    r = worker->check_result();
    EXPECT_EQ("2.1.0", r.title);
    EXPECT_EQ("http://u/p/app.zip", r.url);
    EXPECT_EQ("", worker->down_package_path());

    // A note longer than one record reaches the client as its first 1023 bytes.
    const std::string longNote = R"({"status":"1","data":{"title":"3","content":")" +
                                 std::string(1500, 'x') +
                                 R"(","updateType":"FORCE","url":"http://u/a.zip"}})";
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->http["http://u/long"] = {0, 200, longNote};
    }
    SendText(channel::msg::kCheckUpdate, "http://u/long");
    const QueueRecord cut = Expect(channel::msg::kReleaseNote);
    // The worker judged the whole note and found it valid, but what the client holds is cut off
    // inside the content and is no longer complete JSON.
    EXPECT_EQ(1023, cut.payload_length);
    EXPECT_EQ(longNote.substr(0, 1023), cut.Text());
}

TEST_F(WorkerTest, FailedChecksAnswerNothing) {
    auto worker = Started();
    struct Case {
        const char* url;
        int rst;
        long code;
        const char* body;
        const char* event;
        std::string text;
    };
    // Kept in named strings because the cases store plain pointers to the text, which must stay
    // valid for the whole loop.
    const std::string status2 = R"({"status":"2","data":null})";
    const std::string noZip =
        R"({"status":"1","data":{"title":"4","content":"","updateType":"FORCE","url":"http://u/a.tar"}})";
    const Case cases[] = {
        {"http://u/404", 0, 404, "", "zu_error", "http error: rst=0 httpcode=404"},
        {"http://u/down", 0, 0, "", "zu_error", "http error: rst=7 httpcode=0"},
        {"http://u/s2", 0, 200, status2.c_str(), "zu_error",
         "release note parse error: " + status2},
        {"http://u/nozip", 0, 200, noZip.c_str(), "zu_error", "release note parse error: " + noZip},
    };
    for (const Case& c : cases) {
        // This address gets no entry, so the fake answers as for an unknown one: rst=7 and code 0,
        // not the values in the row.
        if (std::string(c.url) != "http://u/down") {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->http[c.url] = {c.rst, c.code, c.body};
        }
        SendText(channel::msg::kCheckUpdate, c.url);
        // Waiting here before the next check keeps the cases in order, which the stored result
        // checked below depends on.
        EXPECT_TRUE(state_->WaitTrack(c.event, c.text)) << c.text;
    }
    // Nothing was sent for them: the next record answers this test message.
    Send(channel::msg::kTest);
    Expect(channel::msg::kTest);
    // The rejected notes still left what passed.
    const ketuupdate::CheckResult r = worker->check_result();
    // These come from the last case: its status 1 replaced the 2 of the case before, and its url
    // was stored although it was refused.
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("http://u/a.tar", r.url);

    // A check without a text payload posts nothing; a url without "zip" is downloaded all
    // the same (tasks run in posting order, so the check would have run before it).
    client_->Send(Record(kSelf, kSelf, channel::msg::kCheckUpdate));
    Send(channel::msg::kDownload);
    ASSERT_TRUE(WaitUntil([&] { return state_->Get(&FakeState::downloads).size() == 1; }));
    EXPECT_EQ("http://u/a.tar", state_->Get(&FakeState::downloads)[0].first);
    // One request per case above; the check without a text made none.
    EXPECT_EQ(4u, state_->Get(&FakeState::httpUrls).size());
}

// Signed package URLs stay out of analytics events and debug lines: the query values that look
// secret are masked as on the command line's log line.
TEST_F(WorkerTest, RefusedNoteReachesAnalyticsWithItsSecretsMasked) {
    auto worker = Started();
    // Status 2 makes the note invalid, and the error event then quotes the whole body, which is
    // how a signed url could reach analytics.
    const std::string refused =
        R"({"status":"2","data":{"title":"5","content":"","updateType":"FORCE",)"
        R"("url":"https://cdn.example/p/app.zip?v=5&sign=S1GN3D&token=T0KEN"}})";
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->http["http://u/signed"] = {0, 200, refused};
    }
    SendText(channel::msg::kCheckUpdate, "http://u/signed");
    // Only the values of sign and token are replaced; v=5 stays, so the event still shows which
    // package was meant.
    const std::string masked =
        R"({"status":"2","data":{"title":"5","content":"","updateType":"FORCE",)"
        R"("url":"https://cdn.example/p/app.zip?v=5&sign=***&token=***"}})";
    EXPECT_TRUE(state_->WaitTrack("zu_error", "release note parse error: " + masked));
    // Taken after the wait above, so the worker can add its events in the meantime. The loop then
    // goes through all events, not just the error, for the raw values.
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& t : state_->tracks) {
        EXPECT_EQ(std::string::npos, t.second.find("S1GN3D")) << t.second;
        EXPECT_EQ(std::string::npos, t.second.find("T0KEN")) << t.second;
    }
}

// An install that neither started the package's installer nor staged a copy failed: the
// client hears it as a failed result, analytics as an error.
TEST_F(WorkerTest, FailedInstallIsReportedToTheClientAndAnalytics) {
    auto worker = Started();
    TempDir app;
    Downloaded("FORCE");
    // Codes that count as failure, unlike 8 and 12 in the exit mode test. One download serves all
    // three rounds because a failed install keeps the package path.
    for (int result : {6, 10, 18}) {
        SCOPED_TRACE(result);
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->installResult = result;
        }
        SendText(channel::msg::kInstall, app.path());
        const QueueRecord answer = Expect(channel::msg::kResult);
        EXPECT_EQ(
            R"({"result":"FAILED","msg":"install failed: )" + std::to_string(result) + R"("})",
            answer.Text());
        EXPECT_TRUE(state_->WaitTrack("zu_error", "install failed: " + std::to_string(result)));
        // Checked without waiting, so this event has to be recorded before the error event that
        // was waited for above.
        EXPECT_TRUE(state_->HasTrack("zu_log", "Install end: " + std::to_string(result)));
        // A failed install leaves the worker serving, so the client may try again.
        EXPECT_EQ(ketuupdate::kRunning, worker->exit_mode());
    }
}

TEST_F(WorkerTest, DownloadReportsProgressAndOneResult) {
    auto worker = Started();
    // No check has been made yet, so there is no url to download and the worker answers with a
    // failure straight away.
    Send(channel::msg::kDownload);
    EXPECT_EQ(R"({"result":"FAILED","msg":"ckresult_.url empty"})",
              Expect(channel::msg::kResult).Text());
    EXPECT_TRUE(state_->HasTrack("zu_log", "OnDownloadFile self: " + std::to_string(kSelf) +
                                               ", client: " + std::to_string(kSelf)));

    CheckOffers("http://u/p/app.zip?sig=s3cret");
    Send(channel::msg::kDownload);
    ASSERT_TRUE(WaitUntil([&] { return bool(state_->Get(&FakeState::completion)); }));
    // The file is named after the last path part of the url, with the query cut off.
    const std::string target = Root().dataDir() + "/KetuUpdate/download/Default/app.zip";
    // The downloader gets the url with its query unmasked; masking applies to text that is logged,
    // not to the request.
    EXPECT_EQ("http://u/p/app.zip?sig=s3cret", state_->Get(&FakeState::downloads)[0].first);
    EXPECT_EQ(target, state_->Get(&FakeState::downloads)[0].second);
    EXPECT_TRUE(state_->HasTrack("zu_log", "download file: " + target));

    // The arguments are total, now and speed, in the order in which they appear in the text.
    state_->Get (&FakeState::progress)(1000, 250, 125);
    EXPECT_EQ(R"({ "total": "1000", "now": "250", "speed": "125" })",
              Expect(channel::msg::kProgress).Text());
    // The test calls the same saved callback twice to see two outcomes. Code 0 reports CANCEL and
    // leaves the package path empty; code 3 stores the path.
    state_->Get (&FakeState::completion)(0, "cancelled");
    EXPECT_EQ(R"({"result":"CANCEL","msg":"cancelled"})", Expect(channel::msg::kResult).Text());
    EXPECT_EQ("", worker->down_package_path());
    state_->Get (&FakeState::completion)(3, target);
    EXPECT_EQ(R"({"result":"SUCCESS","msg":")" + target + R"("})",
              Expect(channel::msg::kResult).Text());
    EXPECT_EQ(target, worker->down_package_path());

    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The fake now refuses to start a download, so no callback will come and the worker has to
        // send the result itself.
        state_->downloadAccepts = false;
    }
    Send(channel::msg::kDownload);
    EXPECT_EQ(R"({"result":"FAILED","msg":"startDownload error"})",
              Expect(channel::msg::kResult).Text());
}

TEST(PackageFileName, LastPathPartOrPackageZip) {
    // Query and fragment are cut before the last slash is looked for, so "p.zip?x=1/2" gives p.zip
    // and not 2. An empty part, "." and ".." would name a folder, and a text without a slash has
    // no path part; these become package.zip.
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/a/app.zip", "app.zip"},    {"http://h/a/", "package.zip"},
        {"no-slash.zip", "package.zip"},      {"http://h/a/p.zip?x=1/2", "p.zip"},
        {"http://h/a/p.zip#part/2", "p.zip"}, {"http://h/..", "package.zip"},
        {"http://h/.", "package.zip"},        {"http://h/a/b", "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, UpdateWorker::PackageFileName(c.first)) << c.first;
    }
}

TEST_F(WorkerTest, StopAndSpeedLimit) {
    auto worker = Started();
    CheckOffers("http://u/p/app.zip");
    Send(channel::msg::kStopDownload);
    ASSERT_TRUE(state_->WaitTrack("zu_log", "stop download"));
    // The stop uses the url of the last check, even though no download was started in this test.
    EXPECT_EQ(std::vector<std::string>{"http://u/p/app.zip"}, state_->Get(&FakeState::stops));

    SendText(channel::msg::kLimitSpeed, "2048");
    ASSERT_TRUE(state_->WaitTrack("zu_log", "limit speed 2048"));
    SendText(channel::msg::kLimitSpeed, "12ab");
    ASSERT_TRUE(state_->WaitTrack("zu_log", "limit speed 12"));
    QueueRecord empty = Record(kSelf, kSelf, channel::msg::kLimitSpeed);
    empty.payload_kind = channel::kPayloadText;  // a text kind without a text
    client_->Send(empty);
    ASSERT_TRUE(state_->WaitTrack("zu_log", "limit speed -1"));
    client_->Send(Record(kSelf, kSelf, channel::msg::kLimitSpeed));  // no text kind: refused
    SendText(channel::msg::kLimitSpeed, "7");
    ASSERT_TRUE(state_->WaitTrack("zu_log", "limit speed 7"));
    // Four events, for 2048, 12, -1 and 7. The record without a text kind came before the 7, so it
    // had been handled by now and left no event.
    EXPECT_EQ(4, state_->CountTracksStartingWith("limit speed"));
    // The -1 is logged but not passed on to the downloader.
    EXPECT_EQ((std::vector<int>{2048, 12, 7}), state_->Get(&FakeState::limits));
}

TEST_F(WorkerTest, InstallRefusalsSendNothing) {
    auto worker = Started();
    SendText(channel::msg::kInstall, "/no/such/folder");
    ASSERT_TRUE(state_->WaitTrack("zu_error", "install path not exist: /no/such/folder"));
    // The path is stored before the folder is checked, so a refused install still replaces it.
    EXPECT_EQ("/no/such/folder", worker->app_install_path());

    TempDir app;
    SendText(channel::msg::kInstall, app.path());
    ASSERT_TRUE(state_->WaitTrack("zu_log", "start install " + app.path()));
    ASSERT_TRUE(state_->WaitTrack("zu_log", "down_package_path_ empty"));

    CheckOffers("http://u/p/app.zip");
    Send(channel::msg::kDownload);
    ASSERT_TRUE(WaitUntil([&] { return bool(state_->Get(&FakeState::completion)); }));
    // A path inside the folder that was not written, so the package is known to the worker but
    // missing on disk.
    state_->Get (&FakeState::completion)(3, app.file("gone.zip"));
    Expect(channel::msg::kResult);
    SendText(channel::msg::kInstall, app.path());
    ASSERT_TRUE(
        state_->WaitTrack("zu_log", "down_package_path_ file not exist: " + app.file("gone.zip")));

    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The title of the checked note serves as the version. Marked as locked, it counts as
        // already staged, and the install is refused.
        state_->locked.insert("2.1.0");
    }
    SendText(channel::msg::kInstall, app.path());
    ASSERT_TRUE(state_->WaitTrack("zu_log", "install success wait exit 1"));
    Send(channel::msg::kTest);
    // Records arrive in order, so this answer being next shows that none of the four refusals sent
    // the client anything.
    Expect(channel::msg::kTest);
    EXPECT_TRUE(state_->Get(&FakeState::installs).empty());
}

TEST_F(WorkerTest, InstallResultsDriveTheExitMode) {
    auto worker = Started();
    TempDir app;
    const std::string package = Downloaded("FORCE");
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // With 8 the client is asked to exit through an empty kExit record, while the worker
        // itself goes on running.
        state_->installResult = 8;
    }
    SendText(channel::msg::kInstall, app.path());
    const QueueRecord exitAsk = Expect(channel::msg::kExit);
    EXPECT_EQ(0, exitAsk.payload_length);
    EXPECT_TRUE(state_->WaitTrack("zu_log", "notify_app_exit"));
    EXPECT_TRUE(state_->HasTrack("zu_log", "Install prepare: FORCE"));
    EXPECT_TRUE(state_->HasTrack("zu_log", "Install end: 8 NotifyAppExit"));
    // The install call receives the application folder, the package, the update type and the
    // version, in this order.
    EXPECT_EQ((std::vector<std::string>{app.path(), package, "FORCE", "2.1.0"}),
              state_->Get(&FakeState::installs).at(0));
    EXPECT_EQ(ketuupdate::kRunning, worker->exit_mode());

    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // With 12 the install is staged: the worker switches to kExitWithWork and finishes the job
        // after the client has ended.
        state_->installResult = 12;
    }
    SendText(channel::msg::kInstall, app.path());
    ASSERT_TRUE(state_->WaitTrack("zu_log", "Install end: 12"));
    EXPECT_EQ(ketuupdate::kExitWithWork, worker->exit_mode());
    // The staged version refuses a further install.
    SendText(channel::msg::kInstall, app.path());
    ASSERT_TRUE(state_->WaitTrack("zu_log", "install success wait exit 1"));
    // The two entries are the runs that returned 8 and 12; the third request was turned down
    // before it reached the installer.
    EXPECT_EQ(2u, state_->Get(&FakeState::installs).size());
}

TEST_F(WorkerTest, ClientExitWithAndWithoutAStagedInstall) {
    auto worker = Started();
    Send(channel::msg::kExit);
    ASSERT_TRUE(state_->WaitTrack("zu_log", "ExitNow"));
    EXPECT_EQ(ketuupdate::kExitNow, worker->exit_mode());

    // Put back by hand to try the second case on the same worker. Since no loop is running, the
    // earlier kExitNow has not ended it.
    worker->SetExitMode(ketuupdate::kRunning);
    CheckOffers("http://u/p/app.zip");
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Matches the title stored by the check above. This is what makes the same exit record
        // lead to kExitWithWork this time.
        state_->locked.insert("2.1.0");
    }
    Send(channel::msg::kExit);
    ASSERT_TRUE(state_->WaitTrack("zu_log", "ExitWithWork"));
    EXPECT_EQ(ketuupdate::kExitWithWork, worker->exit_mode());
}

// Run loop timing, with a 20 ms tick: heartbeats after 8, 13, 18 ... ticks of silence, give-up
// after more than 60.
TEST_F(WorkerTest, SilentClientGetsHeartbeatsAndIsGivenUp) {
    auto worker = Started();
    const auto start = Clock::now();
    // RunLoop blocks until the worker leaves, so it gets its own thread while this one reads the
    // queue.
    std::thread loop([&] { worker->RunLoop(); });
    std::vector<double> beats;  // ticks after start
    const double tick = Fast().tick_ms;
    QueueRecord r;
    bool ended = false;
    while (!ended && client_->Receive(&r, std::chrono::seconds(30))) {
        const double at =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count() / tick;
        if (r.type == channel::msg::kHeartBeat) {
            beats.push_back(at);
        } else if (r.type == channel::msg::kUnregister) {
            ended = true;
            // The watch gives up at 61 ticks; one tick is left as tolerance between the two
            // clocks.
            EXPECT_GE(at, 60.0);
        }
    }
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable terminates the program.
    loop.join();
    ASSERT_TRUE(ended);
    // An exact run gives 11 beats, from 8 to 58. A loaded machine may delay or skip some, so the
    // count may drop to 3 and the gaps from 5 ticks to 3, but more than 11 is wrong.
    ASSERT_GE(beats.size(), 3u);
    EXPECT_LE(beats.size(), 11u);
    EXPECT_GE(beats[0], 7.0);
    for (std::size_t i = 1; i < beats.size(); ++i) {
        EXPECT_GE(beats[i] - beats[i - 1], 3.0) << i;
    }
}

TEST_F(WorkerTest, TalkingClientGetsNoHeartbeat) {
    auto worker = Started();
    std::thread loop([&] { worker->RunLoop(); });
    // Talk every 2 ticks for 40 ticks: no heartbeat may come back.
    for (int i = 0; i < 20; ++i) {
        Send(channel::msg::kHeartBeat);
        QueueRecord r;
        // The time-out is also the pause between two messages: 20 rounds of 40 ms make the 40
        // ticks.
        EXPECT_FALSE(client_->Receive(&r, std::chrono::milliseconds(2 * Fast().tick_ms)))
            << "type " << r.type;
    }
    Send(channel::msg::kExit);
    Expect(channel::msg::kUnregister);
    loop.join();
}

TEST_F(WorkerTest, LoopEndsWhenTheClientProcessEnds) {
    testsupport::ChildProcess child;
    // A real process is needed here, because its end is what the loop must notice, and this test
    // process cannot end to show it.
    ASSERT_TRUE(child.Start({"sleep", "60"}));
    auto worker = Started(child.pid());
    std::thread loop([&] { worker->RunLoop(); });
    QueueRecord r;
    // Five ticks lie below the first heartbeat at 8, so a living client that says nothing should
    // still hear nothing.
    EXPECT_FALSE(client_->Receive(&r, std::chrono::milliseconds(5 * Fast().tick_ms)));
    child.Kill();
    Expect(channel::msg::kUnregister);
    loop.join();
    // Called after the loop has ended, the order in which the two are meant to run. Without a
    // staged install it reports success and leaves the installer's exit work alone.
    EXPECT_TRUE(worker->DoExitWork());  // nothing staged
    EXPECT_TRUE(state_->HasTrack("zu_log", "DoExitWork"));
    EXPECT_TRUE(state_->Get(&FakeState::exitWorks).empty());
}

TEST_F(WorkerTest, StagedInstallWaitsForTheClientThenSwaps) {
    testsupport::ChildProcess child;
    ASSERT_TRUE(child.Start({"sleep", "60"}));
    auto worker = Started(child.pid());
    TempDir app;
    Downloaded("background");
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->installResult = 12;
    }
    SendText(channel::msg::kInstall, app.path());
    ASSERT_TRUE(state_->WaitTrack("zu_log", "Install end: 12"));
    Send(channel::msg::kExit);
    ASSERT_TRUE(state_->WaitTrack("zu_log", "ExitWithWork"));

    std::thread loop([&] { worker->RunLoop(); });
    // Silence far beyond the give-up does not end the wait for the client's end.
    QueueRecord r;
    // 80 ticks are 1.6 seconds, well past the 61 at which a running worker would give up.
    // Heartbeats are absent as well in this mode.
    EXPECT_FALSE(client_->Receive(&r, std::chrono::milliseconds(80 * Fast().tick_ms)))
        << "type " << r.type;
    child.Kill();
    Expect(channel::msg::kUnregister);
    loop.join();

    EXPECT_TRUE(worker->DoExitWork());
    // The exit work gets the folder named in the install request, which the worker has kept since
    // then.
    EXPECT_EQ(std::vector<std::string>{app.path()}, state_->Get(&FakeState::exitWorks));
    EXPECT_TRUE(state_->HasTrack("zu_log", "DoExitWork 1"));
    EXPECT_EQ(std::vector<std::string>{Root().dataDir() + "/KetuUpdate/download/ r"},
              state_->Get(&FakeState::deletes));
}

TEST_F(WorkerTest, ExitWorkGivesUpOnAClientThatNeverEnds) {
    auto worker = Started();  // the client is this process
    CheckOffers("http://u/p/app.zip");
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Marks the checked version as staged, so there is exit work to do and the worker has to
        // wait for the client first.
        state_->locked.insert("2.1.0");
        state_->exitWorkResult = false;
    }
    const auto start = Clock::now();
    EXPECT_FALSE(worker->DoExitWork());
    // The wait lasts at least 100 polls of 2 ms, that is 200 ms, before the worker gives up.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100 * Fast().exit_poll_ms));
    EXPECT_TRUE(state_->HasTrack("zu_error", "App Exit Fail ExitWork will not excute"));
    // The swap must not start while the client is alive, so the exit work was not even tried.
    EXPECT_TRUE(state_->Get(&FakeState::exitWorks).empty());
}

}  // namespace
