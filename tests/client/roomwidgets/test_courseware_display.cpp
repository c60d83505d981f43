// The courseware display in a real Chromium (offscreen): it holds the classroom page at the size
// it is given, and its page bridge is the one that page talks through.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "bridge/CefJSBridge.h"
#include "bridge/ZRJSBridgeBaseEvent.h"
#include "browser/ZRCefAppHelper.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/LocalHttpServer.h"
#include "view/CefView.h"
#include "widgets/PWCoursewareDisplay.h"

namespace {

using testsupport::LocalHttpServer;
using testsupport::Route;

// Ties the engine's life to the test program's: the base class calls these hooks, and each passes
// its step on to the ZRCefAppHelper singleton.
class BrowserEnvironment : public testsupport::BrowserTestEnvironment {
public:
    BrowserEnvironment() : BrowserTestEnvironment("test_client_courseware", "") {}

protected:
    // A non-zero result from AppConfig is a fatal failure of the set-up.
    void ConfigureEngine() override { ASSERT_EQ(0, ZRCefAppHelper::Instance()->AppConfig()); }
    void Started() override { ZRCefAppHelper::Instance()->Start(); }
    void Stopping() override { ZRCefAppHelper::Instance()->Release(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new BrowserEnvironment);

// What the classroom page says through its bridge.
class SaidEvent : public ZRJSBridgeBaseEvent {
public:
    QString GetName() const override { return QStringLiteral("said"); }
    // Records the request text first and then lets the base class handle the query as usual, so
    // listening does not change what the page gets back.
    QString Handle(const QString& queryId, const QString& request, const QString& data) override {
        texts.push_back(request.toStdString());
        return ZRJSBridgeBaseEvent::Handle(queryId, request, data);
    }
    // Kept in order of arrival; the test reads the first entry.
    std::vector<std::string> texts;
};

// On load the page announces itself and then reports its inner size. The part before the colon
// matches SaidEvent's name, and the handler receives the rest, such as "800x560".
const char kPage[] = R"(<!DOCTYPE html><html><head><script>
window.addEventListener('load', function () {
  cefQuery({request: 'LISTEN_READY'});
  cefQuery({request: 'said:' + innerWidth + 'x' + innerHeight});
});
</script></head><body style="margin:0;background:#3b82ff">courseware</body></html>)";

TEST(CoursewareDisplay, HoldsThePageAtItsSizeAndGivesItsBridge) {
    std::unique_ptr<LocalHttpServer> server = LocalHttpServer::Start();
    ASSERT_TRUE(server);
    Route page;
    page.body = kPage;
    page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    ASSERT_TRUE(server->SetRoute("/classroom.html", page));

    QWidget window;
    window.resize(1000, 700);
    const QString url = QString::fromStdString(server->baseUrl()) + "/classroom.html";
    auto* display = new PWCoursewareDisplay(url, QSize(800, 560), &window);
    display->move(10, 40);
    CefView* view = display->GetCefView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parentWidget(), display);
    auto said = std::make_shared<SaidEvent>();
    std::shared_ptr<CefJSBridge> bridge = display->GetPageBridge();
    ASSERT_TRUE(bridge);
    // Both accessors must give the same object, or an event registered through the display would
    // never hear the page.
    EXPECT_EQ(bridge, view->GetBridge());
    // Registered before the window is shown and before the test waits on events, so the page's
    // single message at load finds its handler.
    bridge->RegisterEvent(said);
    window.show();

    // The fixed size holds whatever the window does.
    EXPECT_EQ(display->size(), QSize(800, 560));
    // Growing the window must not stretch the display; equal minimum and maximum sizes are what
    // pin it.
    window.resize(1200, 900);
    EXPECT_EQ(display->minimumSize(), QSize(800, 560));
    EXPECT_EQ(display->maximumSize(), QSize(800, 560));

    ASSERT_TRUE(testsupport::WaitWithEvents([&] { return !said->texts.empty(); }));
    EXPECT_EQ(said->texts[0], "800x560");                // the page fills the display
    EXPECT_EQ(view->geometry(), QRect(0, 0, 800, 560));  // the layout fills the display
}

}  // namespace
