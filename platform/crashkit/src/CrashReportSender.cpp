/*
 * Posts a crash report as a multipart form over HTTP with libcurl and limits how many go out per
 * day. The count lives in a small checkpoint file that is read and changed under an exclusive
 * lock, so it holds across processes. SendCrashReport checks its input, takes a slot in the file,
 * drops the lock for the transfer, and locks again to hand the slot back when the report was not
 * accepted. The HTTP status, not just a finished transfer, decides the result.
 */
#include "ketu/crashkit/CrashReportSender.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ketu::crashkit {

namespace {

// The checkpoint file: "day=YYYY-MM-DD\ncount=N\n", today's count of reports.
struct Checkpoint {
    std::string day;
    int count = 0;
};

std::string Today() {
    const time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
    return text;
}

Checkpoint ParseCheckpoint(const std::string& text) {
    Checkpoint out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The last line may lack its newline; pos then lands past the end of the text and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        if (line.compare(0, 4, "day=") == 0) {
            out.day = line.substr(4);
        } else if (line.compare(0, 6, "count=") == 0) {
            char* tail = nullptr;
            // The whole rest of the line must be a number: "count=12" gives 12, while "count=12x"
            // leaves tail on the x and gives 0, as do negative values and those from 1000000 up.
            const long count = std::strtol(line.c_str() + 6, &tail, 10);
            out.count = (tail && *tail == '\0' && count >= 0 && count < 1000000)
                            ? static_cast<int>(count)
                            : 0;
        }
        pos = end + 1;
    }
    return out;
}

// The checkpoint file held under an exclusive lock, shared by senders of all processes.
class LockedCheckpoint {
public:
    // Blocks until the lock is free. flock ties the lock to this open of the file, so a second
    // LockedCheckpoint on the same path waits for the first even within one thread: never nest
    // two. Callers must test ok() before Read or Write.
    explicit LockedCheckpoint(const std::string& path) {
        // O_NOFOLLOW makes the open fail if the path itself is a symbolic link; O_CLOEXEC keeps a
        // program executed meanwhile from inheriting the descriptor and, with it, the lock.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~LockedCheckpoint() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    bool ok() const { return fd_ >= 0; }

    // Today's state; a file of another day (or unreadable) counts as none sent today.
    Checkpoint Read() const {
        std::string text;
        char chunk[256];
        ssize_t n;
        off_t offset = 0;
        while ((n = ::pread(fd_, chunk, sizeof(chunk), offset)) > 0 && text.size() < 4096) {
            text.append(chunk, static_cast<std::size_t>(n));
            offset += n;
        }
        Checkpoint checkpoint = ParseCheckpoint(text);
        const std::string today = Today();
        if (checkpoint.day != today) checkpoint = Checkpoint{today, 0};
        return checkpoint;
    }

    bool Write(const Checkpoint& checkpoint) {
        const std::string text =
            "day=" + checkpoint.day + "\ncount=" + std::to_string(checkpoint.count) + "\n";
        // Without this, a shorter new text would leave the tail of the old one behind it.
        if (::ftruncate(fd_, 0) != 0) return false;
        return ::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    }

private:
    int fd_ = -1;
};

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl aborts the transfer if the callback returns less than it was offered, so n is returned
// even when bytes are dropped. The body stops growing at 65536 bytes: at 65000, with 1000 more
// arriving, 536 are kept.
size_t CollectBody(char* data, size_t size, size_t count, void* target) {
    std::string* body = static_cast<std::string*>(target);
    const size_t n = size * count;
    if (body->size() < 64 * 1024) body->append(data, std::min(n, 64 * 1024 - body->size()));
    return n;
}

// stat follows symbolic links, so a link to a regular file passes; a folder or a missing path does
// not.
bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CrashReportSender::CrashReportSender(const std::string& checkpointFile)
    : checkpointFile_(checkpointFile) {}

void CrashReportSender::setTimeouts(long connectTimeoutMs, long totalTimeoutMs) {
    connectTimeoutMs_ = connectTimeoutMs;
    totalTimeoutMs_ = totalTimeoutMs;
}

// Counts reports still in transfer too, since their slots are taken beforehand. Gives 0 when the
// file cannot be opened or locked.
int CrashReportSender::ReportsSentToday() const {
    LockedCheckpoint checkpoint(checkpointFile_);
    return checkpoint.ok() ? checkpoint.Read().count : 0;
}

ReportResult CrashReportSender::SendCrashReport(
    const std::string& url, const std::map<std::string, std::string>& parameters,
    const std::map<std::string, std::string>& files, std::string* reportCode) {
    // Cleared up front, so every result but Succeeded leaves it empty.
    if (reportCode) reportCode->clear();
    if (url.empty()) return ReportResult::Failed;
    for (const auto& file : files)
        if (!IsRegularFile(file.second)) return ReportResult::Failed;

    // Take today's slot before sending, so senders running at once cannot pass the limit
    // together; a report that does not get through gives its slot back.
    {
        LockedCheckpoint checkpoint(checkpointFile_);
        if (!checkpoint.ok()) return ReportResult::Failed;
        Checkpoint state = checkpoint.Read();
        // A negative limit means no limit. With a limit of 5, a count of 4 becomes 5 and the
        // report goes out; the next sender reads 5 and is throttled.
        if (maxReportsPerDay_ >= 0 && state.count >= maxReportsPerDay_)
            return ReportResult::Throttled;
        ++state.count;
        if (!checkpoint.Write(state)) return ReportResult::Failed;
    }

    InitCurlOnce();
    ReportResult result = ReportResult::Failed;
    std::string body;
    CURL* curl = curl_easy_init();
    curl_mime* form = curl ? curl_mime_init(curl) : nullptr;
    // No "Expect: 100-continue" round trip before the body.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    if (curl && form && headers) {
        // Turns false at the first failure and stays false, so a partly built form is never sent.
        bool built = true;
        for (const auto& field : parameters) {
            curl_mimepart* part = curl_mime_addpart(form);
            built = built && part && curl_mime_name(part, field.first.c_str()) == CURLE_OK &&
                    curl_mime_data(part, field.second.data(), field.second.size()) == CURLE_OK;
        }
        for (const auto& file : files) {
            curl_mimepart* part = curl_mime_addpart(form);
            built = built && part && curl_mime_name(part, file.first.c_str()) == CURLE_OK &&
                    curl_mime_filedata(part, file.second.c_str()) == CURLE_OK &&
                    curl_mime_type(part, "application/octet-stream") == CURLE_OK;
        }
        if (built) {
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_PROXY, "");  // a direct connection
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs_);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalTimeoutMs_);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            // CURLE_OK only tells that the exchange completed; the status decides. For example,
            // 204 is Succeeded and 404 is Rejected, while 302 and 503 stay Failed.
            if (curl_easy_perform(curl) == CURLE_OK) {
                long status = 0;
                curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
                if (status >= 200 && status < 300)
                    result = ReportResult::Succeeded;
                else if (status >= 400 && status < 500)
                    result = ReportResult::Rejected;
            }
        }
    }
    if (form) curl_mime_free(form);
    if (headers) curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);

    if (result == ReportResult::Succeeded) {
        if (reportCode) *reportCode = body;
    } else {
        // Rejected and Failed both come here. The count is read afresh because other senders may
        // have changed it during the transfer; writing back the earlier state would lose their
        // slots.
        LockedCheckpoint checkpoint(checkpointFile_);
        if (checkpoint.ok()) {
            Checkpoint state = checkpoint.Read();
            // Only today's count: past midnight the slot belonged to yesterday.
            if (state.count > 0) {
                --state.count;
                checkpoint.Write(state);
            }
        }
    }
    return result;
}

}  // namespace ketu::crashkit
