/*
 * Serves one client process as its updater: takes commands from a message queue, checks for
 * releases, downloads and installs packages, and sends replies and progress back on a second
 * queue. InitInstance must succeed before RunLoop does anything. A receive thread validates and
 * dispatches each record, passing check, download and install work to a pool, while RunLoop
 * watches whether the client still lives and talks. The steps hand data on through ckresult_,
 * downPackagePath_ and the install path, guarded by dataMutex_. RunLoop shuts serving down when it
 * ends, and DoExitWork finishes a staged install once the client process has gone.
 */
#include "ketuupdate/worker/UpdateWorker.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <vector>

#include "ketu/hostinfo/OsInfo.h"
#include "ketuupdate/DebugLog.h"
#include "ketuupdate/FileUtil.h"
#include "ketuupdate/HttpDownLoader.h"
#include "ketuupdate/Installer.h"
#include "ketuupdate/Numbers.h"
#include "ketuupdate/ProcessUtil.h"
#include "ketuupdate/Redact.h"

namespace ketuupdate {

namespace channel = ketu::updatechannel;

namespace {

constexpr const char kLog[] = "zu_log";
constexpr const char kError[] = "zu_error";

// The steady clock does not jump when the system time is changed, so differences stay meaningful.
// The absolute value has no calendar meaning and should not be stored or shown as a date.
std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The student test comes first, so a name holding both words gives 0. A name holding neither also
// gives 0, the same value as a student app.
int UserTypeOf(const std::string& app) {
    if (app.find("student") != std::string::npos) {
        return 0;
    }
    if (app.find("teacher") != std::string::npos) {
        return 1;
    }
    return 0;
}

// The updater's own data folder (parent of its download folder), with a trailing "/".
std::string DataFolder() {
    std::string folder = GetDownloadFolder("");  // .../KetuUpdate/download/Default/
    // Each round drops the trailing slash and then the last path component:
    // ".../KetuUpdate/download/Default/" becomes ".../KetuUpdate/download/" and then
    // ".../KetuUpdate/". An empty folder ends the loop at once, and a path that runs out of
    // slashes gives an empty result, which callers test for.
    for (int up = 0; up < 2 && !folder.empty(); ++up) {
        folder.pop_back();  // the trailing "/"
        const std::size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    }
    return folder;
}

}  // namespace

UpdateWorker::UpdateWorker(std::unique_ptr<WorkerServices> services, const WorkerTiming& timing)
    : services_(std::move(services)),
      timing_(timing),
      ownPid_(static_cast<std::uint32_t>(getpid())) {}

// RunLoop clears inited_ through StopServing, so shutdown runs here just when InitInstance
// succeeded and the loop never finished. The failure returns of InitInstance come before the
// threads start, so there is nothing to join after them.
UpdateWorker::~UpdateWorker() {
    if (inited_.load()) {
        StopServing();
    }
}

// Sets up analytics, checks the parameters, claims the name for this client, opens both queues and
// then starts the threads. A false return leaves inited_ false, which makes RunLoop return at
// once. Calling again after success changes nothing, and the new params are ignored.
bool UpdateWorker::InitInstance(const WorkerParams& params) {
    if (inited_.load()) {
        KETU_DEBUG_LOG("UpdateWorker::InitInstance", DebugLog::kNotable, "Already inited");
        return true;
    }
    params_ = params;
    stop_.store(false);

    AnalyticsSetup setup;
    const std::string dataFolder = DataFolder();
    // Without a usable data folder the staging file name is left unset, and start-up goes on.
    if (!dataFolder.empty() && MakeSureDirectoryPathExists(dataFolder)) {
        setup.stagingFile = dataFolder + "sensor.dat";
    }
    setup.serverUrl = params_.sensorsUrl;
    setup.distinctId = params_.mid;
    setup.isLoginId = false;
    setup.maxRecords = 20;
    setup.version = params_.version;
    setup.platform = ketu::hostinfo::GetPlatformName();
    setup.osVersion = ketu::hostinfo::GetOsVersionString();
    setup.userType = UserTypeOf(params_.app);
    // Must come before the first sensor_log below, because sensor_log passes its events to
    // services_->Track.
    services_->InitAnalytics(setup);

    sensor_log(kLog, "updater start");

    // The pid has to be positive because it is later cast to an unsigned number, both to address
    // outgoing records and to compare with the sender of incoming ones.
    if (params_.app.empty() || params_.identity.empty() || params_.clientPid <= 0) {
        sensor_log(kLog, "worker start param error: %s %s %d", params_.app.c_str(),
                   params_.identity.c_str(), params_.clientPid);
        return false;
    }

    // One updater per client process; the name is held until this process ends.
    if (!NamedMutexGuard(params_.identity + "." + std::to_string(params_.clientPid), true)) {
        sensor_log(kLog, "updater already exist");
        return false;
    }

    std::string error;
    // The queue names are seen from the client's side: the worker writes to "_recv" and reads from
    // "_send". Swapping them would make the worker read its own output.
    sendQueue_ = MessageQueue::Open(params_.identity + "_recv", &error);
    if (sendQueue_) {
        recvQueue_ = MessageQueue::Open(params_.identity + "_send", &error);
    }
    if (!sendQueue_ || !recvQueue_) {
        // Drops a queue that did open when its partner failed, so a failed start never leaves one
        // direction connected. The send helpers test sendQueue_ for null.
        sendQueue_.reset();
        recvQueue_.reset();
        KETU_DEBUG_LOG("UpdateWorker::InitInstance", DebugLog::kError, "open queue: %s",
                       error.c_str());
        sensor_log(kError, "open message queue exception");
        return false;
    }

    receiveThread_ = std::thread(&UpdateWorker::ReceiveLoop, this);
    pool_.Start(1);
    services_->StartDownloader(1);

    // Starts the silence count from now. Without a stamp here, the first ticks of RunLoop would
    // measure silence from whatever lastContactMs_ held before the client had a chance to send
    // anything.
    StampContact();
    RegisterClient();
    inited_.store(true);
    sensor_log(kLog, "init worker success");
    return true;
}

// Ticks until the exit mode becomes kExitNow or ClientWatch decides to leave, then stops serving.
// The mode is set from other threads and read once per pass, so an exit request can wait up to one
// tick_ms sleep before it is noticed.
void UpdateWorker::RunLoop() {
    if (!inited_.load()) {
        sensor_log(kLog, "RunLoop not inited");
        return;
    }
    ClientWatch watch;
    while (exitMode_.load() != kExitNow) {
        const bool alive = IsProcessAlive(params_.clientPid);
        // Counted in whole ticks of timing_.tick_ms rather than in milliseconds, so the limits
        // inside ClientWatch scale with the tick length.
        const std::int64_t silence = SilenceUnits();
        const ClientWatch::Action action = watch.OnTick(exitMode_.load(), alive, silence);
        if (action == ClientWatch::Action::kLeave) {
            KETU_DEBUG_LOG("UpdateWorker::RunLoop", DebugLog::kNotable,
                           "App has exited Or timeout for %d seconds", static_cast<int>(silence));
            break;
        }
        if (action == ClientWatch::Action::kHeartBeat) {
            KETU_DEBUG_LOG("UpdateWorker::RunLoop", DebugLog::kDetail, "send heart beat index: %d",
                           watch.last_heartbeat_index());
            SendHeartBeat();
        }
        SleepMs(timing_.tick_ms);
    }
    StopServing();
}

// The order matters. The unregister record goes out first, then stop_ tells the receive loop to
// end, and downloads are stopped before the pool because a running download task could otherwise
// hold up pool_.Stop. It joins the receive thread, so it must not be called from a message
// handler.
void UpdateWorker::StopServing() {
    UnRegisterClient();
    stop_.store(true);
    services_->StopAllDownloads();
    pool_.Stop(true);
    if (receiveThread_.joinable()) {
        receiveThread_.join();
    }
    inited_.store(false);
}

// Completes a staged install. Returns true if nothing is staged or the swap worked, and false if
// the swap failed or the client was still running after the last poll.
bool UpdateWorker::DoExitWork() {
    std::string title;
    std::string appPath;
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        title = ckresult_.title;
        appPath = params_.appInstallPath;
    }
    // A locked temp folder is the sign that an install has been staged and waits for the client to
    // exit. The install and exit handlers use the same test.
    if (!services_->IsTempFolderLocked(title)) {
        KETU_DEBUG_LOG("UpdateWorker::DoExitWork", DebugLog::kDetail, "No ExitWork");
        sensor_log(kLog, "DoExitWork");
        return true;
    }
    // Makes at most 100 checks with a sleep after each, so the wait is bounded by 100 times
    // exit_poll_ms. With a value of 100, for example, that is about 10 seconds.
    for (int count = 0; count < 100;) {
        // The swap works on the client's own install path, so it has to wait until that process
        // has ended.
        if (!IsProcessAlive(params_.clientPid)) {
            const bool swapped = services_->DoExitWork(appPath);
            sensor_log(kLog, "DoExitWork %d", swapped ? 1 : 0);
            if (swapped) {
                // The downloaded packages are no longer needed (the folder itself stays).
                const std::string downloads = DataFolder();
                if (!downloads.empty()) {
                    services_->DeleteFolder(downloads + "download/", true, false, false);
                }
            }
            return swapped;
        }
        count += 1;
        KETU_DEBUG_LOG("UpdateWorker::DoExitWork", DebugLog::kDetail,
                       "IfProcessExist true count: %d", count);
        SleepMs(timing_.exit_poll_ms);
    }
    sensor_log(kError, "App Exit Fail ExitWork will not excute");
    return false;
}

// Body of the receive thread. It uses both queues without further null checks on sendQueue_, which
// holds because InitInstance starts the thread after both have opened.
void UpdateWorker::ReceiveLoop() {
    if (!recvQueue_) {
        sensor_log(kError, "message_queue_null");
        return;
    }
    // A buffer as large as the queue allows: a queue made with a larger maximum than one
    // record would otherwise fail every receive; its odd-sized records are dropped instead.
    const std::size_t capacity = std::max(channel::kRecordSize, recvQueue_->max_record_size());
    std::vector<unsigned char> buffer(capacity);
    int failures = 0;  // in a row
    int takenOver = 0;
    while (!stop_.load()) {
        std::size_t received = 0;
        const MessageQueue::Result result =
            recvQueue_->Receive(buffer.data(), buffer.size(), &received);
        const int recovered = recvQueue_->recovered_locks() + sendQueue_->recovered_locks();
        // The counters are running totals, so comparing with the last seen sum logs a takeover
        // once instead of on each pass.
        if (recovered != takenOver) {
            takenOver = recovered;
            KETU_DEBUG_LOG("UpdateWorker::_Run", DebugLog::kNotable,
                           "queue lock of a dead holder taken over: %d, queue cleared: %d",
                           recovered, recvQueue_->cleared_queues() + sendQueue_->cleared_queues());
        }
        if (result == MessageQueue::Result::kDone) {
            failures = 0;
            OnReceived(buffer.data(), received);
            // Skips the sleep, so a backlog is drained without pauses. The loop idles when the
            // queue is empty or a receive fails.
            continue;
        }
        if (result != MessageQueue::Result::kEmpty) {
            // A lock left taken by a client that died (busy), or one that cannot be recovered:
            // the run loop's liveness check decides when to leave. Reported when it starts
            // and then every ~10 s, not 50 times a second.
            KETU_DEBUG_LOG("UpdateWorker::_Run", DebugLog::kError, "recv: %s",
                           channel::RecordQueueResultName(result));
            // The count is tested before it is raised, so failures 1, 501, 1001 and so on are
            // reported. An empty result in between does not reset the count; a received record
            // does.
            if (failures++ % 500 == 0) {
                sensor_log(kError, "message queue recv exception");
            }
        }
        SleepMs(timing_.receive_idle_ms);
    }
}

// Lets a record through only if it decodes, is addressed to this process and names the client as
// sender. Rejected records never reach OnMessage and so do not refresh the contact time. True
// means the record was dispatched, even if its type is then ignored.
bool UpdateWorker::OnReceived(const void* data, std::size_t size) {
    QueueMessage msg;
    msg.Clear();
    if (!channel::DecodeRecord(data, size, &msg)) {
        KETU_DEBUG_LOG("UpdateWorker::_Run", DebugLog::kError, "message size error: %zu", size);
        return false;
    }
    if (msg.receiver != own_pid()) {
        KETU_DEBUG_LOG("UpdateWorker::_Run", DebugLog::kError,
                       "message is not for this process: %u", msg.receiver);
        return false;
    }
    if (msg.sender != static_cast<std::uint32_t>(params_.clientPid)) {
        KETU_DEBUG_LOG("UpdateWorker::_Run", DebugLog::kError, "message is not from the client: %u",
                       msg.sender);
        return false;
    }
    OnMessage(msg);
    return true;
}

// Runs on the receive thread. Any accepted record counts as a sign of life, including one of
// unknown type. Slow work belongs in the pool: a handler that blocks here delays later commands
// such as stop and exit.
void UpdateWorker::OnMessage(const QueueMessage& msg) {
    StampContact();
    KETU_DEBUG_LOG("UpdateWorker::OnMessage", DebugLog::kDetail, "msg recv: %u %u %d", msg.receiver,
                   msg.sender, msg.type);
    switch (msg.type) {
        case channel::msg::kTest:
            OnTestMessage(msg);
            break;
        case channel::msg::kCheckUpdate:
            OnCheckUpdate(msg);
            break;
        case channel::msg::kDownload:
            OnDownloadFile(msg);
            break;
        case channel::msg::kStopDownload:
            OnStopDownload(msg);
            break;
        case channel::msg::kLimitSpeed:
            OnLimitSpeed(msg);
            break;
        case channel::msg::kInstall:
            OnInstall(msg);
            break;
        case channel::msg::kHeartBeat:
            OnHeartBeatReceive(msg);
            break;
        case channel::msg::kExit:
            OnAppExit(msg);
            break;
        default:
            break;  // the updater's own types and unknown numbers
    }
}

void UpdateWorker::OnTestMessage(const QueueMessage&) {
    MakeStringResponse(channel::msg::kTest,
                       "this is fake response index: " + std::to_string(testCounter_++));
}

void UpdateWorker::OnCheckUpdate(const QueueMessage& msg) {
    if (msg.payload_kind != channel::kPayloadText) {
        KETU_DEBUG_LOG("UpdateWorker::OnCheckUpdate", DebugLog::kError,
                       "OnCheckUpdate param error, need object %d but object %d",
                       channel::kPayloadText, msg.payload_kind);
        return;
    }
    // The text is copied into the task because msg lives on the receive thread's stack and is gone
    // by the time the pool runs the lambda.
    const std::string url = msg.Text();
    pool_.Post([this, url] { RunCheckTask(url); });
}

// Fetches the release note, stores the parsed result for the later download and install steps, and
// forwards the raw body to the client. An HTTP or parse failure is logged, but no record is sent
// to the client.
void UpdateWorker::RunCheckTask(const std::string& url) {
    long httpCode = 0;
    std::string body;
    const int rst = services_->HttpGet(url, &httpCode, &body);
    if (rst != 0 || httpCode != 200) {
        sensor_log(kError, "http error: rst=%d httpcode=%d", rst, static_cast<int>(httpCode));
        return;
    }
    bool valid = false;
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        valid = ParseReleaseNote(body, &ckresult_);
        if (valid) {
            // A package downloaded earlier belongs to the previous note. Clearing its path under
            // the same lock keeps an install from pairing the old file with the new title and
            // update type.
            downPackagePath_.clear();
        }
    }
    if (!valid) {
        sensor_log(kError, "release note parse error: %s", body.c_str());
        return;
    }
    MakeStringResponse(channel::msg::kReleaseNote, body);
    KETU_DEBUG_LOG("UpdateWorker::OnCheckUpdate", DebugLog::kDetail, "%s",
                   RedactSecrets(body).c_str());
}

// Derives a local file name from the URL: "files/app.zip?sig=1" is cut to "files/app.zip" and
// gives "app.zip". A path without a slash or ending in one gives "package.zip". So do "." and
// "..", which would name a folder instead of a file.
std::string UpdateWorker::PackageFileName(const std::string& url) {
    // Query and fragment stay out of the file name: they may carry a signature.
    const std::string path = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "package.zip";
    }
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return "package.zip";
    }
    return name;
}

void UpdateWorker::OnDownloadFile(const QueueMessage& msg) {
    sensor_log(kLog, "OnDownloadFile self: %u, client: %u", msg.receiver, msg.sender);
    pool_.Post([this] { RunDownloadTask(); });
}

// Downloads the package named by the last release note. The URL is copied under the lock, which is
// released before the long download, so other threads can still reach the shared data. Each early
// failure answers the client with a FAILED result.
void UpdateWorker::RunDownloadTask() {
    std::string url;
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        url = ckresult_.url;
    }
    if (url.empty()) {
        MakeStringResponse(channel::msg::kResult, MakeResultJson("FAILED", "ckresult_.url empty"));
        return;
    }
    const std::string target = GetDownloadPath("", PackageFileName(url));
    if (target.empty()) {
        MakeStringResponse(channel::msg::kResult,
                           MakeResultJson("FAILED", "download folder error"));
        return;
    }
    sensor_log(kLog, "download file: %s", target.c_str());

    auto progress = [this](std::uint64_t total, std::uint64_t now, std::uint64_t speed) {
        MakeStringResponse(channel::msg::kProgress, MakeProgressJson(total, now, speed));
    };
    // On success the text is the path of the finished package. It is stored before the result
    // record goes out, so a client that reacts at once with an install command finds it set. The
    // inner scope frees dataMutex_ before sending.
    auto completion = [this](int result, const std::string& text) {
        if (result == static_cast<int>(zhttp::DownloadResult::kSuccess)) {
            std::lock_guard<std::mutex> lock(dataMutex_);
            downPackagePath_ = text;
        }
        MakeStringResponse(channel::msg::kResult, MakeResultJson(DownloadResultText(result), text));
    };
    if (!services_->Download(url, target, progress, completion)) {
        MakeStringResponse(channel::msg::kResult, MakeResultJson("FAILED", "startDownload error"));
    }
}

// Runs directly on the receive thread instead of being posted, since a task in the pool could have
// to wait behind the very download it is meant to stop.
void UpdateWorker::OnStopDownload(const QueueMessage&) {
    sensor_log(kLog, "stop download");
    std::string url;
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        url = ckresult_.url;
    }
    services_->StopDownload(url);
}

void UpdateWorker::OnLimitSpeed(const QueueMessage& msg) {
    if (msg.payload_kind != channel::kPayloadText) {
        KETU_DEBUG_LOG("UpdateWorker::OnLimitSpeed", DebugLog::kError,
                       "OnLimitSpeed param error, need object %d but object %d",
                       channel::kPayloadText, msg.payload_kind);
        return;
    }
    // An empty payload leaves the current limit alone; -1 then appears in the log line and is not
    // passed to LimitSpeed.
    int value = -1;
    if (msg.payload_length > 0) {
        value = LeadingInt(msg.Text());
        services_->LimitSpeed(value);
    }
    sensor_log(kLog, "limit speed %d", value);
}

// Does the quick checks and leaves the install itself to the pool. An empty title means no release
// note has supplied one, so there is no temp folder to test.
void UpdateWorker::OnInstall(const QueueMessage& msg) {
    std::string title;
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        title = ckresult_.title;
    }
    if (!title.empty() && services_->IsTempFolderLocked(title)) {
        sensor_log(kLog, "install success wait exit 1");
        // Returning before the path is stored keeps appInstallPath unchanged for the staged copy,
        // which DoExitWork will later swap into that path.
        return;
    }
    const std::string path = msg.Text();
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        params_.appInstallPath = path;
    }
    if (!PathExists(path)) {
        sensor_log(kError, "install path not exist: %s", path.c_str());
        return;
    }
    sensor_log(kLog, "start install %s", path.c_str());
    pool_.Post([this] { RunInstallTask(); });
}

// Takes one snapshot of package, title, strategy and path under a single lock, so a check that
// finishes meanwhile cannot mix two releases. Install then runs without the lock held.
void UpdateWorker::RunInstallTask() {
    std::string package;
    std::string title;
    std::string strategy;
    std::string appPath;
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        package = downPackagePath_;
        title = ckresult_.title;
        strategy = ckresult_.updateType;
        appPath = params_.appInstallPath;
    }
    // Empty until a download has succeeded, and again after each newly parsed release note.
    if (package.empty()) {
        sensor_log(kLog, "down_package_path_ empty");
        return;
    }
    // Tested again because an install queued earlier may have staged its copy after OnInstall made
    // its own test. The numbers 1 and 2 in the log texts tell the two places apart.
    if (services_->IsTempFolderLocked(title)) {
        sensor_log(kLog, "install success wait exit 2");
        return;
    }
    if (!PathExists(package)) {
        sensor_log(kLog, "down_package_path_ file not exist: %s", package.c_str());
        return;
    }
    SetExitMode(kRunning);
    sensor_log(kLog, "Install prepare: %s", strategy.c_str());
    const int result = services_->Install(appPath, package, strategy, title);
    // A started installer needs the client out of the way, so the client is told with a kExit
    // record. The exit mode stays kRunning here; the run loop goes on until the client answers
    // with its own exit message or ClientWatch decides to leave.
    if (result == Installer::kInstallerStarted) {
        sensor_log(kLog, "Install end: %d NotifyAppExit", result);
        NotifyAppExit();
        return;
    }
    sensor_log(kLog, "Install end: %d", result);
    // Staged files cannot go in while the client runs. This mode tells ClientWatch that work is
    // pending, and the swap itself is left to DoExitWork.
    if (result == Installer::kStaged) {
        SetExitMode(kExitWithWork);
        return;
    }
    // Anything but a started installer or a staged copy is a failed install: say so to the
    // client (still listening, or the record is dropped) and to analytics.
    sensor_log(kError, "install failed: %d", result);
    MakeStringResponse(channel::msg::kResult,
                       MakeResultJson("FAILED", "install failed: " + std::to_string(result)));
}

// Nothing more to do than log, as OnMessage has already stamped the contact time.
void UpdateWorker::OnHeartBeatReceive(const QueueMessage& msg) {
    KETU_DEBUG_LOG("UpdateWorker::OnHeartBeatReceive", DebugLog::kDetail, "heart beat from %u",
                   msg.sender);
}

// Chooses how to leave. With nothing staged, kExitNow ends RunLoop at its next check. With a
// staged install, kExitWithWork keeps the loop ticking until ClientWatch says to leave.
void UpdateWorker::OnAppExit(const QueueMessage&) {
    KETU_DEBUG_LOG("UpdateWorker::OnAppExit", DebugLog::kDetail, "OnAppExit SignalExit ExitNow");
    std::string title;
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        title = ckresult_.title;
    }
    if (title.empty() || !services_->IsTempFolderLocked(title)) {
        sensor_log(kLog, "ExitNow");
        SetExitMode(kExitNow);
    } else {
        sensor_log(kLog, "ExitWithWork");
        SetExitMode(kExitWithWork);
    }
}

// Addresses the record with the two pids in the opposite roles to those OnReceived demands of
// incoming records.
QueueMessage UpdateWorker::NewRecord(int type) const {
    QueueMessage record =
        channel::MakeRecord(static_cast<std::uint32_t>(params_.clientPid), own_pid(), type);
    return record;
}

// Encodes into a buffer of exactly one record. The caller must have checked that sendQueue_ is not
// null. Replies, progress and heartbeats come through here from different threads.
bool UpdateWorker::SendRecord(const QueueMessage& record) {
    unsigned char bytes[channel::kRecordSize];
    channel::EncodeRecord(record, bytes, sizeof(bytes));
    // A full queue, or a lock a dead client left taken, drops the record; nothing is retried.
    return sendQueue_->TrySend(bytes, sizeof(bytes)) == MessageQueue::Result::kDone;
}

// Sends a text record to the client. The client gets the full text, while the debug log gets a
// redacted copy. That log line is written even when the record was dropped.
void UpdateWorker::MakeStringResponse(int type, const std::string& text) {
    if (!sendQueue_) {
        KETU_DEBUG_LOG("UpdateWorker::MakeStringResponse", DebugLog::kError,
                       "send message queue nullptr");
        return;
    }
    QueueMessage record = NewRecord(type);
    record.SetString(text);
    if (!SendRecord(record)) {
        KETU_DEBUG_LOG("UpdateWorker::MakeStringResponse", DebugLog::kDetail,
                       "message queue full or busy type: %d", type);
    }
    KETU_DEBUG_LOG("UpdateWorker::MakeStringResponse", DebugLog::kDetail, "type: %d msg: %s", type,
                   RedactSecrets(text).c_str());
}

// Sends a record whose type is the whole message. failText appears only in the debug log, to tell
// which kind of record was lost.
void UpdateWorker::SendEmpty(int type, const char* failText) {
    if (!sendQueue_) {
        KETU_DEBUG_LOG("UpdateWorker::SendEmpty", DebugLog::kError, "send message queue nullptr");
        return;
    }
    if (!SendRecord(NewRecord(type))) {
        KETU_DEBUG_LOG("UpdateWorker::SendEmpty", DebugLog::kDetail, "%s: full or busy", failText);
    }
}

void UpdateWorker::SendHeartBeat() {
    SendEmpty(channel::msg::kHeartBeat, "message queue exception heart beat");
}

void UpdateWorker::NotifyAppExit() {
    SendEmpty(channel::msg::kExit, "message queue exception notify app exit");
    sensor_log(kLog, "notify_app_exit");
}

void UpdateWorker::RegisterClient() {
    SendEmpty(channel::msg::kRegister, "message queue exception register client");
}

void UpdateWorker::UnRegisterClient() {
    SendEmpty(channel::msg::kUnregister, "message queue exception unregister client");
}

// Formats an event like printf and sends it, masked, to the debug log and analytics. Arguments
// must match the format, so strings need c_str(). Text beyond 1023 characters is cut, which can
// happen when a whole release note body is logged.
void UpdateWorker::sensor_log(const char* eventId, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (written < 0) {
        // After a formatting error the buffer contents cannot be relied on, so an empty text is
        // sent instead.
        text[0] = '\0';
    }
    // Events carry URLs of release notes and packages; their signatures stay here.
    const std::string masked = RedactSecrets(text);
    KETU_DEBUG_LOG("UpdateWorker::sensor_log", DebugLog::kNotable, "sensor log event: %s msg:%s",
                   eventId, masked.c_str());
    services_->Track(eventId, masked);
}

// Returns a copy made under the lock, since a check running in the pool may rewrite the result at
// any time. A reference would escape the lock.
CheckResult UpdateWorker::check_result() const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return ckresult_;
}

std::string UpdateWorker::down_package_path() const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return downPackagePath_;
}

std::string UpdateWorker::app_install_path() const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return params_.appInstallPath;
}

// Called from InitInstance and the receive thread while RunLoop reads the value, hence the atomic
// store.
void UpdateWorker::StampContact() {
    lastContactMs_.store(SteadyMs());
}

// Whole ticks since the last contact, rounded down: 3500 ms with a tick_ms of 1000 gives 3. A
// stamp made by the receive thread during the calculation can make the difference negative, which
// counts as no silence. tick_ms must not be zero.
std::int64_t UpdateWorker::SilenceUnits() const {
    const std::int64_t elapsed = SteadyMs() - lastContactMs_.load();
    return elapsed <= 0 ? 0 : elapsed / timing_.tick_ms;
}

}  // namespace ketuupdate
