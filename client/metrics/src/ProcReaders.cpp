/*
 * Reads single values out of the kernel's text files under a given root. Each call opens its files
 * anew and keeps no state, so counters such as CPU times and received bytes come back as running
 * totals, and a rate needs two readings. The helpers at the top load and split the text;
 * StatFields serves both the CPU time of a process and the search for child processes. An output
 * can already be written when a reader answers false, so callers must look at the result first.
 */
#include "ProcReaders.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace metrics {

namespace {

bool ReadWhole(const std::string& path, std::string& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream text;
    // Read to the end of the stream, because files under /proc report a size of 0.
    text << in.rdbuf();
    out = text.str();
    return true;
}

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// The fields of a stat line after the command name, which may itself hold spaces and ")".
bool StatFields(const std::string& procRoot, const std::string& process,
                std::vector<std::string>& fields) {
    std::string text;
    if (!ReadWhole(procRoot + "/" + process + "/stat", text)) return false;
    // The last ")" ends the name: in "42 (a) b) S 1 ..." the fields start at "S", where a search
    // from the front would start at "b)".
    const auto close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(text.substr(close + 1));
    fields.clear();
    for (std::string field; rest >> field;) fields.push_back(field);
    // Thirteen fields reach index 12, the highest one the callers use.
    return fields.size() >= 13;
}

bool ToUnsigned(const std::string& text, std::uint64_t& value) {
    // strtoull would also take leading blanks and a sign, and would turn "-1" into a huge number,
    // so only plain digits are let through.
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    // strtoull reports overflow only through errno and does not reset it on success, so an old
    // error must be cleared first.
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

bool IsAllDigits(const char* name) {
    if (!*name) return false;
    for (; *name; ++name) {
        if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
    }
    return true;
}

}  // namespace

bool ReadCpuTimes(const std::string& procRoot, CpuTimes& out) {
    std::ifstream in(procRoot + "/stat");
    std::string label;
    if (!(in >> label) || label != "cpu") return false;
    // user nice system idle iowait irq softirq steal (guest, guest_nice are inside user, nice)
    std::uint64_t v[8] = {};
    int n = 0;
    while (n < 8 && in >> v[n]) ++n;
    // Idle is the fourth column, and without it busy cannot be told from total. The later columns
    // may be absent and then count as 0.
    if (n < 4) return false;
    out.total = 0;
    for (int i = 0; i < n; ++i) out.total += v[i];
    // For "cpu 100 0 50 800 50" the total is 1000 and busy is 1000 - 800 - 50 = 150.
    out.busy = out.total - v[3] - (n > 4 ? v[4] : 0);
    return true;
}

bool ReadProcessCpuMs(const std::string& procRoot, const std::string& process, long long& ms) {
    std::vector<std::string> fields;
    std::uint64_t utime = 0, stime = 0;
    // After the name: state(0) ppid(1) ... utime(11) stime(12).
    if (!StatFields(procRoot, process, fields) || !ToUnsigned(fields[11], utime) ||
        !ToUnsigned(fields[12], stime))
        return false;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return false;
    // Multiplying before dividing keeps parts of a second: 250 + 55 ticks at 100 per second give
    // 3050 ms, not 3000.
    ms = static_cast<long long>((utime + stime) * 1000 / static_cast<std::uint64_t>(ticks));
    return true;
}

bool ReadResidentBytes(const std::string& procRoot, const std::string& process,
                       std::uint64_t& bytes) {
    std::ifstream in(procRoot + "/" + process + "/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(in >> size >> resident)) return false;
    // statm counts pages: 1000 resident pages of 4096 bytes are 4096000 bytes.
    bytes = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return true;
}

std::vector<std::string> ChildProcesses(const std::string& procRoot, pid_t parent) {
    std::vector<std::string> children;
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir) return children;
    const std::string wanted = std::to_string(parent);
    while (const dirent* entry = ::readdir(dir)) {
        // Only the folders with a numeric name are processes.
        if (!IsAllDigits(entry->d_name)) continue;
        std::vector<std::string> fields;
        // fields[1] is the parent's id, so this finds direct children and no grandchildren. A
        // process that ends between the listing and this read has no stat file left and is
        // skipped.
        if (StatFields(procRoot, entry->d_name, fields) && fields[1] == wanted)
            children.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return children;
}

bool ReadMemInfo(const std::string& procRoot, std::uint64_t& totalKb, std::uint64_t& availableKb) {
    std::ifstream in(procRoot + "/meminfo");
    bool haveTotal = false, haveAvailable = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key;
        std::uint64_t value = 0;
        if (!(fields >> key >> value)) continue;
        if (key == "MemTotal:") {
            totalKb = value;
            haveTotal = true;
        } else if (key == "MemAvailable:") {
            availableKb = value;
            haveAvailable = true;
        }
    }
    // Both lines are needed, and a total of 0 counts as a failure.
    return haveTotal && haveAvailable && totalKb > 0;
}

MainInterface PickMainInterface(const std::string& procRoot, const std::string& sysRoot) {
    MainInterface result;
    std::ifstream in(procRoot + "/net/route");
    std::string line;
    std::getline(in, line);  // column names
    // -1 stands for no default route found yet, since a metric of 0 is a valid best value.
    long best = -1;
    while (std::getline(in, line)) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refs, use, mask;
        long metric = 0;
        if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask))
            continue;
        // The default route is the one with both destination and mask all zero.
        if (destination != "00000000" || mask != "00000000") continue;
        // On equal metrics the earlier line stays: of 600, 100, 100 the second wins.
        if (best >= 0 && metric >= best) continue;
        best = metric;
        result.name = name;
    }
    if (best < 0) return result;
    const std::string folder = sysRoot + "/class/net/" + result.name;
    std::string type;
    // The result may be ignored: without the file the type stays empty and matches neither number
    // below.
    ReadWhole(folder + "/type", type);
    type = Trim(type);
    DIR* wirelessDir = ::opendir((folder + "/wireless").c_str());
    if (wirelessDir) ::closedir(wirelessDir);
    // The order matters: wireless interfaces usually report type 1 as well, so the wireless folder
    // is tested before ethernet. The folder is already closed, and its pointer serves only as a
    // yes or no.
    if (type == "772") {  // ARPHRD_LOOPBACK
        result.type = "loopback";
    } else if (wirelessDir) {
        result.type = "wifi";
    } else if (type == "1") {  // ARPHRD_ETHER
        result.type = "ethernet";
    }
    return result;
}

bool ReadReceivedBytes(const std::string& procRoot, const std::string& name, std::uint64_t& bytes) {
    std::ifstream in(procRoot + "/net/dev");
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The whole name is compared, so "eth0" does not match "eth01".
        if (Trim(line.substr(0, colon)) != name) continue;
        // Splitting at the colon also copes with a count that follows it without a blank. The
        // first number after it is the received bytes.
        std::istringstream fields(line.substr(colon + 1));
        return static_cast<bool>(fields >> bytes);
    }
    return false;
}

CpuIdentity ReadCpuIdentity(const std::string& procRoot) {
    CpuIdentity identity;
    std::ifstream in(procRoot + "/cpuinfo");
    bool haveModel = false, haveMhz = false;
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, colon));
        const std::string value = Trim(line.substr(colon + 1));
        if (key == "processor") {
            ++identity.processors;
        } else if (key == "model name" && !haveModel) {
            identity.model = value;
            haveModel = true;
        } else if (key == "cpu MHz" && !haveMhz) {
            // The conversion stops at the decimal point: "2893.437" becomes 2893, and text without
            // a number becomes 0.
            identity.mhz = std::atoll(value.c_str());
            haveMhz = true;
        }
    }
    return identity;
}

}  // namespace metrics
