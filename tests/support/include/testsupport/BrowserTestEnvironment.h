// The process setup of tests and benchmarks that run QtWebEngine: the offscreen platform with
// software rendering, a fresh runtime folder, and a settings file whose browser profile lives
// in that folder. The sandbox is the browser library's own decision (off only for root).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/Environment.h"

class QApplication;

namespace testsupport {

// How long a browser test waits for a page's answer.
constexpr std::chrono::milliseconds kBrowserWait{30000};

class BrowserProcess {
public:
    enum class Platform {
        Offscreen,   // always offscreen (tests)
        KeepChosen,  // a QT_QPA_PLATFORM already set wins (benchmarks on a display)
    };

    // settings: lines of the settings file (KETU_SETTINGS_FILE) before the profile folder.
    explicit BrowserProcess(const std::string& settings = "",
                            Platform platform = Platform::Offscreen);
    ~BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    // Makes the application; the browser library's configuration comes before this. argc and
    // argv must outlive it.
    QApplication& MakeApplication(int& argc, char** argv);
    void DeleteApplication();

    const RuntimeEnvironment& folder() const { return folder_; }

private:
    RuntimeEnvironment folder_;
    std::unique_ptr<ScopedEnv> settings_;
    std::unique_ptr<ScopedEnv> platform_;
    ScopedEnv quickBackend_;
    std::unique_ptr<QApplication> app_;
};

// One application for the whole test program, as a gtest environment. The hooks hold what the
// browser library under test needs around it.
class BrowserTestEnvironment : public ::testing::Environment {
public:
    BrowserTestEnvironment(std::string programName, std::string settings);
    void SetUp() final;
    void TearDown() final;

    // The thread the application runs on.
    static std::thread::id guiThread() { return guiThread_; }

protected:
    virtual void ConfigureEngine() {}  // before the application
    virtual void Started() {}          // after it
    virtual void Stopping() {}         // before it goes

private:
    std::string name_;
    std::string settings_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<BrowserProcess> process_;
    static std::thread::id guiThread_;
};

// Waits on the Qt event loop (a timer polls the condition), never spinning; true when the
// condition held at a poll or holds at the end.
bool WaitWithEvents(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = kBrowserWait);

// The engine's renderer processes of this process, for tests that crash or kill them.
std::vector<pid_t> RendererProcesses();

// Lets the event loop run for a while (for "nothing more arrives" checks after a marker).
void RunEventsFor(std::chrono::milliseconds time);

}  // namespace testsupport
