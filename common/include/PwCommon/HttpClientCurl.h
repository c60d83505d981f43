// Blocking HTTP client over libcurl's easy interface: one object per request.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <string>
#include <vector>

#include "PwCommon/PwCommonExport.h"

namespace ZRPW {

enum EREQUEST_METHOD_tag { REQUEST_GET = 1, REQUEST_POST = 2, REQUEST_PUT = 3 };

class PWCOMMON_EXPORT CHttpClientCurl {
public:
    CHttpClientCurl();
    ~CHttpClientCurl();
    CHttpClientCurl(const CHttpClientCurl&) = delete;  // owns its easy handle
    CHttpClientCurl& operator=(const CHttpClientCurl&) = delete;

    int InitCurl();
    int HttpGet(std::string url, std::string proxy, std::string body, std::string& response);
    int HttpPost(std::string url, std::string proxy, std::string body, std::string& response);
    int HttpPut(std::string url, std::string proxy, std::string body, std::string& response);
    int ExecuteRequest(EREQUEST_METHOD_tag method, std::string url, std::string proxy,
                       std::string body, std::string& response);
    int HttpPostFile(std::string url, std::string proxy, std::string body, std::string filePath,
                     std::string& response);
    int DownloadFile(std::string url, std::string filePath, std::string unused);
    int TestNetSpeed(std::string url, int seconds);
    int CheckFileMd5(std::string path, std::string md5);
    void SetCustomHeaders(std::vector<std::string> headers);
    void SetTimeOutMax(unsigned long milliseconds);
    CURLcode GetResultCode();
    unsigned long GetTotalSize();
    unsigned long GetStartTime();
    unsigned long GetEndTime();
    double GetNetSpeed();
    void Clear();
    // Ends the running transfer at its next data chunk; may be called from any thread.
    void Stop();
    // The following requests take connections and DNS answers from this libcurl share handle
    // and leave their connections in it (nullptr: none). The caller owns the handle, keeps it
    // alive while this object exists and locks it when several threads use it.
    void SetShareHandle(CURLSH* share);

    static size_t CurlWriteCallback(char* data, size_t size, size_t count, void* self);
    static size_t CurlWriteHeaderCallback(char* data, size_t size, size_t count, void* self);
    // libcurl's transfer-information callback (CURLOPT_XFERINFOFUNCTION).
    static int CurlProgressCallback(void* self, curl_off_t dlTotal, curl_off_t dlNow,
                                    curl_off_t ulTotal, curl_off_t ulNow);

    // Plain HTTP with a direct connection (no proxy). The host may carry a port
    // ("name:port"); without one the port is 80.
    int WininetHttpGet(std::string& host, std::string& path, std::string& response);
    int WininetHttpGet(std::string& response);  // the IP-geolocation service
    int WininetHttpPost(std::string& host, std::string& path, std::string& body,
                        std::string& response);

private:
    unsigned int m_startTick = 0;
    unsigned int m_endTick = 0;
    int m_testSeconds = 0;
    unsigned int m_totalBytes = 0;
    double m_netSpeed = 0.0;
    bool m_testMode = false;
    std::atomic<bool> m_abort{false};  // Stop() may set it from another thread
    std::string m_headerText;
    std::string m_bodyText;
    unsigned int m_timeoutMs = 30000;
    CURL* m_curl = nullptr;
    CURLcode m_resultCode = CURLE_OK;
    curl_slist* m_headerList = nullptr;
    std::vector<std::string> m_customHeaders;
    CURLSH* m_share = nullptr;
    int m_downloadFd = -1;  // the temporary file of the running download, or -1
    unsigned long long m_downloadBytes = 0;
};

}  // namespace ZRPW
