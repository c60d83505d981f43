// Starting a process that may outlive its caller: what it gets, how it fails, and its reaping.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ketu/os/process.h"
#include "testsupport/Environment.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

namespace {

using ketu::os::ReapInBackground;
using ketu::os::SpawnDetached;

// The state letter of /proc/<pid>/stat; 0 once the entry is gone.
char ProcessState(pid_t pid) {
    const std::string text = testsupport::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    return close != std::string::npos && text.size() > close + 2 ? text[close + 2] : 0;
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(SpawnDetachedTest, FailuresComeBackAsTheError) {
    testsupport::TempDir dir;
    const std::string plain = dir.write("plain", "#!/bin/sh\n");  // not executable
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int error;
    };
    const Case cases[] = {
        {"no arguments", {}, EINVAL},
        {"missing program", {dir.file("none")}, ENOENT},
        {"not executable", {plain}, EACCES},
        {"a folder", {dir.path()}, EACCES},
        {"a bare name is not looked up on PATH", {"ketu-no-such-program"}, ENOENT},
    };
    for (const Case& c : cases) {
        pid_t pid = -7;
        EXPECT_EQ(SpawnDetached(c.args, &pid), c.error) << c.name;
        EXPECT_EQ(pid, -7) << c.name;
    }
}

// The child leads a session of its own, gets its arguments as given, the caller's environment and
// working folder; it is the caller's child and stays a zombie until reaped.
TEST(SpawnDetachedTest, OwnSessionArgumentsEnvironmentThenReapedInBackground) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv probe("KETU_SPAWN_PROBE", "from the caller");
    const std::string out = dir.file("out");
    const std::string script =
        "read -r pid comm state ppid pgrp sid rest < /proc/$$/stat; "
        "printf '%s\\n' \"$ppid $sid\" \"$1\" \"$KETU_SPAWN_PROBE\" \"$(pwd -P)\" > \"$2.tmp\" && "
        "mv \"$2.tmp\" \"$2\"";
    pid_t pid = -1;
    ASSERT_EQ(SpawnDetached({"/bin/sh", "-c", script, "sh", "two  words", out}, &pid), 0);
    ASSERT_GT(pid, 0);

    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::FileExists(out); }));
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(cwd, real));
    const std::vector<std::string> expected = {std::to_string(getpid()) + " " + std::to_string(pid),
                                               "two  words", "from the caller", real};
    EXPECT_EQ(Lines(out), expected);

    // Nobody has waited for it yet: it ends as a zombie, until the background reaper takes it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ProcessState(pid) == 'Z'; }));
    ReapInBackground(pid);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ProcessState(pid) == 0; }));
}

// The caller's thread blocks one signal and ignores another; the child starts with neither.
// (posix_spawn returns after the exec, so the status read is the program's.)
TEST(SpawnDetachedTest, ChildStartsWithNoSignalBlockedOrIgnored) {
    sigset_t usr1;
    sigset_t previousMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &previousMask), 0);
    struct sigaction ignore {};
    struct sigaction previousPipe {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);
    pid_t pid = -1;
    const int rc = SpawnDetached({"/bin/sleep", "60"}, &pid);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ASSERT_EQ(rc, 0);
    ASSERT_GT(pid, 0);

    const std::string status =
        testsupport::ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Signal n is bit n - 1; glibc keeps its own two signals above 31 ignored in a child.
    const auto field = [&](const char* name) {
        const auto at = status.find(std::string("\n") + name + ":\t");
        return at == std::string::npos
                   ? ~0ULL
                   : std::stoull(status.substr(at + std::strlen(name) + 3), nullptr, 16) &
                         0x7fffffffULL;
    };
    EXPECT_EQ(field("SigBlk"), 0u) << status;
    EXPECT_EQ(field("SigIgn"), 0u) << status;
}

}  // namespace
