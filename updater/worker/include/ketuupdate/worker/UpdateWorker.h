// KetuUpdate's side of the update channel: serves one client application over the two update
// queues (identity + "_send" from the client, identity + "_recv" to it).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ketu/updatechannel/QueueRecord.h"
#include "ketu/updatechannel/RecordQueue.h"
#include "ketuupdate/WorkerPool.h"
#include "ketuupdate/worker/ClientWatch.h"
#include "ketuupdate/worker/ReleaseNote.h"
#include "ketuupdate/worker/WorkerServices.h"

namespace ketuupdate {

// The one record of both queues: 1044 bytes, little-endian, no padding.
using QueueMessage = ketu::updatechannel::QueueRecord;

// Start parameters, from the command line.
struct WorkerParams {
    std::string app;             // client kind ("...student...", "...teacher...")
    std::string identity;        // prefix of the queue names and of the single-instance mutex
    std::string appInstallPath;  // empty at start; set by the install request
    std::string sensorsUrl;      // analytics server
    std::string version;         // client version
    std::string mid;             // machine id
    bool debug = false;
    int clientPid = 0;
};

class UpdateWorker {
public:
    // services must not be null; timing defaults to the product's (or the tests' variable).
    explicit UpdateWorker(std::unique_ptr<WorkerServices> services,
                          const WorkerTiming& timing = WorkerTiming::FromEnvironment());
    // Stops whatever still runs (receive thread, downloads, tasks) before the queues close.
    ~UpdateWorker();
    UpdateWorker(const UpdateWorker&) = delete;
    UpdateWorker& operator=(const UpdateWorker&) = delete;

    // Opens the queues, starts the receive thread, the task pool and the downloader and tells
    // the client that the updater is ready (type 15). False on bad parameters, a second
    // updater for the same client, or queues that can't be opened.
    bool InitInstance(const WorkerParams& params);
    // Watches the client once a tick until the worker is to stop, then stops serving.
    void RunLoop();
    // After the loop: swaps a staged background install into place once the client has ended.
    bool DoExitWork();

    void SetExitMode(int mode) { exitMode_.store(mode); }
    int exit_mode() const { return exitMode_.load(); }

    // One received record as it came off the queue: dropped unless it is exactly 1044 bytes,
    // addressed to this process and sent by the client; then dispatched. True when dispatched.
    bool OnReceived(const void* data, std::size_t size);
    void OnMessage(const QueueMessage& msg);

    void OnTestMessage(const QueueMessage& msg);
    void OnCheckUpdate(const QueueMessage& msg);
    void OnDownloadFile(const QueueMessage& msg);
    void OnStopDownload(const QueueMessage& msg);
    void OnLimitSpeed(const QueueMessage& msg);
    void OnInstall(const QueueMessage& msg);
    void OnHeartBeatReceive(const QueueMessage& msg);
    void OnAppExit(const QueueMessage& msg);

    // Text record to the client (the text is cut to 1023 bytes by the record).
    void MakeStringResponse(int type, const std::string& text);
    void SendHeartBeat();     // 12
    void NotifyAppExit();     // 14
    void RegisterClient();    // 15
    void UnRegisterClient();  // 16

    // Formats the text (at most 1023 characters), writes a debug line and hands event id
    // ("zu_log" or "zu_error") and text to the analytics reporter.
    void sensor_log(const char* eventId, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // Copies taken under the worker's lock.
    CheckResult check_result() const;
    std::string down_package_path() const;
    std::string app_install_path() const;
    bool inited() const { return inited_.load(); }
    const WorkerTiming& timing() const { return timing_; }

    // The name of the downloaded package for a URL: the text after the last "/" of its path
    // (query and fragment left out), or "package.zip" when nothing usable follows it.
    static std::string PackageFileName(const std::string& url);

private:
    // Boost's standard queue (the client creates the same type), with bounded locks: a client
    // killed inside a queue call never stalls the worker.
    using MessageQueue = ketu::updatechannel::RecordQueue;

    void ReceiveLoop();
    void RunCheckTask(const std::string& url);
    void RunDownloadTask();
    void RunInstallTask();
    void StopServing();
    QueueMessage NewRecord(int type) const;
    bool SendRecord(const QueueMessage& record);
    void SendEmpty(int type, const char* failText);
    void StampContact();
    std::int64_t SilenceUnits() const;
    std::uint32_t own_pid() const { return ownPid_; }

    std::atomic<bool> inited_{false};
    WorkerParams params_;
    std::atomic<bool> stop_{false};
    std::thread receiveThread_;
    std::shared_ptr<MessageQueue> recvQueue_;
    std::shared_ptr<MessageQueue> sendQueue_;
    CheckResult ckresult_;
    std::atomic<int> exitMode_{kRunning};
    std::string downPackagePath_;
    std::unique_ptr<WorkerServices> services_;
    std::atomic<std::int64_t> lastContactMs_{0};  // steady clock, ms
    WorkerPool pool_;

    // Guards ckresult_, downPackagePath_ and params_.appInstallPath.
    mutable std::mutex dataMutex_;
    WorkerTiming timing_;
    std::uint32_t ownPid_ = 0;
    int testCounter_ = 0;  // receive thread only
};

}  // namespace ketuupdate
