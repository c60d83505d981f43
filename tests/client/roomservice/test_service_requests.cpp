// The service requests over real HTTP on loopback: what each request sends (method, path,
// headers, body) and how each kind of reply is handled (good, refused, broken, network error),
// the server-time retries and the clock offset.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "PwCommon/FileHelper.h"
#include "ketu/os/codepage.h"
#include "liveroom/ZRUserManager.h"
#include "roomservice/PWNetworkRequest.h"
#include "roomservice/TerminalInfoCollector.h"
#include "roomservice/ZRPWTimeNow.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/OutputCapture.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::JsonRoute;
using testsupport::LocalHttpServer;
using testsupport::OutputCapture;
using testsupport::RecordedRequest;
using testsupport::Route;

// TearDown searches the log for the fragment "t0ken", so a changed token must still contain it or
// that check finds nothing to catch.
const char kToken[] = "Bearer sEcReT-t0ken-4711";
const char kBase[] = "/school";  // the service base has a path of its own
const char kServerTimePath[] = "/school/api/v1/common/utils/servertime";

// One server and one settings file for the program: the request object reads its base once.
struct Services {
    // Members are destroyed in reverse order: the application goes first, then the settings
    // override, the server and the folder. QCoreApplication keeps references to argc and argv, so
    // these must stay declared before it.
    testsupport::TempDir folder;
    std::string settingsPath;
    std::unique_ptr<LocalHttpServer> server;
    std::unique_ptr<testsupport::ScopedEnv> settings;
    int argc = 1;
    char name[16] = "roomservice";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;

    // The settings must be in place before the first use of the request object, which keeps the
    // base it reads then. If the server does not start, the rest stays unset and SetUp fails the
    // test before anything touches it.
    Services() : server(LocalHttpServer::Start()) {
        if (!server) return;
        settingsPath = WriteSettings(server->baseUrl() + "/gw");
        settings = std::make_unique<testsupport::ScopedEnv>("KETU_SETTINGS_FILE", settingsPath);
        app = std::make_unique<QCoreApplication>(argc, argv);
        ZRUserManager::Instance()->SetToken(kToken);
        ZRUserManager::Instance()->SetUid(80123);
    }
    // The base is read once, the gateway on each send.
    std::string WriteSettings(const std::string& gateway) const {
        // Each call rewrites the same file with an unchanged base, so a test can redirect the
        // gateway alone, and the next send picks it up without a new request object.
        return folder.write("ketu.ini", "pwstudent=" + server->baseUrl() + kBase +
                                            "\nroomservice.gateway=" + gateway + "\n");
    }
};

// Built on first use from SetUp, not during static initialisation, and then shared by every test
// in the program.
Services& Env() {
    static Services services;
    return services;
}

// Dereferences without a check, so it may be called only after SetUp has asserted that the server
// exists.
LocalHttpServer& Server() {
    return *Env().server;
}

bool WaitFor(const std::function<bool()>& condition) {
    return testsupport::WaitWithEvents(condition);
}

// The server closes the connection without a reply, which the client reports as a network error
// and not as an HTTP status.
Route Dropped() {
    Route route;
    route.dropConnection = true;
    return route;
}

// Qt sends a request once more on a fresh connection when a reused one closes without an
// answer, so a dropped request may reach the server twice.
void ExpectSentTimes(const Route& route, size_t received, size_t sent) {
    // With six sends, a dropped route accepts 6 to 12 received requests, while a route that
    // answers must show exactly 6.
    EXPECT_GE(received, sent);
    EXPECT_LE(received, route.dropConnection ? 2 * sent : sent);
}

class ServiceRequests : public ::testing::Test {
protected:
    // The server outlives each test, so requests recorded by the one before must be cleared or the
    // counts below would include them.
    void SetUp() override {
        ASSERT_TRUE(Env().server) << "the loopback server did not start";
        Server().ClearRequests();
    }
    // Secrets never reach the log.
    void TearDown() override { EXPECT_EQ(log.Count("t0ken"), 0) << log.Text(); }

    // Every request carries the same headers.
    static void ExpectServiceHeaders(const RecordedRequest& request) {
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Authorization"), kToken);
        EXPECT_EQ(request.header("identity"), "QV");
    }

    // The one request a case sent (twice at most when its connection was dropped).
    static RecordedRequest ExpectSent(const Route& route, const char* method,
                                      const std::string& path) {
        // Works on a copy of the records. The empty case reports a failure and returns a blank
        // record, because the ASSERT macros cannot be used in a function that returns a value;
        // without the early return, requests[0] would read past the end.
        const std::vector<RecordedRequest> requests = Server().Requests();
        if (requests.empty()) {
            ADD_FAILURE() << "nothing reached the server";
            return {};
        }
        ExpectSentTimes(route, requests.size(), 1);
        EXPECT_EQ(requests[0].method, method);
        EXPECT_EQ(requests[0].path, path);
        ExpectServiceHeaders(requests[0]);
        return requests[0];
    }

    // GoogleTest makes a new fixture object for each test, so the captured text starts afresh per
    // test but builds up over the cases inside one. Loops therefore compare a count with the one
    // taken before the send.
    OutputCapture log{OutputCapture::Stream::Stderr};
};

// ---- server time ----

int64_t LocalNow() {
    // Differences of this clock are added straight to server times in the checks below, so both
    // must count in the same unit.
    return ZRPW::CTimeHelper::GetCurrentTimeStamp();
}

// Creating the clock asks the server for its time; the emitted signal shows what was parsed, and
// Now() shows that the offset was applied. Each case uses a different time, so a value left over
// from the previous case cannot pass.
TEST_F(ServiceRequests, ServerTimeGivesTheOffsetToTheLocalClock) {
    struct Case {
        const char* what;
        std::string body;
        int64_t time;
    };
    // A missing code and a code given as text both count as success; even the text "9" does not
    // block the time. Only a numeric non-zero code is refused, as the failure test shows.
    const Case cases[] = {
        {"number", R"({"code":0,"data":{"serverTime":1000000000000}})", 1000000000000},
        {"digit text", R"({"code":0,"data":{"serverTime":"1000000123456"}})", 1000000123456},
        {"no code", R"({"data":{"serverTime":1000000000777}})", 1000000000777},
        {"code as text", R"({"code":"9","data":{"serverTime":1000000000888}})", 1000000000888},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server().ClearRequests();
        ASSERT_TRUE(Server().SetRoute(kServerTimePath, JsonRoute(c.body)));
        std::vector<int64_t> emitted;
        QObject receiver;
        // Connected before the clock exists so that no emission is missed. The receiver is
        // declared after the vector and so is destroyed first, which cuts the connection before
        // the vector the lambda writes to disappears.
        QObject::connect(&PWNetworkRequest::Instance(), &PWNetworkRequest::serverTime, &receiver,
                         [&](int64_t t) { emitted.push_back(t); });
        const int64_t asked = LocalNow();
        ZRPWTimeNow clock;
        ASSERT_TRUE(WaitFor([&] { return !emitted.empty(); }));
        // The two local readings bracket the call to Now(), so the time spent between them is
        // allowed for and the check does not depend on the speed of the machine.
        const int64_t before = LocalNow();
        const int64_t now = clock.Now();
        const int64_t after = LocalNow();
        EXPECT_EQ(emitted, std::vector<int64_t>{c.time});
        // T plus the local time since the reply arrived, which lies between the request and now.
        EXPECT_GE(now, c.time + (before - after));
        EXPECT_GE(now, c.time);
        // The reply cannot have arrived before the request was made. If the request went out at
        // local time 500 and the last reading is 530, the clock may be at most 30 past the server
        // time.
        EXPECT_LE(now, c.time + (after - asked));

        const std::vector<RecordedRequest> requests = Server().Requests();
        ASSERT_FALSE(requests.empty());
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, kServerTimePath);
        ExpectServiceHeaders(requests[0]);
    }
}

// One first request and five retries make six attempts, and each failed attempt emits 0. After the
// last one the clock must run on local time with no offset.
TEST_F(ServiceRequests, ServerTimeFailuresRetryFiveTimesThenKeepTheLocalClock) {
    struct Case {
        const char* what;
        Route route;
    };
    // The 503 reply carries a perfectly good body, so the status alone must make it fail. The
    // value 1e300 is a valid JSON number, but it does not fit the 64-bit time.
    const Case cases[] = {
        {"non-zero code", JsonRoute(R"({"code":1,"data":{"serverTime":1000000000000}})")},
        {"refused", JsonRoute(R"({"code":0,"data":{"serverTime":1000000000000}})", 503)},
        {"broken JSON", JsonRoute(R"({"code":0,"data":{"serverTime":10000)")},
        {"no time", JsonRoute(R"({"code":0,"data":{}})")},
        {"time not digits", JsonRoute(R"({"code":0,"data":{"serverTime":"soon"}})")},
        {"time beyond 64 bits", JsonRoute(R"({"code":0,"data":{"serverTime":1e300}})")},
        {"network error", Dropped()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server().ClearRequests();
        ASSERT_TRUE(Server().SetRoute(kServerTimePath, c.route));
        std::vector<int64_t> emitted;
        QObject receiver;
        QObject::connect(&PWNetworkRequest::Instance(), &PWNetworkRequest::serverTime, &receiver,
                         [&](int64_t t) { emitted.push_back(t); });
        ZRPWTimeNow clock;
        ASSERT_TRUE(WaitFor([&] { return emitted.size() >= 6; }));
        // The sixth failure sends nothing more.
        testsupport::RunEventsFor(300ms);
        // The parentheses matter: this builds six zeros, whereas braces would build a list holding
        // the two values 6 and 0.
        EXPECT_EQ(emitted, std::vector<int64_t>(6, 0));
        ExpectSentTimes(c.route, Server().Requests().size(), 6);
        const int64_t before = LocalNow();
        // With no offset the reading must fall between two local readings; an offset taken from a
        // rejected reply would push it outside.
        const int64_t now = clock.Now();
        EXPECT_GE(now, before);
        EXPECT_LE(now, LocalNow());
    }
}

TEST_F(ServiceRequests, ServerTimeArrivingOnARetrySynchronises) {
    ASSERT_TRUE(Server().SetRoute(kServerTimePath, JsonRoute(R"({"code":1})")));
    std::vector<int64_t> emitted;
    QObject receiver;
    QObject::connect(
        &PWNetworkRequest::Instance(), &PWNetworkRequest::serverTime, &receiver, [&](int64_t t) {
            // The first two requests get the refusing reply and emit 0 each. The route is swapped
            // on the second emission, so the third request is answered with 5000 and the list ends
            // as 0, 0, 5000.
            emitted.push_back(t);
            // The retry is already asked for; it goes out from the event loop.
            if (emitted.size() == 2) {
                Server().SetRoute(kServerTimePath,
                                  JsonRoute(R"({"code":0,"data":{"serverTime":5000}})"));
            }
        });
    ZRPWTimeNow clock;
    ASSERT_TRUE(WaitFor([&] { return emitted.size() >= 3; }));
    // Leaves time for a further retry to show up, so the counts below prove that asking stops
    // after the first success.
    testsupport::RunEventsFor(300ms);
    EXPECT_EQ(emitted, (std::vector<int64_t>{0, 0, 5000}));
    EXPECT_EQ(Server().Requests().size(), 3u);
    EXPECT_GE(clock.Now(), 5000);
    // The clock has kept running since the reply, at least through the wait above, so the exact
    // value is unknown. A reading on plain local time would still be far beyond the 60000 allowed.
    EXPECT_LT(clock.Now(), 5000 + 60000);
}

// ---- problem types and ticket status ----

TEST_F(ServiceRequests, ProblemTypesAreEmittedWhenTheBodyIsJson) {
    // The route is set without a query, yet the request recorded below has one: the server picks
    // the route by the bare path and records the path in full.
    const char path[] = "/school/api/v1/fire/problems";
    struct Case {
        const char* what;
        Route route;
        bool emitted;
        QVariantList list;
    };
    // The ids are plain ints here. QVariant compares numbers by value, so the numeric type chosen
    // by the JSON parser does not matter.
    QVariantMap first{{"id", 1}, {"name", QString::fromUtf8("声音问题")}};
    QVariantMap second{{"id", 7}, {"name", "video"}};
    // Whether the signal is emitted depends on the body parsing as JSON, not on the HTTP status: a
    // 500 with "[]" still emits an empty list. JSON that is not an array also gives an empty list,
    // while an empty body is not JSON and emits nothing.
    const Case cases[] = {
        {"list",
         JsonRoute(R"([{"id":1,"name":"声音问题"},{"id":7,"name":"video"}])"),
         true,
         {first, second}},
        {"object", JsonRoute(R"({"code":0})"), true, {}},
        {"refused with a JSON body", JsonRoute("[]", 500), true, {}},
        {"broken JSON", JsonRoute(R"([{"id":1)"), false, {}},
        {"empty", JsonRoute(""), false, {}},
        {"network error", Dropped(), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server().ClearRequests();
        ASSERT_TRUE(Server().SetRoute(path, c.route));
        std::vector<QVariantList> lists;
        QObject receiver;
        QObject::connect(&PWNetworkRequest::Instance(), &PWNetworkRequest::studentProblemType,
                         &receiver, [&](const QVariantList& list) { lists.push_back(list); });
        // The handler logs its name whether or not it emits, so waiting for a new log entry is
        // what makes a missing signal testable. The count is taken before the send because earlier
        // cases have left entries of their own.
        const int handled = log.Count("onGetProblemType");
        PWNetworkRequest::Instance().getStudentProblemType();
        ASSERT_TRUE(WaitFor([&] { return log.Count("onGetProblemType") > handled; }));
        ASSERT_EQ(lists.size(), c.emitted ? 1u : 0u);
        if (c.emitted) {
            EXPECT_EQ(lists[0], c.list);
        }

        ExpectSent(c.route, "GET", "/school/api/v1/fire/problems?courseType=0");
    }
    // Errors name the request.
    EXPECT_EQ(log.Count("onInterfaceError \"getStudentProblemType\" --- InternalServerError"), 1)
        << log.Text();
    // One error is expected even though the server may have seen the dropped request twice: Qt's
    // own resend stays invisible to the request object.
    EXPECT_EQ(log.Count("onInterfaceError \"getStudentProblemType\" --- RemoteHostClosedError"), 1)
        << log.Text();
}

TEST_F(ServiceRequests, TicketStatusListsEachTicketsStatus) {
    const std::string path = "/school/api/v1/fire/ticket/status/classroom/room-42";
    struct Case {
        const char* what;
        Route route;
        bool emitted;
        QList<int> statuses;
    };
    // A ticket without a status becomes 0 and keeps its place, so three entries give 2, 5, 0 and
    // positions still match the tickets. A bare object holds no tickets and gives an empty list,
    // even though it has a status field.
    const Case cases[] = {
        {"tickets", JsonRoute(R"([{"status": 2}, {"status": 5}, {}])"), true, {2, 5, 0}},
        {"object", JsonRoute(R"({"status": 2})"), true, {}},
        {"broken JSON", JsonRoute(R"([{"status": 2})"), false, {}},
        {"network error", Dropped(), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server().ClearRequests();
        ASSERT_TRUE(Server().SetRoute(path, c.route));
        std::vector<QList<int>> lists;
        QObject receiver;
        QObject::connect(&PWNetworkRequest::Instance(), &PWNetworkRequest::workOrderStatus,
                         &receiver, [&](const QList<int>& list) { lists.push_back(list); });
        const int handled = log.Count("onGetWorkOrderStatus");
        // The room id given here must come back as the last segment of the requested path, which
        // the check at the end of the loop compares in full.
        PWNetworkRequest::Instance().getWorkOrderStatus(QStringLiteral("room-42"));
        ASSERT_TRUE(WaitFor([&] { return log.Count("onGetWorkOrderStatus") > handled; }));
        ASSERT_EQ(lists.size(), c.emitted ? 1u : 0u);
        if (c.emitted) {
            EXPECT_EQ(lists[0], c.statuses);
        }

        ExpectSent(c.route, "GET", path);
    }
}

// ---- help tickets ----

PWHelpRequest Ticket() {
    // These values are mirrored in kTicketBody, which is compared byte for byte, so a change to
    // either must be made in both.
    PWHelpRequest ticket;
    ticket.accountType = "1";
    ticket.classroomId = "room-42";
    ticket.objectId = "room-42";
    // Mixes non-ASCII text with quotation marks, so the comparison also covers encoding and
    // escaping: the text stays readable UTF-8, and each quotation mark gains a backslash.
    ticket.comments = "听不到老师 \"quoted\"";
    ticket.requesterId = "80123";
    ticket.equipmentName = "Windows";
    // Deliberately out of order: object keys are sorted in the body, but the order of this array
    // must survive.
    ticket.problemIds = {"7", "1", "12"};
    ticket.questionAccountId = "555";
    ticket.role = 1;
    ticket.type = 0;
    ticket.courseType = 0;
    ticket.dataSource = 11;
    return ticket;
}

// Qt's indented form, keys sorted.
const char kTicketBody[] = R"({
    "accountType": "1",
    "classroomId": "room-42",
    "comments": "听不到老师 \"quoted\"",
    "courseType": 0,
    "dataSource": 11,
    "equipmentName": "Windows",
    "objectId": "room-42",
    "problemIds": [
        "7",
        "1",
        "12"
    ],
    "questionAccountId": "555",
    "requesterId": "80123",
    "role": 1,
    "type": 0
}
)";

TEST_F(ServiceRequests, HelpTicketIsPostedAndCountsAsSentWhenTheReplyIsJson) {
    const char path[] = "/school/api/v1/fire/helps";
    struct Case {
        const char* what;
        Route route;
        bool sent;
    };
    // A ticket counts as sent as soon as the reply parses as JSON, so a 403 with a JSON body
    // reports true, while an HTML page or an empty body reports false.
    const Case cases[] = {
        {"accepted", JsonRoute(R"({"code":0,"data":true})"), true},
        {"refused with a JSON body", JsonRoute(R"({"code":403})", 403), true},
        {"empty body", JsonRoute(""), false},
        {"broken JSON", JsonRoute("<html>oops</html>"), false},
        {"network error", Dropped(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server().ClearRequests();
        ASSERT_TRUE(Server().SetRoute(path, c.route));
        std::vector<bool> statuses;
        QObject receiver;
        QObject::connect(&PWNetworkRequest::Instance(), &PWNetworkRequest::workOrderSendStatus,
                         &receiver, [&](bool sent) { statuses.push_back(sent); });
        // The request is logged during the call itself, so the count can be checked right after it
        // without running the event loop.
        const int logged = log.Count("sendStudentProblem {");
        PWNetworkRequest::Instance().sendStudentProblem(Ticket());
        EXPECT_EQ(log.Count("sendStudentProblem {"), logged + 1);
        // Unlike the lists above, this signal comes on failure too, carrying false, so the wait
        // can rely on the signal and needs no log entry.
        ASSERT_TRUE(WaitFor([&] { return !statuses.empty(); }));
        EXPECT_EQ(statuses, std::vector<bool>{c.sent});

        // The body is checked in the failing cases as well, since what is sent must not depend on
        // the reply.
        EXPECT_EQ(ExpectSent(c.route, "POST", path).body, kTicketBody);
    }
    // Qt maps status 403 to ContentAccessDenied. The error is logged although the same case
    // reports the ticket as sent; the two outcomes are independent.
    EXPECT_EQ(log.Count("onInterfaceError \"sendStudentProblem\" --- ContentAccessDenied"), 1)
        << log.Text();
}

// ---- terminal information ----

TEST_F(ServiceRequests, TerminalInformationGoesToTheGatewayInTheLocalCodePage) {
    // This path starts with the gateway's /gw and not with the service base /school, so the test
    // also shows which of the two settings is used.
    const char path[] = "/gw/link/forward/classroom/api/v1/classroom/room-42/terminal/info";
    // The line feed is a separate literal because a raw string would keep the backslash and the n
    // as two characters.
    const QString body = QString::fromUtf8(R"({"timezone":"中国标准时间"})"
                                           "\n");
    struct Case {
        const char* codePage;
        std::string bytes;
    };
    // The six Chinese characters take two bytes each in GBK, 12 in all, and 18 in UTF-8.
    // ISO-8859-1 has none of them, so each becomes one question mark. The ASCII part is the same
    // in all three.
    const Case cases[] = {
        {"GBK", "{\"timezone\":\"\xd6\xd0\xb9\xfa\xb1\xea\xd7\xbc\xca\xb1\xbc\xe4\"}\n"},
        {"UTF-8", body.toStdString()},
        {"ISO-8859-1", "{\"timezone\":\"??????\"}\n"},
    };
    ASSERT_TRUE(Server().SetRoute(path, JsonRoute(R"({"code":0})")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        Server().ClearRequests();
        // The code page applies to the whole process, so it is set just before the send and put
        // back once the reply has been handled.
        ketu::os::SetActiveCodePage(c.codePage);
        const int done = log.Count("PWNetworkRequest::onColInfo");
        PWNetworkRequest::Instance().SendTerminalInfo(QStringLiteral("room-42"), body);
        ASSERT_TRUE(WaitFor([&] { return log.Count("PWNetworkRequest::onColInfo") > done; }));
        ketu::os::SetActiveCodePage("");
        const std::vector<RecordedRequest> requests = Server().Requests();
        ASSERT_FALSE(requests.empty());
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, path);
        ExpectServiceHeaders(requests[0]);
        EXPECT_EQ(requests[0].body, c.bytes);
    }
}

// Three sends go out together and only the good one may leave a trace: neither a refusal nor a
// dropped connection logs an interface error here, unlike the other requests.
TEST_F(ServiceRequests, TerminalInformationFailuresAreQuiet) {
    const std::string path = "/gw/link/forward/classroom/api/v1/classroom/%1/terminal/info";
    // Puts the room into the %1 of the path, giving each room its own route and so its own kind of
    // reply while all three are in flight.
    auto pathOf = [&](const char* room) { return QString::fromStdString(path).arg(room); };
    ASSERT_TRUE(Server().SetRoute(pathOf("refused").toStdString(), JsonRoute("{}", 500)));
    ASSERT_TRUE(Server().SetRoute(pathOf("dropped").toStdString(), Dropped()));
    ASSERT_TRUE(Server().SetRoute(pathOf("fine").toStdString(), JsonRoute("{}")));
    PWNetworkRequest::Instance().SendTerminalInfo(QStringLiteral("refused"), "{}\n");
    PWNetworkRequest::Instance().SendTerminalInfo(QStringLiteral("dropped"), "{}\n");
    PWNetworkRequest::Instance().SendTerminalInfo(QStringLiteral("fine"), "{}\n");
    // The good reply may arrive before the other requests have reached the server, so both
    // conditions are needed. The pause that follows gives the failed replies time to be handled
    // before the log is checked for silence.
    ASSERT_TRUE(WaitFor([&] {
        return log.Count("PWNetworkRequest::onColInfo") >= 1 && Server().Requests().size() >= 3;
    }));
    testsupport::RunEventsFor(300ms);
    EXPECT_EQ(log.Count("PWNetworkRequest::onColInfo"), 1) << log.Text();
    EXPECT_EQ(log.Count("onInterfaceError"), 0) << log.Text();
}

// Sends the same request to two HTTPS servers, first to one whose authority is unknown and then to
// one whose authority has been added, and expects only the second to receive it.
TEST_F(ServiceRequests, TerminalInformationChecksTheGatewaysCertificate) {
    // Each server makes its own authority; only the second one's becomes trusted.
    std::unique_ptr<LocalHttpServer> stranger =
        LocalHttpServer::Start(LocalHttpServer::Scheme::Https);
    std::unique_ptr<LocalHttpServer> trusted =
        LocalHttpServer::Start(LocalHttpServer::Scheme::Https);
    ASSERT_TRUE(stranger && trusted);
    const char path[] = "/link/forward/classroom/api/v1/classroom/room-5/terminal/info";
    ASSERT_TRUE(stranger->SetRoute(path, JsonRoute("{}")));
    ASSERT_TRUE(trusted->SetRoute(path, JsonRoute("{}")));
    // The default TLS configuration is shared by the whole process, so it is kept here to be put
    // back for the tests that follow.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();

    // The file is rewritten for the second server without waiting for this first send, which works
    // because the gateway address is taken during the call.
    Env().WriteSettings(stranger->baseUrl());
    PWNetworkRequest::Instance().SendTerminalInfo(QStringLiteral("room-5"), "{}\n");
    // The requests take the default configuration in force when they are made.
    QSslConfiguration trusting = saved;
    QList<QSslCertificate> authorities = trusting.caCertificates();
    // Added to the existing authorities and not put in their place, so the trusting configuration
    // differs from the saved one by this certificate alone.
    authorities += QSslCertificate::fromPath(QString::fromStdString(trusted->caCertPath()));
    trusting.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(trusting);
    Env().WriteSettings(trusted->baseUrl());
    PWNetworkRequest::Instance().SendTerminalInfo(QStringLiteral("room-5"), "{}\n");

    // The result is stored and asserted only after the TLS configuration and the gateway are
    // restored. An ASSERT here would return at once and leave both changed for later tests.
    const bool done = WaitFor([&] { return log.Count("PWNetworkRequest::onColInfo") >= 1; });
    testsupport::RunEventsFor(300ms);
    QSslConfiguration::setDefaultConfiguration(saved);
    Env().WriteSettings(Server().baseUrl() + "/gw");
    ASSERT_TRUE(done);
    EXPECT_EQ(log.Count("PWNetworkRequest::onColInfo"), 1) << log.Text();
    EXPECT_EQ(trusted->Requests().size(), 1u);
    // The handshake fails before any HTTP is exchanged, so the server with the unknown authority
    // must have no request on record; neither token nor body reached it.
    EXPECT_TRUE(stranger->Requests().empty());
}

// Follows the whole path from collecting to sending: the uid set in Services and the facts of the
// real machine must turn up in the posted JSON.
TEST_F(ServiceRequests, CollectedRecordCarriesTheOwnUidAndTheMachineFacts) {
    const char path[] = "/gw/link/forward/classroom/api/v1/classroom/room-7/terminal/info";
    ASSERT_TRUE(Server().SetRoute(path, JsonRoute("{}")));
    CollectTerminalInfo(QStringLiteral("room-7"));
    ASSERT_TRUE(WaitFor([&] { return !Server().Requests().empty(); }));
    const RecordedRequest request = Server().Requests()[0];
    EXPECT_EQ(request.path, path);
    ASSERT_FALSE(request.body.empty());
    EXPECT_EQ(request.body.back(), '\n');
    const QJsonObject record =
        QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    EXPECT_EQ(record.value("accountId").toInt(), 80123);
    // The facts are collected a second time for comparison. Only memory and disk size are
    // compared, as free space can change between the two readings.
    const TerminalFacts facts = TerminalInfoCollector().Facts();
    EXPECT_EQ(record.value("physicalMemory").toInt(), facts.physicalMemoryGb);
    EXPECT_EQ(record.value("diskSize").toInt(), facts.diskSizeGb);
    // Equal values alone would also pass if both collections had failed and returned 0.
    EXPECT_GT(facts.physicalMemoryGb, 0);
    EXPECT_GT(facts.diskSizeGb, 0);
    // Counts the top-level keys only, so location is one of them although it holds two values. A
    // field added to the record must be counted here and added to the exact text in the record
    // test.
    EXPECT_EQ(record.keys().size(), 13);
}

}  // namespace
