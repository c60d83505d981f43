// MD5 of a large file: the updater's FileMd5 against `md5sum FILE` in the same run. Each side
// runs as its own process (ours in a forked child), timed from start to exit, with the file in
// the page cache after an uncounted warm-up pair. The child's peak resident set shows that the
// file is streamed, not read into memory.
//
// Usage: bench_updater_md5 [rounds=5] [megabytes=500]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ketuupdate/Md5.h"
#include "testsupport/BenchRun.h"
#include "testsupport/TempDir.h"

namespace {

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
    const std::string report = path + ".ours";
    const auto ours = [&] {
        return testsupport::TimeChildDigest([&] { return ketuupdate::FileMd5(path); }, report);
    };
    ours();  // warm-up: file into the page cache
    testsupport::TimeMd5sum(path);

    std::vector<double> oursTimes, anchor;
    long peakKb = 0;
    for (int i = 0; i < rounds; ++i) {
        const testsupport::TimedDigest a = ours();
        const testsupport::TimedDigest b = testsupport::TimeMd5sum(path);
        if (a.digest.empty() || a.digest != b.digest) {
            std::fprintf(stderr, "digests differ: ours '%s', md5sum '%s'\n", a.digest.c_str(),
                         b.digest.c_str());
            return 1;
        }
        oursTimes.push_back(a.seconds);
        anchor.push_back(b.seconds);
        peakKb = std::max(peakKb, a.peakKb);
    }
    const double mb = static_cast<double>(megabytes);
    const double oursTime = testsupport::Median(oursTimes),
                 anchorTime = testsupport::Median(anchor);
    std::printf("file: %lld MB, rounds: %d (medians)\n", megabytes, rounds);
    std::printf("FileMd5: %.3f s  %.1f MB/s  peak RSS %ld kB\n", oursTime, mb / oursTime, peakKb);
    std::printf("md5sum:  %.3f s  %.1f MB/s\n", anchorTime, mb / anchorTime);
    std::printf("ratio (ours speed / md5sum speed): %.2f\n", anchorTime / oursTime);
    return 0;
}
