// The client's windows in a real Chromium (offscreen) through the browser library: the
// classroom widget, and the main window switching between the home page and the classroom.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "ShellPages.h"
#include "bridge/ZRJSEvents.h"
#include "browser/ZRCefAppHelper.h"
#include "home/PWHomeWidget.h"
#include "liveroom/PWNativeRoomWidget.h"
#include "shell/MainWindowGeometry.h"
#include "shell/PWZRMainWindow.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/OutputCapture.h"
#include "update/CUpdateWndManager.h"
#include "update/DialogUpdating.h"
#include "view/CefView.h"
#include "view/RestartFlags.h"
#include "widgets/FramelessKit.h"
#include "widgets/PWRoomTitleBar.h"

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
        for (const char* path : {"/home", "/other", "/classroom.html"})
            server_->SetRoute(path, PlainPage(path));
    }
    std::string Url(const char* path) const { return server_->baseUrl() + path; }
    // The classroom page appends its board position to the query.
    static constexpr const char* kRoomPage = "/classroom.html?classroom_id=7";
    static QPushButton* RoomButton(PWNativeRoomWidget* room, const char* name) {
        auto* button = room->GetTitleBar()->findChild<QPushButton*>(QString::fromLatin1(name));
        EXPECT_NE(button, nullptr) << name;
        return button;
    }
    // The page's own "returnToList".
    static void LeaveByPage(PWNativeRoomWidget* room) {
        ZRJSBackEvent back(room);
        room->OnJSEvent(&back);
    }
    static std::string LoadEnd(const std::string& url) { return " load end url  " + url + "\n"; }

    std::unique_ptr<LocalHttpServer> server_;
};

TEST_F(ShellWindowTest, ClassroomWidgetShowsItsPageAndReportsItsButtons) {
    OutputCapture err(OutputCapture::Stream::Stderr);
    QMainWindow window;
    window.resize(1000, 700);
    const std::string url = Url(kRoomPage);
    auto* room = new PWNativeRoomWidget(QString::fromStdString(url), &window);
    window.setCentralWidget(room);
    window.show();
    EXPECT_EQ(err.Count("native room open \"" + url + "\"\n"), 1);
    const QString pageUrl = room->GetPageUrl();
    EXPECT_TRUE(pageUrl.startsWith(QString::fromStdString(url) + "&board_top="))
        << pageUrl.toStdString();
    EXPECT_TRUE(WaitWithEvents([&] { return err.Count(LoadEnd(pageUrl.toStdString())) > 0; }));
    EXPECT_GT(room->GetClassroomView()->GetBrowserId(), 0);

    QSignalSpy minimised(room, &PWNativeRoomWidget::nativeRoomMin);
    QSignalSpy left(room, &PWNativeRoomWidget::activeExit);
    RoomButton(room, "minButton")->click();
    EXPECT_EQ(minimised.count(), 1);
    EXPECT_EQ(left.count(), 0);
    LeaveByPage(room);
    EXPECT_EQ(left.count(), 1);
    EXPECT_EQ(minimised.count(), 1);

    EXPECT_EQ(err.Count("native room closed"), 0);
    delete room;
    EXPECT_EQ(err.Count("native room closed\n"), 1);
}

// The main window as start-up makes it: its form, flags and minimum size, the home page with
// the start URL, and the update manager once the event loop has run.
TEST_F(ShellWindowTest, MainWindowStartsOnTheHomePage) {
    OutputCapture err(OutputCapture::Stream::Stderr);
    PWZRMainWindow window(QString::fromStdString(Url("/home")));
    EXPECT_EQ(window.objectName(), QStringLiteral("PWZRMainWindow"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("KetuLumaro"));
    EXPECT_FALSE(window.windowIcon().isNull());
    const Qt::WindowFlags flags = window.windowFlags();
    for (Qt::WindowType flag : {Qt::Window, Qt::FramelessWindowHint, Qt::WindowSystemMenuHint,
                                Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint}) {
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    }
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window.minimumSize(),
              shell::MinimumWindowSize(available.size(), GetScaleFactor(&window)));
    ASSERT_NE(window.homeWidget(), nullptr);
    EXPECT_EQ(window.centralWidget(), window.homeWidget());
    EXPECT_EQ(window.nativeRoomWidget(), nullptr);
    EXPECT_EQ(window.updateManager(), nullptr);
    window.showMaximized();
    EXPECT_TRUE(WaitWithEvents([&] { return err.Count(LoadEnd(Url("/home"))) > 0; }));
    EXPECT_TRUE(WaitWithEvents([&] { return window.updateManager() != nullptr; }));
}

// Home page -> classroom -> home page, by the classroom's leave button and by closing the
// window, whose second close on the home page ends it.
TEST_F(ShellWindowTest, MainWindowSwitchesBetweenHomePageAndClassroom) {
    OutputCapture err(OutputCapture::Stream::Stderr);
    PWZRMainWindow window(QString::fromStdString(Url("/home")));
    window.showMaximized();
    ASSERT_TRUE(WaitWithEvents([&] { return err.Count(LoadEnd(Url("/home"))) > 0; }));
    // The student moves on to another page before entering: the next home page opens there.
    window.homeWidget()->findChild<CefView*>()->LoadURL(QString::fromStdString(Url("/other")));
    ASSERT_TRUE(WaitWithEvents([&] { return err.Count(LoadEnd(Url("/other"))) == 1; }));
    ASSERT_EQ(window.homeWidget()->GetCurrentUrl(), QString::fromStdString(Url("/other")));

    const QString room = QString::fromStdString(Url(kRoomPage));
    // Both come from the event loop, as a click and the window system's close request do.
    struct Leave {
        const char* name;
        std::function<void(PWZRMainWindow&)> leave;
    } const leaves[] = {
        {"page leaves", [](PWZRMainWindow& w) { LeaveByPage(w.nativeRoomWidget()); }},
        {"window close", [](PWZRMainWindow& w) { EXPECT_FALSE(w.close()); }},
    };
    int entries = 0;
    for (const Leave& l : leaves) {
        ++entries;
        QPointer<PWHomeWidget> home = window.homeWidget();
        ASSERT_TRUE(home) << l.name;
        emit home->enterRoom(room);  // queued, as the home page's entry is
        EXPECT_EQ(window.nativeRoomWidget(), nullptr) << l.name;
        ASSERT_TRUE(WaitWithEvents([&] { return window.nativeRoomWidget() != nullptr; })) << l.name;
        EXPECT_EQ(window.centralWidget(), window.nativeRoomWidget()) << l.name;
        EXPECT_EQ(window.homeWidget(), nullptr) << l.name;
        EXPECT_EQ(window.startUrl(), QString::fromStdString(Url("/other"))) << l.name;
        EXPECT_TRUE(WaitWithEvents([&] { return home.isNull(); })) << l.name;
        EXPECT_TRUE(WaitWithEvents([&] {
            return err.Count(LoadEnd(window.nativeRoomWidget()->GetPageUrl().toStdString())) ==
                   entries;
        })) << l.name;

        QTimer::singleShot(0, &window, [&] { l.leave(window); });
        ASSERT_TRUE(WaitWithEvents([&] { return window.homeWidget() != nullptr; })) << l.name;
        EXPECT_TRUE(window.isVisible()) << l.name;
        EXPECT_EQ(window.centralWidget(), window.homeWidget()) << l.name;
        EXPECT_EQ(window.nativeRoomWidget(), nullptr) << l.name;
        EXPECT_TRUE(WaitWithEvents([&] { return err.Count("native room closed") == entries; }))
            << l.name;
        // The new home page opens where the student was.
        EXPECT_TRUE(WaitWithEvents([&] {
            return err.Count(LoadEnd(Url("/other"))) == entries + 1;
        })) << l.name;
    }
    // On the home page the close is the window's own.
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
}

TEST_F(ShellWindowTest, ClassroomMinimiseButtonMinimisesTheMainWindow) {
    OutputCapture err(OutputCapture::Stream::Stderr);
    PWZRMainWindow window(QString::fromStdString(Url("/home")));
    window.showMaximized();
    emit window.homeWidget()->enterRoom(QString::fromStdString(Url(kRoomPage)));
    ASSERT_TRUE(WaitWithEvents([&] { return window.nativeRoomWidget() != nullptr; }));
    EXPECT_TRUE(window.isMaximized());
    RoomButton(window.nativeRoomWidget(), "minButton")->click();
    EXPECT_TRUE(window.isMinimized());
}

// The home title bar's "清理缓存": the restart flags ask for a restart with a clean cache and
// the main window closes (the program's end and restart: test_ketulumaro).
TEST_F(ShellWindowTest, ClearCacheClosesTheMainWindowWithTheRestartFlags) {
    OutputCapture err(OutputCapture::Stream::Stderr);
    PWZRMainWindow window(QString::fromStdString(Url("/home")));
    window.showMaximized();
    ASSERT_TRUE(WaitWithEvents([&] { return err.Count(LoadEnd(Url("/home"))) > 0; }));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("clearCacheButton"));
    ASSERT_NE(button, nullptr);
    SetRestartFlags(0);
    QTimer::singleShot(0, button, &QPushButton::click);
    ASSERT_TRUE(WaitWithEvents([&] { return !window.isVisible(); }));
    EXPECT_EQ(GetRestartFlags(), kRestartRequested | kRestartClearCache);
    SetRestartFlags(0);
}

// Dragging the window by a press anywhere it does not handle itself: it follows the mouse while
// 50 pixels stay on the available area, and not beyond.
TEST_F(ShellWindowTest, MainWindowFollowsADragWhileFiftyPixelsStayOnScreen) {
    PWZRMainWindow window(QString::fromStdString(Url("/home")));
    window.showNormal();
    window.move(100, 100);
    ASSERT_TRUE(WaitWithEvents([&] { return window.pos() == QPoint(100, 100); }));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const auto send = [&](QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons) {
        const QPoint local = global - window.pos();
        QMouseEvent event(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&window, &event);
    };
    send(QEvent::MouseButtonPress, {110, 110}, Qt::LeftButton);
    send(QEvent::MouseMove, {310, 260}, Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(300, 250));
    // Past the right edge less than 50 pixels would stay: refused, the window stays.
    const int tooFar = available.right() - shell::kKeptOnScreen + 1;
    send(QEvent::MouseMove, {tooFar + 10, 260}, Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(300, 250));
    // Without the button held nothing moves.
    send(QEvent::MouseMove, {200, 200}, Qt::NoButton);
    EXPECT_EQ(window.pos(), QPoint(300, 250));
}

}  // namespace
