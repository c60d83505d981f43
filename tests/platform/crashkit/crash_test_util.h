// Shared pieces of the crash kit's tests: pipe names, callback recording, the crasher program.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ketu/crashkit/CrashGenerationServer.h"

namespace testsupport {

// Gives tests a pipe name of their own, a record of server callbacks and a probe for ptrace.
// ServerEvents hands out lambdas that append to its vectors under one mutex and then wake waiters;
// the test thread blocks in WaitFor until a condition on those vectors holds, and reads them
// through Locked. The lambdas keep a plain pointer to the recorder, so it must outlive the server
// that holds them. Process id plus counter keeps names apart across parallel test processes and
// repeated calls.
inline std::string UniquePipeName() {
    static std::atomic<int> counter{0};
    return "\\\\.\\pipe\\UpdateCrashServices\\{test-" + std::to_string(getpid()) + "-" +
           std::to_string(counter++) + "}";
}

// What the server's callbacks saw.
class ServerEvents {
public:
    ketu::crashkit::CrashGenerationServer::Callbacks Callbacks() {
        ketu::crashkit::CrashGenerationServer::Callbacks callbacks;
        callbacks.connected = [this](const ketu::crashkit::ClientInfo& c) {
            Add([&] { connected.push_back(c); });
        };
        callbacks.dumpRequest = [this](const ketu::crashkit::ClientInfo& c,
                                       const std::string& path) {
            Add([&] { dumps.emplace_back(c, path); });
        };
        callbacks.exited = [this](const ketu::crashkit::ClientInfo& c) {
            Add([&] { exited.push_back(c); });
        };
        callbacks.uploadRequest = [this](std::uint32_t id) { Add([&] { uploads.push_back(id); }); };
        return callbacks;
    }

    // Returns the predicate's final value: false means the time ran out with the condition still
    // unmet. The predicate runs with the mutex held, so calling Locked or WaitFor inside it would
    // lock the same mutex twice.
    template <typename Predicate>
    bool WaitFor(Predicate predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return predicate(); });
    }
    template <typename Body>
    auto Locked(Body body) {
        std::lock_guard<std::mutex> lock(mutex_);
        return body();
    }

    // Touched under the mutex only (WaitFor's predicate, Locked).
    std::vector<ketu::crashkit::ClientInfo> connected;
    std::vector<std::pair<ketu::crashkit::ClientInfo, std::string>> dumps;
    std::vector<ketu::crashkit::ClientInfo> exited;
    std::vector<std::uint32_t> uploads;

private:
    template <typename Body>
    void Add(Body body) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            body();
        }
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
};

// Whether this machine lets a process trace its child (containers may forbid ptrace).
inline bool PtraceWorks() {
    const pid_t child = fork();
    if (child == 0) {
        for (;;) pause();
    }
    bool ok = ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0;
    if (ok) ptrace(PTRACE_DETACH, child, nullptr, nullptr);
    kill(child, SIGKILL);
    int status;
    // SIGKILL ends the child's endless pause loop; without this wait it would stay behind as a
    // zombie.
    waitpid(child, &status, 0);
    return ok;
}

}  // namespace testsupport
