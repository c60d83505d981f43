// Install strategies, the staging lock and the swap at exit.
#include "ketuupdate/Installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "InstallerInternal.h"
#include "SwapJournal.h"
#include "ketuupdate/DebugLog.h"
#include "ketuupdate/FileUtil.h"
#include "ketuupdate/ProcessUtil.h"

namespace ketuupdate {

namespace {

constexpr char kRecommend[] = "RECOMMEND";
constexpr char kForce[] = "FORCE";
constexpr char kBackground[] = "background";

// The application folder without one trailing separator.
std::string AppFolder(const std::string& appPath) {
    if (!appPath.empty() && appPath.back() == '/') return appPath.substr(0, appPath.size() - 1);
    return appPath;
}

// Callers treat a result above 0 as content that could not be removed.
int ClearFolder(const std::string& folder) {
    return Installer::DeleteFolder(folder, true, true, false);
}

// A package made on Windows records no Unix modes; its installer still has to be runnable.
void MakeOwnerExecutable(const std::string& path) {
    struct stat st {};
    // A mode that already lets the owner run the file is left untouched, as is anything but a
    // regular file. Failure is silent here: the start that follows reports it.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR)) return;
    // For example 0644 becomes 0744; set-user-id and similar bits are dropped by SafeMode on the
    // way.
    if (::chmod(path.c_str(), install_internal::SafeMode(st.st_mode) | S_IXUSR) == 0)
        KETU_DEBUG_LOG("Installer::Install", 0, "installer made executable: %s", path.c_str());
}

// The unzip folder stays in every outcome: the started installer runs from it.
int InstallFull(int count, const std::vector<FolderEntry>& list) {
    // The path is taken from list.front() below, so exactly one top-level entry is a precondition
    // and not just a packaging convention.
    if (count != 1) {
        KETU_DEBUG_LOG("Installer::Install", 3, "PackageNeedFull count error: %d", count);
        return Installer::kNotSingleEntry;
    }
    const std::string& installer = list.front().second;
    if (!EndsWith(installer, ".exe")) {
        KETU_DEBUG_LOG("Installer::Install", 3, "PackageNeedFull path: %s", installer.c_str());
        return Installer::kNotInstallerProgram;
    }
    MakeOwnerExecutable(installer);
    int error = 0;
    // The call returns without waiting for the installer, so kInstallerStarted says nothing about
    // how the installation ends. A program that can't be started and a refused elevation both end
    // in kStartRefused.
    if (install_internal::StartElevated(installer, &error)) {
        KETU_DEBUG_LOG("Installer::Install", 0, "FullSuccess");
        return Installer::kInstallerStarted;
    }
    KETU_DEBUG_LOG("Installer::Install", 0, "runas cancel");
    KETU_DEBUG_LOG("Installer::Install", 3, "start of %s failed: %d", installer.c_str(), error);
    return Installer::kStartRefused;
}

// Builds a complete copy of the new version beside the application, which itself is only read.
// DoExitWork later takes the mere existence of the "-temp" folder as its sign to swap, so the
// failure paths after a copy has begun must clear it, or a partial copy could go live.
int InstallBackground(const std::string& appPath, const std::string& unzip, int count,
                      const std::vector<FolderEntry>& list, const std::string& version) {
    KETU_DEBUG_LOG("Installer::Install", 0, "back ground begin");
    const std::string app = AppFolder(appPath);
    const std::string temp = app + "-temp/";
    KETU_DEBUG_LOG("Installer::Install", 0, "temp folder: %s", temp.c_str());

    // A link where the staging folder belongs would take the copy elsewhere.
    install_internal::RemoveLinkInPlace(temp);
    // Leftovers of an earlier staging must go first, since files in them that the new version
    // lacks would otherwise end up in the application.
    if (PathExists(temp)) {
        KETU_DEBUG_LOG("Installer::Install", 0, "clear old temp folder, true false false");
        const int left = Installer::DeleteFolder(temp, true, false, false);
        if (left >= 1) {
            KETU_DEBUG_LOG("Installer::Install", 3, "clear old temp path failed count: %d", left);
            ClearFolder(unzip);
            return Installer::kClearTempFailed;
        }
        KETU_DEBUG_LOG("Installer::Install", 0, "clear temp folder success");
    } else {
        KETU_DEBUG_LOG("Installer::Install", 0, "create temp folder");
        if (::mkdir(temp.c_str(), 0755) != 0) {
            KETU_DEBUG_LOG("Installer::Install", 3, "CreateDirectoryA temp folder failed: %d",
                           errno);
            ClearFolder(unzip);
            return Installer::kCreateTempFailed;
        }
        KETU_DEBUG_LOG("Installer::Install", 0, "create temp folder success");
    }

    // A single top-level entry marked 1 is taken as the whole application: its content alone
    // becomes the staging and nothing is carried over from the installed version. Any other shape,
    // say three top-level entries, is a partial package laid over a copy of the application.
    const bool completePackage = count == 1 && list.front().first == 1;
    if (completePackage) {
        KETU_DEBUG_LOG("Installer::Install", 0, "full background begin");
        KETU_DEBUG_LOG("Installer::Install", 0,
                       "begin copy unzip to temp, if fail break right now");
        const int failed = Installer::CopyFolder(list.front().second, temp, true, true);
        if (failed != 0) {
            KETU_DEBUG_LOG("Installer::Install", 3, "copy unzip to temp failed: %d", failed);
            KETU_DEBUG_LOG("Installer::Install", 3, "clear unzip result: %d", ClearFolder(unzip));
            KETU_DEBUG_LOG("Installer::Install", 3, "clear temp result: %d", ClearFolder(temp));
            return Installer::kCopyFullFailed;
        }
    } else {
        KETU_DEBUG_LOG("Installer::Install", 0, "begin copy app to temp, if fail break right now");
        // The installed version goes in first and the package second. In the other order, old
        // files would be copied onto the new ones.
        int failed = Installer::CopyFolder(app, temp, true, true);
        if (failed != 0) {
            KETU_DEBUG_LOG("Installer::Install", 3, "copy app to temp failed: %d", failed);
            KETU_DEBUG_LOG("Installer::Install", 3, "clear temp result: %d", ClearFolder(temp));
            ClearFolder(unzip);
            return Installer::kCopyAppFailed;
        }
        KETU_DEBUG_LOG("Installer::Install", 0,
                       "begin copy unzip to temp, if fail break right now");
        failed = Installer::CopyFolder(unzip, temp, true, true);
        if (failed != 0) {
            KETU_DEBUG_LOG("Installer::Install", 3, "copy unzip to temp failed: %d", failed);
            KETU_DEBUG_LOG("Installer::Install", 3, "clear unzip result: %d", ClearFolder(unzip));
            KETU_DEBUG_LOG("Installer::Install", 3, "clear temp result: %d", ClearFolder(temp));
            return Installer::kCopyUnzipFailed;
        }
    }

    // The deletion sits in the log call's argument, so removing this line as mere logging would
    // remove the cleanup too. By now the staging holds all that is needed from the unzip folder.
    KETU_DEBUG_LOG("Installer::Install", 0, "clear unzip result: %d", ClearFolder(unzip));

    // The lock is taken last, after the copies have succeeded, so it isn't requested for a
    // half-filled staging. Without it the staging is thrown away again.
    if (LockTempFolder(version)) {
        KETU_DEBUG_LOG("Installer::Install", 0, "LockTempFolder success %s", version.c_str());
        return Installer::kStaged;
    }
    KETU_DEBUG_LOG("Installer::Install", 3, "LockTempFolder failed %s", version.c_str());
    KETU_DEBUG_LOG("Installer::Install", 3, "clear temp result: %d", ClearFolder(temp));
    return Installer::kLockFailed;
}

}  // namespace

// Taking the lock and asking for it must build the same name, so both go through here. The version
// is part of it: "2.1" gives a name ending in ".lock.2.1", and a staging of "2.2" doesn't collide
// with it.
std::string TempFolderLockName(const std::string& version) {
    return "Orbelle.lock." + version;
}

bool LockTempFolder(const std::string& version) {
    return NamedMutexGuard(TempFolderLockName(version), true);
}

namespace Installer {

bool IsTempFolderLocked(const std::string& version) {
    // Open mode answers true when nobody holds the name.
    return !NamedMutexGuard(TempFolderLockName(version), false);
}

// Unpacks the package beside itself and hands the result to the chosen strategy. The result is a
// code, where kStaged means only that the new version is waiting: the application is not replaced
// until DoExitWork runs.
int Install(const std::string& appPath, const std::string& package, const std::string& strategy,
            const std::string& version) {
    KETU_DEBUG_LOG("Installer::Install", 0,
                   "install begin strategy: %s version: %s, path: %s, package: %s",
                   strategy.c_str(), version.c_str(), appPath.c_str(), package.c_str());

    // The last dot splits the path: "/tmp/pkg-1.2.zip" unpacks to "/tmp/pkg-1.2". A dot in a
    // folder name counts too, so "/a.b/pkg" passes this test and fails the next one with kNotZip.
    const size_t dot = package.rfind('.');
    if (dot == std::string::npos) {
        KETU_DEBUG_LOG("Installer::Install", 3, "package path find '.' failed");
        return kNoExtension;
    }
    // The comparison is case-sensitive: "pkg.ZIP" is refused.
    if (package.compare(dot + 1, std::string::npos, "zip") != 0) {
        KETU_DEBUG_LOG("Installer::Install", 3, "package must be .zip file");
        return kNotZip;
    }

    const std::string unzip = package.substr(0, dot);
    KETU_DEBUG_LOG("Installer::Install", 0, "begin unzip to %s", unzip.c_str());
    if (!UnZip(unzip, package)) {
        KETU_DEBUG_LOG("Installer::Install", 3, "unzip file error, DeleteFolder unzip");
        // UnZip stops at the first bad entry and leaves what it wrote before, so the partial
        // folder is removed here.
        const int left = ClearFolder(unzip);
        KETU_DEBUG_LOG("Installer::Install", 3, "DeleteFolder unzip result: %d", left);
        return kUnzipFailed;
    }

    KETU_DEBUG_LOG("Installer::Install", 0, "unzip success");
    std::vector<FolderEntry> list;
    const int count = ListFirstDepth(unzip, list, false);
    if (count < 1) {
        KETU_DEBUG_LOG("Installer::Install", 3, "unzip folder empty");
        ClearFolder(unzip);
        return kUnzipFolderEmpty;
    }
    KETU_DEBUG_LOG("Installer::Install", 0, "unzip folder first depth files count: %d", count);

    // Both strategies run the same installer program; the difference between them plays no part
    // here.
    if (strategy == kRecommend || strategy == kForce) return InstallFull(count, list);
    if (strategy == kBackground) return InstallBackground(appPath, unzip, count, list, version);

    KETU_DEBUG_LOG("Installer::Install", 3, "not support startegy: %s", strategy.c_str());
    return kUnknownStrategy;
}

// Puts the staged version in the application's place by two renames, application to backup and
// staging to application, with the journal naming the folder meanwhile. True means that the new
// version is in place, through this swap or an earlier one finished now. The journal's lock is
// held until return, so a second updater can't recover a swap that is still running.
bool DoExitWork(const std::string& appPath) {
    using install_internal::SwapState;
    using install_internal::SwapStep;
    KETU_DEBUG_LOG("Installer::DoExitWork", 0, "do exit work begin at path: %s", appPath.c_str());
    const std::string app = AppFolder(appPath);
    install_internal::SwapJournal journal(SwapJournalPath());
    // Without a journal (no data folder) the swap still runs; a cut only shows as a missing
    // application beside its backup then.
    const bool journaled = journal.Lock(true);
    if (!journaled) {
        KETU_DEBUG_LOG("Installer::DoExitWork", 3, "swap journal unavailable");
    }
    // A missing application is reason enough to try recovery, even when the journal can't be read
    // or names another folder.
    if ((journaled && journal.Read() == app) || !PathExists(appPath)) {
        const SwapState state = install_internal::RecoverSwap(app);
        KETU_DEBUG_LOG("Installer::DoExitWork", 0, "earlier swap recovered: %d",
                       static_cast<int>(state));
        if (journaled && state != SwapState::kUnclear) {
            journal.Clear();
        }
        // Finishing the earlier swap has already put its staging in place, so there is nothing
        // left to swap. After kNotStarted, kRolledBack or kUnclear the application exists and the
        // checks below decide whether a fresh swap is possible.
        if (state == SwapState::kCompleted) {
            return true;
        }
    }
    if (!PathExists(appPath)) {
        KETU_DEBUG_LOG("Installer::DoExitWork", 3, "do exit work failed, app path not exist: %s",
                       appPath.c_str());
        return false;
    }
    const std::string appFolder = app + "/";
    const std::string temp = app + "-temp/";
    if (!PathExists(temp)) {
        KETU_DEBUG_LOG("Installer::DoExitWork", 3, "do exit work failed, temp folder not exist");
        return false;
    }
    KETU_DEBUG_LOG("Installer::DoExitWork", 0, "temp folder exist continue");

    const std::string backup = app + "-backup/";
    // An old backup has to be gone before the journal is written. RecoverSwap judges by which
    // folders exist, and a stale backup beside the application would look like part of this swap.
    if (PathExists(backup)) {
        const int left = ClearFolder(backup);
        KETU_DEBUG_LOG("Installer::DoExitWork", 0, "clear back folder result: %d", left);
        if (left > 0) {
            KETU_DEBUG_LOG("Installer::DoExitWork", 3,
                           "do exit work failed, clear back folder failed");
            KETU_DEBUG_LOG("Installer::DoExitWork", 3, "clear temp folder result: %d",
                           ClearFolder(temp));
            return false;
        }
    }

    // From here on a kill leaves a state the journal names: RecoverSwap finishes it.
    if (journaled && !journal.Write(app)) {
        KETU_DEBUG_LOG("Installer::DoExitWork", 3, "do exit work failed, swap journal write");
        return false;
    }
    SwapStep("journal");
    KETU_DEBUG_LOG("Installer::DoExitWork", 0, "rename app to back");
    // If this rename fails, the application is still in its place and no recovery is needed, so
    // the record is cleared. The staging is dropped as well, and the update has to be staged anew.
    if (!ReNameFolder(appFolder, backup, false)) {
        KETU_DEBUG_LOG("Installer::DoExitWork", 3,
                       "do exit work failed, rename path to back failed");
        KETU_DEBUG_LOG("Installer::DoExitWork", 3, "clear temp folder result: %d",
                       ClearFolder(temp));
        journal.Clear();
        return false;
    }
    SwapStep("backup");

    KETU_DEBUG_LOG("Installer::DoExitWork", 0, "back folder success, temp to app begin");
    // At this point no application folder exists, so a failure brings the backup back at once. If
    // that fails too, the record stays, leaving the next recovery to try again.
    if (!ReNameFolder(temp, appFolder, false)) {
        const bool recovered = ReNameFolder(backup, appFolder, false);
        KETU_DEBUG_LOG("Installer::DoExitWork", 3, "recover back to app path result: %d",
                       recovered ? 1 : 0);
        if (recovered) {
            journal.Clear();
        }
        return false;
    }
    SwapStep("app");

    KETU_DEBUG_LOG("Installer::DoExitWork", 0, "install success");
    // Leftovers here don't fail the update, because the new version is already in place; the next
    // swap clears the backup before it starts.
    KETU_DEBUG_LOG("Installer::DoExitWork", 0, "clear back folder result: %d", ClearFolder(backup));
    SwapStep("cleared");
    // The record goes last. A kill while the backup is being cleared then still leads RecoverSwap
    // to finish the clearing.
    journal.Clear();
    KETU_DEBUG_LOG("Installer::DoExitWork", 0, "do exit work success");
    return true;
}

}  // namespace Installer

}  // namespace ketuupdate
