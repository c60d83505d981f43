/*
 * Runs one thread that polls a stop event, the listening pipe and, for each client, its connection
 * and its process descriptor. Bytes from a client collect in that client's buffer until the parser
 * finds a whole message, which Handle checks, answers where an answer is due, and passes to a
 * callback. A dump request passes the limits, the thread check, the snapshot and the file writer
 * before it is answered. The client list and dump history belong to that thread until Stop has
 * joined it, so they carry no lock.
 */
#include "ketu/crashkit/CrashGenerationServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "MinidumpWriter.h"
#include "ProcessSnapshot.h"
#include "ketu/crashkit/Protocol.h"
#include "ketu/os/guid.h"
#include "ketu/os/named_pipe.h"

namespace ketu::crashkit {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes a client may have pending before it must have sent a whole message.
constexpr std::size_t kMaxBuffered = protocol::kHeaderSize + protocol::kMaxPayload;
// Out of descriptors, accepting pauses this long: the waiting connection stays readable, so
// polling it at once again would only spin.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// Shortages that can pass once something is released, so Run pauses accepting. After other accept
// errors it polls the pipe again at once.
bool OutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Milliseconds until a moment for poll(2): 0 when it is past, rounded up otherwise.
int MsUntil(Clock::time_point when, Clock::time_point now) {
    if (when <= now) return 0;
    // Rounding down would turn a last 0.4 ms into 0 and make poll spin until the moment comes; 1.2
    // ms becomes 2.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    // The cap keeps the value within int. Waking early does no harm, as Run works out its
    // deadlines anew on each pass.
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// The descriptor turns readable when the process ends. On -1 poll skips the entry, and the
// client's end then shows only through its connection.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// The thread id comes from the client, so it is looked up under the client's own process: pid 100
// and tid 101 need /proc/100/task/101. The upper bound keeps the later cast to pid_t positive.
bool ThreadBelongsTo(pid_t pid, std::uint32_t tid) {
    if (tid == 0 || tid > 0x7fffffffu) return false;
    struct stat st;
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    return ::stat(path.c_str(), &st) == 0;
}

std::string NewDumpId() {
    ketu::os::Guid guid;
    if (!ketu::os::CreateGuid(guid)) return std::string();
    // The text takes 32 hex digits, 4 hyphens and the end mark, 37 bytes in all.
    char text[40];
    std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  guid.data1, guid.data2, guid.data3, guid.data4[0], guid.data4[1], guid.data4[2],
                  guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
    return text;
}

// The format must be a literal with exactly one %s. Variable text goes in the second argument,
// where percent signs have no effect.
void Log(const char* format, const std::string& text) {
    std::fprintf(stderr, format, text.c_str());
}

}  // namespace

struct CrashGenerationServer::Impl {
    // pidFd is a plain number with no owner: whoever removes a client closes it first, as Drop and
    // Stop do.
    struct Client {
        ketu::os::NamedPipeConnection connection;
        int pidFd = -1;
        bool registered = false;
        Clock::time_point accepted;
        // Counts slots taken, so an attempt that failed counts too.
        int dumps = 0;
        ClientInfo info;
        std::vector<std::uint8_t> buffer;
    };

    std::string pipeName;
    Callbacks callbacks;
    bool generateDumps = true;
    std::string dumpFolder;
    std::atomic<int> attachTimeoutMs{5000};
    // Set before Start, read by the server's thread only.
    std::chrono::milliseconds registerTimeout{10000};
    int maxDumpsPerClient = 2;
    int maxDumpsPerPeriod = 10;
    std::chrono::milliseconds dumpPeriod{600000};
    // Oldest first, which lets TakeDumpSlot trim expired entries from the front.
    std::deque<Clock::time_point> recentDumps;  // the server's thread only

    ketu::os::NamedPipeServer pipe;
    int stopFd = -1;
    std::thread thread;
    std::atomic<bool> running{false};
    std::mutex startMutex;
    // Unlike running, this never returns to false, so a server starts at most once.
    bool started = false;
    std::list<Client> clients;

    ~Impl() {
        // The thread polls stopFd, so it must have ended before the descriptor is closed.
        Stop();
        if (stopFd >= 0) ::close(stopFd);
    }

    void Stop() {
        if (thread.joinable()) {
            // An eventfd takes writes of 8 bytes; the count makes stopFd readable and wakes poll.
            const std::uint64_t one = 1;
            ssize_t ignored = ::write(stopFd, &one, sizeof(one));
            (void)ignored;
            thread.join();
        }
        running = false;
        // The clients are closed here directly and not through Drop, which would call the exited
        // callback during destruction.
        for (Client& client : clients)
            if (client.pidFd >= 0) ::close(client.pidFd);
        clients.clear();
    }

    void Run() {
        // Starts at the clock's epoch, so accepting is allowed from the first pass.
        Clock::time_point acceptPausedUntil;
        for (;;) {
            // One reading serves the whole pass: a client that is not expired here has a deadline
            // after now, so its poll timeout is above 0.
            const Clock::time_point now = Clock::now();
            // Connections that never registered are closed once their time is up.
            Clock::time_point wakeAt = Clock::time_point::max();
            for (auto it = clients.begin(); it != clients.end();) {
                if (!it->registered && now - it->accepted >= registerTimeout) {
                    Drop(*it);
                    it = clients.erase(it);
                    continue;
                }
                if (!it->registered) wakeAt = std::min(wakeAt, it->accepted + registerTimeout);
                ++it;
            }
            const bool accepting = now >= acceptPausedUntil;
            if (!accepting) wakeAt = std::min(wakeAt, acceptPausedUntil);

            // Rebuilt on each pass because clients come and go. Slot 0 is the stop event, slot 1
            // the pipe, and each client takes two slots from 2 on, so the second client has 4 and
            // 5.
            std::vector<pollfd> fds;
            fds.push_back({stopFd, POLLIN, 0});
            // A negative fd is skipped by poll.
            fds.push_back({accepting ? pipe.fd() : -1, POLLIN, 0});
            for (Client& client : clients) {
                fds.push_back({client.connection.fd(), POLLIN, 0});
                fds.push_back({client.pidFd, POLLIN, 0});
            }
            // Without a deadline poll waits for as long as it takes. A client accepted 4 s ago
            // under the default 10 s limit gives 6000 ms.
            const int timeout = wakeAt == Clock::time_point::max() ? -1 : MsUntil(wakeAt, now);
            const int r = ::poll(fds.data(), fds.size(), timeout);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Checked before the clients, so no further message is handled once a stop is asked
            // for.
            if (fds[0].revents & POLLIN) break;
            // Serve the known clients first: a new one cannot have said anything yet.
            std::size_t index = 2;
            // fds still describes the list as it was before poll, so index advances by two even
            // when a client is erased. New clients are appended only after this loop.
            for (auto it = clients.begin(); it != clients.end(); index += 2) {
                const bool readable = fds[index].revents & (POLLIN | POLLHUP | POLLERR);
                const bool processEnded = fds[index + 1].revents & POLLIN;
                bool keep = true;
                // Reading comes before the check for the process's end, so a message already
                // waiting in this chunk is still handled.
                if (readable) keep = ReadFrom(*it);
                if (keep && processEnded) keep = false;
                if (!keep) {
                    Drop(*it);
                    it = clients.erase(it);
                } else {
                    ++it;
                }
            }
            if (fds[1].revents & POLLIN) {
                int error = 0;
                ketu::os::NamedPipeConnection connection = pipe.Accept(0, &error);
                if (connection.IsValid()) {
                    Client client;
                    // The peer is read here, before the connection is moved into the client below.
                    client.pidFd = OpenPidFd(connection.peer().pid);
                    client.accepted = Clock::now();
                    client.connection = std::move(connection);
                    clients.push_back(std::move(client));
                } else if (OutOfDescriptors(error)) {
                    acceptPausedUntil = Clock::now() + kAcceptPause;
                }
            }
        }
    }

    // Counts a dump against the client's and the period's limits; false when either is spent.
    bool TakeDumpSlot(Client& client) {
        const Clock::time_point now = Clock::now();
        // A sliding window: with the default period, a dump taken at 0 s stops counting at 600 s.
        while (!recentDumps.empty() && now - recentDumps.front() >= dumpPeriod)
            recentDumps.pop_front();
        // Tested before anything is counted, so a refused request uses up neither limit. A limit
        // of 0 refuses every dump.
        if (client.dumps >= maxDumpsPerClient ||
            static_cast<int>(recentDumps.size()) >= maxDumpsPerPeriod)
            return false;
        ++client.dumps;
        recentDumps.push_back(now);
        return true;
    }

    // Closes the client but leaves it in the list; the caller erases it.
    void Drop(Client& client) {
        if (client.pidFd >= 0) ::close(client.pidFd);
        client.pidFd = -1;
        client.connection.Close();
        if (client.registered && callbacks.exited) callbacks.exited(client.info);
    }

    // False when the client is to be dropped (gone, or it broke the protocol).
    bool ReadFrom(Client& client) {
        // One chunk is read per wake-up. Poll reports the rest again on the next pass, so a client
        // that sends much does not keep the others waiting.
        std::uint8_t chunk[4096];
        const ssize_t n = client.connection.ReadSome(chunk, sizeof(chunk), 0);
        if (n <= 0) return false;
        client.buffer.insert(client.buffer.end(), chunk, chunk + n);
        // A chunk may hold several messages or end inside one, so parsing goes on until more bytes
        // are needed.
        for (;;) {
            protocol::Message message;
            std::size_t consumed = 0;
            const protocol::ParseStatus status = protocol::ParseMessage(
                client.buffer.data(), client.buffer.size(), message, consumed);
            if (status == protocol::ParseStatus::Invalid) return false;
            // What is left waits for the next read, up to 12 + 65536 = 65548 bytes; a client
            // beyond that is dropped.
            if (status == protocol::ParseStatus::NeedMore)
                return client.buffer.size() <= kMaxBuffered;
            client.buffer.erase(client.buffer.begin(), client.buffer.begin() + consumed);
            if (!Handle(client, message)) return false;
        }
    }

    bool Handle(Client& client, const protocol::Message& message) {
        const ketu::os::PeerCredentials& peer = client.connection.peer();
        switch (message.type) {
            case protocol::MessageType::Register: {
                // The kernel's word on who connected counts; a differing pid is a lie or a
                // process in another pid namespace, and neither can be dumped safely.
                if (client.registered || peer.pid <= 0 ||
                    message.registration.pid != static_cast<std::uint32_t>(peer.pid))
                    return false;
                client.registered = true;
                // Pid and uid come from the connection, and WriteDump later uses this pid to
                // choose the process it captures.
                client.info = ClientInfo(peer.pid, peer.uid, message.registration.customInfo);
                const std::vector<std::uint8_t> ack = protocol::EncodeRegisterAck();
                if (!client.connection.WriteAll(ack.data(), ack.size())) return false;
                if (callbacks.connected) callbacks.connected(client.info);
                return true;
            }
            case protocol::MessageType::DumpRequest: {
                if (!client.registered) return false;
                protocol::DumpAckMessage ack;
                std::string path;
                // With dumps off or the limits spent, the ack keeps its defaults, failure and an
                // empty id, and is still sent so that the crashed client need not wait for its
                // timeout.
                if (generateDumps) {
                    if (TakeDumpSlot(client)) {
                        ack.dumpId = WriteDump(client, message.dump, path);
                        ack.succeeded = !ack.dumpId.empty();
                    } else {
                        Log("crashkit: dump refused: %s\n", "too many dumps");
                    }
                }
                const std::vector<std::uint8_t> bytes = protocol::EncodeDumpAck(ack);
                // The result is not checked: the dump may already be on disk, so the callback must
                // hear of it even when the client is gone. Answering first also spares the client
                // the time the callback takes.
                client.connection.WriteAll(bytes.data(), bytes.size());
                if (callbacks.dumpRequest) callbacks.dumpRequest(client.info, path);
                return true;
            }
            case protocol::MessageType::UploadRequest:
                if (!client.registered) return false;
                if (callbacks.uploadRequest) callbacks.uploadRequest(message.upload.crashId);
                return true;
            default:
                return false;  // answers are the server's to send, not a client's
        }
    }

    // Writes the minidump; its id (file name without ".dmp"), or empty on failure.
    std::string WriteDump(const Client& client, const protocol::DumpRequestMessage& request,
                          std::string& path) {
        const pid_t pid = client.info.pid();
        if (!ThreadBelongsTo(pid, request.threadId)) {
            Log("crashkit: dump refused: %s\n", "the crashing thread is not the client's");
            return std::string();
        }
        CrashSnapshot snapshot;
        std::string error;
        // Runs on the server's only thread, so other clients wait while the snapshot is taken. The
        // context address is a location in the client's memory, not in this process.
        if (!CaptureCrash(pid, static_cast<pid_t>(request.threadId), request.contextAddress,
                          attachTimeoutMs.load(), snapshot, &error)) {
            Log("crashkit: dump failed: %s\n", error);
            return std::string();
        }
        // The signal details come from the request and must be filled in before the file is
        // written.
        snapshot.signal = request.signal;
        snapshot.signalCode = request.signalCode;
        snapshot.faultAddress = request.faultAddress;
        const std::string id = NewDumpId();
        if (id.empty()) return std::string();
        // A slash is added only where the folder lacks one: /tmp/d and /tmp/d/ lead to the same
        // file.
        const std::string file =
            dumpFolder + (dumpFolder.empty() || dumpFolder.back() != '/' ? "/" : "") + id + ".dmp";
        if (!WriteMinidumpFile(file, snapshot, client.info.customInfo(), &error)) {
            Log("crashkit: dump failed: %s\n", error);
            return std::string();
        }
        // Set only on success, so path and the returned id are either both filled or both empty.
        path = file;
        return id;
    }
};

// Only stores the settings; the pipe, the stop event and the thread come with Start.
CrashGenerationServer::CrashGenerationServer(const std::string& pipeName, Callbacks callbacks,
                                             bool generateDumps, const std::string& dumpFolder)
    : impl_(new Impl) {
    impl_->pipeName = pipeName;
    impl_->callbacks = std::move(callbacks);
    impl_->generateDumps = generateDumps;
    impl_->dumpFolder = dumpFolder;
}

// Defined here because unique_ptr needs the complete Impl to delete it; the stopping is done by
// Impl's own destructor.
CrashGenerationServer::~CrashGenerationServer() = default;

bool CrashGenerationServer::Start() {
    // Lets two threads call Start at once: the second finds started set and gets false.
    std::lock_guard<std::mutex> guard(impl_->startMutex);
    if (impl_->started) return false;
    impl_->started = true;
    if (impl_->pipe.Create(impl_->pipeName) != ketu::os::NamedPipeServer::CreateResult::Created)
        return false;
    // Must exist before the thread starts, since Run polls it and Stop writes to it.
    impl_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->stopFd < 0) return false;
    // Set before the thread exists; set afterwards, it could overwrite the false of a thread that
    // has already ended.
    impl_->running = true;
    impl_->thread = std::thread([this] {
        impl_->Run();
        // Run also leaves when poll fails, and IsRunning then turns false without a stop.
        impl_->running = false;
    });
    return true;
}

bool CrashGenerationServer::IsRunning() const {
    return impl_->running.load();
}

void CrashGenerationServer::setAttachTimeoutMs(int ms) {
    // Atomic, so it may change while serving; the next snapshot uses the new value.
    impl_->attachTimeoutMs = ms;
}

void CrashGenerationServer::setRegisterTimeoutMs(int ms) {
    // At least 1 ms: with 0, a new client would count as expired on the very next pass, before
    // anything was read from it.
    impl_->registerTimeout = std::chrono::milliseconds(std::max(ms, 1));
}

void CrashGenerationServer::setDumpLimits(int perClient, int perPeriod, int periodMs) {
    // Negative limits become 0, which refuses all dumps rather than lifting the limit.
    impl_->maxDumpsPerClient = std::max(perClient, 0);
    impl_->maxDumpsPerPeriod = std::max(perPeriod, 0);
    // A period of 0 would expire each entry at once and so disable the limit for all clients
    // together.
    impl_->dumpPeriod = std::chrono::milliseconds(std::max(periodMs, 1));
}

}  // namespace ketu::crashkit
