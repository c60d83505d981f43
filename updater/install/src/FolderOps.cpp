// Folder listing, copy, delete and rename of the installer.
#include <dirent.h>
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

// Moves folder trees for the installer: lists, copies, deletes and renames them without reaching
// through a link below the top folder. Copying opens the source and destination tops once and then
// works on each entry relative to held descriptors, so the joined path texts of CopyFolderAt serve
// only its log lines. ReNameFolder ties the parts together: it tries RenameByShell several times,
// then falls back to CopyFolder followed by DeleteFolder. The helpers report failure through
// errno, which is why it is saved around clean-up calls.
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// A lone "/" survives and an empty path stays empty; "a//" becomes "a". Callers need this before
// lstat or unlink, because a trailing slash makes the system resolve a link instead of looking at
// the link itself.
std::string StripTrailingSlashes(const std::string& path) {
    std::string out = path;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// write may take only part of the data: if 100 KiB of a 256 KiB block are accepted, the loop goes
// on with the remaining 156 KiB. A call interrupted by a signal is repeated. On false, errno tells
// the cause and part of the data may already be in the file.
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

// Returns a descriptor the caller must close, or -1 with errno set. at may be AT_FDCWD for a plain
// path. *created tells a new folder from one that was there already, so that the caller adjusts
// the mode of new ones only.
int OpenOwnFolderAt(int at, const std::string& name, mode_t createMode, bool* created) {
    if (created) *created = false;
    const std::string path = StripTrailingSlashes(name);
    struct stat st {};
    if (::fstatat(at, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        if (::unlinkat(at, path.c_str(), 0) != 0) return -1;
        KETU_DEBUG_LOG("Installer::DeleteFolder", 0, "link in place of folder %s removed",
                       path.c_str());
    }
    if (::mkdirat(at, path.c_str(), createMode) == 0) {
        // EEXIST is no failure here: a folder already present is reused, and if the name belongs
        // to a regular file, the O_DIRECTORY open below refuses it.
        if (created) *created = true;
    } else if (errno != EEXIST) {
        return -1;
    }
    // A link put there meanwhile fails the open rather than being followed.
    return ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Frees a name so that the caller can create it anew. A missing entry counts as success, a folder
// is refused with EISDIR, and anything else is unlinked. Unlinking rather than overwriting gives
// the new file its own inode, so a process that has the old file open keeps the old content.
bool ClearFileSlotAt(int at, const char* name) {
    struct stat st {};
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return ::unlinkat(at, name, 0) == 0;
}

// True only when a link was there and is now gone. False covers both no link and a failed unlink,
// so a caller that needs to tell them apart checks for the link first, as DeleteFolder does.
bool RemoveLinkInPlace(const std::string& path) {
    const std::string self = StripTrailingSlashes(path);
    struct stat st {};
    if (::lstat(self.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    if (::unlink(self.c_str()) != 0) return false;
    KETU_DEBUG_LOG("Installer::DeleteFolder", 0, "link in place of folder %s removed",
                   self.c_str());
    return true;
}

}  // namespace install_internal

using install_internal::ClearFileSlotAt;
using install_internal::JoinPath;
using install_internal::RemoveLinkInPlace;
using install_internal::SafeMode;
using install_internal::StripTrailingSlashes;
using install_internal::WriteAll;

namespace {

// The delay follows every failed attempt, so a rename that keeps failing blocks the calling thread
// for about 5 x 1000 ms before the copy fallback starts or false is returned.
constexpr int kRenameAttempts = 5;
constexpr auto kRenameRetryDelay = std::chrono::milliseconds(1000);

// Walking into "." would recurse into the same folder without end, and ".." would lead out to the
// parent.
bool IsDotEntry(const std::string& name) {
    return name == "." || name == "..";
}

// Copies one file between two held folders, replacing a file or link of that name. On failure the
// partial target is removed and errno holds the first error, not that of the clean-up.
bool CopyRegularFileAt(int fromAt, int toAt, const char* name, mode_t mode) {
    const int in = ::openat(fromAt, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    if (!ClearFileSlotAt(toAt, name)) {
        const int saved = errno;
        ::close(in);
        errno = saved;
        return false;
    }
    // O_EXCL makes the open fail if the name was taken again after it was cleared. The file stays
    // at 0600 while it is being filled; its final mode comes only after the last byte.
    const int out =
        ::openat(toAt, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    // fchmod works on the open descriptor and, unlike the mode given at creation, is not cut down
    // by the umask.
    if (ok && ::fchmod(out, SafeMode(mode)) != 0) {
        ok = false;
        saved = errno;
    }
    // close can be the first call to report a delayed write error, so its result decides about
    // success too; an earlier error keeps precedence.
    if (::close(out) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    ::close(in);
    // A truncated file must not stay behind under the real name, where it would pass for a
    // finished copy.
    if (!ok) {
        ::unlinkat(toAt, name, 0);
        errno = saved;
    }
    return ok;
}

// The link is copied as a link: its target text is kept, never followed.
bool CopySymlinkAt(int fromAt, int toAt, const char* name) {
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlinkat(fromAt, name, target.data(), target.size() - 1);
    if (n < 0) return false;
    // readlinkat neither terminates the text nor reports truncation. It may fill at most PATH_MAX
    // bytes, so a result of exactly that length could be cut off and is refused; a shorter one
    // leaves room for the terminator set below.
    if (static_cast<size_t>(n) >= target.size() - 1) {
        errno = ENAMETOOLONG;
        return false;
    }
    target[static_cast<size_t>(n)] = '\0';
    if (!ClearFileSlotAt(toAt, name)) return false;
    return ::symlinkat(target.data(), toAt, name) == 0;
}

// A folder of ours made like model (its mode, owner rwx added so the updater can fill and
// later remove it); an existing one is used as it is.
int OpenFolderLikeAt(int at, const std::string& name, mode_t modelMode) {
    // The folder starts at 0700 and gets the model's mode only when it was created here. Adding
    // S_IRWXU turns a read-only 0555, for example, into 0755.
    bool created = false;
    const int fd = install_internal::OpenOwnFolderAt(at, name, 0700, &created);
    if (fd >= 0 && created) ::fchmod(fd, SafeMode(modelMode) | S_IRWXU);
    return fd;
}

// Entries of the folder at fd, without "." and "..".
bool ListNames(int fd, std::vector<std::string>& names) {
    // closedir also closes the descriptor the stream was made from, so the stream gets a duplicate
    // and fd stays usable for the caller.
    const int copy = ::dup(fd);
    if (copy < 0) return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);  // the copy shares the offset of fd
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsDotEntry(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

// CopyFolder below two held folders: nothing on either side is reached through a link.
int CopyFolderAt(int fromFd, int toFd, const std::string& from, const std::string& to,
                 bool recursive, bool breakAtOnce) {
    // The names are collected before anything is copied, so the listing stream is closed before
    // the recursion starts. Each level of depth still holds two descriptors, one per side, until
    // its subtree is done.
    std::vector<std::string> names;
    if (!ListNames(fromFd, names)) return 0;
    int failures = 0;
    for (const std::string& name : names) {
        const std::string source = JoinPath(from, name);
        const std::string destination = JoinPath(to, name);
        struct stat st {};
        const bool known = ::fstatat(fromFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;

        if (known && S_ISDIR(st.st_mode)) {
            const int childTo = OpenFolderLikeAt(toFd, name, st.st_mode);
            if (childTo < 0) {
                KETU_DEBUG_LOG("Installer::CopyFolder", 0, "CreateDirectory %s failed: %d",
                               destination.c_str(), errno);
                // A folder that cannot be made counts as one failure, however many entries it
                // holds, since its subtree is not visited.
                ++failures;
                if (breakAtOnce) {
                    KETU_DEBUG_LOG("Installer::CopyFolder", 0, "failed break at once");
                    break;
                }
                continue;
            }
            // Without recursive, subfolders are still created in the destination, but left without
            // content.
            if (recursive) {
                const int childFrom =
                    ::openat(fromFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (childFrom >= 0) {
                    failures +=
                        CopyFolderAt(childFrom, childTo, source, destination, true, breakAtOnce);
                    ::close(childFrom);
                }
            }
            ::close(childTo);
            // With breakAtOnce, a failure deep in the tree ends the loop at each level on the way
            // up, so nothing further is copied.
            if (failures > 0 && breakAtOnce) {
                KETU_DEBUG_LOG("Installer::CopyFolder", 0, "CopyFolder failed break at once");
                break;
            }
            continue;
        }

        bool copied = false;
        // The entry could not be examined, for instance because it vanished after the listing;
        // that counts as a failed copy.
        if (!known) {
            copied = false;
        } else if (S_ISLNK(st.st_mode)) {
            copied = CopySymlinkAt(fromFd, toFd, name.c_str());
        } else if (S_ISREG(st.st_mode)) {
            copied = CopyRegularFileAt(fromFd, toFd, name.c_str(), st.st_mode);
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

}  // namespace

bool EndsWith(const std::string& text, const std::string& suffix) {
    // Without this check the unsigned subtraction below would wrap around for a longer suffix, and
    // compare would throw out_of_range. An empty suffix matches every text.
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
    // The size covers what the caller had in the list before: with 3 entries on entry and 2 found
    // here, the result is 5.
    return static_cast<int>(list.size());
}

bool RenameByShell(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) {
        errno = ENOENT;
        return false;
    }
    // PATH_MAX counts the terminating zero, so a path of exactly that many bytes is already too
    // long.
    if (from.size() >= PATH_MAX || to.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these two errors can mean that the flag is not supported. Others, such as EEXIST for a
    // taken target or EXDEV across file systems, are final and stay in errno for the caller's log.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without RENAME_NOREPLACE: the shell's rename never replaced a target either.
    struct stat st {};
    // Plain rename would replace an existing file or empty folder, so the target is looked up
    // first. The slashes are stripped so that a dangling link at that name also counts as
    // existing.
    if (::lstat(StripTrailingSlashes(to).c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

namespace Installer {

int CopyFolder(const std::string& from, const std::string& to, bool recursive, bool breakAtOnce) {
    // The source may be reached through a link (an application folder often is); the
    // destination is ours and never is.
    const int fromFd = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The source is opened before the destination is made, so a source that cannot be opened
    // leaves no empty folder behind.
    if (fromFd < 0) return 0;
    struct stat model {};
    // The mode matters only if the destination has to be created; 0755 stands in when the source's
    // own cannot be read.
    const mode_t mode = ::fstat(fromFd, &model) == 0 ? model.st_mode : 0755;
    const int toFd = OpenFolderLikeAt(AT_FDCWD, to, mode);
    if (toFd < 0) {
        KETU_DEBUG_LOG("Installer::CopyFolder", 0, "copy folder failed CreateDirectoryA to :%d",
                       errno);
        ::close(fromFd);
        return -1;
    }
    KETU_DEBUG_LOG("Installer::CopyFolder", 0, "CreateDirectoryA to success");
    const int failures = CopyFolderAt(fromFd, toFd, from, to, recursive, breakAtOnce);
    ::close(toFd);
    ::close(fromFd);
    return failures;
}

int DeleteFolder(const std::string& dir, bool recursive, bool removeSelf, bool breakAtOnce) {
    // A link in place of the folder is removed itself, also when only the content was to go:
    // its target is never emptied, and nobody may take the link for an emptied folder.
    struct stat self {};
    if (::lstat(StripTrailingSlashes(dir).c_str(), &self) == 0 && S_ISLNK(self.st_mode)) {
        // A non-recursive call leaves the link alone and reports no failure.
        if (!recursive) return 0;
        if (RemoveLinkInPlace(dir)) return 0;
        KETU_DEBUG_LOG("Installer::DeleteFolder", 0, "RemoveDirectory %s failed: %d", dir.c_str(),
                       errno);
        return 1;
    }

    int failures = 0;
    {
        // The inner block ends the walk before rmdir is tried on the same folder.
        ketu::os::FolderWalk walk(dir);
        if (!walk.IsOpen()) return 0;
        ketu::os::FindData data;
        while (walk.Next(data)) {
            if (IsDotEntry(data.cFileName)) continue;
            const std::string path = JoinPath(dir, data.cFileName);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (!recursive) continue;
                // Subfolders always remove themselves; removeSelf spares only the folder of the
                // outermost call. Links arrive here as non-folders and are unlinked below.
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
        // A successful rmdir proves that the folder was empty, so failures counted before, such as
        // a file someone else deleted first, no longer matter.
        if (::rmdir(dir.c_str()) == 0) return 0;
        KETU_DEBUG_LOG("Installer::DeleteFolder", 0, "RemoveDirectory %s failed: %d", dir.c_str(),
                       errno);
        // Each folder left non-empty adds one more: a single undeletable file at dir/a/b/file
        // gives 1 for the file, then 2, 3 and 4 for b, a and dir. Callers should test for zero
        // rather than read it as a number of files.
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
    // An incomplete copy is of no use as a rename, so the first failure stops it. Any non-zero
    // result, including -1 for a destination that could not be created, clears the target while
    // from is still untouched.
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
    // The source is deleted only after the copy reported no failure. This pass does not stop at
    // the first error.
    if (DeleteFolder(from, true, true, false) == 0) {
        KETU_DEBUG_LOG("Installer::ReNameFolder", 0, "ReNameFolder success by copy delete");
        return true;
    }
    KETU_DEBUG_LOG("Installer::ReNameFolder", 3, "ReNameFolder Recover");
    // The failed delete may have removed part of from, so it is refilled from the copy in to.
    // breakAtOnce is off here, so that one file that cannot be written does not keep the others
    // from being restored.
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
