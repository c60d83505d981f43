// What the server reads out of a stopped client process for its minidump.
#pragma once

#include <sys/types.h>
#include <sys/user.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ketu::crashkit {

struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0;
    std::string permissions;  // "r-xp"
    std::uint64_t inode = 0;
    std::string path;  // empty for anonymous memory
};

struct ModuleInfo {
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    std::string path;
};

struct ThreadState {
    pid_t tid = 0;
    user_regs_struct regs{};
    user_fpregs_struct fpregs{};
    bool hasFpregs = false;
    std::uint64_t stackStart = 0;
    std::string stack;
};

struct CrashSnapshot {
    pid_t pid = 0;
    pid_t crashingThread = 0;
    int signal = 0;
    int signalCode = 0;
    std::uint64_t faultAddress = 0;
    // The crashing thread's registers when the signal arrived (from its signal context);
    // the thread list carries the same state for that thread.
    ThreadState crashState;
    bool hasCrashState = false;
    std::vector<ThreadState> threads;
    std::vector<ModuleInfo> modules;
};

// /proc/<pid>/maps parsed; empty when it can't be read.
std::vector<Mapping> ReadMappings(pid_t pid);
// Parses the text of a maps file.
std::vector<Mapping> ParseMappings(const std::string& text);
// One module per mapped file that has an executable mapping: from its first mapping to the
// end of its last one.
std::vector<ModuleInfo> ModulesFromMappings(const std::vector<Mapping>& mappings);

// Reads memory of another process (process_vm_readv, else /proc/<pid>/mem); false unless
// every byte was read.
bool ReadProcessMemory(pid_t pid, std::uint64_t address, void* buffer, std::size_t size);

// The thread ids in /proc/<pid>/task.
std::vector<pid_t> ListThreads(pid_t pid);

// Stops every thread of a process with ptrace (seize and interrupt) and lets them go again
// when detached or destroyed. Must be used from one thread only: ptrace ties a tracee to the
// thread that attached.
class ProcessAttacher {
public:
    ProcessAttacher() = default;
    ~ProcessAttacher() { Detach(); }
    ProcessAttacher(const ProcessAttacher&) = delete;
    ProcessAttacher& operator=(const ProcessAttacher&) = delete;

    // False with errno-style reason text when the process could not be stopped.
    bool Attach(pid_t pid, int timeoutMs, std::string* error);
    const std::vector<pid_t>& threads() const { return stopped_; }
    void Detach();

private:
    struct Tracee {
        pid_t tid;
        int pendingSignal;  // a signal that arrived while stopping, handed back at detach
    };
    bool SeizeAndStop(pid_t tid, long long deadline, std::string* error);

    pid_t pid_ = 0;
    std::vector<Tracee> tracees_;
    std::vector<pid_t> stopped_;
};

// Stops the process, reads every thread's registers and stack and the module list. The
// crash fields of the result are filled by the caller's request; contextAddress (a ucontext_t
// in the client, 0 if none) gives the crashing thread's registers.
bool CaptureCrash(pid_t pid, pid_t crashingThread, std::uint64_t contextAddress, int timeoutMs,
                  CrashSnapshot& out, std::string* error);

}  // namespace ketu::crashkit
