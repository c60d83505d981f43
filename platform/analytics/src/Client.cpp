/*
 * Turns tracked events into records in a bounded in-memory queue and sends them to the collector
 * in batches. flushLock_ lets one flush or shutdown run at a time, while queueLock_ guards the
 * queue, the super properties and the flags for short moments, so that tracking never waits for
 * the network or the staging file. Where both locks are needed, flushLock_ is taken first. Records
 * of an earlier run join the front of the queue once, on the first flush or at a version 0.4
 * shutdown. Whenever the queue outgrows its limit, the oldest records go.
 */
#include "ketu/analytics/Client.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>

#include "Transport.h"
#include "ketu/analytics/Encoding.h"
#include "ketu/analytics/Staging.h"

namespace ketu::analytics {
namespace {

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Asks the kernel for four random bytes and falls back to std::random_device when the call fails
// or gives fewer.
std::int32_t RandomTrackId() {
    std::uint32_t value = 0;
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
        std::random_device device;
        value = device();
    }
    // The full 32-bit range is kept, so ids can be negative: 0xFFFFFFFF becomes -1.
    return static_cast<std::int32_t>(value);
}

// A queue that holds nothing would drop every record before it could be sent.
ClientOptions WithRoom(ClientOptions options) {
    if (options.maxRecords == 0) options.maxRecords = 1;
    return options;
}

}  // namespace

std::unique_ptr<Client> Client::Create(const ClientOptions& options) {
    // The id goes into every record as it is, so it must be text that JSON can carry.
    if (!IsValidDistinctId(options.distinctId) || !IsWellFormedText(options.distinctId)) {
        std::cerr << "SensorsAnalytics SDK: the distinct id must be 1 to 255 bytes of text"
                  << std::endl;
        return nullptr;
    }
    InitTransportOnce();
    return std::unique_ptr<Client>(new Client(options));
}

Client::Client(const ClientOptions& options) : options_(WithRoom(options)) {}

Client::~Client() = default;

void Client::SetConsoleLog(bool enabled) {
    std::lock_guard<std::mutex> lock(queueLock_);
    consoleLog_ = enabled;
}

void Client::RegisterSuperProperties(const Properties& properties) {
    std::lock_guard<std::mutex> lock(queueLock_);
    // Names registered before stay unless given again. Track copies the set for each event, so
    // records already queued don't change.
    superProperties_.Overlay(properties);
}

void Client::ClearSuperProperties() {
    std::lock_guard<std::mutex> lock(queueLock_);
    superProperties_ = Properties();
}

// Copies the shared state under the lock and builds the record without it, so that threads format
// their events in parallel. True means that the record was queued, not that it was sent.
bool Client::Track(const std::string& event, const Properties& properties) {
    Properties super;
    bool console;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (shutDown_) return false;
        super = superProperties_;
        console = consoleLog_;
    }
    RecordContext context{options_.version, options_.distinctId, options_.loginId};
    std::optional<std::string> record =
        BuildRecord(context, event, super, properties, NowMs(), RandomTrackId());
    if (!record) return false;
    if (console) std::cout << "add record: " << *record << std::endl;
    Enqueue(std::move(*record));
    return true;
}

// Takes queueLock_ itself, so the caller must not hold it. With maxRecords 3 and A, B, C queued,
// adding D leaves B, C, D.
void Client::Enqueue(std::string record) {
    std::lock_guard<std::mutex> lock(queueLock_);
    queue_.push_back(std::move(record));
    while (queue_.size() > options_.maxRecords) queue_.pop_front();
}

// Called with flushLock_ held.
void Client::LoadStagingOnce() {
    if (stagingLoaded_) return;
    // Set before the file is read, so a client tries this once, whatever comes of it.
    stagingLoaded_ = true;
    if (options_.stagingFile.empty()) return;
    size_t room;
    bool console;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        // The comparison keeps the unsigned subtraction from wrapping round. With maxRecords 1000
        // and 990 records queued, the newest 10 staged records are read.
        room = options_.maxRecords > queue_.size() ? options_.maxRecords - queue_.size() : 0;
        console = consoleLog_;
    }
    std::deque<std::string> staged = ReadStagingFile(options_.stagingFile, room);
    // Emptied once read, so that a later run doesn't load and send the same records again.
    if (!EmptyStagingFile(options_.stagingFile)) {
        std::cerr << "SensorsAnalytics SDK: can't empty the staging file" << std::endl;
    }
    if (console && options_.version == KitVersion::V0_4) {
        std::cout << "load staged records : " << staged.size() << std::endl;
    }
    std::lock_guard<std::mutex> lock(queueLock_);
    // Staged records are older than the queued ones and go in front of them. The queue is trimmed
    // again because Track may have added records since the room was worked out.
    queue_.insert(queue_.begin(), std::make_move_iterator(staged.begin()),
                  std::make_move_iterator(staged.end()));
    while (queue_.size() > options_.maxRecords) queue_.pop_front();
}

// Sends batch after batch and stops at the first failure. Batches sent before that are gone from
// the queue; the failed one and the rest stay for the next flush.
bool Client::Flush() {
    std::lock_guard<std::mutex> flushLock(flushLock_);
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (shutDown_) return false;
    }
    LoadStagingOnce();
    // Only what is queued now: records tracked meanwhile wait for the next flush, so that a
    // busy producer can't keep one flush going forever.
    size_t budget = QueuedCount();
    bool console;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        console = consoleLog_;
    }
    while (budget > 0) {
        std::vector<std::string> batch;
        {
            std::lock_guard<std::mutex> lock(queueLock_);
            // Were the batch limit 50, a budget of 120 would go out as 50, 50 and 20.
            size_t n = std::min({kMaxBatchRecords, budget, queue_.size()});
            for (size_t i = 0; i < n; ++i) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        // An empty batch would leave the budget as it is and the loop would never end.
        if (batch.empty()) break;
        budget -= batch.size();
        if (console) std::cout << "flush record : " << JoinBatch(batch) << std::endl;
        if (!SendBatch(batch)) {
            std::lock_guard<std::mutex> lock(queueLock_);
            // Back to the front in the old order, so that the next flush starts with these
            // records. If the queue filled up during the send, the trimming below drops from these
            // first, as they are the oldest.
            queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()),
                          std::make_move_iterator(batch.end()));
            while (queue_.size() > options_.maxRecords) queue_.pop_front();
            return false;
        }
    }
    return true;
}

// Runs without queueLock_, since the post may take up to kPostTimeoutMs. It doesn't touch the
// queue; putting a failed batch back is left to Flush.
bool Client::SendBatch(const std::vector<std::string>& records) {
    std::string body = EncodeBatchBody(JoinBatch(records));
    PostResult result;
    // A real body begins with "data_list=", so an empty one can only mean that compression failed.
    if (body.empty()) {
        result.error = "gzip compression failed";
    } else {
        result = PostBatchBody(options_.serverUrl, body, options_.version, kPostTimeoutMs);
        // A 200 whose transfer broke off counts as failed: sending twice beats losing.
        if (result.status == 200 && result.error.empty()) return true;
    }
    // The versions report failures differently: 0.1 prints the status to standard output, 0.4
    // writes the server's reply, or the transfer error when there was no status, to standard
    // error.
    if (options_.version == KitVersion::V0_1) {
        std::printf("reportsdk send error code : %d\n", static_cast<int>(result.status));
        std::fflush(stdout);
    } else {
        std::cerr << "SensorsAnalytics SDK send failed: "
                  << (result.status != 0 ? result.reply : result.error) << std::endl;
    }
    return false;
}

// Waits for a running flush by taking flushLock_. Calls after the first return early.
void Client::Shutdown() {
    std::lock_guard<std::mutex> flushLock(flushLock_);
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (shutDown_) return;
    }
    if (options_.version == KitVersion::V0_4 && !options_.stagingFile.empty()) {
        // Records staged by an earlier run and never read must not be overwritten.
        LoadStagingOnce();
        std::deque<std::string> records;
        bool console;
        {
            std::lock_guard<std::mutex> lock(queueLock_);
            // Copied rather than moved, so QueuedRecords still shows the records after shutdown.
            records = queue_;
            console = consoleLog_;
        }
        WriteStagingFile(options_.stagingFile, records);
        if (console) std::cout << "stage records : " << records.size() << std::endl;
    }
    std::lock_guard<std::mutex> lock(queueLock_);
    shutDown_ = true;
}

// Locks for itself, so it must not be called with queueLock_ held.
size_t Client::QueuedCount() const {
    std::lock_guard<std::mutex> lock(queueLock_);
    return queue_.size();
}

std::vector<std::string> Client::QueuedRecords() const {
    std::lock_guard<std::mutex> lock(queueLock_);
    return {queue_.begin(), queue_.end()};
}

}  // namespace ketu::analytics
