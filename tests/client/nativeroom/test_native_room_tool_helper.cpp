// The tool helper with the real status pop-up: status values posted from other threads land on
// the GUI thread as label texts, colours and the pop-up's level signal; line switching reads the
// browser library's settings.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <memory>
#include <thread>
#include <vector>

#include "liveroom/ZRNativeRoomToolHelper.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/Environment.h"
#include "testsupport/TempDir.h"
#include "widgets/PWNetStatusWidget.h"

namespace {

// These tests drive the shared tool helper against a real status pop-up and read the results from
// the pop-up's labels and its level signal. The Imp methods are called directly where only the
// outcome matters, while the methods without that suffix are called from a second thread to show
// that they post their work to the GUI thread. The helper outlives each test, so the fixture lends
// it a pop-up and takes it back. The last test uses no pop-up and switches lines from temporary
// settings files.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(
    new testsupport::BrowserTestEnvironment("test_native_room_tool_helper", ""));

// Network levels of 4 and up are good, 3 is fair, and 0 to 2 are poor. CPU usage is good below 75,
// fair from 75 to 84 and poor from 85.
const char* const kGood = "rgba(27,162,97,1)";
const char* const kFair = "rgba(245,160,58,1)";
const char* const kPoor = "rgba(255,65,60,1)";

class ToolHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        popup_ = std::make_unique<PWNetStatusWidget>();
        // The helper gets a plain pointer; popup_ keeps the ownership.
        helper_->m_netStatus = popup_.get();
    }
    // Detached before popup_ is destroyed with the fixture, or the shared helper would keep a
    // dangling pointer into the next test.
    void TearDown() override { helper_->m_netStatus = nullptr; }

    // Finds a label by its object name; the result is null if the name doesn't exist, and callers
    // dereference it unchecked.
    QLabel* Label(const char* name) const {
        return popup_->findChild<QLabel*>(QLatin1String(name));
    }
    // Builds the exact text to compare, for example "#labelUsage{color:rgba(27,162,97,1);}".
    QString Style(const char* name, const char* colour) const {
        return QStringLiteral("#%1{color:%2;}").arg(QLatin1String(name), QLatin1String(colour));
    }

    ZRNativeRoomToolHelper* helper_ = ZRNativeRoomToolHelper::Instance();
    std::unique_ptr<PWNetStatusWidget> popup_;
};

TEST_F(ToolHelperTest, NetworkLevelsNameTheStatusAndAlwaysSignal) {
    struct Case {
        int level;
        const char* text;
        const char* colour;
    };
    // A negative level keeps the previous text and colour.
    const std::vector<Case> cases = {{6, "优", kGood}, {4, "优", kGood}, {3, "一般", kFair},
                                     {2, "差", kPoor}, {0, "差", kPoor}, {5, "优", kGood},
                                     {-1, "优", kGood}};
    QSignalSpy levels(popup_.get(), &PWNetStatusWidget::netStatusChanged);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        helper_->NotifyNetStatusImp(c.level);
        EXPECT_EQ(QString::fromUtf8(c.text), Label("labelStatus")->text());
        EXPECT_EQ(Style("labelStatus", c.colour), Label("labelStatus")->styleSheet());
    }
    // One signal per call, including the -1 that changed no text, and each carries the level as it
    // was passed in.
    ASSERT_EQ(int(cases.size()), levels.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].level, levels[int(i)][0].toInt());
}

TEST_F(ToolHelperTest, CpuUsageIsColouredByThreshold) {
    struct Case {
        int level;
        const char* colour;
    };
    // The values sit on both sides of each threshold: 74 and 75, then 84 and 85.
    const std::vector<Case> cases = {{0, kGood},  {74, kGood}, {75, kFair},
                                     {84, kFair}, {85, kPoor}, {100, kPoor}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        helper_->NotifyCpuUsageImp(c.level);
        EXPECT_EQ(QString::number(c.level) + "%", Label("labelUsage")->text());
        EXPECT_EQ(Style("labelUsage", c.colour), Label("labelUsage")->styleSheet());
    }
}

TEST_F(ToolHelperTest, NotificationsFromOtherThreadsArriveOnTheGuiThread) {
    QSignalSpy levels(popup_.get(), &PWNetStatusWidget::netStatusChanged);
    std::thread sdk([this] {
        helper_->NotifyCpuUsage(90);
        helper_->NotifyDelay(820);
        helper_->NotifyLostRate(12);
        // Sent last, so that its signal, which the wait below looks for, comes after the three
        // label updates posted before it.
        helper_->NotifyNetStatus(3);
    });
    // Joining first means all four calls have returned, so a count of 0 shows they were only
    // queued; the labels change once WaitWithEvents runs the event loop.
    sdk.join();
    // Posted, not run on the caller's thread.
    EXPECT_EQ(0, levels.size());
    ASSERT_TRUE(testsupport::WaitWithEvents([&] { return levels.size() == 1; }));
    EXPECT_EQ("90%", Label("labelUsage")->text());
    EXPECT_EQ("820ms", Label("labelDelay")->text());
    EXPECT_EQ("12%", Label("labelLoss")->text());
    EXPECT_EQ(QStringLiteral("一般"), Label("labelStatus")->text());
}

TEST_F(ToolHelperTest, WithoutPopupNothingIsWritten) {
    // Known values are written first, so that any write after the pop-up is detached would show up
    // as a change.
    helper_->NotifyNetStatusImp(5);
    helper_->NotifyCpuUsageImp(10);
    helper_->m_netStatus = nullptr;
    QSignalSpy levels(popup_.get(), &PWNetStatusWidget::netStatusChanged);
    helper_->NotifyNetStatusImp(1);
    helper_->NotifyCpuUsageImp(99);
    helper_->NotifyDelayImp(999);
    helper_->NotifyLostRateImp(99);
    EXPECT_EQ(QStringLiteral("优"), Label("labelStatus")->text());
    EXPECT_EQ("10%", Label("labelUsage")->text());
    // Only inequality is checked, as this test never set the delay label.
    EXPECT_NE("999ms", Label("labelDelay")->text());
    EXPECT_EQ(0, levels.size());
    // Without page or facade, the others do nothing either.
    helper_->NotifyOnlineStatusImp(false);
    helper_->ReloadPage();
    helper_->SetVideoMode(2, false);
    // The request for mode 2 isn't stored either.
    EXPECT_EQ(0, helper_->GetVideoMode());
}

TEST(ToolHelperLines, SwitchesOnlyToASetDifferentLine) {
    ZRNativeRoomToolHelper* helper = ZRNativeRoomToolHelper::Instance();
    testsupport::TempDir dir;
    testsupport::ScopedEnv settings("KETU_SETTINGS_FILE",
                                    dir.write("ketu.ini",
                                              "pwroom.line2=http://127.0.0.1:8765\n"
                                              "pwroom.line4=http://127.0.0.4:8765\n"));
    // The helper is shared by the whole program, so the start value 2 holds only as long as no
    // earlier test has switched the line.
    const int line = helper->GetLine();
    const std::string address = helper->GetLineAddress();
    EXPECT_EQ(2, line);  // the start value

    helper->SwitchLine(3);  // no such line
    helper->SwitchLine(1);  // not set
    EXPECT_EQ(line, helper->GetLine());
    EXPECT_EQ(address, helper->GetLineAddress());

    helper->SwitchLine(4);
    EXPECT_EQ(4, helper->GetLine());
    EXPECT_EQ("http://127.0.0.4:8765", helper->GetLineAddress());
    helper->SwitchLine(2);
    EXPECT_EQ(2, helper->GetLine());
    EXPECT_EQ("http://127.0.0.1:8765", helper->GetLineAddress());

    // A line whose address is the current one changes nothing.
    testsupport::ScopedEnv same("KETU_SETTINGS_FILE",
                                dir.write("same.ini", "pwroom.line1=http://127.0.0.1:8765\n"));
    helper->SwitchLine(1);
    EXPECT_EQ(2, helper->GetLine());
}

}  // namespace
