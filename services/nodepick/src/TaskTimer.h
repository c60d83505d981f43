// Runs a task periodically on a detached thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace nodepick {

class TaskTimer {
public:
    TaskTimer() = default;
    TaskTimer(const TaskTimer&) = delete;
    TaskTimer& operator=(const TaskTimer&) = delete;

    // The first run comes one interval after the call; refused while a thread runs.
    void start(int intervalMs, std::function<void()> task);
    // Asks the thread to stop; with wait, also waits for its end and clears the request.
    void expire(bool wait);
    // Waits until no timer thread runs, asking it to stop first. For the owner's destruction:
    // unlike expire(true) it also waits when a stop request was already set.
    void stopAndWait();

    bool expired() const { return m_expired.load(); }

private:
    void Run(int intervalMs, const std::function<void()>& task);

    std::atomic<bool> m_expired{true};
    std::atomic<bool> m_stopRequest{false};
    std::mutex m_mutex;
    std::condition_variable m_expiredCondition;
};

}  // namespace nodepick
