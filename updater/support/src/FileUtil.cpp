/*
 * Wraps file system calls for the updater and reports failure as false, 0 or empty text instead of
 * throwing an error code at the caller. AppendFileRange and GetFileSizeByStream hold their
 * descriptors in Fd, so early returns close them. GetDownloadPath checks the file name and relies
 * on GetDownloadFolder to check the sub-folder, find the base folder and create the result.
 */
#include "ketuupdate/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ketu/os/file.h"
#include "ketu/os/module.h"
#include "ketu/os/special_folders.h"

namespace ketuupdate {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyChunk = 256 * 1024;

// Sole owner of a descriptor, closed on destruction; a copy would close the same number twice. A
// negative value means that nothing is held.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void Reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // close(2) can report a failed write-back; the caller wants to know.
    bool Close() {
        const int fd = fd_;
        // Cleared before closing so that the destructor can't close the number again, when it may
        // already belong to another file.
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A write may take only part of the data, so the loop goes on from where it stopped until
        // nothing is left.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies from `from`'s current position to its end; false on a read or write error.
bool CopyRest(int from, int to) {
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(n))) return false;
    }
}

bool IsSafeSegment(const std::string& segment) {
    // Compares whole segments only, so "a..b" and empty segments, as in "a//b", pass.
    return segment != ".." && segment != ".";
}

}  // namespace

bool PathExists(const std::string& path) {
    return !path.empty() && ketu::os::PathExists(path);
}

std::string GetExeDir() {
    const std::string path = ketu::os::ModulePath();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string GetExeFileName() {
    const std::string path = ketu::os::ModulePath();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool MakeSureDirectoryPathExists(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code error;
    fs::create_directories(folder, error);
    // create_directories returns false for a folder that already exists, so the answer comes from
    // looking at the path afterwards.
    return fs::is_directory(folder, error);
}

bool AppendFileRange(const std::string& source, const std::string& target, std::uint64_t offset) {
    if (!PathExists(source)) return false;
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return false;
    // Without a target, the whole source becomes it (offset ignored); O_EXCL keeps a target
    // that appears meanwhile from being overwritten by a short copy.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0) {
        // Only an existing target leads to appending; any other error, such as a missing parent
        // folder, ends the call.
        if (errno != EEXIST) return false;
        out.Reset(::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (out.get() < 0) return false;
        struct stat info;
        if (::fstat(in.get(), &info) != 0) return false;
        // Past the end there is nothing to append.
        if (offset >= static_cast<std::uint64_t>(info.st_size)) return out.Close();
        // Moves only the source's position, while O_APPEND sends the writes to the target's end.
        // With a 250-byte source and offset 100, the last 150 bytes are appended.
        if (::lseek(in.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    }
    // On failure the target keeps the bytes already written; nothing is rolled back.
    if (!CopyRest(in.get(), out.get())) return false;
    return out.Close();
}

std::uint64_t GetFileSizeByStream(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return 0;
    struct stat info;
    // A directory can also be opened for reading, so anything but a regular file counts as 0, the
    // same as an empty file.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

std::string GetDownloadFolder(const std::string& subFolder) {
    if (!subFolder.empty() && subFolder.front() == '/') return std::string();
    std::size_t start = 0;
    // Checks each segment between slashes: "a/.." gives "a", then ".." from position 2, and is
    // refused.
    while (start <= subFolder.size() && !subFolder.empty()) {
        std::size_t end = subFolder.find('/', start);
        if (end == std::string::npos) end = subFolder.size();
        if (!IsSafeSegment(subFolder.substr(start, end - start))) return std::string();
        start = end + 1;
    }
    const std::string base = ketu::os::LocalAppDataFolder();
    if (base.empty()) return std::string();
    std::string folder =
        base + "/KetuUpdate/download/" + (subFolder.empty() ? "Default" : subFolder);
    if (folder.back() != '/') folder += '/';
    MakeSureDirectoryPathExists(folder);
    return folder;
}

std::string GetDownloadPath(const std::string& subFolder, const std::string& fileName) {
    // An empty file name passes and yields the folder path itself.
    if (fileName.find('/') != std::string::npos || fileName == "." || fileName == "..") {
        return std::string();
    }
    const std::string folder = GetDownloadFolder(subFolder);
    return folder.empty() ? std::string() : folder + fileName;
}

}  // namespace ketuupdate
