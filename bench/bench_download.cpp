// Download of a large file from the local test server: CHttpClientCurl::DownloadFile against
// `curl -s -o FILE URL` in the same run. Each download runs in a child process of its own, timed
// from start to exit, so that both sides pay for process start and teardown and our peak
// memory (VmHWM, the whole body is held in memory by design) is the download's alone.
//
// Usage: bench_download [rounds=5] [megabytes=100]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "PwCommon/HttpClientCurl.h"
#include "testsupport/BenchRun.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"

namespace {

using testsupport::Median;
using Clock = std::chrono::steady_clock;

long ReadStatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

struct Round {
    double seconds = 0;      // child start to exit
    double callSeconds = 0;  // DownloadFile alone (ours only)
    long baseKb = 0;         // resident set before the download (ours only)
    long peakKb = 0;         // VmHWM after the download (ours only)
    bool ok = false;
};

Round RunOurs(const std::string& url, const std::string& file, const std::string& report,
              long long size) {
    const testsupport::TimedRun run = testsupport::TimeChildDownload(
        [&]() -> int {
            const long baseKb = ReadStatusKb("VmRSS");
            const auto begin = Clock::now();
            int result = 0;
            {
                ZRPW::CHttpClientCurl client;
                result = client.DownloadFile(url, file, "");
            }
            const double call = std::chrono::duration<double>(Clock::now() - begin).count();
            std::ofstream out(report);
            out << call << " " << baseKb << " " << ReadStatusKb("VmHWM") << "\n";
            return result == 1 ? 0 : 1;
        },
        file, size);
    Round round;
    round.seconds = run.seconds;
    round.ok = run.ok;
    std::ifstream in(report);
    in >> round.callSeconds >> round.baseKb >> round.peakKb;
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const long long megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    const long long size = megabytes * 1000 * 1000;

    auto server = testsupport::LocalHttpServer::Start();
    if (!server || !server->SetGeneratedFile("/bench.bin", size)) {
        std::fprintf(stderr, "local test server did not start\n");
        return 2;
    }
    testsupport::TempDir dir;
    const std::string url = server->baseUrl() + "/bench.bin";
    const std::string file = dir.file("download.bin");
    const std::string report = dir.file("report.txt");

    std::vector<double> ours, oursCall, curl;
    long peakKb = 0, baseKb = 0;
    // One uncounted pair first: the first large write of a run also pays for the page cache.
    // Then alternate, so that both sides see the same machine load over the run.
    for (int i = -1; i < rounds; ++i) {
        const Round a = RunOurs(url, file, report, size);
        const testsupport::TimedRun b = testsupport::TimeCurlDownload(url, file, size);
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "round %d failed (ours %d, curl %d)\n", i + 1, a.ok, b.ok);
            return 1;
        }
        if (i < 0) {
            std::printf("warm-up: ours %.3f s, curl %.3f s\n", a.seconds, b.seconds);
            continue;
        }
        std::printf("round %d: ours %.3f s (DownloadFile %.3f s, VmHWM %ld kB)  curl %.3f s\n",
                    i + 1, a.seconds, a.callSeconds, a.peakKb, b.seconds);
        ours.push_back(a.seconds);
        oursCall.push_back(a.callSeconds);
        curl.push_back(b.seconds);
        peakKb = std::max(peakKb, a.peakKb);
        baseKb = std::max(baseKb, a.baseKb);
    }
    const double mb = static_cast<double>(size) / 1e6;
    const double oursSpeed = mb / Median(ours);
    const double curlSpeed = mb / Median(curl);
    std::printf("file %lld bytes, %d rounds, medians\n", size, rounds);
    std::printf("ours: %.1f MB/s (process %.3f s, DownloadFile %.3f s)\n", oursSpeed, Median(ours),
                Median(oursCall));
    std::printf("curl: %.1f MB/s (process %.3f s)\n", curlSpeed, Median(curl));
    std::printf("ratio ours/curl: %.2fx (target 0.90x or better)\n", oursSpeed / curlSpeed);
    std::printf("our peak memory: VmHWM %ld kB (%.1f MB; resident before download %ld kB)\n",
                peakKb, peakKb / 1024.0, baseKb);
    return 0;
}
