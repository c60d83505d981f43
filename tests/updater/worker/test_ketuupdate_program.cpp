// KetuUpdate itself, started in worker mode as the client application starts it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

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
        setenv("KETU_SETTINGS_FILE", root_.write("ketu.ini", "update.tick_ms=50\n").c_str(), 1);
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

}  // namespace
