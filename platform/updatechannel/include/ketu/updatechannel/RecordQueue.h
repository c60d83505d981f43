// One update queue, as both ends use it: a Boost.Interprocess message_queue (its shared-memory
// layout and name, so that any peer built on that class can still open it) driven with locks
// that never wait without a bound.
//
// A peer killed inside a queue call leaves the queue's lock taken. A queue created here has a
// robust lock: the next caller takes it over, checks the queue's index and clears the queue when
// the dead caller left it torn. A queue created by someone else may have a plain lock; then the
// calls give up after their bound (kBusy) and the caller decides, from the peer's liveness,
// whether to go on. No call here waits on the queue's condition variables (a peer killed inside
// a wait can leave their internal lock taken); a waiting receive polls instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace ketu::updatechannel {

class RecordQueue {
public:
    enum class Result {
        kDone,   // sent, or received
        kEmpty,  // receive: nothing came within the wait
        kFull,   // send: the queue holds its capacity; nothing was sent
        kBusy,   // the lock was not free within the bound (a peer died holding a plain lock)
        kError,  // a record too large, a buffer too small, a lock that cannot be recovered
    };

    // Longest time a call waits for the queue's lock.
    static constexpr std::chrono::milliseconds kDefaultLockBound{200};

    ~RecordQueue();
    RecordQueue(const RecordQueue&) = delete;
    RecordQueue& operator=(const RecordQueue&) = delete;

    // Creates a new queue (fails if the name exists) with a robust lock, owner-only access.
    static std::unique_ptr<RecordQueue> Create(const std::string& name, std::size_t capacity,
                                               std::size_t max_record_size, std::string* error);
    // Opens an existing queue, whoever created it.
    static std::unique_ptr<RecordQueue> Open(const std::string& name, std::string* error);
    static bool Remove(const std::string& name);

    Result TrySend(const void* data, std::size_t size,
                   std::chrono::milliseconds lock_bound = kDefaultLockBound);
    // Takes the oldest record; waits up to `wait` for one to arrive (0: a single try).
    Result Receive(void* buffer, std::size_t capacity, std::size_t* received,
                   std::chrono::milliseconds wait = std::chrono::milliseconds(0),
                   std::chrono::milliseconds lock_bound = kDefaultLockBound);

    std::size_t max_record_size() const;
    std::size_t capacity() const;
    // How often a lock was taken over from a dead holder, and how often the queue was cleared
    // because its index was torn.
    int recovered_locks() const;
    int cleared_queues() const;

private:
    struct Impl;
    explicit RecordQueue(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

const char* RecordQueueResultName(RecordQueue::Result result);

}  // namespace ketu::updatechannel
