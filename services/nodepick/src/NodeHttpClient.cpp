#include "NodeHttpClient.h"

#include <curl/curl.h>
#include <openssl/opensslv.h>
#if OPENSSL_VERSION_NUMBER < 0x10100000L
#include <openssl/crypto.h>
#endif

#include "Output.h"
#include "PwCommon/CurlLibrary.h"

namespace nodepick {

namespace {

constexpr int kDefaultTimeoutSeconds = 10;

size_t AppendBody(char* data, size_t size, size_t count, void* userData) {
    static_cast<std::string*>(userData)->append(data, size * count);
    return size * count;
}

}  // namespace

bool TlsLacksThreadSupport() {
#if OPENSSL_VERSION_NUMBER < 0x10100000L
    // Before 1.1 OpenSSL was thread-safe only with a locking callback installed by someone.
    return CRYPTO_get_locking_callback() == nullptr;
#else
    // From 1.1 on OpenSSL locks by itself, and the run-time library is of the headers' major
    // version (its soname says so). Asking it would link libcrypto into every program that
    // links this library, at a cost to their start, for an answer known here.
    return false;
#endif
}

// libcurl is loaded and initialised at the first request, by PwCommon for the whole process.
NodeHttpClient::NodeHttpClient() = default;

NodeHttpClient::~NodeHttpClient() = default;

NodeHttpClient& NodeHttpClient::Instance() {
    // Destroyed at exit or when the library is unloaded, which runs the clean-up.
    static NodeHttpClient instance;
    return instance;
}

NodeHttpResult NodeHttpClient::Get(const std::string& url, std::vector<std::string> headerLines,
                                   int timeoutSeconds) {
    NodeHttpResult result;
    result.url = url;
    const ZRPW::CurlLibrary* api = ZRPW::Curl();
    if (!api) {
        result.curlCode = static_cast<int>(CURLE_FAILED_INIT);  // libcurl is missing
        return result;
    }
    CURL* curl = api->easy_init();
    if (!curl) return result;

    if (url.find("https:") != std::string::npos && TlsLacksThreadSupport()) {
        PrintLine("not use https");
    }

    curl_slist* headers = nullptr;
    for (const std::string& line : headerLines) {
        curl_slist* grown = api->slist_append(headers, line.c_str());
        if (grown) headers = grown;
    }

    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(curl, CURLOPT_URL, url.c_str());
    api->easy_setopt(curl, CURLOPT_PROXY, "");  // a direct connection, whatever the environment
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    api->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    api->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    api->easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_DEFAULT));
    api->easy_setopt(
        curl, CURLOPT_TIMEOUT,
        static_cast<long>(timeoutSeconds == -1 ? kDefaultTimeoutSeconds : timeoutSeconds));
    api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = api->easy_perform(curl);
    long status = 0;
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

    result.ok = code == CURLE_OK;
    result.status = status;
    result.curlCode = static_cast<int>(code);

    api->easy_cleanup(curl);
    api->slist_free_all(headers);
    return result;
}

}  // namespace nodepick
