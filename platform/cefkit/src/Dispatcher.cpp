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

bool Dispatcher::Post(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_ || stopping_) return false;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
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
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) break;  // stopping and drained
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
    done_ = true;
    finished_.notify_all();
}

}  // namespace cefkit
