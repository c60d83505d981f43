// The browser view's own pages in the real KetuLumaro on a screen of the test's own: the crash
// page after the renderer dies and its reload button, the no-network page after a refused
// connection and its refresh button. The buttons are found on the screen by their colour and
// clicked, as a person does.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "ClientRun.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/Wait.h"

using testsupport::ClientRun;
using testsupport::kClientStep;

namespace {

// The pages' button: border and text in rgba(248,84,21,1).
const std::string kPageButton = "f85415";

TEST(ClientPages, CrashPageAfterTheRendererDiesAndItsReloadLoadsThePageAgain) {
    ClientRun run;
    ASSERT_TRUE(run.UseDisplay());
    ASSERT_TRUE(run.StartSchool());
    run.SetSetting("update.note_url", "");
    const std::string home = run.school().info("http") + "/home";
    ASSERT_TRUE(run.StartClient());
    ASSERT_TRUE(run.WaitForLog({" load end url ", home})) << run.Log();

    std::vector<pid_t> renderers;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !(renderers = run.Renderers()).empty(); },
                                       kClientStep));
    // A crash, not a kill: the library restarts a killed renderer by itself.
    for (const pid_t pid : renderers) kill(pid, SIGSEGV);
    ASSERT_TRUE(run.WaitForLog({" crashed "})) << run.Log();
    ASSERT_EQ(run.display()->Screen({"wait", kPageButton, "--timeout", "90"}), 0);
    run.Screenshot("crash_page");

    ASSERT_EQ(run.display()->Screen({"click", kPageButton}), 0);
    EXPECT_TRUE(run.WaitForLog({"browser crash and reload url ", home})) << run.Log();
    EXPECT_TRUE(run.WaitForLog({" load end url ", home})) << run.Log();
    EXPECT_EQ(run.display()->Screen({"wait", kPageButton, "--gone", "--timeout", "90"}), 0);
}

TEST(ClientPages, NoNetworkPageAfterARefusedConnectionAndItsRefreshLoadsThePage) {
    ClientRun run;
    ASSERT_TRUE(run.UseDisplay());
    ASSERT_TRUE(run.StartSchool());
    run.SetSetting("update.note_url", "");
    // Nothing listens on this port yet: the connection is refused.
    const std::string port = std::to_string(testsupport::UnusedLoopbackPort());
    const std::string home = "http://127.0.0.1:" + port + "/home";
    ASSERT_TRUE(run.StartClient({home}));
    ASSERT_TRUE(run.WaitForLog({" load error url ", home})) << run.Log();
    ASSERT_EQ(run.display()->Screen({"wait", kPageButton, "--timeout", "90"}), 0);
    run.Screenshot("no_network_page");

    // The network is back: a second school on that port.
    testsupport::DemoSchool back;
    ASSERT_TRUE(back.Start(run.file("school-back"),
                           {"--port", port, "--settings", run.file("school-back.ini")}));
    ASSERT_EQ(run.display()->Screen({"click", kPageButton}), 0);
    EXPECT_TRUE(run.WaitForLog({" load end url ", home})) << run.Log();
    EXPECT_TRUE(
        back.WaitForRequest([](const testsupport::SchoolRequest& r) { return r.path == "/home"; }));
    EXPECT_EQ(run.display()->Screen({"wait", kPageButton, "--gone", "--timeout", "90"}), 0);
}

}  // namespace
