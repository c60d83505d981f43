// Round-trip time of our Ping against the system's ping (iputils) on loopback, in one run.
// Both report milliseconds; ours counts whole ticks of the monotonic clock, iputils microseconds.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "NodePick/Ping.h"

namespace {

// Collects everything the command writes to stdout until it closes the pipe. A failed popen gives
// an empty string and the exit status is dropped, so the caller can judge success only by the
// text.
std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string host = argc > 1 ? argv[1] : "127.0.0.1";
    const int count = argc > 2 ? std::atoi(argv[2]) : 10;

    nodepick::Ping ping;
    const icmp_user_opt ours = ping.startPing({host, "-n", std::to_string(count)});
    if (ours.received == 0) {
        std::printf("our ping got no reply from %s\n", host.c_str());
        return 1;
    }
    // The check above keeps the divisor above zero, and the cast keeps the fraction: a total of 7
    // over 10 replies gives 0.7.
    const double ourAverage = double(ours.total) / ours.received;

    // The same pacing as ours: one echo a second.
    const std::string system =
        Run("ping -n -c " + std::to_string(count) + " -i 1 " + host + " 2>&1");
    // The match points into the output string, which must therefore outlive it unchanged.
    std::smatch match;
    // Groups are min, average, max and deviation: "= 0.020/0.035/0.050/0.008 ms" puts 0.035 in
    // match[2].
    const std::regex summary(R"(= ([0-9.]+)/([0-9.]+)/([0-9.]+)/([0-9.]+) ms)");
    if (!std::regex_search(system, match, summary)) {
        // The command sends stderr to stdout, so this text includes error messages from the shell
        // or ping.
        std::printf("system ping gave no summary (is iputils-ping installed?):\n%s",
                    system.c_str());
        return 1;
    }
    const double systemAverage = std::stod(match[2]);
    std::printf("\nhost %s, %d echoes each\n", host.c_str(), count);
    std::printf("ours:   received %u/%u, min %u ms, max %u ms, average %.3f ms\n", ours.received,
                ours.sent, ours.minimum, ours.maximum, ourAverage);
    std::printf("system: min %s ms, max %s ms, average %.3f ms\n", match[1].str().c_str(),
                match[3].str().c_str(), systemAverage);
    std::printf("difference (ours - system): %.3f ms\n", ourAverage - systemAverage);
    // An average reported as 0.000 would make the ratio a division by zero.
    if (systemAverage > 0) std::printf("ratio (ours / system): %.2f\n", ourAverage / systemAverage);
    return 0;
}
