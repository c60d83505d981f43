// LogPorter's own log: glog writing "lmlog_" files into the client's log folder.
#pragma once

#include <string>

namespace logporter {

class AppLog {
public:
    // Made on first use; shuts glog down at process exit.
    static AppLog& Instance();

    // Points glog at the log folder: every line written at once, files of at most 10 MB.
    // Failures are not reported; the program goes on without a log.
    void Init();
    // One INFO line: first + " " + second.
    void Write(const std::string& first, const std::string& second);

    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;

private:
    AppLog() = default;
    ~AppLog();

    bool initialized_ = false;
};

}  // namespace logporter
