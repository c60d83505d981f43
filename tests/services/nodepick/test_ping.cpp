// Real ICMP echoes to loopback addresses and to an address that never answers (inside a network
// namespace of the test's own), and the reply checks on crafted packets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "NodePick/Ping.h"
#include "NodePickTestUtil.h"

using testsupport::CountOf;
using testsupport::OutputCapture;

namespace nodepick {

// Reaches the reply check of a Ping with packets the test builds.
class PingTestAccess {
public:
    using Verdict = Ping::ReplyVerdict;
    // These constants let the cases outside this class compare verdicts without naming the
    // enumerators of Ping.
    static constexpr Verdict kAccepted = Ping::kReplyAccepted;
    static constexpr Verdict kRejected = Ping::kReplyRejected;
    static constexpr Verdict kOtherOwner = Ping::kReplyOtherOwner;
    static constexpr Verdict kNotOurs = Ping::kReplyNotOurs;

    // The target must be a dotted IPv4 address; inet_pton stores it in network byte order, the
    // form the sender address in Parse also has.
    explicit PingTestAccess(const char* target) { inet_pton(AF_INET, target, &ping_.m_target); }
    // Registers an echo as sent without sending one. A reply is accepted only if its sequence is
    // registered here and it carries this same send time.
    void Expect(uint16_t sequence, uint32_t sendTime) { ping_.m_outstanding[sequence] = sendTime; }
    // The packet comes by value, so the parser works on a writable copy and the caller's bytes
    // stay as they were built.
    Verdict Parse(std::vector<char> packet, const char* from) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        return ping_.icmp_parse_reply(packet.data(), static_cast<int>(packet.size()), &source);
    }
    unsigned received() const { return ping_.m_received; }
    // The length goes in as bytes although the data pointer is to 16-bit words; an odd byte count
    // is allowed, see ChecksumOfOddLength.
    uint16_t Checksum(const std::vector<char>& bytes) {
        return ping_.ip_checksum(reinterpret_cast<const uint16_t*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
    }

private:
    Ping ping_;
};

}  // namespace nodepick

namespace {

using Access = nodepick::PingTestAccess;

std::string SummaryLine(const std::string& host, int sent, int received, const char* rate) {
    return "Packet : host = " + host + " sent = " + std::to_string(sent) +
           " recv = " + std::to_string(received) + " lost = " + std::to_string(sent - received) +
           " lost rate = " + rate + "%\n";
}

// An IPv4 header of 20 bytes and an echo reply of 8 + dataSize bytes, fields as a Ping sends
// them (little-endian), with a valid checksum.
std::vector<char> EchoReply(uint8_t type, uint16_t id, uint16_t sequence, uint32_t sendTime,
                            int dataSize = 32) {
    // The default size gives 20 + 8 + 32 = 60 bytes. The send time fills the first four data
    // bytes, so dataSize must be at least 4.
    std::vector<char> packet(20 + 8 + dataSize, 'x');
    // Version 4 and a header length of 5 words, 5 * 4 = 20 bytes, which puts the ICMP part at
    // offset 20.
    packet[0] = 0x45;
    // The total length is in network byte order, unlike the identifier, sequence and send time
    // below, which are copied in host order.
    const uint16_t total = htons(static_cast<uint16_t>(packet.size()));
    std::memcpy(&packet[2], &total, 2);
    packet[20] = static_cast<char>(type);
    packet[21] = 0;
    // The checksum field has to be zero while the sum is taken; the result is written over it at
    // the end.
    packet[22] = packet[23] = 0;
    std::memcpy(&packet[24], &id, 2);
    std::memcpy(&packet[26], &sequence, 2);
    std::memcpy(&packet[28], &sendTime, 4);
    // The ICMP checksum leaves out the IP header, so only the bytes from offset 20 on are summed.
    std::vector<char> icmp(packet.begin() + 20, packet.end());
    // The checksum is a member of Ping and needs an object; its target plays no part in the sum.
    Access helper("0.0.0.0");
    const uint16_t sum = helper.Checksum(icmp);
    // Stored without a byte swap: the sum was formed from words in host order, and a check that
    // reads the words the same way agrees with it.
    std::memcpy(&packet[22], &sum, 2);
    return packet;
}

uint16_t OwnId() {
    // The ICMP identifier has 16 bits, so larger process ids are cut: 70000 becomes 70000 - 65536
    // = 4464.
    return static_cast<uint16_t>(getpid() & 0xFFFF);
}

// Gives each thread a place of its own for its result.
struct PingRun {
    icmp_user_opt result{};
};

// The host pointer in the result refers to a string in args. A caller that passes a temporary list
// may read only the counters afterwards.
void RunPing(const std::list<std::string>& args, PingRun& run) {
    nodepick::Ping ping;
    run.result = ping.startPing(args);
}

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper
// function it would leave the helper and the test would go on.
#define SKIP_WITHOUT_ICMP()                                                        \
    if (!testsupport::IcmpAvailable())                                             \
    GTEST_SKIP() << "neither a raw nor a datagram ICMP socket can be opened here " \
                    "(needs root, CAP_NET_RAW or net.ipv4.ping_group_range)"

}  // namespace

TEST(Ping, EmptyListPrintsAndReturnsTheInitialCounters) {
    OutputCapture capture;
    nodepick::Ping ping;
    // The call ends after the message with nothing sent. The defaults checked below, 4 echoes of
    // 32 bytes with 1000 ms to wait, are those ArgumentTable expects wherever an option is
    // missing.
    const icmp_user_opt r = ping.startPing({});
    EXPECT_EQ(capture.Text(), "ping param cant empty\n");
    EXPECT_FALSE(r.loop);
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(r.dataSize, 32);
    EXPECT_EQ(r.timeoutMs, 1000);
    // There is no argument the host pointer could refer to.
    EXPECT_EQ(r.host, nullptr);
    EXPECT_EQ(r.sent, 0u);
    EXPECT_EQ(r.received, 0u);
    EXPECT_EQ(r.minimum, 65535u);
    EXPECT_EQ(r.maximum, 0u);
    EXPECT_EQ(r.total, 0u);
}

// Concurrent pings in one process: every raw socket sees every reply, yet each ping counts
// only the replies of its own host and its own echoes.
TEST(Ping, ConcurrentLoopbackPingsCountOnlyTheirOwnReplies) {
    SKIP_WITHOUT_ICMP();
    // The capture starts before the threads do, so it holds the output of all four pings.
    OutputCapture capture;
    // The first address appears twice on purpose: those two pings share target and process, so
    // only their outstanding echoes can tell their replies apart.
    const std::vector<std::string> hosts = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.1"};
    // Sized before the threads start, since they keep references to its elements; growing it later
    // would move them. Each thread writes only its own element.
    std::vector<PingRun> runs(hosts.size());
    std::vector<std::list<std::string>> args;
    // The lists stay alive to the end of the test because the host pointers checked below refer to
    // their strings.
    for (const auto& host : hosts) args.push_back({host, "-n", "2", "-w", "2000"});
    std::vector<std::thread> threads;
    for (size_t i = 0; i < hosts.size(); ++i) {
        // The index is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([&, i] { RunPing(args[i], runs[i]); });
    }
    for (auto& t : threads) t.join();
    const std::string out = capture.Text();

    for (size_t i = 0; i < hosts.size(); ++i) {
        const icmp_user_opt& r = runs[i].result;
        EXPECT_EQ(r.sent, 2u) << hosts[i];
        EXPECT_EQ(r.received, 2u) << hosts[i];
        EXPECT_LE(r.minimum, r.maximum);
        // The sum of two times cannot exceed twice the larger: 3 and 5 ms give 8, and the limit is
        // 10.
        EXPECT_LE(r.total, 2 * r.maximum);
        EXPECT_STREQ(r.host, hosts[i].c_str());
    }
    EXPECT_EQ(CountOf(out, SummaryLine("127.0.0.2", 2, 2, "0")), 1);
    // Both pings of this address print the same summary, hence two matches here and 2 * 2 = 4
    // reply lines below.
    EXPECT_EQ(CountOf(out, SummaryLine("127.0.0.1", 2, 2, "0")), 2);
    EXPECT_EQ(CountOf(out, "Statistical host = 127.0.0.3 min = "), 1);
    EXPECT_EQ(CountOf(out, "32 bytes from 127.0.0.2: icmp_seq = 0  time: "), 1);
    EXPECT_EQ(CountOf(out, "32 bytes from 127.0.0.2: icmp_seq = 1  time: "), 1);
    EXPECT_EQ(CountOf(out, "32 bytes from 127.0.0.1:"), 4);
    // Replies to other programs' pings on this machine are reported and passed over; any other
    // complaint means one of these pings took a reply that was not its own.
    EXPECT_EQ(CountOf(out, "[Ping]"), CountOf(out, "[Ping] someone else's message!")) << out;
    EXPECT_EQ(out.find("timed out"), std::string::npos) << out;
}

TEST(Ping, LargestDataSizeTravelsWhole) {
    SKIP_WITHOUT_ICMP();
    OutputCapture capture;
    nodepick::Ping ping;
    // The requested 70000 is cut to 65500. With 8 bytes of ICMP header and 20 of IP header that
    // makes 65528, which still fits the 65535 an IPv4 packet can have.
    const icmp_user_opt r = ping.startPing({"127.0.0.1", "-n", "1", "-l", "70000", "-w", "2000"});
    EXPECT_EQ(r.dataSize, 65500);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.timeoutMs, 2000);
    EXPECT_EQ(r.received, 1u);
    EXPECT_EQ(CountOf(capture.Text(), "65500 bytes from 127.0.0.1: icmp_seq = 0  time: "), 1);
}

TEST(Ping, ExtraHostPrintsTheUsageOnceAndPingsTheFirst) {
    SKIP_WITHOUT_ICMP();
    OutputCapture capture;
    nodepick::Ping ping;
    const std::list<std::string> args = {"127.0.0.4", "x", "-n", "1"};  // r.host points here
    const icmp_user_opt r = ping.startPing(args);
    const std::string out = capture.Text();
    // One surplus argument gives one usage text. The start and the rest are matched separately, so
    // whatever is printed between them is left open.
    EXPECT_EQ(CountOf(out, " usage:     "), 1);
    EXPECT_EQ(CountOf(out, " host_address [-t] [-n count] [-l size] [-w timeout]\n"), 1);
    EXPECT_EQ(CountOf(out,
                      " -t         Ping the host until stopped.\n"
                      " -n count   the count to send ECHO\n"
                      " -l size    the size to send data\n"
                      " -w timeout timeout to wait the reply\n"),
              1);
    EXPECT_STREQ(r.host, "127.0.0.4");
    EXPECT_EQ(r.received, 1u);
}

// Options are parsed before the host is resolved; a host that does not resolve is not pinged,
// so these cases run without sending anything (inside a namespace no lookup leaves).
TEST(Ping, ArgumentTable) {
    // One argument list and what startPing must make of it; usageLines is how often the usage text
    // is printed.
    struct Case {
        std::list<std::string> args;
        bool loop;
        int count;
        int dataSize;
        int timeoutMs;
        int usageLines;
    };
    // The .invalid domain is reserved and never resolves, so each case ends after its options were
    // parsed.
    const std::string h = "nohost.invalid";
    // Capitals and a slash work like the plain options. An option at the end without its value
    // keeps the default, and an unknown one such as -q is passed over without the usage text. A
    // size of -5 ends at the upper limit, 65500. In the last case -w is consumed as the value of
    // -n and reads as 0, so the timeout keeps its default of 1000.
    const std::vector<Case> cases = {
        {{h, "-n", "2", "-l", "70000", "-w", "500"}, false, 2, 65500, 500, 0},
        {{h, "-T"}, true, 4, 32, 1000, 0},
        {{h, "-n"}, false, 4, 32, 1000, 0},
        {{h, "x"}, false, 4, 32, 1000, 1},
        {{h, "x", "y"}, false, 4, 32, 1000, 2},
        {{"/n", "3", h, "/W", "20", "/L", "100"}, false, 3, 100, 20, 0},
        {{h, "-l", "-5"}, false, 4, 65500, 1000, 0},
        {{h, "-l", "2"}, false, 4, 4, 1000, 0},  // the send time needs four bytes
        {{h, "-q", "-n", "0"}, false, 0, 32, 1000, 0},
        {{h, "-n", "-w"}, false, 0, 32, 1000, 0},  // a value is taken as it comes
    };
    const auto child = testsupport::RunInIsolatedNetwork(
        [&] {
            for (const Case& c : cases) {
                // A new object for each case keeps options and counters from carrying over.
                nodepick::Ping ping;
                const icmp_user_opt r = ping.startPing(c.args);
                // One line in a fixed format per case, which the parent compares as text; a null
                // host is printed as a dash because %s needs a string.
                std::printf("RESULT %d %d %d %d %s %u %u\n", r.loop, r.count, r.dataSize,
                            r.timeoutMs, r.host ? r.host : "-", r.sent, r.received);
                // Flushing after each case keeps the finished results even if a later case ends
                // the process.
                std::fflush(stdout);
            }
            return 0;
        },
        60000);
    // This exit code means the namespace could not be made and the cases did not run, so it is
    // tested before any other code counts as a failure.
    if (child.exitCode == testsupport::kNoNamespace) GTEST_SKIP() << "no network namespace";
    ASSERT_EQ(child.exitCode, 0) << child.output;

    std::istringstream lines(child.output);
    std::string line;
    size_t index = 0;
    int usage = 0;
    while (std::getline(lines, line)) {
        // The usage text is printed during startPing and so comes before the RESULT line of its
        // case. The count gathered here belongs to the next RESULT line and is reset after it: the
        // case with x and y gives two, then its result.
        if (line.rfind(" usage:     ", 0) == 0) ++usage;
        if (line.rfind("RESULT ", 0) != 0) continue;
        // Guards the index below against more results than cases.
        ASSERT_LT(index, cases.size());
        const Case& c = cases[index];
        // A bool is written as 0 or 1 by std::to_string, just as %d wrote it in the child.
        const std::string expected = "RESULT " + std::to_string(c.loop) + " " +
                                     std::to_string(c.count) + " " + std::to_string(c.dataSize) +
                                     " " + std::to_string(c.timeoutMs) + " " + h + " 0 0";
        EXPECT_EQ(line, expected) << "case " << index;
        EXPECT_EQ(usage, c.usageLines) << "case " << index;
        usage = 0;
        ++index;
    }
    // Without this a child that printed too few results would pass, since the loop checks only the
    // lines it finds.
    EXPECT_EQ(index, cases.size());
    EXPECT_EQ(CountOf(child.output, "[PING] Fail to resolve nohost.invalid\n"),
              static_cast<int>(cases.size()));
    // Nothing sent: the loss rate is 0, not a division by zero.
    EXPECT_EQ(CountOf(child.output, SummaryLine(h, 0, 0, "0")), static_cast<int>(cases.size()));
    // The statistics line is left out when no reply came.
    EXPECT_EQ(child.output.find("Statistical"), std::string::npos);
}

TEST(Ping, SilentHostTimesOutWhileOtherRepliesPass) {
    SKIP_WITHOUT_ICMP();
    const auto child = testsupport::RunInIsolatedNetwork(
        [] {
            PingRun silent, loop;
            // The loopback ping runs beside the silent one, so its replies arrive while the other
            // waits; none of them may count there or end the wait.
            std::thread other([&] { RunPing({"127.0.0.1", "-n", "3", "-w", "400"}, loop); });
            RunPing({testsupport::kSilentAddress, "-n", "2", "-w", "400"}, silent);
            other.join();
            // Printed only after the join, when both results are final.
            std::printf("SILENT %u %u\nLOOP %u %u\n", silent.result.sent, silent.result.received,
                        loop.result.sent, loop.result.received);
            return 0;
        },
        60000);
    if (child.exitCode == testsupport::kNoNamespace) GTEST_SKIP() << "no network namespace";
    ASSERT_EQ(child.exitCode, 0) << child.output;
    EXPECT_EQ(CountOf(child.output, "SILENT 2 0\n"), 1) << child.output;
    EXPECT_EQ(CountOf(child.output, "LOOP 3 3\n"), 1) << child.output;
    // One message for each of the two echoes to the silent address.
    EXPECT_EQ(CountOf(child.output, "timed out\n"), 2);
    // The address is written out here and must match kSilentAddress.
    EXPECT_EQ(CountOf(child.output, SummaryLine("10.254.0.2", 2, 0, "100")), 1);
    EXPECT_EQ(child.output.find("Statistical host = 10.254.0.2"), std::string::npos);
    EXPECT_EQ(CountOf(child.output, "Statistical host = 127.0.0.1"), 1);
}

// Without CAP_NET_RAW the raw socket is refused and the ICMP datagram socket takes over.
TEST(Ping, DatagramSocketWhenRawIsRefused) {
    SKIP_WITHOUT_ICMP();
    const auto child = testsupport::RunInIsolatedNetwork(
        [] {
            // The group range is per namespace: allow every group here only.
            std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647\n";
            // A pid of 0 means the caller. Version 3 of the interface splits the capabilities over
            // two 32-bit words, hence the array of two.
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2] = {};
            // Each step has an exit code of its own, so a failure in the parent shows which one
            // went wrong.
            if (syscall(SYS_capget, &header, data) != 0) return 3;
            // CAP_NET_RAW is 13: 13 / 32 = 0 picks the first word and 13 % 32 = 13 the bit. It is
            // cleared in both sets, as the effective set may not hold more than the permitted one.
            data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
            data[CAP_NET_RAW / 32].permitted &= ~(1u << (CAP_NET_RAW % 32));
            if (syscall(SYS_capset, &header, data) != 0) return 4;
            const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
            if (raw >= 0) return 5;  // the case would prove nothing
            PingRun run;
            // On such a socket Linux puts in an identifier of its own and delivers replies without
            // the IP header, so two received replies show that this form is understood as well.
            RunPing({"127.0.0.1", "-n", "2", "-l", "100", "-w", "2000"}, run);
            std::printf("DGRAM %u %u\n", run.result.sent, run.result.received);
            return 0;
        },
        60000);
    if (child.exitCode == testsupport::kNoNamespace) GTEST_SKIP() << "no network namespace";
    ASSERT_EQ(child.exitCode, 0) << child.output;
    EXPECT_EQ(CountOf(child.output, "DGRAM 2 2\n"), 1) << child.output;
    EXPECT_EQ(CountOf(child.output, "100 bytes from 127.0.0.1: icmp_seq = 1  time: "), 1);
}

TEST(Ping, ReplyChecks) {
    struct Case {
        const char* name;
        std::vector<char> packet;
        const char* from;
        Access::Verdict verdict;
        // A null pointer marks the accepted packet: its line ends in a measured time, so only the
        // start can be compared.
        const char* printed;  // exact text, "" for nothing
    };
    const uint32_t sendTime = 1000;
    std::vector<char> badSum = EchoReply(0, OwnId(), 0, sendTime);
    // Changes one bit after the checksum was stored. Offset 40 lies in the data behind the send
    // time at 28 to 31, so nothing but the checksum is wrong.
    badSum[40] ^= 1;
    std::vector<char> longClaim = EchoReply(0, OwnId(), 0, sendTime);
    const uint16_t claimed = htons(60000);  // more than was received
    // The length field is in the IP header, outside the ICMP checksum. The packet has 60 bytes and
    // a valid sum, and only the claim is false.
    std::memcpy(&longClaim[2], &claimed, 2);
    std::vector<char> tiny = EchoReply(0, OwnId(), 0, sendTime);
    // Leaves 4 bytes after the IP header, half of an ICMP header.
    tiny.resize(24);

    // Each refused packet departs from the valid one in a single respect, so its verdict can be
    // put down to that check. An identifier XORed with a nonzero value always differs from our
    // own, and a send time of 1003 instead of 1000 stands for another ping using the same
    // sequence.
    const std::vector<Case> cases = {
        {"valid", EchoReply(0, OwnId(), 0, sendTime), "127.0.0.9", Access::kAccepted, nullptr},
        {"too few bytes", tiny, "127.0.0.9", Access::kRejected,
         "[Ping] Too few bytes from 127.0.0.9\n"},
        {"checksum", badSum, "127.0.0.9", Access::kRejected, "[Ping] icmp checksum error!\n"},
        {"length beyond packet", longClaim, "127.0.0.9", Access::kRejected,
         "[Ping] Too few bytes from 127.0.0.9\n"},
        {"not a reply", EchoReply(3, OwnId(), 0, sendTime), "127.0.0.9", Access::kRejected,
         "[Ping] not echo reply : 3\n"},
        {"other identifier", EchoReply(0, OwnId() ^ 0x5555, 0, sendTime), "127.0.0.9",
         Access::kOtherOwner, "[Ping] someone else's message!\n"},
        {"other host", EchoReply(0, OwnId(), 0, sendTime), "127.0.0.8", Access::kNotOurs, ""},
        {"own request", EchoReply(8, OwnId(), 0, sendTime), "127.0.0.9", Access::kNotOurs, ""},
        {"echo never sent", EchoReply(0, OwnId(), 7, sendTime), "127.0.0.9", Access::kNotOurs, ""},
        {"same sequence, other ping", EchoReply(0, OwnId(), 0, sendTime + 3), "127.0.0.9",
         Access::kNotOurs, ""},
    };
    for (const Case& c : cases) {
        // A new object per case, because an accepted reply uses up the registered echo and raises
        // the counter.
        Access access("127.0.0.9");
        access.Expect(0, sendTime);
        Access::Verdict verdict;
        std::string printed;
        {
            OutputCapture capture;  // gtest reports on standard output too: keep it out
            verdict = access.Parse(c.packet, c.from);
            printed = capture.Text();
        }
        EXPECT_EQ(verdict, c.verdict) << c.name;
        if (c.printed) {
            EXPECT_EQ(printed, c.printed) << c.name;
        } else {
            EXPECT_EQ(CountOf(printed, "32 bytes from 127.0.0.9: icmp_seq = 0  time: "), 1)
                << c.name;
        }
        EXPECT_EQ(access.received(), c.verdict == Access::kAccepted ? 1u : 0u) << c.name;
    }
}

TEST(Ping, ReplyIsCountedOnce) {
    Access access("127.0.0.9");
    access.Expect(0, 1000);
    OutputCapture capture;
    EXPECT_EQ(access.Parse(EchoReply(0, OwnId(), 0, 1000), "127.0.0.9"), Access::kAccepted);
    // The first reply took sequence 0 off the outstanding echoes, so its duplicate finds nothing
    // to match.
    EXPECT_EQ(access.Parse(EchoReply(0, OwnId(), 0, 1000), "127.0.0.9"), Access::kNotOurs);
    EXPECT_EQ(access.received(), 1u);
}

TEST(Ping, ChecksumOfOddLength) {
    Access access("0.0.0.0");
    // RFC 1071 example bytes, plus a trailing odd byte added as its value.
    const std::vector<char> even = {0x00,       0x01,       char(0xf2), 0x03,
                                    char(0xf4), char(0xf5), char(0xf6), char(0xf7)};
    uint16_t sum = access.Checksum(even);
    // Read as little-endian words the bytes are 0x0100 + 0x03f2 + 0xf5f4 + 0xf7f6 = 0x1f2dc.
    // Adding the carry back gives 0xf2dd, and the checksum is its complement, 0x0d22.
    EXPECT_EQ(sum, static_cast<uint16_t>(~0xf2ddu & 0xFFFF)) << std::hex << sum;
    std::vector<char> odd = even;
    odd.push_back(0x11);
    // 0xf2dd + 0x11 = 0xf2ee without a carry, so the complement is 0x0d11.
    EXPECT_EQ(access.Checksum(odd), static_cast<uint16_t>(~(0xf2dd + 0x11) & 0xFFFF));
}
