// The native classroom page in a real Chromium (offscreen) through the browser library: a local
// classroom page sends the page's queries and reports the page functions the client runs;
// access-node selection runs against a local node service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PwAudioCache/AudioCacheManager.h"
#include "PwCommon/FileHelper.h"
#include "PwCommon/Json.h"
#include "PwDataBase/DatabaseManager.h"
#include "bridge/CefJSBridge.h"
#include "bridge/ZRJSEvents.h"
#include "browser/ZRCefAppHelper.h"
#include "home/PWMessageBox.h"
#include "ketu/os/settings.h"
#include "liveroom/PWNativeRoomWidget.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRNativeRoomFacade.h"
#include "liveroom/ZRNativeRoomToolHelper.h"
#include "liveroom/ZRRoomInfo.h"
#include "liveroom/ZRUserManager.h"
#include "roomservice/PWNetworkRequest.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/OutputCapture.h"
#include "testsupport/SeenEvent.h"
#include "testsupport/TempDir.h"
#include "view/CefView.h"
#include "widgets/MessageTips.h"
#include "widgets/MessageToast.h"
#include "widgets/PWEyeHelpWidget.h"
#include "widgets/PWNetStatusWidget.h"
#include "widgets/PWRoomTitleBar.h"
#include "widgets/PWTipsManager.h"
#include "widgets/PWToastManager.h"
#include "widgets/PWWorkOrderWidget.h"

namespace {

using testsupport::LocalHttpServer;
using testsupport::OutputCapture;
using testsupport::WaitWithEvents;

// The classroom id is appended to this path, both to register the reply for a room's node and to
// pick the node requests out of everything the server received.
constexpr char kNodePath[] = "/online-classroom/api/v1/signal/node/";

// Brings the browser engine up once for the whole program instead of once per test. Start and
// Release are a pair around the full run, so tests share one engine and must leave no window or
// bridge listener of their own behind.
class PageEnvironment : public testsupport::BrowserTestEnvironment {
public:
    PageEnvironment() : BrowserTestEnvironment("test_client_native_room_page", "") {}

protected:
    void ConfigureEngine() override { ASSERT_EQ(0, ZRCefAppHelper::Instance()->AppConfig()); }
    void Started() override {
        // Every test destroys its main window. With Qt's default setting, closing the last visible
        // window asks the application to quit, which would upset the event loops that later tests
        // wait in.
        QApplication::setQuitOnLastWindowClosed(false);
        ZRCefAppHelper::Instance()->Start();
    }
    void Stopping() override { ZRCefAppHelper::Instance()->Release(); }
};

// The call runs during static initialisation, before the tests start. Googletest takes ownership
// of the environment and deletes it, so nothing here may do so; the variable exists to give the
// call a place to run.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PageEnvironment);

// The classroom page: offers the page functions the client runs and reports them, and the
// outcome of every query it is asked to send, through "seen:" queries.
const char kPage[] = R"(<!DOCTYPE html><html><head><title>classroom</title><script>
function seen(text) { cefQuery({request: 'seen:' + text}); }
function report(name) { return function (arg) { seen(name + ':' + JSON.stringify(arg)); }; }
window.bridge = {
  ask: function (tag, request) {
    cefQuery({request: request,
      onSuccess: function (d) { seen('ok:' + tag + ':' + d); },
      onFailure: function (c, d) { seen('fail:' + tag + ':' + c); }});
  },
  mark: function (text) { seen('mark:' + text); },
  enterRoomSuccess: report('enterRoomSuccess'),
  nativeDispatcherResult: report('nativeDispatcherResult')
};
window.addEventListener('load', function () {
  cefQuery({request: 'LISTEN_READY'});
  seen('ready');
});
</script></head><body style="background:#2b5d8a;color:white;font:32px sans-serif">
classroom page</body></html>)";

// Makes a JSON string literal, which JavaScript also accepts as an argument, so requests that
// contain quotes or braces pass through CallPageFunction intact. The text is handed over as a C
// string and therefore ends at the first zero byte.
std::string Quote(const std::string& text) {
    return Json::valueToQuotedString(text.c_str());
}

// The address is pasted in without escaping, so it must not contain quotes or backslashes. The
// server addresses used here contain neither.
std::string NodeReply(const std::string& nodeUrl, int nodeType) {
    return R"({"nodeUrl":")" + nodeUrl + R"(","nodeType":)" + std::to_string(nodeType) + "}";
}

// A page-choice reply: {"action":A,"timestamp":T} with T between the two bounds.
void ExpectChoice(const std::string& reply, int action, long long from, long long to) {
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object();
    EXPECT_EQ(object.size(), 2) << reply;
    // The default of -9 makes a missing or non-numeric action fail, because it matches neither 0
    // nor 1. With toInt's usual default of 0, a reply without an action would pass as the left
    // button.
    EXPECT_EQ(object.value("action").toInt(-9), action) << reply;
    const long long stamp = static_cast<long long>(object.value("timestamp").toDouble());
    EXPECT_GE(stamp, from) << reply;
    EXPECT_LE(stamp, to) << reply;
    EXPECT_EQ(reply.back(), '\n');
}

// The screen as Qt draws it: the window, then the tool windows over it (tips, toasts) where they
// stand. The browser's own pixels are not part of it.
void SaveShot(QWidget* window, const QString& name) {
    // The image covers the whole primary screen, so top-level widgets can be drawn at their own
    // screen positions without converting coordinates. What no widget covers stays black.
    QImage screen(QGuiApplication::primaryScreen()->size(), QImage::Format_RGB32);
    screen.fill(Qt::black);
    {
        // The inner block ends the painter before the image is saved; painting must be finished by
        // then.
        QPainter painter(&screen);
        painter.drawPixmap(window->pos(), window->grab());
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget == window || !widget->isVisible()) continue;
            if (widget->inherits("QWebEngineView")) continue;  // blank when offscreen
            painter.drawPixmap(widget->pos(), widget->grab());
        }
    }
    QDir().mkpath(QStringLiteral(NATIVEROOM_ARTIFACTS));
    const QString path = QStringLiteral(NATIVEROOM_ARTIFACTS "/") + name + ".png";
    EXPECT_TRUE(screen.save(path)) << path.toStdString();
}

// Collects the non-empty label texts of the toasts the manager currently holds and keeps
// duplicates. Callers compare counts from before and after an action, because toasts of earlier
// steps may still be up. Labels without text are skipped so that they do not change the size of
// the list.
QStringList ToastTexts(const PWNativeRoomWidget* room) {
    QStringList texts;
    for (MessageToast* toast : room->GetToastManager()->Toasts()) {
        for (QLabel* label : toast->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) texts << label->text();
        }
    }
    return texts;
}

// Presses a button of the next modal message box as soon as it shows, noting what it showed.
class BoxPress {
public:
    enum class Press { Right, Left, Close };
    // Must be created before the action that opens the box. A modal box runs its own event loop
    // and holds up the caller, so the press has to come from this timer, which keeps firing inside
    // that loop.
    explicit BoxPress(Press press) {
        QObject::connect(&watch_, &QTimer::timeout, [this, press] {
            auto* box = qobject_cast<PWMessageBox*>(QApplication::activeModalWidget());
            // A tick may come before the box exists, before it is visible, or after the press
            // while it is still closing. The flag limits one BoxPress to one box, so a test with
            // two boxes needs two of them.
            if (pressed || !box || !box->isVisible()) return;
            pressed = true;
            auto* rightButton = box->findChild<QPushButton*>("rightButton");
            auto* leftButton = box->findChild<QPushButton*>("leftButton");
            // The texts and the visibility are copied before the click, since the box may be
            // closed or gone once the click returns. The test reads the copies afterwards.
            right = rightButton->text();
            left = leftButton->text();
            leftVisible = leftButton->isVisible();
            // Reading the text through the property system avoids depending on the concrete class
            // of the text widget.
            text = box->findChild<QWidget*>("textEdit")->property("plainText").toString();
            if (press == Press::Right) rightButton->click();
            if (press == Press::Left) leftButton->click();
            if (press == Press::Close) box->reject();
        });
        watch_.start(20);
    }
    bool pressed = false;
    bool leftVisible = false;
    QString right, left, text;

private:
    // Declared last, so it is destroyed first: the timer is gone before the fields its handler
    // writes to.
    QTimer watch_;
};

// Each test gets its own page server, settings file and room, while the user manager, the room
// context and the tool helper are shared by the program. TearDown therefore closes the room first
// and clears the token, so that one test's state does not reach the next.
class NativeRoomPage : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = LocalHttpServer::Start();
        ASSERT_TRUE(server_);
        testsupport::Route page;
        page.body = kPage;
        page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        ASSERT_TRUE(server_->SetRoute("/classroom", page));
        // The settings in force are read before the environment variable is redirected and are
        // written below the two test addresses, so that their entries are carried into the
        // temporary file.
        const std::string inherited = testsupport::ReadFileBytes(ketu::os::SettingsFilePath());
        settingsEnv_ = std::make_unique<testsupport::ScopedEnv>(
            "KETU_SETTINGS_FILE",
            dir_.write("ketu.ini", "nodepick.service=" + server_->baseUrl() +
                                       "\npwstudent=" + Service().baseUrl() + "\n" + inherited));
        // Without a token the node selection sends nothing; the node tests set one.
        ZRUserManager::Instance()->SetToken("");
    }
    void TearDown() override {
        // The room goes first, while the redirected settings and the page server still exist.
        // Tests that already closed it lose nothing, because CloseRoom can run twice.
        CloseRoom();
        ZRUserManager::Instance()->SetToken("");
        settingsEnv_.reset();
    }

    // The classroom service: the request object reads its address once, so one server serves
    // the whole program.
    static LocalHttpServer& Service() {
        // Routes and recorded requests outlive a single test here. A test that counts requests has
        // to call ClearRequests first and use a classroom id that belongs to it.
        static const std::unique_ptr<LocalHttpServer> service = LocalHttpServer::Start();
        EXPECT_TRUE(service);
        return *service;
    }

    std::string Url(const std::string& classroomId) const {
        return server_->baseUrl() + "/classroom?classroom_id=" + classroomId;
    }

    // Opens the page in a window and waits until the classroom page listens.
    void OpenRoom(const std::string& classroomId = "5301") {
        window_ = std::make_unique<QMainWindow>();
        // Maximised, as the main window shows the room.
        window_->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        // The window is the parent and owns the room, so room_ is a plain pointer that ends with
        // window_ and must not be deleted on its own.
        room_ = new PWNativeRoomWidget(QString::fromStdString(Url(classroomId)), window_.get());
        window_->setCentralWidget(room_);
        seen_ = std::make_shared<testsupport::SeenEvent>();
        bridge_ = room_->GetPageBridge();
        ASSERT_TRUE(bridge_);
        // Registered before the window is shown and before this function waits for events, so that
        // the page's first report already finds a listener.
        bridge_->RegisterEvent(seen_);
        window_->show();
        // On load the page sends LISTEN_READY and its own report as two separate queries. One
        // having arrived does not prove the other, so both effects are waited for before a test
        // calls page functions.
        ASSERT_TRUE(WaitWithEvents(
            [&] { return seen_->Count("ready") > 0 && !bridge_->GetListenId().empty(); }));
    }
    void CloseRoom() {
        // The listener is taken off while the bridge is still held, then the window deletes the
        // room. On a second call bridge_ is null and this step is skipped. A room built by hand
        // without a bridge is closed the same way.
        if (bridge_) bridge_->UnregisterEvent(seen_);
        bridge_.reset();
        window_.reset();
        room_ = nullptr;
    }

    // The page sends the query and reports its reply, which is returned.
    std::string Ask(const std::string& tag, const std::string& request) {
        // The tag must be new within a test: reports accumulate in seen_, so a reused tag would
        // find the earlier answer at once. A query that fails is reported as "fail:" and not
        // "ok:", and so ends here as a timeout.
        bridge_->CallPageFunction("ask", Quote(tag) + "," + Quote(request));
        const std::string prefix = "ok:" + tag + ":";
        EXPECT_TRUE(WaitWithEvents([&] { return seen_->CountPrefix(prefix) > 0; })) << tag;
        return seen_->After(prefix);
    }
    // A marker through the page: everything the client ran in the page before it has arrived.
    void Mark(const std::string& text) {
        // This makes checks that something did not happen meaningful. Counting right after an
        // action could be too early; once the marker is back, earlier page calls have reported
        // too. Like tags, marker texts must not repeat within a test.
        bridge_->CallPageFunction("mark", Quote(text));
        ASSERT_TRUE(WaitWithEvents([&] { return seen_->Count("mark:" + text) > 0; }));
    }
    // The count is the total since the room was opened, not since the call, so waiting for a
    // second report means passing 2.
    bool WaitSeen(const std::string& text, int count = 1) {
        return WaitWithEvents([&] { return seen_->Count(text) >= count; });
    }
    // The page reports its argument through JSON.stringify, so the expected text has no spaces and
    // no final newline, while GetLastNodeResult keeps the newline. The keys must be written in the
    // order in which the client sends them.
    std::string Dispatched(const std::string& json) const {
        return "nativeDispatcherResult:" + json;
    }

    // Members are destroyed from the bottom up, so the folder with the settings file outlasts the
    // variable that points to it and the server that the settings name.
    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::ScopedEnv> settingsEnv_;
    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<QMainWindow> window_;
    PWNativeRoomWidget* room_ = nullptr;
    std::shared_ptr<testsupport::SeenEvent> seen_;
    std::shared_ptr<CefJSBridge> bridge_;
};

TEST_F(NativeRoomPage, PageUrlCarriesTheBoardAndTheRoomPointsAtThePage) {
    // Capturing starts before the room is built, because the opening line is written while
    // OpenRoom runs.
    OutputCapture err(OutputCapture::Stream::Stderr);
    OpenRoom("7788");
    const QRect board = room_->GetBoardRect();
    EXPECT_FALSE(board.isEmpty());
    // The address already has a query, so the board's place is appended with "&". A board at top
    // 68 and left 81 would add "&board_top=68&board_left=81". The line on stderr shows the address
    // without this addition.
    EXPECT_EQ(room_->GetPageUrl(),
              QString::fromStdString(Url("7788")) +
                  QString("&board_top=%1&board_left=%2").arg(board.top()).arg(board.left()));
    EXPECT_EQ(room_->GetClassroomId(), QStringLiteral("7788"));
    EXPECT_EQ(room_->GetClassroomView()->size(), board.size());
    EXPECT_EQ(err.Count("native room open \"" + Url("7788") + "\"\n"), 1);
    ZRNativeRoomContext* context = ZRNativeRoomContext::Instance();
    EXPECT_EQ(context->m_classroomId, "7788");
    EXPECT_EQ(context->m_layout, room_->GetLayout().get());
    EXPECT_EQ(context->m_bridge, bridge_);
    EXPECT_TRUE(context->IsSixSeat());
    ZRNativeRoomToolHelper* tools = ZRNativeRoomToolHelper::Instance();
    EXPECT_EQ(tools->m_page, room_);
    EXPECT_EQ(tools->m_netStatus, room_->GetNetStatusWidget());
    EXPECT_TRUE(room_->GetTitleBar()->isVisible());
    EXPECT_FALSE(room_->GetWorkOrderWidget()->isVisible());

    CloseRoom();
    EXPECT_EQ(err.Count("native room closed\n"), 1);
    // The context and the tool helper outlive the room and hold plain pointers to its parts.
    // Closing has to reset them, or the next user of these objects would follow a pointer to a
    // deleted widget.
    EXPECT_EQ(context->m_layout, nullptr);
    EXPECT_EQ(context->m_bridge, nullptr);
    EXPECT_EQ(context->m_facade, nullptr);
    EXPECT_EQ(tools->m_page, nullptr);
    EXPECT_EQ(tools->m_netStatus, nullptr);
}

TEST_F(NativeRoomPage, LineRuleReplacesSchemeAndHostOnly) {
    struct Case {
        const char* url;
        const char* line;
        const char* expected;
    };
    // The first row shows that the scheme and host are replaced wherever they occur, also inside
    // the parameter x. An equal or empty line leaves the address as it was. In the last row the
    // line brings its own "/pwroom", which must not appear twice.
    const Case cases[] = {
        {"http://a.example/room?x=http://a.example/y", "https://b.example:8443",
         "https://b.example:8443/room?x=https://b.example:8443/y"},
        {"http://a.example/room?x=1", "http://a.example", "http://a.example/room?x=1"},
        {"http://a.example/room?x=1", "", "http://a.example/room?x=1"},
        // Lines that carry the room's path.
        {"http://a.example/pwroom/c?x=1", "http://a.example/pwroom",
         "http://a.example/pwroom/c?x=1"},
        {"http://a.example/pwroom/c?x=1", "http://b.example:81/pwroom",
         "http://b.example:81/pwroom/c?x=1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PWNativeRoomWidget::ApplyLine(c.url, c.line), QString(c.expected)) << c.url;
    }
}

// The node listener's calls come from NodePick's threads; the page gets each result, and
// "enterRoom" repeats the last one.
TEST_F(NativeRoomPage, NodeResultsReachThePageAndEnterRoomRepeatsTheLast) {
    // SetUp leaves the token empty, so no real node selection runs and the results counted below
    // come from this test's own calls.
    OpenRoom();
    const QRect board = room_->GetBoardRect();
    const std::string success = "enterRoomSuccess:{\"board_left\":" + std::to_string(board.left()) +
                                ",\"board_top\":" + std::to_string(board.top()) +
                                ",\"isOldDevice\":0}";
    EXPECT_EQ(Ask("first", "enterRoom:{}"), "");
    // The marker has to come before the next check for zero: without it, a result still on its way
    // to the page would be missed.
    Mark("after first");
    EXPECT_EQ(seen_->Count(success), 1);
    EXPECT_EQ(seen_->CountPrefix("nativeDispatcherResult:"), 0);
    EXPECT_TRUE(room_->GetLastNodeResult().empty());

    struct Case {
        const char* name;
        std::function<void(nodepick::NodeListener*)> call;
        const char* json;  // empty: nothing reaches the page
    };
    const Case cases[] = {
        {"node service failed", [](nodepick::NodeListener* l) { l->onATNodeFailed(); },
         R"({"delay":0,"epListUrl":"","ip":"","nodeType":-1,"success":-1})"},
        {"node service recovered", [](nodepick::NodeListener* l) { l->onATNodeRecovered(); }, ""},
        {"list failed", [](nodepick::NodeListener* l) { l->onEpListFailed(3, "http://n/ep"); },
         R"({"delay":0,"epListUrl":"http://n/ep","ip":"","nodeType":3,"success":-1})"},
        {"list recovered", [](nodepick::NodeListener* l) { l->onEpListRecovered(); }, ""},
        {"selected",
         [](nodepick::NodeListener* l) { l->onEpSelected(2, "http://n/ep2", "127.0.0.9", 23); },
         R"({"delay":23,"epListUrl":"http://n/ep2","ip":"127.0.0.9","nodeType":2,"success":1})"},
    };
    std::string last;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = seen_->CountPrefix("nativeDispatcherResult:");
        // The thread is joined before any event is handled. A listener call that waited for the
        // GUI thread would therefore hang here; it has to store or post its result and return.
        std::thread pool([&] { c.call(room_); });
        pool.join();
        if (*c.json) {
            ASSERT_TRUE(WaitSeen(Dispatched(c.json)));
            last = std::string(c.json) + "\n";
        } else {
            // A recovery call must leave both the page and the stored result alone, so after it
            // GetLastNodeResult still equals the value from the failure before.
            Mark(c.name);
            EXPECT_EQ(seen_->CountPrefix("nativeDispatcherResult:"), before);
        }
        EXPECT_EQ(room_->GetLastNodeResult(), last);
    }

    EXPECT_EQ(Ask("second", "enterRoom:{}"), "");
    EXPECT_TRUE(WaitSeen(success, 2));
    // The last row was the selection, so its result arrives a second time. The four earlier rows
    // must not have replaced it.
    EXPECT_TRUE(WaitSeen(Dispatched(cases[4].json), 2));
}

// NodePick against a local node service: the node of the room is asked with the user's token,
// and a node whose host list fails three times is reported as a failed selection.
TEST_F(NativeRoomPage, NodeSelectionRunsForTheRoomAndItsFailureReachesThePage) {
    const std::string room = "6402";
    const std::string list = server_->baseUrl() + "/ep/broken";
    ASSERT_TRUE(server_->SetRoute(std::string(kNodePath) + room,
                                  testsupport::JsonRoute(NodeReply(list, 4))));
    // The route is left at its defaults and supplies no host list, which is what makes the
    // selection fail after the node itself was found.
    ASSERT_TRUE(server_->SetRoute("/ep/broken", testsupport::Route{}));
    // The token must be set before the room opens, since the selection starts with the room and
    // sends nothing without one.
    ZRUserManager::Instance()->SetToken("page-user-token");
    OpenRoom(room);
    const std::string failed =
        R"({"delay":0,"epListUrl":")" + list + R"(","ip":"","nodeType":4,"success":-1})";
    // The result may come before the page listens: the page's "enterRoom" gets it then.
    ASSERT_TRUE(WaitWithEvents([&] { return room_->GetLastNodeResult() == failed + "\n"; }));
    EXPECT_EQ(Ask("enter", "enterRoom:{}"), "");
    ASSERT_TRUE(WaitSeen(Dispatched(failed)));
    int nodeRequests = 0;
    for (const auto& request : server_->Requests()) {
        // The server also records the page itself and the host list requests. The token is checked
        // on the node requests alone, where it is expected as it stands, with no scheme word in
        // front.
        if (request.path != std::string(kNodePath) + room) continue;
        ++nodeRequests;
        EXPECT_EQ(request.header("Authorization"), "page-user-token");
    }
    EXPECT_GE(nodeRequests, 1);

    // "restartChooseEpPoint" starts over with a new manager: asked again, reported again.
    const size_t before = server_->Requests().size();
    // The reply comes back empty and says nothing about the outcome, so the new attempt is
    // recognised by a further report and by the grown number of requests.
    EXPECT_EQ(Ask("restart", "restartChooseEpPoint:"), "");
    ASSERT_TRUE(WaitSeen(Dispatched(failed), 2));
    EXPECT_GT(server_->Requests().size(), before);
    EXPECT_EQ(seen_->CountPrefix("nativeDispatcherResult:"), 2);
}

// "clientConfirm": the box's buttons follow the page's texts and the button pressed is the
// reply; closing the box answers nothing.
TEST_F(NativeRoomPage, ClientConfirmAnswersTheButtonPressed) {
    OpenRoom();
    using Press = BoxPress::Press;
    // The right button answers 1 and the left one 0. Closing the box gives an empty reply, which
    // the page can tell from the left button even when the left one means cancel.
    struct Case {
        const char* name;
        const char* buttons;
        Press press;
        bool leftShown;
        int action;  // -1: empty reply
    };
    const Case cases[] = {
        {"one button, pressed", R"(["知道了"])", Press::Right, false, 1},
        {"one button, closed", R"(["知道了"])", Press::Close, false, -1},
        {"two buttons, right", R"(["继续","取消"])", Press::Right, true, 1},
        {"two buttons, left", R"(["继续","取消"])", Press::Left, true, 0},
        {"two buttons, closed", R"(["继续","取消"])", Press::Close, true, -1},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = "confirm" + std::to_string(index++);
        // Ask handles events until the reply arrives, and the box opens within that wait, so the
        // presser has to be in place first.
        BoxPress box(c.press);
        // The two readings enclose the moment of the press, so the time in the reply can be
        // checked without knowing it exactly.
        const long long from = ZRPW::CTimeHelper::GetCurrentTimeStamp();
        const std::string reply = Ask(
            tag, std::string(R"(clientConfirm:{"text":"确定离开吗","button":)") + c.buttons + "}");
        const long long to = ZRPW::CTimeHelper::GetCurrentTimeStamp();
        ASSERT_TRUE(box.pressed);
        EXPECT_EQ(box.text, QStringLiteral("确定离开吗"));
        EXPECT_EQ(box.leftVisible, c.leftShown);
        const QJsonArray texts = QJsonDocument::fromJson(QByteArray(c.buttons)).array();
        // The first text belongs to the right button and the last to the left one: with two texts,
        // "继续" is on the right and answers 1. The tip of "clientToast" places them the other way
        // round.
        EXPECT_EQ(box.right, texts.first().toString());
        if (c.leftShown) {
            EXPECT_EQ(box.left, texts.last().toString());
        }
        if (c.action < 0) {
            EXPECT_EQ(reply, "");
        } else {
            ExpectChoice(reply, c.action, from, to);
        }
    }
}

// "clientToast" keeps its query until the tip's button answers it; "clientTips" shows toasts
// of kinds 1 to 3 only.
TEST_F(NativeRoomPage, ClientToastIsAnsweredByTheTipButtonAndClientTipsShowToasts) {
    OpenRoom();
    struct ToastCase {
        const char* buttons;
        const char* button;  // the one pressed
        int action;
    };
    // The tip has two buttons, the first text on the left and the last on the right. With three
    // texts, "忽略" is on the right and "稍后" appears on neither. As in the box, right answers 1 and
    // left answers 0.
    const ToastCase toasts[] = {
        {R"(["刷新","稍后","忽略"])", "rightButton", 1},
        {R"(["刷新","稍后"])", "leftButton", 0},
    };
    int index = 0;
    for (const ToastCase& c : toasts) {
        SCOPED_TRACE(c.button);
        const std::string tag = "toast" + std::to_string(index++);
        const long long from = ZRPW::CTimeHelper::GetCurrentTimeStamp();
        // Ask cannot be used here, because it waits for the reply and this query is held until the
        // button is pressed. The call is made directly and its answer is awaited after the click.
        bridge_->CallPageFunction(
            "ask", Quote(tag) + "," +
                       Quote(std::string(R"(clientToast:{"text":"画面卡住了？","duration":60000,)"
                                         R"("button":)") +
                             c.buttons + "}"));
        MessageTips* tip = nullptr;
        ASSERT_TRUE(WaitWithEvents([&] {
            // The head of the queue is taken to be this case's tip, which requires that the tip
            // answered in the case before has left the queue.
            const auto& queue = room_->GetTipsManager()->Queue();
            tip = queue.isEmpty() ? nullptr : queue.first();
            return tip != nullptr;
        }));
        const QJsonArray texts = QJsonDocument::fromJson(QByteArray(c.buttons)).array();
        EXPECT_EQ(tip->findChild<QPushButton*>("leftButton")->text(), texts.first().toString());
        EXPECT_EQ(tip->findChild<QPushButton*>("rightButton")->text(), texts.last().toString());
        EXPECT_EQ(seen_->CountPrefix("ok:" + tag + ":"), 0);  // still held
        tip->findChild<QPushButton*>(c.button)->click();
        const std::string prefix = "ok:" + tag + ":";
        ASSERT_TRUE(WaitWithEvents([&] { return seen_->CountPrefix(prefix) > 0; }));
        ExpectChoice(seen_->After(prefix), c.action, from,
                     ZRPW::CTimeHelper::GetCurrentTimeStamp());
    }

    struct TipsCase {
        const char* type;
        bool shown;
    };
    const TipsCase tips[] = {{"success", true},
                             {"error", true},
                             {"warning", true},
                             {"waiting", false},
                             {"checked", false}};
    for (const TipsCase& c : tips) {
        SCOPED_TRACE(c.type);
        const QString text = QString("提示%1").arg(c.type);
        const int before = ToastTexts(room_).count(text);
        // All five kinds are answered with an empty reply, shown or not, so the reply cannot tell
        // them apart and the toast count decides. The toast has to exist by the time the reply is
        // back.
        EXPECT_EQ(
            Ask(std::string("tips-") + c.type, std::string("clientTips:{\"type\":\"") + c.type +
                                                   "\",\"text\":\"" + text.toStdString() + "\"}"),
            "");
        EXPECT_EQ(ToastTexts(room_).count(text), before + (c.shown ? 1 : 0));
    }
    SaveShot(window_.get(), QStringLiteral("room_tips_toasts"));
}

// The ticket status the service reports picks the toast: the first 0 or 1, else the last value.
TEST_F(NativeRoomPage, WorkOrderStatusListsPickTheirToast) {
    OpenRoom();
    const QString submitted = QStringLiteral("问题已提交成功，感谢您的宝贵时间！");
    const QString handling = QStringLiteral("客服正在处理问题，感谢您的耐心等待！");
    const QString done = QStringLiteral("问题已处理完成，感谢您的反馈！");
    const QString none = QStringLiteral("暂无帮助进度，仍有问题尝试重新发起帮助！");
    struct Case {
        QList<int> status;
        QString text;
    };
    // In {3, 1, 0} the first value that is 0 or 1 is the 1, so the text is "handling" although a 0
    // follows. {3, 4} has neither, so its last value 4 means done. {2, 3} ends in 3 and gives the
    // same text as an empty list.
    const Case cases[] = {
        {{4, 1}, handling},
        {{4}, done},
        {{}, none},
        {{0}, submitted},
        {{4, 0, 1}, submitted},
        {{1, 4}, handling},
        {{3, 1, 0}, handling},
        {{2, 3}, none},
        {{3, 4}, done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringList([&] {
                         QStringList s;
                         for (int v : c.status) s << QString::number(v);
                         return s;
                     }())
                         .join(',')
                         .toStdString());
        const QStringList before = ToastTexts(room_);
        // The signal is emitted here directly, without a request, and the toast is checked at
        // once, so the room must handle it within the emit. No events run between the two
        // readings, so an older toast cannot time out in between and spoil the count.
        emit PWNetworkRequest::Instance().workOrderStatus(c.status);
        EXPECT_EQ(ToastTexts(room_).count(c.text), before.count(c.text) + 1);
        // The total must grow by exactly one as well, which catches a second toast with some other
        // text.
        EXPECT_EQ(ToastTexts(room_).size(), before.size() + 1);
    }
    SaveShot(window_.get(), QStringLiteral("room_toasts"));
    const QString sent = QStringLiteral("感谢您的反馈，客服人员会很快和您联系，帮您解决问题");
    const QString failed = QStringLiteral("工单提交失败了");
    for (bool ok : {true, false}) {
        const QString text = ok ? sent : failed;
        const int before = ToastTexts(room_).count(text);
        emit PWNetworkRequest::Instance().workOrderSendStatus(ok);
        EXPECT_EQ(ToastTexts(room_).count(text), before + 1);
    }
}

// The help-progress button asks the service for the classroom's tickets; the answer picks the
// toast. Without a classroom id nothing is asked.
TEST_F(NativeRoomPage, HelpProgressAsksTheServiceForTheClassroomTickets) {
    const std::string path = "/api/v1/fire/ticket/status/classroom/";
    // Statuses 4 and 1 are chosen so that the answer depends on the rule: the 1 wins over the 4
    // before it and gives the "handling" toast.
    ASSERT_TRUE(Service().SetRoute(path + "7311",
                                   testsupport::JsonRoute(R"([{"status":4},{"status":1}])")));
    OpenRoom("7311");
    // The service is shared by the program, so earlier requests are dropped to make the count of
    // one below refer to the click.
    Service().ClearRequests();
    auto* progress = room_->GetTitleBar()->findChild<QPushButton*>("queryWorkOrderStatus");
    ASSERT_NE(progress, nullptr);
    progress->click();
    const QString handling = QStringLiteral("客服正在处理问题，感谢您的耐心等待！");
    ASSERT_TRUE(WaitWithEvents([&] { return ToastTexts(room_).contains(handling); }));
    const auto requests = Service().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, path + "7311");
    CloseRoom();

    // Built by hand because OpenRoom puts a classroom id in every address and waits for the page.
    // There is no bridge_ here, and TearDown still closes this room through window_.
    window_ = std::make_unique<QMainWindow>();
    room_ = new PWNativeRoomWidget(QString::fromStdString(server_->baseUrl() + "/classroom?x=1"),
                                   window_.get());
    EXPECT_EQ(room_->GetClassroomId(), QString());
    Service().ClearRequests();
    emit room_->GetTitleBar()->sigGetWorkOrderStatus();
    // A request would have gone out before this one.
    PWNetworkRequest::Instance().getWorkOrderStatus(QStringLiteral("marker-probe"));
    ASSERT_TRUE(Service().WaitForRequests(1, std::chrono::seconds(30)));
    const auto after = Service().Requests();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].path, path + "marker-probe");
}

// "sendAudiosToClient": the page's audio files go to the audio cache, which fetches them.
TEST_F(NativeRoomPage, PageAudiosAreFetchedIntoTheAudioCache) {
    // The cache and its database live to the end of the program, in a folder of its own.
    static const std::unique_ptr<testsupport::TempDir> cacheRoot = [] {
        auto root = std::make_unique<testsupport::TempDir>();
        EXPECT_TRUE(ZRPW::ZRPWDatabaseManager::Instance().InitDatabase(root->path()));
        ZRPW::PWAudioCacheManager::Instance().InitAudioCache(root->path());
        return root;
    }();
    // The two bodies differ in length and in content, so files that were swapped or cut short show
    // up in the comparison.
    const std::string bodies[] = {std::string(3000, 'a'), std::string(5000, 'b')};
    std::vector<std::string> urls;
    for (int i = 0; i < 2; ++i) {
        const std::string path = "/audio/page" + std::to_string(i) + ".mp3";
        testsupport::Route audio;
        audio.body = bodies[i];
        audio.headers = {{"Content-Type", "audio/mpeg"}};
        ASSERT_TRUE(server_->SetRoute(path, audio));
        urls.push_back(server_->baseUrl() + path);
    }
    OpenRoom();
    EXPECT_EQ(Ask("audios", R"(sendAudiosToClient:[{"src":")" + urls[0] + R"("},{"src":")" +
                                urls[1] + R"("}])"),
              "");
    for (int i = 0; i < 2; ++i) {
        std::string file;
        // The query's reply comes back empty and does not tell when a download ends. The cache
        // gives an empty path until it has the file, so the path is polled before the contents are
        // compared.
        ASSERT_TRUE(WaitWithEvents([&] {
            file = ZRPW::PWAudioCacheManager::Instance().GetFilePath(urls[i]);
            return !file.empty();
        })) << urls[i];
        EXPECT_EQ(testsupport::ReadFileBytes(file), bodies[i]) << file;
    }
}

// The page's own events: leaving, help, reload.
TEST_F(NativeRoomPage, PageEventsTheRoomAnswersItself) {
    OutputCapture err(OutputCapture::Stream::Stderr);
    OpenRoom();
    QSignalSpy exits(room_, &PWNativeRoomWidget::activeExit);
    // Leaving only emits activeExit: nothing in this test reacts to it, so the room stays open and
    // can be used below. The spy adds up, hence 2 after the second event.
    EXPECT_EQ(Ask("back", "returnToList:"), "");
    EXPECT_EQ(exits.count(), 1);
    EXPECT_EQ(Ask("forced", R"(forceExitRoom:{"exitRoom":true})"), "");
    EXPECT_EQ(exits.count(), 2);

    EXPECT_FALSE(room_->GetWorkOrderWidget()->isVisible());
    EXPECT_EQ(Ask("help", "showHelp:"), "");
    EXPECT_TRUE(room_->GetWorkOrderWidget()->isVisible());
    const QPoint anchor = room_->GetTitleBar()->GetHelpButtonPos();
    // The help window is centred 18 pixels to the right of the anchor and starts 32 below it. With
    // a width of 400 and an anchor at x = 1000, its left edge is at 1000 - 200 + 18 = 818.
    EXPECT_EQ(room_->GetWorkOrderWidget()->pos(),
              QPoint(anchor.x() - room_->GetWorkOrderWidget()->width() / 2 + 18, anchor.y() + 32));

    // "refresh" reloads the classroom page, which announces itself again.
    EXPECT_EQ(Ask("other", R"(classroomStatusUpdated:{"action":"other"})"), "");
    // The answer is reported by the page's script, so it has to get there before the reload
    // discards that script. The second "ready" then comes from the freshly loaded page, which also
    // sends the queries below.
    EXPECT_EQ(Ask("refresh", R"(classroomStatusUpdated:{"action":"refresh"})"), "");
    EXPECT_TRUE(WaitSeen("ready", 2));
    // Without a facade the room's other events answer nothing.
    EXPECT_EQ(Ask("kickoff", R"(classroomStatusUpdated:{"action":"kickoff"})"), "");
    EXPECT_EQ(Ask("camera", R"(camera:[])"), "");
    EXPECT_EQ(room_->GetFacade(), nullptr);
}

// The title bar's signals: the status pop-up follows the signal icon, minimise goes out.
TEST_F(NativeRoomPage, TitleBarSignalsReachThePage) {
    OpenRoom();
    PWRoomTitleBar* bar = room_->GetTitleBar();
    QWidget* popup = room_->GetNetStatusWidget();
    EXPECT_FALSE(popup->isVisible());
    emit bar->sigNetStatusVisable(true);
    EXPECT_TRUE(popup->isVisible());
    const QPoint anchor = bar->GetNetStatusPos();
    // The pop-up extends to the left, ending 32 pixels to the right of the anchor: with a width of
    // 200 and an anchor at x = 900, it starts at 900 - 200 + 32 = 732.
    EXPECT_EQ(popup->pos(), QPoint(anchor.x() - popup->width() + 32, anchor.y() + 32));
    emit bar->sigNetStatusVisable(false);
    EXPECT_FALSE(popup->isVisible());

    QSignalSpy minimised(room_, &PWNativeRoomWidget::nativeRoomMin);
    bar->findChild<QPushButton*>("minButton")->click();
    EXPECT_EQ(minimised.count(), 1);
    // The title bar's help signal opens the same window as the page's "showHelp".
    emit bar->sigHelp();
    EXPECT_TRUE(room_->GetWorkOrderWidget()->isVisible());
}

// The title bar's close asks first: "继续上课" stays, "退出" closes the window.
TEST_F(NativeRoomPage, CloseButtonAsksBeforeTheWindowCloses) {
    OpenRoom();
    auto* close = room_->GetTitleBar()->findChild<QPushButton*>("closeButton");
    ASSERT_NE(close, nullptr);
    {
        BoxPress stay(BoxPress::Press::Right);
        // The click returns once the box has been answered, so the copied texts can be checked
        // right away. Without a presser in place the test would stand still here.
        close->click();
        ASSERT_TRUE(stay.pressed);
        EXPECT_EQ(stay.text, QStringLiteral("上课过程中，不建议退出教室"));
        EXPECT_EQ(stay.left, QStringLiteral("退出"));
        EXPECT_EQ(stay.right, QStringLiteral("继续上课"));
        EXPECT_TRUE(stay.leftVisible);
    }
    // Going through the page handles pending events, so a close that was merely queued would have
    // taken effect before the window is checked.
    Mark("stayed");
    EXPECT_TRUE(window_->isVisible());
    BoxPress leave(BoxPress::Press::Left);
    close->click();
    ASSERT_TRUE(leave.pressed);
    // The window may close some time after the click has returned, so this is waited for and not
    // checked at once.
    EXPECT_TRUE(WaitWithEvents([&] { return !window_->isVisible(); }));
}

// Users before the room was entered change nothing; entering twice keeps the facade and its
// first entry but takes the new description and re-arms the collect-information shot.
TEST_F(NativeRoomPage, EnterNativeRoomMakesTheFacadeOnceAndUsersFollow) {
    OpenRoom();
    EXPECT_EQ(Ask("early", R"(addStudent:{"uid":801,"role":2,"username":"early"})"), "");
    EXPECT_EQ(room_->GetRoomInfo(), nullptr);
    EXPECT_EQ(room_->GetFacade(), nullptr);
    EXPECT_EQ(room_->GetCollectInfoTimer(), nullptr);

    // Builds an entry in which the user 701 is also the first student of the list, which is what
    // IsSelfFirst depends on below. The title tells the two entries apart.
    const auto entry = [](const char* title, long long start) {
        return std::string(R"(enterNativeRoom:{"roomid":"5301","title":")") + title +
               R"(","userid":"701","role":2,"username":"me","startTime":)" + std::to_string(start) +
               R"(,"teacher":{"uid":700,"role":1,"username":"teacher"},)"
               R"("students":[{"uid":701,"role":2,"username":"me"}],)"
               R"("videoLine":{"sdkType":"AGORA","appid":"","agoraToken":""}})";
    };
    const long long start = ZRPW::CTimeHelper::GetCurrentTimeStamp() - 60000;
    EXPECT_EQ(Ask("enter1", entry("第一课", start)), "");
    // Holding the shared pointer keeps the first description alive, so the later comparison is
    // between two existing objects and not with an address that may have been used again.
    const std::shared_ptr<ZRRoomInfo> first = room_->GetRoomInfo();
    const std::shared_ptr<ZRNativeRoomFacade> facade = room_->GetFacade();
    ASSERT_TRUE(first);
    ASSERT_TRUE(facade);
    EXPECT_TRUE(first->IsSelfFirst());
    EXPECT_EQ(facade->GetRoomInfo(), first);
    // The context and the tool helper keep plain pointers while the room holds the shared one, so
    // they have to name the very same facade.
    EXPECT_EQ(ZRNativeRoomContext::Instance()->m_facade, facade.get());
    EXPECT_EQ(ZRNativeRoomToolHelper::Instance()->m_facade, facade.get());
    EXPECT_EQ(room_->GetTitleBar()->findChild<QLabel*>("courseName")->text(),
              QStringLiteral("第一课"));
    QTimer* shot = room_->GetCollectInfoTimer();
    ASSERT_NE(shot, nullptr);
    EXPECT_TRUE(shot->isActive());
    EXPECT_TRUE(shot->isSingleShot());
    EXPECT_EQ(shot->interval(), 100000);
    // A QPointer turns null when the timer is deleted, so the check below allows for both a
    // deleted and a merely stopped timer.
    const QPointer<QTimer> previous = shot;

    EXPECT_EQ(Ask("enter2", entry("第二课", start)), "");
    EXPECT_NE(room_->GetRoomInfo(), first);
    EXPECT_EQ(room_->GetRoomInfo()->GetTitle(), "第二课");
    EXPECT_EQ(room_->GetFacade(), facade);
    EXPECT_EQ(facade->GetRoomInfo(), first);  // the facade keeps its first entry
    QTimer* rearmed = room_->GetCollectInfoTimer();
    ASSERT_NE(rearmed, nullptr);
    EXPECT_TRUE(rearmed->isActive());
    // The shot runs for 100000 ms, so more than 90000 left means it was armed recently. On a fast
    // run the old timer would satisfy this too, which is why the next line also requires a
    // different timer and the old one stopped.
    EXPECT_GT(rearmed->remainingTime(), 90000);
    EXPECT_TRUE(previous.isNull() || (previous != rearmed && !previous->isActive()));

    // A user now joins the room's description and the facade's.
    EXPECT_EQ(Ask("late", R"(addStudent:{"uid":802,"role":2,"username":"late"})"), "");
    // After the second entry the room and the facade hold different descriptions, so a user who
    // joins has to be added to both. Updating one would leave the other without user 802.
    EXPECT_NE(room_->GetRoomInfo()->FindRoomUser(802), nullptr);
    EXPECT_NE(facade->FindRoomUser(802), nullptr);
    SaveShot(window_.get(), QStringLiteral("room_entered"));
}

// The eye-protection choice is kept per classroom in "eyeHelp.ini" beside the program and
// applies to the next page of the same classroom.
TEST_F(NativeRoomPage, EyeProtectionIsRememberedForTheClassroom) {
    // The settings file lies beside the program and survives the run, so the process id goes into
    // the classroom id to keep entries of other runs out of the counts.
    const std::string room = "eye-" + std::to_string(::getpid());
    const QString id = QString::fromStdString(room);
    const QString path = PWNativeRoomWidget::EyeHelpSettingsPath();
    EXPECT_EQ(path, QCoreApplication::applicationDirPath() + "/eyeHelp.ini");
    // Counts the entries instead of asking whether there is one, so a classroom listed twice shows
    // as 2. A list with a single entry may be read back as a plain string, which toStringList
    // turns into a list of one.
    const auto listed = [&] {
        return QSettings(path, QSettings::IniFormat)
            .value("EyeHelpClassRoomId")
            .toStringList()
            .count(id);
    };
    ASSERT_EQ(listed(), 0);

    OpenRoom(room);
    auto* toggle = room_->GetTitleBar()->findChild<QPushButton*>("eyehelpMode");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(room_->GetEyeHelpWidget()->isVisible());
    toggle->click();
    EXPECT_TRUE(room_->GetEyeHelpWidget()->isVisible());
    EXPECT_EQ(listed(), 1);
    SaveShot(window_.get(), QStringLiteral("room_eye_protection"));
    CloseRoom();

    // The next page of the classroom starts with it on.
    OpenRoom(room);
    toggle = room_->GetTitleBar()->findChild<QPushButton*>("eyehelpMode");
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(room_->GetEyeHelpWidget()->isVisible());
    EXPECT_EQ(listed(), 1);  // not listed twice
    // Switching off must remove the entry and not just hide the overlay, or the third page would
    // start with it on. It also leaves the file without this run's classroom.
    toggle->click();
    EXPECT_FALSE(room_->GetEyeHelpWidget()->isVisible());
    EXPECT_EQ(listed(), 0);
    CloseRoom();

    OpenRoom(room);
    EXPECT_FALSE(room_->GetTitleBar()->findChild<QPushButton*>("eyehelpMode")->isChecked());
    EXPECT_FALSE(room_->GetEyeHelpWidget()->isVisible());
}

}  // namespace
