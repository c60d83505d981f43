// 200 small audio files through the cache (one download at a time, a fresh connection for
// each, recorded in the database) against the same files fetched by one `curl` process, in the
// same run. Each side runs in a child process of its own, timed from start to exit; the cache
// side also reports its batch alone (first URL queued to last file recorded).
//
// Usage: bench_audiocache [rounds=5] [files=200] [bytes=8192]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "PwAudioCache/AudioCacheManager.h"
#include "PwDataBase/DatabaseManager.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

size_t CountFiles(const std::vector<std::string>& paths, size_t bytes) {
    size_t ok = 0;
    for (const auto& p : paths) {
        std::ifstream in(p, std::ios::binary | std::ios::ate);
        if (in && static_cast<size_t>(in.tellg()) == bytes) ++ok;
    }
    return ok;
}

struct Round {
    double seconds = 0;
    double batchSeconds = 0;
    bool ok = false;
};

Round RunCache(const std::vector<std::string>& urls, size_t bytes) {
    Round round;
    testsupport::TempDir root;
    const std::string report = root.file("report.txt");
    testsupport::ChildProcess child;
    std::fflush(stdout);  // the child would print what is still buffered here once more
    const auto start = Clock::now();
    const bool started = child.Fork([&]() -> int {
        if (!std::freopen("/dev/null", "w", stdout)) return 3;  // the step markers
        if (!ZRPW::ZRPWDatabaseManager::Instance().InitDatabase(root.path())) return 4;
        auto& cache = ZRPW::PWAudioCacheManager::Instance();
        cache.InitAudioCache(root.path());
        const auto begin = Clock::now();
        std::list<std::string> batch(urls.begin(), urls.end());
        cache.DownloadAudios(batch);
        // Downloads run in queue order: the last file is recorded last. A fine poll: it is
        // part of the time measured.
        testsupport::WaitUntil([&] { return !cache.GetFilePath(urls.back()).empty(); },
                               std::chrono::minutes(2), std::chrono::microseconds(200));
        const double batchSeconds = Seconds(begin);
        std::vector<std::string> paths;
        for (const auto& u : urls) paths.push_back(cache.GetFilePath(u));
        std::ofstream(report) << batchSeconds << " " << CountFiles(paths, bytes) << "\n";
        return 0;
    });
    if (!started) return round;
    const int exitCode = child.Wait(std::chrono::minutes(3));
    round.seconds = Seconds(start);
    size_t files = 0;
    std::ifstream(report) >> round.batchSeconds >> files;
    round.ok = exitCode == 0 && files == urls.size();
    return round;
}

// closeEach: a new connection for every file, as the cache makes (curl otherwise reuses one).
Round RunCurl(const std::vector<std::string>& urls, size_t bytes, bool closeEach) {
    Round round;
    testsupport::TempDir dir;
    std::vector<std::string> paths;
    {
        std::ofstream config(dir.file("curl.config"));
        if (closeEach) config << "header = \"Connection: close\"\n";
        for (size_t i = 0; i < urls.size(); ++i) {
            paths.push_back(dir.file("f" + std::to_string(i) + ".mp3"));
            config << "url = \"" << urls[i] << "\"\noutput = \"" << paths.back() << "\"\n";
        }
    }
    testsupport::ChildProcess child;
    const auto start = Clock::now();
    if (!child.Start({"curl", "-s", "--config", dir.file("curl.config")})) return round;
    const int exitCode = child.Wait(std::chrono::minutes(3));
    round.seconds = Seconds(start);
    round.ok = exitCode == 0 && CountFiles(paths, bytes) == urls.size();
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const size_t bytes = argc > 3 ? static_cast<size_t>(std::max(1, std::atoi(argv[3]))) : 8192;

    auto server = testsupport::LocalHttpServer::Start();
    if (!server) {
        std::fprintf(stderr, "local test server did not start\n");
        return 2;
    }
    std::vector<std::string> urls;
    for (int i = 0; i < count; ++i) {
        const std::string path = "/audio/" + std::to_string(i) + ".mp3";
        testsupport::Route route;
        route.body.assign(bytes, static_cast<char>('a' + i % 26));
        route.headers = {{"Content-Type", "audio/mpeg"}};
        if (!server->SetRoute(path, route)) {
            std::fprintf(stderr, "could not set route %s\n", path.c_str());
            return 2;
        }
        urls.push_back(server->baseUrl() + path + "?lesson=1");
    }

    std::vector<double> cache, batch, curl, curlClose;
    // One uncounted pair first (page cache, server warm-up), then alternate so that both sides
    // see the same machine load.
    for (int i = -1; i < rounds; ++i) {
        const Round a = RunCache(urls, bytes);
        const Round b = RunCurl(urls, bytes, false);
        const Round d = RunCurl(urls, bytes, true);
        if (!a.ok || !b.ok || !d.ok) {
            std::fprintf(stderr, "round %d failed (cache %d, curl %d, curl close %d)\n", i, a.ok,
                         b.ok, d.ok);
            return 1;
        }
        if (i < 0) continue;
        cache.push_back(a.seconds);
        batch.push_back(a.batchSeconds);
        curl.push_back(b.seconds);
        curlClose.push_back(d.seconds);
        std::printf("round %d: cache %.3f s (batch %.3f s), curl %.3f s, curl close %.3f s\n", i,
                    a.seconds, a.batchSeconds, b.seconds, d.seconds);
    }
    const double c = Median(cache), b = Median(batch), k = Median(curl);
    const double kc = Median(curlClose);
    std::printf("%d files of %zu bytes, median of %d rounds\n", count, bytes, rounds);
    std::printf("cache (process start to exit): %.3f s  = %.2f ms per file\n", c, c * 1000 / count);
    std::printf("cache batch alone:             %.3f s  = %.2f ms per file\n", b, b * 1000 / count);
    std::printf("curl, one process:             %.3f s  = %.2f ms per file\n", k, k * 1000 / count);
    std::printf("curl, one process, Connection: close: %.3f s  = %.2f ms per file\n", kc,
                kc * 1000 / count);
    std::printf("ratio cache/curl: %.2f (batch alone %.2f)\n", c / k, b / k);
    std::printf("ratio cache/curl with Connection: close: %.2f (batch alone %.2f)\n", c / kc,
                b / kc);
    return 0;
}
