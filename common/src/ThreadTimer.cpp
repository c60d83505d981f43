#include <chrono>

#include "PwCommon/ThreadBase.h"

namespace ZRPW {
namespace {

// Each period is framed by two windows in which a notification of the global condition
// variable ends the timer.
constexpr auto kGlobalWindow = std::chrono::milliseconds(20);

}  // namespace

CThreadTimer::CThreadTimer() = default;

CThreadTimer::~CThreadTimer() {
    StopTimer();
}

void CThreadTimer::SetTimerDuringTime(unsigned ms) {
    m_periodMs.exchange(ms);
}

void CThreadTimer::SetLoopTime(int count) {
    m_loopCount.exchange(count);
}

void CThreadTimer::SetGlobalExitMutex(std::mutex* mutex) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_globalExitMutex = mutex;
}

void CThreadTimer::SetGlobalConditionVariable(std::condition_variable* cv) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_globalCv = cv;
}

void CThreadTimer::StartTimer() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_running) return;
    if (m_thread.joinable()) {
        // A thread that ended through the global condition variable: collect it first.
        lock.unlock();
        m_thread.join();
        lock.lock();
    }
    m_stopping = false;
    m_running = true;
    m_thread = std::thread(&CThreadTimer::Run, this);
}

void CThreadTimer::StopTimer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    if (!m_thread.joinable()) return;
    // From OnTimer itself the flag is enough: the thread leaves when OnTimer returns.
    if (m_thread.get_id() == std::this_thread::get_id()) return;
    m_thread.join();
}

void CThreadTimer::Run() {
    while (WaitGlobalWindow() && SleepPeriod() && WaitGlobalWindow() && !Stopping()) {
        OnTimer();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
}

bool CThreadTimer::Stopping() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
}

bool CThreadTimer::WaitGlobalWindow() {
    std::mutex* globalMutex = nullptr;
    std::condition_variable* globalCv = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return false;
        globalMutex = m_globalExitMutex;
        globalCv = m_globalCv;
    }
    if (!globalMutex || !globalCv) return true;
    std::unique_lock<std::mutex> lock(*globalMutex);
    // A wake-up before the deadline is the owner's request to end.
    return globalCv->wait_until(lock, std::chrono::steady_clock::now() + kGlobalWindow) ==
           std::cv_status::timeout;
}

bool CThreadTimer::SleepPeriod() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_periodMs.load());
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_cv.wait_until(lock, deadline, [this] { return m_stopping; });
}

}  // namespace ZRPW
