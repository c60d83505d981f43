#include "ketu/os/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace ketu::os {

bool IsProcessAlive(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // Gone meanwhile, unless there is no /proc to ask at all.
    if (!stat) return ::access("/proc/self/stat", F_OK) != 0;
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (comm) S ...": the command may hold ")" itself, so take the last one.
    const std::size_t close = content.rfind(')');
    if (close == std::string::npos || close + 2 >= content.size()) return true;
    const char state = content[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

int SpawnDetached(const std::vector<std::string>& args, pid_t* pid) {
    if (args.empty()) return EINVAL;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    if (const int rc = posix_spawnattr_init(&attr); rc != 0) return rc;
    // A thread of the caller may block or ignore signals (a signal thread, SIGPIPE); the child
    // starts clean.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    // glibc's posix_spawn shares memory with the child until the exec and reports exec failures.
    const int rc = posix_spawn(&child, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc == 0 && pid) *pid = child;
    return rc;
}

void ReapInBackground(pid_t pid) {
    if (pid <= 0) return;  // waitpid would take it as any child or a process group
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace ketu::os
