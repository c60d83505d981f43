// The browser host view in a real Chromium (offscreen) through the browser library: a main
// window holds the view, whose page reports back through "seen:" queries on the view's bridge.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/CefJSBridge.h"
#include "bridge/ZRJSBridgeBaseEvent.h"
#include "browser/ZRCefAppHelper.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/OutputCapture.h"
#include "view/CefView.h"

namespace {

using testsupport::LocalHttpServer;
using testsupport::OutputCapture;
using testsupport::Route;

bool WaitFor(const std::function<bool()>& condition) {
    return testsupport::WaitWithEvents(condition);
}

// "seen:<text>": what the page reports back.
class SeenEvent : public ZRJSBridgeBaseEvent {
public:
    QString GetName() const override { return QStringLiteral("seen"); }
    QString Handle(const QString& queryId, const QString& request, const QString& data) override {
        texts.push_back(request.toStdString());
        return ZRJSBridgeBaseEvent::Handle(queryId, request, data);
    }
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const auto& t : texts) n += t.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::string First(const std::string& prefix) const {
        for (const auto& t : texts) {
            if (t.rfind(prefix, 0) == 0) return t;
        }
        return std::string();
    }
    std::vector<std::string> texts;
};

class BrowserEnvironment : public testsupport::BrowserTestEnvironment {
public:
    BrowserEnvironment() : BrowserTestEnvironment("test_client_view", "version=1.2.3\n") {}

protected:
    void ConfigureEngine() override { ASSERT_EQ(0, ZRCefAppHelper::Instance()->AppConfig()); }
    void Started() override { ZRCefAppHelper::Instance()->Start(); }
    void Stopping() override { ZRCefAppHelper::Instance()->Release(); }
};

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

Route PageRoute() {
    Route route;
    route.body = kPage;
    route.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return route;
}

class CefViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = LocalHttpServer::Start();
        ASSERT_TRUE(server_);
        for (const char* path : {"/one.html", "/two.html", "/room.html"})
            server_->SetRoute(path, PageRoute());
        window_ = std::make_unique<QMainWindow>();
        window_->resize(800, 600);
        view_ = new CefView(Url("/one.html"), QRect(0, 0, 800, 600), window_.get());
        window_->setCentralWidget(view_);
        window_->show();
        seen_ = std::make_shared<SeenEvent>();
        view_->GetBridge()->RegisterEvent(seen_);
        ASSERT_TRUE(WaitReady("/one.html", 1));
    }
    void TearDown() override { window_.reset(); }

    QString Url(const char* path) const {
        return QString::fromStdString(server_->baseUrl()) + QLatin1String(path);
    }
    bool WaitReady(const std::string& path, int count) {
        return WaitFor([&] { return seen_->Count("ready:" + path) >= count; }) &&
               WaitFor([&] { return !view_->GetBridge()->GetListenId().empty(); });
    }
    // Runs a script in the page (message 15).
    void Run(const std::string& script) {
        std::string quoted = "'";
        for (char c : script) {
            if (c == '\'' || c == '\\') quoted += '\\';
            quoted += c;
        }
        view_->GetBridge()->CallPageFunction("run", quoted + "'");
    }
    QWidget* CurrentPage() const { return view_->findChild<QStackedWidget*>()->currentWidget(); }

    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<QMainWindow> window_;
    CefView* view_ = nullptr;
    std::shared_ptr<SeenEvent> seen_;
};

TEST_F(CefViewTest, ShowsTheBrowserPageAndLogsEachLoadEnd) {
    OutputCapture err(OutputCapture::Stream::Stderr);
    ASSERT_GT(view_->GetBrowserId(), 0);
    EXPECT_EQ(view_->GetBridge()->GetBrowserId(), view_->GetBrowserId());
    EXPECT_EQ(CurrentPage()->objectName(), QStringLiteral("CefWindowContainer"));
    view_->LoadURL(Url("/two.html"));
    ASSERT_TRUE(WaitReady("/two.html", 1));
    const std::string line = " load end url  " + Url("/two.html").toStdString() + "\n";
    EXPECT_TRUE(err.WaitFor(line)) << err.Text();
}

}  // namespace
