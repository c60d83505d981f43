/*
 * Checks the spin lock and the worker pool. Posted tasks wait in a queue, workers created by Start
 * run them, and Stop either drains the queue (true) or leaves the rest in it (false). Many pool
 * tests use gates: a task opens one to report that it is running and may wait on another until the
 * test releases it. Stop and the destructor wait for a running task, so where a task is held they
 * are called from a second thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ketuupdate/SpinLock.h"
#include "ketuupdate/WorkerPool.h"

using ketuupdate::SpinLock;
using ketuupdate::WorkerPool;

namespace {

// A latch a task can wait on, so a test holds the worker inside a task without sleeping.
class Gate {
public:
    // The flag is set under the mutex, so a waiter can't miss it between its check and its sleep.
    // A gate isn't closed again, so opening it before anyone waits works too.
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // Returns false on a timeout, so a broken pool fails a test instead of hanging it. The
    // predicate covers spurious wake-ups.
    bool WaitOpen(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace

TEST(SpinLockTest, KeepsCountersConsistentUnderContention) {
    SpinLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Released at the end of each pass, so the threads compete 80000 times. The
                // counter is a plain long, and without the lock increments could be lost.
                ketuupdate::SpinLockGuard guard(lock);
                ++counter;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 80000);
}

TEST(SpinLockTest, TryLockFailsWhileHeld) {
    SpinLock lock;
    ASSERT_TRUE(lock.try_lock());
    // The lock isn't recursive: even the thread that holds it is refused.
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST(SpinLockTest, WaiterGetsTheLockAfterALongHold) {
    // The waiter passes its 1000 yields and goes on sleeping between attempts.
    SpinLock lock;
    lock.lock();
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        lock.lock();
        acquired = true;
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Can't fail through bad timing, as this thread still holds the lock. The sleep only gives the
    // waiter time to get past its yields.
    EXPECT_FALSE(acquired);
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(acquired);
}

TEST(WorkerPoolTest, RunsTasksInPostingOrderOnOneThread) {
    WorkerPool pool;
    pool.Start(1);
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> ids;
    for (int i = 0; i < 50; ++i) {
        // i is copied because each task runs later than its loop pass; the rest is shared by
        // reference.
        pool.Post([&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
            ids.push_back(std::this_thread::get_id());
        });
    }
    // Returns after the 50 tasks have run and the worker has ended, so the vectors can be read
    // without the mutex.
    pool.Stop(true);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    for (const auto& id : ids) EXPECT_EQ(id, ids.front());
    EXPECT_NE(ids.front(), std::this_thread::get_id());
}

TEST(WorkerPoolTest, DrainRunsEveryQueuedTask) {
    WorkerPool pool;
    Gate started, release;
    std::atomic<int> ran{0};
    pool.Start(1);
    pool.Post([&] {
        started.Open();
        release.WaitOpen();
        ++ran;
    });
    // Once the first task is running, the ten that follow must queue behind it.
    ASSERT_TRUE(started.WaitOpen());
    for (int i = 0; i < 10; ++i) pool.Post([&] { ++ran; });
    std::thread stopper([&] { pool.Stop(true); });
    // It doesn't matter whether the stop or the release comes first: draining gives 1 + 10 = 11
    // either way.
    release.Open();
    stopper.join();
    EXPECT_EQ(ran, 11);
    EXPECT_EQ(pool.QueuedCount(), 0u);
}

TEST(WorkerPoolTest, StopNowFinishesTheRunningTaskAndLeavesTheRestQueued) {
    WorkerPool pool;
    Gate started, release;
    std::atomic<bool> firstDone{false};
    std::atomic<int> others{0};
    pool.Start(1);
    pool.Post([&] {
        started.Open();
        release.WaitOpen();
        firstDone = true;
    });
    ASSERT_TRUE(started.WaitOpen());
    for (int i = 0; i < 5; ++i) pool.Post([&] { ++others; });
    std::thread stopper([&] { pool.Stop(false); });
    // Stop waits for the running task rather than cutting it short.
    while (pool.RunStateForTesting() != WorkerPool::kStopNow) std::this_thread::yield();
    // Must come after the state has changed. If the task ended earlier, the worker could go on to
    // the queued ones and others wouldn't stay 0.
    release.Open();
    stopper.join();
    EXPECT_TRUE(firstDone);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(pool.QueuedCount(), 5u);
}

TEST(WorkerPoolTest, TaskPostedAfterStopNeverRuns) {
    std::atomic<int> ran{0};
    {
        WorkerPool pool;
        pool.Start(1);
        pool.Stop(true);
        pool.Post([&] { ++ran; });
        // A stopped pool still accepts the task into its queue; it just has no worker to run it.
        EXPECT_EQ(pool.QueuedCount(), 1u);
    }  // the destructor drops it
    EXPECT_EQ(ran, 0);
}

TEST(WorkerPoolTest, IdleWorkerPicksUpAPostPromptly) {
    WorkerPool pool;
    pool.Start(1);
    // Let the worker go idle first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Gate done;
    const auto posted = std::chrono::steady_clock::now();
    pool.Post([&] { done.Open(); });
    ASSERT_TRUE(done.WaitOpen());
    // Loose bound: the idle wait is at most 200 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - posted, std::chrono::seconds(2));
    pool.Stop(false);
}

TEST(WorkerPoolTest, DestructorStopsWithoutRunningQueuedTasks) {
    std::atomic<int> ran{0};
    Gate started, release;
    auto pool = std::make_unique<WorkerPool>();
    pool->Start(1);
    pool->Post([&] {
        started.Open();
        release.WaitOpen();
        ++ran;
    });
    ASSERT_TRUE(started.WaitOpen());
    pool->Post([&] { ++ran; });
    // Taken before the other thread starts, because reset() changes the unique_ptr while this
    // thread is polling. The pointer is valid only while the destructor waits for the held task,
    // so it isn't used after the release.
    WorkerPool* raw = pool.get();
    std::thread destroyer([&] { pool.reset(); });
    // The destructor is inside its Stop, waiting for the running task.
    while (raw->RunStateForTesting() != WorkerPool::kStopNow) std::this_thread::yield();
    release.Open();
    destroyer.join();
    EXPECT_EQ(ran, 1);
}

TEST(WorkerPoolTest, StopFromOwnTaskDoesNotDeadlock) {
    // Declared before the pool so that it is destroyed after it, as the task uses it.
    Gate stopped;
    WorkerPool pool;
    pool.Start(1);
    pool.Post([&] {
        // Runs on the worker itself, which can't join its own thread; a Stop that tried would
        // never return.
        pool.Stop(false);
        stopped.Open();
    });
    ASSERT_TRUE(stopped.WaitOpen());
    pool.Stop(false);  // nothing left to join
}

TEST(WorkerPoolTest, RestartsAfterStop) {
    WorkerPool pool;
    pool.Start(1);
    pool.Stop(true);
    std::atomic<int> ran{0};
    Gate done;
    // Start must clear the earlier stop state, or the new worker would leave without running the
    // task.
    pool.Start(1);
    pool.Post([&] {
        ++ran;
        done.Open();
    });
    ASSERT_TRUE(done.WaitOpen());
    pool.Stop(true);
    EXPECT_EQ(ran, 1);
}
