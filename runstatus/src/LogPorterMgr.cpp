/*
 * Sends one analytics event for each start or crash it is told of. The first Instance() call
 * prepares the staging file and the kit, then reads the account text and platform name. Both event
 * methods go through ReportRunStatus, which tracks and flushes at once, and write their log line
 * afterwards. Destruction flushes, shuts the kit down and then tidies the staging file.
 */
#include "logporter/LogPorterMgr.h"

#include <ctime>

#include "ketu/analytics/Kit.h"
#include "ketu/hostinfo/OsInfo.h"
#include "ketu/os/account_info.h"
#include "ketu/os/settings.h"
#include "logporter/AppLog.h"
#include "logporter/Folders.h"

namespace logporter {

namespace {

constexpr std::size_t kMaxQueuedRecords = 100;
// Room for earlier runs' records at the first flush: the start event is queued by then.
constexpr std::size_t kRoomForEarlierRuns = kMaxQueuedRecords - 1;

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

LogPorterMgr& LogPorterMgr::Instance() {
    static LogPorterMgr mgr;
    return mgr;
}

LogPorterMgr::LogPorterMgr() {
    InitAnalytics();
    uid_ = ketu::os::ReadAccountTextUtf8();
    platform_ = ketu::hostinfo::GetOsShortNameA();
}

LogPorterMgr::~LogPorterMgr() {
    ketu::analytics::Kit::Flush();
    ketu::analytics::Kit::Shutdown();
    // Must follow Shutdown: the kit may still write records to the file until then.
    staging_.RemoveIfEmpty();
}

void LogPorterMgr::InitAnalytics() {
    EnsureFolder(SensorsFolder());
    ketu::analytics::ClientOptions options;
    options.version = ketu::analytics::KitVersion::V0_4;
    // Has to come before AdoptEarlierRuns, which appends to the claimed file and takes nothing
    // over without its lock. The result can be ignored because path() is set even when claiming
    // fails.
    staging_.Claim(SensorsFolder(), static_cast<std::int64_t>(std::time(nullptr)));
    // What earlier runs could not send goes out first, with this run's first flush.
    staging_.AdoptEarlierRuns(kRoomForEarlierRuns);
    options.stagingFile = staging_.path();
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
    if (uid_.empty()) uid_ = ketu::os::ReadAccountTextUtf8();
    properties.SetString("uid", uid_);
    properties.SetString("platform", platform_);
    ketu::analytics::Kit::Track(kRunStatusEventName, properties);
    ketu::analytics::Kit::Flush();
}

void LogPorterMgr::OnAppStart(int n) {
    // Starts and crashes share one event id; duration tells them apart, 1 for a start and 0 for a
    // crash.
    ReportRunStatus(kRunStatusEventId, 1);
    AppLog::Instance().Write("LogPorterMgr::OnAppStart", std::to_string(n));
}

void LogPorterMgr::OnAppCrash(int n) {
    ReportRunStatus(kRunStatusEventId, 0);
    AppLog::Instance().Write("LogPorterMgr::OnAppCrash", std::to_string(n));
}

}  // namespace logporter
