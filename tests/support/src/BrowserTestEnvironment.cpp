#include "testsupport/BrowserTestEnvironment.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>

namespace testsupport {

BrowserProcess::BrowserProcess(const std::string& settings, Platform platform)
    : quickBackend_("QT_QUICK_BACKEND", std::string("software")) {
    const std::string file = folder_.write(
        "ketu.ini", settings + "cefkit.profile_dir=" + folder_.file("profile") + "\n");
    settings_ = std::make_unique<ScopedEnv>("KETU_SETTINGS_FILE", file);
    if (platform == Platform::Offscreen || !std::getenv("QT_QPA_PLATFORM"))
        platform_ = std::make_unique<ScopedEnv>("QT_QPA_PLATFORM", std::string("offscreen"));
}

BrowserProcess::~BrowserProcess() {
    DeleteApplication();
}

QApplication& BrowserProcess::MakeApplication(int& argc, char** argv) {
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
    return met || condition();
}

void RunEventsFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(time.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace testsupport
