// Download of a large file from the local test server: zhttp::HttpDownLoader (the updater's
// downloader, no checksum: partial file, then rename) against `curl -s -o FILE URL` in the same
// run. Each download runs in a child process of its own, timed from start to exit, so that
// both sides pay for process start and teardown.
//
// Usage: bench_updater_download [rounds=5] [megabytes=150]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "ketuupdate/HttpDownLoader.h"
#include "testsupport/BenchRun.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"

namespace {

using testsupport::Median;
using Clock = std::chrono::steady_clock;

struct Round {
    double seconds = 0;      // child start to exit
    double callSeconds = 0;  // Download to its completion call (ours only)
    bool ok = false;
};

Round RunOurs(const std::string& url, const std::string& file, const std::string& report,
              long long size) {
    const testsupport::TimedRun run = testsupport::TimeChildDownload(
        [&]() -> int {
            const auto begin = Clock::now();
            zhttp::DownloadResult result = zhttp::DownloadResult::kFailed;
            {
                zhttp::HttpDownLoader loader;
                loader.initDownloader(1);
                std::promise<void> done;
                loader.Download(url, file, nullptr,
                                [&](zhttp::DownloadResult r, const std::string&) {
                                    result = r;
                                    done.set_value();
                                });
                done.get_future().wait();
            }
            const double call = std::chrono::duration<double>(Clock::now() - begin).count();
            std::ofstream(report) << call << "\n";
            return result == zhttp::DownloadResult::kSuccess ? 0 : 1;
        },
        file, size);
    Round round;
    round.seconds = run.seconds;
    round.ok = run.ok;
    std::ifstream(report) >> round.callSeconds;
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const long long megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 150;
    const long long size = megabytes * 1000 * 1000;

    auto server = testsupport::LocalHttpServer::Start();
    if (!server || !server->SetGeneratedFile("/package.zip", size)) {
        std::fprintf(stderr, "local test server did not start\n");
        return 2;
    }
    testsupport::TempDir dir;
    const std::string url = server->baseUrl() + "/package.zip";
    const std::string file = dir.file("package.zip");
    const std::string report = dir.file("report.txt");

    std::vector<double> ours, oursCall, curl;
    // One uncounted pair first (page cache), then alternate so that both sides see the same
    // machine load over the run.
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
        std::printf("round %d: ours %.3f s (Download %.3f s)  curl %.3f s\n", i + 1, a.seconds,
                    a.callSeconds, b.seconds);
        ours.push_back(a.seconds);
        oursCall.push_back(a.callSeconds);
        curl.push_back(b.seconds);
    }
    const double mb = static_cast<double>(size) / 1e6;
    const double oursSpeed = mb / Median(ours);
    const double curlSpeed = mb / Median(curl);
    std::printf("file %lld bytes, %d rounds, medians\n", size, rounds);
    std::printf("ours: %.1f MB/s (process %.3f s, Download %.3f s)\n", oursSpeed, Median(ours),
                Median(oursCall));
    std::printf("curl: %.1f MB/s (process %.3f s)\n", curlSpeed, Median(curl));
    std::printf("ratio ours/curl: %.2fx (expected 0.95x or better)\n", oursSpeed / curlSpeed);
    return 0;
}
