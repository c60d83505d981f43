/*
 * Sends a crash dump to an upload URL and keeps the count of uploads under way. UploadCrashReport
 * and UploadCrashReportTo both end in RunUpload, which checks the dump, builds the form, sends it
 * with retries and tells LogPorter once the sender gives an answer other than Failed. The count
 * must be raised once before each RunUpload, because a guard inside lowers it on every way out.
 * The crash server's timer reads that count and does not move towards its idle stop while an
 * upload runs.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <map>
#include <string>
#include <thread>

#include "CrashInternal.h"
#include "ketu/crashkit/CrashReportSender.h"
#include "ketu/hostinfo/OsInfo.h"
#include "ketu/os/codepage.h"
#include "ketu/os/special_folders.h"
#include "ketuupdate/FileUtil.h"
#include "ketuupdate/crash/CrashReporter.h"

namespace ketuupdate {

const char kCrashCheckpointFile[] = "./update_crash_reporter.cfg";

namespace {

constexpr char kCheckpointName[] = "update_crash_reporter.cfg";

// Creating a file in a folder takes both write and search permission, hence the two flags. An
// empty name counts as not writable.
bool ProgramFolderWritable(const std::string& folder) {
    return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::atomic<int> g_uploads{0};

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Takes the upload off the count on every way out.
class UploadCountGuard {
public:
    UploadCountGuard() = default;
    ~UploadCountGuard() { RemoveCrashUpload(); }
    UploadCountGuard(const UploadCountGuard&) = delete;
    UploadCountGuard& operator=(const UploadCountGuard&) = delete;
};

int RunUpload(const std::wstring& uploadUrl, std::unique_ptr<CrashUploadItem> item) {
    // Stands before the first return, so that even a null item takes its upload off the count.
    UploadCountGuard counted;
    if (!item) return -1;
    const std::wstring dumpPath = item->dumpPath;
    const std::string path = ketu::os::WideToAnsi(dumpPath);
    std::wstring uuid;
    // A name without ".dmp" or a missing file cannot get better by retrying, so both end here
    // before a sender is made.
    if (!CrashDumpUuid(dumpPath, &uuid) || !IsRegularFile(path)) {
        CrashDebugPrint(L"crash file error: %ls \n", dumpPath.c_str());
        return -1;
    }

    ketu::crashkit::CrashReportSender sender(CrashCheckpointPath());
    sender.setMaxReportsPerDay(kCrashReportsPerDay);
    const std::map<std::string, std::string> form = {
        {"uuid", ketu::os::WideToUtf8(uuid)},
        {"ptype", ketu::os::WideToUtf8(item->ptype)},
        // The collector files dumps by platform: a Linux dump is not a "win32" one.
        {"platform", ketu::hostinfo::GetPlatformName()},
        {"machineId", ketu::os::WideToUtf8(item->machine)},
        {"version", ketu::os::WideToUtf8(item->version)},
        {"product", ketu::os::WideToUtf8(item->product)},
        {"email", ketu::os::WideToUtf8(item->account)},
    };
    const std::map<std::string, std::string> files = {{"upload_file_minidump", path}};
    const std::string url = ketu::os::WideToUtf8(uploadUrl);

    auto result = ketu::crashkit::ReportResult::Failed;
    // Only Failed is tried again. The pause is skipped after the last try, so N tries wait at most
    // N - 1 times.
    for (int attempt = 1; attempt <= kCrashUploadTries; ++attempt) {
        CrashDebugPrint(L"crash try uploading the %d time uuid: %ls \n", attempt, uuid.c_str());
        result = sender.SendCrashReport(url, form, files);
        if (result != ketu::crashkit::ReportResult::Failed) {
            // Rejected and throttled reports count as told: LogPorter hears of them too.
            NotifyLogPorter();
            break;
        }
        if (attempt < kCrashUploadTries)
            std::this_thread::sleep_for(std::chrono::milliseconds(kCrashRetryDelayMs));
    }
    CrashDebugPrint(L"crash report response: %d \n", static_cast<int>(result));
    return static_cast<int>(result);
}

}  // namespace

std::string CrashFilesFolder() {
    const std::string program = GetExeDir();
    if (ProgramFolderWritable(program)) return program;
    const std::string data = ketu::os::LocalAppDataFolder();
    // With no data folder either, the program folder is returned although it is not writable.
    if (data.empty()) return program;
    const std::string folder = data + "/KetuUpdate/";
    MakeSureDirectoryPathExists(folder);
    return folder;
}

std::string CrashCheckpointPath() {
    if (ProgramFolderWritable(GetExeDir())) return kCrashCheckpointFile;
    return CrashFilesFolder() + kCheckpointName;
}

// The crash server calls this before it starts the upload thread, so the timer cannot see a count
// of zero in between.
void AddCrashUpload() {
    g_uploads.fetch_add(1);
}
void RemoveCrashUpload() {
    g_uploads.fetch_sub(1);
}
int CrashUploadsRunning() {
    return g_uploads.load();
}

// Capacity counts characters, not bytes, and includes the terminator. With capacity 4, "abcdef" is
// cut to "abc" plus a null, and "a" is followed by three nulls, so no old text stays behind.
void SetCrashItemText(wchar_t* field, std::size_t capacity, const std::wstring& text) {
    if (field == nullptr || capacity == 0) return;
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::wmemcpy(field, text.data(), n);
    std::wmemset(field + n, L'\0', capacity - n);
}

// "dumps/ab12.dmp" gives "ab12". The match is case-sensitive and takes the first ".dmp" in the
// name. On false the output is left untouched; a null output just tests the name.
bool CrashDumpUuid(const std::wstring& dumpPath, std::wstring* uuid) {
    const std::size_t slash = dumpPath.find_last_of(L"/\\");
    const std::wstring name = slash == std::wstring::npos ? dumpPath : dumpPath.substr(slash + 1);
    // Only the file name counts: a ".dmp" in a folder name would give a name that isn't one.
    const std::size_t dot = name.find(L".dmp");
    if (dot == std::wstring::npos) return false;
    if (uuid) *uuid = name.substr(0, dot);
    return true;
}

// The caller must have called AddCrashUpload already, unlike with UploadCrashReportTo.
int UploadCrashReport(std::unique_ptr<CrashUploadItem> item) {
    return RunUpload(StoredCrashUploadUrl(), std::move(item));
}

int UploadCrashReportTo(const std::wstring& uploadUrl, std::unique_ptr<CrashUploadItem> item) {
    AddCrashUpload();
    return RunUpload(uploadUrl, std::move(item));
}

}  // namespace ketuupdate
