// Where the crash reporting of KetuUpdate plugs in: the crash client of worker mode and the
// crash-handler mode. Crash reporting is not part of this build yet: both hooks keep the
// command line's meaning (an empty "--dump" means no crash reporting) and say so in the log.
#pragma once

#include <string>

namespace ketuupdate {

struct CrashHandlerArgs {
    bool debug = false;
    std::string uploadUrl;  // "--dump"
    std::string version;    // UTF-8
    std::string mid;        // UTF-8
};

// The minidump folder of both modes: program folder + "crash", created with its parents.
std::string EnsureCrashFolder();

// Worker mode with a non-empty "--dump": protect this process with a crash client. Never
// fails the worker.
void StartCrashReporting(const CrashHandlerArgs& args);

// "--ptype=crash-handler": serve crash reports until there is nothing left to serve. The exit
// code of the program: 0, or -1 when the server cannot start.
int RunCrashHandlerMode(const CrashHandlerArgs& args);

}  // namespace ketuupdate
