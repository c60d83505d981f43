/*
 * Repeats a task on a detached thread until told to stop. start launches Run, which sleeps, calls
 * the task and watches m_stopRequest; expire and stopAndWait set that flag, and their waiting
 * forms sleep on m_expiredCondition until Run has set m_expired. The thread uses the object's
 * members, so the object must outlive it.
 */
#include "TaskTimer.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "Output.h"

namespace nodepick {

namespace {
constexpr int kSliceMs = 10;
}

void TaskTimer::start(int intervalMs, std::function<void()> task) {
    if (!m_expired.load()) {
        PrintLine("timer is currently running, please expire it first...");
        return;
    }
    // Cleared before the thread exists, so that a wait right after start does not take the timer
    // for expired.
    m_expired.store(false);
    std::thread([this, intervalMs, task = std::move(task)] { Run(intervalMs, task); }).detach();
}

void TaskTimer::Run(int intervalMs, const std::function<void()>& task) {
    while (!m_stopRequest.load()) {
        // Short slices, so that a stop request ends the thread within one slice.
        for (int i = 0; i < intervalMs / kSliceMs; ++i) {
            // The interval is cut to whole slices: 25 ms makes two of them, a pause of 20 ms.
            if (m_stopRequest.load()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
        }
        // Checked again because the stop request may have come during the sleep.
        if (!m_stopRequest.load()) task();
    }
    std::ostringstream id;
    id << std::this_thread::get_id();
    PrintLine("stop task..." + id.str());
    // Held while the flag changes, so that a waiter cannot miss the notification between testing
    // m_expired and falling asleep.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_expired.store(true);
    m_expiredCondition.notify_all();
}

void TaskTimer::expire(bool wait) {
    if (!wait) {
        m_stopRequest.store(true);
        return;
    }
    if (m_expired.load() || m_stopRequest.load()) return;
    m_stopRequest.store(true);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_expiredCondition.wait(lock, [this] { return m_expired.load(); });
    // Lowered again once the thread has finished, so that the timer can be started anew.
    m_stopRequest.store(false);
}

// Must not be called from the task itself: Run could not finish, and the wait would not end. The
// stop request stays set afterwards.
void TaskTimer::stopAndWait() {
    m_stopRequest.store(true);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_expiredCondition.wait(lock, [this] { return m_expired.load(); });
}

}  // namespace nodepick
