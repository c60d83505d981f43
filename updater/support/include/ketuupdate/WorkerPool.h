// A small task pool: tasks run first in, first out on the pool's threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ketuupdate/SpinLock.h"

namespace ketuupdate {

// Each user owns one pool and starts it with one thread, which keeps tasks in posting order.
// The pool catches no exception of a task: each task handles its own.
class WorkerPool {
public:
    enum RunState : int {
        kRunning = 0,
        kStopNow = 1,  // leave after the running task; the rest stays queued
        kDrain = 2,    // run every queued task, then leave
    };

    WorkerPool();
    // Stop(false), then drops the tasks left in the queue.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Run state kRunning, then starts `threads` worker threads.
    void Start(int threads);
    // Queues a task; accepted in every state (a task posted after Stop is never run).
    void Post(std::function<void()> task);
    // kDrain when drain is true, else kStopNow; waits for every worker thread to end. Queued
    // tasks are not removed. Called from one of the pool's own tasks, it does not wait for
    // that thread, which ends when the task returns (a later Stop or the destructor joins it).
    void Stop(bool drain);

    // Tasks waiting in the queue (not the running ones).
    std::size_t QueuedCount() const;
    int RunStateForTesting() const { return state_.load(); }

private:
    void WorkerLoop();
    bool TakeTask(std::function<void()>& task);

    std::atomic<int> state_{kRunning};
    mutable SpinLock lock_;
    std::vector<std::thread> threads_;
    std::deque<std::function<void()>> tasks_;

    // Idle workers sleep here instead of a fixed 200 ms poll; Post and Stop wake them.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    unsigned long wakeCount_ = 0;
};

}  // namespace ketuupdate
