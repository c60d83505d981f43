// KetuUpdate's crash reporting at the program level: the crash client of worker mode (with the
// crash-handler twin it starts) and the crash-handler mode.
#pragma once

#include <string>

namespace ketuupdate {

// What the launcher thread of the crash-handler twin gets (moved into it).
struct CrashHandlerArgs {
    bool debug = false;
    std::string uploadUrl;  // "--dump"
    std::string version;    // UTF-8
    std::string mid;        // UTF-8
};

// The minidump folder of both modes: CrashFilesFolder() + "crash" (the program folder's, or
// the user's when the program folder is not writable), created with its parents.
std::string EnsureCrashFolder();

// Worker mode with a non-empty "--dump": register the crash client at once when the crash
// server runs, else start the crash-handler twin on a detached thread first. Never fails the
// worker.
void StartCrashReporting(const CrashHandlerArgs& args);

// Body of the detached launcher thread: starts this program as "--dump=<URL> [--debug=true]
// --ptype=crash-handler" in a session of its own, waits up to about 3 s for its server, then
// registers the crash client whether or not the server came up.
void StartCrashHandlerProcess(CrashHandlerArgs args);

// Creates the minidump folder and registers the in-process crash client with the custom
// information "ptype" = "updater", "mid", "product" = "OrbelleUpdate", "version".
void SetupCrashClient(const std::wstring& version, const std::wstring& mid);

// "--ptype=crash-handler": serve crash reports until the watchdog says there is nothing left
// to serve. The exit code of the program: 0, or -1 when the server cannot start.
int RunCrashHandlerMode(const CrashHandlerArgs& args);

}  // namespace ketuupdate
