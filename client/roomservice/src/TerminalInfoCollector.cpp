/*
 * Gathers disk, memory and VPN facts about the machine and sends them with the user's id and time
 * zone as one line of JSON. CollectTerminalInfo drives it: Facts reads the system, Record turns
 * the values into text, and the network request takes the result for a classroom. Paths hang off a
 * root directory, so the readers can work on another tree. Unreadable sources show up as 0, false
 * or default facts.
 */
#include "roomservice/TerminalInfoCollector.h"

#include <sys/statvfs.h>

#include <QDateTime>
#include <QTimeZone>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "PwCommon/Json.h"
#include "liveroom/ZRUserManager.h"
#include "roomservice/PWNetworkRequest.h"

namespace {

constexpr double kGb = 1024.0 * 1024.0 * 1024.0;

// Rounds to the nearest whole number, so a MemTotal of 16318412 kB, about 15.56 GB, is reported as
// 16.
long long WholeGb(double bytes) {
    return std::llround(bytes / kGb);
}

std::string ReadFirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Returns -1 for a missing or empty file, for text that does not start with a number and for a
// value too large for long long. Base 16 also accepts a 0x prefix.
long long ReadNumber(const std::filesystem::path& path, int base) {
    const std::string text = ReadFirstLine(path);
    if (text.empty()) return -1;
    try {
        return std::stoll(text, nullptr, base);
    } catch (const std::exception&) {
        return -1;
    }
}

// MemTotal of /proc/meminfo in bytes; 0 when it cannot be read.
double MemoryBytes(const std::filesystem::path& meminfo) {
    std::ifstream in(meminfo);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        long long kb = 0;
        // A line whose second field is not a number fails the extraction and is passed over.
        if (fields >> key >> kb && key == "MemTotal:") return static_cast<double>(kb) * 1024.0;
    }
    return 0;
}

// Tunnel drivers (tun, tap: "tun_flags"), point-to-point links (ARPHRD_PPP 512) and links
// without a hardware address type (ARPHRD_NONE 65534: WireGuard), administratively up.
bool VpnInterfaceUp(const std::filesystem::path& classNet) {
    constexpr long long kPpp = 512;
    constexpr long long kNone = 65534;
    constexpr long long kIffUp = 0x1;
    std::error_code error;
    // With the error code given, a directory that cannot be opened yields an empty range and so
    // false.
    for (const auto& entry : std::filesystem::directory_iterator(classNet, error)) {
        const std::filesystem::path link = entry.path();
        const long long type = ReadNumber(link / "type", 10);
        const bool tunnel =
            std::filesystem::exists(link / "tun_flags", error) || type == kPpp || type == kNone;
        const long long flags = ReadNumber(link / "flags", 16);
        // The sign test matters: -1, the failure mark, has all bits set and would pass as up. A
        // file holding 0x1003 has bit 0 set and counts.
        if (tunnel && flags >= 0 && (flags & kIffUp) != 0) return true;
    }
    return false;
}

}  // namespace

TerminalInfoCollector::TerminalInfoCollector(std::string root) : m_root(std::move(root)) {}

TerminalFacts TerminalInfoCollector::Facts() const {
    const std::filesystem::path root(m_root);
    TerminalFacts facts;
    struct statvfs disk {};
    if (statvfs(m_root.c_str(), &disk) == 0) {
        // Both counts are in units of f_frsize; casting first makes the product a double, which
        // cannot wrap. f_bavail leaves out the blocks reserved for root.
        facts.diskSizeGb = WholeGb(static_cast<double>(disk.f_blocks) * disk.f_frsize);
        facts.diskFreeGb = WholeGb(static_cast<double>(disk.f_bavail) * disk.f_frsize);
    }
    // The appended paths must stay relative: joining an absolute one would replace the root.
    facts.physicalMemoryGb = WholeGb(MemoryBytes(root / "proc/meminfo"));
    facts.vpnConnected = VpnInterfaceUp(root / "sys/class/net");
    return facts;
}

std::string TerminalInfoCollector::Record(uint32_t accountId, const QString& timezone,
                                          const TerminalFacts& facts) {
    Json::Value record(Json::objectValue);
    record["accountId"] = Json::UInt(accountId);
    record["clientType"] = "Linux";
    record["plenoxAppVersion"] = "version";
    record["timezone"] = timezone.toStdString();
    record["diskSize"] = Json::Int64(facts.diskSizeGb);
    record["diskFree"] = Json::Int64(facts.diskFreeGb);
    record["physicalMemory"] = Json::Int64(facts.physicalMemoryGb);
    record["vpnConnected"] = facts.vpnConnected;
    record["country"] = "";
    record["city"] = "";
    record["clientIP"] = "";
    record["clientISP"] = "";
    Json::Value location(Json::objectValue);
    location["lon"] = 0;
    location["lat"] = 0;
    record["location"] = location;
    Json::StreamWriterBuilder writer;
    // An empty indentation keeps the JSON on one line, which the newline then ends.
    writer["indentation"] = "";
    return Json::writeString(writer, record) + "\n";
}

void CollectTerminalInfo(const QString& classroomId) {
    const QString timezone = QDateTime::currentDateTime().timeZone().comment();
    const std::string record = TerminalInfoCollector::Record(
        ZRUserManager::Instance()->GetUid(), timezone, TerminalInfoCollector().Facts());
    PWNetworkRequest::Instance().SendTerminalInfo(classroomId, QString::fromStdString(record));
}
