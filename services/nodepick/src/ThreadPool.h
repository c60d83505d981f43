// A fixed pool of worker threads running committed tasks in queue order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace nodepick {

class ThreadPool {
public:
    explicit ThreadPool(size_t workers = 4);
    // Closes the pool, lets running tasks finish, drops queued ones and joins the workers.
    // Must not run on one of the pool's own workers.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a task; throws std::runtime_error once the pool is closed.
    template <class F, class... Args>
    auto commit(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>> {
        using R = std::invoke_result_t<F, Args...>;
        if (m_closed.load()) throw std::runtime_error("task pool have closed commit.");
        auto task = std::make_shared<std::packaged_task<R()>>(
            std::bind(std::forward<F>(f), std::forward<Args>(args)...));
        std::future<R> result = task->get_future();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.emplace_back([task] { (*task)(); });
        }
        m_condition.notify_all();
        return result;
    }

    // commit() for the library's own call sites, which drop the future: false when closed.
    template <class F>
    bool post(F&& f) {
        try {
            commit(std::forward<F>(f));
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }

private:
    void WorkerLoop();

    std::vector<std::thread> m_workers;
    std::deque<std::function<void()>> m_tasks;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_stop{false};
};

}  // namespace nodepick
