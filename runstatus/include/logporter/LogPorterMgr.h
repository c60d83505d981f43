// Turns each start and crash of the classroom client into one analytics event.
#pragma once

#include <cstdint>
#include <string>

#include "logporter/StagingFiles.h"

namespace logporter {

// Event and values the collector expects from LogPorter.
constexpr char kRunStatusEventId[] = "ketulumaro_student_app_run_status";
constexpr char kRunStatusEventName[] = "page_trigger";
constexpr char kAppBuildVersion[] = "4.11.5";
constexpr char kAppName[] = "ktlms_windows_app";
constexpr char kDistinctId[] = "ketulumaro_win_student_app";

// Setting that names the collector: a host ("collector.example.com", "127.0.0.1:8443"), or a
// scheme and host ("http://127.0.0.1:8080") where a deployment has no TLS.
constexpr char kCollectorHostSetting[] = "analytics.host";
constexpr char kDefaultCollectorHost[] = "localhost";

// The collector URL for a host setting: "https://" + host + "/sa?project=YOKS".
std::string CollectorUrlFor(const std::string& host);
// The URL from the settings file in force.
std::string CollectorUrl();

class LogPorterMgr {
public:
    // Made on first use (the first start event); flushes and shuts the kit down at exit.
    static LogPorterMgr& Instance();

    // n is only logged: 0 at start-up, 2 from a window message.
    void OnAppStart(int n);
    void OnAppCrash(int n);

    const std::string& uid() const { return uid_; }
    const std::string& platform() const { return platform_; }

    LogPorterMgr(const LogPorterMgr&) = delete;
    LogPorterMgr& operator=(const LogPorterMgr&) = delete;

private:
    LogPorterMgr();
    ~LogPorterMgr();

    void InitAnalytics();
    void ReportRunStatus(const std::string& eventId, int duration);

    std::string uid_;       // account text of the client's user
    std::string platform_;  // short name of the system
    RunStaging staging_;    // this run's staging file, held while the run lives
};

}  // namespace logporter
