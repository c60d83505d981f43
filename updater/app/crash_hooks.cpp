/*
 * Provides crash hooks that create the dump folder and log that crash reporting is absent:
 * StartCrashReporting then lets its caller carry on, while RunCrashHandlerMode returns -1.
 */
#include "crash_hooks.h"

#include "ketuupdate/DebugLog.h"
#include "ketuupdate/FileUtil.h"

namespace ketuupdate {

std::string EnsureCrashFolder() {
    // The two parts are joined without a separator, so "crash" becomes a subfolder only if
    // GetExeDir's text ends with a slash.
    const std::string folder = GetExeDir() + "crash";
    MakeSureDirectoryPathExists(folder);
    return folder;
}

void StartCrashReporting(const CrashHandlerArgs& args) {
    (void)args;
    EnsureCrashFolder();
    // The upload URL is not logged: it may carry a key.
    KETU_DEBUG_LOG("StartCrashReporting", DebugLog::kNotable,
                   "crash reporting is not part of this build; --dump ignored");
}

int RunCrashHandlerMode(const CrashHandlerArgs& args) {
    (void)args;
    EnsureCrashFolder();
    KETU_DEBUG_LOG("RunCrashHandlerMode", DebugLog::kError,
                   "create crash reporter server failed: crash-handler mode is not part of this "
                   "build");
    return -1;
}

}  // namespace ketuupdate
