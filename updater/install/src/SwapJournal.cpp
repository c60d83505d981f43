/*
 * Records which application folder is being swapped and repairs a swap that was cut short. The
 * record holds only the path; how far the swap got is worked out from which of the application,
 * "-temp" and "-backup" folders exist. Lock comes first, because it opens the descriptor that the
 * other journal calls use, and without it they return empty or false. A swap then writes the
 * record, renames and clears it, while a recovery reads it, repairs the folders and clears it
 * unless the state is unclear.
 */
#include "SwapJournal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "InstallerInternal.h"
#include "ketu/os/special_folders.h"
#include "ketuupdate/DebugLog.h"
#include "ketuupdate/FileUtil.h"
#include "ketuupdate/Installer.h"

namespace ketuupdate {

namespace install_internal {

namespace {

constexpr char kLog[] = "Installer::RecoverSwap";

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Renames are atomic but only durable once their folder is written out.
void SyncParent(const std::string& path) {
    // "/opt/app" gives "/opt", "/app" gives "/" and a bare "app" gives ".".
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos || slash == 0
                                   ? std::string(slash == 0 ? "/" : ".")
                                   : path.substr(0, slash);
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

SwapJournal::SwapJournal(const std::string& path) : path_(path) {}

SwapJournal::~SwapJournal() {
    if (fd_ >= 0) {
        ::close(fd_);  // drops the lock
    }
}

bool SwapJournal::Lock(bool wait) {
    if (fd_ < 0) {
        const std::size_t slash = path_.rfind('/');
        if (slash != std::string::npos) {
            MakeSureDirectoryPathExists(path_.substr(0, slash + 1));
        }
        // An empty path, which SwapJournalPath returns when there is no data folder, fails here.
        // Close-on-exec matters for the lock: a child process inheriting the descriptor would keep
        // it held after this process ends.
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            KETU_DEBUG_LOG(kLog, 3, "open swap journal %s failed: %d", path_.c_str(), errno);
            return false;
        }
    }
    int rc;
    do {
        // Without wait, a lock held elsewhere ends the loop at once with false; only an
        // interruption by a signal is retried.
        rc = ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

std::string SwapJournal::Read() const {
    if (fd_ < 0) {
        return std::string();
    }
    std::string text;
    char chunk[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, chunk, sizeof(chunk), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
        offset += n;
        if (text.size() > 2 * 4096) {
            return std::string();  // never ours
        }
    }
    // One line; without its newline it was cut short before the first rename.
    const std::size_t newline = text.find('\n');
    // "/opt/app\n" has its newline at index 8 of 9 characters and is accepted. "/opt/ap" without
    // one, a lone newline, or text after the first newline reads as no record.
    if (newline == std::string::npos || newline + 1 != text.size() || newline == 0) {
        return std::string();
    }
    return text.substr(0, newline);
}

bool SwapJournal::Write(const std::string& app) {
    // Emptying the file first keeps the tail of a longer old path from following a shorter new
    // one. A cut from here on leaves an empty or unfinished line, which Read ignores.
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) {
        return false;
    }
    const std::string line = app + "\n";
    if (::lseek(fd_, 0, SEEK_SET) != 0 || !WriteAll(fd_, line.data(), line.size())) {
        return false;
    }
    return ::fsync(fd_) == 0;
}

bool SwapJournal::Clear() {
    return fd_ >= 0 && ::ftruncate(fd_, 0) == 0 && ::fsync(fd_) == 0;
}

// Traced by the point of a kill: before the first rename, application and staging exist, so
// kNotStarted. Between the renames, staging and backup exist, so the staging is moved in. After
// the second, application and backup exist, so only the backup is cleared. Once that is gone, the
// application stands alone and the answer is kNotStarted again.
SwapState RecoverSwap(const std::string& app) {
    const std::string appFolder = app + "/";
    const std::string temp = app + "-temp/";
    const std::string backup = app + "-backup/";
    const bool hasApp = Exists(app);
    // The slash is stripped because lstat would follow a symbolic link named with a trailing one.
    const bool hasTemp = Exists(StripTrailingSlashes(temp));
    const bool hasBackup = Exists(StripTrailingSlashes(backup));
    if (hasApp && !hasBackup) {
        return SwapState::kNotStarted;
    }
    // DoExitWork removes an old backup before its first rename, so no step of its swap leaves all
    // three. Which copy to keep can't be told from here, and nothing is deleted.
    if (hasApp && hasTemp) {
        KETU_DEBUG_LOG(kLog, 3, "application, backup and staging all exist: %s", app.c_str());
        return SwapState::kUnclear;
    }
    if (hasApp) {
        // The staging was moved in: only the old version's backup (maybe half cleared) is left.
        const int left = Installer::DeleteFolder(backup, true, true, false);
        KETU_DEBUG_LOG(kLog, 0, "swap had ended, clear back folder result: %d", left);
        return SwapState::kCompleted;
    }
    if (!hasBackup) {
        KETU_DEBUG_LOG(kLog, 3, "neither application nor backup exists: %s", app.c_str());
        return SwapState::kLost;
    }
    // Cut between the two renames: the staging is complete (it was staged before the swap
    // began), so the swap is finished; without it the old version goes back.
    if (hasTemp && RenameByShell(temp, appFolder)) {
        // The rename must reach the disk before the backup is deleted, or a power loss could leave
        // neither version under the application's name.
        SyncParent(app);
        const int left = Installer::DeleteFolder(backup, true, true, false);
        KETU_DEBUG_LOG(kLog, 0, "interrupted swap completed, clear back folder result: %d", left);
        return SwapState::kCompleted;
    }
    // Reached when the staging is missing or could not be moved in; the old version is then the
    // one left to restore.
    if (RenameByShell(backup, appFolder)) {
        SyncParent(app);
        KETU_DEBUG_LOG(kLog, 0, "interrupted swap rolled back: %s", app.c_str());
        return SwapState::kRolledBack;
    }
    KETU_DEBUG_LOG(kLog, 3, "interrupted swap of %s: rename failed: %d", app.c_str(), errno);
    return SwapState::kLost;
}

void SwapStep(const char* step) {
    const char* stop = std::getenv("KETU_TEST_SWAP_STOP");
    if (stop != nullptr && std::strcmp(stop, step) == 0) {
        ::kill(::getpid(), SIGKILL);
    }
}

}  // namespace install_internal

namespace Installer {

std::string SwapJournalPath() {
    const std::string base = ketu::os::LocalAppDataFolder();
    return base.empty() ? std::string() : base + "/KetuUpdate/swap-journal";
}

// True means that a record was found and acted on, not that the application is intact: kLost also
// returns true.
bool RecoverInterruptedSwap() {
    install_internal::SwapJournal journal(SwapJournalPath());
    // A swap in progress in another updater holds the lock: nothing was interrupted.
    if (!journal.Lock(false)) {
        return false;
    }
    const std::string app = journal.Read();
    if (app.empty()) {
        journal.Clear();  // a record cut short before any rename
        return false;
    }
    const install_internal::SwapState state = install_internal::RecoverSwap(app);
    KETU_DEBUG_LOG("Installer::RecoverInterruptedSwap", 0, "swap of %s recovered: %d", app.c_str(),
                   static_cast<int>(state));
    // An unclear state keeps its record, so the next recovery or exit work for this folder looks
    // at it again.
    if (state != install_internal::SwapState::kUnclear) {
        journal.Clear();
    }
    return true;
}

}  // namespace Installer

}  // namespace ketuupdate
