// zhttp::HttpClient against the local test server: what it sends, what it keeps, its limits.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ketuupdate/HttpClient.h"
#include "testsupport/LocalHttpServer.h"

namespace {

using testsupport::LocalHttpServer;
using testsupport::Route;

// One row of the table. The name serves as the last part of the server path and as the suffix of
// the test's name, so it must be unique and hold only letters, digits and underscores.
struct GetCase {
    const char* name;
    Route route;
    int expectedResult;
    long expectedStatus;
    std::string expectedBody;
};

// One server is shared by all rows. The raw pointer is static because suite set-up is, and it owns
// the server until TearDownTestSuite deletes it. If the start fails it stays null, and each row
// stops at its first assertion.
class HttpClientTest : public ::testing::TestWithParam<GetCase> {
protected:
    static void SetUpTestSuite() { server_ = LocalHttpServer::Start().release(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static LocalHttpServer* server_;
};
LocalHttpServer* HttpClientTest::server_ = nullptr;

TEST_P(HttpClientTest, KeepsBodyAndStatus) {
    ASSERT_NE(server_, nullptr);
    const GetCase& c = GetParam();
    const std::string path = std::string("/client/") + c.name;
    ASSERT_TRUE(server_->SetRoute(path, c.route));
    // Requests of earlier rows are still recorded in the shared server; without this the count of
    // one below would fail.
    server_->ClearRequests();

    zhttp::HttpClient client;
    // The result tells only whether the transfer worked: a 404 or a 302 is still CURLE_OK, with
    // the status kept separately.
    EXPECT_EQ(client.Get(server_->baseUrl() + path + "?q=1"), c.expectedResult);
    EXPECT_EQ(client.StatusCode(), c.expectedStatus);
    EXPECT_EQ(client.Response(), c.expectedBody);

    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u) << "redirects are not followed";
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, path + "?q=1");
    EXPECT_EQ(requests[0].header("User-Agent"), "Orbelle_updater_2.0");
}

Route MakeRoute(int status, std::string body, bool chunked = false) {
    Route route;
    route.status = status;
    route.body = std::move(body);
    route.chunked = chunked;
    return route;
}

// The target is the path of another row, so a client that followed the redirect would leave a
// second request on the server.
Route Redirect() {
    Route route = MakeRoute(302, "moved");
    route.headers = {{"Location", "/client/ok"}};
    return route;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpClientTest,
    ::testing::Values(GetCase{"ok", MakeRoute(200, R"({"status":"1","data":null})"), CURLE_OK, 200,
                              R"({"status":"1","data":null})"},
                      GetCase{"chunked", MakeRoute(200, "part one, part two", true), CURLE_OK, 200,
                              "part one, part two"},
                      GetCase{"missing", MakeRoute(404, "no such note"), CURLE_OK, 404,
                              "no such note"},
                      GetCase{"redirect", Redirect(), CURLE_OK, 302, "moved"}),
    [](const ::testing::TestParamInfo<GetCase>& info) { return std::string(info.param.name); });

TEST(HttpClientLimits, SlowAnswerTimesOutAfterThreeSeconds) {
    auto server = LocalHttpServer::Start();
    ASSERT_TRUE(server);
    Route route = MakeRoute(200, "late");
    route.delayMs = 4000;
    ASSERT_TRUE(server->SetRoute("/slow", route));

    zhttp::HttpClient client;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Get(server->baseUrl() + "/slow"), CURLE_OPERATION_TIMEDOUT);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The bounds lie around three seconds, and the upper one stays below the server's delay of
    // 4000 ms. Passing both shows that the timeout ended the call, not the late answer.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2500));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3900));
    EXPECT_EQ(client.Response(), "");
}

TEST(HttpClientLimits, UntrustedCertificateIsRefused) {
    auto server = LocalHttpServer::Start(LocalHttpServer::Scheme::Https);
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->SetRoute("/note", MakeRoute(200, "secret note")));

    zhttp::HttpClient client;
    EXPECT_EQ(client.Get(server->baseUrl() + "/note"), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(client.Response(), "");
    // The certificate is refused during the handshake, so the request itself, path included, never
    // reaches the server.
    EXPECT_TRUE(server->Requests().empty());
}

TEST(HttpClientLimits, NoServerGivesConnectError) {
    int port = 0;
    {
        // The server is started only to obtain a port number. It is destroyed at the end of the
        // block, so the connection below meets a port with no listener.
        auto server = LocalHttpServer::Start();
        ASSERT_TRUE(server);
        port = server->port();
    }
    zhttp::HttpClient client;
    EXPECT_EQ(client.Get("http://127.0.0.1:" + std::to_string(port) + "/note"),
              CURLE_COULDNT_CONNECT);
    EXPECT_EQ(client.StatusCode(), 0);
}

TEST(HttpClientLimits, OnlyHttpSchemes) {
    zhttp::HttpClient client;
    // libcurl can usually read file URLs by itself, so the client has to restrict the schemes for
    // this to be refused.
    EXPECT_EQ(client.Get("file:///etc/hostname"), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(client.Response(), "");
}

// libcurl treats a write callback's return value as the count of bytes taken and aborts on a
// mismatch. For 1 * 3 bytes every value but 3 therefore means failure.
TEST(HttpClientLimits, NullClientFailsTheWrite) {
    char data[] = "abc";
    EXPECT_NE(zhttp::HttpClient::OnWriteData(data, 1, 3, nullptr), 3u);
}

}  // namespace
