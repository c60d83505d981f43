// CefKit in a real Chromium (offscreen): page queries and replies, cancellation, navigation,
// scripts and callbacks, cookies, page actions, delegate calls, close and renderer ends.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cefkit/CefKit.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/LocalHttpServer.h"

namespace {

using testsupport::LocalHttpServer;
using testsupport::Route;

constexpr int kWaitMs = static_cast<int>(testsupport::kBrowserWait.count());

// A copy of one message. The strings are owned here, so an entry stays readable after the handler
// call that delivered it has returned.
struct Received {
    int type = 0;
    std::string name;
    std::string data;
    int number1 = 0;
    int number2 = 0;
    std::thread::id thread;
};

// Everything the library handed to the registered handler, in order.
class Inbox {
public:
    // Runs on the thread that calls the handler. The message is copied before the lock is taken,
    // and a null data pointer becomes an empty string.
    void Add(const CefKit_Message* m) {
        Received r;
        r.type = m->type;
        r.name = m->name;
        r.data = m->data ? m->data : "";
        r.number1 = m->number1;
        r.number2 = m->number2;
        r.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> lock(mutex_);
        if (inHandler_++) overlapped_ = true;
        messages_.push_back(r);
        --inHandler_;
    }
    // Returns a copy, so tests can loop over it while further messages arrive. Entries are only
    // appended, which keeps an index obtained from Size valid as a mark for "from here on".
    std::vector<Received> All() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    size_t Size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_.size();
    }
    bool overlapped() const { return overlapped_; }

private:
    mutable std::mutex mutex_;
    std::vector<Received> messages_;
    int inHandler_ = 0;
    std::atomic<bool> overlapped_{false};
};

// Shared by all the tests in the program and not cleared between them; the fixture's start_
// separates one test's messages from those of the tests before it.
Inbox g_inbox;

// A handler that stays in the query "hold" until the test lets it go.
class HeldQuery {
public:
    // Blocks the calling thread for the query whose data is exactly "hold" (type 12 is a page's
    // query) and returns at once for anything else.
    void Hold(const CefKit_Message* m) {
        if (m->type != 12 || !m->data || std::string(m->data) != "hold") return;
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        // Waiting gives up the mutex, so entered and Release can take it meanwhile. The time limit
        // lets the handler go on even if a failed test leaves without calling Release.
        changed_.wait_for(lock, testsupport::kBrowserWait, [this] { return released_; });
    }
    bool entered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    // Stays true once set, so only a "hold" query made before the first Release is held.
    bool released_ = false;
};

HeldQuery g_held;

// Hold comes before Add, so the held query appears in the inbox only after it is let go. A test
// cannot find its id earlier than that.
int Handler(const CefKit_Message* message) {
    g_held.Hold(message);
    g_inbox.Add(message);
    return 0;
}

// Polls the condition while running this thread's events, and returns false on a timeout. The
// tests run on the GUI thread, so a plain blocking wait would stop the work they are waiting for.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
    return testsupport::WaitWithEvents(condition, std::chrono::milliseconds(timeoutMs));
}

// Runs events for a fixed time. Used where there is no message to wait for.
void Settle(int ms) {
    testsupport::RunEventsFor(std::chrono::milliseconds(ms));
}

// One delegate call in a common shape. For "beforeBrowse" the frame field holds 1 for the main
// frame and 0 otherwise; number holds a status, a navigation type, a room type or the full-screen
// flag, depending on op.
struct DelegateCall {
    std::string op;
    int id = 0;
    long long frame = 0;
    int number = 0;
    std::string text;
    std::thread::id thread;
};

// Writes down the delegate calls and can refuse navigations. The calls arrive on the library's
// thread while the tests read from the GUI thread, so both the list and refuse_ are kept under the
// mutex.
class RecordingDelegate : public ZRCefDelegate {
public:
    void OnBrowserCreated(int id) override { Add("created", id); }
    void OnBeforeClose(int id) override { Add("beforeClose", id); }
    void OnBrowserClosed(int id) override { Add("closed", id); }
    void OnLoadFailed(int id, int64_t frame, const char* url) override {
        Add("loadFailed", id, frame, 0, url);
    }
    void OnLoadEnd(int id, int64_t frame, int status, const char* url) override {
        Add("loadEnd", id, frame, status, url);
    }
    void OnLoadError(int id, int64_t frame, const char* url) override {
        Add("loadError", id, frame, 0, url);
    }
    bool OnBeforeBrowse(int id, int type, const char* url, bool mainFrame) override {
        // Add takes and releases the mutex itself. It must run before the lock below, because a
        // std::mutex cannot be locked twice by one thread.
        Add("beforeBrowse", id, mainFrame ? 1 : 0, type, url);
        std::lock_guard<std::mutex> lock(mutex_);
        // Returning true refuses the navigation. The empty check is needed because an empty string
        // is found in any URL, which would refuse them all.
        return !refuse_.empty() && std::string(url).find(refuse_) != std::string::npos;
    }
    void OnBrowserNeedRestart(int id, const char* url) override {
        Add("needRestart", id, 0, 0, url);
    }
    void OnRenderProcessCrashed(int id, const char* url) override { Add("crashed", id, 0, 0, url); }
    void OnEnterClassRoom(int id, int roomType, const char* url) override {
        Add("enterClass", id, 0, roomType, url);
    }
    void OnExitClassRoom() override { Add("exitClass", 0); }
    void OnSetTitle(int id, const char* title) override { Add("title", id, 0, 0, title); }
    void OnSetFullScreen(int id, bool on) override { Add("fullscreen", id, 0, on ? 1 : 0); }

    void Refuse(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        refuse_ = part;
    }
    std::vector<DelegateCall> Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Matches a part of the recorded text; the default empty text accepts any call with that op.
    bool Has(const std::string& op, const std::string& text = std::string()) const {
        for (const auto& c : Calls()) {
            if (c.op == op && c.text.find(text) != std::string::npos) return true;
        }
        return false;
    }
    int Count(const std::string& op) const {
        int n = 0;
        for (const auto& c : Calls()) n += c.op == op;
        return n;
    }

private:
    // A null text is stored as an empty string, since a std::string cannot be built from null.
    void Add(const std::string& op, int id, long long frame = 0, int number = 0,
             const char* text = "") {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({op, id, frame, number, text ? text : "", std::this_thread::get_id()});
    }

    mutable std::mutex mutex_;
    std::vector<DelegateCall> calls_;
    std::string refuse_;
};

// ---- The application shared by every test ----

class BrowserEnvironment : public testsupport::BrowserTestEnvironment {
public:
    BrowserEnvironment()
        : BrowserTestEnvironment("test_cefkit_browser", "url=http://127.0.0.1/\n") {}

protected:
    void ConfigureEngine() override {
        CefKit_AppConfigRecord config{};
        config.persistent_profile = config.persist_session_cookies = true;
        config.page_actions = config.local_storage = true;
        config.log_level = 2;
        // These two names are the functions the page script and the tests call in JavaScript, so
        // they must be changed together with kPageScript.
        config.query_function = "cefQuery";
        config.cancel_function = "cefQueryCancel";
        ASSERT_EQ(0, CefKit_AppConfig(config));
    }
    void Started() override {
        // Registered before the message loop is started, so the handler is in place for the first
        // query.
        CefKit_RegisterMessageHandler(&Handler);
        CefKit_RunMessageLoop();
    }
    void Stopping() override {
        // Browser -1 with the force flag closes every open browser; that has to happen before the
        // application is released.
        CefKit_CloseBrowser(-1, 1);
        CefKit_AppRelease();
    }
};

// The initialiser registers the environment before main runs the tests. GoogleTest takes ownership
// and deletes the object, so it must not be deleted here.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new BrowserEnvironment);

// Lets a page report back through the one channel the tests can observe, its queries. ask('a')
// sends "a", and the answer comes back as a new query: "seen:ok:a:text" for success or
// "seen:fail:a:code:text" for failure. It returns the query's id so that a script can cancel it.
// The load listener sends "ready:" and the path, which tells the tests the page can be used.
const char kPageScript[] = R"(
<script>
window.seen = function (text) { cefQuery({request: 'seen:' + text}); };
window.ask = function (request, persistent) {
  return cefQuery({request: request, persistent: !!persistent,
    onSuccess: function (d) { seen('ok:' + request + ':' + d); },
    onFailure: function (c, d) { seen('fail:' + request + ':' + c + ':' + d); }});
};
window.cb = function (text, size) { seen('cb:' + text + (size === undefined ? '' : ':' + size)); };
window.addEventListener('load', function () { cefQuery({request: 'ready:' + location.pathname}); });
</script>)";

std::string Page(const std::string& title) {
    return "<!DOCTYPE html><html><head><title>" + title + "</title>" + kPageScript +
           "</head><body><a id='link' href='/blocked.html'>x</a></body></html>";
}

// Splits "3_12_7" into browser 3, frame 12 and serial 7. Exactly two underscores are accepted, and
// each part must be a non-empty run of digits, which also rules out signs. The outputs are
// untouched when the result is false.
bool SplitQueryId(const std::string& id, int* browser, long long* frame, long long* serial) {
    // "<browser>_<frame>_<counter>", three runs of digits.
    const size_t first = id.find('_');
    const size_t second = first == std::string::npos ? first : id.find('_', first + 1);
    if (second == std::string::npos || id.find('_', second + 1) != std::string::npos) return false;
    const std::string parts[] = {id.substr(0, first), id.substr(first + 1, second - first - 1),
                                 id.substr(second + 1)};
    for (const auto& part : parts) {
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return false;
    }
    *browser = std::stoi(parts[0]);
    *frame = std::stoll(parts[1]);
    *serial = std::stoll(parts[2]);
    return true;
}

// ---- Fixture: one window, one browser on a local page ----

class CefKitBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = LocalHttpServer::Start();
        ASSERT_TRUE(server_);
        for (const char* path : {"/one.html", "/two.html", "/blocked.html"}) {
            Route route;
            route.body = Page(std::string("Page ") + path);
            route.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            server_->SetRoute(path, route);
        }
        window_ = std::make_unique<QWindow>();
        window_->setGeometry(0, 0, 800, 600);
        window_->show();
        // Taken before the browser is opened, so the first "ready" message belongs to this test
        // and older ones do not.
        start_ = g_inbox.Size();
        // Open gives 0 on failure, which is why the tests begin by checking that id_ is positive.
        id_ = Open(window_->winId(), &delegate_, "/one.html");
    }
    void TearDown() override {
        // The browsers must be gone before the fixture is destroyed, because they still use its
        // delegate and its window. The short run of events lets the closing proceed.
        CefKit_CloseBrowser(-1, 1);
        Settle(50);
    }

    // Creates a browser and waits until its page has sent "ready:<path>".
    int Open(CefKit_WindowHandle handle, RecordingDelegate* delegate, const std::string& path) {
        // Marked before the browser is created, so a fast page's "ready" message is not missed.
        const size_t from = g_inbox.Size();
        const std::string url = server_->baseUrl() + path;
        if (CefKit_CreateBrowser(handle, 0, 0, 800, 600, url.c_str(), delegate) != 0) return 0;
        int id = 0;
        WaitFor([&] {
            // The id is learnt from the delegate's "created" call, since the create call itself
            // returns only success or failure. Pass a delegate that has had no browser yet: an
            // earlier "created" would end this wait at once with the old id.
            for (const auto& c : delegate->Calls()) {
                if (c.op == "created") id = c.id;
            }
            return id != 0;
        });
        if (!id) return 0;
        return WaitMessage(12, "ready:" + path, from) ? id : 0;
    }

    // The first message of that type from index `from` whose data starts with prefix.
    std::optional<Received> WaitMessage(int type, const std::string& prefix, size_t from = 0,
                                        int timeoutMs = kWaitMs) {
        Received found;
        const bool ok = WaitFor(
            [&] {
                const auto all = g_inbox.All();
                // Looking starts no earlier than start_, even with the default from of 0, so
                // messages of earlier tests are not found.
                for (size_t i = std::max(from, start_); i < all.size(); ++i) {
                    // rfind with position 0 can match only at the beginning, which makes this a
                    // "starts with" test.
                    if (all[i].type == type && all[i].data.rfind(prefix, 0) == 0) {
                        found = all[i];
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        if (!ok) return std::nullopt;
        return found;
    }

    // Counts what has arrived so far and does not wait. To show that something did not happen,
    // call Barrier first.
    int CountMessages(int type, const std::string& prefix, size_t from = 0) const {
        int n = 0;
        const auto all = g_inbox.All();
        for (size_t i = std::max(from, start_); i < all.size(); ++i) {
            n += all[i].type == type && all[i].data.rfind(prefix, 0) == 0;
        }
        return n;
    }

    // Sends one message and requires that it is accepted. Accepted does not mean it has an effect:
    // a reply to a query that has ended is also taken and then dropped. For a reply, number1 is 0
    // for success and any other value is the failure code.
    static void Post(int type, const std::string& name, const std::string& data, int number1 = 0,
                     int number2 = 0) {
        CefKit_Message m{};
        m.type = type;
        // The record was zeroed, so copying at most size - 1 characters leaves the terminator in
        // place.
        name.copy(m.name, CEFKIT_MESSAGE_NAME_SIZE - 1);
        // data is a pointer to writable characters, so it needs a string of its own. The library
        // copies the record during the call, which lets this one go at the end of the function.
        std::string copy = data;
        m.data = copy.data();
        m.number1 = number1;
        m.number2 = number2;
        ASSERT_EQ(0, CefKit_PostMessage(&m));
    }

    void Run(const std::string& script, int id = 0) {
        Post(CEFKIT_MSG_RUN_SCRIPT, std::to_string(id ? id : id_), script);
    }

    // A query the page sent for `request`, after index from.
    std::string QueryId(const std::string& request, size_t from) {
        const auto q = WaitMessage(12, request, from);
        // WaitMessage finds the first message that begins with the request, so the full text is
        // compared here. A longer name sent earlier gives an empty result: "t1" works beside "t10"
        // only because it is asked first.
        return q && q->data == request ? q->name : std::string();
    }

    // A marker round trip: everything the page did before it has reached the handler.
    void Barrier(const std::string& tag) {
        const size_t from = g_inbox.Size();
        Run("seen('barrier-" + tag + "')");
        ASSERT_TRUE(WaitMessage(12, "seen:barrier-" + tag, from));
    }

    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<QWindow> window_;
    RecordingDelegate delegate_;
    size_t start_ = 0;
    int id_ = 0;
};

TEST_F(CefKitBrowserTest, QueriesReachTheHandlerOffTheGuiThreadAndRepliesReachTheCallbacks) {
    ASSERT_GT(id_, 0);
    const auto ready = WaitMessage(12, "ready:/one.html");
    ASSERT_TRUE(ready);
    int browser = 0;
    long long frame = 0, serial = 0;
    ASSERT_TRUE(SplitQueryId(ready->name, &browser, &frame, &serial)) << ready->name;
    EXPECT_EQ(id_, browser);
    // The handler must not run on the GUI thread, where the test itself runs.
    EXPECT_NE(BrowserEnvironment::guiThread(), ready->thread);

    size_t from = g_inbox.Size();
    Run("ask('a'); ask('b'); ask('p', true); ask('m');");
    const std::string a = QueryId("a", from), b = QueryId("b", from), p = QueryId("p", from),
                      m = QueryId("m", from);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    ASSERT_FALSE(p.empty());
    ASSERT_FALSE(m.empty());
    std::set<std::string> ids = {ready->name, a, b, p, m};
    EXPECT_EQ(5u, ids.size());

    // The quotes and the bytes e2 80 a8, the line separator U+2028, would break a reply pasted
    // into script text without escaping. The page must get them back unchanged.
    Post(CEFKIT_MSG_QUERY_REPLY, a, "A \"quoted\" \xe2\x80\xa8 line");
    Post(CEFKIT_MSG_QUERY_REPLY, b, "bad", -100);
    // The lowest int has no positive counterpart, so it checks that the code's sign and digits
    // survive the way to the page.
    Post(CEFKIT_MSG_QUERY_REPLY, m, "lowest", std::numeric_limits<int>::min());
    EXPECT_TRUE(WaitMessage(12, "seen:ok:a:A \"quoted\" \xe2\x80\xa8 line", from));
    EXPECT_TRUE(WaitMessage(12, "seen:fail:b:-100:bad", from));
    EXPECT_TRUE(WaitMessage(12, "seen:fail:m:-2147483648:lowest", from));

    // A persistent query takes successes until a failure ends it.
    Post(CEFKIT_MSG_QUERY_REPLY, p, "1");
    Post(CEFKIT_MSG_QUERY_REPLY, p, "2");
    Post(CEFKIT_MSG_QUERY_REPLY, p, "end", 5);
    Post(CEFKIT_MSG_QUERY_REPLY, p, "late");
    Post(CEFKIT_MSG_QUERY_REPLY, a, "again");  // a was answered: dropped
    ASSERT_TRUE(WaitMessage(12, "seen:fail:p:5:end", from));
    // The failure has arrived, but a wrongly delivered "late" or "again" could still be on its
    // way. After the marker the counts are final.
    Barrier("persistent");
    EXPECT_EQ(1, CountMessages(12, "seen:ok:p:1", from));
    EXPECT_EQ(1, CountMessages(12, "seen:ok:p:2", from));
    EXPECT_EQ(0, CountMessages(12, "seen:ok:p:late", from));
    EXPECT_EQ(0, CountMessages(12, "seen:ok:a:again", from));

    // One dispatcher thread, one message at a time, the delegate on the same thread.
    std::set<std::thread::id> threads;
    // Goes through the whole inbox, earlier tests included, so the handler must have stayed on one
    // thread since the program started.
    for (const auto& m : g_inbox.All()) threads.insert(m.thread);
    EXPECT_EQ(1u, threads.size());
    EXPECT_FALSE(g_inbox.overlapped());
    for (const auto& c : delegate_.Calls()) EXPECT_EQ(*threads.begin(), c.thread) << c.op;
}

// The GUI thread waits a little for a lone query's handler, never for one that takes long: a
// handler held until the GUI thread has run on keeps both going.
TEST_F(CefKitBrowserTest, AHandlerHeldByTheTestLeavesTheGuiThreadRunning) {
    ASSERT_GT(id_, 0);
    ASSERT_TRUE(WaitMessage(12, "ready:/one.html"));
    const size_t from = g_inbox.Size();
    Run("ask('hold');");
    // WaitFor runs this thread's events, so reaching the next line already needs a GUI thread that
    // is not stuck behind the handler.
    ASSERT_TRUE(WaitFor([] { return g_held.entered(); }));
    // Events still run here while the handler is held: a timer of this thread fires.
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_TRUE(WaitFor([&] { return fired; }));
    g_held.Release();
    // Can only succeed after Release, as the handler files the query once the hold is over.
    const std::string held = QueryId("hold", from);
    ASSERT_FALSE(held.empty());
    Post(CEFKIT_MSG_QUERY_REPLY, held, "let go");
    EXPECT_TRUE(WaitMessage(12, "seen:ok:hold:let go", from));
    Barrier("held");
    EXPECT_EQ(1, CountMessages(12, "seen:ok:hold:let go", from));
}

TEST_F(CefKitBrowserTest,
       CancelledAndNavigatedAwayQueriesEndWithMessage13AndLateRepliesAreDropped) {
    ASSERT_GT(id_, 0);
    size_t from = g_inbox.Size();
    // Three queries with three fates: c is cancelled by the page, h is answered after a change of
    // hash, and n is still open when the document is replaced.
    Run("window.q = ask('c'); ask('n'); ask('h'); cefQueryCancel(window.q);");
    const std::string c = QueryId("c", from), n = QueryId("n", from), h = QueryId("h", from);
    ASSERT_FALSE(c.empty());
    // Message 13 says that a query has ended without an answer and carries the query's id in name.
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& m : g_inbox.All()) {
            if (m.type == 13 && m.name == c) return true;
        }
        return false;
    }));
    // The reply is posted after the cancellation was reported, so it must reach neither callback.
    Post(CEFKIT_MSG_QUERY_REPLY, c, "late");

    // A same-document navigation keeps the page and its queries.
    Run("location.hash = 'x';");
    Barrier("hash");
    Post(CEFKIT_MSG_QUERY_REPLY, h, "H");
    // The late reply to c was posted before this one, so once h's answer has come back the count
    // of c's answers is meaningful.
    ASSERT_TRUE(WaitMessage(12, "seen:ok:h:H", from));
    EXPECT_EQ(0, CountMessages(12, "seen:ok:c:", from));

    // A new document ends the frame's pending queries.
    const size_t beforeNavigation = g_inbox.Size();
    const std::string two = server_->baseUrl() + "/two.html";
    ASSERT_EQ(0, CefKit_LoadURL(id_, two.c_str()));
    ASSERT_TRUE(WaitMessage(12, "ready:/two.html", beforeNavigation));
    bool ended = false;
    // No wait here: the end of n has to be in the inbox by the time the new page says it is ready.
    for (const auto& m : g_inbox.All()) ended |= m.type == 13 && m.name == n;
    EXPECT_TRUE(ended);
    Post(CEFKIT_MSG_QUERY_REPLY, n, "late");
    Barrier("after-navigation");
    EXPECT_EQ(0, CountMessages(12, "seen:ok:n:", from));

    // Back again: the history works and the new document gets fresh query ids.
    const size_t beforeBack = g_inbox.Size();
    ASSERT_EQ(0, CefKit_GoBack(id_));
    EXPECT_TRUE(WaitMessage(12, "ready:/one.html", beforeBack));
}

// A navigation that commits no document (an empty answer, a download) leaves the page and its
// queries working; one that commits a document, an error page included, ends them.
TEST_F(CefKitBrowserTest, OnlyACommittedDocumentEndsThePagesQueries) {
    ASSERT_GT(id_, 0);
    Route empty;
    empty.status = 204;
    server_->SetRoute("/empty", empty);
    Route download;
    download.body = "not a page";
    download.headers = {{"Content-Type", "application/octet-stream"},
                        {"Content-Disposition", "attachment; filename=\"notes.bin\""}};
    server_->SetRoute("/notes.bin", download);
    struct Case {
        const char* path;
        bool byPage;   // the page navigates itself, else the client loads the URL
        bool commits;  // a new document replaces the page
    };
    // Each way of navigating that leaves the page alone is tried both by the client and by the
    // page. "unreachable" is not a path but a marker, replaced below by an address whose loading
    // fails with an error page.
    const Case cases[] = {
        {"/empty", false, false},    {"/empty", true, false},   {"/notes.bin", false, false},
        {"/notes.bin", true, false}, {"/two.html", true, true}, {"unreachable", false, true},
        {"/one.html", false, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.byPage ? " by the page" : " by the client"));
        // A separate tag per round keeps the query names apart, so held1 of one case is not
        // mistaken for held2 of the next.
        const std::string tag = std::to_string(++round);
        const size_t from = g_inbox.Size();
        Run("ask('held" + tag + "')");
        const std::string held = QueryId("held" + tag, from);
        ASSERT_FALSE(held.empty());
        const std::string url = std::string(c.path) == "unreachable"
                                    ? std::string("http://127.0.0.1:1/unreachable.html")
                                    : server_->baseUrl() + c.path;
        server_->ClearRequests();
        // Different navigations end with different delegate calls, so the three kinds are added up
        // and any increase counts as the end.
        const int loads = delegate_.Count("loadEnd") + delegate_.Count("loadError") +
                          delegate_.Count("loadFailed");
        if (c.byPage) {
            Run("location.href = '" + url + "';");
        } else {
            ASSERT_EQ(0, CefKit_LoadURL(id_, url.c_str()));
        }
        // The navigation has come to its end.
        ASSERT_TRUE(WaitFor([&] {
            return delegate_.Count("loadEnd") + delegate_.Count("loadError") +
                       delegate_.Count("loadFailed") >
                   loads;
        }));
        auto ended = [&] {
            for (const auto& m : g_inbox.All()) {
                if (m.type == 13 && m.name == held) return true;
            }
            return false;
        };
        if (c.commits) {
            EXPECT_TRUE(WaitFor(ended));
            // These two pages carry the script and announce themselves, so the next case can start
            // from either. Other targets do not, and the test has to load a page of its own first.
            if (std::string(c.path) == "/one.html" || std::string(c.path) == "/two.html") {
                ASSERT_TRUE(WaitMessage(12, "ready:" + std::string(c.path), from));
            } else {
                // Back to a page of ours for the next case.
                const size_t back = g_inbox.Size();
                ASSERT_EQ(0, CefKit_LoadURL(id_, (server_->baseUrl() + "/one.html").c_str()));
                ASSERT_TRUE(WaitMessage(12, "ready:/one.html", back));
            }
            continue;
        }
        // The page is still there, still talks, and its query still takes its answer.
        Barrier("kept" + tag);
        // Checked after the marker, so a message 13 the navigation had caused would have had time
        // to arrive.
        EXPECT_FALSE(ended());
        Post(CEFKIT_MSG_QUERY_REPLY, held, "still");
        EXPECT_TRUE(WaitMessage(12, "seen:ok:held" + tag + ":still", from));
        // The old query being answered is not enough; the page must also be able to make a new one
        // after the navigation.
        const size_t later = g_inbox.Size();
        Run("ask('after" + tag + "')");
        const std::string after = QueryId("after" + tag, later);
        ASSERT_FALSE(after.empty());
        Post(CEFKIT_MSG_QUERY_REPLY, after, "fine");
        EXPECT_TRUE(WaitMessage(12, "seen:ok:after" + tag + ":fine", later));
    }
}

// A lone query leaves when it is made, as a direct call would, not when the script that made it
// returns; what the same script asks after it still follows in order. The script stays in its
// task until the test has seen the first query (it polls the local server synchronously).
TEST_F(CefKitBrowserTest, ALoneQueryLeavesBeforeTheScriptThatMadeItReturns) {
    ASSERT_GT(id_, 0);
    Route hold;
    hold.body = "wait";
    hold.delayMs = 20;  // paces the page's polling
    server_->SetRoute("/release", hold);
    const size_t from = g_inbox.Size();
    Run("ask('early');"
        "var until = Date.now() + 120000;"
        "while (Date.now() < until) {"
        "  var x = new XMLHttpRequest(); x.open('GET', '/release', false); x.send();"
        "  if (x.responseText === 'go') break;"
        "}"
        "ask('late');");
    const std::string early = QueryId("early", from);
    Route go;
    go.body = "go";
    server_->SetRoute("/release", go);  // ends the script either way
    // A plain expectation and placed after the route change, so that a failure does not leave the
    // page spinning.
    EXPECT_FALSE(early.empty()) << "the query waited for its script to return";
    const std::string late = QueryId("late", from);
    ASSERT_FALSE(late.empty());
    // The number after the last underscore is the page's running counter, so the smaller one was
    // made first.
    EXPECT_LT(std::stoll(early.substr(early.rfind('_') + 1)),
              std::stoll(late.substr(late.rfind('_') + 1)));
    Post(CEFKIT_MSG_QUERY_REPLY, early, "one");
    Post(CEFKIT_MSG_QUERY_REPLY, late, "two");
    EXPECT_TRUE(WaitMessage(12, "seen:ok:early:one", from));
    EXPECT_TRUE(WaitMessage(12, "seen:ok:late:two", from));
}

// Answers given in one turn of the GUI thread travel together; the page still takes them in the
// order they were given, each query's end once, and drops what comes after an end.
TEST_F(CefKitBrowserTest, AnswersGivenTogetherKeepTheirOrderAndEndEachQueryOnce) {
    ASSERT_GT(id_, 0);
    constexpr int kQueries = 12;
    const size_t from = g_inbox.Size();
    std::string script;
    for (int i = 0; i < kQueries; ++i) script += "ask('t" + std::to_string(i) + "');";
    script += "ask('tp', true);";
    Run(script);  // one task: the page sends these in one message
    std::vector<std::string> ids;
    for (int i = 0; i < kQueries; ++i) {
        // The names are looked up in the order they were asked, which keeps "t1" from matching
        // "t10".
        ids.push_back(QueryId("t" + std::to_string(i), from));
        ASSERT_FALSE(ids.back().empty()) << i;
    }
    const std::string persistent = QueryId("tp", from);
    ASSERT_FALSE(persistent.empty());

    // All on this thread without a turn of the loop in between: one batch.
    std::vector<std::string> expected;
    for (int i = kQueries - 1; i >= 0; --i) {
        const std::string name = "t" + std::to_string(i);
        // Every third query fails with code 7, here t9, t6, t3 and t0, so successes and failures
        // are mixed in one batch.
        if (i % 3 == 0) {
            Post(CEFKIT_MSG_QUERY_REPLY, ids[i], "no" + name, 7);
            expected.push_back("seen:fail:" + name + ":7:no" + name);
        } else {
            Post(CEFKIT_MSG_QUERY_REPLY, ids[i], "A" + name);
            expected.push_back("seen:ok:" + name + ":A" + name);
        }
        Post(CEFKIT_MSG_QUERY_REPLY, ids[i], "again");  // already ended: dropped
        // At i = 6, right after t6 has been answered, the persistent query gets two successes and
        // a failure. The failure ends it, so "late" is left out of the expected list.
        if (i == kQueries / 2) {
            Post(CEFKIT_MSG_QUERY_REPLY, persistent, "p1");
            Post(CEFKIT_MSG_QUERY_REPLY, persistent, "p2");
            Post(CEFKIT_MSG_QUERY_REPLY, persistent, "stop", 3);
            Post(CEFKIT_MSG_QUERY_REPLY, persistent, "late");
            expected.push_back("seen:ok:tp:p1");
            expected.push_back("seen:ok:tp:p2");
            expected.push_back("seen:fail:tp:3:stop");
        }
    }
    // The last expected entry is t0's failure. When it has arrived the rest should be there, and
    // the marker then flushes anything that should have been dropped.
    ASSERT_TRUE(WaitMessage(12, expected.back(), from));
    Barrier("together");
    std::vector<std::string> answered;
    // The scan covers the whole shared inbox, so no other test may use a request name that begins
    // with t.
    for (const auto& m : g_inbox.All()) {
        if (m.type == 12 &&
            (m.data.rfind("seen:ok:t", 0) == 0 || m.data.rfind("seen:fail:t", 0) == 0)) {
            answered.push_back(m.data);
        }
    }
    EXPECT_EQ(expected, answered);
}

// The answers that end a replaced document's queries may reach the page in one message with
// the next document's: a query of the new page with the same number is not answered by them.
TEST_F(CefKitBrowserTest, AnswersForAReplacedDocumentNeverReachTheNextOne) {
    ASSERT_GT(id_, 0);
    Route early;
    // Queries sent while the page parses, before its channel is up: numbers 1 and 2 again.
    early.body = "<!DOCTYPE html><html><head>" + std::string(kPageScript) +
                 "<script>ask('early1'); ask('early2');</script></head><body></body></html>";
    early.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    server_->SetRoute("/early.html", early);
    size_t from = g_inbox.Size();
    Run("ask('old2'); ask('old3');");  // the old page's numbers 2 and 3; "ready" is its 1
    const std::string old2 = QueryId("old2", from), old3 = QueryId("old3", from);
    ASSERT_FALSE(old2.empty());
    ASSERT_FALSE(old3.empty());

    from = g_inbox.Size();
    ASSERT_EQ(0, CefKit_LoadURL(id_, (server_->baseUrl() + "/early.html").c_str()));
    const std::string early1 = QueryId("early1", from), early2 = QueryId("early2", from);
    ASSERT_FALSE(early1.empty());
    ASSERT_FALSE(early2.empty());
    ASSERT_TRUE(WaitFor([&] {
        int ended = 0;
        for (const auto& m : g_inbox.All())
            ended += m.type == 13 && (m.name == old2 || m.name == old3);
        // Exactly two: each of the old queries has to be reported as ended, and only once.
        return ended == 2;
    }));
    Barrier("replaced");
    EXPECT_EQ(0, CountMessages(12, "seen:fail:early", from));
    Post(CEFKIT_MSG_QUERY_REPLY, early2, "two");
    // Answered in the opposite order to the asking, so each reply has to find its query by id and
    // not by position.
    Post(CEFKIT_MSG_QUERY_REPLY, early1, "one");
    EXPECT_TRUE(WaitMessage(12, "seen:ok:early2:two", from));
    EXPECT_TRUE(WaitMessage(12, "seen:ok:early1:one", from));
}

TEST_F(CefKitBrowserTest, ScriptsAndCallbacksRunInThePageOfTheTarget) {
    ASSERT_GT(id_, 0);
    const auto ready = WaitMessage(12, "ready:/one.html");
    ASSERT_TRUE(ready);
    // Dropping the counter leaves "browser_frame": "3_12_7" becomes "3_12". Such a target names
    // one document's frame, while a bare browser number addresses the browser.
    const std::string listenId = ready->name.substr(0, ready->name.rfind('_'));
    size_t from = g_inbox.Size();

    Run("seen('by-browser')");
    Post(CEFKIT_MSG_RUN_SCRIPT, listenId, "seen('by-listen')");
    // Only the first colon separates the function from its text, so cb receives everything after
    // it, further colon, quotes and closing tag included. The size variant below passes the number
    // as a second argument.
    Post(CEFKIT_MSG_PAGE_CALLBACK, listenId, "cb:hello:wor'ld\"</script>");
    Post(CEFKIT_MSG_PAGE_CALLBACK_WITH_SIZE, listenId, "cb:img", 12);
    EXPECT_TRUE(WaitMessage(12, "seen:by-browser", from));
    EXPECT_TRUE(WaitMessage(12, "seen:by-listen", from));
    EXPECT_TRUE(WaitMessage(12, "seen:cb:hello:wor'ld\"</script>", from));
    EXPECT_TRUE(WaitMessage(12, "seen:cb:img:12", from));

    // Unknown targets and names that are no function path do nothing.
    Post(CEFKIT_MSG_RUN_SCRIPT, listenId + "9", "seen('wrong-frame')");
    Post(CEFKIT_MSG_RUN_SCRIPT, "999", "seen('wrong-browser')");
    // The part before the colon would be working JavaScript if it were run as it stands. It must
    // be refused because it is not a plain function path.
    Post(CEFKIT_MSG_PAGE_CALLBACK, listenId, "seen('x');cb:y");
    Post(CEFKIT_MSG_PAGE_CALLBACK, listenId, "noSuchFunction:y");
    Barrier("targets");
    EXPECT_EQ(0, CountMessages(12, "seen:wrong", from));
    EXPECT_EQ(0, CountMessages(12, "seen:x", from));
}

// Eight threads post ten scripts each and spoil their buffer straight after every call. If the
// library kept the pointer instead of a copy, "overwritten" would turn up or some of the 80
// messages would be lost.
TEST_F(CefKitBrowserTest, MessagesPostedFromManyThreadsAreCopiedAndAllArrive) {
    ASSERT_GT(id_, 0);
    const size_t from = g_inbox.Size();
    constexpr int kThreads = 8, kEach = 10;
    std::vector<std::thread> threads;
    const std::string target = std::to_string(id_);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &target] {
            CefKit_Message m{};
            char buffer[64];
            for (int k = 0; k < kEach; ++k) {
                // Resetting the record clears the 'x' filler of the round before, so the shorter
                // target name is terminated again.
                m = CefKit_Message{};
                m.type = CEFKIT_MSG_RUN_SCRIPT;
                target.copy(m.name, sizeof(m.name) - 1);
                snprintf(buffer, sizeof(buffer), "seen('t%d-%d')", t, k);
                m.data = buffer;
                CefKit_PostMessage(&m);
                // The library copied the record: overwriting it now changes nothing.
                snprintf(buffer, sizeof(buffer), "seen('overwritten')");
                memset(m.name, 'x', sizeof(m.name) - 1);
            }
        });
    }
    // The threads hold a reference to target, so they must finish before the test goes on.
    for (auto& t : threads) t.join();
    ASSERT_TRUE(WaitFor([&] { return CountMessages(12, "seen:t", from) == kThreads * kEach; }));
    Barrier("threads");
    EXPECT_EQ(0, CountMessages(12, "seen:overwritten", from));
}

// A message posted on the GUI thread may be handled at once, but never before one that another
// thread posted earlier.
TEST_F(CefKitBrowserTest, MessagesPostedOnTheGuiThreadKeepTheirPlaceBehindEarlierOnes) {
    ASSERT_GT(id_, 0);
    const std::string target = std::to_string(id_);
    for (int round = 0; round < 5; ++round) {
        const size_t from = g_inbox.Size();
        const std::string tag = "r" + std::to_string(round);
        std::thread other([&] {
            for (int k = 0; k < 20; ++k) Run("seen('" + tag + "-other-" + std::to_string(k) + "')");
        });
        // Joining before the GUI thread posts makes the order certain: the 20 messages of the
        // other thread are already in the queue.
        other.join();
        Run("seen('" + tag + "-gui')");
        ASSERT_TRUE(WaitMessage(12, "seen:" + tag + "-gui", from));
        // Both sides are waited for, so that a message overtaking the others shows up as a wrong
        // position and not as a missing entry.
        ASSERT_TRUE(
            WaitFor([&] { return CountMessages(12, "seen:" + tag + "-other-", from) == 20; }));
        const auto all = g_inbox.All();
        size_t gui = 0, lastOther = 0;
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].data == "seen:" + tag + "-gui") gui = i;
            if (all[i].data.rfind("seen:" + tag + "-other-", 0) == 0) lastOther = i;
        }
        // Even the last message of the other thread must stand before the one from the GUI thread.
        EXPECT_LT(lastOther, gui);
    }
}

TEST_F(CefKitBrowserTest, CookiesAreSetReadCopiedAndDeleted) {
    ASSERT_GT(id_, 0);
    const std::string origin = "http://127.0.0.1:" + std::to_string(server_->port());
    const std::string other = "http://localhost:" + std::to_string(server_->port());
    Route setter;
    setter.body = Page("setter");
    setter.headers = {{"Content-Type", "text/html"},
                      {"Set-Cookie", "server-side=s1; Path=/; HttpOnly"}};
    server_->SetRoute("/setter.html", setter);
    size_t from = g_inbox.Size();
    ASSERT_EQ(0, CefKit_LoadURL(id_, (origin + "/setter.html").c_str()));
    ASSERT_TRUE(WaitMessage(12, "ready:/setter.html", from));

    // Asks for a URL's cookies and waits for the type 21 answer, which carries the URL in name and
    // gives back number2 unchanged. A timeout returns an empty string, which differs from "[]",
    // the answer for a URL without cookies.
    auto read = [&](const std::string& url) -> std::string {
        const size_t at = g_inbox.Size();
        Post(CEFKIT_MSG_COOKIE_GET, url, "", 0, 4242);
        std::string data;
        WaitFor([&] {
            const auto all = g_inbox.All();
            for (size_t i = at; i < all.size(); ++i) {
                if (all[i].type == 21 && all[i].name == url) {
                    EXPECT_EQ(4242, all[i].number2);
                    data = all[i].data;
                    return true;
                }
            }
            return false;
        });
        return data;
    };

    // The batch mixes two proper cookies with a value that tries to add an attribute of its own, a
    // bare number and an entry without a name. The bad entries must be left out without costing
    // the good ones.
    Post(CEFKIT_MSG_COOKIE_SET, origin,
         R"([{"name":"qjx-token","value":"Bearer abc","path":"/","domain":"127.0.0.1"},)"
         R"({"name":"qjx-type","value":"s","path":"/","domain":"127.0.0.1"},)"
         R"({"name":"evil","value":"x; Domain=example.org","path":"/"}, 7, {"value":"no name"}])");
    std::string got = read(origin + "/any/page");
    EXPECT_NE(std::string::npos, got.find(R"("name":"qjx-token")")) << got;
    EXPECT_NE(std::string::npos, got.find(R"("value":"Bearer abc")")) << got;
    EXPECT_NE(std::string::npos, got.find(R"("domain":"127.0.0.1")")) << got;
    EXPECT_NE(std::string::npos, got.find(R"("path":"/")")) << got;
    EXPECT_NE(std::string::npos, got.find(R"("name":"qjx-type")")) << got;
    // This one was set by the server as HttpOnly. Scripts in the page cannot see it, but reading
    // the store must return it.
    EXPECT_NE(std::string::npos, got.find(R"("name":"server-side")")) << got;
    EXPECT_EQ(std::string::npos, got.find("evil")) << got;
    EXPECT_EQ("[]", read(other + "/"));

    Post(CEFKIT_MSG_COOKIE_COPY, origin + "/", other);
    got = read(other + "/x");
    EXPECT_NE(std::string::npos, got.find(R"("name":"qjx-token")")) << got;
    // The copy has to belong to the new host; with the old domain it would not be sent there.
    EXPECT_NE(std::string::npos, got.find(R"("domain":"localhost")")) << got;

    // Deletes by name and only for this origin. The copy under the other host stays, and the
    // request check at the end depends on it.
    Post(CEFKIT_MSG_COOKIE_DELETE, origin, R"(["qjx-token"])");
    got = read(origin + "/");
    EXPECT_EQ(std::string::npos, got.find("qjx-token")) << got;
    EXPECT_NE(std::string::npos, got.find("qjx-type")) << got;

    // The page's own requests carry what the store holds.
    server_->ClearRequests();
    from = g_inbox.Size();
    ASSERT_EQ(0, CefKit_LoadURL(id_, (other + "/two.html").c_str()));
    ASSERT_TRUE(WaitMessage(12, "ready:/two.html", from));
    bool carried = false;
    for (const auto& r : server_->Requests()) {
        if (r.path == "/two.html")
            carried = r.header("Cookie").find("qjx-token=Bearer abc") != std::string::npos;
    }
    EXPECT_TRUE(carried);
}

TEST_F(CefKitBrowserTest, DelegateHearsOfLoadsTitlesAndMayRefuseNavigation) {
    ASSERT_GT(id_, 0);
    const auto ready = WaitMessage(12, "ready:/one.html");
    ASSERT_TRUE(ready);
    int browser = 0;
    long long frame = 0, serial = 0;
    ASSERT_TRUE(SplitQueryId(ready->name, &browser, &frame, &serial));
    ASSERT_TRUE(WaitFor([&] { return delegate_.Has("loadEnd", "/one.html"); }));
    ASSERT_TRUE(WaitFor([&] { return delegate_.Has("title", "Page /one.html"); }));
    for (const auto& c : delegate_.Calls()) {
        if (c.op == "loadEnd") {
            EXPECT_EQ(200, c.number);
            // The delegate's frame number must be the one in the query ids, so that a client can
            // match the two.
            EXPECT_EQ(frame, c.frame);
        }
    }
    EXPECT_TRUE(delegate_.Has("beforeBrowse", "/one.html"));

    // Refused: by the client's call and by a link in the page; the page stays.
    delegate_.Refuse("blocked");
    const size_t from = g_inbox.Size();
    ASSERT_EQ(0, CefKit_LoadURL(id_, (server_->baseUrl() + "/blocked.html").c_str()));
    ASSERT_TRUE(WaitFor([&] { return delegate_.Has("beforeBrowse", "/blocked.html"); }));
    Run("document.getElementById('link').click();");
    // Three in all: the first page, the client's refused call and the click on the link.
    ASSERT_TRUE(WaitFor([&] { return delegate_.Count("beforeBrowse") >= 3; }));
    // The marker runs in the old page, which shows the page is still there and makes the absence
    // checks below final.
    Barrier("refused");
    EXPECT_EQ(0, CountMessages(12, "ready:/blocked.html", from));
    EXPECT_FALSE(delegate_.Has("loadEnd", "/blocked.html"));
    EXPECT_FALSE(delegate_.Has("loadError"));

    // A page that cannot be reached is a load error.
    ASSERT_EQ(0, CefKit_LoadURL(id_, "http://127.0.0.1:1/nothing.html"));
    EXPECT_TRUE(WaitFor([&] { return delegate_.Has("loadError"); }));

    // So is one that replaces a page still loading: the engine gives the two loads one end.
    Route held;
    held.status = 404;
    // The delayed image keeps /slow.html loading long enough for the next call to replace it
    // midway.
    held.delayMs = 1500;
    server_->SetRoute("/held.png", held);
    Route slow;
    slow.body = "<!DOCTYPE html><html><head>" + std::string(kPageScript) +
                "</head><body><script>ask('parsing')</script><img src='/held.png'></body></html>";
    slow.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    server_->SetRoute("/slow.html", slow);
    // An earlier load error is already on record, so the new one can only be seen as an increase.
    const int errors = delegate_.Count("loadError"), failures = delegate_.Count("loadFailed");
    const size_t parsing = g_inbox.Size();
    ASSERT_EQ(0, CefKit_LoadURL(id_, (server_->baseUrl() + "/slow.html").c_str()));
    // The query comes from a script in the body, so once it is here the document has been
    // committed and only the image is outstanding.
    ASSERT_FALSE(QueryId("parsing", parsing).empty());
    ASSERT_EQ(0, CefKit_LoadURL(id_, "http://127.0.0.1:1/replacing.html"));
    EXPECT_TRUE(WaitFor([&] { return delegate_.Count("loadError") > errors; }));
    EXPECT_TRUE(delegate_.Has("loadError", "/replacing.html"));
    EXPECT_EQ(failures, delegate_.Count("loadFailed"));
}

// Calls the actions a page can use and checks where each one ends up: screen, link and timer
// requests go to the message handler as types 27 to 32, the class room calls to the delegate.
TEST_F(CefKitBrowserTest, PageActionsReachTheHandlerAndTheDelegate) {
    ASSERT_GT(id_, 0);
    const size_t from = g_inbox.Size();
    Run("cefKit.screenshot(); cefKit.captureImage(); cefKit.openExternal('file:///etc/passwd');"
        "cefKit.openExternal('https://example.org/x?y=1'); cefKit.setSystemInfoTimer(true);"
        "cefKit.setSystemInfoTimer(0); cefKit.enterClassRoom(3, 'http://school.test/room');"
        "cefKit.exitClassRoom(); seen('actions-done');");
    ASSERT_TRUE(WaitMessage(12, "seen:actions-done", from));
    std::vector<Received> actions;
    for (const auto& m : g_inbox.All()) {
        if (m.type >= 27 && m.type <= 32) actions.push_back(m);
    }
    // Five, although six such calls were made: the file address must not be passed on, and only
    // the https one is. The timer's on and off arrive as 1 and 0 in number1.
    ASSERT_EQ(5u, actions.size());
    EXPECT_EQ(27, actions[0].type);
    EXPECT_EQ(28, actions[1].type);
    EXPECT_EQ(29, actions[2].type);
    EXPECT_EQ("https://example.org/x?y=1", actions[2].data);
    EXPECT_EQ(32, actions[3].type);
    EXPECT_EQ(1, actions[3].number1);
    EXPECT_EQ(32, actions[4].type);
    EXPECT_EQ(0, actions[4].number1);
    // The page leaves the room after entering it, so waiting for the exit is enough for both calls
    // to be on record.
    ASSERT_TRUE(WaitFor([&] { return delegate_.Has("exitClass"); }));
    bool entered = false;
    for (const auto& c : delegate_.Calls()) {
        if (c.op == "enterClass") {
            entered = true;
            EXPECT_EQ(id_, c.id);
            EXPECT_EQ(3, c.number);
            EXPECT_EQ("http://school.test/room", c.text);
        }
    }
    EXPECT_TRUE(entered);
}

TEST_F(CefKitBrowserTest, ClosingEndsQueriesAndForceCloseSilencesTheDelegate) {
    ASSERT_GT(id_, 0);
    size_t from = g_inbox.Size();
    Run("ask('pending')");
    const std::string pending = QueryId("pending", from);
    ASSERT_FALSE(pending.empty());
    // Without the force flag the delegate is told of the closing, and the query still open must
    // have been ended by the time "closed" arrives.
    ASSERT_EQ(0, CefKit_CloseBrowser(id_, 0));
    ASSERT_TRUE(WaitFor([&] { return delegate_.Has("closed"); }));
    EXPECT_TRUE(delegate_.Has("beforeClose"));
    bool ended = false;
    for (const auto& m : g_inbox.All()) ended |= m.type == 13 && m.name == pending;
    EXPECT_TRUE(ended);
    Post(CEFKIT_MSG_QUERY_REPLY, pending, "late");  // dropped, harmless

    // A widget's window as parent, and a plain window: both closed at once by (-1, 1).
    QWidget widget;
    widget.resize(400, 300);
    widget.show();
    RecordingDelegate first, second;
    const int a = Open(widget.winId(), &first, "/two.html");
    const int b = Open(window_->winId(), &second, "/one.html");
    // Declared after the two delegates and therefore destroyed before them.
    struct CloseAll {
        ~CloseAll() { CefKit_CloseBrowser(-1, 1); }  // before the delegates go, even on failure
    } closeAll;
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    // A new browser gets a higher number than the closed one, so an old id does not come to mean
    // another browser.
    EXPECT_GT(std::min(a, b), id_);
    ASSERT_EQ(0, CefKit_CloseBrowser(-1, 1));
    from = g_inbox.Size();
    Run("seen('still-there')", a);
    Run("seen('still-there')", b);
    // Both browsers are closed, so no page is left to send a marker, and a fixed stretch of time
    // has to do. After a forced close neither the pages nor the delegates may be heard.
    Settle(500);
    EXPECT_EQ(0, CountMessages(12, "seen:still-there", from));
    EXPECT_FALSE(first.Has("beforeClose"));
    EXPECT_FALSE(second.Has("closed"));

    // No window with that handle: refused at once.
    EXPECT_EQ(-1, CefKit_CreateBrowser(0xdeadbeef, 0, 0, 10, 10, "about:blank", &first));
}

TEST_F(CefKitBrowserTest, RendererCrashAndKillEndQueriesAndTellTheDelegate) {
    ASSERT_GT(id_, 0);
    size_t from = g_inbox.Size();
    Run("ask('doomed')");
    const std::string doomed = QueryId("doomed", from);
    ASSERT_FALSE(doomed.empty());
    // This address makes the renderer process crash by itself. It has to be reported as "crashed"
    // and not as a request for a restart.
    ASSERT_EQ(0, CefKit_LoadURL(id_, "chrome://crash"));
    ASSERT_TRUE(WaitFor([&] { return delegate_.Has("crashed"); }));
    EXPECT_FALSE(delegate_.Has("needRestart"));
    bool ended = false;
    for (const auto& m : g_inbox.All()) ended |= m.type == 13 && m.name == doomed;
    EXPECT_TRUE(ended);
    // Closed before the second part, so the processes collected there serve the new browser.
    ASSERT_EQ(0, CefKit_CloseBrowser(id_, 0));

    // Killed from outside (as the out-of-memory killer does): a restart is asked for.
    RecordingDelegate fresh;
    struct CloseAll {
        ~CloseAll() { CefKit_CloseBrowser(-1, 1); }
    } closeAll;
    const int next = Open(window_->winId(), &fresh, "/two.html");
    ASSERT_GT(next, 0);
    const std::vector<pid_t> renderers = testsupport::RendererProcesses();
    ASSERT_FALSE(renderers.empty());
    // The list is taken after the page has reported ready, so its renderer exists by now. SIGKILL
    // cannot be caught, so the process gets no chance to report anything itself.
    for (pid_t pid : renderers) kill(pid, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return fresh.Has("needRestart", "/two.html"); }));
    EXPECT_FALSE(fresh.Has("crashed"));
}

}  // namespace
