// KetuUpdate itself, started in worker mode as the client application starts it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ketu/updatechannel/RecordQueue.h"
#include "ketu/updatechannel/UpdateChannel.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "worker_test_support.h"

using testsupport::ChildProcess;
using testsupport::QueueRecord;
using testsupport::TestClient;
namespace channel = ketu::updatechannel;

namespace {

const std::uint32_t kSelf = static_cast<std::uint32_t>(getpid());

// The bytes of a ZIP file holding these (name, content) entries, stored uncompressed so the
// package is as large as its content; empty when libzip failed.
std::string ZipBytes(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return std::string();
    for (const auto& e : entries) {
        zip_source_t* source = zip_source_buffer(archive, e.second.data(), e.second.size(), 0);
        const zip_int64_t index = zip_file_add(archive, e.first.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return std::string();
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) return std::string();
    return testsupport::ReadFileBytes(path);
}

std::string NoteFor(const std::string& url, const std::string& type) {
    return R"({"status":"1","data":{"title":"2.0","content":"new","updateType":")" + type +
           R"(","url":")" + url + R"("}})";
}

std::string Program() {
    const char* dir = std::getenv("KETU_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/bin/KetuUpdate";
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A short tick, so that the give-up is quick if the test fails half-way.
        setenv("KETU_TEST_UPDATE_TICK_MS", "50", 1);
        identity_ = "kuprog_" + std::to_string(getpid()) + "_" + std::to_string(counter_++);
        client_ = std::make_unique<TestClient>(identity_);
    }

    // Starts KetuUpdate with its standard error on the captured output.
    bool Start(ChildProcess& child, const std::string& extra = "") {
        const std::string line = Program() + " --app=pc_student --identity=" + identity_ +
                                 " --pid=" + std::to_string(kSelf) +
                                 " --mid=m1 --version=1.0.0 --sensors=http://127.0.0.1:9/sa " +
                                 extra + " 2>&1";
        return child.Start({"/bin/sh", "-c", "exec " + line});
    }

    void Send(int type) { client_->Send(channel::MakeRecord(updater_, kSelf, type)); }

    testsupport::RuntimeEnvironment root_;
    std::string identity_;
    std::unique_ptr<TestClient> client_;
    std::uint32_t updater_ = 0;
    static int counter_;
};

int ProgramTest::counter_ = 0;

TEST_F(ProgramTest, ServesTheClientUntilItExits) {
    ChildProcess child;
    ASSERT_TRUE(Start(child, "--debug=true"));
    QueueRecord ready;
    ASSERT_TRUE(client_->Receive(&ready));
    ASSERT_EQ(channel::msg::kRegister, ready.type);
    EXPECT_EQ(kSelf, ready.receiver);
    updater_ = ready.sender;
    EXPECT_EQ(static_cast<std::uint32_t>(child.pid()), updater_);

    Send(channel::msg::kTest);
    QueueRecord answer;
    ASSERT_TRUE(client_->Receive(&answer));
    EXPECT_EQ("this is fake response index: 0", answer.Text());

    // A second updater for the same client refuses to start and exits with 0.
    ChildProcess second;
    ASSERT_TRUE(Start(second));
    EXPECT_EQ(0, second.Wait(std::chrono::seconds(20)));

    Send(channel::msg::kExit);
    QueueRecord last;
    ASSERT_TRUE(client_->Receive(&last));
    EXPECT_EQ(channel::msg::kUnregister, last.type);
    EXPECT_EQ(0, child.Wait(std::chrono::seconds(20)));

    // Debug output is on: the command line and the steps were logged, the key's value not.
    std::string output;
    std::string line;
    bool sawCommandLine = false;
    while (child.ReadLine(line, std::chrono::seconds(2))) {
        sawCommandLine =
            sawCommandLine || line.find("--identity=" + identity_) != std::string::npos;
        output += line + "\n";
    }
    EXPECT_TRUE(sawCommandLine) << output;
    EXPECT_NE(std::string::npos, output.find("sensor log event: zu_log msg:ExitNow")) << output;
    EXPECT_TRUE(testsupport::FileExists(Program().substr(0, Program().rfind('/')) + "/log"));
}

TEST_F(ProgramTest, WithoutDebugOnlyErrorsAreWritten) {
    ChildProcess child;
    ASSERT_TRUE(Start(child, "--debug=TRUE --pid=0"));
    EXPECT_EQ(0, child.Wait(std::chrono::seconds(20)));
    std::string output;
    std::string line;
    while (child.ReadLine(line, std::chrono::seconds(2))) {
        output += line + "\n";
    }
    EXPECT_NE(std::string::npos, output.find("InitInstance Failed Exit!")) << output;
    EXPECT_EQ(std::string::npos, output.find("][0]")) << output;
    EXPECT_EQ(std::string::npos, output.find("][1]")) << output;
}

TEST_F(ProgramTest, ChecksAndDownloadsOverLoopback) {
    auto server = testsupport::LocalHttpServer::Start();
    ASSERT_TRUE(server);
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = testsupport::LocalHttpServer::GeneratedByte(static_cast<long long>(i));
    }
    const std::string package = ZipBytes(root_.file("app_2.zip"), {{"Ketu/data.bin", content}});
    ASSERT_FALSE(package.empty());
    testsupport::Route packageRoute;
    packageRoute.body = package;
    ASSERT_TRUE(server->SetRoute("/pkg/app_2.zip", packageRoute));
    const std::string note =
        NoteFor(server->baseUrl() + "/pkg/app_2.zip?auth_key=k1SECRET&v=2", "background");
    testsupport::Route route;
    route.body = note;
    ASSERT_TRUE(server->SetRoute("/note", route));

    ChildProcess child;
    ASSERT_TRUE(Start(child, "--debug=true"));
    QueueRecord r;
    ASSERT_TRUE(client_->Receive(&r));
    ASSERT_EQ(channel::msg::kRegister, r.type);
    updater_ = r.sender;

    QueueRecord check = channel::MakeRecord(updater_, kSelf, channel::msg::kCheckUpdate);
    check.SetString(server->baseUrl() + "/note");
    client_->Send(check);
    ASSERT_TRUE(client_->Receive(&r));
    ASSERT_EQ(channel::msg::kReleaseNote, r.type);
    EXPECT_EQ(note, r.Text()) << "the client gets the note as it came";

    Send(channel::msg::kDownload);
    int progress = 0;
    int results = 0;
    std::string result;
    while (results == 0 && client_->Receive(&r)) {
        if (r.type == channel::msg::kProgress) {
            ++progress;
        } else if (r.type == channel::msg::kResult) {
            ++results;
            result = r.Text();
        }
    }
    const std::string target = root_.file("data") + "/KetuUpdate/download/Default/app_2.zip";
    EXPECT_EQ(R"({"result":"SUCCESS","msg":")" + target + R"("})", result);
    EXPECT_GE(progress, 1);
    EXPECT_EQ(package, testsupport::ReadFileBytes(target));

    Send(channel::msg::kExit);
    while (client_->Receive(&r) && r.type != channel::msg::kUnregister) {
    }
    EXPECT_EQ(channel::msg::kUnregister, r.type);
    EXPECT_EQ(0, child.Wait(std::chrono::seconds(20)));

    // With debug output on, the note's body was logged, its signed query value masked.
    std::string output;
    std::string line;
    while (child.ReadLine(line, std::chrono::seconds(2))) {
        output += line + "\n";
    }
    EXPECT_NE(std::string::npos, output.find("/pkg/app_2.zip?auth_key=***&v=2")) << output;
    EXPECT_EQ(std::string::npos, output.find("k1SECRET")) << output;
}

// A package cut short passes HTTP as a whole reply but is no ZIP file: the download fails and
// nothing is kept. A whole package whose install fails is reported as a failed result.
TEST_F(ProgramTest, DamagedPackageFailsTheDownloadAndAFailedInstallIsReported) {
    auto server = testsupport::LocalHttpServer::Start();
    ASSERT_TRUE(server);
    const std::string package = ZipBytes(
        root_.file("two.zip"), {{"setup.exe", std::string(200000, 's')}, {"readme.txt", "r"}});
    ASSERT_FALSE(package.empty());
    testsupport::Route cut;
    cut.body = package.substr(0, package.size() / 2);
    ASSERT_TRUE(server->SetRoute("/pkg/cut.zip", cut));
    testsupport::Route whole;
    whole.body = package;
    ASSERT_TRUE(server->SetRoute("/pkg/two.zip", whole));
    for (const char* name : {"cut", "two"}) {
        testsupport::Route note;
        note.body = NoteFor(server->baseUrl() + "/pkg/" + name + ".zip", "FORCE");
        ASSERT_TRUE(server->SetRoute(std::string("/note-") + name, note));
    }

    ChildProcess child;
    ASSERT_TRUE(Start(child));
    QueueRecord r;
    ASSERT_TRUE(client_->Receive(&r));
    ASSERT_EQ(channel::msg::kRegister, r.type);
    updater_ = r.sender;
    const std::string folder = root_.file("data") + "/KetuUpdate/download/Default/";

    // Checks and downloads one package; the text of its result record.
    auto fetch = [&](const std::string& name) {
        QueueRecord check = channel::MakeRecord(updater_, kSelf, channel::msg::kCheckUpdate);
        check.SetString(server->baseUrl() + "/note-" + name);
        client_->Send(check);
        QueueRecord got;
        EXPECT_TRUE(client_->Receive(&got));
        EXPECT_EQ(channel::msg::kReleaseNote, got.type);
        Send(channel::msg::kDownload);
        while (client_->Receive(&got)) {
            if (got.type == channel::msg::kResult) return got.Text();
        }
        return std::string("no result");
    };

    const std::string damaged = fetch("cut");
    EXPECT_EQ(0u, damaged.find(R"({"result":"FAILED","msg":"package is no complete ZIP file)"))
        << damaged;
    EXPECT_FALSE(testsupport::FileExists(folder + "cut.zip"));

    EXPECT_EQ(R"({"result":"SUCCESS","msg":")" + folder + R"(two.zip"})", fetch("two"));
    const std::string app = root_.file("app");
    mkdir(app.c_str(), 0755);
    QueueRecord install = channel::MakeRecord(updater_, kSelf, channel::msg::kInstall);
    install.SetString(app);
    client_->Send(install);
    ASSERT_TRUE(client_->Receive(&r));
    EXPECT_EQ(channel::msg::kResult, r.type);
    EXPECT_EQ(R"({"result":"FAILED","msg":"install failed: 4"})", r.Text())
        << "two entries under FORCE";

    Send(channel::msg::kExit);
    while (client_->Receive(&r) && r.type != channel::msg::kUnregister) {
    }
    EXPECT_EQ(channel::msg::kUnregister, r.type);
    EXPECT_EQ(0, child.Wait(std::chrono::seconds(20)));
}

// A swap of the application folder cut short between its renames (application moved to the
// backup, staging not yet moved in) is finished when the updater starts next.
TEST_F(ProgramTest, StartFinishesASwapCutShortBetweenItsRenames) {
    const std::string app = root_.file("Ketu");
    ASSERT_EQ(0, mkdir(app.c_str(), 0755));
    ASSERT_EQ(0, mkdir((app + "-temp").c_str(), 0755));
    root_.write("Ketu-temp/KetuLumaro", "new program");
    ASSERT_EQ(0, mkdir((app + "-backup").c_str(), 0755));
    root_.write("Ketu-backup/KetuLumaro", "old program");
    ASSERT_EQ(0, rmdir(app.c_str()));
    mkdir(root_.file("data").c_str(), 0700);
    ASSERT_EQ(0, mkdir((root_.file("data") + "/KetuUpdate").c_str(), 0700));
    root_.write("data/KetuUpdate/swap-journal", app + "\n");

    // Started without a client: it recovers, then gives up serving.
    ChildProcess child;
    ASSERT_TRUE(Start(child, "--pid=0"));
    EXPECT_EQ(0, child.Wait(std::chrono::seconds(20)));
    EXPECT_EQ("new program", testsupport::ReadFileBytes(app + "/KetuLumaro"));
    EXPECT_FALSE(testsupport::FileExists(app + "-backup"));
    EXPECT_FALSE(testsupport::FileExists(app + "-temp"));
    EXPECT_EQ("", testsupport::ReadFileBytes(root_.file("data") + "/KetuUpdate/swap-journal"));
}

// The client as the application runs it (the channel library), sending tests from 16 threads
// while its receive thread reads the answers; killed at a chosen moment. Returns the pid of the
// updater it started, or -1.
pid_t StartSendingClient(ChildProcess& client, const std::string& identity,
                         const std::string& log) {
    int ready[2];
    if (pipe(ready) != 0) {
        return -1;
    }
    const bool forked = client.Fork([&] {
        close(ready[0]);
        channel::UpdateChannel updater(nullptr);
        channel::ChannelOptions options;
        options.updater_path = Program();
        options.identity = identity;
        options.mid = "m1";
        options.version = "1.0.0";
        options.sensors = "http://127.0.0.1:9/sa";
        options.debug = true;
        options.updater_log_path = log;
        if (updater.Start(options) != channel::ChannelResult::kOk ||
            !updater.WaitForRegistered(std::chrono::seconds(20))) {
            return 2;
        }
        std::vector<std::thread> senders;
        for (int t = 0; t < 16; ++t) {
            senders.emplace_back([&updater] {
                for (;;) {
                    updater.SendTest();
                }
            });
        }
        const pid_t pid = updater.updater_pid();
        if (write(ready[1], &pid, sizeof(pid)) != static_cast<ssize_t>(sizeof(pid))) {
            return 3;
        }
        for (;;) {
            pause();
        }
    });
    close(ready[1]);
    pid_t pid = -1;
    pollfd p{ready[0], POLLIN, 0};
    if (!forked || poll(&p, 1, 30000) != 1 ||
        read(ready[0], &pid, sizeof(pid)) != static_cast<ssize_t>(sizeof(pid))) {
        pid = -1;
    }
    close(ready[0]);
    return pid;
}

// Waits for a process that was handed to us as an orphan; its exit code, or -1 on time-out.
int WaitForOrphan(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (r < 0) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// A client killed inside a queue call leaves the queue's lock taken: the updater takes it over
// (or gives the call up), notices the client is gone, leaves and runs its exit work.
TEST_F(ProgramTest, LeavesAndRunsItsExitWorkWhenItsClientIsKilledInsideASend) {
    // The updater outlives the killed client: it is handed to us, so we can wait for it.
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    int trials = 0;
    int taken_over = 0;
    for (; trials < 200 && taken_over < 2; ++trials) {
        const std::string log = root_.file("updater_" + std::to_string(trials) + ".log");
        const std::string identity = identity_ + "_k" + std::to_string(trials);
        ChildProcess client;
        const pid_t updater = StartSendingClient(client, identity, log);
        ASSERT_GT(updater, 0) << testsupport::ReadFileBytes(log);
        // Where the kill lands among the sends is the point of the trial.
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 131 * (trials % 40)));
        client.Kill();
        client.Wait(std::chrono::seconds(10));
        ASSERT_EQ(0, WaitForOrphan(updater, std::chrono::seconds(30)))
            << "the updater did not leave after its client was killed (trial " << trials << ")\n"
            << testsupport::ReadFileBytes(log);
        const std::string output = testsupport::ReadFileBytes(log);
        EXPECT_NE(std::string::npos, output.find("sensor log event: zu_log msg:DoExitWork"))
            << output;
        if (output.find("queue lock of a dead holder taken over") != std::string::npos) {
            ++taken_over;
        }
        channel::RecordQueue::Remove(channel::UpdateChannel::SendQueueName(identity));
        channel::RecordQueue::Remove(channel::UpdateChannel::ReceiveQueueName(identity));
    }
    std::cout << "[ figures  ] " << taken_over << " of " << trials
              << " killed clients left a queue lock taken\n";
    EXPECT_EQ(2, taken_over) << "no kill landed inside a queue call in " << trials << " trials";
}

}  // namespace
