// A separate process that downloads one file with HttpDownLoader, so that tests can kill a
// download midway or run it under resource limits.
//
// Usage: update_http_download_child URL PATH [MD5] [FILE_SIZE_LIMIT]
// Prints "started" once the first bytes arrived and "done <result> <message>" at the end.

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "ketuupdate/DebugLog.h"
#include "ketuupdate/HttpDownLoader.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s URL PATH [MD5] [FILE_SIZE_LIMIT]\n", argv[0]);
        return 2;
    }
    const std::string md5 = argc > 3 ? argv[3] : "";
    if (argc > 4) {
        // Writes past the limit fail with EFBIG instead of raising SIGXFSZ.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = std::strtoull(argv[4], nullptr, 10);
        const rlimit value{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &value) != 0) return 3;
    }
    ketuupdate::DebugLog::Setup(0, "update_http_download_child");

    zhttp::HttpDownLoader loader;
    loader.initDownloader(1);
    std::promise<void> finished;
    bool announced = false;
    loader.Download(
        argv[1], argv[2],
        [&](std::uint64_t, std::uint64_t now, std::uint64_t) {
            if (now > 0 && !announced) {
                announced = true;
                std::printf("started\n");
                std::fflush(stdout);
            }
        },
        [&](zhttp::DownloadResult result, const std::string& message) {
            std::printf("done %d %s\n", static_cast<int>(result), message.c_str());
            std::fflush(stdout);
            finished.set_value();
        },
        md5);
    finished.get_future().wait();
    return 0;
}
