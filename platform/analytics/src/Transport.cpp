/*
 * Sends one batch body as a blocking HTTP POST through libcurl and hands back the status, the
 * reply text and an error text. PostBatchBody sets up libcurl, fills a fresh handle with options,
 * runs it and frees it, so calls share nothing but the one-time setup. CollectReply gathers the
 * reply while the transfer runs, and KitCaBundlePath may supply the certificate file.
 */
#include "Transport.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <mutex>

#include "ketu/os/module.h"

namespace ketu::analytics {
namespace {

constexpr size_t kMaxReplyBytes = 64 * 1024;

// Keeps at most kMaxReplyBytes and drops the rest, yet still reports all n bytes as taken: libcurl
// treats a smaller count as a write error and would abort the transfer. The size test also keeps
// the subtraction from wrapping below zero.
size_t CollectReply(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<std::string*>(user);
    size_t n = size * count;
    if (reply->size() < kMaxReplyBytes)
        reply->append(data, std::min(n, kMaxReplyBytes - reply->size()));
    return n;
}

}  // namespace

void InitTransportOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string KitCaBundlePath() {
    const std::string program = ketu::os::ModulePath();
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos) return std::string();
    const std::string bundle = program.substr(0, slash + 1) + "cacert.pem";
    struct stat st;
    if (::stat(bundle.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    return bundle;
}

PostResult PostBatchBody(const std::string& url, const std::string& body, KitVersion version,
                         long timeoutMs) {
    InitTransportOnce();
    PostResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "curl_easy_init failed";
        return result;
    }
    const std::string userAgent = KitUserAgent(version);
    // The collector answers at once; waiting for "100 Continue" only costs time.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // The explicit length lets a body with zero bytes go out whole. libcurl does not copy
    // POSTFIELDS, so body must stay unchanged until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Version 0.4 trusts the bundle shipped beside the program (never one in the working
    // folder, which is wherever the program was started from); without it, and in 0.1, the
    // system's trust store that libcurl was set up with.
    const std::string bundle = version == KitVersion::V0_4 ? KitCaBundlePath() : std::string();
    if (!bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.reply);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    CURLcode rc = curl_easy_perform(curl);
    // Read even after a failure, since a transfer can break after the status line arrived. An HTTP
    // status such as 500 is not a libcurl error, so callers must check status as well as error.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    if (rc != CURLE_OK) {
        result.error = errorText[0] ? errorText : curl_easy_strerror(rc);
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return result;
}

}  // namespace ketu::analytics
