// CPU and memory of one engine in the classroom's six seats: six ketu-rtc-peer processes in one
// channel on loopback (each publishing the test camera and microphone to the five others and
// decoding their streams), against six bare GStreamer participants of the same codecs
// (rtc_bare_party), in the same run. Measured is one participant's process: its CPU time over
// a window once it shows pictures of all five others, and its PSS and RSS at the window's end.
// The sides take turns; the first pair is not counted.
//
// Usage: bench_rtc_party [rounds=3] [window-seconds=10]

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BareRtpParty.h"
#include "RtcTestUtil.h"
#include "testsupport/BenchRun.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/ProcessTree.h"

namespace {

constexpr int kSeats = 6;
constexpr auto kReadyDeadline = std::chrono::seconds(90);

struct Figures {
    double cpuPercent = 0;  // of one core
    double pssMiB = 0, rssMiB = 0;
    bool ok = false;
};

// User and system time of a process in seconds; negative when it can't be read.
double CpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15) ticks += std::strtoull(f.c_str(), nullptr, 10);
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

Figures Measure(pid_t pid, std::chrono::seconds window) {
    Figures f;
    const double before = CpuSecondsOf(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);  // the measuring window itself
    const double after = CpuSecondsOf(pid);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    testsupport::ProcessMemory memory;
    if (before < 0 || after < 0 || !testsupport::ReadProcessMemory(pid, &memory)) return f;
    f.cpuPercent = (after - before) / elapsed * 100.0;
    f.pssMiB = memory.pssKb / 1024.0;
    f.rssMiB = memory.rssKb / 1024.0;
    f.ok = true;
    return f;
}

// Reads lines until count different ones have come (seen: those that came before).
template <class Read>
bool WaitForStreams(Read readLine, int count, std::set<std::string> seen = {}) {
    const auto deadline = std::chrono::steady_clock::now() + kReadyDeadline;
    std::string line;
    while (int(seen.size()) < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readLine(line, left)) return false;
        seen.insert(line);
    }
    return true;
}

Figures EngineRound(int round, std::chrono::seconds window) {
    testsupport::RuntimeEnvironment runtime;
    const std::string channel = "classroom" + std::to_string(round);
    std::vector<std::unique_ptr<testsupport::PeerProcess>> seats;
    for (int uid = 1; uid <= kSeats; ++uid) {
        seats.push_back(std::make_unique<testsupport::PeerProcess>(channel, uid));
        if (!seats.back()->started()) return {};
    }
    testsupport::PeerProcess& measured = *seats.front();
    // "first-frame uid=N size=...": one line per other seat.
    const bool ready = WaitForStreams(
        [&](std::string& line, std::chrono::milliseconds left) {
            if (!measured.WaitLine("first-frame", &line, left)) return false;
            line = std::to_string(testsupport::FieldOf(line, "uid"));
            return true;
        },
        kSeats - 1);
    if (!ready) {
        std::fprintf(stderr, "bench_rtc_party: the engine did not show all seats\n");
        return {};
    }
    return Measure(measured.child().pid(), window);
}

// Free ports for the participants to bind: all bound at once, so that each is another, and let
// go just before the participants start.
std::vector<rtcbench::Ports> FreePorts(int seats) {
    std::vector<rtcbench::Ports> ports(static_cast<size_t>(seats), rtcbench::Ports{});
    std::vector<int> fds;
    for (auto& seat : ports)
        for (uint16_t& port : seat) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof a;
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
                port = 0;
            else
                port = ntohs(a.sin_port);
            if (fd >= 0) fds.push_back(fd);
        }
    for (int fd : fds) close(fd);
    return ports;
}

Figures BareRound(std::chrono::seconds window) {
    const std::vector<rtcbench::Ports> ports = FreePorts(kSeats);
    std::vector<std::unique_ptr<testsupport::ChildProcess>> seats;
    for (int i = 0; i < kSeats; ++i) {
        std::vector<std::string> argv{RTC_BARE_PARTY_PROGRAM};
        for (uint16_t p : ports[size_t(i)]) argv.push_back(std::to_string(p));
        for (int k = 0; k < kSeats; ++k)
            if (k != i)
                for (uint16_t p : ports[size_t(k)]) argv.push_back(std::to_string(p));
        seats.push_back(std::make_unique<testsupport::ChildProcess>());
        if (!seats.back()->Start(argv)) return {};
    }
    // Every seat says it started ("pictures-from" lines may come first); the measured one
    // then shows pictures of all five others.
    std::set<std::string> pictures;
    std::string line;
    for (size_t i = 0; i < seats.size(); ++i) do {
            if (!seats[i]->ReadLine(line, kReadyDeadline)) {
                std::fprintf(stderr, "bench_rtc_party: a bare participant did not start\n");
                return {};
            }
            if (i == 0 && line.rfind("pictures-from ", 0) == 0) pictures.insert(line);
        } while (line != "started");
    testsupport::ChildProcess& measured = *seats.front();
    const bool ready = WaitForStreams(
        [&](std::string& line, std::chrono::milliseconds left) {
            do {
                if (!measured.ReadLine(line, left)) return false;
            } while (line.rfind("pictures-from ", 0) != 0);
            return true;
        },
        kSeats - 1, pictures);
    if (!ready) {
        std::fprintf(stderr, "bench_rtc_party: the bare participant did not get all seats\n");
        return {};
    }
    const Figures f = Measure(measured.pid(), window);
    for (auto& seat : seats) seat->Kill();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const auto window = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 10);
    if (rounds < 1 || window.count() < 1) {
        std::fprintf(stderr, "usage: bench_rtc_party [rounds] [window-seconds]\n");
        return 2;
    }
    std::printf("six seats on loopback, one participant measured over %lld s\n",
                static_cast<long long>(window.count()));
    testsupport::PairedRounds cpu("CPU of one seat", "bare rtpbin", "% of a core");
    testsupport::PairedRounds pss("PSS of one seat", "bare rtpbin", "MiB");
    testsupport::PairedRounds rss("RSS of one seat", "bare rtpbin", "MiB");
    for (int round = 0; round <= rounds; ++round) {
        Figures ours, bare;
        // Turns: the engine first in odd rounds, the bare pipelines first in even ones.
        if (round % 2) {
            ours = EngineRound(round, window);
            bare = BareRound(window);
        } else {
            bare = BareRound(window);
            ours = EngineRound(round, window);
        }
        if (!ours.ok || !bare.ok) return 1;
        if (round == 0) continue;  // warming up
        cpu.Add(ours.cpuPercent, 0, bare.cpuPercent, 0);
        pss.Add(ours.pssMiB, 0, bare.pssMiB, 0);
        rss.Add(ours.rssMiB, 0, bare.rssMiB, 0);
    }
    cpu.PrintRatioSummary("1.2 or less");
    pss.PrintRatioSummary("1.2 or less");
    rss.PrintRatioSummary("1.2 or less");
    return 0;
}
