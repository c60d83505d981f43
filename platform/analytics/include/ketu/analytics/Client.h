// One analytics client: queue, staging file and collector of one kit instance.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ketu/analytics/Properties.h"
#include "ketu/analytics/Record.h"

namespace ketu::analytics {

struct ClientOptions {
    KitVersion version = KitVersion::V0_4;
    std::string stagingFile;
    std::string serverUrl;
    std::string distinctId;
    bool loginId = false;
    size_t maxRecords = 100;  // records waiting in memory; the oldest is dropped beyond it
};

// Records per POST.
constexpr size_t kMaxBatchRecords = 30;
// Time-out of one POST.
constexpr long kPostTimeoutMs = 3000;

// Calls are synchronous on the caller's thread and may come from several threads; the queue
// and the staging file are guarded by the client's own locks.
class Client {
public:
    // Nothing when the distinct id is refused (empty or longer than 255 bytes).
    static std::unique_ptr<Client> Create(const ClientOptions& options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The "add record:" and "flush record : " lines on standard output (on by default).
    void SetConsoleLog(bool enabled);
    void RegisterSuperProperties(const Properties& properties);
    void ClearSuperProperties();

    // Queues one record; false when the record was refused.
    bool Track(const std::string& event, const Properties& properties);
    // Sends every queued record (and, at the first flush, the staged ones) in batches of at
    // most 30 until the queue is empty or a batch fails; a failed batch goes back to the front
    // of the queue. True when everything was sent.
    bool Flush();
    // Version 0.4 writes every record still queued to the staging file, replacing its
    // contents; version 0.1 has no shutdown and stages nothing.
    void Shutdown();

    size_t QueuedCount() const;
    std::vector<std::string> QueuedRecords() const;
    const ClientOptions& options() const { return options_; }

private:
    explicit Client(const ClientOptions& options);
    void Enqueue(std::string record);
    void LoadStagingOnce();
    bool SendBatch(const std::vector<std::string>& records);

    const ClientOptions options_;
    mutable std::mutex queueLock_;  // queue, super properties, console flag
    std::deque<std::string> queue_;
    Properties superProperties_;
    bool consoleLog_ = true;
    std::mutex flushLock_;  // one flush at a time; also guards the staging file
    bool stagingLoaded_ = false;
    bool shutDown_ = false;
};

}  // namespace ketu::analytics
