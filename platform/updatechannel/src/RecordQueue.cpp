/*
 * Moves records through a named Boost message queue in shared memory, but takes the queue's lock
 * itself, so that a peer that dies while holding it does not block the other side for good. Create
 * and Open let Boost set up or attach the memory, then map it again and locate the header and
 * slots. TrySend and Receive pass through SendOnce and ReceiveOnce, which change the shared
 * counters only under a robust mutex taken with a time limit. When Lock learns that the last
 * holder died, it runs Repair before the caller touches the queue.
 */
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <cerrno>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include "ketu/updatechannel/RecordQueue.h"

namespace ketu::updatechannel {

namespace bip = boost::interprocess;

namespace {

using VoidPtr = bip::offset_ptr<void>;
using Header = bip::ipcdetail::mq_hdr_t<VoidPtr>;
using MsgHeader = bip::ipcdetail::msg_hdr_t<VoidPtr>;
using MsgPtr = bip::offset_ptr<MsgHeader>;
using OpenCreate =
    bip::ipcdetail::managed_open_or_create_impl<bip::shared_memory_object, 0, true, false>;

// We drive Boost's lock and conditions as the pthread objects they wrap on this platform.
static_assert(
    std::is_same<bip::interprocess_mutex::internal_mutex_type, bip::ipcdetail::posix_mutex>::value,
    "the queue lock must be a pthread mutex");
static_assert(sizeof(bip::interprocess_mutex) == sizeof(pthread_mutex_t), "mutex layout");
static_assert(sizeof(bip::interprocess_condition) == sizeof(pthread_cond_t), "condition layout");
#ifndef BOOST_INTERPROCESS_MSG_QUEUE_CIRCULAR_INDEX
#error "the queue index is expected to be circular"
#endif

// A waiting receive looks at the queue this often.
constexpr std::chrono::milliseconds kPollInterval{10};

// The cast rests on the static_asserts above: Boost's mutex wraps a pthread mutex and has the same
// size.
pthread_mutex_t* MutexOf(Header* header) {
    return reinterpret_cast<pthread_mutex_t*>(&header->m_mutex);
}

pthread_cond_t* ConditionOf(bip::interprocess_condition* condition) {
    return reinterpret_cast<pthread_cond_t*>(condition);
}

// Turns a relative bound into the absolute CLOCK_MONOTONIC time that Lock() passes on, so changes
// to the wall clock do not stretch or shorten the wait.
timespec MonotonicDeadline(std::chrono::milliseconds bound) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The sum can pass one second, and tv_nsec must stay below 1000000000, so the excess is
    // carried. For example, 990000000 ns plus 20 ms gives 1010000000 ns, which becomes one more
    // second and 10000000 ns.
    const long long ns =
        static_cast<long long>(now.tv_nsec) + static_cast<long long>(bound.count()) * 1000000LL;
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(ns / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return deadline;
}

}  // namespace

const char* RecordQueueResultName(RecordQueue::Result result) {
    switch (result) {
        case RecordQueue::Result::kDone:
            return "done";
        case RecordQueue::Result::kEmpty:
            return "empty";
        case RecordQueue::Result::kFull:
            return "full";
        case RecordQueue::Result::kBusy:
            return "busy";
        case RecordQueue::Result::kError:
            return "error";
    }
    return "unknown";
}

struct RecordQueue::Impl {
    std::unique_ptr<bip::message_queue> queue;  // keeps Boost's view of the same memory
    bip::mapped_region region;
    Header* header = nullptr;
    std::atomic<int> recovered{0};
    std::atomic<int> cleared{0};

    // The preallocated records follow the header and the index, one every `stride` bytes.
    std::size_t stride = 0;
    char* first_slot = nullptr;

    // Recomputes where Boost laid out its data: header, then index, then slots. The sizes come
    // from the header in memory, so this needs a queue that Boost has finished building, and the
    // rounding must match Boost's own or the slot checks in Repair() would reject good entries.
    void Locate() {
        header = reinterpret_cast<Header*>(static_cast<char*>(region.get_address()) +
                                           OpenCreate::ManagedOpenOrCreateUserOffset);
        const std::size_t msg_align = alignof(MsgHeader);
        const std::size_t index_align = alignof(MsgPtr);
        const std::size_t header_size =
            bip::ipcdetail::get_rounded_size<std::size_t>(sizeof(Header), index_align);
        const std::size_t index_size = bip::ipcdetail::get_rounded_size<std::size_t>(
            header->m_max_num_msg * sizeof(MsgPtr), msg_align);
        // Each slot holds a message header followed by its payload, rounded up so that the next
        // header is aligned. With an alignment of 8, a limit of 1001 bytes takes 1008 plus the
        // header.
        stride = bip::ipcdetail::get_rounded_size<std::size_t>(header->m_max_msg_size, msg_align) +
                 sizeof(MsgHeader);
        first_slot = reinterpret_cast<char*>(header) + header_size + index_size;
    }

    // Called with the lock taken over from a holder that died: whatever it was changing may be
    // half done. A sound index is kept (with stray free records tidied); a torn one is cleared.
    void Repair() {
        Header& h = *header;
        const std::size_t count = h.m_max_num_msg;
        // The counters are checked first because they are used as positions in the index further
        // down.
        bool sound = h.m_cur_num_msg <= count && h.m_cur_first_msg < count;
        std::vector<bool> seen(count, false);
        MsgPtr* index = h.mp_index.get();
        for (std::size_t i = 0; sound && i < count; ++i) {
            // The index must be a permutation of the slots: each entry points at the start of a
            // slot, and no slot appears twice. A duplicate would let two queued records share the
            // same memory.
            const char* slot = reinterpret_cast<const char*>(index[i].get());
            // With a stride of 64, an offset of 128 is slot 2, while an offset of 96 leaves a
            // remainder of 32 and marks the index as torn.
            if (slot < first_slot || (slot - first_slot) % stride != 0) {
                sound = false;
                break;
            }
            const std::size_t k = static_cast<std::size_t>(slot - first_slot) / stride;
            if (k >= count || seen[k]) {
                sound = false;
                break;
            }
            seen[k] = true;
        }
        if (sound) {
            // Queued records (circular, from the first) fit a slot; free ones carry no length.
            for (std::size_t n = 0; n < count; ++n) {
                // Walks from the first record and wraps at the end. With 4 slots, first 3 and 2
                // queued, positions 3 and 0 are queued and positions 1 and 2 are free.
                MsgHeader& msg = *index[(h.m_cur_first_msg + n) % count];
                if (n < h.m_cur_num_msg) {
                    if (msg.len > h.m_max_msg_size) {
                        sound = false;
                        break;
                    }
                } else {
                    msg.len = 0;
                    msg.priority = 0;
                }
            }
        }
        // An index that fails a check cannot tell which records are valid, so all queued records
        // are given up and the queue starts again empty.
        if (!sound) {
            h.m_cur_num_msg = 0;
            h.m_cur_first_msg = 0;
            // Boost rebuilds the index so that its entries point at the slots in order. The loop
            // after it restores the rule that free slots carry no length.
            h.initialize_memory();
            for (std::size_t k = 0; k < count; ++k) {
                MsgHeader* msg = reinterpret_cast<MsgHeader*>(first_slot + k * stride);
                msg->len = 0;
                msg->priority = 0;
            }
            cleared.fetch_add(1);
        }
        recovered.fetch_add(1);
    }

    // Takes the shared lock within the bound. A result of kDone means the caller holds the lock
    // and must call Unlock(); with any other result the lock is not held.
    Result Lock(std::chrono::milliseconds bound) {
        const timespec deadline = MonotonicDeadline(bound);
        int rc;
        do {
            rc = pthread_mutex_clocklock(MutexOf(header), CLOCK_MONOTONIC, &deadline);
        } while (rc == EINTR);
        if (rc == 0) {
            return Result::kDone;
        }
        // The previous holder ended without unlocking. We do hold the lock here, so the data can
        // be repaired before anyone else sees it.
        if (rc == EOWNERDEAD) {
            Repair();
            // The mutex has to be marked consistent before it is unlocked. Unlocking without that
            // makes it permanently unusable, and later callers then get kError.
            if (pthread_mutex_consistent(MutexOf(header)) != 0) {
                pthread_mutex_unlock(MutexOf(header));
                return Result::kError;
            }
            return Result::kDone;
        }
        return rc == ETIMEDOUT ? Result::kBusy : Result::kError;
    }

    void Unlock() { pthread_mutex_unlock(MutexOf(header)); }

    Result SendOnce(const void* data, std::size_t size, std::chrono::milliseconds bound) {
        Header& h = *header;
        // Checked before locking: the slot size is fixed, and a longer record would run into the
        // next slot.
        if (size > h.m_max_msg_size) {
            return Result::kError;
        }
        const Result locked = Lock(bound);
        if (locked != Result::kDone) {
            return locked;
        }
        if (h.is_full()) {
            Unlock();
            return Result::kFull;
        }
        // Priority 0 only, the oldest at the back: the new record goes in front of the first.
        // It is written before it is counted: a sender that dies half way has sent nothing, or
        // (between the two counters) an empty record the receiver drops by its size.
        const std::size_t count = h.m_max_num_msg;
        // Adding count before subtracting keeps the unsigned value from wrapping below zero. With
        // 4 slots and first 0 the record goes to position 3, and the next one to position 2.
        const std::size_t before = (h.m_cur_first_msg + count - 1) % count;
        MsgHeader& msg = *h.mp_index[before];
        std::memcpy(msg.data(), data, size);
        msg.priority = 0;
        msg.len = size;
        h.m_cur_num_msg += 1;
        h.m_cur_first_msg = before;
        // Read while the lock is held, since the count of blocked receivers is shared, and used
        // after the unlock so that the woken peer does not run straight into a held lock.
        const bool wake = h.m_blocked_receivers != 0;
        Unlock();
        // Only peers that wait in Boost's own calls need a wake-up; nothing of ours waits on it.
        if (wake) {
            pthread_cond_signal(ConditionOf(&h.m_cond_recv));
        }
        return Result::kDone;
    }

    // Takes the oldest record, if there is one, without waiting for one to arrive. *received is
    // written only when the result is kDone.
    Result ReceiveOnce(void* buffer, std::size_t capacity, std::size_t* received,
                       std::chrono::milliseconds bound) {
        Header& h = *header;
        // The buffer must hold the largest possible record, not just the next one, so a short
        // buffer fails before anything is taken from the queue.
        if (capacity < h.m_max_msg_size) {
            return Result::kError;
        }
        const Result locked = Lock(bound);
        if (locked != Result::kDone) {
            return locked;
        }
        if (h.is_empty()) {
            Unlock();
            return Result::kEmpty;
        }
        MsgHeader& top = h.top_msg();
        // The length lies in shared memory that another process writes, so it is capped at the
        // slot size before the copy.
        const std::size_t size = std::min<std::size_t>(top.len, h.m_max_msg_size);
        std::memcpy(buffer, top.data(), size);
        // The count drops after the copy, so a receiver that dies during the copy leaves the
        // record queued.
        h.m_cur_num_msg -= 1;
        // A free slot carries no length, the same state that Repair() restores.
        top.len = 0;
        top.priority = 0;
        const bool wake = h.m_blocked_senders != 0;
        Unlock();
        if (wake) {
            pthread_cond_signal(ConditionOf(&h.m_cond_send));
        }
        *received = size;
        return Result::kDone;
    }
};

RecordQueue::RecordQueue(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RecordQueue::~RecordQueue() = default;

// Fails if the name already exists, so a caller that wants to reuse a name must call Remove()
// first. On failure the result is null and the reason goes to error, if given.
std::unique_ptr<RecordQueue> RecordQueue::Create(const std::string& name, std::size_t capacity,
                                                 std::size_t max_record_size, std::string* error) {
    auto impl = std::make_unique<Impl>();
    try {
        impl->queue = std::make_unique<bip::message_queue>(bip::create_only, name.c_str(), capacity,
                                                           max_record_size, bip::permissions(0600));
        bip::shared_memory_object shm(bip::open_only, name.c_str(), bip::read_write);
        impl->region = bip::mapped_region(shm, bip::read_write);
    } catch (const bip::interprocess_exception& e) {
        if (error != nullptr) {
            *error = std::string("create ") + name + ": " + e.what();
        }
        return nullptr;
    }
    impl->Locate();
    // Nobody has opened the name yet: the lock is made robust before anyone can take it.
    pthread_mutex_t* mutex = MutexOf(impl->header);
    // Boost has already initialised this mutex without the robust attribute, which can only be
    // chosen at initialisation, so it is destroyed and built again in place.
    pthread_mutex_destroy(mutex);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    const int rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        if (error != nullptr) {
            *error = std::string("create ") + name + ": robust lock: " + std::strerror(rc);
        }
        // Our mappings go first, then the name, so that no queue with an unusable lock stays
        // behind for others to open.
        impl.reset();
        Remove(name);
        return nullptr;
    }
    return std::unique_ptr<RecordQueue>(new RecordQueue(std::move(impl)));
}

// Attaches to a queue that Create() made. The lock is left as it is, because the other side may be
// holding it at this moment.
std::unique_ptr<RecordQueue> RecordQueue::Open(const std::string& name, std::string* error) {
    auto impl = std::make_unique<Impl>();
    try {
        impl->queue = std::make_unique<bip::message_queue>(bip::open_only, name.c_str());
        bip::shared_memory_object shm(bip::open_only, name.c_str(), bip::read_write);
        impl->region = bip::mapped_region(shm, bip::read_write);
    } catch (const bip::interprocess_exception& e) {
        if (error != nullptr) {
            *error = std::string("open ") + name + ": " + e.what();
        }
        return nullptr;
    }
    impl->Locate();
    return std::unique_ptr<RecordQueue>(new RecordQueue(std::move(impl)));
}

// Removes only the name. Processes that have the queue mapped keep using their memory, while a
// later Create() under this name makes a separate queue.
bool RecordQueue::Remove(const std::string& name) {
    return bip::message_queue::remove(name.c_str());
}

RecordQueue::Result RecordQueue::TrySend(const void* data, std::size_t size,
                                         std::chrono::milliseconds lock_bound) {
    return impl_->SendOnce(data, size, lock_bound);
}

// Polls until a record arrives or the wait is over. The queue is looked at least once, even with a
// wait of zero, and a busy lock or an error ends the call at once.
RecordQueue::Result RecordQueue::Receive(void* buffer, std::size_t capacity, std::size_t* received,
                                         std::chrono::milliseconds wait,
                                         std::chrono::milliseconds lock_bound) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const Result result = impl_->ReceiveOnce(buffer, capacity, received, lock_bound);
        if (result != Result::kEmpty) {
            return result;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return Result::kEmpty;
        }
        // The last sleep is cut to the time left: with 4 ms to go it sleeps 4 ms instead of 10,
        // then looks once more before giving up.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
    }
}

// Read without the lock, since nothing here changes the slot size after creation.
std::size_t RecordQueue::max_record_size() const {
    return impl_->header->m_max_msg_size;
}

std::size_t RecordQueue::capacity() const {
    return impl_->header->m_max_num_msg;
}

// Counts takeovers made through this object only; the counter is not in shared memory, so the
// other process keeps its own.
int RecordQueue::recovered_locks() const {
    return impl_->recovered.load();
}

int RecordQueue::cleared_queues() const {
    return impl_->cleared.load();
}

}  // namespace ketu::updatechannel
