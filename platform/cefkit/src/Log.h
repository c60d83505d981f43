// One log line on standard error, filtered by the configured level.
#pragma once

#include <string>

namespace cefkit {

enum LogLevel { kLogDebug = 0, kLogInfo = 1, kLogWarning = 2, kLogError = 3 };

void SetLogLevel(int level);
bool LogEnabled(int level);
void Log(int level, const std::string& line);

}  // namespace cefkit
