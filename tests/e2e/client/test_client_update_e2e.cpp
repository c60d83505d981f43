// The update prompt of the real KetuLumaro with the real KetuUpdate and the demo school's update
// service, on a screen of the test's own: the prompt is answered with a click (or a key) on the
// screen as a person does; what the client sent is read from KetuUpdate's debug log, what was
// installed from the run's install folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "ClientRun.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

using testsupport::ClientRun;
using testsupport::kClientStep;
using testsupport::ReadFileBytes;
using testsupport::SchoolRequest;

namespace {

// The prompt's update button: border and text #f96831 (the download dialog's bar has it too).
const std::string kUpdateButton = "f96831";

// What the client's answers become on the queue to KetuUpdate: 3 (accepted, and a background
// offer) is a download, 4 (download dialog closed without success) stops it, 5 (downloaded) is
// an install; 6 (declined) stays in the client.
constexpr int kQueueDownload = 3;
constexpr int kQueueStopDownload = 4;
constexpr int kQueueInstall = 6;

// The queue message types KetuUpdate received from the client, in order.
std::vector<int> ReceivedTypes(const std::string& updaterLog) {
    static const std::regex kReceived("msg recv: [0-9]+ [0-9]+ (-?[0-9]+)");
    std::vector<int> types;
    for (auto it = std::sregex_iterator(updaterLog.begin(), updaterLog.end(), kReceived);
         it != std::sregex_iterator(); ++it)
        types.push_back(std::stoi((*it)[1]));
    return types;
}

bool Contains(const std::vector<int>& types, int type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

class ClientUpdate : public ::testing::Test {
protected:
    // Starts school and client with this offer and waits until the client asked for the note.
    void Start(const std::string& updateType, const std::vector<std::string>& extra = {}) {
        ASSERT_TRUE(run_.UseDisplay());
        std::vector<std::string> args = {"--update-type", updateType};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(run_.StartSchool(args));
        const std::string package = run_.school().info("package");
        packagePath_ = package.substr(package.find("/update/"));
        const auto dash = package.rfind('-');
        version_ = package.substr(dash + 1, package.size() - dash - 1 - 4);  // KetuLumaro-V.zip
        ASSERT_TRUE(run_.StartClient());
        ASSERT_TRUE(run_.school().WaitForRequest([](const SchoolRequest& r) {
            return r.path == "/update/release-note";
        })) << run_.Log();
    }

    void ShowsThePrompt(const std::string& shot) {
        ASSERT_EQ(run_.display()->Screen({"wait", kUpdateButton, "--timeout", "90"}), 0)
            << run_.Log();
        run_.Screenshot(shot);
    }

    // Waits until KetuUpdate has received a message of that type.
    bool Received(int type) {
        return testsupport::WaitUntil(
            [&] { return Contains(ReceivedTypes(run_.UpdaterLog()), type); }, kClientStep,
            std::chrono::milliseconds(50));
    }

    bool PackageRequested() {
        return run_.school()
            .WaitForRequest([&](const SchoolRequest& r) { return r.path == packagePath_; })
            .has_value();
    }

    // The full installer of the offered version ran (it reports to the school).
    bool InstallerRan() {
        return run_.school()
            .WaitForRequest(
                [&](const SchoolRequest& r) { return r.path == "/update/installed/" + version_; })
            .has_value();
    }

    // The offered version lands in the install folder of the run.
    bool Installed() {
        const std::string file = run_.file("app/version.txt");
        return testsupport::WaitUntil([&] { return ReadFileBytes(file) == version_ + "\n"; },
                                      kClientStep, std::chrono::milliseconds(50));
    }

    // The client closes its windows and ends when asked to leave (the browser's own widget
    // must not stop the closing of the others). Should it not, the test fails and SIGTERM ends it.
    void EndAfterWindowsClosed() {
        const bool closed = testsupport::WaitUntil(
            [&] {
                return run_.display()->Screen({"shown", "KetuLumaro"}) == 1;
            },
            std::chrono::seconds(30));
        if (!closed || run_.WaitForExit(std::chrono::seconds(20)) < 0) {
            ADD_FAILURE() << "KetuLumaro did not leave by itself (windows "
                          << (closed ? "closed" : "still shown") << ")\n"
                          << run_.Log();
            kill(run_.clientPid(), SIGTERM);
        }
        EXPECT_EQ(run_.WaitForExit(), 0) << run_.Log();
    }

    ClientRun run_;
    std::string packagePath_;
    std::string version_;
};

TEST_F(ClientUpdate, RecommendedUpdateDeclinedWithTheLaterButton) {
    ASSERT_NO_FATAL_FAILURE(Start("RECOMMEND"));
    ASSERT_NO_FATAL_FAILURE(ShowsThePrompt("update_recommended"));
    // "稍后" sits left of the update button.
    ASSERT_EQ(run_.display()->Screen({"click", kUpdateButton, "--left-of-dark"}), 0);
    // The prompt has gone and no download dialog came (its bar would show the colour).
    ASSERT_EQ(run_.display()->Screen({"wait", kUpdateButton, "--gone", "--timeout", "90"}), 0);
    run_.Screenshot("update_declined");
    EXPECT_FALSE(Contains(ReceivedTypes(run_.UpdaterLog()), kQueueDownload)) << run_.UpdaterLog();
    EXPECT_FALSE(
        run_.school().WaitForRequest([&](const SchoolRequest& r) { return r.path == packagePath_; },
                                     std::chrono::milliseconds(0)));
}

// Accepted (recommended) and forced offers take the same way: download, the package's installer
// started, the client asked to leave so that the installer can replace it.
class ClientUpdateAccepted : public ClientUpdate,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(ClientUpdateAccepted, DownloadsInstallsAndTheClientLeaves) {
    ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
    ASSERT_NO_FATAL_FAILURE(ShowsThePrompt(std::string("update_") + GetParam()));
    ASSERT_EQ(run_.display()->Screen({"click", kUpdateButton}), 0);
    ASSERT_TRUE(Received(kQueueDownload)) << run_.UpdaterLog();
    EXPECT_TRUE(PackageRequested());
    ASSERT_TRUE(Received(kQueueInstall)) << run_.UpdaterLog() << run_.Log();
    EXPECT_FALSE(Contains(ReceivedTypes(run_.UpdaterLog()), kQueueStopDownload));
    EXPECT_TRUE(InstallerRan()) << run_.UpdaterLog();
    // The updater asks the client to leave (message 11): its windows close, and then it ends.
    ASSERT_NO_FATAL_FAILURE(EndAfterWindowsClosed());
}

INSTANTIATE_TEST_SUITE_P(Offers, ClientUpdateAccepted, ::testing::Values("RECOMMEND", "FORCE"));

TEST_F(ClientUpdate, BackgroundOfferDownloadsSilentlyAndInstallsAtTheExit) {
    ASSERT_NO_FATAL_FAILURE(Start("background"));
    // The client declines what it does not show; the library downloads and stages it.
    ASSERT_TRUE(Received(kQueueDownload)) << run_.UpdaterLog();
    EXPECT_TRUE(PackageRequested());
    ASSERT_TRUE(Received(kQueueInstall)) << run_.UpdaterLog();
    // Nothing was shown.
    std::string box;
    EXPECT_EQ(run_.display()->Screen({"find", kUpdateButton}, &box), 1) << box;
    // Not installed while the client runs; swapped in once it has ended (its quit on SIGTERM
    // is the ordinary shut-down).
    EXPECT_NE(ReadFileBytes(run_.file("app/version.txt")), version_ + "\n");
    kill(run_.clientPid(), SIGTERM);
    EXPECT_EQ(run_.WaitForExit(), 0) << run_.Log();
    EXPECT_TRUE(Installed()) << run_.UpdaterLog();
}

TEST_F(ClientUpdate, FailedDownloadShowsTheFailureAndClosingTheDialogStopsTheDownload) {
    ASSERT_NO_FATAL_FAILURE(Start("RECOMMEND"));
    // The package answers 404 (the fault names the package, known once the school runs).
    ASSERT_TRUE(
        run_.school().Control("fault", "{\"path\":\"" + packagePath_ + "\",\"status\":404}"));
    ASSERT_NO_FATAL_FAILURE(ShowsThePrompt("update_before_failed_download"));
    ASSERT_EQ(run_.display()->Screen({"click", kUpdateButton}), 0);
    ASSERT_TRUE(Received(kQueueDownload)) << run_.UpdaterLog();
    EXPECT_TRUE(PackageRequested());
    // The download dialog stays with the failure until the person closes it (Escape).
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return run_.UpdaterLog().find("FAILED") != std::string::npos; }, kClientStep))
        << run_.UpdaterLog();
    run_.Screenshot("update_failed_download");
    ASSERT_EQ(run_.display()->Screen({"key", "Escape"}), 0);
    // 4 stops the download; 6 after it stays in the client; the dialog is gone.
    ASSERT_TRUE(Received(kQueueStopDownload)) << run_.UpdaterLog();
    EXPECT_EQ(run_.display()->Screen({"wait", kUpdateButton, "--gone", "--timeout", "90"}), 0);
    EXPECT_FALSE(Contains(ReceivedTypes(run_.UpdaterLog()), kQueueInstall));
}

}  // namespace
