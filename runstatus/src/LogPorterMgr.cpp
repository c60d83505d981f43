#include "logporter/LogPorterMgr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "ketu/analytics/Kit.h"
#include "ketu/hostinfo/AccountInfo.h"
#include "ketu/hostinfo/OsInfo.h"
#include "ketu/os/settings.h"
#include "logporter/AppLog.h"
#include "logporter/Folders.h"

namespace logporter {

namespace {

constexpr std::size_t kMaxQueuedRecords = 100;
// Runs that start in the same second each get a file of their own.
constexpr int kMaxStagingNameTries = 100;

// Claims this run's staging file: its start time, or that with "-1", "-2", ... when another
// run of the same second has it already (a shared file would lose that run's records).
std::string ClaimStagingFile(std::int64_t seconds) {
    const std::string first = StagingFilePathFor(seconds);
    for (int i = 0; i < kMaxStagingNameTries; ++i) {
        const std::string path = i == 0 ? first : first + "-" + std::to_string(i);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) break;
    }
    return first;
}

}  // namespace

std::string CollectorUrlFor(const std::string& host) {
    std::string base = host.empty() ? std::string(kDefaultCollectorHost) : host;
    if (base.find("://") == std::string::npos) base = "https://" + base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/sa?project=YOKS";
}

std::string CollectorUrl() {
    return CollectorUrlFor(ketu::os::GetSetting(kCollectorHostSetting, kDefaultCollectorHost));
}

std::string StagingFilePathFor(std::int64_t secondsSince1970) {
    return SensorsFolder() + "/" + std::to_string(secondsSince1970);
}

LogPorterMgr& LogPorterMgr::Instance() {
    static LogPorterMgr mgr;
    return mgr;
}

LogPorterMgr::LogPorterMgr() {
    InitAnalytics();
    uid_ = ketu::hostinfo::ReadAccountInfoA();
    platform_ = ketu::hostinfo::GetOsShortNameA();
}

LogPorterMgr::~LogPorterMgr() {
    ketu::analytics::Kit::Flush();
    ketu::analytics::Kit::Shutdown();
}

void LogPorterMgr::InitAnalytics() {
    EnsureFolder(SensorsFolder());
    ketu::analytics::ClientOptions options;
    options.version = ketu::analytics::KitVersion::V0_4;
    options.stagingFile = ClaimStagingFile(static_cast<std::int64_t>(std::time(nullptr)));
    options.serverUrl = CollectorUrl();
    options.distinctId = kDistinctId;
    options.loginId = false;
    options.maxRecords = kMaxQueuedRecords;
    ketu::analytics::Kit::Init(options);
    ketu::analytics::Kit::SetConsoleLog(false);
    ketu::analytics::Properties super;
    super.SetString("app_name", kAppName);
    ketu::analytics::Kit::RegisterSuperProperties(super);
}

void LogPorterMgr::ReportRunStatus(const std::string& eventId, int duration) {
    ketu::analytics::Properties properties;
    properties.SetString("event_id", eventId);
    properties.SetInt("duration", duration);
    properties.SetString("app_build_version", kAppBuildVersion);
    // The client may write its account file only after LogPorter started.
    if (uid_.empty()) uid_ = ketu::hostinfo::ReadAccountInfoA();
    properties.SetString("uid", uid_);
    properties.SetString("platform", platform_);
    ketu::analytics::Kit::Track(kRunStatusEventName, properties);
    ketu::analytics::Kit::Flush();
}

void LogPorterMgr::OnAppStart(int n) {
    ReportRunStatus(kRunStatusEventId, 1);
    AppLog::Instance().Write("LogPorterMgr::OnAppStart", std::to_string(n));
}

void LogPorterMgr::OnAppCrash(int n) {
    ReportRunStatus(kRunStatusEventId, 0);
    AppLog::Instance().Write("LogPorterMgr::OnAppCrash", std::to_string(n));
}

}  // namespace logporter
