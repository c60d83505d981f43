/*
 * Carries out queued downloads on the worker pool. Download posts a job that goes to
 * DownloadWithoutMd5 or DownloadWithMd5; both reach the network through DownloadRange, which runs
 * one libcurl transfer into a partial file while OnWriteFile and OnProgress are called back on the
 * same thread. A task sits in the map, keyed by the URL's hash and guarded by lock_, only while
 * DownloadRange runs. Stop, StopAll and LimitSpeed find it there and change its atomics, which the
 * callbacks then act on. A file gets the target name only after its transfer, and its checksum if
 * one was given, has succeeded.
 */
#include "ketuupdate/HttpDownLoader.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "CurlGlobal.h"
#include "DownloadTask.h"
#include "ketuupdate/DebugLog.h"
#include "ketuupdate/FileUtil.h"
#include "ketuupdate/Md5.h"

namespace zhttp {

using ketuupdate::DebugLog;
using ketuupdate::SpinLockGuard;

namespace {

// Partial files smaller than this are fetched again from the start.
constexpr std::int64_t kMinResumeSize = 102400;
constexpr auto kProgressInterval = std::chrono::milliseconds(2000);
// libcurl's 16 kB default receive buffer costs about a fifth of the throughput on a fast link.
constexpr long kReceiveBufferSize = 1024L * 1024;
// Longest single sleep of the speed limiter, so that a cancel or a new limit is seen soon.
constexpr auto kThrottleSlice = std::chrono::milliseconds(50);
// Credit the limiter may build up while the link is slower than the limit.
constexpr auto kThrottleMaxCredit = std::chrono::seconds(1);

// For a target "a.zip" the partial file is "a.zip.downloading" and the refetched beginning is
// "a.zip.downloading.front".
const char kCacheSuffix[] = ".downloading";
const char kFrontSuffix[] = ".front";

void Complete(const CompletionCallback& completion, DownloadResult result,
              const std::string& message) {
    // No lock is held here, so a callback may call Stop or LimitSpeed; under lock_ those calls
    // would spin for ever.
    if (completion) completion(result, message);
}

// Checksums are hex text; the case of the digits carries no meaning.
bool SameMd5(const std::string& a, const std::string& b) {
    // The sizes are compared first because strcasecmp stops at a null character. Two empty texts
    // match, which is why callers test for an empty md5 themselves.
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Steps 3 to 5 of the progress rule: the completion report at once, else at most one report
// per interval with a fresh speed estimate.
void ReportProgress(DownloadTask& task, std::uint64_t total, std::uint64_t now) {
    const auto time = DownloadTask::Clock::now();
    // The end is reported without waiting for the interval, with the last speed estimate. Storing
    // the total in sampleBytes keeps a repeated final call from being reported at once again. A
    // total of 0 means the size is unknown, so the end cannot be recognised here.
    if (total > 0 && now == total && task.sampleBytes != total) {
        task.sampleTime = time;
        task.sampleBytes = now;
        task.sampled = true;
        if (task.progress) task.progress(total, now, task.speed);
        return;
    }
    const auto elapsed = time - task.sampleTime;
    if (task.sampled && elapsed < kProgressInterval) return;
    const std::uint64_t delta = now - task.sampleBytes;
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // The first call has no earlier sample to measure from, and a zero elapsed time would divide
    // by zero; both give speed 0.
    if (!task.sampled || delta == 0 || elapsedMs <= 0) {
        task.speed = 0;
    } else {
        // Multiplying by 1000 first keeps the precision of the integer division: 3,000,000 bytes
        // in 2,000 ms give 1,500,000 bytes per second.
        task.speed = delta * 1000 / static_cast<std::uint64_t>(elapsedMs);
    }
    task.sampleTime = time;
    task.sampleBytes = now;
    task.sampled = true;
    if (task.progress) task.progress(total, now, task.speed);
}

// Keeps the average receive rate at the task's limit by holding the transfer thread after a
// write. It sleeps in slices, so a cancel or a changed limit is noticed within one slice,
// and keeps reporting progress while it holds.
void Throttle(DownloadTask& task, std::uint64_t bytes) {
    using Clock = DownloadTask::Clock;
    // The serial is read before the limit, while SetSpeedLimit stores the limit before it bumps
    // the serial. A new serial is therefore never paired with the old limit, and a change that
    // slips in between the two reads is caught by the serial check in the loop.
    const std::uint32_t serial = task.limitSerial.load();
    if (serial != task.appliedSerial) {
        task.appliedSerial = serial;
        // Bytes counted under the old limit would give a wrong due time under the new one, so the
        // window starts afresh.
        task.windowStart = Clock::now();
        task.windowBytes = 0;
    }
    const std::uint64_t limit = task.speedLimit.load();
    if (limit == 0) return;
    task.windowBytes += bytes;
    for (;;) {
        const auto now = Clock::now();
        // The moment at which the window's bytes would have arrived at exactly the limit. At
        // 100,000 bytes per second, 50,000 bytes are due 500,000 microseconds after the window
        // started, so a write that ends after 200 ms is held for another 300 ms.
        const auto due = task.windowStart + std::chrono::microseconds(static_cast<std::int64_t>(
                                                task.windowBytes * 1000000 / limit));
        if (now >= due) {
            // After a slow spell the due time lies far in the past, and without this reset the
            // transfer could run unlimited until it had caught up. Being up to one second late is
            // kept as credit.
            if (now - due > kThrottleMaxCredit) {
                task.windowStart = now;
                task.windowBytes = 0;
            }
            return;
        }
        // Returning lets the write finish normally. A cancel is then acted on by OnProgress, and a
        // new limit by the next write.
        if (task.CancelRequested() || task.limitSerial.load() != serial) return;
        std::this_thread::sleep_for(std::min<Clock::duration>(
            due - now, std::chrono::duration_cast<Clock::duration>(kThrottleSlice)));
        // libcurl cannot call OnProgress while its thread is held in the write callback, so the
        // report is made from the task's own counters.
        ReportProgress(task, task.lastTotal, task.received);
    }
}

// libcurl takes any return value other than the byte count as a write error and ends the transfer,
// which is how the failures below get out. Throttle runs only after the bytes are written and
// counted.
size_t OnWriteFile(char* data, size_t size, size_t count, void* user) {
    auto* task = static_cast<DownloadTask*>(user);
    if (task == nullptr) {
        KETU_DEBUG_LOG("zhttp::OnWriteFile", DebugLog::kError, "DownloadTask null");
        return static_cast<size_t>(-1);
    }
    int expected = DownloadTask::kNew;
    // The exchange succeeds only from kNew, so a cancel requested before the first byte is not
    // overwritten by kReceiving.
    if (task->state.compare_exchange_strong(expected, DownloadTask::kReceiving)) {
        KETU_DEBUG_LOG("zhttp::OnWriteFile", DebugLog::kDetail,
                       "status changed begin downloading...");
    }
    const size_t bytes = size * count;
    task->file.write(data, static_cast<std::streamsize>(bytes));
    if (!task->file) {
        // A short write must fail the transfer, never pass as a complete file.
        KETU_DEBUG_LOG("zhttp::OnWriteFile", DebugLog::kError, "write to file failed");
        return 0;
    }
    task->received += bytes;
    Throttle(*task, bytes);
    return bytes;
}

// This is where a cancel takes effect: a non-zero return makes libcurl end the transfer with
// CURLE_ABORTED_BY_CALLBACK, which the callers report as kCancelled. libcurl also calls it while
// no data arrives, so a stalled transfer can be cancelled too.
int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* task = static_cast<DownloadTask*>(user);
    if (task == nullptr) {
        KETU_DEBUG_LOG("zhttp::OnProgress", DebugLog::kNotable, "DownloadTask null");
        return 0;
    }
    if (task->CancelRequested() || !task->file.is_open()) {
        KETU_DEBUG_LOG("zhttp::OnProgress", DebugLog::kNotable, "cancel by user");
        return 1;
    }
    // libcurl passes 0 while the size is unknown. For a resumed transfer the total covers only the
    // bytes still to come, not the part already on disk.
    const std::uint64_t total = dltotal > 0 ? static_cast<std::uint64_t>(dltotal) : 0;
    const std::uint64_t now = dlnow > 0 ? static_cast<std::uint64_t>(dlnow) : 0;
    task->lastTotal = total;
    ReportProgress(*task, total, now);
    return 0;
}

}  // namespace

HttpDownLoader::HttpDownLoader() = default;

HttpDownLoader::~HttpDownLoader() {
    // The pool waits for the running download; cancel it rather than wait for the whole file.
    stopping_ = true;
    {
        SpinLockGuard guard(lock_);
        for (auto& entry : tasks_) entry.second->state = DownloadTask::kCancelRequested;
    }
    pool_.Stop(false);
}

bool HttpDownLoader::initDownloader(int threads) {
    KETU_DEBUG_LOG("zhttp::HttpDownLoader::initDownloader", DebugLog::kDetail,
                   "initDownloader threads: %d", threads);
    // Cleared before the pool starts; a worker that still saw the flag of an earlier StopAll would
    // drop its job without a completion call.
    stopping_ = false;
    pool_.Start(threads);
    return true;
}

bool HttpDownLoader::Download(const std::string& url, const std::string& path,
                              ProgressCallback progress, CompletionCallback completion,
                              const std::string& md5) {
    pool_.Post(
        [this, url, path, md5, progress = std::move(progress), completion = std::move(completion)] {
            if (stopping_) return;
            if (md5.empty()) {
                DownloadWithoutMd5(url, path, progress, completion);
            } else {
                DownloadWithMd5(url, md5, path, progress, completion);
            }
        });
    return true;
}

int HttpDownLoader::Stop(const std::string& url) {
    // The key is a hash of the exact text, so the URL must be spelled as it was given to Download.
    // If nothing is running under it, the call does nothing.
    const std::string key = MakeTaskKey(url);
    SpinLockGuard guard(lock_);
    auto it = tasks_.find(key);
    if (it != tasks_.end()) it->second->state = DownloadTask::kCancelRequested;
    return 0;
}

void HttpDownLoader::StopAll() {
    stopping_ = true;
    {
        SpinLockGuard guard(lock_);
        for (auto& entry : tasks_) entry.second->state = DownloadTask::kCancelRequested;
    }
    pool_.Stop(false);
}

void HttpDownLoader::LimitSpeed(int bytesPerSecond) {
    // A negative value wraps to at least 2,147,483,648 bytes per second, which in practice is no
    // limit; 0 switches the limiter off in Throttle.
    const auto limit = static_cast<std::uint32_t>(bytesPerSecond);
    SpinLockGuard guard(lock_);
    for (auto& entry : tasks_) {
        // A set handle marks a task whose transfer is under way. Only the pointer is tested; the
        // handle itself belongs to the transfer thread.
        if (entry.second->curl != nullptr) entry.second->SetSpeedLimit(limit);
    }
}

std::string HttpDownLoader::MakeTaskKey(const std::string& url) {
    return ketuupdate::Md5(url).HexDigest();
}

HttpDownLoader::TaskPtr HttpDownLoader::FindTask(const std::string& key) {
    // The shared pointer is copied under the lock, so the task stays alive for the caller even if
    // it leaves the map right after.
    SpinLockGuard guard(lock_);
    auto it = tasks_.find(key);
    return it == tasks_.end() ? nullptr : it->second;
}

HttpDownLoader::TaskPtr HttpDownLoader::CreateTask(const std::string& key) {
    auto task = std::make_shared<DownloadTask>();
    // A download that slipped past the check in its job before the flag rose starts out cancelled,
    // and its first progress call ends it.
    if (stopping_) task->state = DownloadTask::kCancelRequested;
    SpinLockGuard guard(lock_);
    // emplace leaves an existing entry alone. This makes the test for a running download and the
    // registration a single step under the lock, which the earlier FindTask calls cannot do.
    if (!tasks_.emplace(key, task).second) return nullptr;
    return task;
}

HttpDownLoader::TaskPtr HttpDownLoader::RemoveTask(const std::string& key) {
    SpinLockGuard guard(lock_);
    auto it = tasks_.find(key);
    if (it == tasks_.end()) return nullptr;
    TaskPtr task = std::move(it->second);
    tasks_.erase(it);
    return task;
}

// Runs a single transfer into filePath and returns its CURLcode, or -1, which is no CURLcode, when
// the URL is already being loaded. With front false, begin is the offset to resume at; with front
// true it is the last byte to fetch, counted from 0. It never calls the completion, since its
// callers may need a second transfer before the outcome is known.
int HttpDownLoader::DownloadRange(const std::string& url, const std::string& key,
                                  const ProgressCallback& progress, const std::string& filePath,
                                  std::int64_t begin, bool front) {
    TaskPtr task = CreateTask(key);
    if (!task) return -1;
    task->progress = progress;
    task->begin = begin;

    int result = CURLE_OK;
    const auto mode =
        std::ios::out | std::ios::binary | (!front && begin != 0 ? std::ios::app : std::ios::trunc);
    task->file.open(filePath, mode);
    if (!task->file.is_open()) {
        result = CURLE_READ_ERROR;  // 26, the code callers know for "file not opened"
    } else {
        EnsureCurlGlobalInit();
        CURL* curl = curl_easy_init();
        if (curl == nullptr) {
            result = CURLE_FAILED_INIT;
        } else {
            {
                // LimitSpeed reads this pointer from other threads under the same lock.
                SpinLockGuard guard(lock_);
                task->curl = curl;
            }
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnWriteFile);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, task.get());
            // Progress calls are off by default in libcurl; without this line OnProgress would
            // never run and Stop would have no effect.
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            // There is no limit on the total time, as a large file may rightly take long. A
            // transfer that stays below 30 bytes per second for 20 seconds is given up instead.
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 20L);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 30L);
            curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
            curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            // An error page must not land in the file as if it were the package.
            curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
            curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
            if (begin > 0) {
                if (front) {
                    // Both ends of an HTTP byte range are included, so "0-99" asks for 100 bytes.
                    const std::string range = "0-" + std::to_string(begin);
                    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
                } else {
                    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE,
                                     static_cast<curl_off_t>(begin));
                }
            }
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, task.get());
            result = curl_easy_perform(curl);
            if (result == CURLE_HTTP_RETURNED_ERROR && !front && begin > 0) {
                // "Range not satisfiable" for a resume: the partial file may already be whole.
                // The checksum decides, as it would without the error check.
                long status = 0;
                curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
                if (status == 416) result = CURLE_OK;
            }
            {
                SpinLockGuard guard(lock_);
                task->curl = nullptr;
            }
            curl_easy_cleanup(curl);
        }
    }
    // The key must be free again on return: DownloadWithMd5 may run a second transfer under the
    // same key for the front part or a full download.
    RemoveTask(key);
    // Close here rather than with the last reference (Stop may hold one for a moment): the
    // caller reads the file next, and a failed flush must fail the transfer.
    if (task->file.is_open()) {
        task->file.close();
        if (task->file.fail() && result == CURLE_OK) result = CURLE_WRITE_ERROR;
    }
    return result;
}

int HttpDownLoader::DownloadWithoutMd5(const std::string& url, const std::string& path,
                                       const ProgressCallback& progress,
                                       const CompletionCallback& completion) {
    KETU_DEBUG_LOG("zhttp::HttpDownLoader::_DownloadWithoutMd5", DebugLog::kDetail,
                   "_DownloadWithoutMd5: %s", UrlForLog(url).c_str());
    const std::string key = MakeTaskKey(url);
    // Spares a duplicate request the work of opening files. The binding test is the one in
    // CreateTask, whose refusal DownloadFull reports.
    if (FindTask(key)) {
        KETU_DEBUG_LOG("zhttp::HttpDownLoader::_DownloadWithoutMd5", DebugLog::kNotable,
                       "already in downloading list");
        Complete(completion, DownloadResult::kAlreadyDownloading, std::string());
        return 0;
    }
    return DownloadFull(url, key, std::string(), path, progress, completion);
}

// Fetches the whole file from byte 0 and overwrites any partial file. It serves requests without a
// checksum and, with one, the case where the server refuses to resume. Each way out makes one
// completion call, so callers must not add their own.
int HttpDownLoader::DownloadFull(const std::string& url, const std::string& key,
                                 const std::string& md5, const std::string& path,
                                 const ProgressCallback& progress,
                                 const CompletionCallback& completion) {
    static const char kFunction[] = "zhttp::HttpDownLoader::_DownloadFull";
    KETU_DEBUG_LOG(kFunction, DebugLog::kNotable, "_DownloadFull begin");
    const std::string cache = path + kCacheSuffix;
    const int result = DownloadRange(url, key, progress, cache, 0, false);
    if (result == -1) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kNotable, "already in downloading list");
        Complete(completion, DownloadResult::kAlreadyDownloading, "Already in downloading");
        return 0;
    }
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kNotable, "DownloadFull Canceled By user");
        Complete(completion, DownloadResult::kCancelled, "DownloadFull Canceled By user");
        return result;
    }
    if (result != CURLE_OK) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kError, "DownloadFull failed: %d", result);
        Complete(completion, DownloadResult::kFailed,
                 "DownloadFull failed: " + std::to_string(result));
        return result;
    }
    // Without an md5 there is nothing to compare, and libcurl's success alone decides.
    if (!md5.empty() && !SameMd5(ketuupdate::FileMd5(cache), md5)) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kError, "DownloadFull downloadMd5 error");
        Complete(completion, DownloadResult::kFailed, "DownloadFull downloadMd5 error");
        return -1;
    }
    std::remove(path.c_str());
    const int renamed = std::rename(cache.c_str(), path.c_str());
    if (renamed != 0) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kError, "DownloadFull rename error: %d", renamed);
        Complete(completion, DownloadResult::kFailed,
                 "DownloadFull rename: " + std::to_string(renamed));
        return renamed;
    }
    KETU_DEBUG_LOG(kFunction, DebugLog::kNotable, "DownloadFull Success");
    Complete(completion, DownloadResult::kSuccess, path);
    return 0;
}

// Tries the cheapest way first: a target that already matches, then a resume of the partial file,
// then a repair that keeps the resumed part and fetches the beginning again. The checksum is
// tested after each stage, and only a match leads to success.
int HttpDownLoader::DownloadWithMd5(const std::string& url, const std::string& md5,
                                    const std::string& path, const ProgressCallback& progress,
                                    const CompletionCallback& completion) {
    static const char kFunction[] = "zhttp::HttpDownLoader::_DownloadWithMd5";
    const std::string cache = path + kCacheSuffix;
    const std::string front = cache + kFrontSuffix;
    const std::string key = MakeTaskKey(url);

    KETU_DEBUG_LOG(kFunction, DebugLog::kDetail, "_DownloadWithMd5 : %s", md5.c_str());
    if (FindTask(key)) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kNotable, "already in downloading list");
        Complete(completion, DownloadResult::kAlreadyDownloading, std::string());
        return 0;
    }
    // A target that does not match is deleted by this check, so the renames further down need no
    // remove of their own.
    if (CheckExistFile(path, md5, true)) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kNotable, "already exist locally");
        Complete(completion, DownloadResult::kSuccess, path);
        return 0;
    }

    const std::int64_t begin = GetCachedSize(cache);
    KETU_DEBUG_LOG(kFunction, DebugLog::kDetail, "_DownloadRange Begin: %lld",
                   static_cast<long long>(begin));
    const int result = DownloadRange(url, key, progress, cache, begin, false);
    // libcurl reports this when the server answers a resume without honouring the range. Nothing
    // can be appended then, so the partial file is dropped and the download starts over;
    // DownloadFull makes the completion call.
    if (result == CURLE_RANGE_ERROR) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kNotable, "CURLE_RANGE_ERROR Redownload Fully");
        std::remove(cache.c_str());
        return DownloadFull(url, key, md5, path, progress, completion);
    }
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kNotable, "CURLE_ABORTED_BY_CALLBACK Resume Download");
        Complete(completion, DownloadResult::kCancelled, "_DownloadRange Resume Canceled By user");
        return result;
    }
    // The partial file is left in place here, as after a cancel, so that a later request can
    // resume from it.
    if (result != CURLE_OK) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kError,
                       "range download failed: %s beginPos: %lld error: %d", UrlForLog(url).c_str(),
                       static_cast<long long>(begin), result);
        Complete(completion, DownloadResult::kFailed,
                 "_DownloadRange error: " + std::to_string(result));
        return result;
    }

    KETU_DEBUG_LOG(kFunction, DebugLog::kDetail, "Check resume downloaded file's md5");
    if (SameMd5(ketuupdate::FileMd5(cache), md5)) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kDetail,
                       "Download Success Md5 Matched, begin Rename file");
        const int renamed = std::rename(cache.c_str(), path.c_str());
        if (renamed != 0) {
            KETU_DEBUG_LOG(kFunction, DebugLog::kError, "Rename Failed");
            Complete(completion, DownloadResult::kFailed,
                     "download success but rename error: " + std::to_string(renamed));
            return renamed;
        }
        KETU_DEBUG_LOG(kFunction, DebugLog::kNotable, "Rename Success");
        Complete(completion, DownloadResult::kSuccess, path);
        return 0;
    }

    // The resumed part came from the server; the bytes before it are taken to be bad.
    KETU_DEBUG_LOG(kFunction, DebugLog::kDetail, "Md5 Match Failed, begin download front file");
    // The end of the range is included, hence the minus one: with 204,800 bytes on disk before the
    // resume, the range is "0-204799", exactly those 204,800 bytes.
    const int frontResult = DownloadRange(url, key, progress, front, begin - 1, true);
    if (frontResult == CURLE_ABORTED_BY_CALLBACK) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kNotable, "CURLE_ABORTED_BY_CALLBACK Front Download");
        Complete(completion, DownloadResult::kCancelled,
                 "_DownloadRange Front Download Canceled By user");
        return frontResult;
    }
    if (frontResult != CURLE_OK) {
        std::remove(cache.c_str());
        std::remove(front.c_str());
        KETU_DEBUG_LOG(kFunction, DebugLog::kError, "front part download failed: %s beginPos: %lld",
                       UrlForLog(url).c_str(), static_cast<long long>(begin));
        Complete(completion, DownloadResult::kFailed, "_DownloadRange front error");
        return frontResult;
    }
    // The front file ends at byte begin - 1, so the part to add from the partial file starts at
    // offset begin. The result is built in the front file, which is why the checksum and the
    // rename below work on that one.
    if (!ketuupdate::AppendFileRange(cache, front, static_cast<std::uint64_t>(begin))) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kError,
                       "MergeBinaryFile Failed, remove cached file and front file");
        std::remove(cache.c_str());
        std::remove(front.c_str());
        Complete(completion, DownloadResult::kFailed, "MergeBinaryFile error");
        return -2;
    }
    // If the joined file is wrong too, neither part can be relied on. Both are removed, so the
    // next request starts from byte 0 rather than resuming bad data.
    if (!SameMd5(ketuupdate::FileMd5(front), md5)) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kError,
                       "check merged file md5 error, remove cached and front file");
        Complete(completion, DownloadResult::kFailed, "check merged file md5 error");
        std::remove(cache.c_str());
        std::remove(front.c_str());
        return -3;
    }
    KETU_DEBUG_LOG(kFunction, DebugLog::kDetail,
                   "check merged file md5 success, remove cached file and rename front file");
    std::remove(cache.c_str());
    const int renamed = std::rename(front.c_str(), path.c_str());
    if (renamed != 0) {
        Complete(completion, DownloadResult::kFailed,
                 "rename front file error: " + std::to_string(renamed));
        KETU_DEBUG_LOG(kFunction, DebugLog::kError, "rename front file failed: %d, download failed",
                       renamed);
        return renamed;
    }
    KETU_DEBUG_LOG(kFunction, DebugLog::kNotable, "rename front file success, download success");
    Complete(completion, DownloadResult::kSuccess, path);
    return 0;
}

bool HttpDownLoader::CheckExistFile(const std::string& path, const std::string& md5,
                                    bool removeBad) {
    if (!ketuupdate::PathExists(path)) return false;
    // An empty md5 counts as no match, so with removeBad set an existing file is deleted in that
    // case as well.
    if (md5.empty() || !SameMd5(ketuupdate::FileMd5(path), md5)) {
        if (removeBad) std::remove(path.c_str());
        return false;
    }
    KETU_DEBUG_LOG("zhttp::HttpDownLoader::_CheckExistFile", DebugLog::kNotable,
                   "already downloaded");
    return true;
}

// Gives the offset to resume at, or 0 for a fresh start. A file of 102,399 bytes is deleted and
// gives 0; one of 102,400 bytes is kept and the transfer goes on from that offset.
std::int64_t HttpDownLoader::GetCachedSize(const std::string& cachePath) {
    static const char kFunction[] = "zhttp::HttpDownLoader::_GetCachedSize";
    if (!ketuupdate::PathExists(cachePath)) return 0;
    auto size = static_cast<std::int64_t>(ketuupdate::GetFileSizeByStream(cachePath));
    KETU_DEBUG_LOG(kFunction, DebugLog::kNotable, "local file exist size: %lld",
                   static_cast<long long>(size));
    if (size < kMinResumeSize) {
        KETU_DEBUG_LOG(kFunction, DebugLog::kNotable,
                       "to small file or don't check md5, no need to resume, remove beginPos = 0");
        std::remove(cachePath.c_str());
        size = 0;
    }
    KETU_DEBUG_LOG(kFunction, DebugLog::kNotable, "download resume %lld",
                   static_cast<long long>(size));
    return size;
}

}  // namespace zhttp
