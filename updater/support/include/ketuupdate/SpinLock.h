// A tiny test-and-set lock for very short sections (a queue push or pop, a small map look-up).
#pragma once

#include <atomic>
#include <mutex>

namespace ketuupdate {

// Not recursive; no owner is recorded. A waiting thread yields 1000 times, then sleeps 1 ms
// between attempts. Meets BasicLockable, so std::lock_guard<SpinLock> works.
class SpinLock {
public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    void Lock() { lock(); }
    void Unlock() { unlock(); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

using SpinLockGuard = std::lock_guard<SpinLock>;

}  // namespace ketuupdate
