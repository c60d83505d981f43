#include "ketu/crashkit/ExceptionHandler.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "ketu/crashkit/Protocol.h"
#include "ketu/os/named_pipe.h"

#ifndef PR_SET_PTRACER
#define PR_SET_PTRACER 0x59616d61
#endif

namespace ketu::crashkit {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kFatalSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);
constexpr std::size_t kAltStackSize = 128 * 1024;
constexpr int kRegisterTimeoutMs = 3000;

// Everything the signal handler touches, prepared at install time. The handler reads it only;
// the few fields it writes are its own (the connection after a fork).
struct HandlerState {
    char dumpFolder[4096];
    ExceptionHandler::FilterCallback filter;
    ExceptionHandler::MinidumpCallback callback;
    void* context;
    sockaddr_un serverAddress;
    bool haveAddress;
    std::atomic<int> fd;
    std::atomic<pid_t> registeredPid;  // the process the connection was registered for
    std::uint8_t* registerMessage;     // pid at offset kHeaderSize, patched after a fork
    std::size_t registerSize;
    std::atomic<int> dumpTimeoutMs;
    struct sigaction previous[kFatalSignalCount];
    void* altStack;
    stack_t previousAltStack;
    bool ownAltStack;
    std::atomic<pid_t> handlingThread;
    char dumpId[protocol::kDumpIdSize];
};

HandlerState g_state;
std::mutex g_installMutex;  // install, uninstall and the non-signal sends
ExceptionHandler* g_installed = nullptr;

// --- async-signal-safe helpers: system calls and plain memory only

long long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool SendAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, void* data, std::size_t size, int timeoutMs) {
    const long long deadline = NowMs() + timeoutMs;
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const long long left = deadline - NowMs();
        if (left <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;  // the server's ptrace stop may interrupt us
        if (r <= 0) return false;
        const ssize_t n = ::recv(fd, p, size, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// A header of the given type and payload size from the server.
bool ReadAnswer(int fd, protocol::MessageType type, std::uint8_t* payload, std::size_t size,
                int timeoutMs) {
    std::uint8_t header[protocol::kHeaderSize];
    if (!ReceiveAll(fd, header, sizeof(header), timeoutMs)) return false;
    if (Get32(header) != protocol::kMagic || Get16(header + 4) != protocol::kVersion ||
        Get16(header + 6) != static_cast<std::uint16_t>(type) || Get32(header + 8) != size)
        return false;
    return size == 0 || ReceiveAll(fd, payload, size, timeoutMs);
}

pid_t PeerPid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return 0;
    return credentials.pid;
}

// Connects and registers this process; the descriptor, or -1.
int ConnectAndRegister(int timeoutMs) {
    if (!g_state.haveAddress) return -1;
    const int fd = static_cast<int>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd < 0) return -1;
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<const sockaddr*>(&g_state.serverAddress),
                      sizeof(g_state.serverAddress));
    } while (r != 0 && errno == EINTR);
    const pid_t server = r == 0 ? PeerPid(fd) : 0;
    if (server <= 0) {
        ::close(fd);
        return -1;
    }
    // Consent to be traced by the server (needed where Yama restricts ptrace; harmless where
    // it does not).
    ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(server), 0, 0, 0);
    const pid_t self = static_cast<pid_t>(::syscall(SYS_getpid));
    std::uint8_t* pidField = g_state.registerMessage + protocol::kHeaderSize;
    for (int i = 0; i < 4; ++i)
        pidField[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(self) >> (8 * i));
    if (!SendAll(fd, g_state.registerMessage, g_state.registerSize) ||
        !ReadAnswer(fd, protocol::MessageType::RegisterAck, nullptr, 0, timeoutMs)) {
        ::close(fd);
        return -1;
    }
    g_state.registeredPid = self;
    return fd;
}

// Asks the server for a dump of this thread; true when it wrote one (its id in dumpId).
bool RequestDump(int signal, siginfo_t* info, void* ucontext) {
    const pid_t self = static_cast<pid_t>(::syscall(SYS_getpid));
    int fd = g_state.fd.load();
    if (fd < 0 || g_state.registeredPid.load() != self) {
        // Not connected, or a forked child holding its parent's connection: the server
        // would dump the wrong process through that one. Make our own.
        if (fd >= 0 && g_state.registeredPid.load() != self) ::close(fd);
        fd = ConnectAndRegister(kRegisterTimeoutMs);
        g_state.fd = fd;
        if (fd < 0) return false;
    }
    protocol::DumpRequestMessage request;
    request.threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    request.signal = signal;
    request.signalCode = info ? info->si_code : 0;
    request.faultAddress = info ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
    request.contextAddress = reinterpret_cast<std::uint64_t>(ucontext);
    std::uint8_t message[protocol::kHeaderSize + protocol::kDumpRequestPayload];
    const std::size_t size = protocol::EncodeDumpRequestInto(request, message);
    if (!SendAll(fd, message, size)) return false;
    std::uint8_t answer[protocol::kDumpAckPayload];
    if (!ReadAnswer(fd, protocol::MessageType::DumpAck, answer, sizeof(answer),
                    g_state.dumpTimeoutMs.load()))
        return false;
    std::memcpy(g_state.dumpId, answer + 4, protocol::kDumpIdSize);
    g_state.dumpId[protocol::kDumpIdSize - 1] = '\0';
    return Get32(answer) == 1 && g_state.dumpId[0] != '\0';
}

int SignalIndex(int signal) {
    for (int i = 0; i < kFatalSignalCount; ++i)
        if (kFatalSignals[i] == signal) return i;
    return -1;
}

// Lets the signal end the process the default way.
void DieByDefault(int signal, siginfo_t* info) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signal, &dfl, nullptr);
    // A fault comes back when the instruction runs again; a sent signal must be sent again.
    if (!info || info->si_code <= 0 || signal == SIGABRT)
        ::syscall(SYS_tgkill, ::syscall(SYS_getpid), ::syscall(SYS_gettid), signal);
}

void PassOn(int signal, siginfo_t* info, void* ucontext) {
    const int index = SignalIndex(signal);
    const struct sigaction& previous = g_state.previous[index];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(signal, info, ucontext);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
               previous.sa_handler != nullptr) {
        previous.sa_handler(signal);
        return;
    }
    DieByDefault(signal, info);  // an ignored fatal fault would only come back forever
}

void OnFatalSignal(int signal, siginfo_t* info, void* ucontext) {
    const int savedErrno = errno;
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    pid_t expected = 0;
    if (!g_state.handlingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            // A crash inside our own handling: give up on the dump.
            DieByDefault(signal, info);
            errno = savedErrno;
            return;
        }
        // Another thread is being dumped; the process ends with it.
        for (;;) {
            timespec pause{1, 0};
            nanosleep(&pause, nullptr);
        }
    }

    bool handled = false;
    if (!g_state.filter || g_state.filter(g_state.context)) {
        g_state.dumpId[0] = '\0';
        const bool succeeded = RequestDump(signal, info, ucontext);
        if (g_state.callback)
            handled = g_state.callback(g_state.dumpFolder, succeeded ? g_state.dumpId : "",
                                       g_state.context, succeeded);
        else
            handled = succeeded;
    }
    if (handled)
        DieByDefault(signal, info);
    else
        PassOn(signal, info, ucontext);
    g_state.handlingThread = 0;
    errno = savedErrno;
}

void InstallAltStack() {
    g_state.ownAltStack = false;
    stack_t current;
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= kAltStackSize)
        return;  // a big enough one is there already
    void* memory =
        ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack;
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, &g_state.previousAltStack) != 0) {
        ::munmap(memory, kAltStackSize);
        return;
    }
    g_state.altStack = memory;
    g_state.ownAltStack = true;
}

void RemoveAltStack() {
    if (!g_state.ownAltStack) return;
    stack_t current;
    // Only the installing thread runs on it; from another thread it stays mapped for that one.
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == g_state.altStack) {
        ::sigaltstack(&g_state.previousAltStack, nullptr);
        ::munmap(g_state.altStack, kAltStackSize);
    }
    g_state.altStack = nullptr;
    g_state.ownAltStack = false;
}

}  // namespace

ExceptionHandler::ExceptionHandler(const std::string& dumpFolder, FilterCallback filter,
                                   MinidumpCallback callback, void* callbackContext,
                                   unsigned handlerTypes, MinidumpType dumpType,
                                   const std::string& pipeName,
                                   const std::vector<CustomInfoEntry>& customInfo) {
    (void)dumpType;  // one kind of dump: thread stacks, contexts and modules
    std::lock_guard<std::mutex> guard(g_installMutex);
    if (g_installed) return;

    std::memset(g_state.dumpFolder, 0, sizeof(g_state.dumpFolder));
    std::strncpy(g_state.dumpFolder, dumpFolder.c_str(), sizeof(g_state.dumpFolder) - 1);
    g_state.filter = filter;
    g_state.callback = callback;
    g_state.context = callbackContext;
    g_state.dumpTimeoutMs = 30000;
    g_state.handlingThread = 0;
    g_state.fd = -1;
    g_state.registeredPid = 0;

    const std::string path = ketu::os::NamedPipePath(pipeName);
    std::memset(&g_state.serverAddress, 0, sizeof(g_state.serverAddress));
    g_state.serverAddress.sun_family = AF_UNIX;
    g_state.haveAddress = !path.empty() && path.size() < sizeof(g_state.serverAddress.sun_path);
    if (g_state.haveAddress) std::memcpy(g_state.serverAddress.sun_path, path.data(), path.size());

    protocol::RegisterMessage registration;
    registration.customInfo = customInfo;
    const std::vector<std::uint8_t> encoded = protocol::EncodeRegister(registration);
    // Kept for the life of the process: a crash may come at any time, even after removal.
    delete[] g_state.registerMessage;
    g_state.registerMessage = new std::uint8_t[encoded.size()];
    std::memcpy(g_state.registerMessage, encoded.data(), encoded.size());
    g_state.registerSize = encoded.size();

    g_state.fd = ConnectAndRegister(kRegisterTimeoutMs);

    if (handlerTypes & kHandlerSignals) {
        InstallAltStack();
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_sigaction = OnFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int signal : kFatalSignals) sigaddset(&action.sa_mask, signal);
        for (int i = 0; i < kFatalSignalCount; ++i)
            ::sigaction(kFatalSignals[i], &action, &g_state.previous[i]);
    }
    installed_ = true;
    g_installed = this;
}

ExceptionHandler::~ExceptionHandler() {
    std::lock_guard<std::mutex> guard(g_installMutex);
    if (!installed_ || g_installed != this) return;
    for (int i = 0; i < kFatalSignalCount; ++i) {
        struct sigaction current;
        // Put back what was there, unless someone installed over us meanwhile.
        if (::sigaction(kFatalSignals[i], nullptr, &current) == 0 &&
            (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnFatalSignal)
            ::sigaction(kFatalSignals[i], &g_state.previous[i], nullptr);
    }
    RemoveAltStack();
    const int fd = g_state.fd.exchange(-1);
    if (fd >= 0) ::close(fd);
    g_installed = nullptr;
    installed_ = false;
}

bool ExceptionHandler::IsOutOfProcess() const {
    return installed_ && g_state.fd.load() >= 0 &&
           g_state.registeredPid.load() == static_cast<pid_t>(::getpid());
}

bool ExceptionHandler::RequestUpload(std::uint32_t crashId) {
    std::lock_guard<std::mutex> guard(g_installMutex);
    if (!IsOutOfProcess()) return false;
    const std::vector<std::uint8_t> message =
        protocol::EncodeUploadRequest(protocol::UploadRequestMessage{crashId});
    return SendAll(g_state.fd.load(), message.data(), message.size());
}

void ExceptionHandler::setDumpTimeoutMs(int ms) {
    if (installed_) g_state.dumpTimeoutMs = ms;
}

}  // namespace ketu::crashkit
