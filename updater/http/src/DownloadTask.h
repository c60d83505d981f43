// One running transfer of HttpDownLoader. Held by shared pointers; the transfer thread owns
// every field except the atomics, which Stop and LimitSpeed write from other threads.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>

#include "ketuupdate/HttpDownLoader.h"

namespace zhttp {

struct DownloadTask {
    enum State : int { kNew = 0, kReceiving = 1, kCancelRequested = 3 };
    using Clock = std::chrono::steady_clock;

    CURL* curl = nullptr;    // set and cleared under the loader's map lock
    std::int64_t begin = 0;  // start offset, or the end of the front range
    std::uint64_t sampleBytes = 0;
    std::uint64_t speed = 0;  // bytes per second
    Clock::time_point sampleTime{};
    bool sampled = false;  // no sample yet: the first progress call always reports
    std::atomic<int> state{kNew};
    ProgressCallback progress;
    std::ofstream file;

    // Receive limit in bytes per second (0: none). LimitSpeed stores it and bumps the serial;
    // the transfer's write callback picks it up, so the handle is touched by one thread only.
    std::atomic<std::uint32_t> speedLimit{0};
    std::atomic<std::uint32_t> limitSerial{0};

    // Transfer thread only.
    std::uint32_t appliedSerial = 0;
    Clock::time_point windowStart{};
    std::uint64_t windowBytes = 0;
    std::uint64_t received = 0;   // body bytes written by this transfer
    std::uint64_t lastTotal = 0;  // dltotal of the last progress call

    void SetSpeedLimit(std::uint32_t bytesPerSecond) {
        speedLimit.store(bytesPerSecond);
        limitSerial.fetch_add(1);
    }
    bool CancelRequested() const { return state.load() == kCancelRequested; }
};

}  // namespace zhttp
