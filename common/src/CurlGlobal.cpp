#include "CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

namespace ZRPW {

bool EnsureCurlGlobalInit() {
    static std::once_flag once;
    static CURLcode result = CURLE_FAILED_INIT;
    // Never undone: other libraries of the process (NodePick) share the same libcurl, and
    // curl_global_cleanup while a transfer runs elsewhere is unsafe.
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_ALL); });
    return result == CURLE_OK;
}

}  // namespace ZRPW
