// Blocking HTTP(S) GET into a text (the update check's release note). One object per request.
#pragma once

#include <string>

namespace zhttp {

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Empties the response, performs one GET (3 s to connect, 3 s in all, no redirects,
    // certificate and host checked) and keeps the status code. Returns libcurl's CURLcode
    // (0 success); 2 when no easy handle could be made.
    int Get(const std::string& url);

    const std::string& Response() const { return response_; }
    // CURLINFO_RESPONSE_CODE of the last request; 0 when no answer was received.
    long StatusCode() const { return statusCode_; }

    // libcurl write callback; user data is the client.
    static size_t OnWriteData(char* data, size_t size, size_t count, void* client);

private:
    std::string response_;
    long statusCode_ = 0;
};

}  // namespace zhttp
