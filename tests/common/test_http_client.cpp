/*
 * Drives the libcurl-based client against HTTP servers on the local machine and checks both what
 * the caller gets and what the server saw. A test registers a route, sends a request through a
 * client object, then compares the return value, the libcurl result code and the response text or
 * downloaded file; the recorded requests supply method, path, headers and body. The fixture's
 * tests share one server whose record is emptied before each of them, while the HTTPS test starts
 * its own. Tests that depend on how libcurl is first loaded or initialised run the client in a
 * separate process, because that state lasts as long as the process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "PwCommon/HttpClientCurl.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"

using testsupport::LocalHttpServer;
using testsupport::RecordedRequest;
using testsupport::Route;
using testsupport::TempDir;
using ZRPW::CHttpClientCurl;
using Clock = std::chrono::steady_clock;

namespace {

// Upper limit for waiting on the server, so that a request that never arrives can't hang the test.
constexpr auto kWait = std::chrono::seconds(10);

// Uses the steady clock, which doesn't jump when the system time is changed.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Rebuilds what a generated route sends. Each byte depends on its position only, so a download can
// be compared in full without keeping a reference file.
std::string Generated(long long size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (long long i = 0; i < size; ++i) bytes[i] = LocalHttpServer::GeneratedByte(i);
    return bytes;
}

// Names of the entries of a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The directory iterator gives entries in no fixed order, and callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Sets status and body only; callers add headers, delays or chunking to the returned route before
// registering it.
Route Answer(int status, std::string body) {
    Route route;
    route.status = status;
    route.body = std::move(body);
    return route;
}

// One plain-HTTP server for the whole suite; each test uses paths of its own.
class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Ownership moves to the static raw pointer, which is deleted when the suite ends.
        server_ = LocalHttpServer::Start().release();
        ASSERT_NE(server_, nullptr) << "local test server did not start";
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // Checked again for each test, so that a server that didn't start gives a plain failure
        // here and not a null dereference in the test body.
        ASSERT_NE(server_, nullptr);
        server_->ClearRequests();
    }

    static std::string Url(const std::string& path) { return server_->baseUrl() + path; }
    static std::string HostPort() { return "127.0.0.1:" + std::to_string(server_->port()); }
    // Reports any count other than one but still returns a record, an empty one if there was no
    // request. ASSERT can't be used here, as it needs a function returning void.
    static RecordedRequest OnlyRequest() {
        const auto requests = server_->Requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest() : requests.front();
    }

    static LocalHttpServer* server_;
    TempDir dir_;
};

LocalHttpServer* HttpClientTest::server_ = nullptr;

// ---- Text requests ----

TEST_F(HttpClientTest, ErrorStatusIsASuccessfulRequestWithThePage) {
    ASSERT_TRUE(server_->SetRoute("/broken", Answer(500, "server trouble")));
    struct Case {
        const char* path;
        const char* pageText;
    } cases[] = {{"/no/such/page", "<h1>Not Found</h1>"}, {"/broken", "server trouble"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CHttpClientCurl client;
        std::string response = "old";
        EXPECT_EQ(client.HttpGet(Url(c.path), "", "", response), 1);
        // Neither the return value nor the result code gives away the HTTP status; here a 404 and
        // a 500 differ from a success by the page text alone.
        EXPECT_EQ(client.GetResultCode(), CURLE_OK);
        EXPECT_NE(response.find(c.pageText), std::string::npos) << response;
    }
}

TEST_F(HttpClientTest, EmptyUrlOrPathFailsAtOnceLeavingTheResponse) {
    const std::string file = dir_.file("never.bin");
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, which lets calls with
        // different parameter lists share one table.
        int (*call)(CHttpClientCurl&, std::string&);
    } cases[] = {
        {"get", [](CHttpClientCurl& c, std::string& r) { return c.HttpGet("", "", "x", r); }},
        {"post", [](CHttpClientCurl& c, std::string& r) { return c.HttpPost("", "", "x", r); }},
        {"put", [](CHttpClientCurl& c, std::string& r) { return c.HttpPut("", "", "x", r); }},
        {"post file",
         [](CHttpClientCurl& c, std::string& r) {
             // The path is given so that the empty URL remains the reason for the refusal.
             return c.HttpPostFile("", "", "", "/etc/hostname", r);
         }},
        {"download without url",
         [](CHttpClientCurl& c, std::string&) { return c.DownloadFile("", "/tmp/x", ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHttpClientCurl client;
        std::string response = "left as it was";
        EXPECT_EQ(c.call(client, response), 0);
        EXPECT_EQ(response, "left as it was");
        EXPECT_EQ(client.GetResultCode(), CURLE_OK);  // no libcurl call was made
    }
    CHttpClientCurl client;
    // The route exists, so the empty target path alone makes the call fail. The empty record
    // afterwards shows that it failed before anything was sent.
    ASSERT_TRUE(server_->SetGeneratedFile("/empty-path.bin", 10));
    EXPECT_EQ(client.DownloadFile(Url("/empty-path.bin"), "", ""), 0);
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(HttpClientTest, MethodsSendTheirBody) {
    ASSERT_TRUE(server_->SetRoute("/echo", Answer(200, "done")));
    // A zero byte inside the body must not cut it short.
    const std::string body = std::string("{\"a\":1}\0tail", 12);
    // The three methods have the same signature, so one member pointer type fits them all. GET
    // receives the same body as the others but must not send it, hence the separate expected
    // value.
    struct Case {
        const char* method;
        int (CHttpClientCurl::*call)(std::string, std::string, std::string, std::string&);
        std::string expectedBody;
    } cases[] = {{"GET", &CHttpClientCurl::HttpGet, ""},
                 {"POST", &CHttpClientCurl::HttpPost, body},
                 {"PUT", &CHttpClientCurl::HttpPut, body}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        server_->ClearRequests();
        CHttpClientCurl client;
        std::string response;
        EXPECT_EQ((client.*c.call)(Url("/echo?x=1"), "", body, response), 1);
        EXPECT_EQ(response, "done");
        const RecordedRequest request = OnlyRequest();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, "/echo?x=1");
        // The body is 12 bytes long: 7 of JSON, the zero byte and the 4 of "tail". Treated as a C
        // string, it would arrive with 7.
        EXPECT_EQ(request.body, c.expectedBody);
        EXPECT_EQ(request.headerCount("Accept-Encoding"), 1);  // every encoding libcurl has
    }
}

TEST_F(HttpClientTest, CompressedReplyIsDecoded) {
    // "hello" compressed with gzip.
    const unsigned char gz[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x03, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x86,
                                0xa6, 0x10, 0x36, 0x05, 0x00, 0x00, 0x00};
    Route route = Answer(200, std::string(reinterpret_cast<const char*>(gz), sizeof gz));
    // libcurl decodes by this header; without it the caller would get the compressed bytes.
    route.headers = {{"Content-Encoding", "gzip"}};
    ASSERT_TRUE(server_->SetRoute("/gz", route));
    CHttpClientCurl client;
    std::string response;
    EXPECT_EQ(client.HttpGet(Url("/gz"), "", "", response), 1);
    EXPECT_EQ(response, "hello");
}

TEST_F(HttpClientTest, SecondRequestReturnsOnlyTheSecondReply) {
    ASSERT_TRUE(server_->SetRoute("/first", Answer(200, "first reply")));
    ASSERT_TRUE(server_->SetRoute("/second", Answer(200, "second")));
    CHttpClientCurl client;
    std::string response;
    ASSERT_EQ(client.HttpGet(Url("/first"), "", "", response), 1);
    ASSERT_EQ(response, "first reply");
    // The string still holds the first reply here, so the check that follows would notice a client
    // that appends to it.
    ASSERT_EQ(client.HttpPost(Url("/second"), "", "b", response), 1);
    EXPECT_EQ(response, "second");
    // The byte count runs on over the life of the object: 11 bytes of the first reply plus 6 of
    // the second give 17.
    EXPECT_EQ(client.GetTotalSize(), std::string("first reply").size() + 6);  // never reset
}

TEST_F(HttpClientTest, CustomHeadersGoOnceOnEveryFollowingRequest) {
    ASSERT_TRUE(server_->SetRoute("/h", Answer(200, "ok")));
    CHttpClientCurl client;
    std::string response;
    ASSERT_EQ(client.HttpGet(Url("/h"), "", "", response), 1);
    client.SetCustomHeaders({"X-Ketu-One: 1", "X-Ketu-Two: second value"});
    ASSERT_EQ(client.HttpGet(Url("/h"), "", "", response), 1);
    ASSERT_EQ(client.HttpPost(Url("/h"), "", "{}", response), 1);
    ASSERT_EQ(client.HttpPut(Url("/h"), "", "{}", response), 1);
    // A new list replaces the old one, so the last request must carry the third header and no
    // longer the first.
    client.SetCustomHeaders({"X-Ketu-Three: 3"});
    ASSERT_EQ(client.HttpGet(Url("/h"), "", "", response), 1);

    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].headerCount("X-Ketu-One"), 0);
    // Requests 1 to 3 are the GET, POST and PUT sent after the first list was set. Counting the
    // headers, not just finding them, reveals a list that is attached again for each request and
    // piles up.
    for (size_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].headerCount("X-Ketu-One"), 1);
        EXPECT_EQ(requests[i].headerCount("X-Ketu-Two"), 1);
        EXPECT_EQ(requests[i].header("X-Ketu-Two"), "second value");
    }
    EXPECT_EQ(requests[4].headerCount("X-Ketu-One"), 0);
    EXPECT_EQ(requests[4].headerCount("X-Ketu-Three"), 1);
}

TEST_F(HttpClientTest, ProxyArgumentCarriesTheRequest) {
    ASSERT_TRUE(server_->SetRoute("/via-proxy", Answer(200, "proxied")));
    CHttpClientCurl client;
    std::string response;
    // The local server plays the proxy: it receives the absolute URL.
    ASSERT_EQ(client.HttpGet("http://ketu-origin.invalid/via-proxy", HostPort(), "", response), 1);
    // Names ending in .invalid are reserved and don't resolve, so this reply can only have come by
    // way of the proxy.
    EXPECT_EQ(response, "proxied");
    EXPECT_EQ(OnlyRequest().path, "http://ketu-origin.invalid/via-proxy");
}

// ---- Multipart upload ----

struct FormPart {
    // The header's value without its name, for example: form-data; name="file".
    std::string disposition;
    std::string content;
};

// Splits a multipart/form-data body by the boundary of its Content-Type.
std::vector<FormPart> ParseMultipart(const std::string& contentType, const std::string& body) {
    std::vector<FormPart> parts;
    const auto at = contentType.find("boundary=");
    if (at == std::string::npos) return parts;
    // In the body each boundary is preceded by two hyphens. The 9 skips "boundary=", and the rest
    // of the header is taken as it is, so the boundary must be the last parameter and have no
    // quotes.
    const std::string delimiter = "--" + contentType.substr(at + 9);
    size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        // Two more hyphens after the delimiter mark the end of the form.
        if (body.compare(pos, 2, "--") == 0) break;  // closing delimiter
        pos += 2;                                    // CRLF
        // The line break before a delimiter belongs to the delimiter and not to the content.
        // Searching for both together keeps a CRLF that the file itself ends with.
        const size_t next = body.find("\r\n" + delimiter, pos);
        // A body that breaks off yields just the parts completed so far, which the caller notices
        // by their number.
        if (next == std::string::npos) break;
        const std::string raw = body.substr(pos, next - pos);
        // A blank line separates a part's headers from its content. Without one the whole part
        // counts as headers and the content stays empty.
        const size_t split = raw.find("\r\n\r\n");
        FormPart part;
        const std::string head = raw.substr(0, split);
        // The 21 used below is the length of this text. If the header is the last one, no CRLF
        // follows it; the count then becomes a huge unsigned number, which substr() cuts to the
        // end of the string.
        const auto d = head.find("Content-Disposition: ");
        if (d != std::string::npos)
            part.disposition = head.substr(d + 21, head.find("\r\n", d) - d - 21);
        part.content = split == std::string::npos ? "" : raw.substr(split + 4);
        parts.push_back(part);
        // Skips the CRLF only, leaving the position at the start of the delimiter, where the top
        // of the loop expects it.
        pos = next + 2;
    }
    return parts;
}

TEST_F(HttpClientTest, PostFileSendsReqformatThenTheFile) {
    ASSERT_TRUE(server_->SetRoute("/upload", Answer(200, "{\"ok\":1}")));
    // The content has a line starting with two hyphens and ends in a CRLF, the two things that
    // multipart framing could confuse with a delimiter.
    std::string content = "line one\r\n--not a boundary\r\n";
    // The length counts the zero byte, two further bytes, a space and the six letters, 10 in all;
    // without it the piece would be empty.
    content += std::string("\0\x01\xff binary", 10);
    const std::string path = dir_.write("report.log", content);

    CHttpClientCurl client;
    std::string response;
    ASSERT_EQ(client.HttpPostFile(Url("/upload"), "", "ignored body", path, response), 1);
    EXPECT_EQ(response, "{\"ok\":1}");

    const RecordedRequest request = OnlyRequest();
    EXPECT_EQ(request.method, "POST");
    const std::string type = request.header("Content-Type");
    EXPECT_EQ(type.rfind("multipart/form-data;", 0), 0u) << type;
    EXPECT_EQ(request.body.find("ignored body"), std::string::npos);
    const auto parts = ParseMultipart(type, request.body);
    ASSERT_EQ(parts.size(), 2u) << request.body;
    EXPECT_EQ(parts[0].disposition, "form-data; name=\"reqformat\"");
    EXPECT_EQ(parts[0].content, "plain");
    // The file name is sent without its folder, so the server doesn't learn the local path.
    EXPECT_EQ(parts[1].disposition, "form-data; name=\"file\"; filename=\"report.log\"");
    EXPECT_EQ(parts[1].content, content);
}

TEST_F(HttpClientTest, PostFileOfAMissingFileFails) {
    // With a working route in place, the failure can only come from the missing local file.
    ASSERT_TRUE(server_->SetRoute("/upload-missing", Answer(200, "ok")));
    CHttpClientCurl client;
    std::string response = "before";
    EXPECT_EQ(
        client.HttpPostFile(Url("/upload-missing"), "", "", dir_.file("absent.txt"), response), 0);
    EXPECT_NE(client.GetResultCode(), CURLE_OK);
}

// ---- Downloads ----

TEST_F(HttpClientTest, DownloadWithMatchingLengthReplacesTheFile) {
    // The 17 extra bytes make the size, 3145745, no multiple of a power-of-two buffer, so the last
    // piece is a partial one that must be written too.
    const long long size = 3 * 1024 * 1024 + 17;
    ASSERT_TRUE(server_->SetGeneratedFile("/pack.bin", size));
    const std::string path = dir_.write("pack.bin", std::string(5 * 1024 * 1024, 'o'));
    CHttpClientCurl client;
    ASSERT_EQ(client.DownloadFile(Url("/pack.bin"), path, "unused"), 1);
    EXPECT_EQ(client.GetResultCode(), CURLE_OK);
    EXPECT_EQ(client.GetTotalSize(), static_cast<unsigned long>(size));
    const std::string written = testsupport::ReadFileBytes(path);
    EXPECT_EQ(written.size(), static_cast<size_t>(size));  // the longer old file is gone
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of binary data on a
    // mismatch.
    EXPECT_TRUE(written == Generated(size));
    // Nothing but the target may be left in the folder, so a temporary file that stayed behind
    // fails the test.
    EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"pack.bin"});
}

TEST_F(HttpClientTest, RefusedDownloadLeavesTheFileUntouched) {
    Route chunked = Answer(200, "chunked body without a length");
    chunked.chunked = true;
    Route partial = Answer(206, "0123456789");
    partial.headers = {{"Content-Range", "bytes 0-9/100"}};
    Route shortBody = Answer(200, "abc");
    shortBody.headers = {{"Content-Length", "10"}};  // then the server hangs up
    Route dropped;
    dropped.dropConnection = true;
    struct Case {
        const char* path;
        Route route;
        // Separates two kinds of refusal. Where it is false, libcurl finishes without an error and
        // the client itself turns the reply down: no length, a partial range, or a status such as
        // 304 or 404. Where it is true, libcurl already reports the broken transfer.
        bool performFails;
    } cases[] = {{"/chunked", chunked, false},
                 {"/partial", partial, false},
                 {"/not-modified", Answer(304, ""), false},
                 {"/missing-file", Answer(404, "<html>gone</html>"), false},
                 {"/short", shortBody, true},
                 {"/dropped", dropped, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(server_->SetRoute(c.path, c.route));
        const std::string existing = dir_.write("existing.bin", "previous content");
        // Adding 1 to the path skips its slash, so "/chunked" gives "freshchunked", a name
        // directly in the folder.
        const std::string fresh = dir_.file(std::string("fresh") + (c.path + 1));
        CHttpClientCurl client;
        // Each route is tried on an existing file, which must keep its content, and on a new name,
        // which must not appear.
        EXPECT_EQ(client.DownloadFile(Url(c.path), existing, ""), 0);
        EXPECT_EQ(testsupport::ReadFileBytes(existing), "previous content");
        EXPECT_EQ(client.DownloadFile(Url(c.path), fresh, ""), 0);
        EXPECT_FALSE(testsupport::FileExists(fresh));
        EXPECT_EQ(client.GetResultCode() != CURLE_OK, c.performFails) << client.GetResultCode();
        // Whatever arrived before the refusal is gone with its temporary file.
        EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"existing.bin"});
    }
}

// Downloads of separate objects share one connection through a share handle, and only then.
TEST_F(HttpClientTest, ShareHandleCarriesTheConnectionFromOneObjectToTheNext) {
    ASSERT_TRUE(server_->SetGeneratedFile("/shared.bin", 4096));
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared" : "not shared");
        server_->ClearRequests();
        // The test owns the share handle, and it has to outlive the clients using it. It has no
        // lock functions, which is enough here because all of its users run on one thread.
        CURLSH* share = curl_share_init();
        ASSERT_NE(share, nullptr);
        ASSERT_EQ(curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT), CURLSHE_OK);
        ASSERT_EQ(curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS), CURLSHE_OK);
        for (int i = 0; i < 3; ++i) {
            // The client ends with each round, so a connection that survives to the next round
            // must be held by the share handle.
            CHttpClientCurl client;
            if (shared) client.SetShareHandle(share);
            const std::string path = dir_.file("shared" + std::to_string(i) + ".bin");
            ASSERT_EQ(client.DownloadFile(Url("/shared.bin"), path, ""), 1);
            EXPECT_EQ(testsupport::ReadFileBytes(path), Generated(4096));
        }
        std::vector<std::string> peers;
        // Requests that came over the same connection have the same peer, so the number of
        // different peers equals the number of connections.
        for (const RecordedRequest& request : server_->Requests()) peers.push_back(request.peer);
        ASSERT_EQ(peers.size(), 3u);
        EXPECT_FALSE(peers[0].empty());
        // std::unique removes only neighbouring duplicates, so the list has to be sorted first.
        // Three equal peers leave 1; three different ones leave 3.
        std::sort(peers.begin(), peers.end());
        const auto distinct = std::unique(peers.begin(), peers.end()) - peers.begin();
        EXPECT_EQ(distinct, shared ? 1 : 3);
        EXPECT_EQ(curl_share_cleanup(share), CURLSHE_OK);  // no object holds it any more
    }
}

TEST_F(HttpClientTest, DownloadIntoAMissingFolderFails) {
    ASSERT_TRUE(server_->SetGeneratedFile("/small.bin", 100));
    CHttpClientCurl client;
    // The client doesn't create missing parent folders; the URL is good, so the path decides the
    // result.
    EXPECT_EQ(client.DownloadFile(Url("/small.bin"), dir_.file("no/such/folder/f.bin"), ""), 0);
}

TEST_F(HttpClientTest, StopEndsTheRunningTransferFromAnotherThread) {
    // 64 MB at 16 MB/s would take four seconds.
    ASSERT_TRUE(server_->SetGeneratedFile("/slow.bin", 64LL << 20, 16LL << 20));
    const std::string path = dir_.file("slow.bin");
    CHttpClientCurl client;
    // Stops the client only once the server has seen the request, so the transfer is already under
    // way. If no request comes, the thread still ends after kWait and can be joined.
    std::thread stopper([&] {
        if (server_->WaitForRequests(1, kWait)) client.Stop();
    });
    const auto start = Clock::now();
    EXPECT_EQ(client.DownloadFile(Url("/slow.bin"), path, ""), 0);
    // Joined before any check, so the thread can't touch the client after the test has ended.
    stopper.join();
    EXPECT_LT(SecondsSince(start), 3.0);
    // libcurl gives this code when the write callback doesn't accept all the data it was handed;
    // that is how the stop takes effect.
    EXPECT_EQ(client.GetResultCode(), CURLE_WRITE_ERROR);
    EXPECT_TRUE(FolderEntries(dir_.path()).empty());

    // A text request clears the flag again.
    ASSERT_TRUE(server_->SetRoute("/after-stop", Answer(200, "fine")));
    std::string response;
    EXPECT_EQ(client.HttpGet(Url("/after-stop"), "", "", response), 1);
    EXPECT_EQ(response, "fine");
}

// ---- Time-outs ----

TEST_F(HttpClientTest, TimeOutIsGivenInWholeSeconds) {
    Route slow = Answer(200, "late");
    // The delay lies well above the one-second limit of the first client, yet is short enough for
    // the second one to wait it out.
    slow.delayMs = 2500;
    ASSERT_TRUE(server_->SetRoute("/slow", slow));
    {
        CHttpClientCurl client;
        // The value is in milliseconds, so this is the smallest one that gives a limit of a whole
        // second.
        client.SetTimeOutMax(1000);
        std::string response;
        const auto start = Clock::now();
        EXPECT_EQ(client.HttpGet(Url("/slow"), "", "", response), 0);
        EXPECT_EQ(client.GetResultCode(), CURLE_OPERATION_TIMEDOUT);
        // Below the 2.5 seconds of the server's delay, which shows that the limit ended the call
        // and not the late reply.
        EXPECT_LT(SecondsSince(start), 2.4);
    }
    {
        // Below one second rounds down to 0: libcurl then has no limit at all.
        CHttpClientCurl client;
        client.SetTimeOutMax(999);
        std::string response;
        EXPECT_EQ(client.HttpGet(Url("/slow"), "", "", response), 1);
        EXPECT_EQ(response, "late");
    }
}

// ---- Throughput test ----

TEST_F(HttpClientTest, ThroughputTestRunsForItsSeconds) {
    CHttpClientCurl client;
    EXPECT_EQ(client.GetNetSpeed(), 0.0);  // no test yet
    // Paced so that the 32-bit byte count stays far from wrapping.
    ASSERT_TRUE(server_->SetGeneratedFile("/speed.bin", 8LL << 30, 64LL << 20));
    const auto start = Clock::now();
    // At 64 MB/s the 8 GB file would last 128 seconds, so the two-second limit has to end the
    // transfer. The return value is 0 here as it is for refused arguments, so the outcome has to
    // be read from the getters.
    EXPECT_EQ(client.TestNetSpeed(Url("/speed.bin"), 2), 0);
    const double elapsed = SecondsSince(start);
    // Slightly less than two seconds, to allow for small differences between this clock and the
    // client's.
    EXPECT_GE(elapsed, 1.9);
    EXPECT_LT(elapsed, 4.5);
    EXPECT_EQ(client.GetResultCode(), CURLE_WRITE_ERROR);  // ended by the callback
    // The client's times are in milliseconds, so two seconds are at least 2000.
    EXPECT_GE(client.GetEndTime() - client.GetStartTime(), 2000u);
    EXPECT_GT(client.GetTotalSize(), 0u);
    const double speed = client.GetNetSpeed();
    EXPECT_GT(speed, 0.0);
    // 64 MB/s is 512 Mbit/s; whole seconds and rounding keep it well under twice that.
    EXPECT_LT(speed, 1024.0);
}

TEST_F(HttpClientTest, ThroughputUnderOneSecondGivesNoSpeed) {
    ASSERT_TRUE(server_->SetGeneratedFile("/quick.bin", 256 * 1024));
    CHttpClientCurl client;
    EXPECT_EQ(client.TestNetSpeed(Url("/quick.bin"), 5), 0);
    EXPECT_EQ(client.GetResultCode(), CURLE_OK);  // the file ended before the test time
    // The condition for the checks below: on a run of a second or more a speed above 0 would be
    // correct.
    ASSERT_LT(client.GetEndTime() - client.GetStartTime(), 1000u);
    const double speed = client.GetNetSpeed();
    // Less than 1000 ms makes zero whole seconds. Dividing by that would give infinity or NaN,
    // which this check tells apart from a plain wrong number.
    EXPECT_TRUE(std::isfinite(speed));
    EXPECT_EQ(speed, 0.0);
}

TEST_F(HttpClientTest, ThroughputTestNeedsUrlAndSeconds) {
    CHttpClientCurl client;
    EXPECT_EQ(client.TestNetSpeed("", 2), 0);
    EXPECT_EQ(client.TestNetSpeed(Url("/quick.bin"), 0), 0);
    // The start time is still 0, so neither call got as far as beginning a test.
    EXPECT_EQ(client.GetStartTime(), 0u);
    EXPECT_TRUE(server_->Requests().empty());
}

// ---- The plain-HTTP members ----

TEST_F(HttpClientTest, PlainHttpMembersGoDirectWithTheirAgent) {
    ASSERT_TRUE(server_->SetRoute("/plain", Answer(200, "plain reply")));
    // A proxy from the environment must not be used: the connection is direct.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    // libcurl follows http_proxy unless told otherwise. The address set above is not the test
    // server's, so requests sent there would not be recorded by it.
    CHttpClientCurl client;
    std::string host = HostPort();
    std::string path = "/plain?q=1";
    std::string body = "a=1&b=2";
    std::string response;
    EXPECT_EQ(client.WininetHttpGet(host, path, response), 1);
    EXPECT_EQ(response, "plain reply");
    // Emptied so that the reply to the GET can't pass for the reply to the POST, which has the
    // same text.
    response.clear();
    EXPECT_EQ(client.WininetHttpPost(host, path, body, response), 1);
    EXPECT_EQ(response, "plain reply");
    // Removed at once, because later tests in this process would otherwise inherit the proxy.
    unsetenv("http_proxy");

    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const RecordedRequest& r : requests) {
        SCOPED_TRACE(r.method);
        EXPECT_EQ(r.path, "/plain?q=1");
        EXPECT_EQ(r.header("User-Agent"), "Testing");
        EXPECT_EQ(r.header("Accept"), "*/*");
        // libcurl adds an Accept header of its own; one that was added next to it instead of
        // replacing it would make two.
        EXPECT_EQ(r.headerCount("Accept"), 1);
    }
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, "a=1&b=2");
    // For a POST, libcurl normally announces a form content type, so a count of 0 means the client
    // suppresses it.
    EXPECT_EQ(requests[1].headerCount("Content-Type"), 0);
}

TEST_F(HttpClientTest, PlainHttpResults) {
    Route redirect = Answer(302, "");
    // The client follows the redirect by itself: the caller receives the target's text and not the
    // empty 302 body.
    redirect.headers = {{"Location", "/plain-target"}};
    ASSERT_TRUE(server_->SetRoute("/plain-moved", redirect));
    ASSERT_TRUE(server_->SetRoute("/plain-target", Answer(200, "arrived")));
    ASSERT_TRUE(server_->SetRoute("/plain-empty", Answer(200, "")));
    // A result of 1 means that a reply arrived, even an empty one or a 404 page. It is 0 when no
    // connection could be made or no host was given.
    struct Case {
        std::string host;
        std::string path;
        int result;
        std::string response;
    } cases[] = {
        {HostPort(), "/plain-moved", 1, "arrived"},
        {HostPort(), "/plain-empty", 1, ""},
        {HostPort(), "/plain-unknown", 1, "<h1>Not Found</h1>"},
        {"127.0.0.1:1", "/", 0, ""},  // nothing listens there
        {"", "/", 0, ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.host + c.path);
        CHttpClientCurl client;
        std::string response;
        EXPECT_EQ(client.WininetHttpGet(c.host, c.path, response), c.result);
        // Searching for an empty text succeeds in any string, so an expected empty response needs
        // an exact comparison.
        if (c.response.empty())
            EXPECT_EQ(response, "");
        else
            EXPECT_NE(response.find(c.response), std::string::npos) << response;
    }
}

TEST_F(HttpClientTest, GeolocationAsksTheConfiguredHost) {
    ASSERT_TRUE(server_->SetRoute("/cityjson", Answer(200, "var returnCitySN = {};")));
    // This setting sends the lookup to the local server, which keeps the test off the network.
    const std::string settings = dir_.write("ketu.ini", "geo.host=" + HostPort() + "\n");
    setenv("KETU_SETTINGS_FILE", settings.c_str(), 1);
    CHttpClientCurl client;
    std::string response;
    const int result = client.WininetHttpGet(response);
    // Unset right after the call, before the checks, so that the temporary settings file doesn't
    // affect later tests.
    unsetenv("KETU_SETTINGS_FILE");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(response, "var returnCitySN = {};");
    EXPECT_EQ(OnlyRequest().path, "/cityjson?ie=utf-8");
}

TEST_F(HttpClientTest, CheckFileMd5TellsWhetherTheFileExists) {
    CHttpClientCurl client;
    const std::string path = dir_.write("a.txt", "x");
    // The second argument is no digest at all and the answer is still 1, so a caller learns
    // nothing about the content from this result.
    EXPECT_EQ(client.CheckFileMd5(path, "not compared"), 1);
    EXPECT_EQ(client.CheckFileMd5(dir_.file("b.txt"), ""), 0);
}

// ---- HTTPS ----

size_t Discard(char*, size_t size, size_t count, void*) {
    // Returning the full byte count tells libcurl that the data was accepted; any other number
    // would end the transfer with a write error.
    return size * count;
}

TEST(HttpClientHttpsTest, SelfSignedCertificateIsRefused) {
    auto server = LocalHttpServer::Start(LocalHttpServer::Scheme::Https);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->SetRoute("/secret", Answer(200, "secret")));
    ASSERT_TRUE(server->SetGeneratedFile("/secret.bin", 1000));
    TempDir dir;
    const std::string file = dir.file("secret.bin");

    CHttpClientCurl client;
    std::string response;
    EXPECT_EQ(client.HttpGet(server->baseUrl() + "/secret", "", "", response), 0);
    EXPECT_EQ(client.GetResultCode(), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(client.DownloadFile(server->baseUrl() + "/secret.bin", file, ""), 0);
    EXPECT_EQ(client.GetResultCode(), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_FALSE(testsupport::FileExists(file));
    // The refusal happens during the TLS handshake, before any HTTP request is sent, so the server
    // has nothing to record.
    EXPECT_TRUE(server->Requests().empty());

    // The same server is fine for a client that trusts its certificate: the refusal above
    // is the verification, not a broken server.
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    // libcurl copies string options, so the temporary string may vanish after this statement.
    curl_easy_setopt(curl, CURLOPT_URL, (server->baseUrl() + "/secret").c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, server->caCertPath().c_str());
    // Without a write function libcurl would print the page to standard output.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_cleanup(curl);
    // The single request comes from the trusting client; the two refused ones added none.
    EXPECT_EQ(server->Requests().size(), 1u);
}

// ---- libcurl's global initialisation ----

constexpr char kInitChildUrl[] = "KETU_HTTP_INIT_CHILD_URL";

// Runs in a fresh process (see below), so that these are the process's first requests.
void RequestsFromManyThreadsAtOnce(const std::string& url) {
    constexpr int kThreads = 16;
    std::mutex mutex;
    std::condition_variable go;
    int waiting = 0;
    // Atomic because the threads count their successes after releasing the mutex.
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // A gate that lets all threads go together. Each counts itself under the mutex and
                // the last one wakes the others; its own wait returns at once because the
                // condition already holds. The condition also covers spurious wake-ups.
                if (++waiting == kThreads) go.notify_all();
                go.wait(lock, [&] { return waiting == kThreads; });
            }
            // Created after the gate, so the threads meet in libcurl's first-time initialisation.
            // Creating the clients earlier would spread those first uses out.
            CHttpClientCurl client;
            std::string response;
            if (client.HttpGet(url, "", "", response) == 1 && response == "parallel") ++succeeded;
        });
    }
    // The threads refer to local variables of this function, so they must all have ended before it
    // returns.
    for (auto& t : threads) t.join();
    EXPECT_EQ(succeeded.load(), kThreads);
}

TEST(HttpClientGlobalInitTest, FirstRequestsOnManyThreadsAllSucceed) {
    // The same test plays two parts. With the variable set, it is the child and only sends the
    // requests; without it, it is the parent, which runs the server and starts this program again
    // with a filter for this one test.
    if (const char* url = std::getenv(kInitChildUrl)) {
        RequestsFromManyThreadsAtOnce(url);
        return;
    }
    auto server = LocalHttpServer::Start();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->SetRoute("/parallel", Answer(200, "parallel")));
    // Set before the start, since the child takes over the environment as it is at that moment.
    setenv(kInitChildUrl, (server->baseUrl() + "/parallel").c_str(), 1);
    testsupport::ChildProcess child;
    const bool started = child.Start(
        {"/proc/self/exe",
         "--gtest_filter=HttpClientGlobalInitTest.FirstRequestsOnManyThreadsAllSucceed"});
    // Comes before the ASSERT, which could leave the test and would let a repeated run take the
    // parent for a child.
    unsetenv(kInitChildUrl);
    ASSERT_TRUE(started);
    std::string output, line;
    while (child.ReadLine(line, std::chrono::seconds(60))) output += line + "\n";
    // A gtest program exits with 0 only if its tests passed, so this carries the child's verdict
    // over. Its output is added to explain a failure.
    EXPECT_EQ(child.Wait(std::chrono::seconds(30)), 0) << output;
    // One request for each of the child's 16 threads; this number must change together with
    // kThreads.
    EXPECT_EQ(server->Requests().size(), 16u);
}

}  // namespace

// Without libcurl every request fails with CURLE_FAILED_INIT and says why, never crashes. Each
// case runs in a fresh process: the library is looked for once per process.
TEST(HttpClientWithoutLibcurl, EveryRequestFailsCleanly) {
    // In this style gtest starts the test program anew for each death test. A plain fork would
    // copy a parent in which libcurl may already be loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        int (*call)(ZRPW::CHttpClientCurl&);
    };
    const Case cases[] = {
        {"get",
         [](ZRPW::CHttpClientCurl& c) {
             std::string r;
             return c.HttpGet("http://127.0.0.1:9/", "", "", r);
         }},
        {"post",
         [](ZRPW::CHttpClientCurl& c) {
             std::string r;
             return c.HttpPost("http://127.0.0.1:9/", "", "x", r);
         }},
        {"download",
         [](ZRPW::CHttpClientCurl& c) {
             // The folder exists, so the download can't fail for want of one.
             testsupport::TempDir dir;
             return c.DownloadFile("http://127.0.0.1:9/a", dir.path() + "/a", "");
         }},
        {"plain get",
         [](ZRPW::CHttpClientCurl& c) {
             std::string host = "127.0.0.1:9", path = "/", r;
             return c.WininetHttpGet(host, path, r);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The statement runs in the child, so the variable set there never reaches this process;
        // it is set before the client exists, ahead of the one library lookup. The child exits
        // with 0 only if the call returned 0 and the result code fits. A crash ends it by a
        // signal, which the exit check rejects, and the last argument is a pattern that its error
        // output must match.
        EXPECT_EXIT(
            {
                ::setenv("KETU_TEST_CURL_LIBRARY", "libketu-no-such-curl.so.4", 1);
                ZRPW::CHttpClientCurl client;
                const int ok = test.call(client);
                std::exit(ok == 0 && client.GetResultCode() == CURLE_FAILED_INIT ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "libcurl: cannot load libketu-no-such-curl.so.4");
    }
}
