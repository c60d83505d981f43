// The browser host view in a real Chromium (offscreen) through the browser library: a main
// window holds the view, whose page reports back through "seen:" queries on the view's bridge.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/CefJSBridge.h"
#include "browser/ZRCefAppHelper.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/OutputCapture.h"
#include "testsupport/SeenEvent.h"
#include "testsupport/TempDir.h"
#include "view/CefView.h"
#include "view/CrashWidget.h"
#include "view/DevicePixels.h"
#include "view/NetLoadErrorWidget.h"
#include "view/RestartFlags.h"

namespace {

using testsupport::LocalHttpServer;
using testsupport::OutputCapture;
using testsupport::Route;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Returns whether the condition came true, so callers assert on the result. Events have to run
// meanwhile: blocking the GUI thread would hold back whatever is queued to it, and the condition
// might then never come true.
bool WaitFor(const std::function<bool()>& condition) {
    return testsupport::WaitWithEvents(condition);
}

// The view logs on the GUI thread too: wait with its events running.
bool WaitLog(const OutputCapture& err, const std::string& needle, int count = 1) {
    // The count is a lower bound over everything captured so far. To wait for a further copy of a
    // line, a caller passes the total it expects, not 1 again.
    return WaitFor([&] { return err.Count(needle) >= count; });
}

// Ties the browser library's start and stop to the shared test environment, so one engine serves
// all the tests in this program instead of being started for each of them.
class BrowserEnvironment : public testsupport::BrowserTestEnvironment {
public:
    BrowserEnvironment() : BrowserTestEnvironment("test_client_view", "version=1.2.3\n") {}

protected:
    // A fatal assertion returns from this function only, which GoogleTest allows because the
    // function returns void.
    void ConfigureEngine() override { ASSERT_EQ(0, ZRCefAppHelper::Instance()->AppConfig()); }
    void Started() override { ZRCefAppHelper::Instance()->Start(); }
    void Stopping() override { ZRCefAppHelper::Instance()->Release(); }
};

// GoogleTest takes ownership of the environment and deletes it, so nothing here may do so. As the
// initialiser of a namespace-scope variable the registration happens before the tests run.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new BrowserEnvironment);

// Announces itself, reports the page callbacks, and offers bridge.run(script) for message 15.
const char kPage[] = R"(<!DOCTYPE html><html><head><title>view test</title><script>
function seen(text) { cefQuery({request: 'seen:' + text}); }
window.systemInfoCallBack = function (text) { seen('sys:' + text); };
window.imageDataCallBack = function (text, size) { seen('img:' + text + ':' + size); };
window.bridge = { run: function (script) { eval(script); } };
window.addEventListener('load', function () {
  cefQuery({request: 'LISTEN_READY'});
  seen('ready:' + location.pathname);
});
</script></head><body style="background:#3b82ff">view</body></html>)";

// The same page is served for each path. The location.pathname in its ready report is what lets a
// test tell which address was loaded.
Route PageRoute() {
    Route route;
    route.body = kPage;
    route.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return route;
}

// Each test gets its own server, window, view and event record, while the engine is shared. A
// browser is therefore live when the test body starts, and browser ids carry on from earlier
// tests, so tests compare ids rather than expect fixed ones.
class CefViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = LocalHttpServer::Start();
        ASSERT_TRUE(server_);
        // The routes have to exist before Open, which begins loading the first page as soon as the
        // view is made.
        for (const char* path : {"/one.html", "/two.html", "/room.html"})
            server_->SetRoute(path, PageRoute());
        // A fatal failure inside Open returns from Open alone, but GoogleTest then skips the test
        // body because it happened during SetUp.
        Open("/one.html");
    }
    // A main window holding a view on that page, once the page is ready.
    void Open(const char* path) {
        // Assigning a new window destroys a former one together with its view, so a test may call
        // Open again.
        window_ = std::make_unique<QMainWindow>();
        window_->resize(800, 600);
        // The raw new leaks nothing: the view becomes the central widget, which the main window
        // owns and deletes.
        view_ = new CefView(Url(path), QRect(0, 0, 800, 600), window_.get());
        window_->setCentralWidget(view_);
        window_->show();
        // A new record starts its counts at zero, so the first ready report counted below comes
        // after this call to Open.
        seen_ = std::make_shared<testsupport::SeenEvent>();
        view_->GetBridge()->RegisterEvent(seen_);
        ASSERT_TRUE(WaitReady(path, 1));
    }
    // Destroying the window deletes the view while the server and the event record still exist.
    // Afterwards view_ must not be used until Open sets it again.
    void TearDown() override { window_.reset(); }

    QString Url(const char* path) const {
        return QString::fromStdString(server_->baseUrl()) + QLatin1String(path);
    }
    // The count covers all reports since Open, so a test waiting for /one.html to load again
    // passes 2. The load report alone is not enough: Run calls into the page through the bridge,
    // so the bridge's listen id has to be there as well.
    bool WaitReady(const std::string& path, int count) {
        return WaitFor([&] { return seen_->CountPrefix("ready:" + path) >= count; }) &&
               WaitFor([&] { return !view_->GetBridge()->GetListenId().empty(); });
    }
    // Runs a script in the page (message 15).
    void Run(const std::string& script) {
        // Wraps the script in a single-quoted JavaScript literal, putting a backslash before
        // quotes and backslashes: seen('x') becomes 'seen(\'x\')'. Going byte by byte keeps
        // Chinese text intact, because UTF-8 never uses those two byte values inside a longer
        // character. Line breaks are not escaped, so a script has to stay on one line.
        std::string quoted = "'";
        for (char c : script) {
            if (c == '\'' || c == '\\') quoted += '\\';
            quoted += c;
        }
        view_->GetBridge()->CallPageFunction("run", quoted + "'");
    }
    // The view switches between its pages in a stacked widget; tests tell them apart by object
    // name. The lookup goes through the view's children on each call, so no pointer is kept.
    QWidget* CurrentPage() const { return view_->findChild<QStackedWidget*>()->currentWidget(); }
    bool WaitPage(const char* objectName) {
        return WaitFor([&] { return CurrentPage()->objectName() == QLatin1String(objectName); });
    }
    // Matches by prefix and also accepts a report that came before the call, so the text has to be
    // one not yet seen in this test.
    bool WaitSeen(const std::string& text) {
        return WaitFor([&] { return seen_->CountPrefix(text) > 0; });
    }
    // A round trip through the page: what the client sent before it has reached the page, and
    // what the page reported before it has been handled.
    void Marker(const std::string& tag) {
        // The tag has to be new within the test: one already reported would satisfy the wait at
        // once and prove nothing about what came before it.
        Run("seen('" + tag + "')");
        ASSERT_TRUE(WaitSeen(tag));
    }
    void SignalRenderers(int signal) {
        // The signal goes to each renderer process found, not just to that of this view. With none
        // found, the caller would wait for a reaction that cannot come, so that fails here at
        // once.
        const std::vector<pid_t> renderers = testsupport::RendererProcesses();
        ASSERT_FALSE(renderers.empty());
        for (pid_t pid : renderers) kill(pid, signal);
    }
    // No system information arrives for longer than the timer's period.
    void ExpectNoMoreSystemInfo(const std::string& tag) {
        // The marker first flushes the reports already under way. Without it, one sent before the
        // stop could arrive after the count was taken and look like a timer that still runs.
        Marker(tag);
        const int count = seen_->CountPrefix("sys:");
        testsupport::RunEventsFor(std::chrono::milliseconds(6500));
        EXPECT_EQ(seen_->CountPrefix("sys:"), count);
    }
    // The page's picture, taken when the page is first shown, is drawn.
    static void ExpectPicture(QWidget* page, const char* label, const char* image) {
        auto* picture = page->findChild<QLabel*>(QLatin1String(label));
        ASSERT_NE(picture, nullptr);
        // The style sheet shows only that the picture was asked for; the pixel count below shows
        // that it was really drawn.
        EXPECT_TRUE(picture->styleSheet().contains(QLatin1String(image))) << label;
        const QImage drawn = picture->grab().toImage();
        ASSERT_FALSE(drawn.isNull());
        int differing = 0;
        // Counts the pixels that differ from the top left one. A label filled with one colour
        // gives 0, while more than a tenth must differ: over 2000 pixels for a label of 200 by
        // 100.
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x)
                differing += drawn.pixel(x, y) != drawn.pixel(0, 0);
        }
        EXPECT_GT(differing, drawn.width() * drawn.height() / 10) << label << " is blank";
    }

    // The page's texts take their fonts when the page is first shown, too.
    static void ExpectFontSizes(QWidget* page,
                                const std::vector<std::pair<const char*, int>>& sizes) {
        for (const auto& [name, pixels] : sizes) {
            auto* widget = page->findChild<QWidget*>(QLatin1String(name));
            ASSERT_NE(widget, nullptr) << name;
            // QFont returns -1 as its pixel size when the size was set in points, so this also
            // fails for a font that was given in points.
            EXPECT_EQ(widget->font().pixelSize(), pixels) << name;
        }
    }

    // Keeps a picture of a page in the build tree for a person to look at.
    static void SaveArtefact(QWidget* page, const char* name) {
        // VIEW_ARTIFACTS has to be a string literal set by the build, as QStringLiteral takes
        // nothing else. mkpath also succeeds when the folder is already there.
        const QString folder = QStringLiteral(VIEW_ARTIFACTS);
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + QLatin1String(name) + ".png";
        EXPECT_TRUE(page->grab().save(path, "PNG"));
        std::printf("artefact: %s\n", qPrintable(path));
    }

    // Declared first and so destroyed last, after the window that loads pages from it.
    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<QMainWindow> window_;
    // Not owned: the window deletes it. It dangles once window_ is reset, until it is set to null
    // or Open is called.
    CefView* view_ = nullptr;
    std::shared_ptr<testsupport::SeenEvent> seen_;
};

TEST_F(CefViewTest, ShowsTheBrowserPageAndLogsEachLoadEnd) {
    OutputCapture err(OutputCapture::Stream::Stderr);
    // Ids of live browsers are above zero; 0 stands for no browser, as the crash test below relies
    // on.
    ASSERT_GT(view_->GetBrowserId(), 0);
    EXPECT_EQ(view_->GetBridge()->GetBrowserId(), view_->GetBrowserId());
    EXPECT_EQ(CurrentPage()->objectName(), QStringLiteral("CefWindowContainer"));
    view_->LoadURL(Url("/two.html"));
    ASSERT_TRUE(WaitReady("/two.html", 1));
    // The line break belongs to the needle, so the address has to end the line and a longer one
    // does not match.
    const std::string line = " load end url  " + Url("/two.html").toStdString() + "\n";
    EXPECT_TRUE(WaitLog(err, line)) << err.Text();
}

TEST_F(CefViewTest, LoadErrorShowsTheNoNetworkPageAndItsButtonRefreshes) {
    // A refused connection.
    const int port = testsupport::UnusedLoopbackPort();
    // A port below 1 would mean that no free one was found, and the refused connection could not
    // be provoked.
    ASSERT_GT(port, 0);
    const QString refused = QStringLiteral("http://127.0.0.1:%1/nobody.html").arg(port);
    view_->LoadURL(refused);
    ASSERT_TRUE(WaitPage("NetLoadErrorWidget"));
    EXPECT_EQ(view_->findChild<NetLoadErrorWidget*>()->property("url").toString(), refused);
    // A successful load brings the browser page back without the button being pressed.
    view_->LoadURL(Url("/two.html"));
    ASSERT_TRUE(WaitReady("/two.html", 1));
    EXPECT_EQ(CurrentPage()->objectName(), QStringLiteral("CefWindowContainer"));

    // A server that drops the connection, then answers the refresh.
    Route dropped;
    dropped.dropConnection = true;
    // The route for this path is replaced further down, so the same address first fails and then
    // answers the refresh.
    server_->SetRoute("/flaky.html", dropped);
    view_->LoadURL(Url("/flaky.html"));
    ASSERT_TRUE(WaitPage("NetLoadErrorWidget"));
    auto* page = view_->findChild<NetLoadErrorWidget*>();
    EXPECT_EQ(page->property("url").toString(), Url("/flaky.html"));
    // Pictures and fonts are set when the page is first shown, so these checks have to follow the
    // wait for the page.
    ExpectPicture(page, "label_netErrorImage", ":/imgs/Res/img/net-error.png");
    ExpectFontSizes(page,
                    {{"label_netErrorTitle", 14}, {"label_netErrorText", 14}, {"btn_refresh", 16}});
    SaveArtefact(page, "no-network-page");

    server_->SetRoute("/flaky.html", PageRoute());
    page->findChild<QPushButton*>("btn_refresh")->click();
    // The browser page is back as soon as the click returns, before the load has ended. The
    // repeated check after the ready report makes sure that the load did not bring the error page
    // up again.
    EXPECT_EQ(CurrentPage()->objectName(), QStringLiteral("CefWindowContainer"));
    ASSERT_TRUE(WaitReady("/flaky.html", 1));
    EXPECT_EQ(CurrentPage()->objectName(), QStringLiteral("CefWindowContainer"));
}

TEST_F(CefViewTest, RenderCrashShowsTheCrashPageAndItsButtonMakesANewBrowser) {
    OutputCapture err(OutputCapture::Stream::Stderr);
    const int first = view_->GetBrowserId();
    SignalRenderers(SIGSEGV);
    ASSERT_TRUE(WaitPage("CrashWidget"));
    // View and bridge have to forget the dead browser together; a stale id in the bridge would
    // address calls to a browser that is gone.
    EXPECT_EQ(view_->GetBrowserId(), 0);
    EXPECT_EQ(view_->GetBridge()->GetBrowserId(), 0);
    auto* page = view_->findChild<CrashWidget*>();
    EXPECT_EQ(page->property("url").toString(), Url("/one.html"));
    ExpectPicture(page, "label_crashImage", ":/imgs/Res/img/crash_rocket.png");
    ExpectFontSizes(page, {{"label_crashTitle", 20}, {"label_crashText", 12}, {"btn_reload", 16}});
    SaveArtefact(page, "crash-page");

    page->findChild<QPushButton*>("btn_reload")->click();
    EXPECT_EQ(CurrentPage()->objectName(), QStringLiteral("CefWindowContainer"));
    // The second report, because SetUp already loaded this path once.
    ASSERT_TRUE(WaitReady("/one.html", 2));
    // Ids grow with each browser, so a greater one proves that a new browser was made and the old
    // one was not just reloaded.
    EXPECT_GT(view_->GetBrowserId(), first);
    EXPECT_TRUE(WaitLog(err, "browser crash and reload url  " + Url("/one.html").toStdString()));
}

TEST_F(CefViewTest, LoadUrlWithoutABrowserRecreatesItWithTheStoredUrl) {
    SignalRenderers(SIGSEGV);
    ASSERT_TRUE(WaitPage("CrashWidget"));
    ASSERT_EQ(view_->GetBrowserId(), 0);
    // With no browser left, the address given here is not loaded: the view makes a new browser
    // with the address it had stored, /one.html.
    view_->LoadURL(Url("/two.html"));
    EXPECT_EQ(CurrentPage()->objectName(), QStringLiteral("CefWindowContainer"));
    ASSERT_TRUE(WaitReady("/one.html", 2));
    EXPECT_GT(view_->GetBrowserId(), 0);
    // A report from /two.html sent before the marker has been handled once the marker is back, so
    // the zero below is not just a count taken too early.
    Marker("settled");
    EXPECT_EQ(seen_->CountPrefix("ready:/two.html"), 0);
}

// Unlike SIGSEGV, which leads to the crash page and waits for its button, SIGKILL makes the view
// replace its browser without a click.
TEST_F(CefViewTest, KilledRendererIsReplacedWithANewBrowserAtOnce) {
    OutputCapture err(OutputCapture::Stream::Stderr);
    const int first = view_->GetBrowserId();
    SignalRenderers(SIGKILL);
    ASSERT_TRUE(WaitReady("/one.html", 2));
    EXPECT_GT(view_->GetBrowserId(), first);
    EXPECT_EQ(view_->GetBridge()->GetBrowserId(), view_->GetBrowserId());
    EXPECT_EQ(CurrentPage()->objectName(), QStringLiteral("CefWindowContainer"));
    // The log line carries the id of the browser that was lost, not that of its replacement.
    EXPECT_TRUE(WaitLog(err, std::to_string(first) + "  need restart"));
}

TEST_F(CefViewTest, CloseNoticesAfterTheViewHasGoneGoNowhere) {
    // A second view holds the library's thread in a title notice while the first closes its
    // browser without force and goes: the close notices come after it has gone (under the
    // address sanitizer, a call into it would be caught).
    auto holder = std::make_unique<CefView>(Url("/two.html"), QRect(0, 0, 400, 300));
    // Its page's queries reach the first bridge registered: the first view's.
    ASSERT_TRUE(WaitFor([&] { return seen_->CountPrefix("ready:/two.html") > 0; }));
    // The shared future is captured by value, so the handler has its own handle on the promise's
    // state. The flag is atomic because the handler sets it on the library's thread while this
    // thread polls it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    // The direct connection runs the handler on the emitting thread, and that is what holds the
    // library's thread. A queued one would block the GUI thread instead. The limit of 60 seconds
    // lets the thread go on even if the test fails before the release.
    QObject::connect(
        holder.get(), &CefView::signal_onSetTitle, holder.get(),
        [&holding, released](int, QString title) {
            if (title != QLatin1String("hold")) return;
            holding = true;
            released.wait_for(std::chrono::seconds(60));
        },
        Qt::DirectConnection);
    // Quoted by hand, since Run goes to view_ and this call is for the holder. The bridge receives
    // 'document.title = \'hold\''.
    holder->GetBridge()->CallPageFunction("run", "'document.title = \\'hold\\''");
    ASSERT_TRUE(WaitFor([&] { return holding.load(); }));

    emit view_->signal_enterClass(Url("/room.html"));
    // The view is destroyed while the library's thread is still held, so the close notices cannot
    // be delivered before it has gone.
    window_.reset();
    view_ = nullptr;
    release.set_value();
    holder.reset();
    // Calls come in order: once the next view's page is ready, the old ones have all arrived.
    Open("/one.html");
    EXPECT_GT(view_->GetBrowserId(), 0);
}

TEST_F(CefViewTest, PageRequestStartsAndStopsTheSystemInformation) {
    // The page itself asks for the information here; in the class room test below, entering the
    // room starts it without such a request.
    Run("cefKit.setSystemInfoTimer(1)");
    ASSERT_TRUE(WaitSeen("sys:"));
    // rfind with position 0 finds a match only at the very start, so a result of 0 means that the
    // text begins with this prefix. The measured value after it varies and is left out.
    EXPECT_EQ(seen_->After("sys:").rfind(
                  "{\"method\":\"systemInfoCallBack\",\"data\":{\"cpu_device_usage\":", 0),
              0u)
        << seen_->After("sys:");
    Run("cefKit.setSystemInfoTimer(0)");
    ExpectNoMoreSystemInfo("stopped");
}

TEST_F(CefViewTest, ClassEntryReplacesTheBrowserAndRunsTheSystemInformation) {
    OutputCapture err(OutputCapture::Stream::Stderr);
    const int first = view_->GetBrowserId();
    const std::string room = Url("/room.html").toStdString();
    // The address sits in single quotes inside the script, and Run escapes these once more for the
    // outer literal.
    Run("cefKit.enterClassRoom(2, '" + room + "')");
    ASSERT_TRUE(WaitReady("/room.html", 1));
    EXPECT_GT(view_->GetBrowserId(), first);
    // The needle has to repeat the logged text letter for letter, spelling and double blanks
    // included.
    EXPECT_TRUE(WaitLog(err, "roome type  2  class room url  " + room));
    ASSERT_TRUE(WaitSeen("sys:"));
    Run("cefKit.exitClassRoom()");
    ExpectNoMoreSystemInfo("left");
    EXPECT_TRUE(WaitLog(err, "exit class room"));
}

TEST_F(CefViewTest, DirectReceiverCancelsANavigationOnTheLibraryThread) {
    std::atomic<int> refused{0};
    std::atomic<bool> offGui{false};
    // The answer goes back through the reset pointer, so the handler has to write it before the
    // signal returns. A queued connection would run too late to stop the navigation.
    QObject::connect(
        view_, &CefView::signal_onBeforeBrowse, view_,
        [&](QString url, bool* reset) {
            if (!url.endsWith(QLatin1String("/two.html"))) return;
            *reset = true;
            // Stored before the counter goes up: the test reads offGui once it has seen the
            // counter above zero, so it sees the value belonging to that call.
            offGui = std::this_thread::get_id() != testsupport::BrowserTestEnvironment::guiThread();
            ++refused;
        },
        Qt::DirectConnection);
    view_->LoadURL(Url("/two.html"));
    ASSERT_TRUE(WaitFor([&] { return refused.load() > 0; }));
    EXPECT_TRUE(offGui.load());
    // A page loaded afterwards gives the refused one time to show up, so the absence checked below
    // means something.
    view_->LoadURL(Url("/room.html"));
    ASSERT_TRUE(WaitReady("/room.html", 1));
    EXPECT_EQ(seen_->CountPrefix("ready:/two.html"), 0);
    // The server has no request for the page either, so the navigation was stopped before it
    // reached the network and not just hidden from the view.
    for (const auto& request : server_->Requests()) EXPECT_NE(request.path, "/two.html");
}

TEST_F(CefViewTest, PageTitleReachesItsSignalOnTheLibraryThread) {
    // The handler adds titles on the library's thread while the wait below searches them on this
    // one, so both hold the mutex.
    std::mutex mutex;
    std::vector<std::pair<int, QString>> titles;
    std::atomic<bool> onGui{false};
    QObject::connect(
        view_, &CefView::signal_onSetTitle, view_,
        [&](int id, QString title) {
            // Once true it stays true, so a single call on the GUI thread is enough to fail the
            // check at the end.
            onGui = onGui ||
                    std::this_thread::get_id() == testsupport::BrowserTestEnvironment::guiThread();
            std::lock_guard<std::mutex> lock(mutex);
            titles.emplace_back(id, title);
        },
        Qt::DirectConnection);
    // The browser id is part of the expected pair, so the right title reported for another browser
    // does not count. The list is searched because the page's own title may be reported as well.
    const auto title = std::make_pair(view_->GetBrowserId(), QStringLiteral("Lesson 课堂"));
    Run("document.title = 'Lesson 课堂'");
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(titles.begin(), titles.end(), title) != titles.end();
    }));
    EXPECT_FALSE(onGui.load());
}

TEST_F(CefViewTest, ScreenshotsGoToTheDesktopFolderOnePerSecond) {
    TempDir home;
    // HOME moves the desktop folder into the temporary directory. Qt's standard paths on Linux can
    // also take that folder from a file in the configuration directory, so XDG_CONFIG_HOME is
    // moved along with it.
    ScopedEnv homeEnv("HOME", home.path());
    ScopedEnv configEnv("XDG_CONFIG_HOME", home.file("config"));
    const QString folder =
        QString::fromStdString(home.path()) + QStringLiteral("/Desktop/KetuLumaro截图");
    // Two shots in one second leave one file; retried when the clock turns in between.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QDir(folder).removeRecursively();
        // The second is read before the shots and again after the marker has confirmed them. If
        // both readings agree, the two shots fell into that second and the file name is known
        // exactly.
        const QString before =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
        Run("cefKit.screenshot(); cefKit.screenshot()");
        Marker("shot" + std::to_string(attempt));
        const QString after =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
        const QStringList files = QDir(folder).entryList(QDir::Files);
        // The clock moved on, so there may be one file or two, with names that cannot be foretold.
        // Only their presence is checked, and the attempt is repeated in an emptied folder.
        if (before != after) {
            EXPECT_GE(files.size(), 1);
            continue;
        }
        ASSERT_EQ(files, QStringList{QStringLiteral("KTLM") + before + QStringLiteral(".JPG")});
        const QString path = folder + QLatin1Char('/') + files.front();
        EXPECT_EQ(QImageReader(path).format(), QByteArray("jpeg"));
        EXPECT_EQ(QImage(path).size(), window_->size());
        return;
    }
    FAIL() << "the clock turned a second during every attempt";
}

TEST_F(CefViewTest, RawImageGoesToTheMarkerFileAndItsSizeToThePage) {
    TempDir work;
    const QString previous = QDir::currentPath();
    // The image goes to a file called "marker" in the current directory, so the test moves into a
    // temporary one to find it there.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(work.path())));
    // Restores the directory on each way out, a failed assertion included. Declared after the
    // TempDir, it is destroyed first, so the process has left the folder before the folder goes.
    struct Back {
        QString path;
        ~Back() { QDir::setCurrent(path); }
    } back{previous};

    Run("cefKit.captureImage()");
    ASSERT_TRUE(WaitSeen("img:"));
    const int width = window_->width();
    const int height = window_->height();
    // Three bytes for each pixel: a window of 800 by 600 gives 1440000. The 3LL makes the product
    // 64 bits wide.
    const long long size = 3LL * width * height;
    EXPECT_EQ(seen_->After("img:"), "w:" + std::to_string(width) + ",h:" + std::to_string(height) +
                                        ",type:1,error:0:" + std::to_string(size));
    const std::string bytes = testsupport::ReadFileBytes(work.file("marker"));
    // Fatal, because the loop below indexes the bytes by position and would read past the end of a
    // shorter file.
    ASSERT_EQ(static_cast<long long>(bytes.size()), size);
    // Row by row, red, green, blue: as the screen shows the window.
    const QImage shown = window_->windowHandle()
                             ->screen()
                             ->grabWindow(window_->winId(), 0, 0, width, height)
                             .toImage();
    ASSERT_EQ(shown.size(), QSize(width, height));
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = shown.pixel(x, y);
            // Rows follow each other without padding: in a window 800 wide, the pixel at x 2, y 1
            // starts at byte (800 + 2) * 3 = 2406.
            const size_t at = (static_cast<size_t>(y) * width + x) * 3;
            // Plain char may be signed, where a byte of 200 would read as -56 and differ from the
            // colour value, hence the casts. Mismatches are summed so that a bad picture gives one
            // failure, not one per pixel.
            wrong += static_cast<unsigned char>(bytes[at]) != qRed(pixel) ||
                     static_cast<unsigned char>(bytes[at + 1]) != qGreen(pixel) ||
                     static_cast<unsigned char>(bytes[at + 2]) != qBlue(pixel);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(CefViewTest, OpensOnlyWebAndMailAddresses) {
    TempDir bin;
    const std::string opened = bin.file("opened.txt");
    // A script named like the desktop's opener appends its first argument to a file, one line
    // each, so the test sees what would have been opened without starting a browser.
    const std::string opener =
        bin.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
    ASSERT_EQ(0, chmod(opener.c_str(), 0755));
    // The folder goes in front, so this script is found before an installed xdg-open, while the
    // rest of PATH stays usable.
    ScopedEnv path("PATH", bin.path() + ":" + std::getenv("PATH"));
    OutputCapture err(OutputCapture::Stream::Stderr);

    struct Case {
        const char* url;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.test/a?b=1", true},
        {"http://example.test/", true},
        {"mailto:pupil@example.test", true},
        {"HTTPS://example.test/upper", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.test/x", false},
        {"/usr/bin/xterm", false},
        {"", false},
    };
    std::string expected;
    int refusals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The message is built by hand and given straight to the handler, so the page plays no
        // part and each address arrives exactly as written. The text is a literal, and the cast
        // merely fits it to the char pointer.
        CefKit_Message message{};
        message.type = 29;
        message.data = const_cast<char*>(c.url);
        ZRCefAppHelper::OnCefMessage(&message);
        if (c.opens) {
            expected += QUrl(QString::fromUtf8(c.url)).toString().toStdString() + "\n";
            EXPECT_TRUE(WaitFor([&] { return testsupport::ReadFileBytes(opened) == expected; }))
                << testsupport::ReadFileBytes(opened);
        } else {
            ++refusals;
            // The captured output keeps growing, so the wait asks for one more refusal each time,
            // up to five for the last row.
            EXPECT_TRUE(WaitLog(err, "refused to open url", refusals)) << err.Text();
        }
    }
    // The refused rows come last, so the file still has to hold exactly the four lines of the
    // accepted ones.
    EXPECT_EQ(testsupport::ReadFileBytes(opened), expected);
}

TEST_F(CefViewTest, RestartSlotsSetTheFlagsAndCloseEveryWindow) {
    const bool quits = QApplication::quitOnLastWindowClosed();
    // The slots close every window, and with this setting on, closing the last one would make the
    // application quit while tests still need it.
    QApplication::setQuitOnLastWindowClosed(false);
    struct Case {
        std::function<void(CefView&)> slot;
        int flags;
    };
    const Case cases[] = {{[](CefView& v) { v.slot_clearCache(); }, 3},
                          {[](CefView& v) { v.slot_restartApp(); }, 1}};
    // The browser's own widget is a top-level widget whose window is a child of the view's: a
    // window Qt refuses to close, which must not stop the others from closing.
    const auto embedded = [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowHandle() && widget->windowHandle()->parent())
                return true;
        }
        return false;
    };
    // Makes sure the awkward widget really exists, since without it the test would pass without
    // having tried the difficult case.
    ASSERT_TRUE(embedded());
    // Qt visits top-level widgets in no fixed order: a few rounds, each with fresh widgets.
    for (int round = 0; round < 4; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.flags);
            auto others = std::make_unique<QWidget[]>(3);
            for (int i = 0; i < 3; ++i) others[i].show();
            // Closing merely hides the main window, so it is shown again for each row, and its
            // view goes on serving the next slot.
            window_->show();
            // Cleared so that the value checked below comes from this slot and not from the row
            // before.
            SetRestartFlags(0);
            c.slot(*view_);
            EXPECT_EQ(GetRestartFlags(), c.flags);
            for (int i = 0; i < 3; ++i) EXPECT_FALSE(others[i].isVisible());
            EXPECT_FALSE(window_->isVisible());
        }
    }
    // The flags belong to the whole process, so they are cleared for whatever reads them after
    // this test.
    SetRestartFlags(0);
    QApplication::setQuitOnLastWindowClosed(quits);
}

// Position and size are scaled one by one and cut towards zero: at 1.25, x 10 becomes 12.5 and
// then 12, width 801 becomes 1001.25 and then 1001; at 1.5, x -3 becomes -4.5 and then -4. The
// rectangle built from two points includes both corners, so it is 100 by 50 before doubling.
TEST(CefViewPixels, ScaleEachValueAndTruncate) {
    struct Case {
        QRect logical;
        qreal ratio;
        QRect device;
    };
    const Case cases[] = {
        {QRect(0, 0, 800, 600), 1, QRect(0, 0, 800, 600)},
        {QRect(10, 20, 801, 601), 1.25, QRect(12, 25, 1001, 751)},
        {QRect(3, 3, 333, 333), 1.5, QRect(4, 4, 499, 499)},
        {QRect(QPoint(0, 0), QPoint(99, 49)), 2, QRect(0, 0, 200, 100)},
        {QRect(-3, -1, 5, 5), 1.5, QRect(-4, -1, 7, 7)},
        {QRect(7, 7, 0, 0), 1.75, QRect(12, 12, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(view::ScaleToDevice(c.logical, c.ratio), c.device)
            << c.logical.x() << "," << c.logical.y() << " " << c.logical.width() << "x"
            << c.logical.height() << " at " << c.ratio;
    }
    // ToDevicePixels takes its ratio from the primary screen, so its results are compared with the
    // plain function at that ratio and not with the table's own.
    const qreal screen = QGuiApplication::primaryScreen()->devicePixelRatio();
    for (const Case& c : cases)
        EXPECT_EQ(CefView::ToDevicePixels(c.logical), view::ScaleToDevice(c.logical, screen));
}

}  // namespace
