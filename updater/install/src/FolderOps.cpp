// Folder listing, copy, delete and rename of the installer.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "InstallerInternal.h"
#include "ketu/os/file.h"
#include "ketu/os/wintypes.h"
#include "ketuupdate/DebugLog.h"
#include "ketuupdate/FileUtil.h"
#include "ketuupdate/Installer.h"

namespace ketuupdate {

namespace install_internal {

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string StripTrailingSlashes(const std::string& path) {
    std::string out = path;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace install_internal

using install_internal::JoinPath;
using install_internal::SafeMode;
using install_internal::StripTrailingSlashes;
using install_internal::WriteAll;

namespace {

constexpr int kRenameAttempts = 5;
constexpr auto kRenameRetryDelay = std::chrono::milliseconds(1000);

bool IsDotEntry(const std::string& name) {
    return name == "." || name == "..";
}

// Removes whatever non-folder sits at path, so that a new file or link is created in its place
// rather than written through an old link or shared with another hard link.
bool ClearFileSlot(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

bool CopyRegularFile(const std::string& from, const std::string& to, mode_t mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    if (!ClearFileSlot(to)) {
        const int saved = errno;
        ::close(in);
        errno = saved;
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        errno = saved;
        return false;
    }
    std::vector<char> buffer(256 * 1024);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    int saved = errno;
    if (ok && ::fchmod(out, SafeMode(mode)) != 0) {
        ok = false;
        saved = errno;
    }
    if (::close(out) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    ::close(in);
    if (!ok) {
        ::unlink(to.c_str());
        errno = saved;
    }
    return ok;
}

// The link is copied as a link: its target text is kept, never followed.
bool CopySymlink(const std::string& from, const std::string& to) {
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size() - 1);
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= target.size() - 1) {
        errno = ENAMETOOLONG;
        return false;
    }
    target[static_cast<size_t>(n)] = '\0';
    if (!ClearFileSlot(to)) return false;
    return ::symlink(target.data(), to.c_str()) == 0;
}

bool MakeFolderLike(const std::string& path, const std::string& model) {
    struct stat st {};
    mode_t mode = 0755;
    if (::stat(model.c_str(), &st) == 0) mode = SafeMode(st.st_mode);
    if (::mkdir(path.c_str(), 0700) != 0) return false;
    // The updater must be able to fill and later remove what it creates.
    ::chmod(path.c_str(), mode | S_IRWXU);
    return true;
}

}  // namespace

bool EndsWith(const std::string& text, const std::string& suffix) {
    if (suffix.size() > text.size()) return false;
    return text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int ListFirstDepth(const std::string& dir, std::vector<FolderEntry>& list, bool recursive) {
    ketu::os::FolderWalk walk(dir);
    if (!walk.IsOpen()) return -1;
    ketu::os::FindData data;
    while (walk.Next(data)) {
        if (IsDotEntry(data.cFileName)) continue;
        // The walk reports a link as a non-folder, so nothing here leads out of dir.
        const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const std::string path = JoinPath(dir, data.cFileName);
        list.emplace_back(folder ? 1 : 0, path);
        if (folder && recursive) ListFirstDepth(path, list, true);
    }
    return static_cast<int>(list.size());
}

bool RenameByShell(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) {
        errno = ENOENT;
        return false;
    }
    if (from.size() >= PATH_MAX || to.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without RENAME_NOREPLACE: the shell's rename never replaced a target either.
    struct stat st {};
    if (::lstat(StripTrailingSlashes(to).c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

namespace Installer {

int CopyFolder(const std::string& from, const std::string& to, bool recursive, bool breakAtOnce) {
    ketu::os::FolderWalk walk(from);
    if (!walk.IsOpen()) return 0;

    if (!PathExists(to)) {
        if (!MakeFolderLike(to, from)) {
            KETU_DEBUG_LOG("Installer::CopyFolder", 0, "copy folder failed CreateDirectoryA to :%d",
                           errno);
            return -1;
        }
        KETU_DEBUG_LOG("Installer::CopyFolder", 0, "CreateDirectoryA to success");
    }

    int failures = 0;
    ketu::os::FindData data;
    while (walk.Next(data)) {
        if (IsDotEntry(data.cFileName)) continue;
        const std::string source = JoinPath(from, data.cFileName);
        const std::string destination = JoinPath(to, data.cFileName);
        struct stat st {};
        const bool known = ::lstat(source.c_str(), &st) == 0;

        if (known && S_ISDIR(st.st_mode)) {
            if (!PathExists(destination) && !MakeFolderLike(destination, source)) {
                KETU_DEBUG_LOG("Installer::CopyFolder", 0, "CreateDirectory %s failed: %d",
                               destination.c_str(), errno);
                ++failures;
                if (breakAtOnce) {
                    KETU_DEBUG_LOG("Installer::CopyFolder", 0, "failed break at once");
                    break;
                }
                continue;
            }
            if (recursive) {
                const int inner = CopyFolder(source, destination, recursive, breakAtOnce);
                // -1 (the destination could not be made) is one failure, never a credit.
                failures += inner < 0 ? 1 : inner;
                if (failures > 0 && breakAtOnce) {
                    KETU_DEBUG_LOG("Installer::CopyFolder", 0, "CopyFolder failed break at once");
                    break;
                }
            }
            continue;
        }

        bool copied = false;
        if (!known) {
            copied = false;
        } else if (S_ISLNK(st.st_mode)) {
            copied = CopySymlink(source, destination);
        } else if (S_ISREG(st.st_mode)) {
            copied = CopyRegularFile(source, destination, st.st_mode);
        } else {
            // Sockets, pipes and devices are no part of an application's content.
            KETU_DEBUG_LOG("Installer::CopyFolder", 0, "skip special file %s", source.c_str());
            continue;
        }
        if (!copied) {
            KETU_DEBUG_LOG("Installer::CopyFolder", 0, "copy from %s to %s failed: %d",
                           source.c_str(), destination.c_str(), errno);
            ++failures;
            if (breakAtOnce) {
                KETU_DEBUG_LOG("Installer::CopyFolder", 0, "failed break at once");
                break;
            }
        }
    }
    return failures;
}

int DeleteFolder(const std::string& dir, bool recursive, bool removeSelf, bool breakAtOnce) {
    // A link in place of the folder is removed itself; its target is never emptied.
    struct stat self {};
    if (::lstat(StripTrailingSlashes(dir).c_str(), &self) == 0 && S_ISLNK(self.st_mode)) {
        if (!(recursive && removeSelf)) return 0;
        if (::unlink(StripTrailingSlashes(dir).c_str()) == 0) return 0;
        KETU_DEBUG_LOG("Installer::DeleteFolder", 0, "RemoveDirectory %s failed: %d", dir.c_str(),
                       errno);
        return 1;
    }

    int failures = 0;
    {
        ketu::os::FolderWalk walk(dir);
        if (!walk.IsOpen()) return 0;
        ketu::os::FindData data;
        while (walk.Next(data)) {
            if (IsDotEntry(data.cFileName)) continue;
            const std::string path = JoinPath(dir, data.cFileName);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (!recursive) continue;
                failures += DeleteFolder(path, true, true, breakAtOnce);
                if (breakAtOnce && failures > 0) {
                    KETU_DEBUG_LOG("Installer::DeleteFolder", 0,
                                   "break at once while delete folder failed");
                    break;
                }
                continue;
            }
            if (::unlink(path.c_str()) != 0) {
                KETU_DEBUG_LOG("Installer::DeleteFolder", 0, "delete file %s failed: %d",
                               path.c_str(), errno);
                ++failures;
                if (breakAtOnce) {
                    KETU_DEBUG_LOG("Installer::DeleteFolder", 0,
                                   "break at once while delete file failed");
                    break;
                }
            }
        }
    }

    if (recursive && removeSelf) {
        if (::rmdir(dir.c_str()) == 0) return 0;
        KETU_DEBUG_LOG("Installer::DeleteFolder", 0, "RemoveDirectory %s failed: %d", dir.c_str(),
                       errno);
        return failures + 1;
    }
    return failures;
}

bool ReNameFolder(const std::string& from, const std::string& to, bool allowCopyDelete) {
    KETU_DEBUG_LOG("Installer::ReNameFolder", 0, "try RenameFolder");
    for (int i = 0; i < kRenameAttempts; ++i) {
        if (RenameByShell(from, to)) {
            KETU_DEBUG_LOG("Installer::ReNameFolder", 0, "RenameFolder success index: %d", i);
            return true;
        }
        KETU_DEBUG_LOG("Installer::ReNameFolder", 3, "RenameFolder failed index: %d error:%d", i,
                       errno);
        std::this_thread::sleep_for(kRenameRetryDelay);
    }
    if (!allowCopyDelete) return false;

    KETU_DEBUG_LOG("Installer::ReNameFolder", 0, "try copy delete");
    KETU_DEBUG_LOG("Installer::ReNameFolder", 0,
                   "CopyFolder from to recursive and if failed break at once");
    const int copied = CopyFolder(from, to, true, true);
    if (copied != 0) {
        KETU_DEBUG_LOG("Installer::ReNameFolder", 3, "CopyFolder from to failed, result: %d",
                       copied);
        const int cleared = DeleteFolder(to, true, true, false);
        KETU_DEBUG_LOG("Installer::ReNameFolder", 3, "DeleteFolder to, default param, result: %d",
                       cleared);
        return false;
    }

    KETU_DEBUG_LOG("Installer::ReNameFolder", 0, "DeleteFolder from, default param");
    if (DeleteFolder(from, true, true, false) == 0) {
        KETU_DEBUG_LOG("Installer::ReNameFolder", 0, "ReNameFolder success by copy delete");
        return true;
    }
    KETU_DEBUG_LOG("Installer::ReNameFolder", 3, "ReNameFolder Recover");
    const int restored = CopyFolder(to, from, true, false);
    KETU_DEBUG_LOG("Installer::ReNameFolder", 3, "Recover CopyFolder to from, result: %d",
                   restored);
    const int cleared = DeleteFolder(to, true, true, false);
    KETU_DEBUG_LOG("Installer::ReNameFolder", 3, "Recover DeleteFolder to, result: %d", cleared);
    KETU_DEBUG_LOG("Installer::ReNameFolder", 3, "ReNameFolder failed by copy delete");
    return false;
}

}  // namespace Installer

}  // namespace ketuupdate
