#include "ketuupdate/WorkerPool.h"

#include <chrono>
#include <utility>

#include "ketuupdate/DebugLog.h"

namespace ketuupdate {

namespace {
// Upper bound of an idle worker's sleep; Post and Stop wake it earlier.
constexpr auto kIdleWait = std::chrono::milliseconds(200);
}  // namespace

WorkerPool::WorkerPool() = default;

WorkerPool::~WorkerPool() {
    Stop(false);
    for (auto& thread : threads_) {
        // Only a pool destroyed by its own task gets here.
        KETU_DEBUG_LOG("WorkerPool::~WorkerPool", DebugLog::kError,
                       "destroyed from its own task, the worker is left to end by itself");
        thread.detach();
    }
    SpinLockGuard guard(lock_);
    tasks_.clear();
}

void WorkerPool::Start(int threads) {
    state_.store(kRunning);
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { WorkerLoop(); });
}

void WorkerPool::Post(std::function<void()> task) {
    {
        SpinLockGuard guard(lock_);
        tasks_.push_back(std::move(task));
    }
    {
        std::lock_guard<std::mutex> wakeGuard(wakeMutex_);
        ++wakeCount_;
    }
    wake_.notify_one();
}

void WorkerPool::Stop(bool drain) {
    state_.store(drain ? kDrain : kStopNow);
    {
        std::lock_guard<std::mutex> wakeGuard(wakeMutex_);
        ++wakeCount_;
    }
    wake_.notify_all();
    const auto self = std::this_thread::get_id();
    std::vector<std::thread> stillRunning;
    for (auto& thread : threads_) {
        if (!thread.joinable()) continue;
        if (thread.get_id() == self) {
            // Joining ourselves would deadlock. This thread leaves when its task returns; a
            // later Stop or the destructor joins it.
            stillRunning.push_back(std::move(thread));
            continue;
        }
        thread.join();
    }
    threads_ = std::move(stillRunning);
}

std::size_t WorkerPool::QueuedCount() const {
    SpinLockGuard guard(lock_);
    return tasks_.size();
}

bool WorkerPool::TakeTask(std::function<void()>& task) {
    SpinLockGuard guard(lock_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
    return true;
}

void WorkerPool::WorkerLoop() {
    for (;;) {
        unsigned long seen;
        {
            // Read before looking at the queue, so a post that follows is never slept through.
            std::lock_guard<std::mutex> wakeGuard(wakeMutex_);
            seen = wakeCount_;
        }
        const int state = state_.load();
        if (state == kStopNow) return;
        std::function<void()> task;
        if (TakeTask(task)) {
            task();
            continue;
        }
        if (state == kDrain) return;
        std::unique_lock<std::mutex> wakeGuard(wakeMutex_);
        wake_.wait_for(wakeGuard, kIdleWait, [&] { return wakeCount_ != seen; });
    }
}

}  // namespace ketuupdate
