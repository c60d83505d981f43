/*
 * Connects the program's two modes to the crash library. In worker mode StartCrashReporting
 * registers the crash client directly when a server is alive; otherwise a detached thread spawns
 * the twin, polls for its server and registers afterwards. In crash-handler mode
 * RunCrashHandlerMode starts the server, blocks on the watchdog's stop event and then takes the
 * server down. Both modes get their folder from EnsureCrashFolder.
 */
#include "CrashHooks.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "ketu/os/codepage.h"
#include "ketu/os/module.h"
#include "ketu/os/process.h"
#include "ketuupdate/DebugLog.h"
#include "ketuupdate/FileUtil.h"
#include "ketuupdate/crash/CrashReporter.h"

namespace ketuupdate {

namespace {

constexpr int kServerWaitRounds = 30;
constexpr auto kServerWaitStep = std::chrono::milliseconds(100);

}  // namespace

std::string EnsureCrashFolder() {
    const std::string folder = CrashFilesFolder() + "crash";
    MakeSureDirectoryPathExists(folder);
    return folder;
}

void SetupCrashClient(const std::wstring& version, const std::wstring& mid) {
    const std::wstring folder = ketu::os::AnsiToWide(EnsureCrashFolder());
    const CrashInfoMap info = {
        {L"ptype", L"updater"},
        {L"mid", mid},
        {L"product", L"OrbelleUpdate"},
        {L"version", version},
    };
    RegisterCrashHandler(folder, info);
}

void StartCrashHandlerProcess(CrashHandlerArgs args) {
    const std::string program = ketu::os::ModulePath();
    std::vector<std::string> argv = {program, "--dump=" + args.uploadUrl};
    if (args.debug) argv.push_back("--debug=true");
    argv.push_back("--ptype=crash-handler");

    pid_t child = 0;
    // ENOENT covers an empty program path, so the one error branch below serves that case and a
    // failed spawn alike. Either way the thread ends without registering a client.
    const int rc = program.empty() ? ENOENT : ketu::os::SpawnDetached(argv, &child);
    if (rc != 0) {
        KETU_DEBUG_LOG("StartCrashHandlerProcess", DebugLog::kError,
                       "start crash handler process failed: %s", std::strerror(rc));
        return;
    }
    KETU_DEBUG_LOG("StartCrashHandlerProcess", DebugLog::kDetail, "crash handler process %d",
                   static_cast<int>(child));

    for (int round = 0; round < kServerWaitRounds && !IsCrashServerRunning(); ++round)
        std::this_thread::sleep_for(kServerWaitStep);
    SetupCrashClient(ketu::os::Utf8ToWide(args.version), ketu::os::Utf8ToWide(args.mid));

    // The twin is never waited for by the worker's main thread, but while the worker lives it
    // is reaped here, so it leaves no zombie behind.
    int status = 0;
    // Blocks this detached thread until the twin ends. A signal may interrupt the wait with EINTR,
    // which starts it again; any other error ends it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void StartCrashReporting(const CrashHandlerArgs& args) {
    try {
        // The crash client's own prints follow the debug switch like the rest of the log.
        EnableDebugPrint(args.debug);
        if (IsCrashServerRunning()) {
            SetupCrashClient(ketu::os::Utf8ToWide(args.version), ketu::os::Utf8ToWide(args.mid));
        } else {
            // std::thread copies args into the new thread, so the caller's object may go away
            // meanwhile. Its constructor throws when no thread can be created, which the catch
            // below turns into a log line.
            std::thread(StartCrashHandlerProcess, args).detach();
        }
    } catch (const std::exception&) {
        KETU_DEBUG_LOG("StartCrashReporting", DebugLog::kError, "create crash reporter failed");
    }
}

int RunCrashHandlerMode(const CrashHandlerArgs& args) {
    const std::wstring folder = ketu::os::AnsiToWide(EnsureCrashFolder());
    const std::wstring uploadUrl = ketu::os::Utf8ToWide(args.uploadUrl);
    EnableDebugPrint(args.debug);

    // Only negative results end the mode; 1, a server already running in this process, counts as
    // started.
    if (StartCrashServer(folder, uploadUrl) < 0) {
        KETU_DEBUG_LOG("RunCrashHandlerMode", DebugLog::kError,
                       "create crash reporter server failed");
        return -1;
    }
    std::shared_ptr<ketu::os::Event> stop;
    StartHeartBeat(&stop);
    // The event stays null when StartHeartBeat started no watchdog. Nothing could ever end the
    // wait then, so the server is taken down at once.
    if (stop) {
        KETU_DEBUG_LOG("RunCrashHandlerMode", DebugLog::kError,
                       "create crash reporter server success");
        stop->Wait(INFINITE);
    }
    StopCrashServer();
    ClearUpCrashServer();
    return 0;
}

}  // namespace ketuupdate
