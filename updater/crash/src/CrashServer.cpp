#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CrashInternal.h"
#include "ketu/crashkit/CrashGenerationServer.h"
#include "ketu/hostinfo/OsInfo.h"
#include "ketu/os/codepage.h"
#include "ketu/os/settings.h"
#include "ketuupdate/AccountInfo.h"
#include "ketuupdate/ProcessUtil.h"
#include "ketuupdate/crash/CrashReporter.h"

namespace ketuupdate {

const char kCrashPipeName[] =
    "\\\\.\\pipe\\UpdateCrashServices\\{AA070E2B-0AF0-4602-86CD-62BD80DDFEC3}";
const char kCrashServerMutexName[] = "Orbelle.update.{AA070E2B-0AF0-4602-86CD-62BD80DDFEC3}";

namespace {

// The watchdog: TimerRoutine every kCrashHeartBeatMs on a thread of its own.
class HeartBeatTimer {
public:
    explicit HeartBeatTimer(std::function<void()> tick) : tick_(std::move(tick)) {
        thread_ = std::thread([this] { Run(); });
    }
    // Waits for a running tick to finish.
    ~HeartBeatTimer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void Run() {
        const auto period = std::chrono::milliseconds(kCrashHeartBeatMs);
        auto due = std::chrono::steady_clock::now() + period;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (wake_.wait_until(lock, due, [this] { return stop_; })) return;
            lock.unlock();
            tick_();
            lock.lock();
            due += period;
            // A tick that came late does not make up for the missed ones in a burst.
            const auto now = std::chrono::steady_clock::now();
            if (due < now) due = now + period;
        }
    }

    std::function<void()> tick_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// Upload threads stand in for the work items of a system thread pool; finished ones are
// joined as new ones come, the rest at clear-up.
class UploadThreads {
public:
    // False when no thread could be started.
    bool Run(std::function<void()> work) {
        std::lock_guard<std::mutex> lock(mutex_);
        ReapFinishedLocked();
        auto entry = std::make_shared<Entry>();
        try {
            entry->thread = std::thread([entry, work = std::move(work)] {
                work();
                entry->done.store(true);
            });
        } catch (const std::system_error&) {
            return false;
        }
        entries_.push_back(std::move(entry));
        return true;
    }

    void JoinAll() {
        std::list<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries.swap(entries_);
        }
        for (auto& entry : entries) entry->thread.join();
    }

private:
    struct Entry {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void ReapFinishedLocked() {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if ((*it)->done.load()) {
                (*it)->thread.join();
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::list<std::shared_ptr<Entry>> entries_;
};

struct ServerState {
    std::mutex mutex;  // guards server, timer and event against concurrent start and clear-up
    std::unique_ptr<ketu::crashkit::CrashGenerationServer> server;
    std::unique_ptr<HeartBeatTimer> timer;
    std::shared_ptr<ketu::os::Event> stopEvent;
    // Written before the server listens, read-only afterwards.
    std::wstring uploadUrl;
    std::wstring dumpFolder;
    std::atomic<int> clients{0};
    int idleTicks = 0;  // the timer's thread only
    UploadThreads uploads;
};

ServerState& State() {
    // Never destroyed: server threads may still call in while the process exits.
    static auto* state = new ServerState();
    return *state;
}

std::wstring Wide(const std::string& text) {
    return ketu::os::AnsiToWide(text);
}

void TimerRoutine() {
    ServerState& s = State();
    const int clients = s.clients.load();
    CrashDebugPrint(L"crash timer signaled heart beat: %d. clients: %d\n", s.idleTicks, clients);
    if (CrashUploadsRunning() > 0) {
        CrashDebugPrint(L"crash uploading ...\n");
        return;
    }
    if (clients <= 0) {
        ++s.idleTicks;
    } else {
        s.idleTicks = 0;
    }
    if (s.idleTicks >= kCrashIdleTicks) {
        std::shared_ptr<ketu::os::Event> event;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            event = s.stopEvent;
        }
        if (event) event->Set();
        CrashDebugPrint(L"crash heart_beat_stop .\n");
    }
}

void OnClientConnectedCallback(const ketu::crashkit::ClientInfo& client) {
    CrashDebugPrint(L"crash OnClientConnectedCallback Client: %d\n",
                    static_cast<int>(client.pid()));
    State().clients.fetch_add(1);
}

void OnClientExitedCallback(const ketu::crashkit::ClientInfo& client) {
    CrashDebugPrint(L"crash OnClientExitedCallback client: %d\n", static_cast<int>(client.pid()));
    State().clients.fetch_sub(1);
}

void OnClientUploadRequestCallback(std::uint32_t crashId) {
    CrashDebugPrint(L"crash OnClientUploadRequestCallback--> crash_id:%d\n",
                    static_cast<int>(crashId));
}

void OnClientDumpRequestCallback(const ketu::crashkit::ClientInfo& client,
                                 const std::string& dumpPath) {
    const std::wstring path = Wide(dumpPath);
    CrashDebugPrint(L"crash OnClientDumpRequestCallback-->client: %d file_path:%ls\n",
                    static_cast<int>(client.pid()), path.c_str());
    if (dumpPath.empty()) return;

    std::wstring ptype = L"Other";
    std::wstring version;
    std::wstring product;
    for (const auto& entry : client.customInfo()) {
        if (entry.name == "ptype") {
            ptype = ketu::os::Utf8ToWide(entry.value);
        } else if (entry.name == "version") {
            version = ketu::os::Utf8ToWide(entry.value);
        } else if (entry.name == "product") {
            product = ketu::os::Utf8ToWide(entry.value);
        }
    }

    auto item = std::make_unique<CrashUploadItem>();
    SetCrashItemText(item->dumpPath, CrashUploadItem::kDumpPathCapacity, path);
    SetCrashItemText(item->ptype, CrashUploadItem::kPtypeCapacity, ptype);
    SetCrashItemText(item->machine, CrashUploadItem::kMachineCapacity,
                     ketu::hostinfo::GetOsShortName());
    SetCrashItemText(item->version, CrashUploadItem::kVersionCapacity, version);
    SetCrashItemText(item->product, CrashUploadItem::kProductCapacity, product);
    SetCrashItemText(item->account, CrashUploadItem::kAccountCapacity, ReadAccountInfo());

    AddCrashUpload();
    // The item moves into the work only when the thread starts; otherwise it is freed here.
    auto shared = std::make_shared<std::unique_ptr<CrashUploadItem>>(std::move(item));
    if (!State().uploads.Run([shared] { UploadCrashReport(std::move(*shared)); }))
        RemoveCrashUpload();
}

}  // namespace

std::wstring StoredCrashUploadUrl() {
    return State().uploadUrl;
}

int CrashConnectedClients() {
    return State().clients.load();
}

int StartCrashServer(const std::wstring& dumpFolder, const std::wstring& uploadUrl) {
    ServerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.server) {
        CrashDebugPrint(L"crash server exist already!\n");
        return 1;
    }
    CrashDebugPrint(L"crash start server!\n");
    const std::string folder = ketu::os::WideToAnsi(dumpFolder);
    struct stat st;
    if (folder.empty() || (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) ||
        ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        CrashDebugPrint(L"crash Unable to create dump directory\n");
        return -1;
    }

    s.uploadUrl = uploadUrl;
    s.dumpFolder = dumpFolder;
    ketu::crashkit::CrashGenerationServer::Callbacks callbacks;
    callbacks.connected = OnClientConnectedCallback;
    callbacks.dumpRequest = OnClientDumpRequestCallback;
    callbacks.exited = OnClientExitedCallback;
    callbacks.uploadRequest = OnClientUploadRequestCallback;
    s.server = std::make_unique<ketu::crashkit::CrashGenerationServer>(
        kCrashPipeName, std::move(callbacks), true, folder);
    // A deployment may tune how long a connection may stay silent and how many dumps may be
    // written; nobody can fill the disk with dumps or hold connections open for ever.
    s.server->setRegisterTimeoutMs(
        static_cast<int>(ketu::os::GetIntSetting("crash.register_timeout_ms", 10000, 1, 3600000)));
    s.server->setDumpLimits(
        static_cast<int>(ketu::os::GetIntSetting("crash.dumps_per_client", 2, 0, 1000)),
        static_cast<int>(ketu::os::GetIntSetting("crash.dumps_per_period", 10, 0, 100000)),
        static_cast<int>(ketu::os::GetIntSetting("crash.dump_period_s", 600, 1, 86400) * 1000));
    if (!s.server->Start()) {
        CrashDebugPrint(L"crash Unable to start server\n");
        s.server.reset();
        return -2;
    }
    CrashDebugPrint(L"crash start server success\n");
    if (!NamedMutexGuard(kCrashServerMutexName, true)) {
        // Still held by a crash-handler on its way out: workers find the pipe served anyway.
        CrashDebugPrint(L"crash server mutex held elsewhere\n");
    }
    return 0;
}

void StartHeartBeat(std::shared_ptr<ketu::os::Event>* event) {
    ServerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.server) {
        CrashDebugPrint(L"error, server not init yet!\n");
        return;
    }
    if (s.timer) {
        CrashDebugPrint(L"already started heart beat!\n");
        return;
    }
    s.stopEvent = std::make_shared<ketu::os::Event>(ketu::os::Event::Reset::Manual, false);
    if (event) *event = s.stopEvent;
    s.idleTicks = 0;
    s.timer = std::make_unique<HeartBeatTimer>(TimerRoutine);
    CrashDebugPrint(L"start heart beat success!\n");
}

void StopCrashServer() {
    CrashDebugPrint(L"crash stop server\n");
    ClearUpCrashServer();
}

void ClearUpCrashServer() {
    CrashDebugPrint(L"breakpad_server clear_up\n");
    ServerState& s = State();
    std::unique_ptr<ketu::crashkit::CrashGenerationServer> server;
    std::unique_ptr<HeartBeatTimer> timer;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        server = std::move(s.server);
        timer = std::move(s.timer);
        s.stopEvent.reset();
    }
    // Outside the lock: the last tick may still want the event, and no callback runs after the
    // server is gone.
    server.reset();
    timer.reset();
    // A dump that came in just before the end is still sent.
    s.uploads.JoinAll();
}

bool IsCrashServerRunning() {
    return !NamedMutexGuard(kCrashServerMutexName, false);
}

}  // namespace ketuupdate
