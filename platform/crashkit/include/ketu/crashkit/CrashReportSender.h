// Sends one crash report as a multipart form POST (libcurl), with a limit of reports per day
// kept in a checkpoint file that several senders and processes may share.
#pragma once

#include <map>
#include <string>

namespace ketu::crashkit {

enum class ReportResult {
    Failed = 0,     // no answer, or the server failed (5xx, other non-2xx): worth a retry
    Rejected = 1,   // the server refused this report (4xx): a retry will not help
    Succeeded = 2,  // 2xx: counted against today's limit
    Throttled = 3,  // today's limit is reached: nothing was sent
};

class CrashReportSender {
public:
    // The checkpoint file keeps today's count of sent reports; it is created when missing.
    explicit CrashReportSender(const std::string& checkpointFile);

    // Reports per local calendar day; negative (the default) means no limit.
    void setMaxReportsPerDay(int reports) { maxReportsPerDay_ = reports; }
    int maxReportsPerDay() const { return maxReportsPerDay_; }
    void setTimeouts(long connectTimeoutMs, long totalTimeoutMs);

    // POSTs the text fields and the files (form field name -> file path) to url. reportCode
    // (optional) receives the response body of a successful report.
    ReportResult SendCrashReport(const std::string& url,
                                 const std::map<std::string, std::string>& parameters,
                                 const std::map<std::string, std::string>& files,
                                 std::string* reportCode = nullptr);

    // Reports counted for today in the checkpoint file (for diagnostics and tests).
    int ReportsSentToday() const;

private:
    std::string checkpointFile_;
    int maxReportsPerDay_ = -1;
    long connectTimeoutMs_ = 10000;
    long totalTimeoutMs_ = 120000;
};

}  // namespace ketu::crashkit
