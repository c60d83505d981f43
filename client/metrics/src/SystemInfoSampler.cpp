/*
 * Builds a JSON text with the CPU, memory and network figures of the machine and of this process.
 * The samplers share one State(): the first Init takes the counter baselines and starts a thread,
 * the last Stop joins it. The thread measures only the process's CPU percentage and hands it over
 * through an atomic. GetSystemInfoJson reads memory afresh, derives device CPU and network speed
 * from the change since the previous collection, whichever sampler made it, and fills the
 * template. Init comes first, since it reads the processor's identity and opens the counters.
 */
#include "metrics/SystemInfoSampler.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ProcReaders.h"
#include "ketu/os/clock.h"

namespace metrics {

namespace {

constexpr auto kSamplingPeriod = std::chrono::milliseconds(1000);
constexpr std::size_t kMaxModelLength = 55;

double MonotonicSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What all samplers of the process share: the counter query and the sampling thread.
struct Shared {
    std::mutex mutex;  // Init, Stop and the counter collections
    int active = 0;
    SamplerSources sources;
    std::function<double()> now;

    // The counter query: the readings of the previous collection.
    bool haveCpuBase = false;
    CpuTimes lastCpu;
    bool haveNetworkCounter = false;
    std::string interfaceName;
    bool haveNetworkBase = false;
    std::uint64_t lastReceived = 0;
    double lastTime = 0;

    std::thread thread;
    std::mutex runMutex;
    std::condition_variable runChanged;
    bool run = false;

    // Whole percent of all processors together, written by the sampling thread; -1 when the
    // process could not be read.
    std::atomic<int> appCpuPercent{0};

    std::mutex cycleMutex;
    std::condition_variable cycleDone;
    // Guarded by cycleMutex and never reset, so a count taken earlier stays comparable after a
    // restart.
    std::uint64_t cycles = 0;
};

// Never destroyed: a sampler may still be stopped by a static object at exit.
Shared& State() {
    static Shared* shared = new Shared;
    return *shared;
}

// GetSystemInfo's processor count: the processors listed, else those online.
double ProcessorCount(int listed) {
    if (listed > 0) return listed;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<double>(online) : 1;
}

void SamplingLoop(std::string procRoot, long long processors) {
    Shared& s = State();
    std::uint32_t lastTick = 0;
    long long lastCpuMs = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(s.runMutex);
            // Returns true as soon as run is false, so Stop does not wait out the period; a
            // timeout returns false and leads to a sample.
            if (s.runChanged.wait_for(lock, kSamplingPeriod, [&] { return !s.run; })) break;
        }
        const std::uint32_t now = ketu::os::GetTickCount();
        // Unsigned subtraction survives a wrap of the tick counter: from 4294967000 to 704 gives
        // 1000.
        const std::uint32_t elapsed = now - lastTick;
        long long cpuMs = 0;
        if (!ReadProcessCpuMs(procRoot, "self", cpuMs)) {
            s.appCpuPercent.store(-1);
        } else if (elapsed > 0) {
            // Integer arithmetic, fraction dropped: 500 ms of CPU time in 1000 ms on 4 processors
            // is 50000 / 1000 / 4 = 12. Init passes at least 1 processor, so the division is
            // defined.
            const long long percent =
                (cpuMs - lastCpuMs) * 100 / static_cast<long long>(elapsed) / processors;
            s.appCpuPercent.store(static_cast<int>(percent));
            lastCpuMs = cpuMs;
        }
        lastTick = now;
        {
            std::lock_guard<std::mutex> lock(s.cycleMutex);
            ++s.cycles;
        }
        s.cycleDone.notify_all();
    }
}

// Fixed notation with two decimals, whatever the C locale says.
std::string Fixed2(double value) {
    char buffer[64];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, r.ptr);
}

std::string General(double value) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

// The page's text, %1 to %11 filled in one pass.
constexpr char kTemplate[] =
    "{\"method\":\"systemInfoCallBack\",\"data\":{\"cpu_device_usage\":\"%1%\",\"cpu_app_usage\":"
    "\"%2%\",\"cpu_core_size\" : %3,\"device_memory\" : \"%4MB\",\"app_memory\" : \"%5MB\","
    "\"device_memory_usage\" : \"%6%\",\"app_memory_usage\" : \"%7%\",\"classroom_networkSpeed\" "
    ": %8,\"cpu_model\":\"%9\",\"cpu_frequency\":\"%10GHz\",\"ram_memory\":\"%11GB\"},"
    "\"callId\": 0,\"errorNo\" : 0}";

// Inserted values are not scanned again, so a percent sign in the CPU model stays as it is. A
// placeholder whose number exceeds the values is copied literally, as is the plain percent sign
// after %1.
std::string FillTemplate(const char* text, const std::vector<std::string>& values) {
    std::string out;
    for (const char* p = text; *p;) {
        if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
            std::size_t n = static_cast<std::size_t>(p[1] - '0');
            const char* next = p + 2;
            // A second digit belongs to the number only if such a value exists: with 11 values %10
            // is the tenth, while %12 would be the first followed by a 2.
            if (*next >= '0' && *next <= '9' && n * 10 + (*next - '0') <= values.size()) {
                n = n * 10 + static_cast<std::size_t>(*next - '0');
                ++next;
            }
            if (n <= values.size()) {
                out += values[n - 1];
                p = next;
                continue;
            }
        }
        out += *p++;
    }
    return out;
}

}  // namespace

SystemInfoSampler::SystemInfoSampler(SamplerSources sources) : sources_(std::move(sources)) {
    if (!sources_.now) sources_.now = MonotonicSeconds;
}

SystemInfoSampler::~SystemInfoSampler() {
    Stop();
}

// A repeated call on an active sampler clears its figures and reads the identity again but counts
// it only once, so one Stop is enough.
void SystemInfoSampler::Init() {
    processorCount_ = deviceCpu_ = appCpu_ = 0;
    deviceMemoryMb_ = deviceMemoryUsage_ = appMemoryMb_ = appMemoryUsage_ = 0;
    networkKbps_ = cpuGhz_ = ramGb_ = 0;
    const CpuIdentity identity = ReadCpuIdentity(sources_.procRoot);
    processorCount_ = ProcessorCount(identity.processors);
    cpuModel_ = identity.model.substr(0, kMaxModelLength);
    cpuGhz_ = static_cast<double>(identity.mhz) / 1024;

    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (active_) return;
    active_ = true;
    // Later samplers join the running query and thread, which keep the sources of the first one.
    if (s.active++ > 0) return;

    s.sources = sources_;
    s.now = sources_.now;
    const MainInterface main = PickMainInterface(sources_.procRoot, sources_.sysRoot);
    s.interfaceName = main.name;
    s.haveNetworkCounter = main.type != "loopback" && main.type != "other";
    // A first collection, so the next one yields rates.
    s.haveCpuBase = ReadCpuTimes(sources_.procRoot, s.lastCpu);
    s.haveNetworkBase =
        s.haveNetworkCounter && ReadReceivedBytes(sources_.procRoot, main.name, s.lastReceived);
    s.lastTime = s.now();
    s.appCpuPercent.store(0);
    {
        std::lock_guard<std::mutex> runLock(s.runMutex);
        // Must precede the thread's start: with run still false the loop would end at its first
        // wait.
        s.run = true;
    }
    s.thread = std::thread(SamplingLoop, sources_.procRoot,
                           static_cast<long long>(processorCount_ > 0 ? processorCount_ : 1));
}

// Joining under the shared mutex cannot deadlock, as SamplingLoop never takes it. It also makes a
// concurrent Init wait until the old thread is gone; assigning to a thread that is still joinable
// would terminate the process.
void SystemInfoSampler::Stop() {
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!active_) return;
    active_ = false;
    if (--s.active > 0) return;
    s.haveNetworkCounter = false;
    {
        // Changed under the mutex of the wait, or the notification could fall between the loop's
        // check and its sleep and be lost for a period.
        std::lock_guard<std::mutex> runLock(s.runMutex);
        s.run = false;
    }
    s.runChanged.notify_all();
    if (s.thread.joinable()) s.thread.join();
}

// Memory and device CPU figures whose reading fails keep the value of the previous call, or the 0
// from Init.
std::string SystemInfoSampler::GetSystemInfoJson() {
    Shared& s = State();
    appCpu_ = s.appCpuPercent.load();

    std::uint64_t totalKb = 0, availableKb = 0;
    if (ReadMemInfo(sources_.procRoot, totalKb, availableKb)) {
        deviceMemoryMb_ = static_cast<double>(totalKb) * 1024 / 1048576;
        const double availableMb = static_cast<double>(availableKb) * 1024 / 1048576;
        // 8192 MB in all with 2048 MB available is (8192 - 2048) * 100 / 8192 = 75 percent.
        deviceMemoryUsage_ = (deviceMemoryMb_ - availableMb) * 100 / deviceMemoryMb_;
        ramGb_ = deviceMemoryMb_ / 1024;
        double appMb = 0;
        std::uint64_t bytes = 0;
        if (ReadResidentBytes(sources_.procRoot, "self", bytes))
            appMb += static_cast<double>(bytes) / 1048576;
        for (const std::string& child : ChildProcesses(sources_.procRoot, ::getpid())) {
            if (ReadResidentBytes(sources_.procRoot, child, bytes))
                appMb += static_cast<double>(bytes) / 1048576;
        }
        appMemoryMb_ = appMb;
        appMemoryUsage_ = appMemoryMb_ * 100 / deviceMemoryMb_;
    }

    {
        std::lock_guard<std::mutex> lock(s.mutex);
        CpuTimes cpu;
        // Collections fail without an open query, without a reading, or before time has moved.
        if (s.active > 0 && ReadCpuTimes(s.sources.procRoot, cpu)) {
            // Without a baseline or a grown total no share can be computed; this sampler then
            // keeps its earlier device CPU and network figures.
            const bool rated = s.haveCpuBase && cpu.total > s.lastCpu.total;
            if (rated) {
                const double busy =
                    static_cast<double>(cpu.busy) - static_cast<double>(s.lastCpu.busy);
                const double total = static_cast<double>(cpu.total - s.lastCpu.total);
                deviceCpu_ = std::min(busy * 100 / total, 100.0);
            }
            s.lastCpu = cpu;
            s.haveCpuBase = true;

            const double now = s.now();
            double rate = 0;
            std::uint64_t received = 0;
            if (s.haveNetworkCounter &&
                ReadReceivedBytes(s.sources.procRoot, s.interfaceName, received)) {
                if (s.haveNetworkBase && received >= s.lastReceived && now > s.lastTime)
                    rate = static_cast<double>(received - s.lastReceived) / (now - s.lastTime);
                s.lastReceived = received;
                s.haveNetworkBase = true;
            } else {
                // The baseline is dropped because lastTime still moves on: otherwise the next rate
                // would divide the bytes of two intervals by the time of one.
                s.haveNetworkBase = false;
            }
            s.lastTime = now;
            // Bytes per second to kilobits of 1024: 128000 * 8 / 1024 = 1000.
            if (rated) networkKbps_ = rate * 8 / 1024;
        }
    }

    // The order of the values must match %1 to %11 in the template.
    return FillTemplate(
        kTemplate,
        {Fixed2(deviceCpu_), Fixed2(appCpu_), General(processorCount_), Fixed2(deviceMemoryMb_),
         Fixed2(appMemoryMb_), Fixed2(deviceMemoryUsage_), Fixed2(appMemoryUsage_),
         Fixed2(networkKbps_), cpuModel_, Fixed2(cpuGhz_), Fixed2(ramGb_)});
}

bool SystemInfoSampler::IsSampling() {
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.thread.joinable();
}

std::uint64_t SystemInfoSampler::CompletedCycles() {
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.cycleMutex);
    return s.cycles;
}

bool SystemInfoSampler::WaitForCycle(std::uint64_t after, std::chrono::milliseconds timeout) {
    Shared& s = State();
    std::unique_lock<std::mutex> lock(s.cycleMutex);
    return s.cycleDone.wait_for(lock, timeout, [&] { return s.cycles > after; });
}

}  // namespace metrics
