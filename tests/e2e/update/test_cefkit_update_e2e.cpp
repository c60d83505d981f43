// The update messages of libCefKit against a real KetuUpdate that the library starts: a stand-in
// client (cefkit_update_client) posts 2 to 6 and prints the 7 to 11 it gets; the release note
// and the packages come from a local HTTP server.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package_zip.h"
#include "probe_session.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFileBytes;

namespace {

constexpr auto kLine = 90s;  // a message that needs the updater (start, check, transfer)

// The texts go into the JSON as they are, without escaping, so they must hold no quotes,
// backslashes or line breaks.
std::string Note(const std::string& title, const std::string& type, const std::string& url,
                 const std::string& content = "what is new") {
    return "{\"status\":\"1\",\"data\":{\"title\":\"" + title + "\",\"content\":\"" + content +
           "\",\"updateType\":\"" + type + "\",\"url\":\"" + url + "\"}}";
}

// The KetuUpdate serving the client of that pid (its identity names the client).
pid_t FindUpdater(pid_t client) {
    const std::string identity =
        "--identity=KetuLumaro_" + std::to_string(getuid()) + "_" + std::to_string(client);
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::string cmdline = ReadFileBytes("/proc/" + std::string(entry->d_name) + "/cmdline");
        // The arguments in cmdline each end in a null byte. Turned into spaces, they let the
        // search below ask for a space after the identity, so that client 123 is not taken for
        // 1234.
        for (char& c : cmdline) c = c == '\0' ? ' ' : c;
        if (cmdline.find(identity + " ") != std::string::npos) found = pid;
    }
    closedir(proc);
    return found;
}

// Gives each test its own folder with a copy of the updater, an application folder and a local
// server. A test sets up the note and perhaps a package, has Run play the client's steps, then
// checks the collected messages, the updater's log and the files. ExpectUpdaterGone comes before
// the checks that depend on the updater's last work, because the updater may outlive the client.
class CefKitUpdateTest : public ::testing::Test {
protected:
    // When the client ends, the updater it started passes to this process, which lets TearDown
    // reap it.
    static void SetUpTestSuite() { testsupport::BecomeSubreaper(); }

    void SetUp() override {
        // The updater works in its own folder: a copy per test.
        const std::string bin = dir_.file("bin");
        fs::create_directories(bin);
        updater_ = bin + "/KetuUpdate";
        fs::copy_file(KETU_UPDATE_PATH, updater_);
        data_ = dir_.file("data");
        fs::create_directories(data_);
        app_ = dir_.file("KetuLumaro");
        fs::create_directories(app_);
        dir_.write("KetuLumaro/a.txt", "v1");
        server_ = testsupport::LocalHttpServer::Start();
        ASSERT_NE(server_, nullptr);
        testsupport::Route ok;
        ok.body = "ok";
        server_->SetRoute("/sa", ok);
    }

    void TearDown() override {
        // 0 means that no updater was seen; kill with pid 0 would signal this test's whole process
        // group. The waitpid below does not block, so a slow exit cannot hold up the test.
        if (updater_pid_ > 0 && !testsupport::ProcessGone(updater_pid_))
            kill(updater_pid_, SIGKILL);
        if (updater_pid_ > 0) waitpid(updater_pid_, nullptr, WNOHANG);
    }

    // The version here, 1.0.0, is the one the notes are measured against: a note with 1.0.0 brings
    // message 8, one with 2.0.0 brings message 7.
    std::string Settings(const std::string& updaterPath) const {
        return "version=1.0.0\nupdate.note_url=" + server_->baseUrl() + "/note\n" +
               "update.updater_path=" + updaterPath + "\nupdate.sensors_url=" + server_->baseUrl() +
               "/sa\nupdate.install_dir=" + app_ +
               "\nupdate.debug=true\nupdate.updater_log=" + dir_.file("updater.log") + "\n";
    }

    void ServeNote(const std::string& body) {
        testsupport::Route route;
        route.body = body;
        route.headers = {{"Content-Type", "application/json"}};
        ASSERT_TRUE(server_->SetRoute("/note", route));
    }

    void ServePackage(const std::string& path, const std::vector<testsupport::ZipEntry>& entries) {
        const std::string zip = dir_.file("served.zip");
        ASSERT_TRUE(testsupport::WriteZip(zip, entries));
        testsupport::Route route;
        route.body = ReadFileBytes(zip);
        route.headers = {{"Content-Type", "application/zip"}};
        ASSERT_TRUE(server_->SetRoute(path, route));
    }

    // Runs the client with the steps until it printed "released" and ended; the messages it got
    // are in messages_ ("N DATA").
    void Run(const std::vector<std::string>& steps, const std::string& updaterPath = "") {
        const std::string settings =
            dir_.write("client.ini", Settings(updaterPath.empty() ? updater_ : updaterPath));
        // The client takes these from the environment it starts with, so they have to be set
        // before Start; they last until Run returns.
        testsupport::ScopedEnv tick("KETU_TEST_UPDATE_TICK_MS", std::string("50"));
        testsupport::ScopedEnv data("UPDATE_CLIENT_DATA_HOME", data_);
        testsupport::ScopedEnv runtime("UPDATE_CLIENT_RUNTIME_DIR", dir_.runtimeDir());
        std::vector<std::string> argv = {KETU_UPDATE_CLIENT_PATH, settings, log()};
        argv.insert(argv.end(), steps.begin(), steps.end());
        testsupport::ChildProcess client;
        ASSERT_TRUE(client.Start(argv));
        std::string line;
        bool released = false;
        while (client.ReadLine(line, kLine)) {
            // The client prints its pid before it runs the first step, so client_pid_ is known
            // when the first answer arrives.
            if (line.rfind("pid ", 0) == 0) client_pid_ = std::atoi(line.c_str() + 4);
            if (line.rfind("msg ", 0) == 0) {
                messages_.push_back(line.substr(4));
                // Looked up while the client still runs, since after the release the updater may
                // have left. The pid is kept for the later checks; a 0 is tried again at the next
                // message.
                if (updater_pid_ == 0) updater_pid_ = FindUpdater(client_pid_);
            }
            if (line == "released") released = true;
        }
        EXPECT_TRUE(released) << "client log:\n" << ReadFileBytes(log());
        EXPECT_EQ(client.Wait(kLine), 0) << ReadFileBytes(log());
    }

    // The updater leaves once the client has gone.
    void ExpectUpdaterGone() {
        // Without a pid there is nothing to watch. A failed ASSERT leaves only this method, so
        // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test too.
        ASSERT_GT(updater_pid_, 0);
        EXPECT_TRUE(
            testsupport::WaitUntil([&] { return testsupport::ProcessGone(updater_pid_); }, kLine))
            << ReadFileBytes(dir_.file("updater.log"));
    }

    std::vector<std::string> Of(int type) const {
        std::vector<std::string> out;
        // The space ends the number, so type 1 would not match "10 ...". A message without data is
        // "8 " and yields an empty string.
        const std::string prefix = std::to_string(type) + " ";
        for (const auto& m : messages_) {
            if (m.rfind(prefix, 0) == 0) out.push_back(m.substr(prefix.size()));
        }
        return out;
    }

    std::string log() const { return dir_.file("client.log"); }

    testsupport::RuntimeEnvironment dir_;
    std::string updater_, data_, app_;
    std::unique_ptr<testsupport::LocalHttpServer> server_;
    // Run appends to this and sets updater_pid_ only while it is 0, so a test that starts several
    // clients resets both in between.
    std::vector<std::string> messages_;
    pid_t client_pid_ = 0;
    pid_t updater_pid_ = 0;
};

TEST_F(CefKitUpdateTest, SameVersionIsTheLatestAndTheUpdaterLeavesWithTheClient) {
    ServeNote(Note("1.0.0", "FORCE", server_->baseUrl() + "/pkg/app.zip"));
    Run({"post:2", "await:8", "release"});
    EXPECT_EQ(Of(8), std::vector<std::string>{""});
    EXPECT_TRUE(Of(7).empty());
    ASSERT_NO_FATAL_FAILURE(ExpectUpdaterGone());
    EXPECT_NE(ReadFileBytes(dir_.file("updater.log")).find("ExitNow"), std::string::npos);
}

TEST_F(CefKitUpdateTest, OffersCarryStrategyVersionAndNotes) {
    for (const std::string strategy : {"FORCE", "RECOMMEND"}) {
        SCOPED_TRACE(strategy);
        messages_.clear();
        updater_pid_ = 0;
        ServeNote(Note("2.0.0", strategy, server_->baseUrl() + "/pkg/app.zip", "line one"));
        Run({"post:2", "await:7", "release"});
        EXPECT_EQ(Of(7), std::vector<std::string>{"{\"notes\":\"line one\",\"strategy\":\"" +
                                                  strategy + "\",\"version\":\"2.0.0\"}"});
        ASSERT_NO_FATAL_FAILURE(ExpectUpdaterGone());
    }
}

TEST_F(CefKitUpdateTest, AcceptedDownloadReportsProgressAndStagesThePackage) {
    ServePackage("/pkg/app-2.0.zip", {{"a.txt", std::string(300000, 'x'), 0644}});
    ServeNote(Note("2.0.0", "RECOMMEND", server_->baseUrl() + "/pkg/app-2.0.zip"));
    Run({"post:2", "await:7", "post:3", "await:10", "release"});
    const std::vector<std::string> progress = Of(9);
    ASSERT_FALSE(progress.empty());
    // The expected total is the size of the archive, not of its content: 300000 equal characters
    // compress to far less.
    const std::string size = std::to_string(ReadFileBytes(dir_.file("served.zip")).size());
    // The speed varies from run to run, so only the text before and after it is compared; now
    // equal to total shows that the last report came at the end.
    EXPECT_EQ(progress.back().find("{\"now\":\"" + size + "\",\"speed\":\""), 0u)
        << progress.back();
    EXPECT_NE(progress.back().find("\"total\":\"" + size + "\"}"), std::string::npos);
    // The file name is the last part of the package's URL, and the folder lies under the data
    // folder that Run passed to the client.
    const std::string staged = data_ + "/KetuUpdate/download/Default/app-2.0.zip";
    EXPECT_EQ(Of(10),
              std::vector<std::string>{"{\"msg\":\"" + staged + "\",\"result\":\"SUCCESS\"}"});
    EXPECT_EQ(ReadFileBytes(staged), ReadFileBytes(dir_.file("served.zip")));
    ASSERT_NO_FATAL_FAILURE(ExpectUpdaterGone());
}

TEST_F(CefKitUpdateTest, StopEndsTheDownloadAndAFailedOneSaysFailed) {
    struct Case {
        std::string package;
        std::vector<std::string> steps;
        std::string result;
    };
    // 50LL << 20 is 52428800 bytes, 50 MiB. The case waits for a first progress message (9) before
    // it posts the 4, so the stop meets a download already under way.
    server_->SetGeneratedFile("/pkg/slow.zip", 50LL << 20, 256 << 10);
    const std::vector<Case> cases = {
        {"/pkg/slow.zip",
         {"post:2", "await:7", "post:3", "await:9", "post:4", "await:10", "release"},
         "CANCEL"},
        {"/pkg/missing.zip", {"post:2", "await:7", "post:3", "await:10", "release"}, "FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        messages_.clear();
        updater_pid_ = 0;
        ServeNote(Note("3.0.0", "RECOMMEND", server_->baseUrl() + c.package));
        Run(c.steps);
        const std::vector<std::string> results = Of(10);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_NE(results[0].find("\"result\":\"" + c.result + "\""), std::string::npos)
            << results[0];
        ASSERT_NO_FATAL_FAILURE(ExpectUpdaterGone());
    }
}

TEST_F(CefKitUpdateTest, BackgroundOfferDownloadsAndInstallsAtTheExit) {
    ServePackage("/pkg/app-4.0.zip", {{"a.txt", "v2", 0644}, {"new.txt", "new", 0644}});
    ServeNote(Note("4.0.0", "background", server_->baseUrl() + "/pkg/app-4.0.zip"));
    // The client does not show a background offer: it declines (6) at once. It leaves once the
    // copy is staged beside the application.
    Run({"post:2", "await:7", "post:6", "await:10",
         "file:" + dir_.file("updater.log") + "|Install end: 12", "release"});
    ASSERT_EQ(Of(10).size(), 1u);
    EXPECT_NE(Of(10)[0].find("SUCCESS"), std::string::npos) << Of(10)[0];
    // The files are put in place while the updater exits, so they may be read only after it has
    // gone.
    ASSERT_NO_FATAL_FAILURE(ExpectUpdaterGone());
    const std::string updaterLog = ReadFileBytes(dir_.file("updater.log"));
    EXPECT_NE(updaterLog.find("ExitWithWork"), std::string::npos) << updaterLog;
    EXPECT_EQ(ReadFileBytes(app_ + "/a.txt"), "v2") << updaterLog;
    EXPECT_EQ(ReadFileBytes(app_ + "/new.txt"), "new");
    EXPECT_FALSE(fs::exists(app_ + "-temp"));
}

// The updater gives a silent client up after 60 ticks; the library answers its heartbeats, so
// a second check long after the first is still served.
TEST_F(CefKitUpdateTest, HeartBeatsAreAnsweredThroughALongSilence) {
    ServeNote(Note("1.0.0", "FORCE", server_->baseUrl() + "/pkg/app.zip"));
    // At the tick of 50 ms set in Run, 60 ticks are 3 s and the idle time of 5000 ms is 100 ticks,
    // well past the limit. The first await takes its 8 off the queue, so the second needs a new
    // one.
    Run({"post:2", "await:8", "idle:5000", "post:2", "await:8", "release"});
    EXPECT_EQ(Of(8).size(), 2u);
    const std::string log = ReadFileBytes(dir_.file("updater.log"));
    EXPECT_NE(log.find("send heart beat"), std::string::npos) << log;
    EXPECT_NE(log.find("heart beat from"), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(ExpectUpdaterGone());
}

TEST_F(CefKitUpdateTest, MissingUpdaterIsLoggedAndTheClientRunsOn) {
    // No step awaits a message: none comes without an updater, and the client would wait until Run
    // gave up. The proof is in the client's log instead.
    Run({"post:3", "post:2", "post:3", "post:5", "release"}, dir_.file("bin/NoSuchUpdate"));
    EXPECT_TRUE(messages_.empty());
    // this-> is needed because the local log hides the method of that name.
    const std::string log = ReadFileBytes(this->log());
    EXPECT_NE(log.find("update: no updater; message 3 dropped"), std::string::npos) << log;
    EXPECT_NE(log.find("KetuUpdate not started"), std::string::npos) << log;
    EXPECT_NE(log.find("running without updates"), std::string::npos) << log;
}

}  // namespace
