// KetuUpdate's crash reporting. The crash-handler instance runs the crash generation server on
// a fixed pipe, uploads every minidump it writes and ends when nobody needs it any more; a
// worker registers itself as a client of that server.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "ketu/os/event.h"

namespace ketuupdate {

// The pipe of the crash generation server and the mutex its process holds while it serves.
extern const char kCrashPipeName[];
extern const char kCrashServerMutexName[];
// The sender's checkpoint (relative to the working directory, the program folder) and limit.
extern const char kCrashCheckpointFile[];
constexpr int kCrashReportsPerDay = 5;
constexpr int kCrashUploadTries = 3;
constexpr int kCrashRetryDelayMs = 2000;
// The watchdog's period and the idle ticks after which the crash-handler ends.
constexpr int kCrashHeartBeatMs = 2000;
constexpr int kCrashIdleTicks = 3;
// Message posted to the window "LogPorter" after a report the server answered (or the limit
// held back).
constexpr unsigned kCrashReportedMessage = 1036;
extern const char kLogPorterWindowTitle[];

using CrashInfoMap = std::map<std::wstring, std::wstring>;

// Where the crash folder and the checkpoint live: the program folder (with "/") while this
// user may write to it, else the user's data folder + "/KetuUpdate/" (created), as for the
// downloads: a system-wide install is not the user's to write to.
std::string CrashFilesFolder();
// The checkpoint: kCrashCheckpointFile while the program folder is writable, else
// "update_crash_reporter.cfg" in CrashFilesFolder().
std::string CrashCheckpointPath();

// ---- crash-handler side -------------------------------------------------------------------

// 0 started; 1 a server already runs in this process; -1 the minidump folder cannot be made;
// -2 the server did not start (another process serves the pipe, or the pipe can't be made).
int StartCrashServer(const std::wstring& dumpFolder, const std::wstring& uploadUrl);

// Starts the watchdog and hands back its stop event, which it sets once no client has been
// connected and no upload has run for kCrashIdleTicks ticks. *event stays as it was when no
// server runs or the watchdog runs already.
void StartHeartBeat(std::shared_ptr<ketu::os::Event>* event);

// Prints "crash stop server", then ClearUpCrashServer.
void StopCrashServer();
// Deletes the server (no callback runs afterwards), stops the watchdog (waiting for a running
// tick), drops the stop event and waits for uploads still running; a second call does nothing.
void ClearUpCrashServer();

// True while some process holds the server-alive mutex.
bool IsCrashServerRunning();

// Live counts, for diagnostics and tests.
int CrashConnectedClients();
int CrashUploadsRunning();

// ---- one upload -----------------------------------------------------------------------------

// The work item of one upload. Texts are NUL-terminated and cut to their capacity minus one
// character. The dump path holds a whole Linux path.
struct CrashUploadItem {
    static constexpr std::size_t kDumpPathCapacity = 4096;
    static constexpr std::size_t kPtypeCapacity = 20;
    static constexpr std::size_t kMachineCapacity = 50;
    static constexpr std::size_t kVersionCapacity = 20;
    static constexpr std::size_t kProductCapacity = 50;
    static constexpr std::size_t kAccountCapacity = 50;

    wchar_t dumpPath[kDumpPathCapacity] = {};
    wchar_t ptype[kPtypeCapacity] = {};
    wchar_t machine[kMachineCapacity] = {};
    wchar_t version[kVersionCapacity] = {};
    wchar_t product[kProductCapacity] = {};
    wchar_t account[kAccountCapacity] = {};
};

// Copies text into a field of the given capacity, cut to capacity - 1 characters.
void SetCrashItemText(wchar_t* field, std::size_t capacity, const std::wstring& text);

// The form's "uuid": the dump file's name up to its first ".dmp"; false when the file name
// has no ".dmp".
bool CrashDumpUuid(const std::wstring& dumpPath, std::wstring* uuid);

// Sends the report of one minidump to the upload URL that StartCrashServer stored (or url,
// when given): up to kCrashUploadTries tries, kCrashRetryDelayMs apart while they fail; tells
// the window "LogPorter" about every result but a failure. Takes one count off
// CrashUploadsRunning() when it ends, whatever the way out. Returns the last result (0 failed,
// 1 rejected, 2 succeeded, 3 throttled), -1 when the dump file is unusable.
int UploadCrashReport(std::unique_ptr<CrashUploadItem> item);
// For callers outside the server (tests): counts the upload in before running it.
int UploadCrashReportTo(const std::wstring& uploadUrl, std::unique_ptr<CrashUploadItem> item);

// ---- client side ----------------------------------------------------------------------------

// Installs the crash client of this process once: fatal signals make the server on the pipe
// write a minidump. The entries go to the server as custom information, in key order.
void RegisterCrashHandler(const std::wstring& dumpFolder, const CrashInfoMap& customInfo);
// True once RegisterCrashHandler installed the client and it reached a live server.
bool IsCrashHandlerOutOfProcess();

// ---- debug print ----------------------------------------------------------------------------

void EnableDebugPrint(bool enable);
bool IsDebugPrintEnabled();
// When enabled: formats into 1024 characters, puts "Update:" in front and writes one line on
// standard error. Wide arguments are passed with %ls.
void CrashDebugPrint(const wchar_t* format, ...);

}  // namespace ketuupdate
