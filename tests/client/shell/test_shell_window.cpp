// The client's windows in a real Chromium (offscreen) through the browser library: the
// classroom widget, and the main window switching between the home page and the classroom.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <functional>
#include <memory>
#include <string>

#include "ShellPages.h"
#include "browser/ZRCefAppHelper.h"
#include "shell/PWNativeRoomWidget.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/OutputCapture.h"
#include "view/CefView.h"

namespace {

using testsupport::LocalHttpServer;
using testsupport::OutputCapture;
using testsupport::PlainPage;
using testsupport::WaitWithEvents;

class ShellBrowserEnvironment : public testsupport::BrowserTestEnvironment {
public:
    ShellBrowserEnvironment()
        : BrowserTestEnvironment("test_client_shell_window", "update.updater_path=/nonexistent\n") {
    }

protected:
    void ConfigureEngine() override { ASSERT_EQ(0, ZRCefAppHelper::Instance()->AppConfig()); }
    void Started() override {
        QApplication::setQuitOnLastWindowClosed(false);
        ZRCefAppHelper::Instance()->Start();
    }
    void Stopping() override { ZRCefAppHelper::Instance()->Release(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ShellBrowserEnvironment);

class ShellWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = LocalHttpServer::Start();
        ASSERT_TRUE(server_);
        for (const char* path : {"/home", "/classroom.html"})
            server_->SetRoute(path, PlainPage(path));
    }
    std::string Url(const char* path) const { return server_->baseUrl() + path; }
    static std::string LoadEnd(const std::string& url) { return " load end url  " + url + "\n"; }

    std::unique_ptr<LocalHttpServer> server_;
};

TEST_F(ShellWindowTest, ClassroomWidgetShowsItsPageAndReportsItsButtons) {
    OutputCapture err(OutputCapture::Stream::Stderr);
    QMainWindow window;
    window.resize(1000, 700);
    const std::string url = Url("/classroom.html");
    auto* room = new PWNativeRoomWidget(QString::fromStdString(url), &window);
    window.setCentralWidget(room);
    window.show();
    EXPECT_EQ(err.Count("native room open \"" + url + "\"\n"), 1);
    EXPECT_TRUE(WaitWithEvents([&] { return err.Count(LoadEnd(url)) > 0; }));
    EXPECT_EQ(room->url(), QString::fromStdString(url));
    EXPECT_GT(room->view()->GetBrowserId(), 0);

    QSignalSpy minimised(room, &PWNativeRoomWidget::nativeRoomMin);
    QSignalSpy left(room, &PWNativeRoomWidget::activeExit);
    room->minButton()->click();
    EXPECT_EQ(minimised.count(), 1);
    EXPECT_EQ(left.count(), 0);
    room->leaveButton()->click();
    EXPECT_EQ(left.count(), 1);
    EXPECT_EQ(minimised.count(), 1);

    EXPECT_EQ(err.Count("native room closed"), 0);
    delete room;
    EXPECT_EQ(err.Count("native room closed\n"), 1);
}

}  // namespace
