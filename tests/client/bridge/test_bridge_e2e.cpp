// The page bridge in a real Chromium (offscreen) through the browser library: a test host puts a
// browser on a local page whose script sends queries; the bridge routes them to page events on
// the GUI thread and answers; scripts, callbacks and cookies go the other way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QWindow>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/CefJSBridge.h"
#include "bridge/ZRJSEvents.h"
#include "browser/ZRCefAppHelper.h"
#include "browser/ZRMessageRef.h"
#include "browser/ZRMessageTypes.h"
#include "browser/ZRMsgFilter.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/QuietBrowserDelegate.h"
#include "testsupport/SeenEvent.h"

namespace {

using testsupport::LocalHttpServer;
using testsupport::Route;

constexpr int kWaitMs = static_cast<int>(testsupport::kBrowserWait.count());

// Has to keep the event loop turning while it waits: the bridge handles queries and sends replies
// through calls queued to this same thread, so a plain sleep would hold up the very thing being
// waited for.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
    return testsupport::WaitWithEvents(condition, std::chrono::milliseconds(timeoutMs));
}

// "seen:<text>": what the page reports back, checked to be handled on the GUI thread with the
// query's data as both request and data.
class CheckedSeenEvent : public testsupport::SeenEvent {
public:
    QString Handle(const QString& queryId, const QString& request, const QString& data) override {
        EXPECT_EQ(std::this_thread::get_id(), testsupport::BrowserTestEnvironment::guiThread())
            << "page event off the GUI thread";
        EXPECT_EQ(request, data);
        return SeenEvent::Handle(queryId, request, data);
    }
};

// Listener of the events under test: echoes, and remembers retained queries.
class Listener : public ZRJSEventHandler {
public:
    QString OnJSEvent(ZRJSBridgeBaseEvent* event) override {
        if (event->GetName() == QLatin1String("clientToast")) {
            // The id is the only handle for answering later through PostRetainedReply(). The empty
            // return value is not sent as an answer, because the event is a retaining one.
            retained.push_back(event->GetQueryId());
            return QString();
        }
        if (auto* camera = dynamic_cast<ZRJSCameraEvent*>(event)) {
            // The count shows that the event parsed the page's array: two entries give the reply
            // "cameras=2".
            return QString("cameras=%1").arg(camera->GetActions().size());
        }
        return QString();
    }
    std::vector<QString> retained;
};

// Cookie answers (message 21), as the cookie model takes them.
class CookieFilter : public ZRMsgFilter {
public:
    bool Accept(int type) override { return type == kMsgCookies; }
    // May run on a thread of the browser library while the test thread polls Find(), so the list
    // is locked on both sides.
    bool HandleMessage(std::shared_ptr<ZRMessageRef> message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.emplace_back(message->GetName(), message->GetData());
        return true;
    }
    // Looks only at answers from index `from` on, so an earlier answer for the same URL is not
    // mistaken for the one being waited for.
    bool Find(const std::string& url, size_t from, std::string* data) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = from; i < m_answers.size(); ++i) {
            if (m_answers[i].first == url) {
                *data = m_answers[i].second;
                return true;
            }
        }
        return false;
    }
    size_t Size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers.size();
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_answers;
};

// The test host: a native window, one browser in it, its page bridge and page events.
class BrowserHost : public testsupport::QuietBrowserDelegate {
public:
    // The filter and the page events are in place before Open() creates a browser, so the page's
    // first queries already find them. The events get a pointer to `listener`, which exists by the
    // time the constructor body runs.
    BrowserHost() : bridge(std::make_shared<CefJSBridge>()) {
        window.setGeometry(0, 0, 800, 600);
        window.show();
        ZRCefAppHelper::Instance()->RegisterFilter(bridge);
        seen = std::make_shared<CheckedSeenEvent>();
        bridge->RegisterEvent(seen);
        bridge->RegisterEvent(std::make_shared<ZRJSClientToastEvent>(&listener));
        bridge->RegisterEvent(std::make_shared<ZRJSCameraEvent>(&listener));
        bridge->RegisterEvent(std::make_shared<ZRJSAppEnvEvent>());
        bridge->RegisterEvent(std::make_shared<ZRJSQVVersionEvent>());
    }
    ~BrowserHost() {
        // The id stays 0 until OnBrowserCreated() has run, and then there is nothing to close.
        if (browserId.load() > 0) CefKit_CloseBrowser(browserId.load(), 1);
        ZRCefAppHelper::Instance()->UnregisterFilter(bridge);
    }

    // Creation finishes later: a zero result only means that the request was taken. The first wait
    // ends when OnBrowserCreated() stores the id, the second when the page has loaded and the
    // bridge has its listen id. Tests can call into the page only after that, and each wait has
    // the full timeout to itself.
    bool Open(const std::string& url) {
        if (CefKit_CreateBrowser(window.winId(), 0, 0, 800, 600, url.c_str(), this) != 0)
            return false;
        return WaitFor([&] { return browserId.load() > 0; }) &&
               WaitFor([&] { return seen->Count("ready") > 0 && !bridge->GetListenId().empty(); });
    }

    // Runs bridge.<name>(<argument>) in the page (message 15).
    void Call(const std::string& name, const std::string& argument) {
        bridge->CallPageFunction(name, argument);
    }

    // Asks the page to send a query and report its outcome as "ok:<tag>:..." or "fail:<tag>:...".
    void Ask(const std::string& tag, const std::string& request) {
        // Both parts become JavaScript string literals: Ask("bad", "camera:[5]") runs
        // bridge.ask('bad','camera:[5]') in the page.
        Call("ask", Quote(tag) + "," + Quote(request));
    }
    bool WaitSeen(const std::string& text) {
        return WaitFor([&] { return seen->Count(text) > 0; });
    }
    // A round trip after which everything sent before it has been answered.
    bool Marker(const std::string& tag) {
        // getAppEnv has a registered event that answers it, so once its reply is back, silence on
        // an earlier query means no reply and not a slow one. The prefix is enough because the
        // reply text follows the tag.
        Ask(tag, "getAppEnv");
        return WaitFor([&] { return seen->CountPrefix("ok:" + tag + ":") > 0; });
    }

    // Builds a single-quoted JavaScript literal, so a quote or backslash in the text gets a
    // backslash: it's becomes 'it\'s'. The double quotes of JSON pass unchanged. Line breaks are
    // not escaped, so the text must not hold one.
    static std::string Quote(const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        return out + "'";
    }

    // The bridge gets its id before browserId is stored, because storing it releases the wait in
    // Open(); whoever sees the id can rely on the bridge having it too.
    void OnBrowserCreated(int id) override {
        bridge->SetBrowserId(id);
        browserId.store(id);
    }

    QWindow window;
    std::shared_ptr<CefJSBridge> bridge;
    std::shared_ptr<CheckedSeenEvent> seen;
    Listener listener;
    // Atomic because the creation callback may store it from another thread than the one polling
    // it; 0 means no browser yet.
    std::atomic<int> browserId{0};
};

class BrowserEnvironment : public testsupport::BrowserTestEnvironment {
public:
    // The version given here is what the page must get back from getVersion.
    BrowserEnvironment() : BrowserTestEnvironment("test_client_bridge_e2e", "version=9.8.7\n") {}

protected:
    void ConfigureEngine() override { ASSERT_EQ(0, ZRCefAppHelper::Instance()->AppConfig()); }
    void Started() override { ZRCefAppHelper::Instance()->Start(); }
    void Stopping() override { ZRCefAppHelper::Instance()->Release(); }
};

// Initialising this constant registers the environment before main() runs the tests. gtest takes
// ownership of the object, so nothing here deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new BrowserEnvironment);

// The page: announces itself with LISTEN_READY, offers bridge.* functions for message 15 and a
// callback for messages 30 and 31, and reports everything back through "seen:" queries.
const char kPage[] = R"(<!DOCTYPE html><html><head><title>bridge test</title><script>
function seen(text) { cefQuery({request: 'seen:' + text}); }
var queries = {};
window.bridge = {
  ask: function (tag, request) {
    queries[tag] = cefQuery({request: request,
      onSuccess: function (d) { seen('ok:' + tag + ':' + d); },
      onFailure: function (c, d) { seen('fail:' + tag + ':' + c + ':' + d); }});
  },
  cancel: function (tag) { seen('cancelled:' + tag + ':' + cefQueryCancel(queries[tag])); },
  hello: function (arg) { seen('script:' + JSON.stringify(arg)); }
};
window.pageCallback = function (text, size) {
  seen('callback:' + text + (size === undefined ? '' : ':' + size));
};
window.addEventListener('load', function () {
  cefQuery({request: 'LISTEN_READY'});
  seen('ready');
});
</script></head><body>bridge</body></html>)";

class BridgeE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = LocalHttpServer::Start();
        ASSERT_TRUE(server_);
        Route route;
        route.body = kPage;
        route.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        // Both paths serve the same page; the second exists so that a test can navigate away and
        // still get a working bridge page.
        for (const char* path : {"/one.html", "/two.html"}) server_->SetRoute(path, route);
        host_ = std::make_unique<BrowserHost>();
        ASSERT_TRUE(host_->Open(server_->baseUrl() + "/one.html"));
    }
    // Closes the browser while the server is still up. It also holds when SetUp() stopped early
    // and there is no host.
    void TearDown() override { host_.reset(); }

    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<BrowserHost> host_;
};

TEST_F(BridgeE2ETest, ListenReadySetsTheListenIdAndScriptsRunInThatPage) {
    const std::string listenId = host_->bridge->GetListenId();
    // "<browser>_<frame>", both decimal.
    const size_t cut = listenId.find('_');
    ASSERT_NE(cut, std::string::npos) << listenId;
    const std::string browser = listenId.substr(0, cut);
    const std::string frame = listenId.substr(cut + 1);
    // An empty part must be ruled out on its own, since the search for a non-digit finds nothing
    // in an empty string.
    const auto decimal = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    ASSERT_TRUE(decimal(browser) && decimal(frame)) << listenId;
    EXPECT_EQ(browser, std::to_string(host_->browserId.load()));

    // The argument goes into the script as it stands, so JSON text arrives as an object, and the
    // page reports it with JSON.stringify. The colon inside it must survive the trip back through
    // the "seen:" query.
    host_->Call("hello", R"({"x":1,"t":"a:b"})");
    EXPECT_TRUE(host_->WaitSeen(R"(script:{"x":1,"t":"a:b"})"));
    host_->Call("hello", "");  // an empty argument is not sent
    host_->bridge->SendCallback("pageCallback", "text:with:colons");
    EXPECT_TRUE(host_->WaitSeen("callback:text:with:colons"));
    // The page function gets the text first and the size second, hence "image:12" in the report.
    host_->bridge->SendCallbackWithSize("pageCallback", 0, 12, "image");
    EXPECT_TRUE(host_->WaitSeen("callback:image:12"));
    // Had the empty call reached the page, its argument would be undefined and the report
    // "script:undefined". Both callbacks were sent after it and have come back, so the report
    // would have shown by now.
    EXPECT_EQ(host_->seen->CountPrefix("script:undefined"), 0);
}

TEST_F(BridgeE2ETest, RegisteredEventAnswersAndTheReplyReachesOnSuccess) {
    host_->Ask("env", "getAppEnv");
    EXPECT_TRUE(host_->WaitSeen("ok:env:{\"vc\":133385,\"vn\":\"1.12.0\",\"vs\":\"1.12.0\"}\n"));
    host_->Ask("ver", "getVersion");  // the library's setting, read on each query
    EXPECT_TRUE(host_->WaitSeen("ok:ver:9.8.7"));
    // One uid is a string and the other a number; the event must take both and count two entries.
    host_->Ask("cam", R"(camera:[{"uid":"3","action":"close"},{"uid":4}])");
    EXPECT_TRUE(host_->WaitSeen("ok:cam:cameras=2"));

    // A name nobody registered gets no reply at all.
    host_->Ask("nobody", "noSuchEvent:{}");
    // Absence can be checked only after a later query has made the round trip; without the marker
    // the two counts below could be zero just because nothing had arrived yet.
    ASSERT_TRUE(host_->Marker("after-nobody"));
    EXPECT_EQ(host_->seen->CountPrefix("ok:nobody"), 0);
    EXPECT_EQ(host_->seen->CountPrefix("fail:nobody"), 0);
}

TEST_F(BridgeE2ETest, JsonOfTheWrongKindAnswersMinus100AndTheClientCarriesOn) {
    // The array holds a number where an object belongs. The page reports
    // "fail:<tag>:<code>:<message>", and the exact match also requires the message to be empty.
    host_->Ask("bad", "camera:[5]");
    EXPECT_TRUE(host_->WaitSeen("fail:bad:-100:"));
    // Here the entry is an object, but its action is an array instead of a string.
    host_->Ask("bad2", R"(camera:[{"uid":1,"action":["close"]}])");
    EXPECT_TRUE(host_->WaitSeen("fail:bad2:-100:"));
    // A well-formed query after the two failures shows that the same event still answers.
    host_->Ask("good", R"(camera:[{"uid":1}])");
    EXPECT_TRUE(host_->WaitSeen("ok:good:cameras=1"));
}

TEST_F(BridgeE2ETest, RetainedQueryIsAnsweredLater) {
    host_->Ask("toast", R"(clientToast:{"type":"card","button":["ok"]})");
    ASSERT_TRUE(WaitFor([&] { return host_->listener.retained.size() == 1; }));
    const QString id = host_->listener.retained[0];
    // The marker was sent after the toast and is answered first, so a held query does not block
    // later ones.
    ASSERT_TRUE(host_->Marker("before-answer"));
    EXPECT_EQ(host_->seen->CountPrefix("ok:toast"), 0) << "answered before the listener did";
    EXPECT_TRUE(host_->bridge->IsQueryRetained(id));

    // From another thread, as a dialog's result may come.
    std::thread([&] { host_->bridge->PostRetainedReply(id, "pressed:ok"); }).join();
    EXPECT_TRUE(host_->WaitSeen("ok:toast:pressed:ok"));
    EXPECT_FALSE(host_->bridge->IsQueryRetained(id));
}

TEST_F(BridgeE2ETest, CancelledOrNavigatedAwayQueryGetsNoLateReply) {
    host_->Ask("c", "clientToast:{}");
    ASSERT_TRUE(WaitFor([&] { return host_->listener.retained.size() == 1; }));
    const QString cancelled = host_->listener.retained[0];
    // Call() passes its argument on unquoted, so the quotes that make it a JavaScript string are
    // written here.
    host_->Call("cancel", "'c'");
    ASSERT_TRUE(host_->WaitSeen("cancelled:c:true"));
    // Message 13 reaches the bridge, which forgets the query.
    ASSERT_TRUE(WaitFor([&] { return !host_->bridge->IsQueryRetained(cancelled); }));
    // The id is no longer retained, so this reply must be dropped; the marker gives a wrongly sent
    // one time to show up.
    host_->bridge->PostRetainedReply(cancelled, "late");
    ASSERT_TRUE(host_->Marker("after-cancel"));
    EXPECT_EQ(host_->seen->CountPrefix("ok:c:"), 0);

    host_->Ask("n", "clientToast:{}");
    // The listener keeps the ids of both toasts, so the new one is the second entry.
    ASSERT_TRUE(WaitFor([&] { return host_->listener.retained.size() == 2; }));
    const QString navigated = host_->listener.retained[1];
    ASSERT_TRUE(host_->bridge->IsQueryRetained(navigated));
    // The first page's "ready" is already recorded and would satisfy the wait below before the
    // second page had loaded.
    host_->seen->Clear();
    ASSERT_EQ(0,
              CefKit_LoadURL(host_->browserId.load(), (server_->baseUrl() + "/two.html").c_str()));
    ASSERT_TRUE(host_->WaitSeen("ready"));
    // No script asks for a cancellation this time: leaving the page alone must make the bridge
    // forget the query.
    ASSERT_TRUE(WaitFor([&] { return !host_->bridge->IsQueryRetained(navigated); }));
    host_->bridge->PostRetainedReply(navigated, "late");
    ASSERT_TRUE(host_->Marker("after-navigation"));
    EXPECT_EQ(host_->seen->CountPrefix("ok:n:"), 0);
}

TEST_F(BridgeE2ETest, CookiesSetAreReadBackAndCopied) {
    auto cookies = std::make_shared<CookieFilter>();
    ZRCefAppHelper::Instance()->RegisterFilter(cookies);
    const std::string origin = "http://127.0.0.1:" + std::to_string(server_->port());
    const std::string other = "http://localhost:" + std::to_string(server_->port());
    auto read = [&](const std::string& url) {
        // Taken before the request is posted, so that only answers arriving after it can match.
        const size_t from = cookies->Size();
        ZRCefAppHelper::Instance()->PostMessage(
            ZRMessageRef::Create(kMsgGetCookies, url, "", 0, 77));
        std::string data;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
        // string. On a timeout the string stays empty and the caller's checks fail as well.
        EXPECT_TRUE(WaitFor([&] { return cookies->Find(url, from, &data); })) << url;
        return data;
    };

    ZRCefAppHelper::Instance()->PostMessage(ZRMessageRef::Create(
        kMsgSetCookies, origin,
        R"([{"name":"qjx-token","value":"tok-e2e","path":"/","domain":"127.0.0.1"}])"));
    // Nothing waits between setting and reading, so this also checks that the read sees what the
    // message before it set.
    std::string got = read(origin + "/page");
    EXPECT_NE(got.find(R"("name":"qjx-token")"), std::string::npos) << got;
    EXPECT_NE(got.find(R"("value":"tok-e2e")"), std::string::npos) << got;
    // Nothing is there before the copy, so what the next read finds can only come from the copy
    // message.
    EXPECT_EQ(read(other + "/"), "[]");

    // The message name is the URL to copy from and the data is the one to copy to.
    ZRCefAppHelper::Instance()->PostMessage(
        ZRMessageRef::Create(kMsgCopyCookies, origin + "/", other));
    got = read(other + "/x");
    EXPECT_NE(got.find(R"("name":"qjx-token")"), std::string::npos) << got;
    EXPECT_NE(got.find(R"("domain":"localhost")"), std::string::npos) << got;
    // The helper outlives this test and would go on passing messages to the filter.
    ZRCefAppHelper::Instance()->UnregisterFilter(cookies);
}

}  // namespace
