/*
 * Lets threads wait on one flag guarded by a mutex. Set raises it and wakes one waiter or all;
 * several Sets before a Wait count as one.
 */
#include "ketu/os/event.h"

#include <chrono>

namespace ketu::os {

Event::Event(Reset reset, bool initiallySignalled)
    : reset_(reset), signalled_(initiallySignalled) {}

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    if (reset_ == Reset::Manual) {
        cv_.notify_all();
    } else {
        cv_.notify_one();
    }
}

void Event::ResetEvent() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

bool Event::Wait(DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [this] { return signalled_; };
    if (timeoutMs == INFINITE) {
        cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return false;
    }
    // Still under the lock that saw the flag up, so a second waiter can't take the same signal.
    if (reset_ == Reset::Auto) signalled_ = false;
    return true;
}

bool Event::IsSignalled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signalled_;
}

}  // namespace ketu::os
