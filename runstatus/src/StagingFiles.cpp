#include "logporter/StagingFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "ketu/analytics/Staging.h"

namespace logporter {

namespace {

// Runs that start in the same second each get a file of their own.
constexpr int kMaxNameTries = 100;

bool ParseDecimal(const std::string& text, std::int64_t* out) {
    if (text.empty() || text.size() > 18) return false;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    *out = value;
    return true;
}

// Locks a file without waiting; the descriptor, or -1 when another run holds it, it is not a
// plain file, or the name points elsewhere by now (removed or replaced since it was opened).
int LockIfFree(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat held, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) ||
        ::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteAllTo(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

}  // namespace

bool ParseStagingName(const std::string& name, StagingName* out) {
    StagingName parsed;
    const std::size_t dash = name.find('-');
    if (!ParseDecimal(name.substr(0, dash), &parsed.seconds)) return false;
    if (dash != std::string::npos && !ParseDecimal(name.substr(dash + 1), &parsed.index))
        return false;
    if (out) *out = parsed;
    return true;
}

RunStaging::~RunStaging() {
    if (fd_ >= 0) ::close(fd_);
}

bool RunStaging::Claim(const std::string& folder, std::int64_t startSeconds) {
    folder_ = folder;
    const std::string first = folder + "/" + std::to_string(startSeconds);
    path_ = first;
    for (int i = 0; i < kMaxNameTries; ++i) {
        const std::string path = i == 0 ? first : first + "-" + std::to_string(i);
        const int created =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (created < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        ::close(created);
        // Another run may have taken the new, still empty file over before the lock: then
        // it is gone (or no longer ours) and the next name is tried.
        const int fd = LockIfFree(path);
        if (fd < 0) continue;
        path_ = path;
        fd_ = fd;
        return true;
    }
    return false;
}

std::size_t RunStaging::AdoptEarlierRuns(std::size_t room) {
    if (fd_ < 0) return 0;
    std::vector<std::pair<StagingName, std::string>> names;
    if (DIR* dir = ::opendir(folder_.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            StagingName name;
            const std::string file = entry->d_name;
            if (ParseStagingName(file, &name) && folder_ + "/" + file != path_)
                names.emplace_back(name, file);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());

    std::deque<std::string> taken;
    std::vector<std::pair<std::string, int>> held;  // adopted files, locked until removed
    for (const auto& entry : names) {
        const std::string path = folder_ + "/" + entry.second;
        const int fd = LockIfFree(path);
        if (fd < 0) continue;  // a live run's, or gone meanwhile
        std::deque<std::string> records =
            ketu::analytics::ReadStagingFile(path, std::numeric_limits<std::size_t>::max());
        if (!records.empty() && !taken.empty() && taken.size() + records.size() > room) {
            // Left for a later run rather than pushed out of the kit's queue.
            ::close(fd);
            break;
        }
        taken.insert(taken.end(), std::make_move_iterator(records.begin()),
                     std::make_move_iterator(records.end()));
        held.emplace_back(path, fd);
    }

    std::string text;
    for (const std::string& record : taken) text += record + "\n";
    // Removed only once their records are safe in this run's file: a crash in between sends
    // some twice rather than losing them.
    const bool kept = text.empty() || (::lseek(fd_, 0, SEEK_END) >= 0 && WriteAllTo(fd_, text));
    for (const auto& [path, fd] : held) {
        if (kept) ::unlink(path.c_str());
        ::close(fd);
    }
    return kept ? taken.size() : 0;
}

void RunStaging::RemoveIfEmpty() {
    if (path_.empty()) return;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // The kit replaced the file at shutdown; lock what is there now, so that a run that took
    // it over meanwhile keeps it.
    const int fd = LockIfFree(path_);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size == 0) ::unlink(path_.c_str());
    ::close(fd);
}

}  // namespace logporter
