/*
 * Stops the threads of another process with ptrace and copies out what a crash report needs:
 * registers, stacks and the list of loaded modules. CaptureCrash drives it: ProcessAttacher stops
 * the threads, the memory map is parsed once, and that map then serves both to bound each stack
 * and to derive the modules. Registers and memory are read between Attach and Detach, while the
 * threads stand still. The attacher keeps two lists, the threads it has seized and those it has
 * seen stop, and only the latter are captured.
 */
#include "ProcessSnapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ketu::crashkit {

namespace {

// Stack bytes kept per thread, from a little below the stack pointer (the red zone).
constexpr std::uint64_t kMaxStackBytes = 256 * 1024;
constexpr std::uint64_t kRedZone = 128;

// The struct is filled both by PTRACE_GETFPREGS and by a raw copy from the signal context, so its
// size must match the hardware save area.
static_assert(sizeof(user_fpregs_struct) == 512, "FXSAVE area");

// Uses the monotonic clock, so setting the wall clock cannot stretch or cut a deadline.
long long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ms must stay below 1000, because nanosleep rejects a nanosecond part of a full second or more.
void SleepMs(int ms) {
    timespec pause{0, ms * 1000 * 1000L};
    nanosleep(&pause, nullptr);
}

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// The end address is exclusive, so an address equal to m.end belongs to the next mapping. The
// result points into the vector and lives only as long as its elements do.
const Mapping* FindMapping(const std::vector<Mapping>& mappings, std::uint64_t address) {
    for (const Mapping& m : mappings)
        if (address >= m.start && address < m.end) return &m;
    return nullptr;
}

// Copies from just below rsp upward, where the newest frames lie, so the size cap drops the oldest
// ones. The thread is changed only on full success; otherwise its stack stays as it was.
void CaptureStack(pid_t pid, const std::vector<Mapping>& mappings, ThreadState& thread) {
    const std::uint64_t sp = thread.regs.rsp;
    const Mapping* mapping = FindMapping(mappings, sp);
    if (!mapping || mapping->permissions.empty() || mapping->permissions[0] != 'r') return;
    // Comparing the distance avoids starting before the mapping. For a mapping 0x7000-0x9000, rsp
    // 0x8000 gives start 0x7F80 and 0x1080 bytes, while rsp 0x7010 is only 0x10 above the bottom
    // and gives 0x7000.
    const std::uint64_t start = sp - mapping->start >= kRedZone ? sp - kRedZone : mapping->start;
    const std::uint64_t end = std::min(mapping->end, start + kMaxStackBytes);
    std::string bytes(end - start, '\0');
    if (!ReadProcessMemory(pid, start, bytes.data(), bytes.size())) return;
    thread.stackStart = start;
    thread.stack = std::move(bytes);
}

// The registers of a signal context (a ucontext_t in the client's memory).
bool ReadSignalContext(pid_t pid, std::uint64_t address, const ThreadState& stopped,
                       ThreadState& out) {
    ucontext_t context;
    // On failure out is left untouched, so the caller can fall back to the stopped registers.
    if (address == 0 || !ReadProcessMemory(pid, address, &context, sizeof(context))) return false;
    const greg_t* g = context.uc_mcontext.gregs;
    // Starting from the stopped state keeps the thread id and the registers a signal context
    // lacks, such as ds, es and the fs and gs bases.
    out = stopped;
    user_regs_struct& r = out.regs;
    r.r8 = g[REG_R8];
    r.r9 = g[REG_R9];
    r.r10 = g[REG_R10];
    r.r11 = g[REG_R11];
    r.r12 = g[REG_R12];
    r.r13 = g[REG_R13];
    r.r14 = g[REG_R14];
    r.r15 = g[REG_R15];
    r.rdi = g[REG_RDI];
    r.rsi = g[REG_RSI];
    r.rbp = g[REG_RBP];
    r.rbx = g[REG_RBX];
    r.rdx = g[REG_RDX];
    r.rax = g[REG_RAX];
    r.rcx = g[REG_RCX];
    r.rsp = g[REG_RSP];
    r.rip = g[REG_RIP];
    r.eflags = g[REG_EFL];
    // One 64-bit slot packs four selectors: 0x002B000000000033 means cs 0x33, gs 0, fs 0 and ss
    // 0x2B. A zero ss keeps the value from the stopped thread.
    const std::uint64_t segments = static_cast<std::uint64_t>(g[REG_CSGSFS]);
    r.cs = segments & 0xffff;
    r.gs = (segments >> 16) & 0xffff;
    r.fs = (segments >> 32) & 0xffff;
    if ((segments >> 48) & 0xffff) r.ss = (segments >> 48) & 0xffff;
    // The floating-point state copied from the stopped thread belongs to the handler, so it counts
    // only if the saved one can be read over it.
    out.hasFpregs = false;
    const std::uint64_t fpAddress = reinterpret_cast<std::uint64_t>(context.uc_mcontext.fpregs);
    if (fpAddress != 0 && ReadProcessMemory(pid, fpAddress, &out.fpregs, sizeof(out.fpregs)))
        out.hasFpregs = true;
    // A stack must match the new rsp; CaptureCrash has it read afresh after this call.
    out.stack.clear();
    out.stackStart = 0;
    return true;
}

}  // namespace

// Reads the text of a maps file and skips lines that do not parse. "1000-3000 r-xp 00001000 08:01
// 42 /lib/a.so" gives start 0x1000, end 0x3000, offset 0x1000 and inode 42; the inode is decimal,
// the other numbers are hexadecimal.
std::vector<Mapping> ParseMappings(const std::string& text) {
    std::vector<Mapping> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // start-end perms offset dev inode [path]
        Mapping m;
        char* cursor = nullptr;
        const char* p = line.c_str();
        m.start = std::strtoull(p, &cursor, 16);
        // An unmoved cursor means that no digits were found.
        if (cursor == p || *cursor != '-') continue;
        p = cursor + 1;
        m.end = std::strtoull(p, &cursor, 16);
        // Rejecting empty and reversed ranges keeps the later end - start subtractions positive.
        if (cursor == p || *cursor != ' ' || m.end <= m.start) continue;
        p = cursor + 1;
        const char* permsEnd = std::strchr(p, ' ');
        if (!permsEnd) continue;
        m.permissions.assign(p, permsEnd);
        p = permsEnd + 1;
        m.offset = std::strtoull(p, &cursor, 16);
        if (cursor == p || *cursor != ' ') continue;
        p = cursor + 1;
        const char* devEnd = std::strchr(p, ' ');
        if (!devEnd) continue;
        p = devEnd + 1;
        m.inode = std::strtoull(p, &cursor, 10);
        // No space is demanded after the inode, since the line of an anonymous mapping may end
        // there.
        if (cursor == p) continue;
        p = cursor;
        while (*p == ' ') ++p;
        // Takes the rest of the line, so a path containing spaces stays whole; it is empty for
        // anonymous memory.
        m.path = p;
        out.push_back(std::move(m));
    }
    return out;
}

// Returns an empty list if the file cannot be opened; the capture then goes on without stacks or
// modules.
std::vector<Mapping> ReadMappings(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/maps");
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return ParseMappings(text.str());
}

// Joins successive mappings of one file into a module and keeps it only if some part is
// executable. Mappings of a.so at 0x1000-0x2000 (offset 0) and 0x2000-0x5000 (offset 0x1000,
// executable) give base 0x1000 and size 0x4000. Expects ascending addresses, as the kernel lists
// them.
std::vector<ModuleInfo> ModulesFromMappings(const std::vector<Mapping>& mappings) {
    std::vector<ModuleInfo> out;
    bool currentExecutable = false;
    bool open = false;
    ModuleInfo current;
    auto finish = [&]() {
        if (open && currentExecutable) out.push_back(current);
        open = false;
    };
    for (const Mapping& m : mappings) {
        const bool file = !m.path.empty() && m.path[0] == '/' && m.inode != 0;
        if (!file) continue;  // anonymous memory between two files ends nothing
        // Offset 0 starts a new module even for the same path, so a file loaded twice gives two
        // entries.
        if (!open || m.path != current.path || m.offset == 0) {
            finish();
            if (m.offset != 0) continue;  // a file mapped only from its middle: no image start
            current = ModuleInfo{m.start, m.end - m.start, m.path};
            currentExecutable = false;
            open = true;
        } else {
            // Measured from the base, so gaps between the segments count as part of the module.
            current.size = m.end - current.base;
        }
        if (m.permissions.size() > 2 && m.permissions[2] == 'x') currentExecutable = true;
    }
    // The last module has no successor to close it.
    finish();
    return out;
}

// Succeeds only if all size bytes were read; on false the buffer may hold a part of them. The
// second method continues at done, so bytes already read are not fetched again.
bool ReadProcessMemory(pid_t pid, std::uint64_t address, void* buffer, std::size_t size) {
    if (size == 0) return true;
    char* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        iovec local{out + done, size - done};
        iovec remote{reinterpret_cast<void*>(address + done), size - done};
        const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done == size) return true;
    // Some kernels refuse process_vm_readv; the tracer may still read the memory file.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(address + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == size;
}

std::vector<pid_t> ListThreads(pid_t pid) {
    std::vector<pid_t> out;
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        // The whole name must be a positive number, which drops "." and "..".
        if (end != entry->d_name && *end == '\0' && tid > 0) out.push_back(static_cast<pid_t>(tid));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

// Seizing does not stop a thread, so an interrupt follows and the stop is awaited until the
// deadline. True also covers a thread that ended meanwhile; only a real stop adds it to stopped_.
bool ProcessAttacher::SeizeAndStop(pid_t tid, long long deadline, std::string* error) {
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
        if (errno == ESRCH) return true;  // the thread ended meanwhile
        SetError(error, std::string("ptrace seize: ") + std::strerror(errno));
        return false;
    }
    // Recorded before the wait so that Detach knows of the thread if a later step fails. It stays
    // the last element throughout, which back() and pop_back() below rely on.
    tracees_.push_back(Tracee{tid, 0});
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 && errno != ESRCH) {
        SetError(error, std::string("ptrace interrupt: ") + std::strerror(errno));
        return false;
    }
    for (;;) {
        int status = 0;
        // WNOHANG returns at once so that the deadline can be checked; __WALL also covers threads
        // made by clone.
        const pid_t r = ::waitpid(tid, &status, __WALL | WNOHANG);
        if (r == tid) {
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                tracees_.pop_back();
                return true;
            }
            if (WIFSTOPPED(status)) {
                // The bits above 16 hold the ptrace event. The stop we asked for has a non-zero
                // event (status 0x80057F gives 0x80), while an arriving SIGUSR1 (0x0A7F) gives
                // event 0 and signal 10.
                const int event = status >> 16;
                // A signal that was on its way: keep it for the thread.
                if (event == 0 && WSTOPSIG(status) != SIGSTOP && WSTOPSIG(status) != SIGTRAP)
                    tracees_.back().pendingSignal = WSTOPSIG(status);
                stopped_.push_back(tid);
                return true;
            }
            continue;
        }
        if (r < 0 && errno != EINTR) {
            if (errno == ECHILD) {  // gone between seize and wait
                tracees_.pop_back();
                return true;
            }
            SetError(error, std::string("waitpid: ") + std::strerror(errno));
            return false;
        }
        if (NowMs() >= deadline) {
            SetError(error, "a thread did not stop in time");
            return false;
        }
        SleepMs(1);
    }
}

bool ProcessAttacher::Attach(pid_t pid, int timeoutMs, std::string* error) {
    Detach();
    pid_ = pid;
    // One time budget for all threads together, not one for each.
    const long long deadline = NowMs() + timeoutMs;
    // Threads may start while we stop the others: list again until nothing new appears.
    for (int round = 0; round < 8; ++round) {
        bool added = false;
        for (pid_t tid : ListThreads(pid)) {
            const bool known = std::any_of(tracees_.begin(), tracees_.end(),
                                           [tid](const Tracee& t) { return t.tid == tid; });
            if (known) continue;
            added = true;
            if (!SeizeAndStop(tid, deadline, error)) {
                Detach();
                return false;
            }
        }
        // Stopped threads start no others, so this settles: if a fourth thread appears while three
        // are being stopped, the next round takes it and the one after adds nothing.
        if (!added) break;
    }
    // Also the outcome when the process is already gone and ListThreads returns nothing.
    if (stopped_.empty()) {
        SetError(error, "no thread of the process could be stopped");
        Detach();
        return false;
    }
    return true;
}

// Passes each kept signal back as the thread is let go, so that it is not lost; 0 delivers none.
// With nothing attached it does nothing, so repeated calls are harmless.
void ProcessAttacher::Detach() {
    for (const Tracee& t : tracees_)
        ::ptrace(PTRACE_DETACH, t.tid, nullptr,
                 reinterpret_cast<void*>(static_cast<long>(t.pendingSignal)));
    tracees_.clear();
    stopped_.clear();
}

bool CaptureCrash(pid_t pid, pid_t crashingThread, std::uint64_t contextAddress, int timeoutMs,
                  CrashSnapshot& out, std::string* error) {
    out = CrashSnapshot();
    out.pid = pid;
    out.crashingThread = crashingThread;
    ProcessAttacher attacher;
    if (!attacher.Attach(pid, timeoutMs, error)) return false;

    // Read after the stop, so the map fits the stacks about to be copied.
    const std::vector<Mapping> mappings = ReadMappings(pid);
    for (pid_t tid : attacher.threads()) {
        ThreadState thread;
        thread.tid = tid;
        // A thread whose registers cannot be read is left out; the others are still captured.
        if (::ptrace(PTRACE_GETREGS, tid, nullptr, &thread.regs) != 0) continue;
        thread.hasFpregs = ::ptrace(PTRACE_GETFPREGS, tid, nullptr, &thread.fpregs) == 0;
        // If the context cannot be read, the crashing thread is captured like any other, with its
        // handler's registers, and hasCrashState stays false.
        if (tid == crashingThread &&
            ReadSignalContext(pid, contextAddress, thread, out.crashState)) {
            // The crashing thread sits in its signal handler; what matters is where it was.
            CaptureStack(pid, mappings, out.crashState);
            out.hasCrashState = true;
            // Copied, not moved, because out.crashState remains part of the result.
            out.threads.push_back(out.crashState);
            continue;
        }
        CaptureStack(pid, mappings, thread);
        out.threads.push_back(std::move(thread));
    }
    out.modules = ModulesFromMappings(mappings);
    // All reading is done, so the process can go on before the result is judged.
    attacher.Detach();
    if (out.threads.empty()) {
        SetError(error, "no thread registers could be read");
        return false;
    }
    return true;
}

}  // namespace ketu::crashkit
