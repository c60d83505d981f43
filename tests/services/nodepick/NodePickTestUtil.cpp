#include "NodePickTestUtil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace nodepicktest {

namespace {

std::string ReadAll(int fd) {
    std::string out;
    char chunk[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, chunk, sizeof chunk, offset);
        if (n <= 0) break;
        out.append(chunk, static_cast<size_t>(n));
        offset += n;
    }
    return out;
}

int MakeTempFile() {
    char name[] = "/tmp/nodepick-out-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) unlink(name);
    return fd;
}

}  // namespace

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    fileFd_ = MakeTempFile();
    savedFd_ = dup(1);
    dup2(fileFd_, 1);
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    const std::string captured = ReadAll(fileFd_);
    dup2(savedFd_, 1);
    // gtest reports failures on standard output as well: show them, with their context.
    if (::testing::Test::HasFailure() && !captured.empty()) {
        std::fwrite(captured.data(), 1, captured.size(), stdout);
        std::fflush(stdout);
    }
    close(savedFd_);
    close(fileFd_);
}

std::string StdoutCapture::text() const {
    std::fflush(stdout);
    return ReadAll(fileFd_);
}

bool StdoutCapture::WaitFor(const std::string& needle, int count, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (CountOf(text(), needle) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int CountOf(const std::string& haystack, const std::string& needle) {
    int count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

bool IcmpAvailable() {
    int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0) fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (fd < 0) return false;
    close(fd);
    return true;
}

ChildResult RunInIsolatedNetwork(const std::function<int()>& fn, int timeoutMs) {
    ChildResult result;
    const int outFd = MakeTempFile();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        dup2(outFd, 1);
        if (unshare(CLONE_NEWNET) != 0) _exit(kNoNamespace);
        const int setup = std::system(
            "ip link set lo up && ip link add v0 type veth peer name v1 && "
            "ip addr add 10.254.0.1/24 dev v0 && ip link set v0 up && ip link set v1 up");
        if (setup != 0) _exit(kNoNamespace);
        const int code = fn();
        std::fflush(stdout);
        _exit(code);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.output = ReadAll(outFd);
    close(outFd);
    return result;
}

}  // namespace nodepicktest
