// Readers of the kernel's process and system files, each from a root folder (normally /proc
// or /sys). Every reader answers false when its file is missing or does not hold the value.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace metrics {

// The "cpu" line of <proc>/stat in clock ticks: busy is everything but idle and iowait; the
// guest times are already inside user and nice.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};
bool ReadCpuTimes(const std::string& procRoot, CpuTimes& out);

// User plus system time of <proc>/<process>/stat in milliseconds.
bool ReadProcessCpuMs(const std::string& procRoot, const std::string& process, long long& ms);

// Resident set of <proc>/<process>/statm in bytes.
bool ReadResidentBytes(const std::string& procRoot, const std::string& process,
                       std::uint64_t& bytes);

// The processes whose parent (in <proc>/<pid>/stat) is parent.
std::vector<std::string> ChildProcesses(const std::string& procRoot, pid_t parent);

// MemTotal and MemAvailable of <proc>/meminfo in kB.
bool ReadMemInfo(const std::string& procRoot, std::uint64_t& totalKb, std::uint64_t& availableKb);

// The interface of the default route with the lowest metric (<proc>/net/route) and its type
// from <sys>/class/net: "loopback", "wifi", "ethernet", else "other"; "none" and "other" when
// there is no default route.
struct MainInterface {
    std::string name = "none";
    std::string type = "other";
};
MainInterface PickMainInterface(const std::string& procRoot, const std::string& sysRoot);

// Received bytes of an interface in <proc>/net/dev.
bool ReadReceivedBytes(const std::string& procRoot, const std::string& name, std::uint64_t& bytes);

// From <proc>/cpuinfo: the first "model name", the first "cpu MHz" (whole MHz), and the count
// of "processor" entries (0 when there are none).
struct CpuIdentity {
    std::string model;
    long long mhz = 0;
    int processors = 0;
};
CpuIdentity ReadCpuIdentity(const std::string& procRoot);

}  // namespace metrics
