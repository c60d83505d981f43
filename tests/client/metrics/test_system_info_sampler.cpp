// The sampler against a tree of kernel files made here, and against this machine's own /proc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "metrics/SystemInfoSampler.h"
#include "testsupport/TempDir.h"

namespace {

using metrics::SamplerSources;
using metrics::SystemInfoSampler;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The text of one value of the JSON ("40.00%" for "cpu_device_usage", "16" for a number).
std::string Field(const std::string& json, const std::string& key) {
    // The JSON writes its pairs with and without a blank on either side of the colon, so both
    // blanks are optional here. Group 2 holds a quoted value without its quotes; group 3 holds a
    // bare one up to the next comma or closing brace.
    const std::regex pattern("\"" + key + "\" ?: ?(\"([^\"]*)\"|([^,}]*))");
    std::smatch m;
    // A marker of its own keeps an absent key apart from an empty value, which cpu_model can have.
    if (!std::regex_search(json, m, pattern)) return "<missing>";
    return m[2].matched ? m[2].str() : m[3].str();
}

double Number(const std::string& json, const std::string& key) {
    // atof stops at the unit, so "40.00%" gives 40 and "8192.00MB" gives 8192.
    return std::atof(Field(json, key).c_str());
}

// One line in the layout of /proc/<pid>/stat, with utime and stime as fields 14 and 15. The
// process name holds a blank and a closing parenthesis, so a reader that splits on blanks or stops
// at the first parenthesis takes the wrong parent and times; the fields have to be counted from
// the last one.
std::string StatLine(const std::string& pid, int ppid, long utime, long stime) {
    std::ostringstream s;
    s << pid << " (odd) name) S " << ppid << " 1 1 0 -1 4194560 100 0 0 0 " << utime << " " << stime
      << " 0 0 20 0 1 0 100 1000 10\n";
    return s.str();
}

// A small kernel tree: 16 processors, 8 GiB with 2 GiB available, a process of 100 MiB with
// one child of 50 MiB, eth0 as the main interface.
class FixtureTree {
public:
    // Writes the first reading of each counter. Tests start a sampler on it, then write a second
    // reading and move the clock, and the expected rates come from the differences.
    FixtureTree() {
        // 1000 ticks in total, 800 of them idle: the base that the second readings are subtracted
        // from.
        Write("proc/stat", "cpu 100 0 100 800 0 0 0 0 0 0\ncpu0 100 0 100 800 0 0 0 0 0 0\n");
        std::string cpuinfo;
        for (int i = 0; i < 16; ++i) {
            // The model name is 64 characters long, so the cut at 55 shows: 50 letters and " CPU "
            // remain. Processor 0 alone has 2048.750 MHz, which tells whether the first entry is
            // the one used; 2048 / 1024 gives 2.00GHz.
            cpuinfo += "processor\t: " + std::to_string(i) +
                       "\nmodel name\t: " + std::string(50, 'M') + " CPU @ 9.99GHz\n" +
                       "cpu MHz\t\t: " + (i == 0 ? "2048.750" : "3000.000") + "\n\n";
        }
        Write("proc/cpuinfo", cpuinfo);
        Write("proc/meminfo",
              "MemTotal:        8388608 kB\nMemFree:          100000 kB\n"
              "MemAvailable:    2097152 kB\nBuffers:           1000 kB\n");
        // The second number of statm counts resident pages, so sizes are divided by this machine's
        // page size. With 4096-byte pages, 100 MiB is 25600 pages.
        const long page = ::sysconf(_SC_PAGESIZE);
        const int self = ::getpid();
        // The real pid is used because a child is recognised by its parent's pid: 4242 names this
        // process as parent and counts, 4343 names process 1 and must not add its 500 MiB.
        Write("proc/self/stat", StatLine(std::to_string(self), 1, 0, 0));
        Write("proc/self/statm", "1 " + std::to_string(100 * 1048576 / page) + " 0 0 0 0 0\n");
        Write("proc/4242/stat", StatLine("4242", self, 5, 5));
        Write("proc/4242/statm", "1 " + std::to_string(50 * 1048576 / page) + " 0 0 0 0 0\n");
        Write("proc/4343/stat", StatLine("4343", 1, 5, 5));  // not ours
        Write("proc/4343/statm", "1 " + std::to_string(500 * 1048576 / page) + " 0 0 0 0 0\n");
        // The default routes are those with destination and mask 00000000. wlan0 comes first but
        // has metric 600 against 100 for eth0, so order alone must not decide. The local network
        // row of eth0 has metric 0 and is no default route.
        Write(
            "proc/net/route",
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
            "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
            "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
            "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
        NetDev(1000);
        // Both interfaces have type 1, so the type cannot tell Wi-Fi from a cable; the wireless
        // directory below does that for wlan0.
        Write("sys/class/net/eth0/type", "1\n");
        Write("sys/class/net/wlan0/type", "1\n");
        fs::create_directories(dir_.path() + "/sys/class/net/wlan0/wireless");
        Write("sys/class/net/lo/type", "772\n");
    }

    // Replaces the whole file. The stream is a temporary, so it is flushed and closed at the end
    // of its statement and the text is in place when the method returns.
    void Write(const std::string& name, const std::string& text) {
        const fs::path path = dir_.path() + "/" + name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    void Remove(const std::string& name) { fs::remove(dir_.path() + "/" + name); }
    // The received bytes are the first number after the colon. lo and wlan0 keep fixed counts, so
    // a speed other than zero can only come from eth0.
    void NetDev(unsigned long long ethReceived) {
        Write("proc/net/dev",
              "Inter-|   Receive                            |  Transmit\n"
              " face |bytes    packets errs drop fifo frame compressed multicast|bytes\n"
              "    lo: 999999 10 0 0 0 0 0 0 999999 10 0 0 0 0 0 0\n"
              "  eth0: " +
                  std::to_string(ethReceived) +
                  " 10 0 0 0 0 0 0 5000 10 0 0 0 0 0 0\n"
                  " wlan0: 77777 10 0 0 0 0 0 0 5000 10 0 0 0 0 0 0\n");
    }

    SamplerSources Sources() {
        SamplerSources s;
        s.procRoot = dir_.path() + "/proc";
        s.sysRoot = dir_.path() + "/sys";
        // The sampler calls this later and from its own thread, so the tree has to outlive the
        // sampler. The tests declare the tree first, which destroys it last.
        s.now = [this] { return clock_.load(); };
        return s;
    }

    // Seconds, set by the test while the sampling thread may be reading it, hence atomic.
    std::atomic<double> clock_{100.0};

private:
    testsupport::TempDir dir_;
};

// Between the readings the processor gains 1000 ticks, 600 of them idle, so 400 / 1000 is 40.00%.
// eth0 gains 128000 bytes in 2 seconds: 64000 * 8 / 1024 is 500.00. Memory in use is 6 of 8 GiB,
// and the client's 100 + 50 MiB are 1.83% of 8192. The client's own times never change, so its CPU
// share stays 0.00%.
TEST(SystemInfoSampler, FillsTheTemplateFromTheKernelFiles) {
    FixtureTree tree;
    SystemInfoSampler sampler(tree.Sources());
    // Has to come before the second readings are written: without a first reading there is no
    // difference to compute.
    sampler.Init();
    tree.Write("proc/stat", "cpu 400 0 200 1400 0 0 0 0 0 0\n");
    tree.NetDev(1000 + 128000);
    tree.clock_ = 102.0;
    const std::string json = sampler.GetSystemInfoJson();
    sampler.Stop();
    // The whole text is compared, uneven blanks included, so a change to the template's spacing
    // fails here.
    EXPECT_EQ(json,
              "{\"method\":\"systemInfoCallBack\",\"data\":{\"cpu_device_usage\":\"40.00%\","
              "\"cpu_app_usage\":\"0.00%\",\"cpu_core_size\" : 16,\"device_memory\" : "
              "\"8192.00MB\",\"app_memory\" : \"150.00MB\",\"device_memory_usage\" : "
              "\"75.00%\",\"app_memory_usage\" : \"1.83%\",\"classroom_networkSpeed\" : "
              "500.00,\"cpu_model\":\"" +
                  std::string(50, 'M') +
                  " CPU \",\"cpu_frequency\":\"2.00GHz\",\"ram_memory\":\"8.00GB\"},"
                  "\"callId\": 0,\"errorNo\" : 0}");
}

// Each row changes the default routes or the second processor reading and names the two values
// that must follow. In the capped row the total grows by 801 while idle falls by 100, so the raw
// share would be 901 / 801, about 112%. In the last row the ticks stand still, and the speed is
// expected to be zero as well although eth0 gained bytes.
TEST(SystemInfoSampler, MainInterfaceAndCounterEdges) {
    struct Case {
        const char* what;
        std::string route;  // the default routes: "iface metric" lines
        std::string stat;   // the second reading of /proc/stat
        const char* cpu;
        const char* network;
    };
    const std::string busy40 = "cpu 400 0 200 1400 0 0 0 0 0 0\n";
    const Case cases[] = {
        {"ethernet by the lower metric", "eth0 100\nwlan0 600\n", busy40, "40.00%", "500.00"},
        {"wifi by the lower metric", "eth0 700\nwlan0 600\n", busy40, "40.00%", "0.00"},
        {"loopback", "lo 0\n", busy40, "40.00%", "0.00"},
        {"no default route", "", busy40, "40.00%", "0.00"},
        {"an interface of unknown type", "tun0 5\n", busy40, "40.00%", "0.00"},
        // idle ran backwards: the reading is over 100 and capped
        {"capped at 100", "eth0 100\n", "cpu 1101 0 0 700 0 0 0 0 0 0\n", "100.00%", "500.00"},
        {"no time passed on the counters", "eth0 100\n", "cpu 100 0 100 800 0 0 0 0 0 0\n", "0.00%",
         "0.00"},
    };
    for (const Case& c : cases) {
        // A new tree and sampler for each row, so no counter or earlier value carries over from
        // the row before.
        FixtureTree tree;
        std::string route = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n";
        std::istringstream lines(c.route);
        // Reads name and metric in pairs. An empty text yields no row at all, which leaves a table
        // with just its heading.
        for (std::string name, metric; lines >> name >> metric;)
            route += name + "\t00000000\t0101A8C0\t0003\t0\t0\t" + metric + "\t00000000\n";
        tree.Write("proc/net/route", route);
        // The two "h" lines stand for the two heading lines of the kernel's file.
        tree.Write("proc/net/dev", "h\nh\n  eth0: 1000 0\n wlan0: 0 0\n    lo: 0 0\n  tun0: 0 0\n");
        tree.Write("sys/class/net/tun0/type", "65534\n");
        SystemInfoSampler sampler(tree.Sources());
        sampler.Init();
        tree.Write("proc/stat", c.stat);
        // wifi gets 0 bytes more; every other interface 128000 in two seconds
        tree.Write("proc/net/dev",
                   "h\nh\n  eth0: 129000 0\n wlan0: 0 0\n    lo: 128000 0\n  tun0: 128000 0\n");
        tree.clock_ = 102.0;
        const std::string json = sampler.GetSystemInfoJson();
        sampler.Stop();
        EXPECT_EQ(Field(json, "cpu_device_usage"), c.cpu) << c.what;
        EXPECT_EQ(Field(json, "classroom_networkSpeed"), c.network) << c.what;
    }
}

// The first call stores good values, then the files go away. The figures of the device must
// survive that, while the client's CPU share has to report the failure as -1.
TEST(SystemInfoSampler, FailedReadingsKeepEarlierValuesAndTheClientCpuIsMinusOne) {
    FixtureTree tree;
    SystemInfoSampler sampler(tree.Sources());
    sampler.Init();
    tree.Write("proc/stat", "cpu 400 0 200 1400 0 0 0 0 0 0\n");
    tree.NetDev(129000);
    tree.clock_ = 102.0;
    const std::string before = sampler.GetSystemInfoJson();
    ASSERT_EQ(Field(before, "cpu_device_usage"), "40.00%");

    for (const char* name : {"proc/self/stat", "proc/stat", "proc/meminfo", "proc/net/dev"})
        tree.Remove(name);
    // The second cycle from now began after the removal.
    ASSERT_TRUE(SystemInfoSampler::WaitForCycle(SystemInfoSampler::CompletedCycles() + 1, 30s));
    tree.clock_ = 104.0;
    const std::string after = sampler.GetSystemInfoJson();
    sampler.Stop();
    EXPECT_EQ(Field(after, "cpu_app_usage"), "-1.00%");
    for (const char* key : {"cpu_device_usage", "device_memory", "app_memory",
                            "device_memory_usage", "app_memory_usage", "classroom_networkSpeed",
                            "cpu_model", "cpu_frequency", "ram_memory", "cpu_core_size"})
        EXPECT_EQ(Field(after, key), Field(before, key)) << key;
}

// An empty directory stands in for both roots, so there is never an earlier value to keep.
TEST(SystemInfoSampler, NothingReadableGivesZerosAndMinusOne) {
    testsupport::TempDir empty;
    SamplerSources sources;
    sources.procRoot = empty.path();
    sources.sysRoot = empty.path();
    SystemInfoSampler sampler(sources);
    // Taken before Init so that a first cycle finishing very early is noticed below.
    const std::uint64_t before = SystemInfoSampler::CompletedCycles();
    sampler.Init();
    const std::string early = sampler.GetSystemInfoJson();
    // The count is read after the JSON. If it has not moved by now, no cycle had finished when the
    // JSON was made, and the share must still be its initial zero; checking the count first would
    // leave a gap for a cycle to slip in.
    if (SystemInfoSampler::CompletedCycles() == before) {  // no cycle yet
        EXPECT_EQ(Field(early, "cpu_app_usage"), "0.00%");
    }
    // One cycle is enough here, because the files were absent before sampling began.
    ASSERT_TRUE(SystemInfoSampler::WaitForCycle(SystemInfoSampler::CompletedCycles(), 30s));
    const std::string json = sampler.GetSystemInfoJson();
    sampler.Stop();
    EXPECT_EQ(Field(json, "cpu_app_usage"), "-1.00%");
    // Without a readable cpuinfo the count comes from the system call.
    EXPECT_EQ(Field(json, "cpu_core_size"), std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)));
    for (const char* key :
         {"cpu_device_usage", "device_memory", "app_memory", "device_memory_usage",
          "app_memory_usage", "cpu_frequency", "ram_memory"})
        EXPECT_EQ(Number(json, key), 0.0) << key;
    EXPECT_EQ(Field(json, "classroom_networkSpeed"), "0.00");
    EXPECT_EQ(Field(json, "cpu_model"), "");
}

// The thread and the cycle count belong to the class, not to one sampler, so this test also relies
// on earlier tests having stopped theirs.
TEST(SystemInfoSampler, OneThreadForAllSamplersUntilTheLastStops) {
    FixtureTree tree;
    SystemInfoSampler first(tree.Sources()), second(tree.Sources());
    EXPECT_FALSE(SystemInfoSampler::IsSampling());
    first.Init();
    second.Init();
    EXPECT_TRUE(SystemInfoSampler::IsSampling());
    first.Stop();
    // If stops were merely counted, this one would end the thread while the second sampler still
    // needs it.
    first.Stop();  // a second stop of the same sampler changes nothing
    EXPECT_TRUE(SystemInfoSampler::IsSampling());
    EXPECT_TRUE(SystemInfoSampler::WaitForCycle(SystemInfoSampler::CompletedCycles(), 30s));
    second.Stop();
    EXPECT_FALSE(SystemInfoSampler::IsSampling());
    // Read after the last stop, so any further cycle would show as a larger count in the wait
    // below.
    const std::uint64_t cycles = SystemInfoSampler::CompletedCycles();
    EXPECT_FALSE(SystemInfoSampler::WaitForCycle(cycles, 1500ms));

    // And a new first sampler starts it again.
    SystemInfoSampler third(tree.Sources());
    third.Init();
    EXPECT_TRUE(SystemInfoSampler::WaitForCycle(cycles, 30s));
}

// --- this machine, read independently

std::string FirstValue(const std::string& file, const std::string& key) {
    // Returns the value of the first line that begins with the key, without leading blanks, so
    // "cpu MHz" means the first processor listed. The result is empty if no line matches or the
    // file cannot be opened.
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size(), key) != 0) continue;
        const auto colon = line.find(':');
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        return value;
    }
    return std::string();
}

double KbValue(const std::string& file, const std::string& key) {
    return std::atof(FirstValue(file, key).c_str());
}

// Compares the sampler on its default sources with values parsed here separately. The tolerances
// cover rounding for fixed values and drift between two readings for the others.
TEST(SystemInfoSampler, AgreesWithThisMachinesProc) {
    SystemInfoSampler sampler;
    sampler.Init();
    // Load for the client CPU reading, on up to four cores.
    std::atomic<bool> spin{true};
    std::vector<std::thread> load;
    // hardware_concurrency may return 0 when it cannot tell, so at least one thread is started.
    const unsigned cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < cores; ++i)
        load.emplace_back([&] {
            while (spin.load()) {
            }
        });
    // The cycle under way may have begun before the load, so the one after it is awaited.
    const std::uint64_t start = SystemInfoSampler::CompletedCycles();
    ASSERT_TRUE(SystemInfoSampler::WaitForCycle(start + 1, 30s));  // a full cycle under load
    // The flag has to be cleared before the joins, or the threads would spin for ever.
    spin = false;
    for (auto& t : load) t.join();
    const std::string json = sampler.GetSystemInfoJson();
    sampler.Stop();

    int processors = 0;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("processor", 0) == 0) ++processors;
    if (processors == 0) processors = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(Field(json, "cpu_core_size"), std::to_string(processors));

    const double totalMb = KbValue("/proc/meminfo", "MemTotal") / 1024;
    const double availableMb = KbValue("/proc/meminfo", "MemAvailable") / 1024;
    EXPECT_NEAR(Number(json, "device_memory"), totalMb, 0.01);
    EXPECT_NEAR(Number(json, "ram_memory"), totalMb / 1024, 0.01);
    EXPECT_NEAR(Number(json, "device_memory_usage"), (totalMb - availableMb) * 100 / totalMb, 5);
    const double rssMb = KbValue("/proc/self/status", "VmRSS") / 1024;
    EXPECT_NEAR(Number(json, "app_memory"), rssMb, 20);
    EXPECT_NEAR(Number(json, "app_memory_usage"), rssMb * 100 / totalMb, 1);

    // The sampler keeps at most 55 characters of the model name.
    const std::string model = FirstValue("/proc/cpuinfo", "model name").substr(0, 55);
    EXPECT_EQ(Field(json, "cpu_model"), model);
    const double mhz = std::atof(FirstValue("/proc/cpuinfo", "cpu MHz").c_str());
    // The clock rate can change between the two readings, hence the wide margin of 1 GHz.
    EXPECT_NEAR(Number(json, "cpu_frequency"), std::floor(mhz) / 1024, 1.0);

    const double device = Number(json, "cpu_device_usage");
    EXPECT_GE(device, 0);
    EXPECT_LE(device, 100);
    const double app = Number(json, "cpu_app_usage");
    // The share is of the whole machine: four busy threads on 64 processors give about 6%, and on
    // four processors they must not add up to 400.
    EXPECT_GE(app, 1) << json;
    EXPECT_LE(app, 100) << json;
    EXPECT_GE(Number(json, "classroom_networkSpeed"), 0);
    EXPECT_TRUE(std::regex_match(
        json, std::regex(
                  R"(\{"method":"systemInfoCallBack","data":\{.*\},"callId": 0,"errorNo" : 0\})")));
}

}  // namespace
