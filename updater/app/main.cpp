// KetuUpdate: the updater (worker mode) and crash handler (crash-handler mode) of the client.
//
//   KetuUpdate --app=<kind> --identity=<queue prefix> --pid=<client pid> --mid=<machine id>
//              --version=<client version> --sensors=<analytics URL> [--debug=true] [--dump=<URL>]
//   KetuUpdate --ptype=crash-handler [--dump=<URL>] [--debug=true]
#include <unistd.h>

#include <string>

#include "CrashHooks.h"
#include "ketuupdate/AnalyticsReporter.h"
#include "ketuupdate/DebugLog.h"
#include "ketuupdate/FileUtil.h"
#include "ketuupdate/Installer.h"
#include "ketuupdate/app/CommandLine.h"
#include "ketuupdate/worker/UpdateWorker.h"
#include "ketuupdate/worker/WorkerServices.h"

namespace {

using namespace ketuupdate;

int RunWorkerMode(const CommandLineMap& args, const std::string& commandLine, bool debug) {
    CrashHandlerArgs crash;
    crash.debug = debug;
    crash.uploadUrl = CommandLineValue(args, "dump");
    crash.version = CommandLineValue(args, "version");
    crash.mid = CommandLineValue(args, "mid");
    if (!crash.uploadUrl.empty()) {
        StartCrashReporting(crash);
    }

    WorkerParams params;
    params.clientPid = LeadingNumber(CommandLineValue(args, "pid"));
    params.app = CommandLineValue(args, "app");
    params.identity = CommandLineValue(args, "identity");
    params.mid = CommandLineValue(args, "mid");
    params.version = CommandLineValue(args, "version");
    params.sensorsUrl = CommandLineValue(args, "sensors");
    params.debug = debug;

    KETU_DEBUG_LOG("wWinMain", DebugLog::kDetail, "%s", RedactSecrets(commandLine).c_str());

    // A swap of the application folder that a kill cut short is finished (or undone) before
    // anything else: the folder must hold one complete version.
    Installer::RecoverInterruptedSwap();

    {
        UpdateWorker worker(MakeDefaultWorkerServices());
        if (worker.InitInstance(params)) {
            worker.RunLoop();
            worker.DoExitWork();
        } else {
            KETU_DEBUG_LOG("wWinMain", DebugLog::kError, "InitInstance Failed Exit!");
        }
        // Also after a failed start: its events say why this updater did not serve.
        AnalyticsReporter::Uninit();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string commandLine = JoinArguments(argc, argv);
    CommandLineMap args;
    ParseCommandLine(commandLine, &args);
    const std::string ptype = CommandLineValue(args, "ptype");
    const bool debug = CommandLineValue(args, "debug") == "true";

    // Relative files ("accountinfo", the crash reporter's settings) resolve in the program's
    // folder.
    const std::string exeDir = GetExeDir();
    if (!exeDir.empty() && chdir(exeDir.c_str()) != 0) {
        // Stay where we are; the log says nothing yet (no Setup), so go on quietly.
    }
    MakeSureDirectoryPathExists(exeDir + "log");
    DebugLog::Setup(debug ? DebugLog::kDetail : DebugLog::kError);

    if (ptype == "crash-handler") {
        CrashHandlerArgs crash;
        crash.debug = debug;
        crash.uploadUrl = CommandLineValue(args, "dump");
        return RunCrashHandlerMode(crash);
    }
    return RunWorkerMode(args, commandLine, debug);
}
