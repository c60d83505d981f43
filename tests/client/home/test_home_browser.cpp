// The home page in a real Chromium (offscreen) against the demo school: sign-in cookies are
// harvested on the lesson list, the entry link never loads and turns into a classroom entry,
// refusals show the message box, the page's sign-out signs the client out, and a pending
// entry whose reply never comes does not keep its overlay up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bridge/CefJSBridge.h"
#include "browser/ZRCefAppHelper.h"
#include "browser/ZRMessageRef.h"
#include "browser/ZRMessageTypes.h"
#include "browser/ZRMsgFilter.h"
#include "home/PWEnterRoomLoading.h"
#include "home/PWHomeTitleBar.h"
#include "home/PWHomeWidget.h"
#include "home/PWMessageBox.h"
#include "ketu/os/settings.h"
#include "liveroom/ZRUserManager.h"
#include "login/ZRLoginQVHelper.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/OutputCapture.h"
#include "testsupport/TempDir.h"
#include "view/CefView.h"

// Readable texts in failure messages.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using testsupport::OutputCapture;
using testsupport::WaitWithEvents;
using namespace std::chrono_literals;

// The demo school, one process for the whole program.
class School {
public:
    // Launches the school and reads its output as key=value lines until "ready". The result is
    // true only if both the base address and the settings path had arrived by then; a failed
    // launch, or output that ends or stalls before "ready", gives false.
    bool Start() {
        const std::string script =
            std::string(KETU_SOURCE_DIR) + "/tools/demo-school/demo_school.py";
        if (!process_.Start({"python3", script, "--dir", dir_.path(), "--exit-with-parent"}))
            return false;
        std::string line;
        while (process_.ReadLine(line, 60s)) {
            if (line == "ready") return !base_.empty() && !settings_.empty();
            // Splits at the first '=', so a value may contain more of them: "settings=/tmp/a=b"
            // gives the path "/tmp/a=b". Lines without one are skipped.
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const std::string value = line.substr(eq + 1);
            if (key == "http") base_ = value;
            if (key == "settings") settings_ = value;
        }
        return false;
    }

    const std::string& base() const { return base_; }
    // Adds no slash of its own, so callers pass paths that begin with one.
    QString Url(const char* path) const { return QString::fromStdString(base_) + path; }
    std::string SettingsText() const { return testsupport::ReadFileBytes(settings_); }

    // A control request (POST with a JSON body, GET without); the answer's body.
    QByteArray Control(const std::string& name, const QByteArray& body = QByteArray()) {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QString::fromStdString(base_ + "/__control/" + name)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = body.isEmpty() ? network.get(request) : network.post(request, body);
        // The wait keeps the event loop turning, which the reply needs in order to finish.
        EXPECT_TRUE(WaitWithEvents([&] { return reply->isFinished(); })) << name;
        EXPECT_EQ(QNetworkReply::NoError, reply->error()) << name;
        const QByteArray answer = reply->readAll();
        // Qt leaves deleting a reply to the caller; the body has to be read out first.
        delete reply;
        return answer;
    }

    // The paths of every request so far, in order.
    std::vector<std::string> Paths() {
        std::vector<std::string> paths;
        for (const QJsonValue& r : QJsonDocument::fromJson(Control("requests")).array())
            paths.push_back(r.toObject().value("path").toString().toStdString());
        return paths;
    }
    QJsonArray Requests() { return QJsonDocument::fromJson(Control("requests")).array(); }
    // Counts requests since the school started, across all tests, so a test usually takes a count
    // beforehand and compares. Matching by prefix lets a path be counted whatever query follows
    // it.
    int CountPaths(const std::string& prefix) {
        int n = 0;
        for (const std::string& p : Paths()) n += p.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

private:
    // Declared before process_ and therefore destroyed after it, so the directory outlasts the
    // child process object that was told to use it.
    testsupport::TempDir dir_;
    testsupport::ChildProcess process_;
    std::string base_;
    std::string settings_;
};

// Created in HomeEnvironment::Started and deleted in Stopping; the tests in between only borrow
// it.
School* g_school = nullptr;

// Holds what lives as long as the whole program: the browser helper and the school. Stopping signs
// out and releases the helper before it deletes the school, so the server is still there while the
// browser shuts down.
class HomeEnvironment : public testsupport::BrowserTestEnvironment {
public:
    HomeEnvironment() : BrowserTestEnvironment("test_client_home_browser", "") {}

protected:
    void ConfigureEngine() override { ASSERT_EQ(0, ZRCefAppHelper::Instance()->AppConfig()); }
    void Started() override {
        // The entry's message box and overlay are the only windows at times.
        QApplication::setQuitOnLastWindowClosed(false);
        ZRCefAppHelper::Instance()->Start();
        g_school = new School;
        ASSERT_TRUE(g_school->Start());
    }
    void Stopping() override {
        ZRLoginQVHelper::Instance()->Logout();
        ZRCefAppHelper::Instance()->Release();
        delete g_school;
        g_school = nullptr;
    }
};

// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

// Sees the library's cookie answers (message 21) before the home page's cookie model does,
// and reads a probe URL's cookies with a tag of its own.
class CookieAnswers : public ZRMsgFilter {
public:
    // Sent as the request's second number and expected back in the answer, which is how a probe's
    // answer is told from those meant for the cookie model.
    static constexpr int kTag = 4242;

    bool Accept(int type) override { return type == kMsgCookies; }
    // Probe answers are kept in their own list and reported as handled. Others are only noted, and
    // false leaves them to the cookie model. The mutex guards both lists, which the test reads
    // through CountFor and Probe while answers may still arrive.
    bool HandleMessage(std::shared_ptr<ZRMessageRef> message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (message->GetNumber2() == kTag) {
            probes_.push_back(message->GetName());
            return true;
        }
        urls_.push_back(message->GetName());
        return false;
    }

    // The needle may stand anywhere in the URL, so a path without the server's address is enough.
    // Probe answers are not included.
    int CountFor(const std::string& needle) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const std::string& u : urls_) n += u.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }
    // Asks for a probe's cookies and waits for the answer: what was asked before it is
    // answered by then.
    bool Probe(const std::string& url) {
        ZRCefAppHelper::Instance()->PostMessage(
            ZRMessageRef::Create(kMsgGetCookies, url, "", 0, kTag));
        return WaitWithEvents([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            // The list is never cleared, so a URL probed earlier in the same test would match at
            // once without a real wait. Use a new URL for each probe.
            for (const std::string& p : probes_) {
                if (p == url) return true;
            }
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::vector<std::string> urls_;
    std::vector<std::string> probes_;
};

// HOME_ARTIFACTS must be a string literal, since it is joined with the file pattern at compile
// time. The directory is created on first use.
void SavePixmap(const QPixmap& pixmap, const QString& name) {
    QDir().mkpath(QStringLiteral(HOME_ARTIFACTS));
    const QString path = QStringLiteral(HOME_ARTIFACTS "/%1.png").arg(name);
    EXPECT_TRUE(pixmap.save(path)) << path.toStdString();
}

void SaveShot(QWidget* widget, const QString& name) {
    SavePixmap(widget->grab(), name);
}

// The requests as method, path and cookie header, one a line: for failure messages.
std::string Describe(const QJsonArray& requests) {
    std::string text;
    for (const QJsonValue& v : requests) {
        const QJsonObject r = v.toObject();
        std::string cookie;
        for (const QJsonValue& h : r.value("headers").toArray()) {
            // Each header is a [name, value] pair. HTTP header names ignore case, hence the
            // comparison; if there were several Cookie headers, the last one would be shown.
            if (h.toArray().at(0).toString().compare("Cookie", Qt::CaseInsensitive) == 0)
                cookie = h.toArray().at(1).toString().toStdString();
        }
        text += r.value("method").toString().toStdString() + " " +
                r.value("path").toString().toStdString() + " [" + cookie + "]\n";
    }
    return text;
}

// Counts the entry overlays shown, however briefly, and acts when one shows.
class OverlayWatch : public QObject {
public:
    // A filter on the application object sees the events of the widgets before they do, so even an
    // overlay that closes at once is counted. The destructor removes the filter again.
    explicit OverlayWatch(std::function<void(PWEnterRoomLoading*)> onShow = nullptr)
        : onShow_(std::move(onShow)) {
        qApp->installEventFilter(this);
    }
    ~OverlayWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* overlay = qobject_cast<PWEnterRoomLoading*>(object);
        // The cast gives null for other objects. The count goes up before the callback runs, and
        // the callback runs inside the delivery of the show event, before the overlay handles it.
        // Returning false lets the event continue to its target.
        if (event->type() == QEvent::Show && overlay) {
            ++shown;
            if (onShow_) onShow_(overlay);
        }
        return false;
    }
    int shown = 0;

private:
    std::function<void(PWEnterRoomLoading*)> onShow_;
};

// Gives the first visible box, or null when none is shown; callers also use null as the sign that
// a box is gone.
PWMessageBox* ShownMessageBox() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<PWMessageBox*>(w);
        if (box && box->isVisible()) return box;
    }
    return nullptr;
}

// Each test starts signed out, with its own settings file, cookie recorder and stderr capture.
// Much of the waiting is done on the captured log, since page loads and entry results show up
// there as text.
class HomeBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, g_school);
        // Read before KETU_SETTINGS_FILE is redirected below, so these are the settings the
        // program was started with. UseSettings appends them, so this must come first.
        inherited_ = testsupport::ReadFileBytes(ketu::os::SettingsFilePath());
        UseSettings("");
        settingsEnv_ =
            std::make_unique<testsupport::ScopedEnv>("KETU_SETTINGS_FILE", dir_.file("ketu.ini"));
        // The login helper is a singleton, so a token could remain from an earlier test.
        ZRLoginQVHelper::Instance()->Logout();
        answers_ = std::make_shared<CookieAnswers>();
        ZRCefAppHelper::Instance()->RegisterFilter(answers_);
        err_ = std::make_unique<OutputCapture>(OutputCapture::Stream::Stderr);
    }
    void TearDown() override {
        // The page goes first, while the filter and the redirected settings are still in place.
        // The pointer is null if the test ended before Open, and deleting null does nothing.
        delete home_;
        home_ = nullptr;
        ZRLoginQVHelper::Instance()->Logout();
        // Lets login requests that are still out finish here, so that their replies do not reach
        // the next test.
        EXPECT_TRUE(WaitWithEvents([] { return Idle(); }));
        ZRCefAppHelper::Instance()->UnregisterFilter(answers_);
        err_.reset();
        settingsEnv_.reset();
    }

    // Rewrites the whole file: the school's settings, then the extra lines, then the inherited
    // ones. The extra text has to end with its own newline, as "login.timeout_ms=1000\n" does, or
    // the inherited text would continue its last line.
    void UseSettings(const std::string& more) {
        dir_.write("ketu.ini", g_school->SettingsText() + "\n" + more + inherited_);
    }

    // Searches all levels below the login helper for replies, so one owned by a network manager
    // inside it is found too.
    static bool Idle() {
        return ZRLoginQVHelper::Instance()->findChildren<QNetworkReply*>().isEmpty();
    }

    // The count covers everything since the capture began. To wait for one more occurrence, read
    // the count first and pass it plus one, as SignIn does.
    bool WaitLog(const std::string& text, int count = 1) {
        return WaitWithEvents([&] { return err_->Count(text) >= count; });
    }
    // The newline ends the match, so that waiting for "/home" is not satisfied by a longer URL
    // that begins the same way.
    bool WaitLoaded(const QString& url, int count = 1) {
        return WaitLog(" load end url  " + url.toStdString() + "\n", count);
    }

    // The reports of navigations are queued: wait for the one of url.
    bool WaitCurrent(const QString& url) {
        const bool met = WaitWithEvents([&] { return home_->GetCurrentUrl() == url; });
        EXPECT_TRUE(met) << url.toStdString() << " is not " << home_->GetCurrentUrl().toStdString();
        return met;
    }

    // Replaces home_ without deleting the old page, so it is called once per test; SignIn checks
    // for that. The spy made here collects entries for the rest of the test.
    void Open(const QString& url) {
        home_ = new PWHomeWidget(url);
        home_->resize(1000, 700);
        home_->show();
        enterRoom_ = std::make_unique<QSignalSpy>(home_, &PWHomeWidget::enterRoom);
    }
    CefView* View() const { return home_->findChild<CefView*>(); }
    PWHomeTitleBar* TitleBar() const {
        return home_->findChild<PWHomeTitleBar*>(QStringLiteral("titleWidget"));
    }
    QPushButton* TitleButton(const char* name) const {
        return TitleBar()->findChild<QPushButton*>(QLatin1String(name));
    }
    // A hidden overlay would be found as well, so null means that it has been destroyed or was
    // never created, not merely that it is out of sight.
    PWEnterRoomLoading* Overlay() const { return home_->findChild<PWEnterRoomLoading*>(); }

    // Runs a script in the page (message 15).
    void Run(const std::string& script) {
        // The record's name carries the bridge's target, which says where to run, and its data
        // carries the script.
        ZRCefAppHelper::Instance()->PostMessage(
            ZRMessageRef::Create(kMsgRunScript, View()->GetBridge()->GetTarget(), script, 0, 0));
    }

    // Signs in on the school's form and waits for the harvested token's exchange.
    void SignIn() {
        const QString login = g_school->Url("/login");
        const QString lessons = g_school->Url("/ovalon/lessonlist");
        // A second sign-in in the same test reuses the page and its spy.
        if (!home_)
            Open(login);
        else
            View()->LoadURL(login);
        // Waits for a first load, so the current capture must not already hold one of the sign-in
        // form. The test that signs in twice starts a new capture between its rounds.
        ASSERT_TRUE(WaitLoaded(login));
        // Taken before the form is submitted: read afterwards, it might already include the new
        // load, and the wait for one more would then fail.
        const int loaded = err_->Count(" load end url  " + lessons.toStdString() + "\n");
        // The prototype's submit(): a control named "submit" would hide the form's own.
        Run("HTMLFormElement.prototype.submit.call(document.getElementById('form'))");
        ASSERT_TRUE(WaitLoaded(lessons, loaded + 1)) << Describe(g_school->Requests());
        // The token shows that the exchange succeeded; the wait for idle then lets the remaining
        // login requests end, so that they do not mix with what the test does next.
        ASSERT_TRUE(WaitWithEvents([] { return ZRLoginQVHelper::Instance()->HasToken(); }));
        ASSERT_TRUE(WaitWithEvents([] { return Idle(); }));
    }

    testsupport::TempDir dir_;
    std::string inherited_;
    std::unique_ptr<testsupport::ScopedEnv> settingsEnv_;
    std::shared_ptr<CookieAnswers> answers_;
    std::unique_ptr<OutputCapture> err_;
    // Owned by the fixture and deleted in TearDown.
    PWHomeWidget* home_ = nullptr;
    std::unique_ptr<QSignalSpy> enterRoom_;
};

TEST_F(HomeBrowser, TheLessonListWithoutATokenHasItsCookiesHarvested) {
    // The school counts over the whole program, so the test compares with this starting value.
    const int exchanges = g_school->CountPaths(
        "/forward/passport/api/v1/silent_auth/yok/register/from/yokSchoolToken");
    const QString lessons = g_school->Url("/ovalon/lessonlist");
    ASSERT_FALSE(ZRLoginQVHelper::Instance()->HasToken());
    SignIn();
    // The library answered the cookie model's request for the lesson list.
    EXPECT_GE(answers_->CountFor("/ovalon/lessonlist"), 1);
    EXPECT_EQ(exchanges + 1,
              g_school->CountPaths(
                  "/forward/passport/api/v1/silent_auth/yok/register/from/yokSchoolToken"));
    WaitCurrent(lessons);

    // With the token held, the same page is not asked for again.
    const int asked = answers_->CountFor("/ovalon/lessonlist");
    const int loaded = err_->Count(" load end url  " + lessons.toStdString() + "\n");
    View()->LoadURL(lessons);
    ASSERT_TRUE(WaitLoaded(lessons, loaded + 1));
    // The probe is sent after the page has loaded. Once it is answered, a cookie request made
    // earlier would have been answered too, so an unchanged count below means that none was sent
    // and not that it was read too soon.
    ASSERT_TRUE(answers_->Probe(g_school->base() + "/probe"));
    EXPECT_EQ(asked, answers_->CountFor("/ovalon/lessonlist"));

    // The page itself: the school shows that the client copied its classroom cookies here.
    EXPECT_TRUE(WaitWithEvents([&] { return g_school->CountPaths("/api/session") > 0; }));
    SaveShot(home_, QStringLiteral("home_page"));
}

TEST_F(HomeBrowser, TheEntryLinkNeverLoadsAndEntersTheClassroom) {
    SignIn();
    const QString lessons = g_school->Url("/ovalon/lessonlist");
    // Installed before the click, because the overlay may come and go between two polls of a wait.
    OverlayWatch overlays;
    Run("document.getElementById('enter-1001').click()");
    ASSERT_TRUE(WaitWithEvents([&] { return enterRoom_->count() > 0; }));
    EXPECT_EQ(1, overlays.shown);
    ASSERT_EQ(1, enterRoom_->count());
    EXPECT_EQ(g_school->Url("/classroom.html?classroom_id=1001"),
              enterRoom_->at(0).at(0).toString());
    EXPECT_EQ(1, err_->Count("home page enter room"));
    EXPECT_TRUE(WaitWithEvents([&] { return Overlay() == nullptr; }));
    // The link's own path never reached the school, so the navigation was stopped in the client,
    // which called the classroom interface itself. Both numbers are totals, so they hold while no
    // earlier test follows a link or enters classroom 1001.
    EXPECT_EQ(0, g_school->CountPaths("/1v6Classroom/enter"));
    EXPECT_EQ(1, g_school->CountPaths("/online-classroom/api/v1/classroom/1001/enter"));
    WaitCurrent(lessons);
    EXPECT_EQ(nullptr, ShownMessageBox());
}

TEST_F(HomeBrowser, ARefusedEntryShowsTheCodeAndTheMessage) {
    struct Case {
        const char* query;
        bool signedIn;
        const char* text;
    };
    // The first two refusals carry the school's code and text. The next two lack a usable
    // classroom id, the word "null" counting as none, and give -1. The last has a good id but no
    // token and gives -2; it must stay last, because the loop never signs in again after its
    // sign-out.
    const Case cases[] = {
        {"PWClassroom_id=9999&unionId=u-9999", true, "[ 404 ] 教室不存在"},
        {"PWClassroom_id=1001&unionId=u-1002", true, "[ 403 ] unionId 与教室不符"},
        {"unionId=u-1001", true, "[ -1 ] 教室Id为空或Token为空"},
        {"PWClassroom_id=null&unionId=u-1001", true, "[ -1 ] 教室Id为空或Token为空"},
        {"PWClassroom_id=1001&unionId=u-1001", false, "[ -2 ] 教室Id为空或Token为空"},
    };
    SignIn();
    const QString lessons = g_school->Url("/ovalon/lessonlist");
    int failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        if (!c.signedIn) ZRLoginQVHelper::Instance()->Logout();
        // A path without a host is resolved against the page shown, so the link goes to the
        // school.
        Run(std::string("location.href = '/1v6Classroom/enter?") + c.query + "'");
        QString text;
        bool leftHidden = false;
        QString right;
        // The box is read and closed inside the wait, at the moment it is known to exist.
        // Afterwards only the copied texts are used, since the box may be gone.
        ASSERT_TRUE(WaitWithEvents([&] {
            PWMessageBox* box = ShownMessageBox();
            if (!box) return false;
            text = box->findChild<QTextEdit*>(QStringLiteral("textEdit"))->toPlainText();
            leftHidden = box->findChild<QPushButton*>(QStringLiteral("leftButton"))->isHidden();
            auto* close = box->findChild<QPushButton*>(QStringLiteral("rightButton"));
            right = close->text();
            if (failures == 0) SaveShot(box, QStringLiteral("entry_refused"));
            close->click();
            return true;
        }));
        ++failures;
        EXPECT_EQ(QString::fromUtf8(c.text), text);
        EXPECT_TRUE(leftHidden);
        EXPECT_EQ(QStringLiteral("关闭"), right);
        // The old box has to disappear before the next case, or the next wait could pick it up and
        // read the wrong text.
        EXPECT_TRUE(WaitWithEvents([] { return ShownMessageBox() == nullptr; }));
        EXPECT_TRUE(WaitWithEvents([&] { return Overlay() == nullptr; }));
        // The log is not reset between cases, so the total grows by exactly one each time.
        EXPECT_EQ(failures, err_->Count("home page entry failed"));
    }
    EXPECT_EQ(0, enterRoom_->count());
    EXPECT_EQ(0, g_school->CountPaths("/1v6Classroom/enter"));
    WaitCurrent(lessons);
}

TEST_F(HomeBrowser, ThePagesSignOutSignsTheClientOut) {
    SignIn();
    // Set by hand so that there is a classroom token for the sign-out to clear, which is checked
    // further down.
    ZRUserManager::Instance()->SetToken("room-token");
    const QString home = g_school->Url("/home");
    View()->LoadURL(home);
    ASSERT_TRUE(WaitLoaded(home));
    ASSERT_TRUE(ZRLoginQVHelper::Instance()->HasToken());
    // The page asked "getVersion" at load and shows the answer: the setting "version".
    const std::string settings = g_school->SettingsText();
    // The leading newline keeps the search from matching a longer key that ends in "version".
    const size_t at = settings.find("\nversion=");
    ASSERT_NE(std::string::npos, at);
    // The pattern is 9 characters long, so the value starts at at + 9 and runs to the next
    // newline. In "\nversion=1.2\n" with at = 0 that newline is at 12, and 12 - 0 - 9 = 3
    // characters give "1.2".
    const std::string version = settings.substr(at + 9, settings.find('\n', at + 1) - at - 9);
    // The page shows an ellipsis until its answer arrives. The script looks again every 20 ms,
    // then reports the text through a request that the school records, which is how the test gets
    // to read it.
    Run("(function f() { var t = document.getElementById('version').textContent;"
        " if (t === '\u2026') { setTimeout(f, 20); return; }"
        " fetch('/seen?version=' + encodeURIComponent(t)); })()");
    // Waits for a report with whatever version, so a wrong one fails in the comparison below
    // instead of as a timeout.
    EXPECT_TRUE(WaitWithEvents([&] { return g_school->CountPaths("/seen?") > 0; }));
    EXPECT_EQ(1, g_school->CountPaths("/seen?version=" + version));
    Run("document.getElementById('signout').click()");
    EXPECT_TRUE(WaitWithEvents([] { return !ZRLoginQVHelper::Instance()->HasToken(); }));
    EXPECT_EQ("", ZRUserManager::Instance()->GetToken());
    // The page goes on to the school's own sign-out and lands on the sign-in form.
    const QString login = g_school->Url("/login");
    EXPECT_TRUE(WaitLoaded(login));
    WaitCurrent(login);
}

TEST_F(HomeBrowser, APendingEntryWithoutAReplyClosesItsOverlayQuietly) {
    struct Case {
        const char* name;
        const char* settings;
        bool byPage;  // the page's sign-out, else a sign-out the home page does not see
    };
    // The school holds the reply back for 3000 ms. With a limit of 1000 ms the second case's
    // request can end before the reply does; the first case leaves that setting as it is.
    const Case cases[] = {
        {"the page signs out", "", true},
        {"signed out elsewhere", "login.timeout_ms=1000\n", false},
    };
    const char kEntry[] = "/online-classroom/api/v1/classroom/1001/enter";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written before the sign-in of each round, so the first case also runs on a file without
        // the shorter limit.
        UseSettings(c.settings);
        SignIn();
        // The delay leaves the request unanswered long enough for the sign-out to happen first.
        g_school->Control("fault", QByteArray(R"({"path":")") + kEntry + R"(","delayMs":3000})");
        // Earlier tests and the previous round have entered this classroom too, so only the
        // increase counts.
        const int entries = g_school->CountPaths(kEntry);
        // Signed out as soon as the overlay shows, while the request is out.
        OverlayWatch overlays([&](PWEnterRoomLoading* overlay) {
            if (c.byPage) {
                SaveShot(overlay, QStringLiteral("entering_classroom"));
                // This sign-out travels from the page to the client as a query, while the direct
                // Logout below happens within the show event itself.
                Run("cefQuery({request: 'QVLoginOut:'})");
            } else {
                ZRLoginQVHelper::Instance()->Logout();
            }
        });
        // An overlay left up would hold the test inside its modal loop: end it as a failure.
        QTimer stuck;
        stuck.setSingleShot(true);
        QObject::connect(&stuck, &QTimer::timeout, [&] {
            if (PWEnterRoomLoading* overlay = Overlay()) {
                ADD_FAILURE() << "the overlay stayed up";
                // Ends the modal loop, so that the test can go on and report the failure.
                overlay->reject();
            }
        });
        // The timer is local to the round: if the overlay closes in time, it is destroyed at the
        // end of the round without firing.
        stuck.start(static_cast<int>(testsupport::kBrowserWait.count()));
        Run("document.getElementById('enter-1001').click()");
        // Both conditions are needed, because there is no overlay before the click takes effect
        // either.
        ASSERT_TRUE(WaitWithEvents([&] { return overlays.shown == 1 && Overlay() == nullptr; }));
        EXPECT_FALSE(ZRLoginQVHelper::Instance()->HasToken());
        // The reply came (or timed out) and was dropped.
        EXPECT_TRUE(WaitWithEvents([] { return Idle(); }));
        EXPECT_EQ(entries + 1, g_school->CountPaths(kEntry));
        EXPECT_TRUE(WaitLog("OnGetPWToken false"));
        // Checked only after the requests have ended, so a late reply would already have had its
        // chance to show a box, log a failure or enter the room.
        EXPECT_EQ(nullptr, ShownMessageBox());
        EXPECT_EQ(0, err_->Count("home page entry failed"));
        EXPECT_EQ(0, enterRoom_->count());
        // Removes the delay again, so that the next round and later tests get prompt replies.
        g_school->Control("fault", QByteArray(R"({"path":")") + kEntry + R"(","clear":true})");
        // The old capture must give stderr back before the new one takes it; the assignment alone
        // would build the new one while the old was still active. The fresh capture also sets the
        // log counts back to zero for the next sign-in.
        err_->Restore();
        err_ = std::make_unique<OutputCapture>(OutputCapture::Stream::Stderr);
    }
}

TEST_F(HomeBrowser, TheDeviceCheckPageDisablesRestoreAndTheTitleBarDrivesTheView) {
    const QString learn = g_school->Url("/ovalon/learncenter");
    const QString check = g_school->Url("/device-check");
    Open(learn);
    ASSERT_TRUE(WaitLoaded(learn));
    WaitCurrent(learn);
    // The button belongs to the home page, so the pointer stays good for the whole test while the
    // view changes pages.
    QPushButton* restore = TitleButton("restoreButton");
    EXPECT_TRUE(restore->isEnabled());
    View()->LoadURL(check);
    ASSERT_TRUE(WaitLoaded(check));
    WaitCurrent(check);
    EXPECT_FALSE(restore->isEnabled());

    // Back and forward go through the view.
    TitleButton("preButton")->click();
    // Open already loaded this page once, so going back makes the second load; the same holds for
    // the device-check page after going forward.
    ASSERT_TRUE(WaitLoaded(learn, 2));
    WaitCurrent(learn);
    EXPECT_TRUE(restore->isEnabled());
    TitleButton("nextButton")->click();
    ASSERT_TRUE(WaitLoaded(check, 2));
    EXPECT_TRUE(WaitWithEvents([&] { return !restore->isEnabled(); }));

    // The window buttons become the home page's own signals.
    QSignalSpy min(home_, &PWHomeWidget::homeWidgetMin);
    QSignalSpy max(home_, &PWHomeWidget::homeWidgetMax);
    QSignalSpy back(home_, &PWHomeWidget::homeWidgetRestore);
    QSignalSpy close(home_, &PWHomeWidget::homeWidgetClose);
    TitleButton("minButton")->click();
    // The device-check page is showing, so the button is disabled, and click() does nothing on a
    // disabled button.
    restore->setEnabled(true);
    restore->click();
    TitleButton("maxButton")->click();
    TitleButton("closeButton")->click();
    EXPECT_EQ(1, min.count());
    EXPECT_EQ(1, back.count());
    EXPECT_EQ(1, max.count());
    EXPECT_EQ(1, close.count());
}

}  // namespace
