// Start of a package's installer with administrator rights: directly when the updater is root,
// else through pkexec. The installer is not waited for; a detached thread only reaps it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "InstallerInternal.h"
#include "ketu/os/process.h"
#include "ketuupdate/DebugLog.h"

namespace ketuupdate::install_internal {

namespace {

// pkexec exits with these when the user refused or could not authenticate.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;
// How long the user may take to answer the authentication dialog.
constexpr auto kElevationAnswerLimit = std::chrono::minutes(5);
constexpr auto kElevationPoll = std::chrono::milliseconds(50);

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string folder = list.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// The command name of a process; /proc/<pid>/exe of a set-user-id program is not readable by
// its caller, its comm is.
std::string ProcessCommand(pid_t pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re");
    if (!file) return std::string();
    char buffer[64] = {};
    const bool read = std::fgets(buffer, sizeof(buffer), file) != nullptr;
    std::fclose(file);
    if (!read) return std::string();
    std::string command = buffer;
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
        command.pop_back();
    return command;
}

// pkexec becomes the installer (exec) once the user agrees, or exits with 126/127 when not.
bool AwaitElevation(pid_t pid, int* error) {
    const auto deadline = std::chrono::steady_clock::now() + kElevationAnswerLimit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && (WEXITSTATUS(status) == kPkexecDismissed ||
                                      WEXITSTATUS(status) == kPkexecNotAuthorized)) {
                *error = EACCES;
                return false;
            }
            return true;  // the installer ran and has ended already
        }
        if (done < 0 && errno != EINTR) {
            *error = errno;
            return false;
        }
        const std::string command = ProcessCommand(pid);
        if (!command.empty() && command != "pkexec") {
            ketu::os::ReapInBackground(pid);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            KETU_DEBUG_LOG("Installer::Install", 3, "elevation not answered in time");
            ketu::os::ReapInBackground(pid);
            *error = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(kElevationPoll);
    }
}

}  // namespace

bool StartElevated(const std::string& program, int* error) {
    int ignored = 0;
    if (!error) error = &ignored;
    const std::string absolute = RealPath(program);
    pid_t pid = -1;

    if (::geteuid() == 0) {
        const int rc = ketu::os::SpawnDetached({absolute}, &pid);
        if (rc != 0) {
            *error = rc;
            return false;
        }
        ketu::os::ReapInBackground(pid);
        return true;
    }

    const std::string pkexec = FindOnPath("pkexec");
    if (pkexec.empty()) {
        KETU_DEBUG_LOG("Installer::Install", 3,
                       "no pkexec to start the installer with administrator rights");
        *error = ENOENT;
        return false;
    }
    const int rc = ketu::os::SpawnDetached({pkexec, absolute}, &pid);
    if (rc != 0) {
        *error = rc;
        return false;
    }
    return AwaitElevation(pid, error);
}

}  // namespace ketuupdate::install_internal
