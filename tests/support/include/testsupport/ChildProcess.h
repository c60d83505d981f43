// Runs a helper process for a test: a command line, or a function in a forked child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // kills and reaps a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    enum class Capture {
        Stdout,           // standard error stays the test's
        StdoutAndStderr,  // both streams in one pipe, in the order written (Qt's log lines)
    };
    // Starts argv[0] (searched on PATH) with its standard output captured.
    bool Start(const std::vector<std::string>& argv, Capture capture = Capture::Stdout);
    // Runs fn in a forked child; the child exits with fn's result. Only for code that is safe
    // after fork in a test (no threads of the parent are needed).
    bool Fork(const std::function<int()>& fn);

    pid_t pid() const { return pid_; }
    // One line of the child's standard output (without the newline); false at end or time-out.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout);
    // Waits for the exit; the exit code, or -1 on time-out, 128 + signal when killed.
    int Wait(std::chrono::milliseconds timeout);
    // Peak resident set of the child in kB (its rusage), once Wait has reaped it; else 0.
    long peakKb() const { return peakKb_; }
    void Kill();

private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    std::string buffer_;
    long peakKb_ = 0;
};

// A wait status as an exit code: the code of a normal exit, 128 + signal when killed, else -1.
int ExitCodeOf(int waitStatus);

// Exit code of RunWithoutRoot when the child could not give up root's rights.
constexpr int kCannotDropRoot = 77;

// Runs fn in a forked child as the unprivileged user 65534 (root ignores permission bits, so
// tests of refused access need this); the result is fn's exit code, kCannotDropRoot, or -1.
int RunWithoutRoot(const std::function<int()>& fn);

}  // namespace testsupport
