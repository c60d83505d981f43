// libcurl's global set-up, done once before the first handle of any thread.
#pragma once

#include <string>

namespace zhttp {

void EnsureCurlGlobalInit();

// A URL as it may appear in a log line: scheme, host and path only. Query, fragment and user
// information can carry signed tokens or passwords.
std::string UrlForLog(const std::string& url);

}  // namespace zhttp
