// LogPorter as the client runs it: a real process found by its window title, told by
// messages, reporting to a local HTTPS collector.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AnalyticsTestUtil.h"
#include "ketu/hostinfo/OsInfo.h"
#include "ketu/os/message_window.h"
#include "logporter/LogPorterApp.h"
#include "logporter/LogPorterMgr.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/Wait.h"

namespace {

namespace fs = std::filesystem;
using ketu::os::FindWindow;
using ketu::os::PostMessage;
using ketu::os::WindowHandle;
using ketu::os::WM_CLOSE;
using logporter::kAppCrashMessage;
using logporter::kAppStartMessage;
using logporter::kWindowTitle;
using testsupport::ChildProcess;
using testsupport::LocalHttpServer;
using testsupport::ScopedEnv;

// Upper bound for waiting on a window and on a child's exit. A wait for a window ends as soon as
// the window is there, so a generous limit costs time only when something has gone wrong.
constexpr auto kLong = std::chrono::seconds(30);

// Splits at newlines and drops empty lines, so "a\n\nb\n" gives {"a", "b"} and an empty file gives
// no lines. A record's closing newline therefore adds nothing to the counts the tests check.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The records of a batch text "[r,r,...]"; records hold no "},{" inside their strings here.
std::vector<std::string> SplitBatch(const std::string& batch) {
    std::vector<std::string> records;
    // Text without both brackets gives an empty vector, which SentRecords reports as a failure
    // together with the batch itself.
    if (batch.size() < 2 || batch.front() != '[' || batch.back() != ']') return records;
    const std::string inner = batch.substr(1, batch.size() - 2);
    std::size_t start = 0;
    for (;;) {
        // The search includes the key that opens a record, so a "},{" between two other objects
        // does not cut.
        const std::size_t cut = inner.find("},{\"distinct_id\"", start);
        if (cut == std::string::npos) {
            records.push_back(inner.substr(start));
            return records;
        }
        // cut is the index of the closing brace: cut + 1 keeps that brace in this record, and cut
        // + 2 steps over "}," to the next "{". For {"distinct_id":1},{"distinct_id":2} cut is 16,
        // the first record is 17 characters long and the second starts at 18.
        records.push_back(inner.substr(start, cut + 1 - start));
        start = cut + 2;
    }
}

// The record with its "time" value set to 0.
std::string WithoutTime(const std::string& record) {
    // The search runs from the end because the record's own time comes after its properties; a key
    // of the same name inside them stays as it is. "time":1700,"type" becomes "time":0,"type", and
    // a record without the key comes back unchanged, so it cannot match ExpectedRecord.
    const std::string key = "\"time\":";
    const std::size_t at = record.rfind(key);
    if (at == std::string::npos) return record;
    std::size_t end = at + key.size();
    while (end < record.size() && record[end] >= '0' && record[end] <= '9') ++end;
    return record.substr(0, at + key.size()) + "0" + record.substr(end);
}

// The record LogPorter sends for one run-status event, time left out.
std::string ExpectedRecord(int duration, const std::string& escapedUid) {
    // Tests compare the whole text, so key order and spacing count too. duration is 1 for a start
    // and 0 for a crash. escapedUid goes in as given, so the caller must pass it already escaped
    // for JSON; the platform is asked of the machine the test runs on.
    return "{\"distinct_id\":\"ketulumaro_win_student_app\",\"event\":\"page_trigger\","
           "\"lib\":{\"$lib\":\"cpp\",\"$lib_method\":\"code\",\"$lib_version\":\"0.4\"},"
           "\"properties\":{\"$lib\":\"cpp\",\"$lib_version\":\"0.4\",\"app_build_version\":"
           "\"4.11.5\",\"app_name\":\"ktlms_windows_app\",\"duration\":" +
           std::to_string(duration) +
           ",\"event_id\":\"ketulumaro_student_app_run_status\",\"platform\":\"" +
           ketu::hostinfo::GetOsShortNameA() + "\",\"uid\":\"" + escapedUid +
           "\"},\"time\":0,\"type\":\"track\"}";
}

// Gives each test its own program folder, working folder, data folder and settings file. A test
// first calls StartCollector or PointAtNoCollector, which write the collector's address, and then
// starts LogPorter, which inherits the environment set here. What was sent or staged is read after
// the process has ended, when nothing changes any more.
class LogPorterTest : public ::testing::Test {
protected:
    void SetUp() override {
        appDir_ = root_.file("app");
        ASSERT_EQ(::mkdir(appDir_.c_str(), 0700), 0);
        // A copy of its own, so that the files beside the program are this test's.
        program_ = appDir_ + "/LogPorter";
        fs::copy_file(KETU_LOGPORTER_PATH, program_);
        // XDG_DATA_HOME itself is missing on purpose: LogPorter makes what it needs.
        dataDir_ = root_.dataDir();
        // Kept apart from appDir_, so that a file found through the current folder can be told
        // from one found beside the program.
        workDir_ = root_.file("work");
        ASSERT_EQ(::mkdir(workDir_.c_str(), 0700), 0);
        // Set in this process and passed on through fork and exec. The file itself is written
        // later, by WriteSettings.
        settings_ = std::make_unique<ScopedEnv>("KETU_SETTINGS_FILE", root_.file("ketu.ini"));
    }

    // The collector answers over HTTPS; LogPorter trusts "cacert.pem" in the folder given
    // (beside the program as shipped).
    void StartCollector() { StartCollector(appDir_); }
    void StartCollector(const std::string& caFolder) {
        // The port is known once the server runs, so the settings are written after this.
        server_ = LocalHttpServer::Start(LocalHttpServer::Scheme::Https);
        ASSERT_TRUE(server_);
        // The route is keyed by the path alone, while a recorded request keeps its query, as
        // SentRecords checks.
        ASSERT_TRUE(server_->SetRoute("/sa", testsupport::Route{200, "ok", {}}));
        // Where this copy lands decides whether LogPorter accepts the collector's certificate. One
        // test passes workDir_ to see it refused.
        fs::copy_file(server_->caCertPath(), caFolder + "/cacert.pem",
                      fs::copy_options::overwrite_existing);
        WriteSettings("analytics.host=127.0.0.1:" + std::to_string(server_->port()) + "\n");
    }
    // With no listener at the port, sending fails and the records end up in a staging file.
    void PointAtNoCollector() {
        WriteSettings(
            "analytics.host=127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort()) + "\n");
    }
    void WriteSettings(const std::string& text) { root_.write("ketu.ini", text); }

    // Runs LogPorter as the client does: no arguments, in its working folder.
    void Start(ChildProcess& child) {
        // Local copies let the lambda capture plain strings by value instead of this.
        const std::string work = workDir_;
        const std::string program = program_;
        // execl returns only when it fails. 126 then means that the folder could not be entered
        // and 127 that the program did not start; both differ from the 0 expected of a good run.
        // The argument list is variadic, so its end must be a null of pointer type.
        ASSERT_TRUE(child.Fork([work, program] {
            if (::chdir(work.c_str()) != 0) return 126;
            ::execl(program.c_str(), "LogPorter", static_cast<char*>(nullptr));
            return 127;
        }));
    }

    // One run that gets the messages and is closed.
    void RunOnce(const std::vector<ketu::os::UINT>& messages = {}) {
        // LogPorter reports a start by itself, so a run without messages still makes one record. A
        // failed ASSERT here leaves this helper but not the test that called it.
        ChildProcess child;
        Start(child);
        const auto window = WaitForWindow(child.pid());
        ASSERT_TRUE(window);
        for (ketu::os::UINT message : messages) ASSERT_TRUE(PostMessage(*window, message, 0, 0));
        // Posted last: messages are handled in the order they arrive, so those before it are done
        // when the process exits.
        ASSERT_TRUE(PostMessage(*window, WM_CLOSE, 0, 0));
        EXPECT_EQ(child.Wait(kLong), 0);
    }

    // The window found by its title is the child's; WM_CLOSE to it ends the run cleanly.
    static void CloseFoundWindow(ChildProcess& child) {
        // Looks up by title alone, so it suits a test with a single live LogPorter; with two,
        // either could be found.
        const auto found = FindWindow(kWindowTitle);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->pid, child.pid());
        ASSERT_TRUE(PostMessage(*found, WM_CLOSE, 0, 0));
        EXPECT_EQ(child.Wait(kLong), 0);
    }

    // The window of that process, once it is up.
    static std::optional<WindowHandle> WaitForWindow(pid_t pid) {
        // The path holds the pid as well as the title, so a test can address one of several
        // instances that share the title.
        const std::string path = ketu::os::MessageWindowPath(kWindowTitle, pid);
        const bool up = testsupport::WaitUntil(
            [&] {
                struct stat st;
                // Shows that the entry exists, not that its process is alive: the entry of a
                // killed LogPorter stays behind.
                return ::lstat(path.c_str(), &st) == 0;
            },
            kLong);
        if (!up) return std::nullopt;
        return WindowHandle{path, pid};
    }

    // Joins the batches of all requests in the order they came, so tests need not know how records
    // were grouped. Needs a started collector. The checks are EXPECT because gtest's ASSERT cannot
    // be used in a function that returns a value.
    std::vector<std::string> SentRecords() const {
        std::vector<std::string> records;
        for (const auto& request : server_->Requests()) {
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.path, "/sa?project=YOKS");
            EXPECT_EQ(request.header("User-Agent"), "SensorsAnalytics CPP SDK 0.4");
            const std::string batch = testsupport::DecodeBody(request.body);
            const auto part = SplitBatch(batch);
            EXPECT_FALSE(part.empty()) << batch;
            records.insert(records.end(), part.begin(), part.end());
        }
        return records;
    }

    std::vector<std::string> StagingFiles() const {
        std::vector<std::string> files;
        const std::string folder = dataDir_ + "/sensors";
        // A missing folder counts as no files, so "nothing staged" holds whether or not LogPorter
        // made the folder.
        if (!fs::is_directory(folder)) return files;
        for (const auto& entry : fs::directory_iterator(folder))
            files.push_back(entry.path().string());
        // Directory order is unspecified. The sort is by text, which puts "300" before
        // "notes.txt".
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string LogText() const {
        std::string text;
        const std::string folder = dataDir_ + "/KetuLumaro/Log";
        if (!fs::is_directory(folder)) return text;
        for (const auto& entry : fs::directory_iterator(folder)) {
            // With a start position of 0, rfind can match at the front alone, which makes this a
            // test for the prefix.
            EXPECT_EQ(entry.path().filename().string().rfind("lmlog_", 0), 0u)
                << entry.path().filename();
            text += testsupport::ReadFileBytes(entry.path().string());
        }
        return text;
    }

    // The handler lines of the log, in order, without glog's prefix.
    std::vector<std::string> LoggedEvents() const {
        std::vector<std::string> events;
        for (const std::string& line : Lines(LogText())) {
            const std::size_t at = line.find("LogPorterMgr::");
            if (at != std::string::npos) events.push_back(line.substr(at));
        }
        return events;
    }

    // Members are destroyed in reverse order, so root_ goes last, after the server and the
    // environment setting that were set up with its paths.
    testsupport::RuntimeEnvironment root_;
    std::string dataDir_, workDir_, appDir_, program_;
    std::unique_ptr<ScopedEnv> settings_;
    std::unique_ptr<LocalHttpServer> server_;
};

TEST_F(LogPorterTest, StartThenCloseSendsOneStartRecordAndStagesNothing) {
    StartCollector();
    // The account text carries a quote, which the record escapes.
    root_.write("work/accountinfo", "stu\"1001");
    ChildProcess child;
    Start(child);
    // Waits so that the lookup by title in CloseFoundWindow has something to find; the handle
    // itself is not needed.
    ASSERT_TRUE(WaitForWindow(child.pid()));
    CloseFoundWindow(child);

    // Counted apart from the records, since one request can carry several of them.
    ASSERT_EQ(server_->Requests().size(), 1u);
    const auto records = SentRecords();
    ASSERT_EQ(records.size(), 1u);
    // In the record the quote has one backslash before it; the other backslashes belong to the C++
    // literal.
    EXPECT_EQ(WithoutTime(records[0]), ExpectedRecord(1, "stu\\\"1001"));

    // Everything was sent: no staging file is left behind, not even an empty one.
    EXPECT_TRUE(StagingFiles().empty());
    EXPECT_EQ(LoggedEvents(), std::vector<std::string>{"LogPorterMgr::OnAppStart 0"});
    // The window went with its process.
    EXPECT_FALSE(FindWindow(kWindowTitle).has_value());
}

TEST_F(LogPorterTest, GbkAccountTextIsSentAsUtf8) {
    // The client writes its account file in GBK; the collector's records are UTF-8.
    StartCollector();
    // The literal is split because a hex escape takes every hex digit after it, so "42" would
    // become part of the last byte. The four bytes are two GBK characters, which take three bytes
    // each in UTF-8; the digits are the same in both.
    root_.write("work/accountinfo",
                "\xD5\xC5\xC8\xFD"
                "42");
    RunOnce();
    const auto records = SentRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(WithoutTime(records[0]), ExpectedRecord(1,
                                                      "\xE5\xBC\xA0\xE4\xB8\x89"
                                                      "42"));
}

TEST_F(LogPorterTest, MessagesAreHandledInArrivalOrderBeforeTheClose) {
    StartCollector();
    ChildProcess child;
    Start(child);
    const auto window = WaitForWindow(child.pid());
    ASSERT_TRUE(window);
    // Posted at once, while the start event may still be on its way.
    for (ketu::os::UINT message : {kAppCrashMessage, kAppStartMessage, kAppCrashMessage,
                                   ketu::os::WM_USER + 99, WM_CLOSE, kAppCrashMessage})
        ASSERT_TRUE(PostMessage(*window, message, 0, 0));
    EXPECT_EQ(child.Wait(kLong), 0);

    const auto records = SentRecords();
    // The start at launch, then crash, start and crash. The WM_USER + 99 message and the crash
    // after the close add no record. There is no accountinfo file in this test, so the uid is
    // empty.
    ASSERT_EQ(records.size(), 4u);
    const int durations[] = {1, 0, 1, 0};
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(WithoutTime(records[i]), ExpectedRecord(durations[i], "")) << i;
    // The message after the close was never handled.
    EXPECT_EQ(LoggedEvents(), (std::vector<std::string>{
                                  "LogPorterMgr::OnAppStart 0", "LogPorterMgr::OnAppCrash 2",
                                  "LogPorterMgr::OnAppStart 2", "LogPorterMgr::OnAppCrash 2"}));
}

TEST_F(LogPorterTest, CollectorDownStagesEveryRecordInOrder) {
    PointAtNoCollector();
    // RunOnce expects exit code 0, so a collector that cannot be reached must not make the run
    // fail.
    RunOnce({kAppCrashMessage, kAppCrashMessage});

    const auto staged = StagingFiles();
    // One file for the whole run: its start and both crashes share it, one record to a line.
    ASSERT_EQ(staged.size(), 1u);
    // Named by the run's start time.
    const std::int64_t named = std::stoll(fs::path(staged[0]).filename().string());
    EXPECT_LE(std::abs(named - static_cast<std::int64_t>(std::time(nullptr))), 120);
    const auto lines = Lines(testsupport::ReadFileBytes(staged[0]));
    ASSERT_EQ(lines.size(), 3u);
    const int durations[] = {1, 0, 0};
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(WithoutTime(lines[i]), ExpectedRecord(durations[i], "")) << i;
}

TEST_F(LogPorterTest, SignalClosesAfterWhatCameBefore) {
    PointAtNoCollector();
    ChildProcess child;
    Start(child);
    const auto window = WaitForWindow(child.pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(PostMessage(*window, kAppCrashMessage, 0, 0));
    // Sent after the crash message, which must still be handled. Exit code 0 shows that LogPorter
    // closed by itself; death by the signal would show as 128 + SIGTERM.
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.Wait(kLong), 0);

    const auto staged = StagingFiles();
    ASSERT_EQ(staged.size(), 1u);
    const auto lines = Lines(testsupport::ReadFileBytes(staged[0]));
    // The start and the crash posted before the signal.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(WithoutTime(lines[1]), ExpectedRecord(0, ""));
}

TEST_F(LogPorterTest, TwoInstancesShareTheTitleAndStageEveryRecordOnce) {
    PointAtNoCollector();
    ChildProcess first, second;
    Start(first);
    Start(second);
    // Handles are taken by pid because the title fits both processes; FindWindow may return
    // either, as checked below.
    const auto a = WaitForWindow(first.pid());
    const auto b = WaitForWindow(second.pid());
    ASSERT_TRUE(a && b);
    const auto found = FindWindow(kWindowTitle);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->pid == first.pid() || found->pid == second.pid());

    ASSERT_TRUE(PostMessage(*a, kAppCrashMessage, 0, 0));
    ASSERT_TRUE(PostMessage(*a, WM_CLOSE, 0, 0));
    ASSERT_TRUE(PostMessage(*b, WM_CLOSE, 0, 0));
    EXPECT_EQ(first.Wait(kLong), 0);
    EXPECT_EQ(second.Wait(kLong), 0);

    // Usually both start within one second and each stages into a file of its own; a run that
    // starts after the other one ended takes its file over. Either way each record is staged
    // once: two starts and one crash.
    std::vector<std::string> lines;
    for (const auto& file : StagingFiles())
        for (const auto& line : Lines(testsupport::ReadFileBytes(file)))
            lines.push_back(WithoutTime(line));
    // Which file a record is in is left open, so both sides are sorted. Comparing vectors still
    // counts duplicates, so a record staged twice or lost fails here.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {ExpectedRecord(1, ""), ExpectedRecord(1, ""),
                                         ExpectedRecord(0, "")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// A record an earlier run staged: {"distinct_id":"earlier","event":"<name>","time":0}.
std::string EarlierRecord(const std::string& name) {
    // Begins with distinct_id, so SplitBatch can cut before it, and has time 0, so it is compared
    // without WithoutTime.
    return "{\"distinct_id\":\"earlier\",\"event\":\"" + name + "\",\"time\":0}";
}

TEST_F(LogPorterTest, EarlierRunsRecordsGoFirstOldestFirstAndTheirFilesGo) {
    StartCollector();
    const std::string sensors = dataDir_ + "/sensors";
    fs::create_directories(sensors);
    // Named by start time: "100-1" is the second run of second 100, after "100".
    root_.write("data/sensors/200", EarlierRecord("e4") + "\n");
    // The second line is no record: it is not sent, and it does not keep the file from being
    // removed.
    root_.write("data/sensors/100-1", EarlierRecord("e3") + "\nnot a record\n");
    root_.write("data/sensors/100", EarlierRecord("e1") + "\n" + EarlierRecord("e2") + "\n");
    // An empty file adds no record but is removed like the others.
    root_.write("data/sensors/150", "");
    // The name is not a start time, so the file is neither sent nor removed, though its content is
    // a good record.
    root_.write("data/sensors/notes.txt", EarlierRecord("other") + "\n");
    // A live run holds its own file: it is not taken.
    const std::string live = root_.write("data/sensors/300", EarlierRecord("live") + "\n");
    // The lock belongs to this open file and lasts until the close after RunOnce. O_CLOEXEC keeps
    // the descriptor, and with it a share in the lock, out of the LogPorter process.
    const int liveFd = ::open(live.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

    RunOnce();
    ::close(liveFd);

    const auto records = SentRecords();
    // Two from "100", one from "100-1", one from "200", then the start of this run.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0], EarlierRecord("e1"));
    EXPECT_EQ(records[1], EarlierRecord("e2"));
    EXPECT_EQ(records[2], EarlierRecord("e3"));
    EXPECT_EQ(records[3], EarlierRecord("e4"));
    EXPECT_EQ(WithoutTime(records[4]), ExpectedRecord(1, ""));
    EXPECT_EQ(StagingFiles(), (std::vector<std::string>{sensors + "/300", sensors + "/notes.txt"}));
}

TEST_F(LogPorterTest, RecordsStagedWhileTheCollectorIsDownReachItLater) {
    PointAtNoCollector();
    // Stages two records, a start and a crash; the next run adds its own start, which makes the
    // three lines below.
    RunOnce({kAppCrashMessage});
    // The second run takes the first one's records over: one file, theirs first.
    RunOnce();
    auto staged = StagingFiles();
    ASSERT_EQ(staged.size(), 1u);
    std::vector<std::string> lines;
    for (const auto& line : Lines(testsupport::ReadFileBytes(staged[0])))
        lines.push_back(WithoutTime(line));
    EXPECT_EQ(lines, (std::vector<std::string>{ExpectedRecord(1, ""), ExpectedRecord(0, ""),
                                               ExpectedRecord(1, "")}));

    // Rewrites the settings, so the next run finds a collector that answers.
    StartCollector();
    RunOnce();
    const auto records = SentRecords();
    // The three staged records in their old order, then the start of the third run.
    ASSERT_EQ(records.size(), 4u);
    const int durations[] = {1, 0, 1, 1};
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(WithoutTime(records[i]), ExpectedRecord(durations[i], "")) << i;
    EXPECT_TRUE(StagingFiles().empty());
}

TEST_F(LogPorterTest, TwoRunsAtOnceNeverSendAnEarlierRecordTwice) {
    StartCollector();
    fs::create_directories(dataDir_ + "/sensors");
    std::vector<std::string> expected;
    // 30 files of three records make 90, enough for both runs to be at the same files together.
    // Every name is different, from f0r0 to f29r2, so a duplicate shows.
    for (int file = 0; file < 30; ++file) {
        std::string text;
        for (int i = 0; i < 3; ++i) {
            expected.push_back(EarlierRecord("f" + std::to_string(file) + "r" + std::to_string(i)));
            text += expected.back() + "\n";
        }
        root_.write("data/sensors/" + std::to_string(1000 + file), text);
    }
    ChildProcess first, second;
    Start(first);
    Start(second);
    const auto a = WaitForWindow(first.pid());
    const auto b = WaitForWindow(second.pid());
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(PostMessage(*a, WM_CLOSE, 0, 0));
    ASSERT_TRUE(PostMessage(*b, WM_CLOSE, 0, 0));
    EXPECT_EQ(first.Wait(kLong), 0);
    EXPECT_EQ(second.Wait(kLong), 0);

    std::vector<std::string> earlier;
    int starts = 0;
    for (const auto& record : SentRecords()) {
        // Position 1 is right after the opening brace, so this matches the record's first key and
        // not text further in.
        if (record.find("\"distinct_id\":\"earlier\"") == 1)
            earlier.push_back(record);
        else
            starts += WithoutTime(record) == ExpectedRecord(1, "");
    }
    // Either run may send a given file, and their requests can mix, so order is dropped; equality
    // then means that each earlier record arrived exactly once.
    std::sort(earlier.begin(), earlier.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(earlier, expected);
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(StagingFiles().empty());
}

TEST_F(LogPorterTest, BundleInTheWorkingFolderIsNotTrusted) {
    // Whoever controls the folder the client was started from must not choose whom LogPorter
    // trusts: only the bundle beside the program (or the system's store) counts.
    StartCollector(workDir_);
    RunOnce();
    // The server was up, but without a certificate LogPorter accepts no request got through; the
    // start record is staged instead.
    EXPECT_TRUE(server_->Requests().empty());
    const auto staged = StagingFiles();
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(Lines(testsupport::ReadFileBytes(staged[0])).size(), 1u);
}

TEST_F(LogPorterTest, WindowOfAKilledLogPorterIsNotFound) {
    PointAtNoCollector();
    ChildProcess dead;
    Start(dead);
    const auto stale = WaitForWindow(dead.pid());
    ASSERT_TRUE(stale);
    // A killed process cannot clean up, so its window entry stays. Wait reports the signal as 128
    // + 9 = 137.
    dead.Kill();
    ASSERT_EQ(dead.Wait(kLong), 128 + SIGKILL);
    // Makes sure that the entry is really still there; otherwise the lookup below would fail for
    // the wrong reason.
    ASSERT_TRUE(testsupport::FileExists(stale->path));
    EXPECT_FALSE(FindWindow(kWindowTitle).has_value());

    // The old entry still lies beside the new one, and CloseFoundWindow checks that the pid found
    // is that of the new process.
    ChildProcess next;
    Start(next);
    ASSERT_TRUE(WaitForWindow(next.pid()));
    CloseFoundWindow(next);
}

// Needs no process or server, so it does without the fixture. A host without a scheme gets https,
// a given scheme and port are kept, a closing slash is not doubled, and an empty host becomes
// localhost; path and query are the same throughout.
TEST(LogPorterSettings, CollectorUrlFromTheHostSetting) {
    const struct {
        const char* host;
        const char* url;
    } cases[] = {
        {"collector.example.com", "https://collector.example.com/sa?project=YOKS"},
        {"127.0.0.1:8443", "https://127.0.0.1:8443/sa?project=YOKS"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/sa?project=YOKS"},
        {"", "https://localhost/sa?project=YOKS"},
    };
    for (const auto& c : cases) EXPECT_EQ(logporter::CollectorUrlFor(c.host), c.url) << c.host;
}

}  // namespace
