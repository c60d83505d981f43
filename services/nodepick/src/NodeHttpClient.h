// Blocking HTTP GET over libcurl that returns the whole reply as one record.
#pragma once

#include <string>
#include <vector>

namespace nodepick {

struct NodeHttpResult {
    bool ok = false;  // the transfer completed, whatever the HTTP status
    std::string body;
    long status = 0;  // 0 when no response code came
    std::string url;
    int curlCode = 0;
};

class NodeHttpClient {
public:
    // The process-wide client; libcurl is loaded at its first request.
    static NodeHttpClient& Instance();

    // timeoutSeconds -1 means 10 s. Keeps no state: may run on many threads at once.
    NodeHttpResult Get(const std::string& url, std::vector<std::string> headerLines,
                       int timeoutSeconds);

private:
    NodeHttpClient();
    ~NodeHttpClient();
    NodeHttpClient(const NodeHttpClient&) = delete;
    NodeHttpClient& operator=(const NodeHttpClient&) = delete;
};

// True when the TLS library in the process cannot be used from several threads at once.
bool TlsLacksThreadSupport();

}  // namespace nodepick
