// MD5 of a large file: the updater's FileMd5 against `md5sum FILE` in the same run. Each side
// runs as its own process (ours in a forked child), timed from start to exit, with the file in
// the page cache after an uncounted warm-up pair. The child's peak resident set shows that the
// file is streamed, not read into memory.
//
// Usage: bench_updater_md5 [rounds=5] [megabytes=500]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ketuupdate/Md5.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

long PeakKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

bool WriteFile(const std::string& path, long long bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::vector<unsigned char> block(1 << 20);
    unsigned state = 12345;
    for (auto& b : block)
        b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 16);
    for (long long left = bytes; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(left, block.size()));
        if (std::fwrite(block.data(), 1, n, file) != n) break;
        left -= static_cast<long long>(n);
        block[0]++;  // no two blocks alike
    }
    return std::fclose(file) == 0;
}

struct Round {
    double seconds = 0;
    std::string digest;
    long peakKb = 0;
};

Round RunOurs(const std::string& path) {
    Round round;
    testsupport::ChildProcess child;
    const std::string report = path + ".ours";
    const auto start = Clock::now();
    child.Fork([&]() -> int {
        const std::string digest = ketuupdate::FileMd5(path);
        std::ofstream(report) << digest << " " << PeakKb() << "\n";
        return digest.empty() ? 1 : 0;
    });
    const int code = child.Wait(std::chrono::minutes(5));
    round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::ifstream in(report);
    in >> round.digest >> round.peakKb;
    if (code != 0) round.digest.clear();
    return round;
}

Round RunMd5sum(const std::string& path) {
    Round round;
    testsupport::ChildProcess child;
    const auto start = Clock::now();
    if (!child.Start({"md5sum", path})) return round;
    std::string line;
    child.ReadLine(line, std::chrono::minutes(5));
    child.Wait(std::chrono::minutes(5));
    round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    round.digest = line.substr(0, 32);
    return round;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const long long megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
    testsupport::TempDir dir;
    const std::string path = dir.file("big.bin");
    if (!WriteFile(path, megabytes * 1000 * 1000)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    RunOurs(path);  // warm-up: file into the page cache
    RunMd5sum(path);

    std::vector<double> ours, anchor;
    long peakKb = 0;
    for (int i = 0; i < rounds; ++i) {
        const Round a = RunOurs(path);
        const Round b = RunMd5sum(path);
        if (a.digest.empty() || a.digest != b.digest) {
            std::fprintf(stderr, "digests differ: ours '%s', md5sum '%s'\n", a.digest.c_str(),
                         b.digest.c_str());
            return 1;
        }
        ours.push_back(a.seconds);
        anchor.push_back(b.seconds);
        peakKb = std::max(peakKb, a.peakKb);
    }
    const double mb = static_cast<double>(megabytes);
    const double oursTime = Median(ours), anchorTime = Median(anchor);
    std::printf("file: %lld MB, rounds: %d (medians)\n", megabytes, rounds);
    std::printf("FileMd5: %.3f s  %.1f MB/s  peak RSS %ld kB\n", oursTime, mb / oursTime, peakKb);
    std::printf("md5sum:  %.3f s  %.1f MB/s\n", anchorTime, mb / anchorTime);
    std::printf("ratio (ours speed / md5sum speed): %.2f\n", anchorTime / oursTime);
    return 0;
}
