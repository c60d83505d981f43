// One update queue between real processes, with peers killed inside their queue calls.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ketu/updatechannel/QueueRecord.h"
#include "ketu/updatechannel/RecordQueue.h"

namespace bip = boost::interprocess;
namespace uc = ketu::updatechannel;
using Result = uc::RecordQueue::Result;
using namespace std::chrono_literals;

namespace {

std::string UniqueName() {
    static int counter = 0;
    return "ketu_rq_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// A record whose every byte says which record it is: a torn one shows.
std::vector<unsigned char> Pattern(unsigned seed) {
    std::vector<unsigned char> bytes(uc::kRecordSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(seed * 31u + i);
    }
    return bytes;
}

bool IsPattern(const unsigned char* bytes, std::size_t size) {
    if (size != uc::kRecordSize) {
        return false;
    }
    const unsigned seed_times = bytes[0];
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != static_cast<unsigned char>(seed_times + i)) {
            return false;
        }
    }
    return true;
}

// A peer that sends and receives on the queue from four threads, as fast as it can, until
// it is killed. Returns its pid once its threads run.
pid_t StartBusyPeer(const std::string& name) {
    int ready[2];
    if (pipe(ready) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid != 0) {
        close(ready[1]);
        char c = 0;
        const bool ok = pid > 0 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
        if (!ok && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return ok ? pid : -1;
    }
    close(ready[0]);
    std::unique_ptr<uc::RecordQueue> queue = uc::RecordQueue::Open(name, nullptr);
    if (!queue) {
        _exit(2);
    }
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&queue, t] {
            std::vector<unsigned char> in(uc::kRecordSize);
            for (unsigned n = 0;; ++n) {
                const std::vector<unsigned char> out = Pattern(t * 1000 + n);
                queue->TrySend(out.data(), out.size());
                if (n % 2 == 0) {
                    std::size_t got = 0;
                    queue->Receive(in.data(), in.size(), &got);
                }
            }
        });
    }
    if (write(ready[1], "r", 1) != 1) {
        _exit(3);
    }
    for (;;) {
        pause();
    }
}

struct KillOutcome {
    int trials = 0;
    int left_taken = 0;  // kills that landed while the peer held the lock
};

// Kills busy peers until `wanted` kills landed inside a queue call (or the trials run out);
// after each kill, `check` runs against the queue.
template <typename Check>
KillOutcome KillPeersInsideCalls(const std::string& name, int wanted, Check check) {
    KillOutcome outcome;
    for (; outcome.trials < 300 && outcome.left_taken < wanted; ++outcome.trials) {
        const pid_t peer = StartBusyPeer(name);
        if (peer <= 0) {
            ADD_FAILURE() << "peer did not start";
            return outcome;
        }
        // Let the threads get going; where the kill lands is the point of the trial.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 97 * (outcome.trials % 50)));
        kill(peer, SIGKILL);
        waitpid(peer, nullptr, 0);
        if (check()) {
            ++outcome.left_taken;
        }
        if (::testing::Test::HasFatalFailure()) {
            return outcome;
        }
    }
    return outcome;
}

// Sends one record and drains the queue; every record received is whole (or the empty record a
// sender killed between the two counters leaves), and ours comes out last.
void ExpectUsableAndWhole(uc::RecordQueue& queue) {
    const std::vector<unsigned char> mine = Pattern(7);
    std::vector<unsigned char> in(uc::kRecordSize);
    std::size_t got = 0;
    // Make room first: the peer may have filled it.
    while (queue.Receive(in.data(), in.size(), &got) == Result::kDone) {
        EXPECT_TRUE(got == 0 || IsPattern(in.data(), got)) << "torn record of " << got;
    }
    ASSERT_EQ(Result::kDone, queue.TrySend(mine.data(), mine.size()));
    ASSERT_EQ(Result::kDone, queue.Receive(in.data(), in.size(), &got, 1s));
    ASSERT_EQ(mine.size(), got);
    EXPECT_EQ(0, std::memcmp(in.data(), mine.data(), got));
    EXPECT_EQ(Result::kEmpty, queue.Receive(in.data(), in.size(), &got));
}

TEST(RecordQueueTest, SendsAndReceivesInOrderAndRefusesWhatDoesNotFit) {
    const std::string name = UniqueName();
    auto queue = uc::RecordQueue::Create(name, 3, uc::kRecordSize, nullptr);
    ASSERT_TRUE(queue);
    EXPECT_EQ(3u, queue->capacity());
    EXPECT_EQ(uc::kRecordSize, queue->max_record_size());
    auto other = uc::RecordQueue::Open(name, nullptr);
    ASSERT_TRUE(other);
    for (unsigned n = 0; n < 3; ++n) {
        const auto bytes = Pattern(n);
        EXPECT_EQ(Result::kDone, queue->TrySend(bytes.data(), bytes.size()));
    }
    const auto extra = Pattern(9);
    EXPECT_EQ(Result::kFull, queue->TrySend(extra.data(), extra.size()));
    std::vector<unsigned char> too_big(uc::kRecordSize + 1);
    EXPECT_EQ(Result::kError, queue->TrySend(too_big.data(), too_big.size()));
    std::vector<unsigned char> in(uc::kRecordSize);
    std::size_t got = 0;
    std::vector<unsigned char> small(10);
    EXPECT_EQ(Result::kError, other->Receive(small.data(), small.size(), &got));
    for (unsigned n = 0; n < 3; ++n) {
        ASSERT_EQ(Result::kDone, other->Receive(in.data(), in.size(), &got));
        EXPECT_EQ(Pattern(n), std::vector<unsigned char>(in.begin(), in.begin() + got));
    }
    EXPECT_EQ(Result::kEmpty, other->Receive(in.data(), in.size(), &got, 30ms));
    EXPECT_FALSE(uc::RecordQueue::Create(name, 3, uc::kRecordSize, nullptr));
    EXPECT_TRUE(uc::RecordQueue::Remove(name));
    EXPECT_FALSE(uc::RecordQueue::Open(name, nullptr));
}

// Boost's own calls on the other end still work with ours: the layout is Boost's.
TEST(RecordQueueTest, BoostPeersShareTheQueue) {
    const std::string name = UniqueName();
    auto queue = uc::RecordQueue::Create(name, 8, uc::kRecordSize, nullptr);
    ASSERT_TRUE(queue);
    bip::message_queue boost_peer(bip::open_only, name.c_str());
    const auto a = Pattern(1);
    ASSERT_TRUE(boost_peer.try_send(a.data(), a.size(), 0));
    const auto b = Pattern(2);
    ASSERT_EQ(Result::kDone, queue->TrySend(b.data(), b.size()));
    std::vector<unsigned char> in(uc::kRecordSize);
    std::size_t got = 0;
    ASSERT_EQ(Result::kDone, queue->Receive(in.data(), in.size(), &got));
    EXPECT_EQ(a, std::vector<unsigned char>(in.begin(), in.begin() + got));
    unsigned int priority = 0;
    bip::message_queue::size_type boost_got = 0;
    ASSERT_TRUE(boost_peer.try_receive(in.data(), in.size(), boost_got, priority));
    EXPECT_EQ(b, std::vector<unsigned char>(in.begin(), in.begin() + boost_got));

    // A Boost receiver blocked in its wait is woken by our send.
    std::thread waiter([&] {
        bip::message_queue::size_type n = 0;
        unsigned int p = 0;
        std::vector<unsigned char> buffer(uc::kRecordSize);
        boost_peer.receive(buffer.data(), buffer.size(), n, p);
        EXPECT_EQ(a, std::vector<unsigned char>(buffer.begin(), buffer.begin() + n));
    });
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(Result::kDone, queue->TrySend(a.data(), a.size()));
    waiter.join();
    uc::RecordQueue::Remove(name);
}

// The queues we create have a robust lock: a peer killed while holding it costs nothing but
// the record it was moving.
TEST(RecordQueueTest, LockOfAPeerKilledInsideACallIsTakenOver) {
    const std::string name = UniqueName();
    auto queue = uc::RecordQueue::Create(name, 16, uc::kRecordSize, nullptr);
    ASSERT_TRUE(queue);
    int before = 0;
    const KillOutcome outcome = KillPeersInsideCalls(name, 3, [&] {
        const int taken_before = queue->recovered_locks();
        ExpectUsableAndWhole(*queue);
        const bool taken = queue->recovered_locks() > taken_before;
        before = queue->recovered_locks();
        return taken;
    });
    std::cout << "[ figures  ] " << outcome.left_taken << " of " << outcome.trials
              << " kills landed inside a queue call; cleared " << queue->cleared_queues()
              << " times\n";
    EXPECT_EQ(3, outcome.left_taken) << "no kill landed inside a call in " << outcome.trials;
    EXPECT_EQ(before, queue->recovered_locks());
    uc::RecordQueue::Remove(name);
}

// A queue made by someone else may have a plain lock: a dead holder leaves it taken for good,
// and every call gives up after its bound instead of waiting for ever.
TEST(RecordQueueTest, PlainLockLeftTakenGivesUpWithinTheBound) {
    const std::string name = UniqueName();
    bip::message_queue::remove(name.c_str());
    { bip::message_queue made(bip::create_only, name.c_str(), 16, uc::kRecordSize); }
    auto queue = uc::RecordQueue::Open(name, nullptr);
    ASSERT_TRUE(queue);
    const KillOutcome outcome = KillPeersInsideCalls(name, 1, [&] {
        const auto bytes = Pattern(3);
        const Result sent = queue->TrySend(bytes.data(), bytes.size(), 50ms);
        if (sent == Result::kBusy) {
            std::vector<unsigned char> in(uc::kRecordSize);
            std::size_t got = 0;
            EXPECT_EQ(Result::kBusy, queue->Receive(in.data(), in.size(), &got, 100ms, 20ms));
            return true;
        }
        EXPECT_TRUE(sent == Result::kDone || sent == Result::kFull)
            << uc::RecordQueueResultName(sent);
        return false;
    });
    EXPECT_EQ(1, outcome.left_taken) << "no kill landed inside a call in " << outcome.trials;
    EXPECT_EQ(0, queue->recovered_locks());
    uc::RecordQueue::Remove(name);
}

// A holder that dies half way through changing the queue: the next caller keeps what is sound
// and clears what is torn.
TEST(RecordQueueTest, StateLeftByADeadHolderIsCheckedBeforeUse) {
    using Header = bip::ipcdetail::mq_hdr_t<bip::offset_ptr<void>>;
    using OpenCreate =
        bip::ipcdetail::managed_open_or_create_impl<bip::shared_memory_object, 0, true, false>;
    struct Case {
        const char* what;
        std::function<void(Header&)> damage;
        bool cleared;
    };
    const Case cases[] = {
        {"two index entries name one record", [](Header& h) { h.mp_index[1] = h.mp_index[0]; },
         true},
        {"more records counted than the queue holds",
         [](Header& h) { h.m_cur_num_msg = h.m_max_num_msg + 1; }, true},
        {"a free record still carries a length",
         [](Header& h) {
             h.mp_index[(h.m_cur_first_msg + h.m_max_num_msg - 1) % h.m_max_num_msg]->len = 5;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = UniqueName();
        auto queue = uc::RecordQueue::Create(name, 4, uc::kRecordSize, nullptr);
        ASSERT_TRUE(queue);
        for (unsigned n = 0; n < 2; ++n) {
            const auto bytes = Pattern(n);
            ASSERT_EQ(Result::kDone, queue->TrySend(bytes.data(), bytes.size()));
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bip::shared_memory_object shm(bip::open_only, name.c_str(), bip::read_write);
            bip::mapped_region region(shm, bip::read_write);
            Header& h = *reinterpret_cast<Header*>(static_cast<char*>(region.get_address()) +
                                                   OpenCreate::ManagedOpenOrCreateUserOffset);
            pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(&h.m_mutex));
            c.damage(h);
            _exit(0);  // still holding the lock
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));

        const auto mine = Pattern(9);
        ASSERT_EQ(Result::kDone, queue->TrySend(mine.data(), mine.size()));
        EXPECT_EQ(1, queue->recovered_locks());
        EXPECT_EQ(c.cleared ? 1 : 0, queue->cleared_queues());
        std::vector<unsigned char> in(uc::kRecordSize);
        std::size_t got = 0;
        std::vector<std::vector<unsigned char>> received;
        while (queue->Receive(in.data(), in.size(), &got) == Result::kDone) {
            received.emplace_back(in.begin(), in.begin() + got);
        }
        const std::vector<std::vector<unsigned char>> expected =
            c.cleared ? std::vector<std::vector<unsigned char>>{mine}
                      : std::vector<std::vector<unsigned char>>{Pattern(0), Pattern(1), mine};
        EXPECT_EQ(expected, received);
        uc::RecordQueue::Remove(name);
    }
}

}  // namespace
