#include "PwCommon/HttpClientCurl.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>

#include "PwCommon/CurlLibrary.h"
#include "ketu/os/clock.h"
#include "ketu/os/file.h"
#include "ketu/os/settings.h"

namespace ZRPW {

namespace {

// Downloads time out on their own fixed limit, not on the object's time-out.
constexpr long kDownloadTimeoutSeconds = 1000;
// Pre-sizing the body from the announced length is capped so that a bogus header can't
// make us reserve an absurd amount up front; beyond it the string grows as usual.
constexpr curl_off_t kMaxBodyReserve = 512LL * 1024 * 1024;
// Receive buffer of downloads: libcurl's 16 kB default costs about a fifth of the throughput
// of a large file on a fast link (fewer reads and callbacks; the curl tool uses 100 kB).
constexpr long kDownloadBufferSize = 1024L * 1024;

// Sets options one after another, keeping each result; false at the first refusal.
class OptionSetter {
public:
    OptionSetter(CURL* curl, CURLcode& result) : curl_(curl), result_(result) {}

    template <typename T>
    bool operator()(CURLoption option, T value) {
        result_ = Curl()->easy_setopt(curl_, option, value);
        return result_ == CURLE_OK;
    }

private:
    CURL* curl_;
    CURLcode& result_;
};

// Options shared by DownloadFile and TestNetSpeed, in their order.
bool SetDownloadOptions(CURL* curl, CURLcode& result, void* self, const std::string& url) {
    OptionSetter set(curl, result);
    return set(CURLOPT_URL, url.c_str()) && set(CURLOPT_FILETIME, 1L) &&
           set(CURLOPT_NOSIGNAL, 1L) && set(CURLOPT_NOPROGRESS, 0L) &&
           set(CURLOPT_XFERINFOFUNCTION, &CHttpClientCurl::CurlProgressCallback) &&
           set(CURLOPT_XFERINFODATA, self) &&
           set(CURLOPT_WRITEFUNCTION, &CHttpClientCurl::CurlWriteCallback) &&
           set(CURLOPT_WRITEDATA, self) &&
           set(CURLOPT_HEADERFUNCTION, &CHttpClientCurl::CurlWriteHeaderCallback) &&
           set(CURLOPT_HEADERDATA, self) && set(CURLOPT_TIMEOUT, kDownloadTimeoutSeconds) &&
           set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
           set(CURLOPT_BUFFERSIZE, kDownloadBufferSize);
}

struct EasyDeleter {
    void operator()(CURL* curl) const { Curl()->easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { Curl()->slist_free_all(list); }
};

// The temporary file a download writes to, beside its target ("<target>.<pid>-<n>.part"); it
// is removed unless Commit() renamed it into the target's place.
class PartialFile {
public:
    explicit PartialFile(const std::string& target) : target_(target) {}
    ~PartialFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool Open() {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            const std::string path = target_ + "." + std::to_string(::getpid()) + "-" +
                                     std::to_string(counter.fetch_add(1)) + ".part";
            // The same mode as a file that WriteDataToFile creates.
            fd_ = ketu::os::OpenFile(path, CREATE_NEW, ketu::os::Access::ReadWrite);
            if (fd_ >= 0)
                path_ = path;
            else if (errno != EEXIST)
                return false;
        }
        return fd_ >= 0;
    }
    int fd() const { return fd_; }

    bool Commit() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return false;  // a late write error shows here
        if (std::rename(path_.c_str(), target_.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
};

size_t AppendToString(char* data, size_t size, size_t count, void* out) {
    const size_t bytes = size * count;
    try {
        static_cast<std::string*>(out)->append(data, bytes);
    } catch (const std::exception&) {
        return 0;  // ends the transfer; never let an exception cross libcurl
    }
    return bytes;
}

// The plain-HTTP members: one request with a direct connection, like WinINet's
// INTERNET_OPEN_TYPE_DIRECT session with agent "Testing" and accept type "*/*".
int PlainHttpRequest(const std::string& host, const std::string& path, const std::string* body,
                     std::string& response, CURLcode& result) {
    if (host.empty()) return 0;
    if (!Curl()) {
        result = CURLE_FAILED_INIT;
        return 0;
    }
    std::unique_ptr<CURL, EasyDeleter> curl(Curl()->easy_init());
    if (!curl) return 0;
    std::vector<const char*> lines = {"Accept: */*"};
    // WinINet sends no Content-Type of its own and never waits for "100 Continue".
    if (body) lines.insert(lines.end(), {"Content-Type:", "Expect:"});
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const char* line : lines) {
        curl_slist* grown = Curl()->slist_append(headers.get(), line);
        if (!grown) return 0;
        headers.release();  // the grown list still starts with the same node
        headers.reset(grown);
    }
    const std::string url = "http://" + host + (path.empty() || path[0] != '/' ? "/" : "") + path;
    OptionSetter set(curl.get(), result);
    // WinINet follows redirects, gives up on a dead connection after its default time-outs
    // (60 s to connect, 30 s without data), and does not decode content encodings.
    const bool ready =
        set(CURLOPT_URL, url.c_str()) && set(CURLOPT_NOSIGNAL, 1L) &&
        set(CURLOPT_PROTOCOLS_STR, "http") && set(CURLOPT_PROXY, "") && set(CURLOPT_NOPROXY, "*") &&
        set(CURLOPT_USERAGENT, "Testing") && set(CURLOPT_HTTPHEADER, headers.get()) &&
        set(CURLOPT_FOLLOWLOCATION, 1L) && set(CURLOPT_MAXREDIRS, 10L) &&
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https") && set(CURLOPT_SSL_VERIFYPEER, 1L) &&
        set(CURLOPT_SSL_VERIFYHOST, 2L) && set(CURLOPT_CONNECTTIMEOUT, 60L) &&
        set(CURLOPT_LOW_SPEED_LIMIT, 1L) && set(CURLOPT_LOW_SPEED_TIME, 30L) &&
        set(CURLOPT_WRITEFUNCTION, &AppendToString) && set(CURLOPT_WRITEDATA, &response) &&
        (body ? set(CURLOPT_POST, 1L) &&
                    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size())) &&
                    set(CURLOPT_POSTFIELDS, body->c_str())
              : set(CURLOPT_HTTPGET, 1L));
    if (!ready) return 0;
    result = Curl()->easy_perform(curl.get());
    return result == CURLE_OK ? 1 : 0;
}

}  // namespace

CHttpClientCurl::CHttpClientCurl() = default;

CHttpClientCurl::~CHttpClientCurl() {
    Clear();
}

int CHttpClientCurl::InitCurl() {
    if (!Curl()) {
        m_resultCode = CURLE_FAILED_INIT;  // libcurl is missing
        return 0;
    }
    if (m_curl) {
        Curl()->easy_cleanup(m_curl);
        m_curl = nullptr;
    }
    m_curl = Curl()->easy_init();
    if (!m_curl) return 0;
    if (m_share && Curl()->easy_setopt(m_curl, CURLOPT_SHARE, m_share) != CURLE_OK) return 0;
    if (m_headerList) {
        Curl()->slist_free_all(m_headerList);
        m_headerList = nullptr;
    }
    return 1;
}

namespace {

// A request of the three verbs: a Stop() of an earlier transfer does not carry over, and an
// exception on the way (out of memory) is a failed request.
int RunVerb(CHttpClientCurl& client, std::atomic<bool>& abort, EREQUEST_METHOD_tag method,
            std::string& url, std::string& proxy, std::string& body, std::string& response) {
    abort = false;
    try {
        return client.ExecuteRequest(method, std::move(url), std::move(proxy), std::move(body),
                                     response);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

int CHttpClientCurl::HttpGet(std::string url, std::string proxy, std::string body,
                             std::string& response) {
    return RunVerb(*this, m_abort, REQUEST_GET, url, proxy, body, response);
}

int CHttpClientCurl::HttpPost(std::string url, std::string proxy, std::string body,
                              std::string& response) {
    return RunVerb(*this, m_abort, REQUEST_POST, url, proxy, body, response);
}

int CHttpClientCurl::HttpPut(std::string url, std::string proxy, std::string body,
                             std::string& response) {
    return RunVerb(*this, m_abort, REQUEST_PUT, url, proxy, body, response);
}

namespace {

// Steps shared by ExecuteRequest and HttpPostFile: the options up to the proxy.
bool SetRequestOptions(CURL* curl, CURLcode& result, void* self, const std::string& url,
                       unsigned int timeoutMs, const std::vector<std::string>& customHeaders,
                       curl_slist*& headerList, const std::string& proxy) {
    OptionSetter set(curl, result);
    const long timeoutSeconds = static_cast<long>(timeoutMs / 1000);  // below 1 s: no limit
    if (!(set(CURLOPT_NOSIGNAL, 1L) && set(CURLOPT_URL, url.c_str()) &&
          set(CURLOPT_WRITEFUNCTION, &CHttpClientCurl::CurlWriteCallback) &&
          set(CURLOPT_WRITEDATA, self) && set(CURLOPT_HEADERDATA, self) &&
          set(CURLOPT_HEADERFUNCTION, &CHttpClientCurl::CurlWriteHeaderCallback) &&
          set(CURLOPT_CONNECTTIMEOUT, timeoutSeconds) && set(CURLOPT_TIMEOUT, timeoutSeconds) &&
          set(CURLOPT_ACCEPT_ENCODING, "") && set(CURLOPT_SSL_VERIFYPEER, 1L) &&
          set(CURLOPT_SSL_VERIFYHOST, 2L)))
        return false;
    for (const std::string& line : customHeaders) {
        curl_slist* grown = Curl()->slist_append(headerList, line.c_str());
        if (!grown) {
            result = CURLE_OUT_OF_MEMORY;
            return false;
        }
        headerList = grown;
    }
    if (!set(CURLOPT_HTTPHEADER, headerList)) return false;
    return proxy.empty() || set(CURLOPT_PROXY, proxy.c_str());
}

}  // namespace

int CHttpClientCurl::ExecuteRequest(EREQUEST_METHOD_tag method, std::string url, std::string proxy,
                                    std::string body, std::string& response) {
    if (!InitCurl() || url.empty()) return 0;
    response.clear();
    m_bodyText.clear();
    if (!SetRequestOptions(m_curl, m_resultCode, this, url, m_timeoutMs, m_customHeaders,
                           m_headerList, proxy))
        return 0;
    OptionSetter set(m_curl, m_resultCode);
    // The size goes along so that a body with a zero byte is sent whole.
    const curl_off_t bodySize = static_cast<curl_off_t>(body.size());
    switch (method) {
        case REQUEST_GET:
            if (!set(CURLOPT_HTTPGET, 1L)) return 0;
            break;
        case REQUEST_POST:
            if (!(set(CURLOPT_POST, 1L) && set(CURLOPT_POSTFIELDSIZE_LARGE, bodySize) &&
                  set(CURLOPT_POSTFIELDS, body.c_str())))
                return 0;
            break;
        case REQUEST_PUT:
            if (!(set(CURLOPT_CUSTOMREQUEST, "PUT") && set(CURLOPT_POSTFIELDSIZE_LARGE, bodySize) &&
                  set(CURLOPT_POSTFIELDS, body.c_str())))
                return 0;
            break;
    }
    m_resultCode = Curl()->easy_perform(m_curl);
    if (m_resultCode != CURLE_OK) return 0;
    response = m_bodyText;
    return 1;
}

int CHttpClientCurl::HttpPostFile(std::string url, std::string proxy, std::string body,
                                  std::string filePath, std::string& response) {
    if (!InitCurl() || url.empty()) return 0;
    response.clear();
    m_bodyText.clear();
    if (!SetRequestOptions(m_curl, m_resultCode, this, url, m_timeoutMs, m_customHeaders,
                           m_headerList, proxy))
        return 0;
    OptionSetter set(m_curl, m_resultCode);
    if (!(set(CURLOPT_POST, 1L) && set(CURLOPT_POSTFIELDS, body.c_str()))) return 0;

    // The form replaces the body above: "reqformat" = "plain", then "file" with the file's
    // content and name.
    struct MimeDeleter {
        void operator()(curl_mime* mime) const { Curl()->mime_free(mime); }
    };
    std::unique_ptr<curl_mime, MimeDeleter> form(Curl()->mime_init(m_curl));
    if (!form) {
        m_resultCode = CURLE_OUT_OF_MEMORY;
        return 0;
    }
    curl_mimepart* part = Curl()->mime_addpart(form.get());
    if (!part) {
        m_resultCode = CURLE_OUT_OF_MEMORY;
        return 0;
    }
    if ((m_resultCode = Curl()->mime_name(part, "reqformat")) != CURLE_OK ||
        (m_resultCode = Curl()->mime_data(part, "plain", CURL_ZERO_TERMINATED)) != CURLE_OK)
        return 0;
    part = Curl()->mime_addpart(form.get());
    if (!part) {
        m_resultCode = CURLE_OUT_OF_MEMORY;
        return 0;
    }
    if ((m_resultCode = Curl()->mime_name(part, "file")) != CURLE_OK ||
        (m_resultCode = Curl()->mime_filedata(part, filePath.c_str())) != CURLE_OK)
        return 0;
    if (!set(CURLOPT_MIMEPOST, form.get())) return 0;
    m_resultCode = Curl()->easy_perform(m_curl);
    // The handle must not keep pointing at the form once it is freed.
    Curl()->easy_setopt(m_curl, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
    if (m_resultCode != CURLE_OK) return 0;
    response = m_bodyText;
    return 1;
}

int CHttpClientCurl::DownloadFile(std::string url, std::string filePath, std::string /*unused*/) {
    if (!InitCurl() || url.empty() || filePath.empty()) return 0;
    m_bodyText.clear();
    if (!SetDownloadOptions(m_curl, m_resultCode, this, url)) return 0;
    // The body goes to a file beside the target as it arrives; only an accepted download
    // takes the target's place, so a refused one leaves an existing file as it was.
    PartialFile partial(filePath);
    if (!partial.Open()) return 0;
    m_downloadFd = partial.fd();
    m_downloadBytes = 0;
    m_resultCode = Curl()->easy_perform(m_curl);
    m_downloadFd = -1;
    if (m_resultCode != CURLE_OK) return 0;

    // Only a complete answer to a plain GET may replace the file.
    long status = 0;
    m_resultCode = Curl()->easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    if (m_resultCode != CURLE_OK || status != 200) return 0;
    curl_off_t announced = -1;
    m_resultCode = Curl()->easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (m_resultCode != CURLE_OK || announced < 0 ||
        static_cast<unsigned long long>(announced) != m_downloadBytes)
        return 0;
    return partial.Commit() ? 1 : 0;
}

int CHttpClientCurl::TestNetSpeed(std::string url, int seconds) {
    if (!InitCurl() || url.empty() || seconds <= 0) return 0;
    if (!SetDownloadOptions(m_curl, m_resultCode, this, url)) return 0;
    m_endTick = 0;
    m_netSpeed = 0.0;
    m_testMode = true;
    m_testSeconds = seconds;
    m_startTick = ketu::os::GetTickCount();
    // The write callback ends the transfer once the test time is over (a write error).
    m_resultCode = Curl()->easy_perform(m_curl);
    m_testMode = false;
    return 0;
}

int CHttpClientCurl::CheckFileMd5(std::string path, std::string /*md5*/) {
    return ketu::os::PathExists(path) ? 1 : 0;
}

void CHttpClientCurl::SetCustomHeaders(std::vector<std::string> headers) {
    m_customHeaders = std::move(headers);
}

void CHttpClientCurl::SetTimeOutMax(unsigned long milliseconds) {
    m_timeoutMs = static_cast<unsigned int>(milliseconds);
}

CURLcode CHttpClientCurl::GetResultCode() {
    return m_resultCode;
}

unsigned long CHttpClientCurl::GetTotalSize() {
    return m_totalBytes;
}

unsigned long CHttpClientCurl::GetStartTime() {
    return m_startTick;
}

unsigned long CHttpClientCurl::GetEndTime() {
    return m_endTick;
}

double CHttpClientCurl::GetNetSpeed() {
    if (m_totalBytes == 0 || m_startTick == 0 || m_endTick == 0) return 0.0;
    const unsigned int elapsedSeconds = (m_endTick - m_startTick) / 1000;
    // Under one whole second there is no rate to report (it would be a division by zero).
    if (elapsedSeconds == 0) return 0.0;
    const double megabits = static_cast<double>(m_totalBytes / 1024) * 8 / 1024;
    m_netSpeed = megabits / elapsedSeconds;
    return m_netSpeed;
}

void CHttpClientCurl::Clear() {
    if (m_curl) {
        Curl()->easy_cleanup(m_curl);
        m_curl = nullptr;
    }
    if (m_headerList) {
        Curl()->slist_free_all(m_headerList);
        m_headerList = nullptr;
    }
}

void CHttpClientCurl::Stop() {
    m_abort = true;
}

void CHttpClientCurl::SetShareHandle(CURLSH* share) {
    m_share = share;
}

size_t CHttpClientCurl::CurlWriteCallback(char* data, size_t size, size_t count, void* self) {
    auto* client = static_cast<CHttpClientCurl*>(self);
    const size_t bytes = size * count;
    if (client->m_testMode) {
        client->m_totalBytes += static_cast<unsigned int>(bytes);
        client->m_endTick = ketu::os::GetTickCount();
        const unsigned int elapsed = client->m_endTick - client->m_startTick;
        if (client->m_startTick != 0 &&
            elapsed >= static_cast<unsigned int>(client->m_testSeconds) * 1000u)
            return 0;
        return client->m_abort ? 0 : bytes;
    }
    if (client->m_downloadFd >= 0) {
        if (!ketu::os::WriteAll(client->m_downloadFd, data, bytes)) return 0;  // ends the transfer
        client->m_downloadBytes += bytes;
        client->m_totalBytes += static_cast<unsigned int>(bytes);
        return client->m_abort ? 0 : bytes;
    }
    try {
        if (client->m_bodyText.empty() && client->m_curl) {
            // One allocation for the whole body when its length is announced.
            curl_off_t announced = -1;
            if (Curl()->easy_getinfo(client->m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                     &announced) == CURLE_OK &&
                announced > 0)
                client->m_bodyText.reserve(
                    static_cast<size_t>(announced < kMaxBodyReserve ? announced : kMaxBodyReserve));
        }
        client->m_bodyText.append(data, bytes);
    } catch (const std::exception&) {
        return 0;  // out of memory: end the transfer, never throw through libcurl
    }
    client->m_totalBytes += static_cast<unsigned int>(bytes);
    return client->m_abort ? 0 : bytes;
}

size_t CHttpClientCurl::CurlWriteHeaderCallback(char* data, size_t size, size_t count, void* self) {
    const size_t bytes = size * count;
    try {
        static_cast<CHttpClientCurl*>(self)->m_headerText.append(data, bytes);
    } catch (const std::exception&) {
        // The header text is only kept for reference; losing it must not end the transfer.
    }
    return bytes;
}

int CHttpClientCurl::CurlProgressCallback(void* /*self*/, curl_off_t /*dlTotal*/,
                                          curl_off_t /*dlNow*/, curl_off_t /*ulTotal*/,
                                          curl_off_t /*ulNow*/) {
    return 0;
}

int CHttpClientCurl::WininetHttpGet(std::string& host, std::string& path, std::string& response) {
    return PlainHttpRequest(host, path, nullptr, response, m_resultCode);
}

int CHttpClientCurl::WininetHttpGet(std::string& response) {
    std::string host = ketu::os::GetSetting("geo.host", "pv.sohu.com");
    std::string path = "/cityjson?ie=utf-8";
    return WininetHttpGet(host, path, response);
}

int CHttpClientCurl::WininetHttpPost(std::string& host, std::string& path, std::string& body,
                                     std::string& response) {
    return PlainHttpRequest(host, path, &body, response, m_resultCode);
}

}  // namespace ZRPW
