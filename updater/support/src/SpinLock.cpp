#include "ketuupdate/SpinLock.h"

#include <chrono>
#include <thread>

namespace ketuupdate {

namespace {
constexpr int kYieldAttempts = 1000;
}

void SpinLock::lock() {
    for (int i = 0; i < kYieldAttempts; ++i) {
        if (!flag_.test_and_set(std::memory_order_acquire)) return;
        std::this_thread::yield();
    }
    // The holder is taking long (or was preempted): stop burning the processor.
    while (flag_.test_and_set(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool SpinLock::try_lock() {
    return !flag_.test_and_set(std::memory_order_acquire);
}

void SpinLock::unlock() {
    flag_.clear(std::memory_order_release);
}

}  // namespace ketuupdate
