// The library's dispatcher thread: incoming messages and delegate operations run here, one at a
// time and in the order they were posted, never on the GUI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace cefkit {

class Dispatcher {
public:
    using Task = std::function<void()>;

    Dispatcher() = default;
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Starts the thread when it is not running (again after Stop).
    void Start();
    // False when the dispatcher is stopped; the task is then dropped.
    bool Post(Task task);
    // Runs every task already posted, then ends the thread. Never kills it: a late task is
    // waited for and logged.
    void Stop();
    bool IsCurrentThread() const;

private:
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Task> queue_;
    std::atomic<uint64_t> posted_{0};
    bool sleeping_ = false;  // the thread waits on wake_
    bool running_ = false;
    bool stopping_ = false;
    bool done_ = false;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace cefkit
