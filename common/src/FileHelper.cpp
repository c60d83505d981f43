#include "PwCommon/FileHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

#include "Md5.h"
#include "PwCommon/StringUtil.h"
#include "ketu/os/file.h"
#include "ketu/os/module.h"
#include "ketu/os/systemtime.h"
#include "ketu/os/version_note.h"

namespace ZRPW {
namespace {

// Closes a descriptor on every path out of a scope.
class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Larger single reads and writes are split anyway by the kernel (about 2 GiB).
constexpr size_t kMaxChunk = size_t{1} << 30;

bool SizeOf(int fd, std::uint64_t& size) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// Reads exactly the size the file had when it was opened; out is only set on success.
bool ReadOpenedFile(int fd, std::string& out) {
    std::uint64_t size = 0;
    if (!SizeOf(fd, size)) return false;
    std::string buffer;
    try {
        if (size > buffer.max_size()) return false;
        buffer.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    size_t done = 0;
    while (done < buffer.size()) {
        const size_t chunk = std::min(buffer.size() - done, kMaxChunk);
        const ssize_t n = ::read(fd, &buffer[done], chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done != buffer.size()) return false;
    out.swap(buffer);
    return true;
}

bool ReadWholeFile(const std::string& path, unsigned disposition, ketu::os::Access access,
                   std::string& out) {
    ScopedFd fd(ketu::os::OpenFile(path, disposition, access));
    return fd.valid() && ReadOpenedFile(fd.get(), out);
}

// Digests exactly the size the file had when it was opened, piece by piece, so that memory does
// not grow with the file.
bool DigestOpenedFile(int fd, unsigned char (&digest)[internal::Md5::kDigestSize]) {
    std::uint64_t size = 0;
    if (!SizeOf(fd, size)) return false;
    constexpr size_t kPiece = 256 * 1024;  // stays in the cache while it is digested
    std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[kPiece]);
    if (!piece) return false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    internal::Md5 md5;
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, piece.get(),
                                 static_cast<size_t>(std::min<std::uint64_t>(size - done, kPiece)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        md5.Update(piece.get(), static_cast<size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    md5.Final(digest);
    return true;
}

bool DigestFile(const std::string& path, unsigned disposition, ketu::os::Access access,
                unsigned char (&digest)[internal::Md5::kDigestSize]) {
    ScopedFd fd(ketu::os::OpenFile(path, disposition, access));
    return fd.valid() && DigestOpenedFile(fd.get(), digest);
}

// Opens with the caller's disposition and writes at the end of whatever the file holds.
bool AppendToFile(const char* data, size_t length, const std::string& path, unsigned disposition) {
    ScopedFd fd(ketu::os::OpenFile(path, disposition, ketu::os::Access::ReadWrite));
    if (!fd.valid()) return false;
    if (::lseek(fd.get(), 0, SEEK_END) < 0) return false;
    return ketu::os::WriteAll(fd.get(), data, length);
}

// The copy fallback deletes whatever is at the copy path; it must never be the file itself.
bool IsSameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A fresh copy of the file at copyPath, for a file that can't be opened for writing.
bool MakeFreshCopy(const std::string& path, const std::string& copyPath) {
    ::unlink(copyPath.c_str());
    return ketu::os::CopyFileNoOverwrite(path, copyPath);
}

FILETIME ToFileTime(const struct statx_timestamp& ts) {
    return ketu::os::Int64ToFileTime(
        ketu::os::UnixToFileTime(static_cast<std::time_t>(ts.tv_sec), ts.tv_nsec));
}

bool UtcToLocalSystemTime(const FILETIME& utc, SYSTEMTIME& out) {
    FILETIME local{};
    return ketu::os::FileTimeToLocalFileTime(utc, local) &&
           ketu::os::FileTimeToSystemTime(local, out);
}

}  // namespace

CFileHepler::CFileHepler() = default;

CFileHepler::~CFileHepler() = default;

CFileHepler& CFileHepler::operator=(const CFileHepler&) = default;

std::string CFileHepler::GetCurrentProcessFileVersion() {
    const std::string path = ketu::os::ModulePath();
    if (path.empty()) return std::string();
    return GetExeFileVersion(path);
}

std::string CFileHepler::GetExeFileVersion(std::string path) {
    const auto version = ketu::os::ReadVersionNote(path);
    if (!version) return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", (*version)[0], (*version)[1], (*version)[2],
                  (*version)[3]);
    return text;
}

unsigned long CFileHepler::GetFileVersion(std::string path) {
    const auto version = ketu::os::ReadVersionNote(path);
    if (!version) return 0;
    // Packed in 32 bits, as the 32-bit client's unsigned long held it.
    std::uint32_t packed = 0;
    for (const std::uint16_t part : *version) packed = packed * 256u + part;
    return packed;
}

SYSTEMTIME CFileHepler::GetCurrentProcessModifyTime() {
    SYSTEMTIME time{};
    const std::string path = ketu::os::ModulePath();
    if (!path.empty()) GetFileModifyTime(path, time);
    return time;
}

int CFileHepler::GetFileModifyTime(std::string path, SYSTEMTIME& out) {
    return GetFileTimeInfo(path, nullptr, &out, nullptr);
}

int CFileHepler::GetFileTimeInfo(std::string path, SYSTEMTIME* creation, SYSTEMTIME* lastWrite,
                                 SYSTEMTIME* lastAccess) {
    if (!ketu::os::PathExists(path)) return 0;
    // Opened only to show it can be read; folders too. O_NONBLOCK keeps a FIFO from blocking.
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return 0;
    struct statx sx {};
    if (statx(fd.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return 0;
    // Not every file system records a birth time; the status change time stands in for it.
    const FILETIME created = ToFileTime((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime);
    SYSTEMTIME c{}, w{}, a{};
    if (creation && !UtcToLocalSystemTime(created, c)) return 0;
    if (lastWrite && !UtcToLocalSystemTime(ToFileTime(sx.stx_mtime), w)) return 0;
    if (lastAccess && !UtcToLocalSystemTime(ToFileTime(sx.stx_atime), a)) return 0;
    if (creation) *creation = c;
    if (lastWrite) *lastWrite = w;
    if (lastAccess) *lastAccess = a;
    return 1;
}

void CFileHepler::GetSystemTimeFromUtcTime(const FILETIME& utc, SYSTEMTIME* out) {
    if (!out) return;
    SYSTEMTIME local{};
    if (UtcToLocalSystemTime(utc, local)) *out = local;
}

std::uint64_t CFileHepler::GetFileSize(const std::string& path, std::string copyPath) {
    const bool useCopy = !copyPath.empty() && !IsSameFile(path, copyPath);
    std::uint64_t size = 0;
    {
        ScopedFd fd(ketu::os::OpenFile(path, OPEN_ALWAYS, ketu::os::Access::ReadWrite));
        if (fd.valid()) {
            if (!SizeOf(fd.get(), size)) size = 0;
        } else if (useCopy && MakeFreshCopy(path, copyPath)) {
            // The copy keeps the file's mode, which may forbid writing; reading is enough.
            ScopedFd copy(ketu::os::OpenFile(copyPath, OPEN_EXISTING, ketu::os::Access::Read));
            if (!copy.valid() || !SizeOf(copy.get(), size)) size = 0;
        }
    }
    if (useCopy) ::unlink(copyPath.c_str());
    return size;
}

std::string CFileHepler::GetFileMd5(const std::string& path, std::string copyPath) {
    unsigned char digest[internal::Md5::kDigestSize] = {};
    // Opened as ReadDataByFilePath opens it: created when missing, and needing write access.
    if (!DigestFile(path, OPEN_ALWAYS, ketu::os::Access::ReadWrite, digest)) {
        if (copyPath.empty() || IsSameFile(path, copyPath)) return std::string();
        if (!MakeFreshCopy(path, copyPath)) return std::string();
        if (!DigestFile(copyPath, OPEN_EXISTING, ketu::os::Access::Read, digest)) {
            return std::string();
        }
    }
    return StringUtil::Hex2String(digest, sizeof digest);
}

int CFileHepler::ReadDataByFilePath(const std::string& path, std::string& out) {
    return ReadWholeFile(path, OPEN_ALWAYS, ketu::os::Access::ReadWrite, out) ? 1 : 0;
}

int CFileHepler::WriteDataToFile(char* data, int length, std::string path, unsigned disposition) {
    if (length < 0 || (length > 0 && !data)) return 0;
    return AppendToFile(data, static_cast<size_t>(length), path, disposition) ? 1 : 0;
}

int CFileHepler::WriteDataToFile(std::string data, std::string path, unsigned disposition) {
    return AppendToFile(data.data(), data.size(), path, disposition) ? 1 : 0;
}

}  // namespace ZRPW
