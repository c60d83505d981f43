// KetuUpdate in worker mode and the client side of the update channel as two real processes
// over real queues, with the release note and the packages served over loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "package_zip.h"
#include "probe_session.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::LocalHttpServer;
using testsupport::ReadFileBytes;
using testsupport::WaitUntil;
using testsupport::WriteZip;
using testsupport::ZipEntry;

namespace {

constexpr auto kStart = 30s;     // probe start and the updater's registration
constexpr auto kReply = 30s;     // a record that answers a request
constexpr auto kTransfer = 90s;  // a whole download

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Progress {
    std::chrono::steady_clock::time_point at;
    unsigned long long total = 0;
    unsigned long long now = 0;
};

// "progress { "total": "N", "now": "M", "speed": "S" }"
bool ParseProgress(const testsupport::ProbeLine& line, Progress* out) {
    unsigned long long total = 0, now = 0, speed = 0;
    int consumed = -1;
    if (std::sscanf(line.text.c_str(),
                    "progress { \"total\": \"%llu\", \"now\": \"%llu\", \"speed\": \"%llu\" }%n",
                    &total, &now, &speed, &consumed) != 3 ||
        consumed != static_cast<int>(line.text.size())) {
        return false;
    }
    out->at = line.at;
    out->total = total;
    out->now = now;
    return true;
}

std::string ReleaseNote(const std::string& title, const std::string& type, const std::string& url,
                        const std::string& content = "new version") {
    return "{\"status\":\"1\",\"data\":{\"title\":\"" + title + "\",\"content\":\"" + content +
           "\",\"updateType\":\"" + type + "\",\"url\":\"" + url + "\"}}";
}

class UpdateE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::BecomeSubreaper(); }

    void SetUp() override {
        ASSERT_TRUE(testsupport::FileExists(KETU_UPDATE_PATH)) << KETU_UPDATE_PATH;
        // KetuUpdate works in its own folder (downloads, logs, analytics staging): each test
        // runs a copy of its own.
        program_dir_ = dir_.file("updater");
        fs::create_directories(program_dir_);
        updater_ = program_dir_ + "/KetuUpdate";
        fs::copy_file(KETU_UPDATE_PATH, updater_);
        chmod(updater_.c_str(), 0755);
        settings_ = program_dir_ + "/ketu.ini";
        runtime_ = dir_.runtimeDir();
        log_ = dir_.file("updater.log");
        // The updater keeps its downloads in the user's data folder.
        data_home_ = dir_.dataDir();
        fs::create_directories(data_home_);

        server_ = LocalHttpServer::Start();
        ASSERT_NE(server_, nullptr);
        testsupport::Route collector;
        collector.body = "ok";
        server_->SetRoute("/sa", collector);
        static int counter = 0;
        identity_ = "ketu_e2e_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    }

    // Starts the probe, which starts KetuUpdate; waits for message 15.
    void StartSession(bool answer_heartbeats = true, int tick_ms = 0) {
        testsupport::ProbeSession::Options options;
        options.probe_path = KETU_PROBE_PATH;
        options.updater_path = updater_;
        options.identity = identity_;
        options.updater_log = log_;
        options.sensors = server_->baseUrl() + "/sa";
        options.answer_heartbeats = answer_heartbeats;
        options.started_after_register = started_after_register_;
        options.environment = {{"KETU_SETTINGS_FILE", settings_},
                               {"XDG_RUNTIME_DIR", runtime_},
                               {"XDG_DATA_HOME", data_home_}};
        if (tick_ms > 0) {
            options.environment["KETU_TEST_UPDATE_TICK_MS"] = std::to_string(tick_ms);
        }
        session_ = std::make_unique<testsupport::ProbeSession>();
        ASSERT_TRUE(session_->Start(options, kStart)) << session_->error();
        testsupport::ProbeLine registered;
        ASSERT_TRUE(session_->WaitForLine("registered ", kStart, &registered))
            << "KetuUpdate did not register; its log:\n"
            << ReadFileBytes(log_);
        EXPECT_EQ(registered.text, "registered " + std::to_string(session_->updater_pid()));
    }

    // The updater's log holds the text (its debug lines are on: the probe passes --debug).
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = kReply) {
        return WaitUntil([&] { return ReadFileBytes(log_).find(text) != std::string::npos; },
                         timeout);
    }

    // Message 14, then the worker leaves (mode 0), says 16 and ends with 0.
    void ExitNow() {
        ASSERT_TRUE(session_->Command("exit"));
        EXPECT_TRUE(session_->WaitForLine("unregistered", kReply)) << ReadFileBytes(log_);
        EXPECT_EQ(session_->WaitForUpdaterExit(kReply), 0);
    }

    void ServeNote(const std::string& path, const std::string& body, int status = 200) {
        testsupport::Route route;
        route.status = status;
        route.body = body;
        route.headers = {{"Content-Type", "application/json"}};
        ASSERT_TRUE(server_->SetRoute(path, route));
    }

    void ServePackage(const std::string& path, const std::vector<ZipEntry>& entries) {
        const std::string zip_path = dir_.file("served.zip");
        ASSERT_TRUE(WriteZip(zip_path, entries));
        testsupport::Route route;
        route.body = ReadFileBytes(zip_path);
        route.headers = {{"Content-Type", "application/zip"}};
        ASSERT_TRUE(server_->SetRoute(path, route));
        fs::remove(zip_path);
    }

    // Check, then download, then the one result record: its text.
    std::string CheckAndDownload(const std::string& note_body) {
        ServeNote("/note", note_body);
        if (!session_->Command("check " + server_->baseUrl() + "/note")) {
            return "check failed: " + session_->error();
        }
        if (!session_->WaitForLine("note ", kReply)) {
            return "no note; log:\n" + ReadFileBytes(log_);
        }
        if (!session_->Command("download")) {
            return "download failed: " + session_->error();
        }
        testsupport::ProbeLine result;
        if (!session_->WaitForLine("result ", kTransfer, &result)) {
            return "no result; log:\n" + ReadFileBytes(log_);
        }
        return result.text;
    }

    std::string DownloadFolder() const { return data_home_ + "/KetuUpdate/download"; }
    std::string DownloadPath(const std::string& name) const {
        return DownloadFolder() + "/Default/" + name;
    }

    testsupport::RuntimeEnvironment dir_;
    std::string program_dir_;
    std::string updater_;
    std::string settings_;
    std::string runtime_;
    std::string log_;
    std::string data_home_;
    std::string identity_;
    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<testsupport::ProbeSession> session_;
    bool started_after_register_ = false;
};

TEST_F(UpdateE2ETest, TestRecordsCountAndMisfitRecordsAreDropped) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_TRUE(session_->Command("test"));
    testsupport::ProbeLine reply;
    ASSERT_TRUE(session_->WaitForLine("test ", kReply, &reply));
    EXPECT_EQ(reply.text, "test this is fake response index: 0");

    // Each of these would be a test request if the updater took it.
    ASSERT_TRUE(session_->Command("raw 1043 updater self 1 0"));
    ASSERT_TRUE(session_->Command("raw 1044 1 self 1 0"));
    ASSERT_TRUE(session_->Command("raw 1044 updater 1 1 0"));
    // A record larger than the queue's 1044 bytes never gets onto the queue.
    EXPECT_FALSE(session_->Command("raw 1045 updater self 1 0"));
    EXPECT_NE(session_->error().find("queue-error"), std::string::npos) << session_->error();

    ASSERT_TRUE(session_->Command("test"));
    ASSERT_TRUE(session_->WaitForLine("test ", kReply, &reply));
    EXPECT_EQ(reply.text, "test this is fake response index: 1");
    const std::string log = ReadFileBytes(log_);
    EXPECT_NE(log.find("message size error"), std::string::npos) << log;
    EXPECT_NE(log.find("message is not for this process"), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(ExitNow());
    EXPECT_EQ(session_->LinesWithPrefix("test ").size(), 2u);
}

// On a busy machine the updater may register before the probe has printed its "started" line;
// the session must still see the registration.
TEST_F(UpdateE2ETest, RegistrationBeforeTheStartedLineIsSeen) {
    started_after_register_ = true;
    ASSERT_NO_FATAL_FAILURE(StartSession());
    const std::vector<testsupport::ProbeLine> lines = session_->history();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0u, lines.front().text.rfind("registered ", 0)) << lines.front().text;
    ASSERT_TRUE(session_->Command("test"));
    EXPECT_TRUE(session_->WaitForLine("test this is fake response index: 0", kReply));
    ASSERT_NO_FATAL_FAILURE(ExitNow());
}

TEST_F(UpdateE2ETest, ReleaseNotesAreForwardedOnlyWhenValid) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    const std::string base = server_->baseUrl();
    const std::string null_data = "{\"status\":\"1\",\"data\":null}";
    const std::string long_note =
        ReleaseNote("3.0.0", "background", base + "/pkg/big.zip", std::string(1500, 'c'));
    const std::string valid = ReleaseNote("2.0.0", "background", base + "/pkg/app-2.0.zip");
    ServeNote("/note/status2", "{\"status\":\"2\",\"data\":null}");
    ServeNote("/note/nozip", ReleaseNote("2.0.0", "background", base + "/pkg/app-2.0.tar"));
    ServeNote("/note/null", null_data);
    ServeNote("/note/long", long_note);
    ServeNote("/note/notjson", "<html>not a note</html>");
    ServeNote("/note/gone", valid, 404);
    ServeNote("/note/valid", valid);

    // The check tasks run one after another: once the last note is here, every earlier check
    // has finished, so a missing note means the updater sent none.
    for (const char* path : {"/note/status2", "/note/nozip", "/note/null", "/note/long",
                             "/note/notjson", "/note/gone", "/note/valid"}) {
        ASSERT_TRUE(session_->Command("check " + base + path)) << path;
    }
    std::vector<testsupport::ProbeLine> notes;
    ASSERT_TRUE(WaitUntil(
        [&] {
            session_->WaitForLine("note ", 100ms);
            notes = session_->LinesWithPrefix("note ");
            return notes.size() >= 3;
        },
        kReply))
        << ReadFileBytes(log_);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].text, "note " + null_data);
    EXPECT_EQ(notes[1].text, "note " + long_note.substr(0, 1023));
    EXPECT_EQ(notes[2].text, "note " + valid);
    size_t note_requests = 0;
    for (const testsupport::RecordedRequest& request : server_->Requests()) {
        note_requests += request.path.compare(0, 6, "/note/") == 0 ? 1 : 0;
    }
    EXPECT_EQ(note_requests, 7u);
    const std::string log = ReadFileBytes(log_);
    EXPECT_NE(log.find("release note parse error"), std::string::npos) << log;
    EXPECT_NE(log.find("http error"), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(ExitNow());
    EXPECT_EQ(session_->LinesWithPrefix("note ").size(), 3u);
}

TEST_F(UpdateE2ETest, DownloadReportsProgressAndExactlyOneResult) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    // Nothing checked yet: the download is refused with one result.
    ASSERT_TRUE(session_->Command("download"));
    testsupport::ProbeLine refused;
    ASSERT_TRUE(session_->WaitForLine("result ", kReply, &refused));
    EXPECT_EQ(refused.text, "result {\"result\":\"FAILED\",\"msg\":\"ckresult_.url empty\"}");

    // About five seconds of transfer: progress is reported every two seconds.
    const long long size = 1500 * 1024;
    ASSERT_TRUE(server_->SetGeneratedFile("/pkg/app-2.0.zip", size, 300 * 1024));
    const std::string result = CheckAndDownload(
        ReleaseNote("2.0.0", "background", server_->baseUrl() + "/pkg/app-2.0.zip"));
    // The whole file arrived, but the pattern is no ZIP file: no package, and nothing is kept.
    // (Real packages are fetched whole by the install tests below.)
    const std::string target = DownloadPath("app-2.0.zip");
    EXPECT_EQ(result,
              "result {\"result\":\"FAILED\",\"msg\":\"package is no complete ZIP file: Not a "
              "zip archive\"}");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target + ".downloading"));
    ASSERT_NO_FATAL_FAILURE(ExitNow());

    // Everything the updater sent is in before its "unregistered".
    std::vector<Progress> progress;
    for (const testsupport::ProbeLine& line : session_->LinesWithPrefix("progress ")) {
        Progress p;
        ASSERT_TRUE(ParseProgress(line, &p)) << line.text;
        progress.push_back(p);
    }
    // libcurl's total is 0 until the headers are in, the file's size afterwards.
    size_t sized = 0;
    for (size_t i = 0; i < progress.size(); ++i) {
        if (progress[i].total != 0) {
            EXPECT_EQ(progress[i].total, static_cast<unsigned long long>(size)) << i;
            ++sized;
        }
        EXPECT_LE(progress[i].now, static_cast<unsigned long long>(size)) << i;
        if (i > 0) {
            EXPECT_GE(progress[i].now, progress[i - 1].now) << i;
        }
    }
    EXPECT_GE(sized, 1u);
    EXPECT_EQ(session_->LinesWithPrefix("result ").size(), 2u);  // the refusal and the outcome
}

TEST_F(UpdateE2ETest, SpeedLimitSlowsTheTransferAndStopCancelsIt) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    // Paced at 4 MB/s: far more than the limit set below.
    const long long size = 200LL * 1024 * 1024;
    ASSERT_TRUE(server_->SetGeneratedFile("/pkg/big.zip", size, 4 * 1024 * 1024));
    ServeNote("/note", ReleaseNote("4.0.0", "background", server_->baseUrl() + "/pkg/big.zip"));
    ASSERT_TRUE(session_->Command("check " + server_->baseUrl() + "/note"));
    ASSERT_TRUE(session_->WaitForLine("note ", kReply));
    ASSERT_TRUE(session_->Command("download"));

    testsupport::ProbeLine line;
    Progress first, before, after;
    ASSERT_TRUE(session_->WaitForLine("progress ", kReply, &line)) << ReadFileBytes(log_);
    ASSERT_TRUE(ParseProgress(line, &first));
    ASSERT_TRUE(session_->WaitForLine("progress ", kReply, &line));
    ASSERT_TRUE(ParseProgress(line, &before));
    const double unlimited =
        static_cast<double>(before.now - first.now) / Seconds(before.at - first.at);

    ASSERT_TRUE(session_->Command("limit 65536"));
    ASSERT_TRUE(WaitForLog("limit speed 65536"));
    // Let the limit take hold for one report, then measure over the next two.
    ASSERT_TRUE(session_->WaitForLine("progress ", kReply, &line));
    ASSERT_TRUE(ParseProgress(line, &before));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(session_->WaitForLine("progress ", kReply, &line));
    }
    ASSERT_TRUE(ParseProgress(line, &after));
    const double limited =
        static_cast<double>(after.now - before.now) / Seconds(after.at - before.at);
    std::cout << "[ figures  ] before the limit " << unlimited
              << " B/s, limited to 65536: " << limited << " B/s\n";
    EXPECT_GT(unlimited, 1024.0 * 1024) << "the paced transfer itself was slow";
    EXPECT_LT(limited, unlimited / 4) << "limited " << limited << " B/s, before " << unlimited;
    EXPECT_LT(limited, 4 * 65536.0) << limited;
    EXPECT_LT(after.now, after.total);

    ASSERT_TRUE(session_->Command("stop"));
    ASSERT_TRUE(session_->WaitForLine("result ", kReply, &line)) << ReadFileBytes(log_);
    EXPECT_TRUE(StartsWith(line.text, "result {\"result\":\"CANCEL\",\"msg\":")) << line.text;
    ASSERT_NO_FATAL_FAILURE(ExitNow());
    EXPECT_EQ(session_->LinesWithPrefix("result ").size(), 1u);
}

// The package's own installer (a script standing as "setup.exe") runs and the client is asked
// to make way.
TEST_F(UpdateE2ETest, InstallerStrategiesStartThePackagesInstaller) {
    for (const std::string strategy : {"RECOMMEND", "FORCE"}) {
        SCOPED_TRACE(strategy);
        const std::string marker = dir_.file("installer-ran-" + strategy);
        const std::string app_dir = dir_.file("app-" + strategy);
        fs::create_directories(app_dir);
        ServePackage("/pkg/setup-" + strategy + ".zip",
                     {{"setup.exe", "#!/bin/sh\necho ran > '" + marker + "'\n", 0755}});
        ASSERT_NO_FATAL_FAILURE(StartSession());
        const std::string result = CheckAndDownload(ReleaseNote(
            "5.0." + strategy, strategy, server_->baseUrl() + "/pkg/setup-" + strategy + ".zip"));
        ASSERT_TRUE(StartsWith(result, "result {\"result\":\"SUCCESS\",")) << result;
        ASSERT_TRUE(session_->Command("install " + app_dir));
        EXPECT_TRUE(session_->WaitForLine("exit-request", kReply)) << ReadFileBytes(log_);
        EXPECT_TRUE(WaitUntil([&] { return testsupport::FileExists(marker); }, kReply))
            << ReadFileBytes(log_);
        EXPECT_EQ(ReadFileBytes(marker), "ran\n");
        ASSERT_NO_FATAL_FAILURE(ExitNow());
        session_.reset();
    }
}

TEST_F(UpdateE2ETest, ForcePackageWithoutAnInstallerIsRefused) {
    const std::string app_dir = dir_.file("app");
    fs::create_directories(app_dir);
    ServePackage("/pkg/folder.zip", {{"setup/", "", 0755}, {"setup/readme.txt", "x", 0644}});
    ASSERT_NO_FATAL_FAILURE(StartSession());
    const std::string result =
        CheckAndDownload(ReleaseNote("6.0.0", "FORCE", server_->baseUrl() + "/pkg/folder.zip"));
    ASSERT_TRUE(StartsWith(result, "result {\"result\":\"SUCCESS\",")) << result;
    ASSERT_TRUE(session_->Command("install " + app_dir));
    EXPECT_TRUE(WaitForLog("Install end: 9")) << ReadFileBytes(log_);
    // An install folder that does not exist is refused before any task runs.
    ASSERT_TRUE(session_->Command("install " + dir_.file("no-such-app")));
    EXPECT_TRUE(WaitForLog("install path not exist")) << ReadFileBytes(log_);
    ASSERT_NO_FATAL_FAILURE(ExitNow());
    EXPECT_TRUE(session_->LinesWithPrefix("exit-request").empty());
}

class BackgroundInstallTest : public UpdateE2ETest {
protected:
    void MakeApp() {
        app_dir_ = dir_.file("KetuLumaro");
        fs::create_directories(app_dir_ + "/res");
        dir_.write("KetuLumaro/a.txt", "v1");
        dir_.write("KetuLumaro/old.txt", "old");
        dir_.write("KetuLumaro/res/keep.txt", "keep");
    }
    // Check, download and install; the copy is staged beside the application.
    void Stage(const std::string& title, const std::vector<ZipEntry>& package) {
        ServePackage("/pkg/" + title + ".zip", package);
        ASSERT_NO_FATAL_FAILURE(StartSession());
        const std::string result = CheckAndDownload(
            ReleaseNote(title, "background", server_->baseUrl() + "/pkg/" + title + ".zip"));
        ASSERT_EQ(result, "result {\"result\":\"SUCCESS\",\"msg\":\"" +
                              DownloadPath(title + ".zip") + "\"}");
        ASSERT_TRUE(session_->Command("install " + app_dir_));
        ASSERT_TRUE(WaitForLog("Install end: 12")) << ReadFileBytes(log_);
        EXPECT_EQ(ReadFileBytes(app_dir_ + "-temp/a.txt"), "v2");
        EXPECT_EQ(ReadFileBytes(app_dir_ + "/a.txt"), "v1") << "nothing swapped yet";
        // The same version once more is refused while its staged copy waits.
        ASSERT_TRUE(session_->Command("install " + app_dir_));
        EXPECT_TRUE(WaitForLog("install success wait exit 1")) << ReadFileBytes(log_);
        // The client says it exits: the updater waits for it to end, then swaps.
        ASSERT_TRUE(session_->Command("exit"));
        ASSERT_TRUE(WaitForLog("ExitWithWork")) << ReadFileBytes(log_);
        EXPECT_TRUE(session_->UpdaterAlive());
    }
    void ExpectSwapped() {
        EXPECT_EQ(session_->WaitForUpdaterExit(kTransfer), 0) << ReadFileBytes(log_);
        EXPECT_EQ(ReadFileBytes(app_dir_ + "/a.txt"), "v2") << ReadFileBytes(log_);
        EXPECT_EQ(ReadFileBytes(app_dir_ + "/new.txt"), "new");
        EXPECT_FALSE(fs::exists(app_dir_ + "-temp"));
        EXPECT_FALSE(fs::exists(app_dir_ + "-backup"));
        // The downloaded package is cleared once the swap succeeded.
        EXPECT_TRUE(fs::is_empty(DownloadFolder()));
    }
    std::string app_dir_;
};

TEST_F(BackgroundInstallTest, CompletePackageIsSwappedInAfterTheClientEnds) {
    MakeApp();
    ASSERT_NO_FATAL_FAILURE(Stage("7.0.0", {{"KetuLumaro/", "", 0755},
                                            {"KetuLumaro/a.txt", "v2", 0644},
                                            {"KetuLumaro/new.txt", "new", 0644},
                                            {"KetuLumaro/bin/", "", 0755},
                                            {"KetuLumaro/bin/run.sh", "#!/bin/sh\n", 0755}}));
    EXPECT_EQ(session_->Quit(kReply), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectSwapped());
    // A complete package replaces the application: the old files are gone.
    EXPECT_FALSE(fs::exists(app_dir_ + "/old.txt"));
    EXPECT_FALSE(fs::exists(app_dir_ + "/res/keep.txt"));
    struct stat st {};
    ASSERT_EQ(stat((app_dir_ + "/bin/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(BackgroundInstallTest, OverlayPackageIsSwappedInAfterTheClientIsKilled) {
    MakeApp();
    ASSERT_NO_FATAL_FAILURE(Stage("7.1.0", {{"a.txt", "v2", 0644}, {"new.txt", "new", 0644}}));
    // A client that dies in exit mode 2 ends the updater's wait at its next tick.
    session_->KillProbe();
    ASSERT_NO_FATAL_FAILURE(ExpectSwapped());
    // Loose files go over a copy of the application: the rest stays.
    EXPECT_EQ(ReadFileBytes(app_dir_ + "/old.txt"), "old");
    EXPECT_EQ(ReadFileBytes(app_dir_ + "/res/keep.txt"), "keep");
}

// With the worker's tick shortened to 100 ms the silence schedule runs ten times faster:
// heartbeats after 8, 13, 18 ... ticks of silence, give-up beyond 60.
TEST_F(UpdateE2ETest, SilentClientGetsHeartBeatsThenIsGivenUp) {
    ASSERT_NO_FATAL_FAILURE(StartSession(/*answer_heartbeats=*/false, /*tick_ms=*/100));
    ASSERT_TRUE(session_->Command("test"));
    testsupport::ProbeLine contact;
    ASSERT_TRUE(session_->WaitForLine("test ", kReply, &contact));
    testsupport::ProbeLine gone;
    ASSERT_TRUE(session_->WaitForLine("unregistered", 60s, &gone)) << ReadFileBytes(log_);
    EXPECT_EQ(session_->WaitForUpdaterExit(kReply), 0);

    const std::vector<testsupport::ProbeLine> beats = session_->LinesWithPrefix("heartbeat");
    const double silence = Seconds(gone.at - contact.at);
    std::cout << "[ figures  ] 100 ms ticks: " << beats.size() << " heartbeats, given up after "
              << silence << " s of silence\n";
    EXPECT_GE(silence, 5.5) << "given up before 60 ticks of silence";
    EXPECT_LT(silence, 30.0);
    // 8, 13, ..., 58 ticks: 11 heartbeats; a slow machine stretches ticks, never adds any.
    EXPECT_GE(beats.size(), 9u);
    EXPECT_LE(beats.size(), 12u);
    ASSERT_GE(beats.size(), 2u);
    const double first = Seconds(beats.front().at - contact.at);
    EXPECT_GT(first, 0.5);
    EXPECT_LT(first, 3.0);
    const double mean_gap =
        Seconds(beats.back().at - beats.front().at) / static_cast<double>(beats.size() - 1);
    EXPECT_GT(mean_gap, 0.35);
    EXPECT_LT(mean_gap, 1.5);
}

TEST_F(UpdateE2ETest, AnsweredHeartBeatsKeepTheUpdaterServing) {
    ASSERT_NO_FATAL_FAILURE(StartSession(/*answer_heartbeats=*/true, /*tick_ms=*/100));
    testsupport::ProbeLine beat;
    ASSERT_TRUE(session_->WaitForLine("heartbeat", kReply, &beat));
    const auto started = beat.at;
    // Well past the 60 ticks after which a silent client is given up.
    while (Seconds(beat.at - started) < 9.0) {
        ASSERT_TRUE(session_->WaitForLine("heartbeat", kReply, &beat)) << ReadFileBytes(log_);
        ASSERT_TRUE(session_->UpdaterAlive());
    }
    EXPECT_TRUE(session_->LinesWithPrefix("unregistered").empty());
    ASSERT_TRUE(session_->Command("test"));
    EXPECT_TRUE(session_->WaitForLine("test this is fake response index: 0", kReply));
    ASSERT_NO_FATAL_FAILURE(ExitNow());
}

// The product's schedule, in real time: heartbeats at about 8, 13 and 18 s of silence.
TEST_F(UpdateE2ETest, HeartBeatsAtTheProductsSchedule) {
    ASSERT_NO_FATAL_FAILURE(StartSession(/*answer_heartbeats=*/false));
    ASSERT_TRUE(session_->Command("test"));
    testsupport::ProbeLine contact;
    ASSERT_TRUE(session_->WaitForLine("test ", kReply, &contact));
    std::vector<testsupport::ProbeLine> beats(3);
    for (testsupport::ProbeLine& beat : beats) {
        ASSERT_TRUE(session_->WaitForLine("heartbeat", 30s, &beat)) << ReadFileBytes(log_);
    }
    const double first = Seconds(beats[0].at - contact.at);
    std::cout << "[ figures  ] heartbeats after " << first << ", "
              << Seconds(beats[1].at - contact.at) << ", " << Seconds(beats[2].at - contact.at)
              << " s of silence\n";
    EXPECT_GT(first, 6.0);
    EXPECT_LT(first, 12.0);
    for (size_t i = 1; i < beats.size(); ++i) {
        const double gap = Seconds(beats[i].at - beats[i - 1].at);
        EXPECT_GT(gap, 3.5) << i;
        EXPECT_LT(gap, 8.0) << i;
    }
    ASSERT_NO_FATAL_FAILURE(ExitNow());
}

}  // namespace
