// KetuUpdate in worker mode with "--dump": it protects itself with a crash client, starting
// its crash-handler twin when no crash server runs yet.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "crash_test_support.h"
#include "ketuupdate/crash/CrashReporter.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "worker_test_support.h"

namespace {

using std::chrono::seconds;
using testsupport::ChildProcess;
using testsupport::LogReader;
using testsupport::QueueRecord;
using testsupport::TestClient;
namespace channel = ketu::updatechannel;

// The test plays the process that the worker serves: this pid is passed as --pid and also goes
// into the exit record.
const std::uint32_t kSelf = static_cast<std::uint32_t>(getpid());
constexpr auto kWait = seconds(20);

// Each test runs its own copy of the program from its own folder. Looking processes up by that
// path therefore counts only what this test started, and TearDown can end leftovers the same way,
// a detached twin included.
class WorkerCrashClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A short worker tick, so that the worker's exit work is quick.
        setenv("KETU_TEST_UPDATE_TICK_MS", "50", 1);
        program_ = testsupport::CopyProgram(root_.file("app"));
        ASSERT_FALSE(program_.empty());
        // The pid separates runs that overlap and the counter separates tests of one run: with pid
        // 4242 the names are "kucrash_4242_0" and then "kucrash_4242_1".
        identity_ = "kucrash_" + std::to_string(getpid()) + "_" + std::to_string(counter_++);
        // The client exists before a worker is started, so that there is someone to receive the
        // hello.
        client_ = std::make_unique<TestClient>(identity_);
    }
    void TearDown() override { testsupport::KillProcessesOf(program_); }

    // Because of "exec" the shell is replaced by the worker, so the child's pid and exit status
    // are the worker's own. "2>&1" joins standard error to the output that LogReader follows.
    bool StartWorker(ChildProcess& worker, const std::string& uploadUrl) {
        return worker.Start({"/bin/sh", "-c",
                             "exec '" + program_ + "' --app=pc_student --identity=" + identity_ +
                                 " --pid=" + std::to_string(kSelf) +
                                 " --mid=m1 --version=3.1.4 --sensors=http://127.0.0.1:9/sa"
                                 " --dump=" +
                                 uploadUrl + " --debug=true 2>&1"});
    }

    // Waits for the worker's hello; its pid.
    std::uint32_t AwaitRegister() {
        // Zero stands for failure, both when nothing arrives and when the first record is of
        // another type. No worker can have pid 0, so callers simply assert on it.
        QueueRecord ready;
        if (!client_->Receive(&ready) || ready.type != channel::msg::kRegister) return 0;
        return ready.sender;
    }

    // Other records may still be queued before the goodbye, so they are read and dropped. The loop
    // also ends when nothing more arrives; the type check afterwards tells the two endings apart.
    bool EndWorker(ChildProcess& worker, std::uint32_t updater) {
        client_->Send(channel::MakeRecord(updater, kSelf, channel::msg::kExit));
        QueueRecord last;
        while (client_->Receive(&last) && last.type != channel::msg::kUnregister) {
        }
        return last.type == channel::msg::kUnregister && worker.Wait(kWait) == 0;
    }

    testsupport::RuntimeEnvironment root_;
    std::string program_;
    std::string identity_;
    std::unique_ptr<TestClient> client_;
    static int counter_;
};

int WorkerCrashClientTest::counter_ = 0;

TEST_F(WorkerCrashClientTest, StartsItsCrashHandlerTwinWhichReportsTheWorkersCrash) {
    auto server = testsupport::LocalHttpServer::Start();
    ASSERT_TRUE(server);
    testsupport::Route route;
    route.body = "ok";
    ASSERT_TRUE(server->SetRoute("/crash", route));
    const std::string url = server->baseUrl() + "/crash";

    // A precondition: with a crash server already running, the worker would register there and
    // start no twin.
    ASSERT_FALSE(ketuupdate::IsCrashServerRunning());
    ChildProcess worker;
    ASSERT_TRUE(StartWorker(worker, url));
    LogReader log(&worker);  // the twin writes into the worker's standard error
    const std::uint32_t updater = AwaitRegister();
    ASSERT_NE(0u, updater);
    const std::string pid = std::to_string(updater);

    ASSERT_GE(log.WaitFor("crash OnClientConnectedCallback Client: " + pid, kWait), 0)
        << log.Text();
    EXPECT_GE(log.WaitFor("crash registe handler success!", kWait), 0) << log.Text();
    EXPECT_TRUE(ketuupdate::IsCrashServerRunning());
    auto processes = testsupport::ProcessesOf(program_);
    ASSERT_EQ(2u, processes.size());
    // The order of the two processes is not relied on, so the twin is whichever one is not the
    // worker.
    const pid_t twin = processes[0] == static_cast<pid_t>(updater) ? processes[1] : processes[0];
    std::string cmdline = testsupport::ReadFileBytes("/proc/" + std::to_string(twin) + "/cmdline");
    // The kernel puts a NUL after every argument, the last one included, which is why the expected
    // text ends in a space.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    EXPECT_EQ(program_ + " --dump=" + url + " --debug=true --ptype=crash-handler ", cmdline);
    // Detached: a session of its own.
    EXPECT_EQ(twin, getsid(twin));

    // The worker crashes: its twin writes the dump and reports it with the worker's details.
    ASSERT_EQ(0, ::kill(static_cast<pid_t>(updater), SIGSEGV));
    // A death by signal is reported as 128 plus the signal number, so SIGSEGV (11) gives 139.
    EXPECT_EQ(128 + SIGSEGV, worker.Wait(kWait));
    ASSERT_TRUE(server->WaitForRequests(1, kWait)) << log.Text();
    auto form = testsupport::ParseMultipart(server->Requests()[0]);
    EXPECT_EQ("updater", form["ptype"].value);
    EXPECT_EQ("OrbelleUpdate", form["product"].value);
    // The version was given on the worker's command line only; the twin's, compared above, has
    // none. The value must therefore have come from the crashed client.
    EXPECT_EQ("3.1.4", form["version"].value);
    EXPECT_TRUE(testsupport::FileExists(root_.file("app/crash/" + form["uuid"].value + ".dmp")));

    // The twin outlives the worker and ends by its watchdog once the worker has gone.
    EXPECT_TRUE(log.ReadToEnd(seconds(30))) << log.Text();
    EXPECT_EQ(1, log.Count("crash OnClientExitedCallback client: " + pid));
    EXPECT_EQ(1, log.Count("crash heart_beat_stop ."));
    EXPECT_TRUE(testsupport::ProcessesOf(program_).empty());
}

TEST_F(WorkerCrashClientTest, RegistersAtOnceWhenTheServerRunsAlready) {
    ChildProcess handler;
    LogReader handlerLog(&handler);
    ASSERT_TRUE(handler.Start(
        {"/bin/sh", "-c", "exec '" + program_ + "' --debug=true --ptype=crash-handler 2>&1"}));
    // Waiting for this line avoids a race: a worker started earlier could find no server and
    // launch a twin of its own.
    ASSERT_GE(handlerLog.WaitFor("create crash reporter server success", kWait), 0);

    ChildProcess worker;
    ASSERT_TRUE(StartWorker(worker, "http://127.0.0.1:9/crash"));
    LogReader log(&worker);
    const std::uint32_t updater = AwaitRegister();
    ASSERT_NE(0u, updater);
    EXPECT_GE(handlerLog.WaitFor(
                  "crash OnClientConnectedCallback Client: " + std::to_string(updater), kWait),
              0)
        << handlerLog.Text();
    // The two are the handler started by hand and the worker. A third would be an unwanted twin.
    EXPECT_EQ(2u, testsupport::ProcessesOf(program_).size());

    ASSERT_TRUE(EndWorker(worker, updater));
    // The log is read to its end before lines are counted, so that a late line cannot escape the
    // count of zero.
    EXPECT_TRUE(log.ReadToEnd(kWait));
    EXPECT_EQ(1, log.Count("crash registe handler success!")) << log.Text();
    EXPECT_EQ(0, log.Count("crash handler process")) << log.Text();
    // Nothing here tells the handler to stop; it has to end by itself, with status 0, after the
    // worker has gone.
    EXPECT_EQ(0, handler.Wait(seconds(30))) << handlerLog.Text();
}

}  // namespace
