// ZIP extraction of an update package, over libzip.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "InstallerInternal.h"
#include "ketu/os/codepage.h"
#include "ketuupdate/DebugLog.h"
#include "ketuupdate/FileUtil.h"
#include "ketuupdate/Installer.h"

namespace ketuupdate {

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

// The entry's name in the active code page; false when it has no form there.
bool ToAnsiName(const std::string& utf8Name, std::string& out) {
    const std::string codePage = ketu::os::ActiveCodePage();
    if (codePage == "UTF-8" || codePage == "utf-8" || codePage == "UTF8") {
        out = utf8Name;
        return true;
    }
    std::wstring wide;
    if (!ketu::os::MultiByteToWide("UTF-8", utf8Name, wide, ketu::os::InvalidInput::Fail))
        return false;
    return ketu::os::WideToMultiByte(codePage, wide, out, ketu::os::InvalidInput::Fail);
}

// Creates the folders of relative (a "/"-separated path inside root) one by one. A step that is
// a link or not a folder fails, so nothing is ever created outside root.
bool MakeFoldersInside(const std::string& root, const std::string& relative) {
    std::string path = root;
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        path = JoinPath(path, part);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            continue;
        }
        if (errno != ENOENT) return false;
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string ParentOf(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// Writes entry index to target, replacing a file (or link) of that name rather than writing
// through it.
bool ExtractFile(zip_t* archive, zip_uint64_t index, const std::string& target,
                 const EntryInfo& info) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (::unlink(target.c_str()) != 0) return false;
    }
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry) {
        errno = EIO;
        return false;
    }
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int saved = errno;
        zip_fclose(entry);
        errno = saved;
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
        if (!WriteAll(fd, buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            saved = errno;
            break;
        }
    }
    if (zip_fclose(entry) != 0 && ok) {
        ok = false;
        saved = EIO;
    }
    if (ok && info.hasMode && ::fchmod(fd, SafeMode(info.mode)) != 0) {
        ok = false;
        saved = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(target.c_str());
        errno = saved;
    }
    return ok;
}

}  // namespace

namespace Installer {

bool UnZip(const std::string& dir, const std::string& package) {
    KETU_DEBUG_LOG("Installer::UnZip", 0, "unzip package %s to %s", package.c_str(), dir.c_str());

    int openError = 0;
    zip_t* archive = zip_open(package.c_str(), ZIP_RDONLY, &openError);
    if (!archive) {
        KETU_DEBUG_LOG("Installer::UnZip", 3, "OpenZip failed: %d", openError);
        return false;
    }

    if (!PathExists(dir) && ::mkdir(dir.c_str(), 0777) != 0) {
        KETU_DEBUG_LOG("Installer::UnZip", 3, "CreateDirectory failed: %d", errno);
        zip_discard(archive);
        return false;
    }

    // Folder modes are applied once every file is in, so a read-only folder of the archive
    // doesn't stop its own content.
    std::vector<std::pair<std::string, mode_t>> folderModes;
    bool ok = true;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; ok && i < count; ++i) {
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        if (!rawName) {
            KETU_DEBUG_LOG("Installer::UnZip", 3, "unzip item %lld has no name",
                           static_cast<long long>(i));
            ok = false;
            break;
        }
        // Packages made on Windows may separate folders with "\".
        std::string utf8Name = rawName;
        for (char& c : utf8Name) {
            if (c == '\\') c = '/';
        }
        std::string name;
        if (!ToAnsiName(utf8Name, name)) {
            KETU_DEBUG_LOG("Installer::UnZip", 3, "unzip file %s has no name in the code page",
                           rawName);
            ok = false;
            break;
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
            case EntryKind::Folder:
                if (PathExists(target)) {
                    KETU_DEBUG_LOG("Installer::UnZip", 0, "folder exist continue");
                } else if (!MakeFoldersInside(dir, name)) {
                    KETU_DEBUG_LOG("Installer::UnZip", 3, "create path failed. error_code = %d",
                                   errno);
                    ok = false;
                    break;
                } else {
                    KETU_DEBUG_LOG("Installer::UnZip", 0, "create folder success continue");
                }
                if (info.hasMode) folderModes.emplace_back(target, info.mode);
                break;
            case EntryKind::Link:
            case EntryKind::Special:
                // A link could point anywhere; later entries would be written through it.
                KETU_DEBUG_LOG("Installer::UnZip", 3, "unzip file %s refused: not a file or folder",
                               name.c_str());
                ok = false;
                break;
            case EntryKind::File:
                if (!MakeFoldersInside(dir, ParentOf(name)) ||
                    !ExtractFile(archive, index, target, info)) {
                    KETU_DEBUG_LOG("Installer::UnZip", 0, "unzip file %s failed", target.c_str());
                    ok = false;
                    break;
                }
                KETU_DEBUG_LOG("Installer::UnZip", 0, "unzip file success continue");
                break;
        }
    }
    zip_discard(archive);

    for (auto it = folderModes.rbegin(); it != folderModes.rend(); ++it) {
        // The updater keeps the right to fill and remove its own folders.
        ::chmod(it->first.c_str(), SafeMode(it->second) | S_IRWXU);
    }

    KETU_DEBUG_LOG("Installer::UnZip", 0, "unzip over result: %s", ok ? "success" : "failed");
    return ok;
}

}  // namespace Installer

}  // namespace ketuupdate
