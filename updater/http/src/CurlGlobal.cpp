/*
 * Sets up libcurl once for whichever thread comes first, and cuts URLs down for the log.
 */
#include "CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

namespace zhttp {

void EnsureCurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string UrlForLog(const std::string& url) {
    std::string text = url.substr(0, url.find_first_of("?#"));
    const std::size_t scheme = text.find("://");
    const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t hostEnd = text.find('/', hostStart);
    // Searching back from the first slash after the host leaves an '@' in the path alone:
    // "u:p@host/a@b" becomes "host/a@b".
    const std::size_t at = text.rfind('@', hostEnd == std::string::npos ? text.size() : hostEnd);
    if (at != std::string::npos && at >= hostStart) text.erase(hostStart, at + 1 - hostStart);
    return text;
}

}  // namespace zhttp
