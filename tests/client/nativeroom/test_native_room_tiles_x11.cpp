// The video tiles on an X server (Xvfb) with the real media engine: the own camera's preview, a
// teacher and a classmate from ketu-rtc-peer processes publishing test pictures, the offline,
// camera-closed and limited pictures, the marks and bars. Each state is kept as a screenshot
// under artifacts/nativeroom in the build tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <cstdlib>
#include <memory>
#include <string>

#include "RoomFixture.h"
#include "bridge/ZRJSEvents.h"
#include "liveroom/ZRNRoomContainerWidget.h"
#include "liveroom/ZRNRoomVideoFrameWidget.h"
#include "liveroom/ZRNRoomVideoWidget.h"
#include "liveroom/ZRNRoomWindowNode.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRNativeRoomFacade.h"
#include "liveroom/ZRNativeRoomLayout.h"
#include "liveroom/ZRNativeRoomNode.h"
#include "liveroom/ZRNativeRoomToolHelper.h"
#include "liveroom/ZRUserManager.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"

namespace {

using roomtest::ClassroomJson;
using roomtest::FacadeListener;
using roomtest::RoomFromJson;
using roomtest::SendPageEvent;

// Taller than the page, so that the seats the layout keeps below the page are on the screen too.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1800;

// An X server for the program and the application on it.
class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(server_.Start(
            {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
             std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24"}));
        std::string number;
        ASSERT_TRUE(server_.ReadLine(number, std::chrono::seconds(30)));
        display_ = std::make_unique<testsupport::ScopedEnv>("DISPLAY", ":" + number);
        platform_ = std::make_unique<testsupport::ScopedEnv>("QT_QPA_PLATFORM", "xcb");
        // The live kit's quality reports stay on loopback, where nobody listens.
        process_ = std::make_unique<testsupport::BrowserProcess>(
            "qos.collector_url=http://127.0.0.1:" +
                std::to_string(testsupport::UnusedLoopbackPort()) + "\n",
            testsupport::BrowserProcess::Platform::KeepChosen);
        process_->MakeApplication(argc_, argv_);
    }
    void TearDown() override {
        if (process_) process_->DeleteApplication();
        process_.reset();
        // gtest never deletes its environments: the server would outlive the program.
        server_.Kill();
        server_.Wait(std::chrono::seconds(10));
    }

private:
    testsupport::ChildProcess server_;
    std::unique_ptr<testsupport::ScopedEnv> display_;
    std::unique_ptr<testsupport::ScopedEnv> platform_;
    std::unique_ptr<testsupport::BrowserProcess> process_;
    int argc_ = 1;
    char name_[32] = "test_native_room_tiles_x11";
    char* argv_[2] = {name_, nullptr};
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// A participant publishing a test picture until the test ends.
class Peer {
public:
    Peer(uint32_t uid, const char* role, const char* pattern) {
        ok_ = child_.Start({RTC_PEER_PROGRAM, "--channel", "room-7", "--uid", std::to_string(uid),
                            "--role", role, "--pattern", pattern, "join", "wait=600"});
        std::string line;
        while (ok_ && child_.ReadLine(line, std::chrono::seconds(60))) {
            if (line.rfind("joined", 0) == 0) return;
        }
        ok_ = false;
    }
    bool ok() const { return ok_; }

private:
    testsupport::ChildProcess child_;
    bool ok_ = false;
};

QImage Screen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// How far a screen area is from a picture scaled onto it: mean difference per channel.
double Distance(const QImage& screen, const QRect& area, const QString& picture) {
    const QImage expected =
        QImage(picture).scaled(area.size()).convertToFormat(QImage::Format_RGB32);
    if (expected.isNull()) return 255;
    double sum = 0;
    int count = 0;
    for (int y = 4; y < area.height() - 4; y += 3) {
        for (int x = 4; x < area.width() - 4; x += 3) {
            const QRgb a = screen.pixel(area.left() + x, area.top() + y);
            const QRgb b = expected.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b));
            count += 3;
        }
    }
    return count ? sum / count : 255;
}

// Live video: the test pictures are full of saturated colours no tile picture has.
bool ShowsVideo(const QImage& screen, const QRect& area) {
    int saturated = 0, total = 0;
    for (int y = area.top() + 4; y < area.bottom() - 30; y += 4) {
        for (int x = area.left() + 4; x < area.right() - 4; x += 4) {
            const QColor c(screen.pixel(x, y));
            if (c.hsvSaturation() > 150 && c.value() > 120) ++saturated;
            ++total;
        }
    }
    return total && saturated * 5 > total;
}

// The marks' red discs in an area.
int RedPixels(const QImage& screen, const QRect& area) {
    int red = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c(screen.pixel(x, y));
            red += c.red() > 200 && c.green() < 110 && c.blue() < 110;
        }
    }
    return red;
}

void Keep(const QImage& screen, const char* name) {
    const QString folder = QStringLiteral(NATIVEROOM_ARTIFACTS);
    QDir().mkpath(folder);
    EXPECT_TRUE(screen.save(folder + "/" + name + ".png")) << name;
}

class TilesOnX : public ::testing::Test {
protected:
    void SetUp() override {
        room_ = std::make_unique<roomtest::RoomOnPage<ZRNativeRoomFacade>>(
            QSize(kScreenWidth, kScreenHeight));
        room_->page->setObjectName(QStringLiteral("page"));
        room_->page->setStyleSheet(QStringLiteral("#page{background-color:rgb(236, 240, 245);}"));
        facade_ = room_->facade.get();
        listener_ = room_->listener.get();
    }
    void TearDown() override { room_.reset(); }

    ZRNRoomWindowNode* Tile(uint32_t uid) const { return facade_->FindNode(uid)->GetWindowNode(); }
    QRect Area(uint32_t uid) const { return Tile(uid)->GetFrame()->geometry(); }

    bool WaitFor(const std::function<bool()>& condition) {
        return testsupport::WaitWithEvents(condition, std::chrono::seconds(60));
    }

    std::unique_ptr<roomtest::RoomOnPage<ZRNativeRoomFacade>> room_;
    ZRNativeRoomFacade* facade_ = nullptr;
    FacadeListener* listener_ = nullptr;
};

TEST_F(TilesOnX, LiveOfflineCameraClosedAndLimitedTiles) {
    auto teacher = std::make_unique<Peer>(9, "teacher", "smpte");
    auto classmate = std::make_unique<Peer>(1002, "classmate", "colors");
    ASSERT_TRUE(teacher->ok());
    ASSERT_TRUE(classmate->ok());

    facade_->OnEnterNativeRoom(RoomFromJson(ClassroomJson({1001, 1002, 1003})));
    ASSERT_EQ(4u, facade_->GetNodes().size());
    // The engine tells the kit who is in the channel; their frames appear.
    ASSERT_TRUE(WaitFor(
        [&] { return Tile(9)->GetFrame()->isVisible() && Tile(1002)->GetFrame()->isVisible(); }));
    ZRJSUserOnlineEvent online(listener_);
    SendPageEvent(online, R"([{"uid":9,"online":true},{"uid":1002,"online":true}])");
    // A classmate is seen only on the board.
    ZRJSMoveCameraEvent move(listener_);
    SendPageEvent(move, R"({"uid":1002,"action":"end","x":300,"y":300,"width":443,"height":332})");
    EXPECT_EQ(QRect(300, 300, 443, 332), Area(1002));

    const bool live = WaitFor([&] {
        const QImage screen = Screen();
        return ShowsVideo(screen, Area(9)) && ShowsVideo(screen, Area(1001)) &&
               ShowsVideo(screen, Area(1002));
    });
    QImage screen = Screen();
    Keep(screen, "tiles_live");
    ASSERT_TRUE(live) << "no live video in the teacher's, the own or the classmate's tile";
    // 1003 never joined: its seat shows the offline picture.
    const QRect offline = Tile(1003)->GetContainer()->geometry();
    EXPECT_LT(Distance(screen, offline, ":/Res/student_offline.png"), 12);
    EXPECT_FALSE(ShowsVideo(screen, offline));

    // The own camera closed by the class, the own microphone too.
    ZRJSCameraEvent camera(listener_);
    SendPageEvent(camera, R"([{"uid":1001,"action":"close"}])");
    ZRJSMicrophoneEvent microphone(listener_);
    SendPageEvent(microphone, R"([{"uid":1001,"action":"close"}])");
    ASSERT_TRUE(WaitFor([&] {
        return Distance(Screen(), Area(1001), ":/Res/student_camera_close.png") < 12;
    })) << "the own tile does not show the camera-closed picture";
    screen = Screen();
    Keep(screen, "tiles_camera_closed");
    EXPECT_GT(RedPixels(screen, QRect(Area(1001).topLeft(), QSize(80, 40))), 20);
    EXPECT_TRUE(ShowsVideo(screen, Area(9)));
    // A pop-up over the tile and gone again (as the help form): the tile draws itself again.
    {
        QWidget popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        popup.setStyleSheet(QStringLiteral("background-color:rgb(0, 200, 0);"));
        popup.setAutoFillBackground(true);
        popup.setGeometry(Area(1001).adjusted(10, 10, -10, -10));
        popup.show();
        ASSERT_TRUE(WaitFor([&] {
            return QColor(Screen().pixel(Area(1001).center())) == QColor(0, 200, 0);
        })) << "the pop-up did not show";
        popup.hide();
    }
    ASSERT_TRUE(WaitFor([&] {
        return Distance(Screen(), Area(1001), ":/Res/student_camera_close.png") < 12;
    })) << "the own tile kept what the pop-up left";
    // The full red bar at the own tile's bottom.
    const QRect own = Area(1001);
    const QColor bar(screen.pixel(own.center().x(), own.bottom() - 1));
    EXPECT_GT(bar.red(), 200);
    EXPECT_LT(bar.green(), 120);

    // Minimal video: the classmate's picture is held back, the teacher's stays.
    ZRJDeviceLimitEvent limit(listener_);
    SendPageEvent(limit, R"({"action":"close"})");
    ASSERT_TRUE(WaitFor([&] {
        return Distance(Screen(), Area(1002), ":/Res/student_limit_video.png") < 12;
    })) << "the classmate's tile does not show the limited picture";
    screen = Screen();
    Keep(screen, "tiles_limited");
    EXPECT_TRUE(ShowsVideo(screen, Area(9)));

    // Back to clear video, the camera open again: live pictures everywhere.
    SendPageEvent(limit, R"({"action":"open"})");
    SendPageEvent(camera, R"([{"uid":1001,"action":"open"}])");
    ASSERT_TRUE(WaitFor([&] {
        const QImage now = Screen();
        return ShowsVideo(now, Area(1001)) && ShowsVideo(now, Area(1002));
    }));
    screen = Screen();
    Keep(screen, "tiles_restored");
    // The own microphone is still closed: its mark shows over the video again.
    EXPECT_GT(RedPixels(screen, QRect(Area(1001).topLeft(), QSize(80, 40))), 20);

    // The others leave: the engine finds them gone and their frames go.
    teacher.reset();
    classmate.reset();
    EXPECT_TRUE(WaitFor(
        [&] { return !Tile(9)->GetFrame()->isVisible() && !Tile(1002)->GetFrame()->isVisible(); }));
}

}  // namespace
