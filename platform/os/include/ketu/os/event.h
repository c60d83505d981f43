// Win32-style event over a mutex and a condition variable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ketu/os/export.h"
#include "ketu/os/wintypes.h"

namespace ketu::os {

class KETU_OS_API Event {
public:
    enum class Reset { Auto, Manual };

    explicit Event(Reset reset, bool initiallySignalled = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void ResetEvent();

    // Waits up to timeoutMs (INFINITE: no limit); true when signalled. An auto-reset event is
    // cleared by the wait that sees it.
    bool Wait(DWORD timeoutMs = INFINITE);

    bool IsSignalled() const;

private:
    const Reset reset_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;
};

}  // namespace ketu::os
