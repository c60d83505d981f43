// A local HTTP or HTTPS server on a free port of 127.0.0.1 (tests/support/http_server.py),
// scripted per path and recording every request it receives.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string path;                                          // with the query
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;
    std::string peer;  // the client's "address:port": one value per connection

    // First header of that name (case-insensitive); empty when absent.
    std::string header(const std::string& name) const;
    int headerCount(const std::string& name) const;
};

// How the server answers one path.
struct Route {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool chunked = false;         // send the body chunked, without Content-Length
    int delayMs = 0;              // wait before answering
    bool dropConnection = false;  // close without answering
};

// An answer with a JSON body.
Route JsonRoute(const std::string& body, int status = 200);

class LocalHttpServer {
public:
    enum class Scheme { Http, Https };

    // Starts the server; nullptr when it could not start. For HTTPS a certificate for
    // 127.0.0.1 is made at start (caCertPath()).
    static std::unique_ptr<LocalHttpServer> Start(Scheme scheme = Scheme::Http);
    ~LocalHttpServer();

    int port() const;
    std::string baseUrl() const;  // "http://127.0.0.1:<port>" or "https://..."
    std::string caCertPath() const;

    // Sets the answer for a path (without the query); unknown paths answer 404.
    bool SetRoute(const std::string& path, const Route& route);
    // How a generated file answers a "Range: bytes=A-[B]" request.
    enum class Ranges { Honour, Ignore, Refuse };  // 206; the whole file with 200; 416

    // Serves a file of the given size at the path with Content-Length, streamed (never held in
    // memory); byte i is GeneratedByte(i). bytesPerSecond > 0 paces the stream.
    bool SetGeneratedFile(const std::string& path, long long size, long long bytesPerSecond = 0,
                          Ranges ranges = Ranges::Honour);
    static char GeneratedByte(long long offset) { return static_cast<char>(offset % 251); }

    // The requests received so far (control requests excluded).
    std::vector<RecordedRequest> Requests() const;
    // Waits until at least count requests were received.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    void ClearRequests();

private:
    LocalHttpServer();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A port of 127.0.0.1 that was free a moment ago, so nothing listens there; 0 when none could be
// had.
int UnusedLoopbackPort();

}  // namespace testsupport
