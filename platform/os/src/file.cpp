/*
 * Maps Windows-style file calls onto POSIX descriptors, stat and readdir. OpenFile reports failure
 * as -1 with errno set, the rest as false. CopyFileNoOverwrite sends its data through WriteAll,
 * and FolderWalk holds an open folder that Next steps through until it returns false.
 */
#include "ketu/os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ketu::os {

int OpenFile(const std::string& path, unsigned disposition, Access access) {
    int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    switch (disposition) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            flags |= O_TRUNC;
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    // POSIX leaves O_TRUNC with O_RDONLY undefined, so the pair is refused before open can touch
    // the file.
    if ((flags & O_TRUNC) && access != Access::ReadWrite) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        // A folder opens read-only on Linux; a file open of it must fail as it would elsewhere.
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(fd);
            // Set after close, which may itself change errno.
            errno = EISDIR;
            return -1;
        }
    }
    return fd;
}

bool WriteAll(int fd, const void* data, std::size_t length) {
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < length) {
        // Larger single writes are split by the kernel anyway (about 2 GiB).
        const std::size_t chunk = std::min(length - done, std::size_t{1} << 30);
        const ssize_t n = write(fd, bytes + done, chunk);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, else the loop could spin for ever. A short write
        // just moves done on: 10 bytes with 4 written leaves 6.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool CopyFileNoOverwrite(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the one copied.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    // O_EXCL makes the existence test and the creation one step, so a file that appears meanwhile
    // is not overwritten. The umask may still narrow the mode.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    close(in);
    // Some file systems report a failed write only on close.
    if (close(out) != 0) ok = false;
    // O_EXCL proved that this call created the file, so removing the partial copy loses nothing
    // older.
    if (!ok) unlink(to.c_str());
    return ok;
}

FolderWalk::FolderWalk(const std::string& folder) : folder_(folder) {
    dir_ = opendir(folder.c_str());
}

FolderWalk::~FolderWalk() {
    if (dir_) closedir(static_cast<DIR*>(dir_));
}

// Entries come in readdir's order, "." and ".." included. False means the end, a read error or a
// folder that didn't open.
bool FolderWalk::Next(FindData& out) {
    if (!dir_) return false;
    errno = 0;
    const dirent* entry = readdir(static_cast<DIR*>(dir_));
    if (!entry) return false;
    out.cFileName = entry->d_name;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
        // Some file systems don't fill d_type; a link is not followed either way.
        struct stat st {};
        isFolder = lstat((folder_ + "/" + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.dwFileAttributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    return true;
}

// stat follows links, so a dangling link counts as missing.
bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace ketu::os
