#include "Dispatcher.h"

#include <chrono>

#include "Log.h"

namespace cefkit {

Dispatcher::~Dispatcher() {
    Stop();
}

void Dispatcher::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return;
    running_ = true;
    stopping_ = false;
    done_ = false;
    thread_ = std::thread(&Dispatcher::Run, this);
    threadId_ = thread_.get_id();
}

namespace {

// Before sleeping the thread spins a little, and longer while messages come close together: a
// thread that sleeps between them pays a wake-up (tens of microseconds) on each.
constexpr auto kSpin = std::chrono::microseconds(50);
constexpr auto kBusySpin = std::chrono::microseconds(1000);

// Spins until the condition holds (true) or the time is up (false); never sleeps.
template <class Condition>
bool SpinUntil(Condition condition, std::chrono::steady_clock::time_point until) {
    for (int i = 0;; ++i) {
        if (condition()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) return false;
    }
}

}  // namespace

bool Dispatcher::Post(Task task) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_ || stopping_) return false;
        queue_.push_back(std::move(task));
        posted_.fetch_add(1, std::memory_order_release);
        wake = sleeping_;
    }
    if (wake) wake_.notify_one();
    return true;
}

void Dispatcher::Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) return;
    if (std::this_thread::get_id() == threadId_) {
        // Called from a task: the thread ends after this task; whoever stops it later joins.
        stopping_ = true;
        wake_.notify_one();
        return;
    }
    stopping_ = true;
    wake_.notify_one();
    const auto started = std::chrono::steady_clock::now();
    while (!finished_.wait_for(lock, std::chrono::seconds(2), [this] { return done_; })) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - started);
        Log(kLogWarning, "dispatcher late to finish, waited " + std::to_string(waited.count()) +
                             " s for a running handler");
    }
    lock.unlock();
    if (thread_.joinable()) thread_.join();
    lock.lock();
    running_ = false;
}

bool Dispatcher::IsCurrentThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ && std::this_thread::get_id() == threadId_;
}

void Dispatcher::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::chrono::steady_clock::duration lastIdle = kBusySpin;  // the idle time before the last task
    for (;;) {
        if (queue_.empty() && !stopping_) {
            const uint64_t seen = posted_.load(std::memory_order_acquire);
            lock.unlock();
            const auto idleFrom = std::chrono::steady_clock::now();
            SpinUntil([&] { return posted_.load(std::memory_order_acquire) != seen; },
                      idleFrom + (lastIdle < kBusySpin ? kBusySpin : kSpin));
            lock.lock();
            sleeping_ = true;
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            sleeping_ = false;
            lastIdle = std::chrono::steady_clock::now() - idleFrom;
        }
        if (queue_.empty()) break;  // stopping and drained
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
    done_ = true;
    finished_.notify_all();
}

}  // namespace cefkit
