/*
 * Starts a child process, reads its output by lines and collects its exit code and peak memory.
 * Start runs a program with stdout on a pipe, while Fork runs a function in a copy of this process
 * without a pipe. pid_ is positive only while a child is unreaped: it blocks a second start, and
 * Wait resets it.
 */
#include "testsupport/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/Wait.h"

namespace testsupport {

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        // Killing first keeps the wait short, and the wait reaps the child so that no zombie stays
        // behind.
        Kill();
        Wait(std::chrono::seconds(5));
    }
    if (stdoutFd_ >= 0) close(stdoutFd_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, Capture capture) {
    if (argv.empty() || pid_ > 0) return false;
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the started program; the copies made
    // by dup2 lack that flag and survive execvp.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        if (capture == Capture::StdoutAndStderr) dup2(fds[1], STDERR_FILENO);
        execvp(args[0], args.data());
        // Reached only when execvp failed. _exit skips the exit handlers and stdio buffers
        // inherited from the parent.
        _exit(127);
    }
    // While the parent held the write end, reading could never reach end of file.
    close(fds[1]);
    stdoutFd_ = fds[0];
    pid_ = pid;
    return true;
}

bool ChildProcess::Fork(const std::function<int()>& fn) {
    if (pid_ > 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) _exit(fn());
    pid_ = pid;
    return true;
}

bool ChildProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered text is served first: if one read brings "a\nb\n", the second call returns "b"
        // without touching the pipe.
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        if (stdoutFd_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{stdoutFd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = read(stdoutFd_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// On timeout the result is -1 and pid_ stays set, so the caller may kill the child or wait again.
int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    int code = -1;
    WaitUntil(
        [&] {
            int status = 0;
            struct rusage usage {};
            const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
            if (r == 0) return false;
            if (r == pid_) peakKb_ = usage.ru_maxrss;
            code = r == pid_ ? ExitCodeOf(status) : -1;
            // Once reaped, the number may be given to another process, so it must not be signalled
            // any more.
            pid_ = -1;
            return true;
        },
        timeout);
    return code;
}

void ChildProcess::Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
}

int ExitCodeOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    // A child ended by SIGKILL (9) gives 137, as in a shell.
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

int RunWithoutRoot(const std::function<int()>& fn) {
    ChildProcess child;
    const bool started = child.Fork([&fn] {
        // The group has to change first, because after setuid the process no longer has the right
        // to do so.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return kCannotDropRoot;
        return fn();
    });
    return started ? child.Wait(std::chrono::seconds(60)) : -1;
}

}  // namespace testsupport
