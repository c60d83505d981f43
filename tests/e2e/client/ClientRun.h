// One end-to-end run of the real KetuLumaro against the demo school: the school process, the
// client with its standard error in a log file, and optionally an X server of the run's own
// (Xvfb) for what needs a screen: screenshots, clicks on native dialogs and pages. Everything
// the run starts, including what the client starts detached (LogPorter, KetuUpdate), ends with
// it: the test process is a subreaper.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"

namespace testsupport {

// Deadline for one step of the client (start, a page, a service round trip) on a busy machine.
constexpr std::chrono::milliseconds kClientStep{90000};

struct SchoolRequest {
    std::string method;
    std::string path;
    std::string scheme;
    std::map<std::string, std::string> headers;  // last value of each name
    std::string body;
    // The value of one cookie of the Cookie header, if sent.
    std::optional<std::string> cookie(const std::string& name) const;
};

// The demo school, read up to its "ready" line.
class DemoSchool {
public:
    ~DemoSchool();
    // Starts tools/demo-school/demo_school.py with its work folder in dir; false on failure.
    bool Start(const std::string& dir, const std::vector<std::string>& extraArgs);
    void Stop();
    pid_t pid() const { return process_.pid(); }
    // A "key=value" of its start lines (http, https, settings, log, control, ...).
    std::string info(const std::string& key) const;
    // Every request recorded so far.
    std::vector<SchoolRequest> Requests() const;
    // Waits until a recorded request satisfies match; it, or nothing at the deadline.
    std::optional<SchoolRequest> WaitForRequest(
        const std::function<bool(const SchoolRequest&)>& match,
        std::chrono::milliseconds timeout = kClientStep) const;
    // POSTs JSON to /__control/NAME; the answer's body, or nothing on failure.
    std::optional<std::string> Control(const std::string& name, const std::string& json) const;

private:
    ChildProcess process_;
    std::map<std::string, std::string> info_;
};

// An X server for one run; DISPLAY points at it while the object lives.
class VirtualDisplay {
public:
    bool Start();
    const std::string& name() const { return name_; }
    pid_t pid() const { return xvfb_.pid(); }
    // tools/demo-school/screen.py with these arguments on this display: its exit code.
    int Screen(const std::vector<std::string>& args, std::string* output = nullptr) const;

private:
    ChildProcess xvfb_;
    std::string name_;
    std::unique_ptr<ScopedEnv> display_;
};

class ClientRun {
public:
    ClientRun();
    ~ClientRun();  // ends the client, what it started, the school and the X server

    // Starts the school with these extra arguments (its settings file is the run's).
    bool StartSchool(const std::vector<std::string>& extraArgs = {});
    // Sets one key of the settings file the school wrote (replacing its line).
    void SetSetting(const std::string& key, const std::string& value);
    // An X server of its own; without it the client runs offscreen.
    bool UseDisplay();
    // Starts KetuLumaro from the run's own program folder with these arguments; again once the
    // client before it has exited.
    bool StartClient(const std::vector<std::string>& args = {});

    // Waits for a client log line holding every needle, after the line last waited for.
    std::optional<std::string> WaitForLog(const std::vector<std::string>& needles,
                                          std::chrono::milliseconds timeout = kClientStep);
    std::optional<std::string> WaitForLogLine(const std::function<bool(const std::string&)>& match,
                                              std::chrono::milliseconds timeout = kClientStep);
    std::string Log() const;
    std::string UpdaterLog() const;
    // Waits for the client's exit; its code, or -1 at the deadline.
    int WaitForExit(std::chrono::milliseconds timeout = kClientStep);
    // What the run started and still runs, besides the school and the X server: the client
    // and what it started detached (adopted by the test process). Reaps what has ended.
    std::vector<pid_t> LeftRunning();
    // The client's renderer processes (the children of QtWebEngine's zygotes).
    std::vector<pid_t> Renderers() const;
    // Keeps a PNG of the screen as an artefact of the test (when there is a display).
    void Screenshot(const std::string& name) const;

    DemoSchool& school() { return school_; }
    VirtualDisplay* display() { return display_.get(); }
    const RuntimeEnvironment& env() const { return env_; }
    pid_t clientPid() const { return client_.pid(); }
    std::string file(const std::string& name) const { return env_.file(name); }
    // The folder the client runs from (what it keeps beside itself lands there).
    std::string programFolder() const { return env_.file("program"); }

private:
    bool PrepareProgramFolder();
    void EndEverything();

    RuntimeEnvironment env_;
    DemoSchool school_;
    std::unique_ptr<VirtualDisplay> display_;
    ChildProcess client_;
    pid_t clientPid_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
    size_t logLine_ = 0;
};

// Whether a log line holds text as it is or as Qt's debug stream quotes it (\uXXXX for
// characters outside ASCII).
bool LogHas(const std::string& line, const std::string& text);

// The processes whose parent is this one (adopted as a subreaper included).
std::vector<pid_t> ChildrenOfThisProcess();
// The command line of a process, arguments separated by blanks.
std::string CommandLineOf(pid_t pid);

}  // namespace testsupport
