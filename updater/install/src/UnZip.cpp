// ZIP extraction of an update package, over libzip.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "InstallerInternal.h"
#include "ketu/os/settings.h"
#include "ketuupdate/DebugLog.h"
#include "ketuupdate/FileUtil.h"
#include "ketuupdate/Installer.h"

namespace ketuupdate {

using install_internal::ClearFileSlotAt;
using install_internal::JoinPath;
using install_internal::SafeMode;
using install_internal::WriteAll;

namespace {

// MS-DOS attribute of a folder entry.
constexpr zip_uint32_t kDosFolderAttribute = 0x10;

enum class EntryKind { File, Folder, Link, Special };

struct EntryInfo {
    EntryKind kind = EntryKind::File;
    bool hasMode = false;  // the archive recorded Unix permission bits
    mode_t mode = 0;
};

EntryInfo ReadEntryInfo(zip_t* archive, zip_uint64_t index, const std::string& name) {
    EntryInfo info;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0) {
        if (system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
            const mode_t mode = static_cast<mode_t>(attributes >> 16);
            info.hasMode = true;
            info.mode = mode;
            if (S_ISLNK(mode)) {
                info.kind = EntryKind::Link;
            } else if (S_ISDIR(mode)) {
                info.kind = EntryKind::Folder;
            } else if ((mode & S_IFMT) != 0 && !S_ISREG(mode)) {
                info.kind = EntryKind::Special;
            }
        } else if (attributes & kDosFolderAttribute) {
            info.kind = EntryKind::Folder;
        }
    }
    // The name decides for folders: a trailing separator is a folder whatever the host wrote.
    if (!name.empty() && name.back() == '/' && info.kind != EntryKind::Link)
        info.kind = EntryKind::Folder;
    return info;
}

// A name that is absolute, starts with a drive or holds a ".." segment would leave the target.
bool IsSafeEntryName(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// Bytes an extraction may still write: the smaller of the setting and the free space of the
// target file system.
struct Budget {
    std::uint64_t left = 0;
    bool exceeded = false;
};

// Descends into relative (a "/"-separated path) below the folder at, one held folder at a
// time, making missing folders with create. A step that is a link or not a folder fails, so
// nothing is ever reached outside. The descriptor of the last folder, or -1 with errno.
int OpenFoldersInside(int at, const std::string& relative, bool create) {
    int fd = ::dup(at);
    size_t start = 0;
    while (fd >= 0 && start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (create && ::mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        const int next =
            ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(fd);
        errno = (saved == ELOOP) ? ENOTDIR : saved;
        fd = next;
    }
    return fd;
}

std::string ParentOf(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string BaseNameOf(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// Reads entry index to its end (the checksum is tested there) into fd, or nowhere for -1,
// within the budget. False with errno: EIO for damaged data, EFBIG past the budget.
bool ReadEntry(zip_t* archive, zip_uint64_t index, int fd, Budget& budget) {
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry) {
        errno = EIO;
        return false;
    }
    std::vector<char> buffer(256 * 1024);
    bool ok = true;
    int saved = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {  // also a checksum mismatch at the end of the data
            ok = false;
            saved = EIO;
            break;
        }
        const auto size = static_cast<std::uint64_t>(n);
        if (size > budget.left) {
            budget.exceeded = true;
            ok = false;
            saved = EFBIG;
            break;
        }
        budget.left -= size;
        if (fd >= 0 && !WriteAll(fd, buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            saved = errno;
            break;
        }
    }
    if (zip_fclose(entry) != 0 && ok) {
        ok = false;
        saved = EIO;
    }
    if (!ok) errno = saved;
    return ok;
}

// Writes entry index as name in the folder at, replacing a file (or link) of that name rather
// than writing through it.
bool ExtractFileAt(zip_t* archive, zip_uint64_t index, int at, const std::string& name,
                   const EntryInfo& info, Budget& budget) {
    if (!ClearFileSlotAt(at, name.c_str())) return false;
    const int fd =
        ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = ReadEntry(archive, index, fd, budget);
    int saved = errno;
    if (ok && info.hasMode && ::fchmod(fd, SafeMode(info.mode)) != 0) {
        ok = false;
        saved = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlinkat(at, name.c_str(), 0);
        errno = saved;
    }
    return ok;
}

// The expanded size a package may reach: the setting "update.max_unpacked_mb" in MiB.
std::uint64_t UnpackedSizeSetting() {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    constexpr std::uint64_t kDefaultMiB = 4096;
    const std::string text = ketu::os::GetSetting("update.max_unpacked_mb", "");
    char* end = nullptr;
    const unsigned long long mib = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || end == text.c_str() || *end != '\0' || mib == 0 ||
        mib > UINT64_MAX / kMiB || text[0] == '-') {
        return kDefaultMiB * kMiB;
    }
    return mib * kMiB;
}

// The sizes the archive declares; an entry without a known size counts as 0 here (its real
// size is still counted while it is written).
std::uint64_t DeclaredSize(zip_t* archive) {
    std::uint64_t total = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_SIZE)) {
            total = st.size > UINT64_MAX - total ? UINT64_MAX : total + st.size;
        }
    }
    return total;
}

zip_t* OpenPackage(const std::string& package, int* error) {
    // The consistency checks catch a package cut short or with a damaged directory.
    return zip_open(package.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, error);
}

std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

namespace Installer {

bool UnZip(const std::string& dir, const std::string& package) {
    KETU_DEBUG_LOG("Installer::UnZip", 0, "unzip package %s to %s", package.c_str(), dir.c_str());

    int openError = 0;
    zip_t* archive = OpenPackage(package, &openError);
    if (!archive) {
        KETU_DEBUG_LOG("Installer::UnZip", 3, "OpenZip failed: %d", openError);
        return false;
    }

    // Everything below is written under this one held folder, never through a link.
    const int root = install_internal::OpenOwnFolderAt(AT_FDCWD, dir, 0777, nullptr);
    if (root < 0) {
        KETU_DEBUG_LOG("Installer::UnZip", 3, "CreateDirectory failed: %d", errno);
        zip_discard(archive);
        return false;
    }

    Budget budget;
    budget.left = UnpackedSizeSetting();
    struct statvfs fs {};
    if (::fstatvfs(root, &fs) == 0) {
        const std::uint64_t blocks = fs.f_bavail;
        const std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
        const std::uint64_t space = unit && blocks > UINT64_MAX / unit ? UINT64_MAX : blocks * unit;
        budget.left = std::min(budget.left, space);
    }
    const std::uint64_t limit = budget.left;
    const std::uint64_t declared = DeclaredSize(archive);
    bool ok = true;
    if (declared > limit) {
        KETU_DEBUG_LOG("Installer::UnZip", 3, "unzip size %llu passes the limit %llu",
                       static_cast<unsigned long long>(declared),
                       static_cast<unsigned long long>(limit));
        ok = false;
    }

    // Folder modes are applied once every file is in, so a read-only folder of the archive
    // doesn't stop its own content.
    std::vector<std::pair<std::string, mode_t>> folderModes;
    const zip_int64_t count = ok ? zip_get_num_entries(archive, 0) : 0;
    for (zip_int64_t i = 0; ok && i < count; ++i) {
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        // UTF-8 by the archive's own rules (the UTF-8 flag or name field, else CP437), and
        // written so whatever the locale: file names are bytes here.
        const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        if (!rawName) {
            KETU_DEBUG_LOG("Installer::UnZip", 3, "unzip item %lld has no name",
                           static_cast<long long>(i));
            ok = false;
            break;
        }
        // Packages made on Windows may separate folders with "\".
        std::string name = rawName;
        for (char& c : name) {
            if (c == '\\') c = '/';
        }
        const std::string target = JoinPath(dir, name);
        KETU_DEBUG_LOG("Installer::UnZip", 0, "unzip file %s", target.c_str());
        if (!IsSafeEntryName(name)) {
            KETU_DEBUG_LOG("Installer::UnZip", 3, "unzip file %s refused: it leaves the folder",
                           name.c_str());
            ok = false;
            break;
        }

        const EntryInfo info = ReadEntryInfo(archive, index, name);
        switch (info.kind) {
            case EntryKind::Folder: {
                const int fd = OpenFoldersInside(root, name, true);
                if (fd < 0) {
                    KETU_DEBUG_LOG("Installer::UnZip", 3, "create path failed. error_code = %d",
                                   errno);
                    ok = false;
                    break;
                }
                ::close(fd);
                KETU_DEBUG_LOG("Installer::UnZip", 0, "create folder success continue");
                if (info.hasMode) folderModes.emplace_back(name, info.mode);
                break;
            }
            case EntryKind::Link:
            case EntryKind::Special:
                // A link could point anywhere; later entries would be written through it.
                KETU_DEBUG_LOG("Installer::UnZip", 3, "unzip file %s refused: not a file or folder",
                               name.c_str());
                ok = false;
                break;
            case EntryKind::File: {
                const int parent = OpenFoldersInside(root, ParentOf(name), true);
                const bool written = parent >= 0 && ExtractFileAt(archive, index, parent,
                                                                  BaseNameOf(name), info, budget);
                if (parent >= 0) ::close(parent);
                if (budget.exceeded) {
                    KETU_DEBUG_LOG("Installer::UnZip", 3,
                                   "unzip file %s failed: the package expands past %llu bytes",
                                   target.c_str(), static_cast<unsigned long long>(limit));
                }
                if (!written) {
                    KETU_DEBUG_LOG("Installer::UnZip", 0, "unzip file %s failed", target.c_str());
                    ok = false;
                    break;
                }
                KETU_DEBUG_LOG("Installer::UnZip", 0, "unzip file success continue");
                break;
            }
        }
    }
    zip_discard(archive);

    for (auto it = folderModes.rbegin(); it != folderModes.rend(); ++it) {
        const int fd = OpenFoldersInside(root, it->first, false);
        if (fd < 0) continue;
        // The updater keeps the right to fill and remove its own folders.
        ::fchmod(fd, SafeMode(it->second) | S_IRWXU);
        ::close(fd);
    }
    ::close(root);

    KETU_DEBUG_LOG("Installer::UnZip", 0, "unzip over result: %s", ok ? "success" : "failed");
    return ok;
}

bool VerifyPackage(const std::string& package, std::string* problem) {
    int openError = 0;
    zip_t* archive = OpenPackage(package, &openError);
    if (!archive) {
        if (problem) *problem = "package is no complete ZIP file: " + ZipErrorText(openError);
        return false;
    }
    Budget budget;
    budget.left = UnpackedSizeSetting();
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    bool ok = true;
    for (zip_int64_t i = 0; ok && i < count; ++i) {
        if (!ReadEntry(archive, static_cast<zip_uint64_t>(i), -1, budget)) {
            const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
            if (problem) {
                *problem = std::string(budget.exceeded ? "package expands past the limit at "
                                                       : "package entry damaged: ") +
                           (name ? name : "?");
            }
            ok = false;
        }
    }
    zip_discard(archive);
    return ok;
}

}  // namespace Installer

}  // namespace ketuupdate
