// End to end with the real LogPorter: a crash client crashes, KetuUpdate's crash-handler
// uploads its minidump and tells LogPorter, and LogPorter sends its crash event to the
// analytics collector.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "AnalyticsTestUtil.h"
#include "crash_test_support.h"
#include "ketu/os/message_window.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"

namespace {

using std::chrono::seconds;
using testsupport::ChildProcess;
using testsupport::LocalHttpServer;
using testsupport::LogReader;

// Limits each wait separately, so the whole test may take longer than this.
constexpr auto kWait = seconds(30);

// The order of the steps matters: the servers come first because their ports go into the settings
// and the command line, then LogPorter so that its window exists when the handler posts to it,
// then the handler, and the crashing client last.
TEST(CrashReportWithLogPorterTest, CrashReachesTheUploadAndLogPorterSendsItsCrashEvent) {
    testsupport::RuntimeEnvironment root;
    const std::string work = root.file("work");
    ASSERT_EQ(0, mkdir(work.c_str(), 0700));
    const std::string program = testsupport::CopyProgram(root.file("app"));
    ASSERT_FALSE(program.empty());

    // LogPorter lives beside KetuUpdate; its collector speaks HTTPS and it trusts the
    // "cacert.pem" beside it.
    const std::string logPorterProgram = root.file("app/LogPorter");
    // CopyProgram has to run first, since it creates the "app" folder; copy_file does not create
    // missing folders and would throw.
    std::filesystem::copy_file(KETU_LOGPORTER_PATH, logPorterProgram);
    auto collector = LocalHttpServer::Start(LocalHttpServer::Scheme::Https);
    ASSERT_TRUE(collector);
    ASSERT_TRUE(collector->SetRoute("/sa", testsupport::Route{200, "ok", {}}));
    std::filesystem::copy_file(collector->caCertPath(), root.file("app/cacert.pem"));
    // The port is known once the collector has started, and LogPorter inherits the variable at the
    // fork, so this belongs between the two.
    setenv("KETU_SETTINGS_FILE",
           root.write("ketu.ini",
                      "analytics.host=127.0.0.1:" + std::to_string(collector->port()) + "\n")
               .c_str(),
           1);
    auto uploads = LocalHttpServer::Start();
    ASSERT_TRUE(uploads);
    ASSERT_TRUE(uploads->SetRoute("/crash/upload", testsupport::Route{200, "ok", {}}));

    ChildProcess logPorter;
    // The function runs in the child. Status 126 means that the working folder could not be
    // entered and 127 that execl failed, since execl returns just on failure.
    ASSERT_TRUE(logPorter.Fork([work, logPorterProgram] {
        if (::chdir(work.c_str()) != 0) return 126;
        ::execl(logPorterProgram.c_str(), "LogPorter", static_cast<char*>(nullptr));
        return 127;
    }));
    // Its start event says it is up (and its window with it).
    ASSERT_TRUE(collector->WaitForRequests(1, kWait));

    ChildProcess handler;
    LogReader log(&handler);
    ASSERT_TRUE(handler.Start({"/bin/sh", "-c",
                               "exec '" + program + "' --dump=" + uploads->baseUrl() +
                                   "/crash/upload --debug=true --ptype=crash-handler 2>&1"}));
    ASSERT_GE(log.WaitFor("create crash reporter server success", kWait), 0) << log.Text();

    ChildProcess client;
    ASSERT_TRUE(client.Start({testsupport::BinaryDir() + "/crash_test_client", "crash",
                              root.file("client-dumps"), "ptype=tester"}));
    // The client is started without a shell, so 139 (128 + 11) is directly its own death by
    // SIGSEGV.
    EXPECT_EQ(128 + SIGSEGV, client.Wait(kWait));
    ASSERT_TRUE(uploads->WaitForRequests(1, kWait)) << log.Text();
    EXPECT_EQ("tester", testsupport::ParseMultipart(uploads->Requests()[0])["ptype"].value);

    // LogPorter's second event is the crash: "duration" 0.
    ASSERT_TRUE(collector->WaitForRequests(2, kWait));
    // Index 0 holds the start event awaited earlier, so the crash event is the request at index 1.
    // Its body has to be decoded before the JSON text can be searched.
    const std::string batch = testsupport::DecodeBody(collector->Requests()[1].body);
    // The trailing comma pins the value to exactly 0; without it a duration such as 0.5 would
    // match too.
    EXPECT_NE(std::string::npos, batch.find("\"duration\":0,")) << batch;
    EXPECT_NE(std::string::npos, batch.find("\"event_id\":\"ketulumaro_student_app_run_status\""))
        << batch;

    const auto window = ketu::os::FindWindow("LogPorter");
    ASSERT_TRUE(window.has_value());
    // Closing the window lets LogPorter finish by itself, so its exit status can be checked; a
    // kill would give a signal status instead of 0.
    ASSERT_TRUE(ketu::os::PostMessage(*window, ketu::os::WM_CLOSE, 0, 0));
    EXPECT_EQ(0, logPorter.Wait(kWait));
    // Nothing tells the handler to stop: its one client is gone and the upload is done, so its
    // watchdog ends it within the wait.
    EXPECT_EQ(0, handler.Wait(kWait)) << log.Text();
    testsupport::KillProcessesOf(program);
}

}  // namespace
