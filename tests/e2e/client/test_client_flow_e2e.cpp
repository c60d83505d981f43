// The real KetuLumaro against the demo school: the school's pages sign the student in and follow
// a classroom entry link by themselves (demo mode); what the client sent is read back from the
// school's request log, what it did from its own log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientRun.h"

using testsupport::ClientRun;
using testsupport::SchoolRequest;

namespace {

const std::string kExchangePath =
    "/forward/passport/api/v1/silent_auth/yok/register/from/yokSchoolToken?token=";
const std::string kEntryPath = "/online-classroom/api/v1/classroom/1001/enter";

std::string PortOf(const std::string& base) {
    return base.substr(base.rfind(':') + 1);
}

std::string Header(const SchoolRequest& request, const std::string& name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
}

TEST(ClientFlow, SignsInSharesTheCookiesExchangesTheTokenAndEntersTheClassroom) {
    ClientRun run;
    ASSERT_TRUE(run.StartSchool({"--demo"}));
    run.SetSetting("update.note_url", "");  // no update prompt in this flow
    const std::string base = run.school().info("http");
    // The classroom lives on another name of the cookie host list, so its request shows that
    // the client copied the cookies to that host too.
    const std::string line2 = "http://localhost:" + PortOf(base);
    run.SetSetting("pwroom.line2", line2);
    ASSERT_TRUE(run.StartClient());

    ASSERT_TRUE(run.WaitForLog({" load end url ", base + "/home?demo=1"})) << run.Log();
    ASSERT_TRUE(run.school().WaitForRequest([](const SchoolRequest& r) {
        return r.method == "POST" && r.path == "/login";
    })) << run.Log();

    // The sign-in cookie as the browser sends it from then on.
    const auto signedIn = run.school().WaitForRequest(
        [](const SchoolRequest& r) { return r.cookie("user-token").has_value(); });
    ASSERT_TRUE(signedIn);
    const std::string userToken = *signedIn->cookie("user-token");
    ASSERT_EQ(userToken.rfind("qv-", 0), 0u) << userToken;

    const auto exchange = run.school().WaitForRequest(
        [](const SchoolRequest& r) { return r.path.rfind(kExchangePath, 0) == 0; });
    ASSERT_TRUE(exchange) << run.Log();
    EXPECT_EQ(exchange->method, "GET");
    EXPECT_EQ(exchange->path, kExchangePath + userToken);
    EXPECT_EQ(Header(*exchange, "Content-Type"), "application/json");
    EXPECT_EQ(Header(*exchange, "identity"), "QV");

    // The exchanged token reaches the page host as the classroom cookies.
    const auto synced = run.school().WaitForRequest([](const SchoolRequest& r) {
        return r.path == "/api/session" && r.cookie("qjx-type") == std::string("s") &&
               r.cookie("qjx-token").value_or("").rfind("Bearer ac-", 0) == 0;
    });
    ASSERT_TRUE(synced) << run.Log();

    const auto entry =
        run.school().WaitForRequest([](const SchoolRequest& r) { return r.path == kEntryPath; });
    ASSERT_TRUE(entry) << run.Log();
    EXPECT_EQ(entry->method, "POST");
    EXPECT_EQ(Header(*entry, "Authorization"), userToken);
    EXPECT_EQ(Header(*entry, "identity"), "QV");
    EXPECT_EQ(Header(*entry, "unionId"), "u-1001");
    EXPECT_EQ(Header(*entry, "Content-Type"), "application/json");

    // Line 2 + "/" + the entry's tokenUrl.
    EXPECT_TRUE(
        run.WaitForLog({"home page enter room", line2 + "/classroom.html?classroom_id=1001"}))
        << run.Log();
    EXPECT_TRUE(run.WaitForLog({"native room open"})) << run.Log();
    const auto room = run.school().WaitForRequest(
        // The classroom page gets the board position appended.
        [](const SchoolRequest& r) {
            return r.path.rfind("/classroom.html?classroom_id=1001&board_top=", 0) == 0;
        });
    ASSERT_TRUE(room) << run.Log();
    EXPECT_EQ(Header(*room, "Host"), "localhost:" + PortOf(base));
    EXPECT_EQ(room->cookie("qjx-token").value_or("").rfind("room-", 0), 0u)
        << Header(*room, "Cookie");
    EXPECT_EQ(room->cookie("qjx-type"), std::string("s"));
    EXPECT_EQ(room->cookie("user-token"), userToken);
    // Tokens never reach the client's log.
    EXPECT_EQ(run.Log().find(userToken), std::string::npos);
}

struct EntryFailure {
    const char* name;
    std::vector<std::string> schoolArgs;
    bool startAtEntryLink;  // the client opens the entry link before any sign-in
    int code;
    const char* message;
};

class ClientEntryFailure : public ::testing::TestWithParam<EntryFailure> {};

TEST_P(ClientEntryFailure, ShowsTheCodeAndMessageInTheMessageBox) {
    const EntryFailure& c = GetParam();
    ClientRun run;
    // A screen of its own, for the message box's picture.
    ASSERT_TRUE(run.UseDisplay());
    ASSERT_TRUE(run.StartSchool(c.schoolArgs));
    run.SetSetting("update.note_url", "");
    const std::string base = run.school().info("http");
    std::vector<std::string> args;
    if (c.startAtEntryLink)
        args.push_back(base + "/1v6Classroom/enter?PWClassroom_id=1001&unionId=u-1001");
    ASSERT_TRUE(run.StartClient(args));

    const auto line = run.WaitForLog({"home page entry failed", std::to_string(c.code), c.message});
    run.Screenshot(std::string("entry_failure_") + c.name);
    ASSERT_TRUE(line) << run.Log();
    // The student stays on the home page: no classroom opened.
    EXPECT_EQ(run.Log().find("home page enter room"), std::string::npos);
    EXPECT_EQ(run.Log().find("native room open"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ClientEntryFailure,
    ::testing::Values(
        EntryFailure{"no_classroom_id",
                     {"--demo", "--demo-enter", "null"},
                     false,
                     -1,
                     "教室Id为空或Token为空"},
        EntryFailure{"no_token", {}, true, -2, "教室Id为空或Token为空"},
        EntryFailure{"reply_not_json",
                     {"--demo", "--fault", kEntryPath + ":garble"},
                     false,
                     -3,
                     "获取数据格式错误"},
        EntryFailure{"network_error",
                     {"--demo", "--fault", kEntryPath + ":drop"},
                     false,
                     -4,
                     "获取token失败"},
        EntryFailure{
            "service_refusal", {"--demo", "--demo-enter", "9999"}, false, 404, "教室不存在"}),
    [](const ::testing::TestParamInfo<EntryFailure>& info) {
        return std::string(info.param.name);
    });

}  // namespace
