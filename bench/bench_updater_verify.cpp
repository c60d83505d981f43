// The check of a downloaded package: Installer::VerifyPackage (consistency checks, every entry
// read with its CRC) against `unzip -tqq FILE` in the same run. Each side runs as its own
// process (ours in a forked child), timed from start to exit, with the package in the page
// cache after an uncounted warm-up pair.
//
// Usage: bench_updater_verify [rounds=5] [megabytes=300]

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ketuupdate/Installer.h"
#include "testsupport/BenchRun.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// A package like a real one: half program files that barely compress, half text that does.
bool WritePackage(const std::string& path, long long megabytes) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    std::vector<std::string> contents;
    const long long entries = std::max(2LL, megabytes / 8);
    const std::size_t entrySize = static_cast<std::size_t>(megabytes * 1000 * 1000 / entries);
    unsigned state = 12345;
    for (long long i = 0; i < entries; ++i) {
        std::string content(entrySize, '\0');
        if (i % 2 == 0) {
            for (char& c : content)
                c = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
        } else {
            for (std::size_t j = 0; j < content.size(); ++j)
                content[j] = "lesson plan, chapter ,0123456789\n"[(j * 7 + (j >> 9)) % 33];
        }
        contents.push_back(std::move(content));
    }
    for (long long i = 0; i < entries; ++i) {
        const std::string name = "Ketu/part" + std::to_string(i) + ".bin";
        zip_source_t* source =
            zip_source_buffer(archive, contents[static_cast<std::size_t>(i)].data(),
                              contents[static_cast<std::size_t>(i)].size(), 0);
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

double RunOurs(const std::string& path) {
    testsupport::ChildProcess child;
    const auto start = Clock::now();
    child.Fork(
        [&]() -> int { return ketuupdate::Installer::VerifyPackage(path, nullptr) ? 0 : 1; });
    const int code = child.Wait(std::chrono::minutes(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return code == 0 ? seconds : -1;
}

double RunUnzip(const std::string& path) {
    testsupport::ChildProcess child;
    const auto start = Clock::now();
    if (!child.Start({"unzip", "-tqq", path})) return -1;
    const int code = child.Wait(std::chrono::minutes(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return code == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const long long megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    testsupport::TempDir dir;
    const std::string path = dir.file("package.zip");
    if (!WritePackage(path, megabytes)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    RunOurs(path);  // warm-up: package into the page cache
    RunUnzip(path);

    std::vector<double> ours, anchor;
    for (int i = 0; i < rounds; ++i) {
        const double a = RunOurs(path);
        const double b = RunUnzip(path);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a side refused the package: ours %.3f, unzip %.3f\n", a, b);
            return 1;
        }
        ours.push_back(a);
        anchor.push_back(b);
    }
    const double mb = static_cast<double>(megabytes);
    const double oursTime = testsupport::Median(ours), anchorTime = testsupport::Median(anchor);
    std::printf("package: %lld MB expanded, %lld bytes packed, rounds: %d (medians)\n", megabytes,
                testsupport::FileSizeOf(path), rounds);
    std::printf("VerifyPackage: %.3f s  %.1f MB/s expanded\n", oursTime, mb / oursTime);
    std::printf("unzip -tqq:    %.3f s  %.1f MB/s expanded\n", anchorTime, mb / anchorTime);
    std::printf("ratio (ours speed / unzip -t speed): %.2f\n", anchorTime / oursTime);
    return 0;
}
