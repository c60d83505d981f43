// MD5 of large files: PwCommon's CFileHepler::GetFileMd5 against `md5sum FILE` in the same run.
// Each side runs as its own process (ours in a forked child), timed from start to exit, with the
// file in the page cache after an uncounted warm-up pair; the peak resident set of each side is
// its child's (rusage), so that it shows whether memory grows with the file. The files are the
// local test server's generated files.
//
// Usage: bench_file_md5 [rounds=5] [megabytes...=100 1000]

#include <cstdio>
#include <string>

#include "PwCommon/FileHelper.h"
#include "PwCommon/HttpClientCurl.h"
#include "testsupport/BenchRun.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"

namespace {

using testsupport::TimedDigest;

bool RunSize(testsupport::LocalHttpServer& server, const testsupport::TempDir& dir, int rounds,
             long long megabytes) {
    const long long size = megabytes * 1000 * 1000;
    const std::string route = "/md5-" + std::to_string(megabytes) + ".bin";
    const std::string file = dir.file("md5.bin");
    ZRPW::CHttpClientCurl client;
    if (!server.SetGeneratedFile(route, size) ||
        !client.DownloadFile(server.baseUrl() + route, file, "")) {
        std::fprintf(stderr, "could not fetch the %lld MB file\n", megabytes);
        return false;
    }
    const std::string report = dir.file("digest.txt");
    const auto ours = [&] {
        return testsupport::TimeChildDigest([&] { return ZRPW::CFileHepler::GetFileMd5(file, ""); },
                                            report);
    };
    testsupport::PairedRounds figures(std::to_string(megabytes) + " MB", "md5sum");
    for (int i = -1; i < rounds; ++i) {  // the first pair is uncounted: file into the page cache
        const TimedDigest a = ours();
        const TimedDigest b = testsupport::TimeMd5sum(file);
        if (a.digest.empty() || a.digest != b.digest) {
            std::fprintf(stderr, "digests differ: ours '%s', md5sum '%s'\n", a.digest.c_str(),
                         b.digest.c_str());
            return false;
        }
        if (i >= 0) figures.Add(a.seconds, a.peakKb, b.seconds, b.peakKb);
    }
    std::remove(file.c_str());
    figures.PrintSummary(size, "0.95x or better", nullptr);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    return testsupport::RunEachSize(argc, argv, RunSize);
}
