// The device-check page in a real Chromium on an X server of the test's own (Xvfb): its page
// state lists the engine's cameras, selects one and shows the camera picture in a native window
// over the page; the home page picks that state for the device-check page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "PwCommon/Json.h"
#include "XDisplay.h"
#include "bridge/CefJSBridge.h"
#include "bridge/ZRJSEvents.h"
#include "browser/ZRCefAppHelper.h"
#include "home/PWHomeWidget.h"
#include "home/ZRPWDeviceCheckState.h"
#include "liveroom/ZRAgoraLiveKit.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/OutputCapture.h"
#include "testsupport/SeenEvent.h"
#include "view/CefView.h"

namespace {

using testsupport::LocalHttpServer;
using testsupport::OutputCapture;
using testsupport::WaitWithEvents;

// Qt draws on the X server so that the engine can draw the camera into a real window.
class DeviceCheckEnvironment : public testsupport::BrowserTestEnvironment {
public:
    DeviceCheckEnvironment() : BrowserTestEnvironment("test_client_device_check", "") {}
    static testsupport::XDisplay* display() { return display_.get(); }

protected:
    void ConfigureEngine() override {
        display_ = testsupport::XDisplay::Start(1280, 800);
        ASSERT_TRUE(display_) << "Xvfb did not start";
        displayEnv_ = std::make_unique<testsupport::ScopedEnv>("DISPLAY", display_->name());
        platformEnv_ = std::make_unique<testsupport::ScopedEnv>("QT_QPA_PLATFORM", "xcb");
        // No GPU here: Chromium draws in software and Qt loads no GL driver.
        glEnv_ = std::make_unique<testsupport::ScopedEnv>("QT_XCB_GL_INTEGRATION", "none");
        flagsEnv_ =
            std::make_unique<testsupport::ScopedEnv>("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        ASSERT_EQ(0, ZRCefAppHelper::Instance()->AppConfig());
    }
    void Started() override {
        QApplication::setQuitOnLastWindowClosed(false);
        ZRCefAppHelper::Instance()->Start();
    }
    void Stopping() override { ZRCefAppHelper::Instance()->Release(); }

private:
    static std::unique_ptr<testsupport::XDisplay> display_;
    std::unique_ptr<testsupport::ScopedEnv> displayEnv_;
    std::unique_ptr<testsupport::ScopedEnv> platformEnv_;
    std::unique_ptr<testsupport::ScopedEnv> glEnv_;
    std::unique_ptr<testsupport::ScopedEnv> flagsEnv_;
};

std::unique_ptr<testsupport::XDisplay> DeviceCheckEnvironment::display_;

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new DeviceCheckEnvironment);

// The device-check page: sends the queries it is asked to and reports their outcome through
// "seen:" queries.
const char kPage[] = R"(<!DOCTYPE html><html><head><title>device check</title><script>
function seen(text) { cefQuery({request: 'seen:' + text}); }
window.bridge = {
  ask: function (tag, request) {
    cefQuery({request: request,
      onSuccess: function (d) { seen('ok:' + tag + ':' + d); },
      onFailure: function (c, d) { seen('fail:' + tag + ':' + c); }});
  },
  mark: function (text) { seen('mark:' + text); }
};
window.addEventListener('load', function () {
  cefQuery({request: 'LISTEN_READY'});
  seen('ready');
});
</script></head><body style="background:#20262e;color:#d0d4da;font:28px sans-serif">
<p>设备检测</p><div style="margin:40px;width:280px;height:210px;border:2px dashed #888"></div>
</body></html>)";

std::string Quote(const std::string& text) {
    return Json::valueToQuotedString(text.c_str());
}

// The engine's test picture (colour bars) where a picture of 280 x 210 fills the rectangle:
// its white bar, then its yellow bar.
bool ShowsTestPicture(const QImage& screen, const QRect& rect) {
    const QColor white = screen.pixelColor(rect.left() + 10, rect.top() + 10);
    const QColor yellow = screen.pixelColor(rect.left() + 60, rect.top() + 10);
    return white.red() > 180 && white.green() > 180 && white.blue() > 180 && yellow.red() > 150 &&
           yellow.green() > 150 && yellow.blue() < 90;
}

QImage GrabScreen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

void SaveShot(const QString& name) {
    QDir().mkpath(QStringLiteral(HOME_ARTIFACTS));
    const std::string path = std::string(HOME_ARTIFACTS) + "/" + name.toStdString() + ".png";
    EXPECT_TRUE(DeviceCheckEnvironment::display()->Screenshot(path)) << path;
}

class DeviceCheck : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = LocalHttpServer::Start();
        ASSERT_TRUE(server_);
        testsupport::Route page;
        page.body = kPage;
        page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        for (const char* path : {"/device-check", "/lessons"}) server_->SetRoute(path, page);
        seen_ = std::make_shared<testsupport::SeenEvent>();
    }

    std::string Url(const char* path) const { return server_->baseUrl() + path; }

    void Listen(CefView* view) {
        bridge_ = view->GetBridge();
        ASSERT_TRUE(bridge_);
        bridge_->RegisterEvent(seen_);
    }
    void TearDown() override {
        if (bridge_) bridge_->UnregisterEvent(seen_);
    }

    // The page sends the query; its reply, "fail:<code>" when the query failed.
    std::string Ask(const std::string& request) {
        const std::string tag = std::to_string(++asked_);
        bridge_->CallPageFunction("ask", Quote(tag) + "," + Quote(request));
        const std::string ok = "ok:" + tag + ":", fail = "fail:" + tag + ":";
        EXPECT_TRUE(WaitWithEvents([&] {
            return seen_->CountPrefix(ok) > 0 || seen_->CountPrefix(fail) > 0;
        })) << request;
        return seen_->CountPrefix(ok) > 0 ? seen_->After(ok) : "fail:" + seen_->After(fail);
    }
    // Nobody answers a query whose event is not registered: a marker sent after it arrives
    // while the query stays unanswered.
    bool Unanswered(const std::string& request) {
        const std::string tag = std::to_string(++asked_);
        bridge_->CallPageFunction("ask", Quote(tag) + "," + Quote(request));
        bridge_->CallPageFunction("mark", Quote(tag));
        EXPECT_TRUE(WaitWithEvents([&] { return seen_->Count("mark:" + tag) > 0; }));
        return seen_->CountPrefix("ok:" + tag + ":") == 0 &&
               seen_->CountPrefix("fail:" + tag + ":") == 0;
    }
    // The camera pictures' windows on the screen.
    static int TestWindows() {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += widget->isVisible() && widget->testAttribute(Qt::WA_PaintOnScreen);
        return count;
    }
    static std::string TestDevice(const char* action, int x, int y, int w, int h) {
        return std::string(R"(testDevice:{"type":"camera","action":")") + action +
               R"(","data":{"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
               R"(,"width":)" + std::to_string(w) + R"(,"height":)" + std::to_string(h) + "}}";
    }

    std::unique_ptr<LocalHttpServer> server_;
    std::shared_ptr<testsupport::SeenEvent> seen_;
    std::shared_ptr<CefJSBridge> bridge_;
    int asked_ = 0;
};

TEST_F(DeviceCheck, CamerasAreListedAndTheTestCameraIsShownOverThePage) {
    OutputCapture err(OutputCapture::Stream::Stderr);
    QWidget host;
    host.setGeometry(0, 0, 1000, 700);
    auto* view =
        new CefView(QString::fromStdString(Url("/device-check")), QRect(0, 0, 1000, 700), &host);
    view->setGeometry(0, 0, 1000, 700);
    host.show();
    Listen(view);
    ASSERT_TRUE(WaitWithEvents([&] { return seen_->Count("ready") > 0; }));

    auto state = std::make_unique<ZRPWDeviceCheckState>(view, Url("/device-check"));
    ASSERT_NE(state->GetLiveKit(), nullptr);  // the engine runs before the page asks anything
    EXPECT_TRUE(Unanswered("cameraList:")) << "registered before the state is entered";
    state->OnEnterState();

    // One entry per camera of the kit, in its order; the test camera comes first.
    Json::Value expected;
    for (const ZRDeviceInfo& camera : state->GetLiveKit()->GetDeviceList(0)) {
        Json::Value entry;
        entry["deviceId"] = camera.id;
        entry["name"] = camera.name;
        expected.append(entry);
    }
    ASSERT_TRUE(expected.isArray());
    EXPECT_EQ(expected[0]["deviceId"].asString(), "test:camera");
    EXPECT_EQ(Ask("cameraList:"), Json::FastWriter().write(expected));

    // Before "start" neither a resize nor a selection makes a window.
    EXPECT_EQ(Ask(TestDevice("resize", 40, 60, 280, 210)), "");
    EXPECT_EQ(state->GetTestWindow(), nullptr);
    EXPECT_EQ(Ask(R"(selectCamera:{"deviceId":"test:camera"})"), "");
    EXPECT_EQ(state->GetTestWindow(), nullptr);

    EXPECT_EQ(Ask(TestDevice("start", 40, 60, 280, 210)), "");
    QWidget* window = state->GetTestWindow();
    ASSERT_NE(window, nullptr);
    const QRect shown(40, 102, 280, 210);  // 42 below the page's rectangle
    EXPECT_EQ(window->geometry(), shown);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->parentWidget(), view);
    for (Qt::WidgetAttribute attribute : {Qt::WA_NativeWindow, Qt::WA_PaintOnScreen,
                                          Qt::WA_Disabled, Qt::WA_NoChildEventsFromChildren}) {
        EXPECT_TRUE(window->testAttribute(attribute)) << attribute;
    }
    EXPECT_EQ(window->windowFlags(),
              Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    ASSERT_TRUE(WaitWithEvents([&] { return ShowsTestPicture(GrabScreen(), shown); }));
    SaveShot(QStringLiteral("device_check_camera"));

    // A second "start" keeps the window and previews in it again; "resize" moves it.
    EXPECT_EQ(Ask(TestDevice("start", 300, 60, 280, 210)), "");
    EXPECT_EQ(state->GetTestWindow(), window);
    EXPECT_EQ(window->geometry(), shown);
    EXPECT_EQ(Ask(TestDevice("resize", 400, 200, 280, 210)), "");
    const QRect moved(400, 242, 280, 210);
    EXPECT_EQ(window->geometry(), moved);
    EXPECT_TRUE(WaitWithEvents([&] { return ShowsTestPicture(GrabScreen(), moved); }));
    // Selecting with a window restarts the preview there.
    EXPECT_EQ(Ask(R"(selectCamera:{"deviceId":"test:camera"})"), "");
    EXPECT_TRUE(WaitWithEvents([&] { return ShowsTestPicture(GrabScreen(), moved); }));
    SaveShot(QStringLiteral("device_check_camera_moved"));

    EXPECT_EQ(Ask(TestDevice("stop", 0, 0, 0, 0)), "");
    EXPECT_EQ(state->GetTestWindow(), nullptr);
    EXPECT_EQ(Ask(TestDevice("sideways", 0, 0, 0, 0)), "");
    EXPECT_EQ(state->GetTestWindow(), nullptr);

    state->OnExitState();
    EXPECT_EQ(state->GetLiveKit(), nullptr);
    EXPECT_EQ(err.Count("ZRAgoraLiveKit::Destroy() 2\n"), 1);
    EXPECT_TRUE(Unanswered("cameraList:"));
    // Without a kit there is no camera: the list is the null value.
    ZRJSCameraListEvent list(state.get());
    EXPECT_EQ(state->OnJSEvent(&list), QStringLiteral("null\n"));
}

// The home page keeps the device-check state while its browser shows that page, and an
// ordinary state elsewhere.
TEST_F(DeviceCheck, TheHomePageHoldsTheDeviceCheckStateOnItsPageOnly) {
    OutputCapture err(OutputCapture::Stream::Stderr);
    PWHomeWidget home(QString::fromStdString(Url("/device-check")));
    home.resize(1000, 700);
    home.show();
    CefView* view = home.findChild<CefView*>();
    ASSERT_NE(view, nullptr);
    Listen(view);
    ASSERT_TRUE(WaitWithEvents([&] { return seen_->Count("ready") > 0; }));
    const std::string cameras = Ask("cameraList:");
    EXPECT_EQ(cameras.rfind(R"([{"deviceId":"test:camera","name":"Test camera"})", 0), 0u)
        << cameras;
    EXPECT_EQ(Ask(TestDevice("start", 40, 60, 280, 210)), "");
    EXPECT_EQ(TestWindows(), 1);
    // Below the home page's title bar.
    EXPECT_TRUE(
        WaitWithEvents([&] { return ShowsTestPicture(GrabScreen(), QRect(40, 102, 280, 210)); }));
    SaveShot(QStringLiteral("device_check_home"));

    view->LoadURL(QString::fromStdString(Url("/lessons")));
    ASSERT_TRUE(WaitWithEvents([&] { return seen_->Count("ready") > 1; }));
    ASSERT_TRUE(WaitWithEvents([&] { return err.Count("ZRAgoraLiveKit::Destroy() 2\n") == 1; }));
    EXPECT_EQ(TestWindows(), 0);
    EXPECT_TRUE(Unanswered("cameraList:"));
}

}  // namespace
