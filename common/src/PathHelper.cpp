/*
 * Builds paths relative to the running program's folder, lists folders and deletes folder trees.
 * Names are joined by CombinePath, which resolves dot segments by text alone, and the result is
 * then checked against the file system. The wide overloads do their joining in wide text but
 * convert to the active code page for the system calls. Listings and deletion both run on
 * FolderWalk, yet treat links differently: listings look through them, deletion does not. Lookups
 * return 1 or 0 and write their output argument only on success.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "PwCommon/FileHelper.h"
#include "ketu/os/codepage.h"
#include "ketu/os/module.h"
#include "ketu/os/special_folders.h"

namespace ZRPW {
namespace {

template <typename S>
bool IsDotSegment(const S& segment) {
    using C = typename S::value_type;
    // S(1, C('.')) is a string of one dot and S(2, C('.')) one of two, which lets the same test
    // serve narrow and wide text.
    return segment == S(1, C('.')) || segment == S(2, C('.'));
}

// Resolves "." and ".." segments by text, as PathCombine does. A path without such segments
// comes back as it was (doubled separators included).
template <typename S>
S Canonicalize(const S& path) {
    using C = typename S::value_type;
    const C slash = C('/');
    std::vector<S> segments;
    bool hasDots = false;
    // Running up to and including path.size() gives the text behind the last slash its turn; start
    // then becomes size + 1 and ends the loop.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(slash, start);
        if (end == S::npos) end = path.size();
        S segment = path.substr(start, end - start);
        if (IsDotSegment(segment)) hasDots = true;
        // Empty segments come from leading, trailing or doubled slashes. Dropping them loses the
        // outer slashes, which are therefore read from the path itself further down. The move must
        // stay behind the dot test, as it empties segment.
        if (!segment.empty()) segments.push_back(std::move(segment));
        start = end + 1;
    }
    if (!hasDots) return path;

    const bool absolute = !path.empty() && path.front() == slash;
    const bool trailing = path.size() > 1 && path.back() == slash;
    // Traced: "/a/b/../c/" keeps a, b, drops b at "..", adds c and ends as "/a/c/". "a/../.."
    // first drops a and then keeps the second "..", so the result is "..".
    std::vector<S> kept;
    for (const S& segment : segments) {
        if (segment == S(1, C('.'))) continue;
        if (segment == S(2, C('.'))) {
            // A kept ".." must not be cancelled by the next one: "../.." means two levels up. In
            // an absolute path a ".." at the root is dropped, so "/.." gives "/".
            if (!kept.empty() && kept.back() != S(2, C('.'))) {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(segment);  // a relative path may climb above its start
            }
            continue;
        }
        kept.push_back(segment);
    }
    S result = absolute ? S(1, slash) : S();
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) result += slash;
        result += kept[i];
    }
    // Without the test for kept segments "/a/../" would end as "//".
    if (trailing && !kept.empty()) result += slash;
    // A relative path that cancels itself out, such as "a/..", becomes "." because an empty result
    // stands for failure in CombinePath.
    if (result.empty()) result = S(1, C('.'));
    return result;
}

// PathCombine on "/": an absolute second part stands alone; the result must fit MAX_PATH.
template <typename S>
S CombinePath(const S& first, const S& second) {
    using C = typename S::value_type;
    const C slash = C('/');
    S joined;
    if (second.empty()) {
        joined = first;
    } else if (first.empty() || second.front() == slash) {
        joined = second;
    } else {
        joined = first;
        if (joined.back() != slash) joined += slash;
        joined += second;
    }
    if (joined.empty()) return S();
    S result = Canonicalize(joined);
    // Using >= leaves room for a terminating NUL within MAX_PATH. The size counts characters of S:
    // bytes in narrow text, wide characters in wide text.
    if (result.size() >= MAX_PATH) return S();
    return result;
}

// Fails on bytes that are invalid in the code page instead of replacing them, since a replaced
// character would name a different file.
bool ToWide(const std::string& in, std::wstring& out) {
    return ketu::os::MultiByteToWide(ketu::os::ActiveCodePage(), in, out,
                                     ketu::os::InvalidInput::Fail);
}

bool ToNarrow(const std::wstring& in, std::string& out) {
    return ketu::os::WideToMultiByte(ketu::os::ActiveCodePage(), in, out,
                                     ketu::os::InvalidInput::Fail);
}

// Joins the program folder and a name, in wide text.
bool ExeDirJoinedWide(const std::wstring& name, std::wstring& joined, std::string& narrow) {
    std::wstring dir;
    const std::string exeDir = CPathHelper::GetExeDir();
    // The program folder is known as narrow text, so it is widened first and the joined path is
    // narrowed again for the file system calls. Any step that fails makes the whole lookup fail.
    if (exeDir.empty() || !ToWide(exeDir, dir)) return false;
    joined = CPathHelper::GetCombinPath(dir, name);
    return !joined.empty() && ToNarrow(joined, narrow);
}

// Creates one level only; the parent must exist. An existing path also counts as failure, so
// callers test for existence first.
bool MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

// Listings see a link by what it points to, as the system's own listing reports a link to a
// folder with the folder attribute. (Deletion never follows links; see RemoveEntries.)
bool ListsAsFolder(const std::string& folder, const ketu::os::FindData& entry) {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return true;
    return ketu::os::IsFolder(folder + "/" + entry.cFileName);
}

bool IsDotName(const std::string& name) {
    return name == "." || name == "..";
}

// Deletes the files of a tree, and its folders too when removeFolders is set. A link is
// removed as a link: the walk never enters a folder through one, which could lie outside the
// tree. Returns false when the folder can't be walked.
bool RemoveEntries(const std::string& folder, bool removeFolders) {
    ketu::os::FolderWalk walk(folder);
    if (!walk.IsOpen()) return false;
    ketu::os::FindData entry;
    while (walk.Next(entry)) {
        // Without this skip the walk would descend into the folder itself again and into its
        // parent.
        if (IsDotName(entry.cFileName)) continue;
        const std::string child = folder + "/" + entry.cFileName;
        // FolderWalk reports links (also links to folders) as plain entries.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The recursive call stands first in the condition so that files in subfolders are
            // deleted even when the folders are to stay. rmdir comes after it because it removes
            // only empty folders.
            if (RemoveEntries(child, removeFolders) && removeFolders) ::rmdir(child.c_str());
        } else {
            ::unlink(child.c_str());  // a single failure does not stop the walk
        }
    }
    // True means the walk took place, not that every entry is gone.
    return true;
}

}  // namespace

CPathHelper::CPathHelper() = default;

CPathHelper::~CPathHelper() = default;

CPathHelper& CPathHelper::operator=(const CPathHelper&) = default;

std::string CPathHelper::GetExePath() {
    return ketu::os::ModulePath();
}

std::string CPathHelper::GetExeDir() {
    const std::string path = GetExePath();
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos) return std::string();
    // "/usr/bin/app" gives "/usr/bin". For "/app" the slash is at 0, and cutting there would leave
    // an empty string, so the root is returned explicitly.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string CPathHelper::GetCombinPath(std::string first, std::string second) {
    return CombinePath(first, second);
}

std::wstring CPathHelper::GetCombinPath(std::wstring first, std::wstring second) {
    return CombinePath(first, second);
}

// Text without a slash comes back whole; a path that ends in a slash gives an empty name.
std::string CPathHelper::GetFileNameByPath(std::string path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int CPathHelper::GetFilePathFromFileDir(const std::string& name, std::string& out) {
    const std::string exeDir = GetExeDir();
    if (exeDir.empty()) return 0;
    // A name that starts with a slash replaces the program folder instead of being joined to it.
    const std::string path = GetCombinPath(exeDir, name);
    if (path.empty() || !ketu::os::PathExists(path)) return 0;
    out = path;
    return 1;
}

int CPathHelper::GetFilePathFromFileDir(const std::wstring& name, std::wstring& out) {
    std::wstring path;
    std::string narrow;
    if (!ExeDirJoinedWide(name, path, narrow) || !ketu::os::PathExists(narrow)) return 0;
    out = path;
    return 1;
}

int CPathHelper::GetFolderPathFromCurrentExePath(const std::string& name, std::string& out,
                                                 bool create) {
    const std::string exeDir = GetExeDir();
    if (exeDir.empty()) return 0;
    const std::string path = GetCombinPath(exeDir, name);
    if (path.empty()) return 0;
    // The order of the tests matters: MakeFolder is reached only when the path does not exist and
    // create is set.
    if (!ketu::os::PathExists(path) && (!create || !MakeFolder(path))) return 0;
    out = path;
    return 1;
}

int CPathHelper::GetFolderPathFromCurrentExePath(const std::wstring& name, std::wstring& out,
                                                 bool create) {
    std::wstring path;
    std::string narrow;
    if (!ExeDirJoinedWide(name, path, narrow)) return 0;
    if (!ketu::os::PathExists(narrow) && (!create || !MakeFolder(narrow))) return 0;
    out = path;
    return 1;
}

std::wstring CPathHelper::GetSpecialFolderDirW(unsigned csidl) {
    // There are no short 8.3 names here: the folder's own path is the answer.
    const std::string folder = ketu::os::SpecialFolder(csidl);
    std::wstring wide;
    if (folder.empty() || !ToWide(folder, wide)) return std::wstring();
    return wide;
}

std::string CPathHelper::GetSystemDeskPath() {
    // No drive letters: the system lives on the root file system.
    return ketu::os::IsFolder("/") ? std::string("/") : std::string();
}

std::vector<std::string> CPathHelper::GetLocalDirList(std::string folder) {
    std::vector<std::string> entries;
    if (!ketu::os::PathExists(folder)) return entries;
    ketu::os::FolderWalk walk(folder);
    ketu::os::FindData entry;
    while (walk.Next(entry)) {
        if (IsDot(entry)) continue;
        // Files and folders are both listed. The lists join with two slashes and the maps with
        // one; the file system treats them alike, but a comparison of the two strings does not.
        entries.push_back(folder + "//" + entry.cFileName);
    }
    return entries;
}

std::map<std::string, std::string> CPathHelper::GetLocalDirMap(std::string folder) {
    std::map<std::string, std::string> folders;
    if (!ketu::os::PathExists(folder)) return folders;
    ketu::os::FolderWalk walk(folder);
    ketu::os::FindData entry;
    while (walk.Next(entry)) {
        if (IsDot(entry) || !ListsAsFolder(folder, entry)) continue;
        folders.emplace(entry.cFileName, folder + "/" + entry.cFileName);
    }
    return folders;
}

std::vector<std::string> CPathHelper::GetLocalFileList(std::string folder, std::string filter) {
    std::vector<std::string> files;
    if (!ketu::os::PathExists(folder)) return files;
    ketu::os::FolderWalk walk(folder);
    ketu::os::FindData entry;
    while (walk.Next(entry)) {
        if (IsDot(entry) || ListsAsFolder(folder, entry)) continue;
        // The filter is a plain piece of text that may occur anywhere in the name, without
        // wildcards: ".txt" also accepts "a.txt.bak". An empty filter accepts every name.
        if (entry.cFileName.find(filter) == std::string::npos) continue;
        files.push_back(folder + "//" + entry.cFileName);
    }
    return files;
}

std::map<std::string, std::string> CPathHelper::GetLocalFileMap(std::string folder,
                                                                std::string filter) {
    std::map<std::string, std::string> files;
    if (!ketu::os::PathExists(folder)) return files;
    ketu::os::FolderWalk walk(folder);
    ketu::os::FindData entry;
    while (walk.Next(entry)) {
        if (IsDot(entry) || ListsAsFolder(folder, entry)) continue;
        if (entry.cFileName.find(filter) == std::string::npos) continue;
        files.emplace(entry.cFileName, folder + "/" + entry.cFileName);
    }
    return files;
}

int CPathHelper::DeleteDirectory(std::string folder) {
    if (!RemoveEntries(folder, true)) return 0;
    // If an entry could not be deleted, the folder is not empty and rmdir fails, which is how such
    // a failure reaches the caller.
    return ::rmdir(folder.c_str()) == 0 ? 1 : 0;
}

// Works through subfolders as well, but leaves the folders themselves standing.
int CPathHelper::DeleteFilesFromDirectory(std::string folder) {
    return RemoveEntries(folder, false) ? 1 : 0;
}

int CPathHelper::IsDirectory(const ketu::os::FindData& entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int CPathHelper::IsDot(const ketu::os::FindData& entry) {
    return IsDirectory(entry) && IsDotName(entry.cFileName) ? 1 : 0;
}

}  // namespace ZRPW
