// Sign-in in a real Chromium (offscreen) through the browser library: a school page sets its
// cookies, the cookie model harvests them and copies them to every classroom host, the token
// exchange and the classroom entry run over real HTTP on loopback, sign-out deletes what they
// wrote. The browser's cookie store is read back through the library, and the requests that
// pages send afterwards show what a classroom host gets.
#include <gtest/gtest.h>

#include <QNetworkReply>
#include <QWindow>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "PwCommon/Json.h"
#include "browser/ZRCefAppHelper.h"
#include "browser/ZRMessageRef.h"
#include "browser/ZRMessageTypes.h"
#include "browser/ZRMsgFilter.h"
#include "ketu/os/settings.h"
#include "liveroom/ZRUserManager.h"
#include "login/CCefCookieModel.h"
#include "login/CookieHosts.h"
#include "login/ZRLoginQVCallback.h"
#include "login/ZRLoginQVHelper.h"
#include "pagedata/ZRJSPageData.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/OutputCapture.h"
#include "testsupport/QuietBrowserDelegate.h"
#include "testsupport/TempDir.h"

namespace {

using testsupport::JsonRoute;
using testsupport::LocalHttpServer;
using testsupport::OutputCapture;
using testsupport::RecordedRequest;
using testsupport::Route;

// Waits here depend on events: network replies and queued calls are delivered by the event loop,
// so a plain sleep would never see them arrive. False means that the condition did not come true
// in time.
bool WaitFor(const std::function<bool()>& condition) {
    return testsupport::WaitWithEvents(condition);
}

// The classroom hosts of these tests: ports play no part in cookies, so the hosts need none.
const char kHostSettings[] =
    "pwroom.line1=http://127.0.0.1/line1\n"
    "pwroom.line2=http://localhost/line2\n"
    "cookie.web_service_url=https://school.example/web\n"
    "cookie.web_preview_url=\n"
    "cookie.replay_service_url=http://replay.example:81/replay\n"
    "cookie.private_hosts=10.20.30.40,192.168.1.2\n"
    "cookie.test_hosts=t1.test\n";
// What BuildCookieHostList has to make of the settings above, in the same order. Paths are cut off
// and the port of the replay host stays. Empty entries keep their place in the list, and EveryHost
// skips them.
const std::vector<std::string> kHosts = {
    "127.0.0.1",   "localhost",   "",       "school.example", "", "replay.example:81",
    "10.20.30.40", "192.168.1.2", "t1.test"};

const char kExchangePath[] =
    "/forward/passport/api/v1/silent_auth/yok/register/from/yokSchoolToken";

std::string EnterPath(const std::string& classroomId) {
    return "/online-classroom/api/v1/classroom/" + classroomId + "/enter";
}

const char kPage[] =
    "<!DOCTYPE html><html><head><title>school</title></head><body>school</body></html>";

// The headers are a list of pairs and not a map, so that one page can send Set-Cookie twice.
Route Html(std::vector<std::pair<std::string, std::string>> headers = {}) {
    Route route;
    route.body = kPage;
    route.headers = std::move(headers);
    route.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    return route;
}

// Cookies of one URL as the library's store holds them: name -> values (a name may repeat).
using CookieMap = std::multimap<std::string, std::string>;

// Text that is no JSON array gives an empty map, which looks the same as a host without cookies.
CookieMap ParseCookies(const std::string& text) {
    CookieMap cookies;
    Json::Value root;
    if (!ZRJSParseJson(text, &root) || !root.isArray()) return cookies;
    for (const Json::Value& c : root) cookies.emplace(c["name"].asString(), c["value"].asString());
    return cookies;
}

// Entries of equal name come out in the order they were inserted, and an unknown name gives an
// empty list.
std::vector<std::string> ValuesOf(const CookieMap& cookies, const std::string& name) {
    std::vector<std::string> values;
    auto range = cookies.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) values.push_back(it->second);
    return values;
}

// The cookie is there and every entry of that name holds value. The library's model may list a
// cookie twice where the engine turned a domain cookie into a host cookie ("localhost"); what a
// request carries is checked on the requests themselves.
bool Holds(const CookieMap& cookies, const std::string& name, const std::string& value) {
    const std::vector<std::string> values = ValuesOf(cookies, name);
    // Without this line an absent cookie would pass, since the loop below would find nothing to
    // object to.
    if (values.empty()) return false;
    for (const std::string& v : values) {
        if (v != value) return false;
    }
    return true;
}

// Reads cookies through the library (message 16 with its own tag); takes only its answers.
class CookieReader : public ZRMsgFilter {
public:
    // Sent along with each question and returned in its answer. It separates the reader's answers
    // from those to the cookie model, which have the same message type.
    static constexpr int kTag = 4711;

    // The type alone cannot tell whose answer it is, so HandleMessage decides by the tag.
    bool Accept(int type) override { return type == kMsgCookies; }
    bool HandleMessage(std::shared_ptr<ZRMessageRef> message) override {
        if (message->GetNumber2() != kTag) return false;
        // Guards m_answers and m_asked, which Poll uses as well; an answer may arrive while a test
        // is polling.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Answers are filed under the URL that was asked for, and a later one for the same URL
        // replaces the earlier.
        m_answers[message->GetName()] = message->GetData();
        return true;
    }

    // Non-blocking, for a wait condition: true once an answer for the URL satisfies done; asks
    // again whenever the last answer did not.
    bool Poll(const std::string& url, const std::function<bool(const CookieMap&)>& done) {
        {
            // The lock covers this block only and is released before the question is posted. Were
            // an answer handled inside that call, HandleMessage would otherwise wait for a mutex
            // its own thread already holds.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_answers.find(url);
            if (it != m_answers.end()) {
                const CookieMap cookies = ParseCookies(it->second);
                m_answers.erase(it);
                // Removing the mark along with the answer lets this same call ask again if done is
                // not satisfied.
                m_asked.erase(url);
                // Runs with the mutex held, so done must not call back into the reader.
                if (done(cookies)) return true;
            }
            // One open question per URL: while its answer is pending, further polls only wait.
            if (m_asked.count(url)) return false;
            m_asked[url] = true;
        }
        ZRCefAppHelper::Instance()->PostMessage(
            ZRMessageRef::Create(kMsgGetCookies, url, "", 0, kTag));
        // The answer can be looked at by a later call only, so a single Poll for a new URL never
        // succeeds.
        return false;
    }

    // Waits for one answer and takes it whatever it holds, because the condition accepts anything.
    // If none comes, a failure is recorded and the map is empty. An answer still open from an
    // earlier Poll of the same URL is accepted too.
    CookieMap Read(const std::string& url) {
        CookieMap last;
        EXPECT_TRUE(WaitFor([&] {
            return Poll(url, [&](const CookieMap& cookies) {
                last = cookies;
                return true;
            });
        })) << url;
        return last;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_answers;
    std::map<std::string, bool> m_asked;
};

// The URL under which a host's cookies are read: another path than the cookie model's.
std::string ProbeUrl(const std::string& host) {
    // Cookies stored with path "/" match this path as well; one stored for a narrower path would
    // not show up here.
    return CookieHostUrl(host) + "/probe";
}

// Keeps each report in the order of arrival. The login object gets a plain pointer to it, so a
// listener has to live until its last report is in or it has been cleared.
class RecordingListener : public ZRLoginQVCallback {
public:
    struct Result {
        std::string url;
        int code;
        std::string msg;
    };
    void OnLoginResult(QString url, int code, QString msg) override {
        results.push_back({url.toStdString(), code, msg.toStdString()});
    }
    std::vector<Result> results;
};

// A window with one browser in it; remembers the pages whose load ended.
class PageHost : public testsupport::QuietBrowserDelegate {
public:
    // The window must exist first, since the browser is created inside its native handle.
    PageHost() {
        window.setGeometry(0, 0, 640, 480);
        window.show();
    }
    ~PageHost() {
        // There is a browser to close only if OnBrowserCreated has delivered an id; without one
        // the id is still 0.
        if (browserId.load() > 0) CefKit_CloseBrowser(browserId.load(), 1);
    }

    // The first call creates the browser with the URL, and later ones send the existing browser
    // there. Waiting for the end of the load also makes sure that the id has arrived before the
    // next call looks at it.
    bool Load(const std::string& url) {
        if (browserId.load() == 0) {
            if (CefKit_CreateBrowser(window.winId(), 0, 0, 640, 480, url.c_str(), this) != 0)
                return false;
        } else if (CefKit_LoadURL(browserId.load(), url.c_str()) != 0) {
            return false;
        }
        return WaitFor([&] { return Loaded(url); });
    }
    // Searches the ends of all loads so far. A URL that was loaded before counts as loaded at
    // once, so a test that needs a real wait uses a URL once per PageHost.
    bool Loaded(const std::string& url) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& u : loadEnds) {
            if (u == url) return true;
        }
        return false;
    }

    // Stored atomically, since the callback need not run in the thread that reads the id.
    void OnBrowserCreated(int id) override { browserId.store(id); }
    void OnLoadEnd(int, int64_t, int, const char* url) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Kept exactly as the browser reports it, so Load needs its URL spelled the same way,
        // including the path.
        loadEnds.push_back(url);
    }

    QWindow window;
    std::atomic<int> browserId{0};
    std::mutex mutex;
    std::vector<std::string> loadEnds;
};

class BrowserEnvironment : public testsupport::BrowserTestEnvironment {
public:
    BrowserEnvironment() : BrowserTestEnvironment("test_client_login_browser", kHostSettings) {}

protected:
    void ConfigureEngine() override { ASSERT_EQ(0, ZRCefAppHelper::Instance()->AppConfig()); }
    void Started() override { ZRCefAppHelper::Instance()->Start(); }
    // Logout comes first because it deletes cookies through the browser library, which must not
    // have been released by then.
    void Stopping() override {
        ZRLoginQVHelper::Instance()->Logout();
        ZRCefAppHelper::Instance()->Release();
    }
};

// Registered while the program's static objects are set up, before the tests run. The test library
// takes over the object and deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new BrowserEnvironment);

// Each test gets a server, a settings file and a cookie reader of its own, while the login object,
// the user manager and the browser's cookie store are shared by the program. TearDown therefore
// has to leave them signed out.
class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = LocalHttpServer::Start();
        ASSERT_TRUE(server_);
        base_ = server_->baseUrl();
        // The environment's file keeps the browser profile's folder; the services are this
        // test's server.
        inherited_ = testsupport::ReadFileBytes(ketu::os::SettingsFilePath());
        // The order matters: the environment's file is read while its path is still in force, the
        // new file is written, and only then does the variable point to it.
        settingsFile_ = dir_.file("ketu.ini");
        UseServices(base_, base_);
        settingsEnv_ =
            std::make_unique<testsupport::ScopedEnv>("KETU_SETTINGS_FILE", settingsFile_);
        // EveryHost walks kHosts, so a list that differs from the real one would leave hosts
        // unchecked.
        ASSERT_EQ(kHosts, BuildCookieHostList());

        // Registered before any test reads cookies, because the answers reach it as messages.
        reader_ = std::make_shared<CookieReader>();
        ZRCefAppHelper::Instance()->RegisterFilter(reader_);
        for (const char* path : {"/signin.html", "/after.html"}) server_->SetRoute(path, Html());
    }
    // Signs out and waits until no request is open before the test's server goes away. After that
    // the filters are taken out, the page is closed, and the old settings path returns last.
    void TearDown() override {
        ZRLoginQVHelper::Instance()->Logout();
        EXPECT_TRUE(WaitFor([] { return Idle(); }));
        // Only tests that harvest cookies from a page have a model.
        if (model_) ZRCefAppHelper::Instance()->UnregisterFilter(model_);
        ZRCefAppHelper::Instance()->UnregisterFilter(reader_);
        page_.reset();
        settingsEnv_.reset();
    }

    // Writes the file anew each time. Tests also call it midway, to move a service or set a
    // time-out for the requests that follow. The environment's own settings are added at the end.
    void UseServices(const std::string& student, const std::string& login,
                     const std::string& more = "") {
        dir_.write("ketu.ini", std::string(kHostSettings) + "pwstudent=" + student +
                                   "\npwlogin=" + login + "\n" + more + inherited_);
    }

    // No request of the login object is still open (each reply goes once handled).
    static bool Idle() {
        // True as well when no request was ever started. A test that cannot tell whether its
        // request has gone out first waits for it at the server.
        return ZRLoginQVHelper::Instance()->findChildren<QNetworkReply*>().isEmpty();
    }

    // Signs in as the cookie harvest would, and waits for the token exchange's reply.
    void SignIn(const std::string& qvToken, const std::string& exchangeAnswer) {
        // The answer has to be in place first, since saving the token starts the exchange.
        server_->SetRoute(kExchangePath, JsonRoute(exchangeAnswer));
        ZRLoginQVHelper::Instance()->SaveQVTokenImp(QString::fromStdString(qvToken));
        // The token counts as present whatever the exchange answers; several tests sign in with a
        // refused one for that reason.
        ASSERT_TRUE(ZRLoginQVHelper::Instance()->HasToken());
        ASSERT_TRUE(WaitFor([] { return Idle(); }));
    }

    // Goes through the hosts one after another and stops at the first that does not satisfy done
    // in time. Each host is asked again until it does, so cookies still being written are no
    // failure.
    bool EveryHost(const std::function<bool(const CookieMap&)>& done) {
        for (const std::string& host : kHosts) {
            if (host.empty()) continue;
            if (!WaitFor([&] { return reader_->Poll(ProbeUrl(host), done); })) {
                // Reads the host once more, so that the failure text shows which cookies it had.
                ADD_FAILURE() << "cookies of " << host << ": "
                              << Describe(reader_->Read(ProbeUrl(host)));
                return false;
            }
        }
        return true;
    }

    static std::string Describe(const CookieMap& cookies) {
        std::string text;
        for (const auto& c : cookies) text += c.first + "=" + c.second + "; ";
        return text;
    }

    // Holds for any host where each entry of this name has the value; cookies of other names may
    // be there too. Both texts are captured by copy, as the function is used after the arguments
    // are gone.
    static std::function<bool(const CookieMap&)> HasOnly(const std::string& name,
                                                         const std::string& value) {
        return [name, value](const CookieMap& c) { return Holds(c, name, value); };
    }

    std::vector<RecordedRequest> RequestsTo(const std::string& path) const {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& r : server_->Requests()) {
            // Matches the start of the path, since a recorded path includes the query: the
            // exchange is found in spite of its "?token=" part, and "/online-classroom/" finds any
            // entry request.
            if (r.path.rfind(path, 0) == 0) found.push_back(r);
        }
        return found;
    }

    // What a page load to the host sends in its Cookie header.
    std::string CookieHeaderFor(const std::string& host) {
        // Leaves only the requests of this load to search. It also drops those that the test
        // caused before, so a test looks at them first.
        server_->ClearRequests();
        // The server's port can stand here although the cookies were written without one, but the
        // host must lead to loopback.
        const std::string url =
            "http://" + host + ":" + std::to_string(server_->port()) + "/after.html";
        if (!page_) page_ = std::make_unique<PageHost>();
        EXPECT_TRUE(page_->Load(url)) << url;
        for (const RecordedRequest& r : server_->Requests()) {
            if (r.path == "/after.html") return r.header("Cookie");
        }
        ADD_FAILURE() << "no request for " << url;
        return "";
    }

    std::unique_ptr<LocalHttpServer> server_;
    std::string base_;
    testsupport::TempDir dir_;
    // Text of the environment's settings file, added to each file that UseServices writes.
    std::string inherited_;
    std::string settingsFile_;
    std::unique_ptr<testsupport::ScopedEnv> settingsEnv_;
    std::shared_ptr<CookieReader> reader_;
    std::shared_ptr<CCefCookieModel> model_;
    std::unique_ptr<PageHost> page_;
};

TEST_F(LoginTest, HarvestedCookiesReachEveryHostAndTheExchangeWritesTheClassroomCookies) {
    // The token contains an encoded "-". The cookie keeps the text %2D on each host, while the
    // exchange gets the decoded character.
    server_->SetRoute("/signin.html", Html({{"Set-Cookie", "user-token=QV%2D7KcA; Path=/"},
                                            {"Set-Cookie", "school-session=s-1; Path=/"}}));
    // The code comes as text here and as a number in other tests; both count as success. Type and
    // token are joined with a blank to "Bearer AT-1".
    server_->SetRoute(
        kExchangePath,
        JsonRoute(R"({"code":"200","data":{"tokenType":"Bearer","accessToken":"AT-1"}})"));
    page_ = std::make_unique<PageHost>();
    const std::string signin = base_ + "/signin.html";
    ASSERT_TRUE(page_->Load(signin));

    model_ = std::make_shared<CCefCookieModel>();
    model_->BuildHostList();
    EXPECT_EQ(kHosts, model_->GetHostList());
    // Registered before ReadCookies, because the answer to that call comes back to the model as a
    // message.
    ZRCefAppHelper::Instance()->RegisterFilter(model_);
    model_->ReadCookies(signin);

    // The sign-in token, URL-decoded, goes to the exchange with its headers.
    ASSERT_TRUE(WaitFor([&] { return !RequestsTo(kExchangePath).empty(); }));
    const RecordedRequest exchange = RequestsTo(kExchangePath).front();
    EXPECT_EQ("GET", exchange.method);
    EXPECT_EQ(std::string(kExchangePath) + "?token=QV-7KcA", exchange.path);
    EXPECT_EQ("QV", exchange.header("identity"));
    EXPECT_EQ("application/json", exchange.header("Content-Type"));
    EXPECT_TRUE(ZRLoginQVHelper::Instance()->HasToken());
    ASSERT_TRUE(WaitFor([] { return Idle(); }));

    // Every host has the page's cookies and exactly one pair of classroom cookies.
    EXPECT_TRUE(EveryHost([](const CookieMap& c) {
        return Holds(c, "user-token", "QV%2D7KcA") && Holds(c, "school-session", "s-1") &&
               Holds(c, "qjx-token", "Bearer AT-1") && Holds(c, "qjx-type", "s");
    }));

    // What the hosts really get with a page's request.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        // The store is one view of the cookies; this header is what a server receives.
        const std::string header = CookieHeaderFor(host);
        for (const char* cookie : {"user-token=QV%2D7KcA", "school-session=s-1",
                                   "qjx-token=Bearer AT-1", "qjx-type=s"}) {
            EXPECT_NE(std::string::npos, header.find(cookie)) << host << ": " << header;
        }
        // The copied cookies and those written after the exchange must not leave two entries of
        // this name in one request.
        EXPECT_EQ(1, testsupport::CountOf(header, "qjx-token=")) << host << ": " << header;
    }
}

TEST_F(LoginTest, BothTokenCookiesTakeBothPathsAndTheCopyStillRuns) {
    server_->SetRoute("/signin.html", Html({{"Set-Cookie", "user-token=qv-both; Path=/"},
                                            {"Set-Cookie", "qjx-token=Bearer%20page; Path=/"}}));
    // A refused exchange writes nothing.
    server_->SetRoute(kExchangePath, JsonRoute(R"({"code":401,"msg":"expired"})"));
    page_ = std::make_unique<PageHost>();
    const std::string signin = base_ + "/signin.html";
    ASSERT_TRUE(page_->Load(signin));
    // Emptied so that the check below can only see a token set by this harvest.
    ZRUserManager::Instance()->SetToken("");

    model_ = std::make_shared<CCefCookieModel>();
    model_->BuildHostList();
    ZRCefAppHelper::Instance()->RegisterFilter(model_);
    model_->ReadCookies(signin);

    ASSERT_TRUE(WaitFor([&] { return !RequestsTo(kExchangePath).empty(); }));
    EXPECT_EQ(std::string(kExchangePath) + "?token=qv-both",
              RequestsTo(kExchangePath).front().path);
    // The page's own qjx-token becomes the user's token, decoded. The cookie that is copied to the
    // hosts keeps its %20.
    EXPECT_EQ("Bearer page", ZRUserManager::Instance()->GetToken());
    ASSERT_TRUE(WaitFor([] { return Idle(); }));
    EXPECT_TRUE(ZRLoginQVHelper::Instance()->HasToken());
    // Both cookies are copied as the page set them. The type cookie is absent, because it is not
    // written after a refused exchange.
    EXPECT_TRUE(EveryHost([](const CookieMap& c) {
        return Holds(c, "user-token", "qv-both") && Holds(c, "qjx-token", "Bearer%20page") &&
               ValuesOf(c, "qjx-type").empty();
    }));
}

// The token as a form-decoding service reads it from the request's query: "+" is a blank, "%XX"
// that byte. Empty when the query is not one "token" item.
std::string ServiceReadToken(const std::string& path) {
    // A query that does not have the expected form gives a text in angle brackets. It equals none
    // of the tokens, so the comparison fails and shows the reason.
    const auto mark = path.find('?');
    if (mark == std::string::npos) return "<no query>";
    const std::string query = path.substr(mark + 1);
    if (query.find('&') != std::string::npos || query.find('#') != std::string::npos)
        return "<more than one item: " + query + ">";
    const std::string key = "token=";
    if (query.rfind(key, 0) != 0) return "<no token item: " + query + ">";
    QByteArray value = QByteArray::fromStdString(query.substr(key.size()));
    // Before the percent decoding, not after it: the other way round, an encoded plus (%2B) would
    // first become "+" and then a blank.
    value.replace('+', ' ');
    return QByteArray::fromPercentEncoding(value).toStdString();
}

TEST_F(LoginTest, TheExchangeSendsTheTokenExactlyWhateverItHolds) {
    // Characters that end or split a query, a lone percent sign, text outside ASCII, and "%41%2B",
    // which looks encoded already and must still arrive as these six characters.
    const std::string tokens[] = {
        "a+b",       "a&admin=1",  "a#frag", "100%",      "%41%2B",
        "two words", "=+&#% ?/;:", "x=y&z",  "plain-._~", "Jeton-\xc3\xa9-\xe4\xb8\xad"};
    for (const std::string& token : tokens) {
        SCOPED_TRACE(token);
        // Each round starts with an empty list, so the count of one belongs to this token alone.
        server_->ClearRequests();
        // The refusal keeps this loop from writing cookies; only the request matters here.
        SignIn(token, R"({"code":500})");
        const auto exchanges = RequestsTo(kExchangePath);
        ASSERT_EQ(1u, exchanges.size());
        EXPECT_EQ("GET", exchanges[0].method);
        EXPECT_EQ(token, ServiceReadToken(exchanges[0].path)) << exchanges[0].path;
    }
}

TEST_F(LoginTest, AServiceThatNeverAnswersTimesOutAsANetworkFailure) {
    // Far beyond both the time-out and every wait below: only the time-out can end the requests.
    Route silent = JsonRoute(R"({"code":200,"data":{"accessToken":"late","tokenUrl":"late"}})");
    // Two minutes, against the 500 ms time-out set below.
    silent.delayMs = 120000;
    server_->SetRoute(kExchangePath, silent);
    server_->SetRoute(EnterPath("slow"), silent);
    server_->SetRoute(EnterPath("quick"),
                      JsonRoute(R"({"code":200,"data":{"tokenUrl":"r/quick"}})"));
    UseServices(base_, base_, "login.timeout_ms=500\n");
    OutputCapture err(OutputCapture::Stream::Stderr);

    // The exchange fails silently, but it does end.
    ZRLoginQVHelper::Instance()->SaveQVTokenImp("QV-slow");
    // Makes sure that the request was really sent before its end is waited for.
    ASSERT_TRUE(server_->WaitForRequests(1, std::chrono::seconds(30)));
    ASSERT_TRUE(WaitFor([] { return Idle(); }));
    // A time-out does not throw the sign-in token away, so the entry that follows can be sent.
    EXPECT_TRUE(ZRLoginQVHelper::Instance()->HasToken());

    RecordingListener listener;
    ZRLoginQVHelper::Instance()->EnterClassroom("slow", "u", &listener);
    ASSERT_TRUE(WaitFor([&] { return !listener.results.empty(); }));
    ASSERT_TRUE(WaitFor([] { return Idle(); }));
    // Two lines, one for the exchange and one for the entry, although only the entry has a
    // listener to tell.
    EXPECT_TRUE(err.WaitFor("OnError OperationCanceledError", 2));

    // The login object still works; the timed-out entry said nothing more meanwhile.
    UseServices(base_, base_);
    ZRLoginQVHelper::Instance()->EnterClassroom("quick", "u", &listener);
    // Waits for at least two so that a surplus report does not hang the wait; the exact count is
    // asserted after the last reply is gone.
    ASSERT_TRUE(WaitFor([&] { return listener.results.size() >= 2; }));
    ASSERT_TRUE(WaitFor([] { return Idle(); }));
    ASSERT_EQ(2u, listener.results.size());
    EXPECT_EQ(-4, listener.results[0].code);
    EXPECT_EQ("获取token失败", listener.results[0].msg);
    EXPECT_EQ("", listener.results[0].url);
    EXPECT_EQ(200, listener.results[1].code);
    EXPECT_EQ("r/quick", listener.results[1].url);
    // One request means that the timed-out entry was not sent again.
    EXPECT_EQ(1u, RequestsTo(EnterPath("slow")).size());
    // The answer to "quick" has no access token and the late one was given up, so nothing may have
    // been stored.
    EXPECT_EQ("", ZRUserManager::Instance()->GetToken());
}

TEST_F(LoginTest, AFailedExchangeWritesNoCookieAndSaysNothing) {
    struct ExchangeCase {
        const char* name;
        int status;
        const char* body;
        bool drop;
    };
    // The first case has a body that would count as success, so the HTTP status must decide before
    // the body is read. The last one has a code that cannot be read as a number.
    const ExchangeCase cases[] = {
        {"server error", 500, R"({"code":200,"data":{"accessToken":"no"}})", false},
        {"dropped connection", 200, "", true},
        {"broken JSON", 200, R"({"code":200,"data":)", false},
        {"service refusal", 200, R"({"code":"401","msg":"expired"})", false},
        {"code that is no number", 200, R"({"code":"ok","data":{"accessToken":"no"}})", false},
    };
    // A listener set by an entry hears of that entry only, never of an exchange.
    RecordingListener listener;
    // No token is present yet, so this entry fails with -2 and sends nothing, yet it leaves the
    // listener in place for the exchanges below.
    ZRLoginQVHelper::Instance()->EnterClassroom("null", "u", &listener);
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Route route = JsonRoute(c.body, c.status);
        route.dropConnection = c.drop;
        server_->SetRoute(kExchangePath, route);
        ZRLoginQVHelper::Instance()->SaveQVTokenImp("QV-fail");
        ASSERT_TRUE(WaitFor([] { return Idle(); }));
        EXPECT_TRUE(ZRLoginQVHelper::Instance()->HasToken());
        // One host is enough here, since an exchange that writes at all writes to each of them, as
        // the end of this test shows.
        EXPECT_EQ(0u, reader_->Read(ProbeUrl("127.0.0.1")).count("qjx-token"));
    }
    // Only the report of the entry at the start; five failed exchanges added none.
    ASSERT_EQ(1u, listener.results.size());
    EXPECT_EQ(-2, listener.results[0].code);
    // The same reads see the cookies of an exchange that worked.
    SignIn("QV-fail", R"({"code":200,"data":{"tokenType":"Bearer","accessToken":"AT-ok"}})");
    EXPECT_TRUE(EveryHost(HasOnly("qjx-token", "Bearer AT-ok")));
}

TEST_F(LoginTest, CookieTextThatIsNoArrayReadsNoTokenAndCopiesNothing) {
    const std::string url = "http://t1.test/harvest";
    // A new value each run: the profile keeps what earlier runs copied.
    static int run = 0;
    // The marker differs for each run within the process, so a copy left by an earlier run does
    // not count as this one's.
    const std::string marker = "m" + std::to_string(++run);
    ZRCefAppHelper::Instance()->PostMessage(ZRMessageRef::Create(
        kMsgSetCookies, url,
        R"([{"name":"harvest-marker","value":")" + marker + R"(","path":"/"}])"));
    // Not registered: the store's own answer never reaches it, only what the test hands it.
    CCefCookieModel model;
    model.BuildHostList();
    // Sets the URL whose answer the model waits for. That is why the message for another path is
    // turned down on the next line.
    model.ReadCookies(url);
    EXPECT_FALSE(model.HandleMessage(ZRMessageRef::Create(kMsgCookies, url + "/x", "[]")));
    EXPECT_FALSE(model.Accept(kMsgQuery));
    EXPECT_TRUE(model.Accept(kMsgCookieEvent23));
    EXPECT_TRUE(model.Accept(kMsgCookieEvent26));
    EXPECT_FALSE(model.Accept(kMsgScreenshot));

    // Queued calls run in order: once the marker ran, so did every OnCookieReaded before it, and
    // the copies they posted come before the reads below.
    auto settle = [&] {
        // Posts a call behind those already waiting for the model and returns once it has run.
        bool done = false;
        QMetaObject::invokeMethod(
            &model, [&done] { done = true; }, Qt::QueuedConnection);
        return WaitFor([&] { return done; });
    };
    // An object, broken JSON, a bare text, nothing at all, and an object whose key looks like an
    // index. The names inside must not be taken for cookies.
    const std::string noArrays[] = {R"({"name":"user-token","value":"x"})", "[", "\"user-token\"",
                                    "", R"({"0":{"name":"user-token","value":"x"}})"};
    for (const std::string& text : noArrays) {
        // The model accepts the message by its URL, whatever the text is. What the text is good
        // for is decided later, in the queued call, hence settle.
        ASSERT_TRUE(model.HandleMessage(ZRMessageRef::Create(kMsgCookies, url, text))) << text;
        ASSERT_TRUE(settle());
    }
    EXPECT_FALSE(ZRLoginQVHelper::Instance()->HasToken());
    for (const char* host : {"127.0.0.1", "10.20.30.40"}) {
        EXPECT_FALSE(Holds(reader_->Read(ProbeUrl(host)), "harvest-marker", marker)) << host;
    }

    // An array, even an empty one, copies.
    ASSERT_TRUE(model.HandleMessage(ZRMessageRef::Create(kMsgCookies, url, "[]")));
    ASSERT_TRUE(settle());
    // The answer "[]" names no cookie and the marker still arrives, so the copy takes the cookies
    // from the store and not from the message's text.
    EXPECT_TRUE(EveryHost(HasOnly("harvest-marker", marker)));
    // The marker is not the sign-in cookie, so copying it neither signs in nor starts an exchange.
    EXPECT_FALSE(ZRLoginQVHelper::Instance()->HasToken());
    EXPECT_TRUE(RequestsTo(kExchangePath).empty());
}

TEST_F(LoginTest, ClassroomEntrySendsTheTokenAndWritesTheAccessToken) {
    // Leaves "Bearer AT-x" on the hosts, so the checks further down show that the entry's token
    // replaced it.
    SignIn("QV-entry", R"({"code":200,"data":{"tokenType":"Bearer","accessToken":"AT-x"}})");
    server_->SetRoute(EnterPath("c-17"),
                      JsonRoute(R"({"code":200,"msg":"成功","data":{"tokenType":"Bearer",)"
                                R"("accessToken":"AT-room","tokenUrl":"room/c-17?sig=s1"}})"));
    RecordingListener listener;
    ZRLoginQVHelper::Instance()->EnterClassroom("c-17", "union-9", &listener);
    // The entry only starts a request; its result comes through the event loop, after the call has
    // returned.
    EXPECT_TRUE(listener.results.empty());
    ASSERT_TRUE(WaitFor([&] { return !listener.results.empty(); }));
    ASSERT_EQ(1u, listener.results.size());
    EXPECT_EQ("room/c-17?sig=s1", listener.results[0].url);
    EXPECT_EQ(200, listener.results[0].code);
    EXPECT_EQ("成功", listener.results[0].msg);
    // The service sends a relative address, which is put behind the address configured as
    // pwroom.line2.
    EXPECT_EQ("http://localhost/line2/room/c-17?sig=s1",
              ZRLoginQVHelper::ClassroomUrl(QString::fromStdString(listener.results[0].url))
                  .toStdString());

    const auto entries = RequestsTo(EnterPath("c-17"));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("POST", entries[0].method);
    EXPECT_EQ("", entries[0].body);
    // The entry is authorised by the sign-in token itself, not by the access token that the
    // exchange returned.
    EXPECT_EQ("QV-entry", entries[0].header("Authorization"));
    EXPECT_EQ("QV", entries[0].header("identity"));
    EXPECT_EQ("union-9", entries[0].header("unionId"));
    EXPECT_EQ("application/json", entries[0].header("Content-Type"));

    // The bare access token, no type, for the user and on every host.
    EXPECT_EQ("AT-room", ZRUserManager::Instance()->GetToken());
    EXPECT_TRUE(EveryHost([](const CookieMap& c) {
        return Holds(c, "qjx-token", "AT-room") && Holds(c, "qjx-type", "s");
    }));
    const std::string header = CookieHeaderFor("127.0.0.1");
    EXPECT_NE(std::string::npos, header.find("qjx-token=AT-room")) << header;
    EXPECT_NE(std::string::npos, header.find("qjx-type=s")) << header;
}

// One way an entry can end: the first fields say how the service behaves, and code, msg and url
// are what the listener has to hear.
struct EntryCase {
    const char* name;
    int status;
    const char* body;
    bool drop;
    bool refused;  // nothing listens at the service's port
    int code;
    const char* msg;
    const char* url;
};

TEST_F(LoginTest, EveryEntryOutcomeReachesTheListenerOnce) {
    // Three groups: failures of the request report -4 whatever the body says, a body that is not
    // JSON reports -3, and otherwise the service's own code and message are passed on, with 0 and
    // an empty text where they are missing.
    const EntryCase cases[] = {
        {"server error with a good body", 500, R"({"code":200,"data":{"accessToken":"no"}})", false,
         false, -4, "获取token失败", ""},
        {"not found", 404, "missing", false, false, -4, "获取token失败", ""},
        {"dropped connection", 200, "", true, false, -4, "获取token失败", ""},
        {"refused connection", 200, "", false, true, -4, "获取token失败", ""},
        {"broken JSON", 200, R"({"code":200,)", false, false, -3, "获取数据格式错误", ""},
        {"empty body", 200, "", false, false, -3, "获取数据格式错误", ""},
        {"HTML", 200, "<html>busy</html>", false, false, -3, "获取数据格式错误", ""},
        {"service refusal", 200, R"({"code":"403","msg":"无权限","data":{"tokenUrl":"x"}})", false,
         false, 403, "无权限", ""},
        {"no code", 200, R"({"msg":"later"})", false, false, 0, "later", ""},
        {"not an object", 200, "[200]", false, false, 0, "", ""},
        {"code 200 without data", 200, R"({"code":200})", false, false, 200, "", ""},
    };
    // A refused exchange gives the token that an entry needs and writes no cookies, so those found
    // at the end come from the table's last case.
    SignIn("QV-table", R"({"code":500})");
    OutputCapture err(OutputCapture::Stream::Stderr);
    int networkErrors = 0;
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The index of the case makes its path, t0, t1 and so on; this works because c refers to
        // the array's element and is not a copy.
        const std::string id = std::string("t") + std::to_string(&c - cases);
        Route route = JsonRoute(c.body, c.status);
        route.dropConnection = c.drop;
        server_->SetRoute(EnterPath(id), route);
        // For a refused connection the login service is moved to a port where nothing listens; the
        // other cases get the test's server back.
        UseServices(base_, c.refused ? "http://127.0.0.1:" +
                                           std::to_string(testsupport::UnusedLoopbackPort())
                                     : base_);
        RecordingListener listener;
        ZRLoginQVHelper::Instance()->EnterClassroom(QString::fromStdString(id), "u", &listener);
        ASSERT_TRUE(WaitFor([] { return Idle(); }));
        // Exactly one report, although a failed request reaches both an error handler, which logs,
        // and the finished handler.
        ASSERT_EQ(1u, listener.results.size());
        EXPECT_EQ(c.code, listener.results[0].code);
        EXPECT_EQ(c.msg, listener.results[0].msg);
        EXPECT_EQ(c.url, listener.results[0].url);
        // Counts the cases that must leave an error line, four in this table, so the check below
        // follows when a case is added.
        if (c.code == -4) ++networkErrors;
    }
    UseServices(base_, base_);
    // Each network failure is named in the log; the finished handler reported it all the same.
    EXPECT_TRUE(err.WaitFor("----------ZRLoginQVHelper::OnError ", networkErrors));
    EXPECT_EQ(1, err.Count("OnError ConnectionRefusedError"));
    EXPECT_EQ(1, err.Count("OnError InternalServerError"));
    EXPECT_EQ(1, err.Count("OnError ContentNotFoundError"));
    // A code 200 without an access token still writes the cookies, with an empty value.
    EXPECT_TRUE(EveryHost(HasOnly("qjx-token", "")));
}

TEST_F(LoginTest, MissingClassroomIdOrTokenIsReportedAfterTheCallReturns) {
    RecordingListener listener;
    ASSERT_FALSE(ZRLoginQVHelper::Instance()->HasToken());
    // The token is checked before the id: "null" alone would give -1, but without a token the
    // result is -2.
    ZRLoginQVHelper::Instance()->EnterClassroom("null", "u", &listener);  // no token comes first
    ZRLoginQVHelper::Instance()->EnterClassroom("c-1", "u", &listener);
    EXPECT_TRUE(listener.results.empty());
    ASSERT_TRUE(WaitFor([&] { return listener.results.size() == 2; }));

    SignIn("QV-params", R"({"code":500})");
    ZRLoginQVHelper::Instance()->EnterClassroom("null", "u", &listener);
    ZRLoginQVHelper::Instance()->EnterClassroom("", "u", &listener);
    // Still the two results from before, because these reports are also queued and not made inside
    // the call.
    EXPECT_EQ(2u, listener.results.size());
    ASSERT_TRUE(WaitFor([&] { return listener.results.size() == 4; }));
    const int codes[] = {-2, -2, -1, -1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(codes[i], listener.results[i].code) << i;
        EXPECT_EQ("教室Id为空或Token为空", listener.results[i].msg);
        EXPECT_EQ("", listener.results[i].url);
    }
    // The missing values are noticed before anything is sent, so the server has seen no entry
    // request.
    EXPECT_TRUE(RequestsTo("/online-classroom/").empty());
}

TEST_F(LoginTest, ALaterEntryTakesOverTheListener) {
    SignIn("QV-two", R"({"code":500})");
    server_->SetRoute(EnterPath("first"), JsonRoute(R"({"code":"200","data":{"tokenUrl":"r/1"}})"));
    server_->SetRoute(EnterPath("second"), JsonRoute(R"({"code":409,"msg":"full"})"));
    RecordingListener first;
    RecordingListener second;
    ZRLoginQVHelper::Instance()->EnterClassroom("first", "u", &first);
    ZRLoginQVHelper::Instance()->EnterClassroom("second", "u", &second);
    ASSERT_TRUE(WaitFor([] { return Idle(); }));
    // The login object has one place for a listener, and the second call took it while the first
    // request was open. Both replies therefore go to the second listener.
    EXPECT_TRUE(first.results.empty());
    ASSERT_EQ(2u, second.results.size());
    // The replies may come in either order, so the codes are compared without regard to it.
    std::multiset<int> codes = {second.results[0].code, second.results[1].code};
    EXPECT_EQ((std::multiset<int>{200, 409}), codes);

    // Cleared: the next reply reaches no one.
    server_->SetRoute(EnterPath("third"), JsonRoute(R"({"code":200})"));
    ZRLoginQVHelper::Instance()->EnterClassroom("third", "u", &second);
    ZRLoginQVHelper::Instance()->ClearListener();
    ASSERT_TRUE(WaitFor([] { return Idle(); }));
    // Clearing the listener does not cancel the request: it still reaches the server, and only its
    // report is dropped.
    EXPECT_EQ(1u, RequestsTo(EnterPath("third")).size());
    EXPECT_EQ(2u, second.results.size());
}

TEST_F(LoginTest, SignOutDeletesTheClassroomCookiesEverywhereAndSilencesAPendingEntry) {
    SignIn("QV-out", R"({"code":200,"data":{"tokenType":"Bearer","accessToken":"AT-out"}})");
    ASSERT_TRUE(EveryHost(HasOnly("qjx-token", "Bearer AT-out")));
    // Set by hand so that there is something for Logout to clear.
    ZRUserManager::Instance()->SetToken("user-out");
    ZRUserManager::Instance()->SetUid(77);
    // Another cookie of a host stays.
    ZRCefAppHelper::Instance()->PostMessage(
        ZRMessageRef::Create(kMsgSetCookies, "http://t1.test",
                             R"([{"name":"keep","value":"k","path":"/","domain":"t1.test"}])"));

    server_->SetRoute(EnterPath("late"),
                      JsonRoute(R"({"code":200,"data":{"accessToken":"AT-late","tokenUrl":"r"}})"));
    RecordingListener listener;
    OutputCapture err(OutputCapture::Stream::Stderr);
    ZRLoginQVHelper::Instance()->EnterClassroom("late", "u", &listener);
    // Called while the entry's request is open, so its good answer must neither reach the listener
    // nor bring a token back.
    ZRLoginQVHelper::Instance()->Logout();

    EXPECT_FALSE(ZRLoginQVHelper::Instance()->HasToken());
    EXPECT_EQ("", ZRUserManager::Instance()->GetToken());
    EXPECT_EQ(0u, ZRUserManager::Instance()->GetUid());
    // Waits for the pending reply to be gone; checked earlier, the empty results below would prove
    // nothing.
    ASSERT_TRUE(WaitFor([] { return Idle(); }));
    EXPECT_TRUE(err.WaitFor("OnGetPWToken false"));
    EXPECT_TRUE(listener.results.empty());
    // Asked a second time, now after the reply: "AT-late" must not have been stored.
    EXPECT_EQ("", ZRUserManager::Instance()->GetToken());
    EXPECT_TRUE(EveryHost(
        [](const CookieMap& c) { return c.count("qjx-token") == 0 && c.count("qjx-type") == 0; }));
    EXPECT_TRUE(Holds(reader_->Read(ProbeUrl("t1.test")), "keep", "k"));
    const std::string header = CookieHeaderFor("localhost");
    // Both classroom cookies begin with "qjx-", so one search covers the two.
    EXPECT_EQ(std::string::npos, header.find("qjx-")) << header;
}

TEST_F(LoginTest, TokensAreNeverLogged) {
    // Distinct texts that would show in any log line that carried them.
    const std::string qvToken = "QvSecret4242";
    const std::string exchanged = "ExchSecret1717";
    const std::string access = "AccessSecret9393";
    server_->SetRoute("/signin.html", Html({{"Set-Cookie", "user-token=" + qvToken + "; Path=/"}}));
    server_->SetRoute(kExchangePath,
                      JsonRoute(R"({"code":200,"data":{"tokenType":"Bearer","accessToken":")" +
                                exchanged + R"("}})"));
    // The access token is also part of the tokenUrl, so a log line with the address would give it
    // away as well.
    server_->SetRoute(EnterPath("ok"), JsonRoute(R"({"code":200,"data":{"accessToken":")" + access +
                                                 R"(","tokenUrl":"r/)" + access + R"("}})"));
    Route dropped;
    dropped.dropConnection = true;
    server_->SetRoute(EnterPath("drop"), dropped);

    // Capturing starts before the page is loaded, so the lines of the harvest are covered too.
    OutputCapture out(OutputCapture::Stream::Stdout);
    OutputCapture err(OutputCapture::Stream::Stderr);
    page_ = std::make_unique<PageHost>();
    ASSERT_TRUE(page_->Load(base_ + "/signin.html"));
    model_ = std::make_shared<CCefCookieModel>();
    model_->BuildHostList();
    ZRCefAppHelper::Instance()->RegisterFilter(model_);
    model_->ReadCookies(base_ + "/signin.html");
    ASSERT_TRUE(WaitFor([&] { return !RequestsTo(kExchangePath).empty(); }));
    ASSERT_TRUE(WaitFor([] { return Idle(); }));
    // Shows that the secret really went the whole way; its absence from the log would otherwise
    // mean little.
    ASSERT_TRUE(EveryHost(HasOnly("qjx-token", "Bearer " + exchanged)));

    RecordingListener listener;
    ZRLoginQVHelper::Instance()->EnterClassroom("ok", "u", &listener);
    ASSERT_TRUE(WaitFor([] { return Idle(); }));
    // A failed request logs its error, which is a line where a token could slip in.
    ZRLoginQVHelper::Instance()->EnterClassroom("drop", "u", &listener);
    ASSERT_TRUE(WaitFor([] { return Idle(); }));
    ASSERT_EQ(2u, listener.results.size());
    EXPECT_EQ(200, listener.results[0].code);
    EXPECT_EQ(-4, listener.results[1].code);
    ZRLoginQVHelper::Instance()->Logout();
    // Waits for the sign-out to take effect, so that what it logs is captured before the search.
    ASSERT_TRUE(EveryHost([](const CookieMap& c) { return c.count("qjx-token") == 0; }));

    // The capture works: the login's own lines are there.
    EXPECT_EQ(2, err.Count("OnGetPWToken true"));
    // One line, from the dropped entry; the exchange and the first entry succeeded.
    EXPECT_EQ(1, err.Count("----------ZRLoginQVHelper::OnError "));
    for (const std::string& secret : {qvToken, exchanged, access}) {
        EXPECT_EQ(0, out.Count(secret)) << secret;
        EXPECT_EQ(0, err.Count(secret)) << secret;
    }
}

}  // namespace
