// Downloads files on the loader's own worker thread: into a partial file P + ".downloading",
// resumable with a byte range, optionally checked against an MD5 (with a repair of a bad
// prefix), cancellable per URL and speed-limited while running.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ketuupdate/SpinLock.h"
#include "ketuupdate/WorkerPool.h"

namespace zhttp {

// Result handed to a completion callback.
enum class DownloadResult : int {
    kCancelled = 0,
    kAlreadyDownloading = 1,
    kFailed = 2,
    kSuccess = 3,
};

// (total, now, speed): libcurl's download total and count of the running transfer, and the
// speed estimate in bytes per second. Reported at most once per 2 s, plus once at the end.
using ProgressCallback = std::function<void(std::uint64_t, std::uint64_t, std::uint64_t)>;
// (result, message): the target path on success, a fixed failure text otherwise.
using CompletionCallback = std::function<void(DownloadResult, const std::string&)>;

struct DownloadTask;

class HttpDownLoader {
public:
    HttpDownLoader();
    // Cancels a running transfer, stops the pool and waits for its thread.
    ~HttpDownLoader();
    HttpDownLoader(const HttpDownLoader&) = delete;
    HttpDownLoader& operator=(const HttpDownLoader&) = delete;

    bool initDownloader(int threads);

    // Queues a download of url to path; returns true at once. Every request ends with exactly
    // one completion call unless the loader is stopped before it starts. With an empty md5
    // the file is always fetched whole; with one, a partial file of 100 kB or more is resumed
    // and the result is checked. Empty callbacks are never called.
    bool Download(const std::string& url, const std::string& path, ProgressCallback progress,
                  CompletionCallback completion, const std::string& md5 = std::string());

    // Cancels the running transfer of url (completion with kCancelled); a download that is
    // still queued is not affected. Returns 0.
    int Stop(const std::string& url);
    // Cancels every running transfer and stops the pool: queued downloads never run.
    void StopAll();
    // Limits the receive speed of the transfers running now (0 or less: no limit). It takes
    // effect inside those transfers; a transfer started later runs without limit.
    void LimitSpeed(int bytesPerSecond);

    // The task key of a URL: the MD5 of the URL text as 32 lower-case hex digits.
    static std::string MakeTaskKey(const std::string& url);

private:
    using TaskPtr = std::shared_ptr<DownloadTask>;

    TaskPtr FindTask(const std::string& key);
    TaskPtr CreateTask(const std::string& key);
    TaskPtr RemoveTask(const std::string& key);

    int DownloadRange(const std::string& url, const std::string& key,
                      const ProgressCallback& progress, const std::string& filePath,
                      std::int64_t begin, bool front);
    int DownloadFull(const std::string& url, const std::string& key, const std::string& md5,
                     const std::string& path, const ProgressCallback& progress,
                     const CompletionCallback& completion);
    int DownloadWithoutMd5(const std::string& url, const std::string& path,
                           const ProgressCallback& progress, const CompletionCallback& completion);
    int DownloadWithMd5(const std::string& url, const std::string& md5, const std::string& path,
                        const ProgressCallback& progress, const CompletionCallback& completion);
    bool CheckExistFile(const std::string& path, const std::string& md5, bool removeBad);
    std::int64_t GetCachedSize(const std::string& cachePath);

    ketuupdate::SpinLock lock_;
    std::map<std::string, TaskPtr> tasks_;
    ketuupdate::WorkerPool pool_;
    // Set by StopAll: a download the pool thread takes up meanwhile does not start.
    std::atomic<bool> stopping_{false};
};

}  // namespace zhttp
