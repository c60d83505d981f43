/*
 * Workers share one queue guarded by m_mutex: each sleeps on m_condition until a task or the stop
 * flag appears, then takes the front task. The destructor refuses new commits first, then raises
 * the stop flag, wakes the workers and joins them.
 */
#include "ThreadPool.h"

#include <chrono>

namespace nodepick {

ThreadPool::ThreadPool(size_t workers) {
    m_workers.reserve(workers);
    for (size_t i = 0; i < workers; ++i) m_workers.emplace_back([this] { WorkerLoop(); });
}

ThreadPool::~ThreadPool() {
    m_closed.store(true);
    {
        // Taken so that no worker sits between its stop check and its wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop.store(true);
    }
    m_condition.notify_all();
    for (std::thread& worker : m_workers) {
        if (worker.joinable()) worker.join();
    }
}

void ThreadPool::WorkerLoop() {
    while (!m_stop.load()) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_condition.wait(lock, [this] { return m_stop.load() || !m_tasks.empty(); });
            if (m_stop.load()) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                return;  // queued tasks are dropped
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs with the mutex released, so other workers can take tasks meanwhile and a task may
        // itself commit more.
        task();
    }
}

}  // namespace nodepick
