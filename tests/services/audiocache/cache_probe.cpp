// Drives the audio cache of one folder as the client's start-up would, step by step from the
// command line, and prints what it finds. Each run is one start of the program.
//
//   now MS                    the clock reads MS from here on (milliseconds since 1970)
//   db ROOT                   opens the database of ROOT and makes sure its table exists
//   add NAME URL PATH TIME    stores a record directly, as an earlier start would have
//   cache ROOT                starts the cache (prunes, starts the worker)
//   init ROOT                 db ROOT, then cache ROOT
//   download URL              queues the URL and waits until it is cached (20 s at most)
//   queue URL                 queues the URL without waiting
//   await URL                 waits until the URL is cached (20 s at most), then prints
//                             "cached URL" or "missing URL"
//   hang                      waits for good (until the process is killed)
//   lookup URL                prints "path <local path or nothing>"
//   records                   prints "record NAME CREATETIME PATH" for every stored row
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <list>
#include <string>

#include "PwAudioCache/AudioCacheManager.h"
#include "PwCommon/FileHelper.h"
#include "PwDataBase/DatabaseManager.h"
#include "testsupport/Wait.h"

namespace {
std::atomic<long long> g_fixedNow{-1};

bool AwaitCached(ZRPW::PWAudioCacheManager& cache, const std::string& url) {
    return testsupport::WaitUntil([&] { return !cache.GetFilePath(url).empty(); },
                                  std::chrono::seconds(20), std::chrono::milliseconds(2));
}
}  // namespace

// Takes the place of PwCommon's clock in this program (the executable's definition wins the
// dynamic symbol lookup), so that start-up pruning runs at a chosen moment.
long long ZRPW::CTimeHelper::GetCurrentTimeStamp() {
    const long long fixed = g_fixedNow.load();
    if (fixed >= 0) return fixed;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
    auto& db = ZRPW::ZRPWDatabaseManager::Instance();
    auto& cache = ZRPW::PWAudioCacheManager::Instance();
    for (int i = 1; i < argc; ++i) {
        const std::string cmd = argv[i];
        const auto arg = [&](int k) -> std::string {
            if (i + k >= argc) {
                std::fprintf(stderr, "%s: missing argument\n", cmd.c_str());
                std::exit(2);
            }
            return argv[i + k];
        };
        if (cmd == "now") {
            g_fixedNow = std::atoll(arg(1).c_str());
            i += 1;
        } else if (cmd == "db" || cmd == "init") {
            std::printf("db %d\n", db.InitDatabase(arg(1)) ? 1 : 0);
            db.GetAudioFiles();
            if (cmd == "init") cache.InitAudioCache(arg(1));
            i += 1;
        } else if (cmd == "cache") {
            cache.InitAudioCache(arg(1));
            i += 1;
        } else if (cmd == "add") {
            ZRPW::PWAudioFileInfo info;
            info.filename = arg(1);
            info.url = arg(2);
            info.filepath = arg(3);
            info.createtime = arg(4);
            std::printf("add %d\n", db.AddAudioFile(info) ? 1 : 0);
            i += 4;
        } else if (cmd == "download" || cmd == "queue") {
            std::list<std::string> urls{arg(1)};
            cache.DownloadAudios(urls);
            if (cmd == "download") AwaitCached(cache, arg(1));
            i += 1;
        } else if (cmd == "await") {
            const bool cached = AwaitCached(cache, arg(1));
            std::printf("%s %s\n", cached ? "cached" : "missing", arg(1).c_str());
            i += 1;
        } else if (cmd == "hang") {
            std::fflush(stdout);
            for (;;) ::pause();
        } else if (cmd == "lookup") {
            std::printf("path %s\n", cache.GetFilePath(arg(1)).c_str());
            i += 1;
        } else if (cmd == "records") {
            for (const auto& r : db.GetAudioFiles())
                std::printf("record %s %s %s\n", r->filename.c_str(), r->createtime.c_str(),
                            r->filepath.c_str());
        } else {
            std::fprintf(stderr, "unknown step %s\n", cmd.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
