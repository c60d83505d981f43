// The program KetuLumaro as a person starts it: real processes (the client, LogPorter,
// KetuUpdate, a second client, the restarted client) against a loopback page or the demo
// school, offscreen or on an X server of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ShellPages.h"
#include "XDisplay.h"
#include "ketu/os/message_window.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::LocalHttpServer;
using testsupport::PlainPage;
using testsupport::ReadFileBytes;
using testsupport::RuntimeEnvironment;
using testsupport::ScopedEnv;
using testsupport::WaitUntil;
using testsupport::XDisplay;

constexpr auto kLong = std::chrono::seconds(60);

std::string Canonical(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::canonical(path, ec);
    return ec ? path : p.string();
}

// State letter of /proc/<pid>/stat, 0 when the process is gone.
char ProcessState(pid_t pid) {
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool Alive(pid_t pid) {
    const char state = ProcessState(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

// The live processes of that program whose runtime folder is this test's: the test's own
// children and what they started detached (LogPorter, KetuUpdate, the restarted client).
std::vector<pid_t> ProcessesOf(const std::string& program, const std::string& runtimeDir) {
    std::vector<pid_t> found;
    const std::string wanted = Canonical(program);
    const std::string marker = "XDG_RUNTIME_DIR=" + runtimeDir;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (ec || exe.string() != wanted) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (!Alive(pid)) continue;
        const std::string environ = ReadFileBytes((entry.path() / "environ").string());
        std::istringstream in(environ);
        for (std::string variable; std::getline(in, variable, '\0');) {
            if (variable == marker) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

std::vector<std::string> Arguments(pid_t pid) {
    std::vector<std::string> arguments;
    std::istringstream in(ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline"));
    for (std::string a; std::getline(in, a, '\0');) arguments.push_back(a);
    return arguments;
}

// One client process with its log lines (standard error and output in one pipe, shared with
// whatever it starts detached).
class Client {
public:
    bool Start(const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> argv = {KETULUMARO_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return child_.Start(argv, ChildProcess::Capture::StdoutAndStderr);
    }
    pid_t pid() const { return child_.pid(); }

    // Waits until count lines holding needle have arrived.
    bool WaitForLine(const std::string& needle, int count = 1,
                     std::chrono::milliseconds timeout = kLong) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Count(needle) < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::string line;
            if (left.count() <= 0 || !child_.ReadLine(line, left)) return Count(needle) >= count;
            lines_.push_back(line);
        }
        return true;
    }
    int Count(const std::string& needle) const {
        int n = 0;
        for (const auto& line : lines_) n += line.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }
    std::string Text() const {
        std::string text;
        for (const auto& line : lines_) text += line + "\n";
        return text;
    }
    void Signal(int signo) {
        if (child_.pid() > 0) kill(child_.pid(), signo);
    }
    int Wait(std::chrono::milliseconds timeout = kLong) { return child_.Wait(timeout); }

private:
    ChildProcess child_;
    std::vector<std::string> lines_;
};

class ClientProgram : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = LocalHttpServer::Start();
        ASSERT_TRUE(server_);
        for (const char* path : {"/home", "/other"}) server_->SetRoute(path, PlainPage(path));
        WriteSettings("url=" + server_->baseUrl() + "/home\n" +
                      // No updater here: the update check is logged and dropped.
                      "update.updater_path=" + env_.file("no-updater") + "\n");
    }
    void TearDown() override {
        // Whatever the client started detached and left behind.
        for (const char* program : {KETULUMARO_PATH, LOGPORTER_PATH, KETUUPDATE_PATH}) {
            for (pid_t pid : ProcessesOf(program, env_.runtimeDir())) {
                ADD_FAILURE() << program << " " << pid << " still runs";
                kill(pid, SIGKILL);
            }
        }
    }

    void WriteSettings(const std::string& lines) {
        env_.write("ketu.ini", lines + "cefkit.profile_dir=" + env_.file("profile") +
                                   "\nanalytics.host=127.0.0.1:1\n");
    }
    std::string Url(const char* path) const { return server_->baseUrl() + path; }
    static std::string LoadEnd(const std::string& url) { return " load end url  " + url; }

    std::optional<ketu::os::WindowHandle> LogPorterWindow() {
        return ketu::os::FindWindow("LogPorter");
    }
    std::vector<pid_t> LogPorters() { return ProcessesOf(LOGPORTER_PATH, env_.runtimeDir()); }

    RuntimeEnvironment env_;
    ScopedEnv settings_{"KETU_SETTINGS_FILE", env_.file("ketu.ini")};
    ScopedEnv platform_{"QT_QPA_PLATFORM", std::string("offscreen")};
    ScopedEnv quick_{"QT_QUICK_BACKEND", std::string("software")};
    ScopedEnv display_{"DISPLAY", std::nullopt};
    std::unique_ptr<LocalHttpServer> server_;
};

TEST_F(ClientProgram, LogPorterRunsWithTheClientAndEndsAfterIt) {
    Client client;
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.WaitForLine("main window shown")) << client.Text();
    ASSERT_TRUE(client.WaitForLine(LoadEnd(Url("/home")))) << client.Text();
    std::optional<ketu::os::WindowHandle> window;
    ASSERT_TRUE(WaitUntil([&] { return (window = LogPorterWindow()).has_value(); }));
    EXPECT_EQ(Canonical("/proc/" + std::to_string(window->pid) + "/exe"),
              Canonical(LOGPORTER_PATH));
    EXPECT_EQ(Arguments(window->pid).size(), 1u);  // started without arguments

    // A termination request ends the client the orderly way, and its shut-down closes
    // LogPorter through its window.
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(), 0) << client.Text();
    EXPECT_TRUE(WaitUntil([&] { return !Alive(window->pid); }, kLong));
    EXPECT_FALSE(LogPorterWindow().has_value());
}

TEST_F(ClientProgram, SecondInstanceWarnsAndExitsWithoutWindowOrLogPorter) {
    Client first;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.WaitForLine("main window shown")) << first.Text();
    ASSERT_TRUE(WaitUntil([&] { return LogPorters().size() == 1; })) << first.Text();
    const std::vector<pid_t> logPorters = LogPorters();

    Client second;
    ASSERT_TRUE(second.Start());
    // Logged from the warning's own event loop: the box is on screen, modal, waiting.
    ASSERT_TRUE(second.WaitForLine("second instance, exiting")) << second.Text();
    EXPECT_EQ(second.Count("main window shown"), 0) << second.Text();
    EXPECT_EQ(LogPorters(), logPorters);  // the first instance's only
    EXPECT_TRUE(Alive(second.pid()));

    // Nobody is there to press OK: the termination request closes the box the way its one
    // button does, and the instance ends with -1 as after OK.
    second.Signal(SIGTERM);
    EXPECT_EQ(second.Wait(), 255) << second.Text();
    EXPECT_EQ(LogPorters(), logPorters);

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << first.Text();
    EXPECT_TRUE(WaitUntil([&] { return LogPorters().empty(); }, kLong));
}

TEST_F(ClientProgram, StartUrlIsTheArgumentUnlessItIsTheClearCacheSwitch) {
    struct Case {
        std::vector<std::string> arguments;
        const char* page;
    } const cases[] = {
        {{}, "/home"},
        {{"--clearcache"}, "/home"},
        {{"URL:/other"}, "/other"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments;
        for (const std::string& a : c.arguments)
            arguments.push_back(a.rfind("URL:", 0) == 0 ? Url(a.substr(4).c_str()) : a);
        Client client;
        ASSERT_TRUE(client.Start(arguments));
        EXPECT_TRUE(client.WaitForLine(LoadEnd(Url(c.page)))) << client.Text();
        client.Signal(SIGTERM);
        EXPECT_EQ(client.Wait(), 0) << client.Text();
        EXPECT_TRUE(WaitUntil([&] { return LogPorters().empty(); }, kLong));
    }
}

// The client on an X server of the test's own, without a window manager: the test does what
// the window manager and the person would.
class ClientOnX : public ClientProgram {
protected:
    void SetUp() override {
        ClientProgram::SetUp();
        display_ = XDisplay::Start();
        ASSERT_TRUE(display_) << "Xvfb did not start";
        x11_ = std::make_unique<ScopedEnv>("DISPLAY", display_->name());
        xcb_ = std::make_unique<ScopedEnv>("QT_QPA_PLATFORM", std::string("xcb"));
        // No GPU here: without the GLX integration Qt loads no DRI driver, whose allocations the
        // leak check of a sanitizer build could not name once the driver is unloaded.
        glx_ = std::make_unique<ScopedEnv>("QT_XCB_GL_INTEGRATION", std::string("none"));
        fs::create_directories(KETU_ARTIFACTS);
    }
    void TearDown() override {
        ClientProgram::TearDown();
        glx_.reset();
        xcb_.reset();
        x11_.reset();
        display_.reset();
    }
    XDisplay::Window MainWindow(pid_t pid) {
        XDisplay::Window window;
        WaitUntil([&] { return (window = display_->Find(pid, "KetuLumaro")).id != 0; }, kLong);
        return window;
    }
    void Screenshot(const std::string& name) {
        display_->Screenshot(std::string(KETU_ARTIFACTS) + "/" + name + ".png");
    }

    std::unique_ptr<XDisplay> display_;
    std::unique_ptr<ScopedEnv> x11_;
    std::unique_ptr<ScopedEnv> xcb_;
    std::unique_ptr<ScopedEnv> glx_;
};

// The home title bar's "清理缓存" button, clicked with the mouse: the client ends and starts
// again with "--clearcache" as its one argument, from the setting's start URL.
TEST_F(ClientOnX, ClearCacheButtonRestartsTheProgramWithTheSingleArgument) {
    Client client;
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.WaitForLine(LoadEnd(Url("/home")))) << client.Text();
    const XDisplay::Window window = MainWindow(client.pid());
    ASSERT_NE(window.id, 0u) << client.Text();
    const XDisplay::Rect frame = display_->Geometry(window.id);
    Screenshot("before-clear-cache");
    // The title bar is 38 pixels high; from its right end: the layout margin (9), the close,
    // restore and minimise buttons (24 each, 10 apart), 10 more, then the clear-cache text.
    ASSERT_TRUE(display_->Click(frame.x + frame.width - 9 - 3 * 24 - 3 * 10 - 22, frame.y + 19));

    ASSERT_TRUE(client.WaitForLine("restarting with (\"--clearcache\")")) << client.Text();
    EXPECT_EQ(client.Wait(), 0) << client.Text();
    std::vector<pid_t> restarted;
    ASSERT_TRUE(WaitUntil(
        [&] { return !(restarted = ProcessesOf(KETULUMARO_PATH, env_.runtimeDir())).empty(); }));
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_EQ(Arguments(restarted[0]), (std::vector<std::string>{KETULUMARO_PATH, "--clearcache"}));
    // The new process writes into the same pipe: its window and the setting's page.
    EXPECT_TRUE(client.WaitForLine("main window shown", 2)) << client.Text();
    EXPECT_TRUE(client.WaitForLine(LoadEnd(Url("/home")), 2)) << client.Text();
    EXPECT_EQ(client.Count("second instance"), 0) << client.Text();
    Screenshot("after-clear-cache");

    kill(restarted[0], SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return !Alive(restarted[0]); }, kLong));
    EXPECT_TRUE(WaitUntil([&] { return LogPorters().empty(); }, kLong));
}

// Alt+F4 (the window manager's WM_DELETE_WINDOW) on the main window while the update prompt,
// a modal CDialogBase, is up: Qt would drop the request for the blocked window, the client
// ends at once with 0. The prompt comes from the demo school's update service through a real
// KetuUpdate.
TEST_F(ClientOnX, CloseRequestWhileTheUpdatePromptIsUpEndsWithZero) {
    ChildProcess school;
    ASSERT_TRUE(school.Start({"python3", DEMO_SCHOOL, "--dir", env_.file("school"), "--settings",
                              env_.file("ketu.ini"), "--package-from",
                              fs::path(KETULUMARO_PATH).parent_path().string(), "--update-type",
                              "RECOMMEND", "--exit-with-parent"}));
    for (std::string line; line != "ready";) {
        ASSERT_TRUE(school.ReadLine(line, kLong)) << "the demo school did not start";
    }
    {
        std::ofstream settings(env_.file("ketu.ini"), std::ios::app);
        settings << "cefkit.profile_dir=" << env_.file("profile") << "\n";
    }

    Client client;
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.WaitForLine("main window shown")) << client.Text();
    XDisplay::Window prompt;
    ASSERT_TRUE(
        WaitUntil([&] { return (prompt = display_->Find(client.pid(), "Dialog")).id != 0; }, kLong))
        << client.Text();
    Screenshot("update-prompt");
    const XDisplay::Window window = MainWindow(client.pid());
    ASSERT_NE(window.id, 0u);
    const std::vector<pid_t> logPorters = LogPorters();

    ASSERT_TRUE(display_->SendDeleteWindow(window.id));
    EXPECT_EQ(client.Wait(), 0) << client.Text();
    EXPECT_EQ(client.Count("restarting"), 0);
    // Ended at once: the shut-down steps did not run, so LogPorter was not told to close.
    EXPECT_EQ(LogPorters(), logPorters);
    for (pid_t pid : logPorters) kill(pid, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return LogPorters().empty(); }, kLong));
    // KetuUpdate watches the client and leaves by itself.
    EXPECT_TRUE(
        WaitUntil([&] { return ProcessesOf(KETUUPDATE_PATH, env_.runtimeDir()).empty(); }, kLong));
}

// The window manager's close on the home page: the main window closes, and with it the
// application, whose shut-down closes LogPorter.
TEST_F(ClientOnX, CloseRequestOnTheHomePageEndsTheProgram) {
    Client client;
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.WaitForLine(LoadEnd(Url("/home")))) << client.Text();
    const XDisplay::Window window = MainWindow(client.pid());
    ASSERT_NE(window.id, 0u) << client.Text();
    ASSERT_TRUE(WaitUntil([&] { return LogPorters().size() == 1; })) << client.Text();
    ASSERT_TRUE(display_->SendDeleteWindow(window.id));
    EXPECT_EQ(client.Wait(), 0) << client.Text();
    EXPECT_TRUE(WaitUntil([&] { return LogPorters().empty(); }, kLong));
}

}  // namespace
