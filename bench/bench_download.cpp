// Download of large files from the local test server: CHttpClientCurl::DownloadFile against
// `curl -s -o FILE URL` in the same run. Each download runs in a child process of its own, timed
// from start to exit, so that both sides pay for process start and teardown; the peak resident
// set of each side is its child's (rusage), so that it shows whether memory grows with the file.
//
// Usage: bench_download [rounds=5] [megabytes...=100 1000]

#include <cstdio>
#include <string>

#include "PwCommon/HttpClientCurl.h"
#include "testsupport/BenchRun.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"

namespace {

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

    testsupport::PairedRounds figures(std::to_string(megabytes) + " MB", "curl");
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
        if (i >= 0) figures.Add(a.seconds, a.peakKb, b.seconds, b.peakKb);
    }
    std::remove(file.c_str());
    figures.PrintSummary(size, "0.95x or better", "2 or less");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    return testsupport::RunEachSize(argc, argv, RunSize);
}
