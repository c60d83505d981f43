// Download of large files from the local test server: CHttpClientCurl::DownloadFile against
// `curl -s -o FILE URL` in the same run. Each download runs in a child process of its own, timed
// from start to exit, so that both sides pay for process start and teardown; the peak resident
// set of each side is its child's (rusage), so that it shows whether memory grows with the file.
//
// Usage: bench_download [rounds=5] [megabytes...=100 1000]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PwCommon/HttpClientCurl.h"
#include "testsupport/BenchRun.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"

namespace {

using testsupport::Median;
using testsupport::TimedRun;

TimedRun RunOurs(const std::string& url, const std::string& file, long long size) {
    return testsupport::TimeChildDownload(
        [&]() -> int {
            ZRPW::CHttpClientCurl client;
            return client.DownloadFile(url, file, "") == 1 ? 0 : 1;
        },
        file, size);
}

// One file size: rounds alternating pairs after one uncounted pair; false when a round failed.
bool RunSize(testsupport::LocalHttpServer& server, const testsupport::TempDir& dir, int rounds,
             long long megabytes) {
    const long long size = megabytes * 1000 * 1000;
    const std::string path = "/bench-" + std::to_string(megabytes) + ".bin";
    if (!server.SetGeneratedFile(path, size)) return false;
    const std::string url = server.baseUrl() + path;
    const std::string file = dir.file("download.bin");

    std::vector<double> ours, curl;
    long oursPeakKb = 0, curlPeakKb = 0;
    // The first large write of a run also pays for the page cache; then alternate, so that both
    // sides see the same machine load over the run.
    for (int i = -1; i < rounds; ++i) {
        const TimedRun a = RunOurs(url, file, size);
        const TimedRun b = testsupport::TimeCurlDownload(url, file, size);
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "%lld MB round %d failed (ours %d, curl %d)\n", megabytes, i + 1,
                         a.ok, b.ok);
            return false;
        }
        if (i < 0) continue;
        std::printf("%lld MB round %d: ours %.3f s (peak %ld kB)  curl %.3f s (peak %ld kB)\n",
                    megabytes, i + 1, a.seconds, a.peakKb, b.seconds, b.peakKb);
        ours.push_back(a.seconds);
        curl.push_back(b.seconds);
        oursPeakKb = std::max(oursPeakKb, a.peakKb);
        curlPeakKb = std::max(curlPeakKb, b.peakKb);
    }
    std::remove(file.c_str());
    const double mb = static_cast<double>(size) / 1e6;
    const double oursTime = Median(ours), curlTime = Median(curl);
    std::printf("%lld MB, %d rounds, medians: ours %.3f s (%.1f MB/s), curl %.3f s (%.1f MB/s)\n",
                megabytes, rounds, oursTime, mb / oursTime, curlTime, mb / curlTime);
    std::printf("%lld MB ratio ours/curl speed: %.2fx (target 0.95x or better)\n", megabytes,
                curlTime / oursTime);
    std::printf("%lld MB peak RSS: ours %ld kB, curl %ld kB (ours/curl %.2f, target 2 or less)\n",
                megabytes, oursPeakKb, curlPeakKb,
                curlPeakKb > 0 ? static_cast<double>(oursPeakKb) / curlPeakKb : 0.0);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<long long> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {100, 1000};

    auto server = testsupport::LocalHttpServer::Start();
    if (!server) {
        std::fprintf(stderr, "local test server did not start\n");
        return 2;
    }
    testsupport::TempDir dir;
    for (const long long megabytes : sizes)
        if (!RunSize(*server, dir, rounds, megabytes)) return 1;
    return 0;
}
