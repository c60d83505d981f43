// Device and client load for the classroom page: CPU, memory, the main interface's receive
// rate, the CPU model and frequency, as one JSON text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace metrics {

// Where the readings come from; tests point them at a tree of their own.
struct SamplerSources {
    std::string procRoot = "/proc";
    std::string sysRoot = "/sys";
    // Monotonic seconds for the counter rates; empty: CLOCK_MONOTONIC.
    std::function<double()> now;
};

class SystemInfoSampler {
public:
    explicit SystemInfoSampler(SamplerSources sources = SamplerSources());
    // Stops the sampler when it is still active.
    ~SystemInfoSampler();
    SystemInfoSampler(const SystemInfoSampler&) = delete;
    SystemInfoSampler& operator=(const SystemInfoSampler&) = delete;

    // Resets the values, reads the processor count, CPU model and frequency; the first active
    // sampler of the process sets up the shared counters (from its own sources) and starts the
    // sampling thread.
    void Init();
    // The last active sampler ends the shared state; the thread is joined.
    void Stop();
    // Refreshes the values and fills the page's template (UTF-8).
    std::string GetSystemInfoJson();

    // For tests: whether the sampling thread runs, and a wait for it to complete cycles.
    static bool IsSampling();
    static std::uint64_t CompletedCycles();
    static bool WaitForCycle(std::uint64_t after, std::chrono::milliseconds timeout);

private:
    SamplerSources sources_;
    bool active_ = false;
    double processorCount_ = 0;
    double deviceCpu_ = 0;
    double appCpu_ = 0;
    double deviceMemoryMb_ = 0;
    double deviceMemoryUsage_ = 0;
    double appMemoryMb_ = 0;
    double appMemoryUsage_ = 0;
    double networkKbps_ = 0;
    std::string cpuModel_;
    double cpuGhz_ = 0;
    double ramGb_ = 0;
};

}  // namespace metrics
