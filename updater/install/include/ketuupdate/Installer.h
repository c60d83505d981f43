// Turns a downloaded update package (a ZIP file) into an installed update.
//
// "RECOMMEND" and "FORCE" start the package's own installer elevated; "background" stages a
// complete new copy of the application beside it (A + "-temp/"), marks the staging with a
// named mutex, and DoExitWork swaps the folders once the client has exited. Paths are narrow
// texts in the active code page; "/" separates them. Nothing here throws.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ketuupdate {

namespace Installer {

// Results of Install.
enum Result : int {
    kUnknownStrategy = 0,
    kNoExtension = 2,
    kUnzipFolderEmpty = 3,
    kNotSingleEntry = 4,
    kNotZip = 5,
    kUnzipFailed = 6,
    kInstallerStarted = 8,
    kNotInstallerProgram = 9,
    kStartRefused = 10,
    kStaged = 12,
    kClearTempFailed = 13,
    kCreateTempFailed = 14,
    kCopyAppFailed = 16,
    kCopyUnzipFailed = 17,
    kCopyFullFailed = 18,
    kLockFailed = 20,
};

// strategy: "RECOMMEND", "FORCE" or "background"; version names the staging lock.
int Install(const std::string& appPath, const std::string& package, const std::string& strategy,
            const std::string& version);

// Extracts the package into dir (created when missing; a link in its place is removed, and
// nothing is written through a link). An entry that is absolute, holds a ".." segment or is a
// symbolic link fails the extraction, as does a package that expands past the setting
// "update.max_unpacked_mb" (default 4096) or the free space of dir's file system. Entry names
// are written as UTF-8 whatever the locale. Files keep the permission bits the archive
// records, set-user-id and set-group-id bits excepted.
bool UnZip(const std::string& dir, const std::string& package);

// True when the package opens as a complete ZIP file and every entry reads to its end with a
// matching checksum, within the expanded-size setting; else false with *problem saying why.
bool VerifyPackage(const std::string& package, std::string* problem);

// Copies the entries of from into to (modes kept, links copied as links). A link where a
// folder of to belongs is replaced by a real folder; nothing is written through a link. The
// number of failures; -1 when to cannot be created; 0 when from cannot be listed.
int CopyFolder(const std::string& from, const std::string& to, bool recursive, bool breakAtOnce);

// Deletes the entries of dir (links are removed, never followed), and dir itself with
// recursive and removeSelf; with recursive, a link in place of dir is removed in either case.
// The number of failures; 0 when dir cannot be listed.
int DeleteFolder(const std::string& dir, bool recursive, bool removeSelf, bool breakAtOnce);

// Up to 5 renames, 1000 ms apart; then, with allowCopyDelete, copy and delete.
bool ReNameFolder(const std::string& from, const std::string& to, bool allowCopyDelete);

// Swaps A + "-temp/" into place of appPath, keeping the old version in A + "-backup/" until
// the new one is in place; a failed second rename moves the backup back. The swap is written
// to the swap journal first; a swap of appPath that was cut short (journaled, or the
// application missing beside its backup) is finished or undone before anything else.
bool DoExitWork(const std::string& appPath);

// The swap journal: $XDG_DATA_HOME/KetuUpdate/swap-journal (one line, the application folder
// being swapped; empty when no swap runs).
std::string SwapJournalPath();

// At start: finishes a swap the journal names (the staging moved in when it is still there,
// else the backup moved back), so the folder holds the complete old or the complete new
// version. True when there was one to recover.
bool RecoverInterruptedSwap();

// True while some process holds the staging lock of this version.
bool IsTempFolderLocked(const std::string& version);

}  // namespace Installer

// Name of the staging lock of a version: "Orbelle.lock." + version.
std::string TempFolderLockName(const std::string& version);

// Takes the staging lock for the rest of the process; false when it is held already
// (also by this process) or cannot be taken.
bool LockTempFolder(const std::string& version);

// One entry of a folder listing: type 1 for a folder, 0 for anything else; path = folder +
// "/" + name.
using FolderEntry = std::pair<int, std::string>;

// Appends the entries of dir (without "." and "..") to list; a folder comes before its own
// entries, which follow only when recursive. The size of the list, or -1 when dir cannot be
// listed.
int ListFirstDepth(const std::string& dir, std::vector<FolderEntry>& list, bool recursive);

// rename(2) that never replaces an existing target. False also for a path too long for the
// file system.
bool RenameByShell(const std::string& from, const std::string& to);

// Case-sensitive; false when suffix is longer than text.
bool EndsWith(const std::string& text, const std::string& suffix);

}  // namespace ketuupdate
