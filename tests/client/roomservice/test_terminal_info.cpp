// The terminal-information record: its exact text, and the machine facts read from a made-up
// /proc and /sys.
#include <gtest/gtest.h>

#include <QString>
#include <filesystem>
#include <string>

#include "roomservice/TerminalInfoCollector.h"
#include "testsupport/TempDir.h"

namespace {

TEST(TerminalInfo, RecordIsCompactSortedAndEndsWithALineFeed) {
    TerminalFacts facts;
    facts.diskSizeGb = 80;
    facts.diskFreeGb = 20;
    facts.physicalMemoryGb = 4;
    facts.vpnConnected = true;
    EXPECT_EQ(TerminalInfoCollector::Record(4000000000u, QString::fromUtf8("中国标准时间"), facts),
              "{\"accountId\":4000000000,\"city\":\"\",\"clientIP\":\"\",\"clientISP\":\"\","
              "\"clientType\":\"Linux\",\"country\":\"\",\"diskFree\":20,\"diskSize\":80,"
              "\"location\":{\"lat\":0,\"lon\":0},\"physicalMemory\":4,"
              "\"plenoxAppVersion\":\"version\","
              "\"timezone\":\"\\u4e2d\\u56fd\\u6807\\u51c6\\u65f6\\u95f4\",\"vpnConnected\":true}"
              "\n");
}

// A machine folder with the files the collector reads.
class FakeMachine {
public:
    explicit FakeMachine(const std::string& meminfo) {
        std::filesystem::create_directories(dir_.file("proc"));
        // Created empty, so a machine has no network links until AddLink is called.
        std::filesystem::create_directories(dir_.file("sys/class/net"));
        dir_.write("proc/meminfo", meminfo);
    }
    // type: ARPHRD number; flags: hexadecimal text as the kernel writes it.
    void AddLink(const std::string& name, const std::string& type, const std::string& flags,
                 bool tunDriver = false) {
        const std::string link = "sys/class/net/" + name;
        std::filesystem::create_directories(dir_.file(link));
        dir_.write(link + "/type", type + "\n");
        dir_.write(link + "/flags", flags + "\n");
        // The file exists only for links of the tun driver. It is what sets tap0 apart from eth0
        // in the cases below, as both have type 1 and flags 0x1003.
        if (tunDriver) dir_.write(link + "/tun_flags", "0x1002\n");
    }
    // The collector takes the temporary folder in place of the real root, and a new one is made on
    // each call, so links added earlier are seen.
    TerminalFacts Facts() const { return TerminalInfoCollector(dir_.path()).Facts(); }

private:
    testsupport::TempDir dir_;
};

const char kMemInfo[] =
    "MemTotal:        3915776 kB\n"
    "MemFree:          123456 kB\n"
    "MemAvailable:    2000000 kB\n";

TEST(TerminalInfo, MemoryIsMemTotalInWholeGigabytes) {
    struct Case {
        std::string meminfo;
        long long gb;
    };
    // The result is rounded to the nearest gigabyte of 1048576 kB: 3915776 kB is 3.73 and gives 4,
    // while 400000 kB is 0.38 and gives 0. The MemTotal line may stand anywhere, and without one
    // the result is 0.
    const Case cases[] = {
        {kMemInfo, 4},  // 3.73 GiB: what the kernel keeps back is not counted by MemTotal
        {"MemFree: 1 kB\nMemTotal: 16777216 kB\n", 16},
        {"MemTotal: 1048576 kB\n", 1},
        {"MemTotal: 400000 kB\n", 0},
        {"nothing here\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meminfo);
        EXPECT_EQ(FakeMachine(c.meminfo).Facts().physicalMemoryGb, c.gb);
    }
}

TEST(TerminalInfo, VpnIsATunnelOrPointToPointLinkThatIsUp) {
    struct Link {
        const char* name;
        const char* type;
        const char* flags;
        bool tun;
    };
    struct Case {
        const char* what;
        std::vector<Link> links;
        bool vpn;
    };
    const Link lo{"lo", "772", "0x9", false};
    const Link eth{"eth0", "1", "0x1003", false};
    // The lowest flag bit means up, so tun0 counts with 0x1091 but not with 0x1090. WireGuard has
    // no tun driver file; its flags 0x91 contain the point-to-point bit 0x10 as well as the up
    // bit. Flags that cannot be read count as down.
    const Case cases[] = {
        {"no links but loopback and Ethernet", {lo, eth}, false},
        {"tun device up", {lo, eth, {"tun0", "65534", "0x1091", true}}, true},
        {"tap device up", {eth, {"tap0", "1", "0x1003", true}}, true},
        {"tun device down", {eth, {"tun0", "65534", "0x1090", true}}, false},
        {"WireGuard up", {eth, {"wg0", "65534", "0x91", false}}, true},
        {"PPP up", {{"ppp0", "512", "0x10d1", false}}, true},
        {"PPP down", {{"ppp0", "512", "0x1090", false}}, false},
        {"unreadable flags", {{"ppp0", "512", "", false}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine machine(kMemInfo);
        for (const Link& l : c.links) machine.AddLink(l.name, l.type, l.flags, l.tun);
        EXPECT_EQ(machine.Facts().vpnConnected, c.vpn);
    }
}

TEST(TerminalInfo, DiskIsTheFileSystemOfTheRoot) {
    // Disk figures come from the real file system that holds the temporary folder, so only their
    // bounds can be checked. Free space may round down to 0, but the size may not.
    const TerminalFacts facts = FakeMachine(kMemInfo).Facts();
    EXPECT_GT(facts.diskSizeGb, 0);
    EXPECT_GE(facts.diskFreeGb, 0);
    EXPECT_LE(facts.diskFreeGb, facts.diskSizeGb);
    // Without a readable folder nothing is made up.
    const TerminalFacts none = TerminalInfoCollector("/nonexistent/machine").Facts();
    EXPECT_EQ(none.diskSizeGb, 0);
    EXPECT_EQ(none.diskFreeGb, 0);
    EXPECT_EQ(none.physicalMemoryGb, 0);
    EXPECT_FALSE(none.vpnConnected);
}

}  // namespace
