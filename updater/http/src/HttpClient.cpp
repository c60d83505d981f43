/*
 * Fetches a URL into memory with a single blocking libcurl transfer. Get clears the last result,
 * runs the transfer on the calling thread and stores the status code, while OnWriteData appends
 * each block to the response. An HTTP error page still counts as a successful transfer, so callers
 * need StatusCode as well as the return value.
 */
#include "ketuupdate/HttpClient.h"

#include <curl/curl.h>

#include <exception>

#include "CurlGlobal.h"
#include "ketuupdate/DebugLog.h"

namespace zhttp {

using ketuupdate::DebugLog;

HttpClient::HttpClient() = default;
HttpClient::~HttpClient() = default;

size_t HttpClient::OnWriteData(char* data, size_t size, size_t count, void* client) {
    auto* self = static_cast<HttpClient*>(client);
    if (self == nullptr) {
        KETU_DEBUG_LOG("zhttp::HttpClient::OnWriteData", DebugLog::kError, "HttpClient null");
        return static_cast<size_t>(-1);  // any other count fails the transfer
    }
    const size_t bytes = size * count;
    try {
        self->response_.append(data, bytes);
    } catch (const std::exception&) {
        return 0;  // never let an exception cross libcurl
    }
    return bytes;
}

int HttpClient::Get(const std::string& url) {
    response_.clear();
    statusCode_ = 0;
    EnsureCurlGlobalInit();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        KETU_DEBUG_LOG("zhttp::HttpClient::Get", DebugLog::kError, "curl_easy_init failed");
        return CURLE_FAILED_INIT;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpClient::OnWriteData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // Keeps libcurl from using signals for timeouts, which would be unsound in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 3L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 3L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Orbelle_updater_2.0");
    const CURLcode result = curl_easy_perform(curl);
    // Must come before the cleanup, which frees the handle that holds the code.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &statusCode_);
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace zhttp
