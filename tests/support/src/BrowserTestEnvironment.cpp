/*
 * Sets up a process in which tests can run a browser engine under a QApplication, and gives them
 * waits that keep Qt's events flowing. BrowserProcess puts the settings file and environment
 * variables in place before the application exists. BrowserTestEnvironment drives it in a fixed
 * order: process, ConfigureEngine, application, Started, and at the end Stopping before the
 * application is deleted. RendererProcesses finds the engine's renderers by their ancestry in
 * /proc.
 */
#include "testsupport/BrowserTestEnvironment.h"

#include <dirent.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testsupport {

namespace {

// The process name stands in brackets and may itself hold spaces or brackets, so parsing starts
// after the last one. "42 (a b) S 7" leaves "S 7" and returns 7. A process that has already gone
// gives 0.
pid_t ParentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

std::string CommandLine(pid_t pid) {
    std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
    return std::string((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
}

}  // namespace

BrowserProcess::BrowserProcess(const std::string& settings, Platform platform)
    : quickBackend_("QT_QUICK_BACKEND", std::string("software")) {
    // The profile line is appended directly, so non-empty settings must end with a newline or the
    // two lines would merge.
    const std::string file = folder_.write(
        "ketu.ini", settings + "cefkit.profile_dir=" + folder_.file("profile") + "\n");
    settings_ = std::make_unique<ScopedEnv>("KETU_SETTINGS_FILE", file);
    // Platform::Offscreen overrides the variable; otherwise a platform chosen by the caller's
    // environment is kept.
    if (platform == Platform::Offscreen || !std::getenv("QT_QPA_PLATFORM"))
        platform_ = std::make_unique<ScopedEnv>("QT_QPA_PLATFORM", std::string("offscreen"));
}

BrowserProcess::~BrowserProcess() {
    // The application must go while the folder and the environment variables, which are members,
    // still exist.
    DeleteApplication();
}

QApplication& BrowserProcess::MakeApplication(int& argc, char** argv) {
    // Qt requires this attribute to be set before the application object is constructed.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    app_ = std::make_unique<QApplication>(argc, argv);
    return *app_;
}

void BrowserProcess::DeleteApplication() {
    app_.reset();
}

std::thread::id BrowserTestEnvironment::guiThread_;

BrowserTestEnvironment::BrowserTestEnvironment(std::string programName, std::string settings)
    : name_(std::move(programName)), settings_(std::move(settings)) {}

void BrowserTestEnvironment::SetUp() {
    process_ = std::make_unique<BrowserProcess>(settings_);
    ConfigureEngine();
    // A fatal assertion only returns from ConfigureEngine itself, so the failure has to be checked
    // here to stop the set-up.
    if (::testing::Test::HasFatalFailure()) return;
    argv_[0] = name_.data();
    process_->MakeApplication(argc_, argv_);
    guiThread_ = std::this_thread::get_id();
    Started();
}

void BrowserTestEnvironment::TearDown() {
    Stopping();
    // The folders stay until the program ends: the engine's processes may still be leaving.
    if (process_) process_->DeleteApplication();
}

bool WaitWithEvents(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    if (condition()) return true;
    QEventLoop loop;
    QTimer poll;
    QTimer deadline;
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (condition()) {
            met = true;
            loop.quit();
        }
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.setSingleShot(true);
    poll.start(5);
    deadline.start(static_cast<int>(timeout.count()));
    loop.exec();
    // The last call catches a condition that came true between the final poll and the deadline.
    return met || condition();
}

void RunEventsFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(time.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

// Renderers are forked by one of our zygote processes (they keep its command line).
std::vector<pid_t> RendererProcesses() {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = atoi(entry->d_name);
        if (pid <= 0) continue;
        const pid_t parent = ParentOf(pid);
        // A renderer is a grandchild of this process: its parent is the zygote, whose parent is
        // us.
        if (parent <= 1 || ParentOf(parent) != getpid()) continue;
        if (CommandLine(parent).find("--type=zygote") != std::string::npos) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

}  // namespace testsupport
