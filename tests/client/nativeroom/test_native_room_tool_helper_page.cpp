// The tool helper with the real classroom page in a real Chromium (offscreen): the reconnect
// tip while the room is offline, and a line switch that loads the classroom from the new line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <memory>
#include <string>

#include "RoomFixture.h"
#include "browser/ZRCefAppHelper.h"
#include "ketu/os/settings.h"
#include "liveroom/PWNativeRoomWidget.h"
#include "liveroom/ZRNativeRoomToolHelper.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"
#include "widgets/MessageTips.h"

namespace {

using testsupport::LocalHttpServer;
using testsupport::WaitWithEvents;

// Built while globals are initialised, before any test runs. GoogleTest takes ownership of the
// environment, so the raw new needs no matching delete.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(
    new roomtest::BrowserLibraryEnvironment("test_native_room_tool_helper_page"));

class ToolHelperWithPage : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto* server : {&line2_, &line4_}) {
            *server = LocalHttpServer::Start();
            ASSERT_TRUE(*server);
            testsupport::Route page;
            page.body = "<!DOCTYPE html><html><body>classroom</body></html>";
            page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            ASSERT_TRUE((*server)->SetRoute("/classroom", page));
        }
        const std::string inherited = testsupport::ReadFileBytes(ketu::os::SettingsFilePath());
        settings_ = std::make_unique<testsupport::ScopedEnv>(
            "KETU_SETTINGS_FILE",
            dir_.write("ketu.ini", "pwroom.line4=" + line4_->baseUrl() + "\n" + inherited));
        window_ = std::make_unique<QMainWindow>();
        window_->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        // The window is the parent and owns the page; room_ is only a view of it and dangles once
        // the window is gone.
        room_ = new PWNativeRoomWidget(
            QString::fromStdString(line2_->baseUrl() + "/classroom?classroom_id=77"),
            window_.get());
        window_->setCentralWidget(room_);
        window_->show();
    }
    void TearDown() override {
        // The page is destroyed with the window while the settings override still holds. The
        // servers are members, so they outlive both.
        window_.reset();
        settings_.reset();
    }

    testsupport::TempDir dir_;
    std::unique_ptr<LocalHttpServer> line2_, line4_;
    std::unique_ptr<testsupport::ScopedEnv> settings_;
    std::unique_ptr<QMainWindow> window_;
    PWNativeRoomWidget* room_ = nullptr;
    ZRNativeRoomToolHelper* helper_ = ZRNativeRoomToolHelper::Instance();
};

TEST_F(ToolHelperWithPage, OfflineShowsOneReconnectTipOnlineTakesItAway) {
    // SetUp never hands the page to the helper, so this proves that creating the widget is enough
    // to connect the two.
    ASSERT_EQ(room_, helper_->m_page);
    ASSERT_EQ(nullptr, room_->GetReconnectTip());
    helper_->NotifyOnlineStatus(false);
    ASSERT_TRUE(WaitWithEvents([&] { return room_->GetReconnectTip() != nullptr; }));
    // A QPointer turns null when its object is deleted, so the later isNull check tells a deleted
    // tip from one that is merely hidden.
    QPointer<MessageTips> tip = room_->GetReconnectTip();
    EXPECT_EQ(room_, tip->parentWidget());
    EXPECT_EQ(QPoint(0, 98), tip->pos());
    EXPECT_TRUE(tip->isVisible());

    helper_->NotifyOnlineStatusImp(false);  // still offline: the same tip
    EXPECT_EQ(tip.data(), room_->GetReconnectTip());

    helper_->NotifyOnlineStatusImp(true);
    EXPECT_EQ(nullptr, room_->GetReconnectTip());
    EXPECT_TRUE(tip.isNull());
    helper_->NotifyOnlineStatusImp(true);  // nothing left to take away
    EXPECT_EQ(nullptr, room_->GetReconnectTip());
}

TEST_F(ToolHelperWithPage, LineSwitchLoadsTheClassroomFromTheNewLine) {
    // The classroom has come from line 2 first.
    ASSERT_TRUE(WaitWithEvents([&] { return !line2_->Requests().empty(); }));
    ASSERT_TRUE(line4_->Requests().empty());
    helper_->SwitchLine(4);
    EXPECT_EQ(4, helper_->GetLine());
    EXPECT_EQ(line4_->baseUrl(), helper_->GetLineAddress());
    ASSERT_TRUE(WaitWithEvents([&] { return !line4_->Requests().empty(); }));
    const std::string path = line4_->Requests().front().path;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test: parameters added after classroom_id=77 are accepted.
    EXPECT_EQ(0u, path.rfind("/classroom?classroom_id=77", 0)) << path;
}

}  // namespace
