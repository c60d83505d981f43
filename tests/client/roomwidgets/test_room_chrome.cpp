// The classroom's title bar and its companions: the class clock, the network status pop-up,
// the settings and line menus and the eye-protection overlay, as a student sees and uses them.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWidgetAction>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "RoomWidgetsTest.h"
#include "testsupport/OutputCapture.h"
#include "testsupport/TempDir.h"
#include "widgets/PWActionWidget.h"
#include "widgets/PWCourseTime.h"
#include "widgets/PWEyeHelpWidget.h"
#include "widgets/PWNetStatusWidget.h"
#include "widgets/PWRoomTitleBar.h"
#include "widgets/PWSettingAction.h"
#include "widgets/PWSettingMenu.h"
#include "widgets/PWSwitchLineMenu.h"

namespace {

using roomtest::App;
using roomtest::Screenshot;
using roomtest::WaitFor;
using testsupport::OutputCapture;

// Finds a descendant by type and object name. A miss is recorded with the name but does not stop
// the test, so a caller that cannot go on with null has to assert the result itself.
template <typename T>
T* Child(const QObject* parent, const char* name) {
    T* child = parent->findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

// ---- pictures ----

TEST(RoomPictures, EveryPictureTheWidgetsNameIsThere) {
    App();
    PWRoomTitleBar bar;  // registers the pictures
    const char* const names[] = {
        "help_icon_normal", "help_icon_hover",  "help_icon_click", "switchline_normal",
        "switchline_hover", "switchline_click", "setting_normal",  "setting_hover",
        "setting_click",    "min_normal",       "min_hover",       "min_click",
        "close_normal",     "close_hover",      "close_click",     "eyehelp_open",
        "eyehelp_close",    "SignalZero",       "SignalOne",       "SignalTwo",
        "SignalThree",      "SignalFour",       "SignalFive",      "clock_icon",
        "arrow_right",      "mic_icon",         "speaker_icon",    "camera_icon",
        "reset_icon",       "mode_icon",        "menu_checked",    "arrow_down",
        "arrow_up",         "checkbox",         "check",           "Card_green",
        "Card_red",         "help_b_card",      "positive_b_card", "cooperative_b_card",
        "creative_b_card",  "honor_b_card",     "left_b_card",     "disturbclass_b_card",
        "disturb_b_card",   "time_b_card",      "nocard_icon",     "left_normal",
        "left_select",      "right_normal",     "right_select",    "slider_background",
        "slider_subpage",   "slider_handle"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QImage image(QStringLiteral(":/Res/%1.png").arg(QLatin1String(name)));
        // A missing picture ends the test at once, while a blank one only records a failure and
        // lets the loop go on. The trace names the picture in both cases.
        ASSERT_FALSE(image.isNull());
        // Drawn, not blank.
        bool painted = false;
        // Stops at the first pixel that is not fully transparent; testing painted in both loop
        // conditions ends the two loops together.
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(painted);
    }
}

// ---- class clock ----

TEST(CourseTime, FormatsElapsedSecondsAsHoursPastADay) {
    struct Case {
        int64_t elapsed;
        const char* text;
    };
    // The values sit on both sides of each carry. 11101 is 3 * 3600 + 5 * 60 + 1, giving 03:05:01.
    // Hours do not wrap at a day, so 90000 reads 25:00:00, and 359999 is the last value that fits
    // two hour digits.
    const Case cases[] = {
        {0, "00:00:00"},     {1, "00:00:01"},     {59, "00:00:59"},     {60, "00:01:00"},
        {3599, "00:59:59"},  {3600, "01:00:00"},  {11101, "03:05:01"},  {86399, "23:59:59"},
        {86400, "24:00:00"}, {90000, "25:00:00"}, {359999, "99:59:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        EXPECT_EQ(PWCourseTime::FormatElapsed(c.elapsed).toStdString(), c.text);
    }
}

// The clock's timers are told apart by interval alone: 1000 ms is the tick, anything else the
// countdown to a start ahead. Returns null when no timer matches.
QTimer* TimerWithInterval(const PWCourseTime& clock, bool tick) {
    for (QTimer* timer : clock.findChildren<QTimer*>()) {
        if ((timer->interval() == 1000) == tick) return timer;
    }
    return nullptr;
}

TEST(CourseTime, CountsOnFromAStartInThePast) {
    App();
    struct Case {
        int64_t secondsAgo;
        const char* afterOneTick;
    };
    // The expected text is one second past the given age. 3 * 3600 + 5 * 60 is 11100, so the first
    // tick shows 11101, or 03:05:01. 25 * 3600 - 1 crosses into 25:00:00 with that same tick.
    const Case cases[] = {
        {3 * 3600 + 5 * 60, "03:05:01"},
        {25 * 3600 - 1, "25:00:00"},
        {0, "00:00:01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        PWCourseTime clock;
        auto* label = Child<QLabel>(&clock, "timeLabel");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("00:00:00"));
        clock.Start(QDateTime::currentMSecsSinceEpoch() - c.secondsAgo * 1000);
        // The label keeps its zeros until the first tick, so the first change seen is exactly one
        // tick after Start.
        ASSERT_TRUE(WaitFor([&] { return label->text() != QStringLiteral("00:00:00"); }));
        EXPECT_EQ(label->text().toStdString(), c.afterOneTick);
    }
}

TEST(CourseTime, StopsAtTheLastSecondItCanShow) {
    App();
    PWCourseTime clock;
    auto* label = Child<QLabel>(&clock, "timeLabel");
    ASSERT_NE(label, nullptr);
    // Started 359998 seconds ago, so the first tick reaches 359999, the last time the label can
    // show.
    clock.Start(QDateTime::currentMSecsSinceEpoch() - 359998LL * 1000);
    ASSERT_TRUE(WaitFor([&] { return label->text() == QStringLiteral("99:59:59"); }));
    QTimer* tick = TimerWithInterval(clock, true);
    ASSERT_NE(tick, nullptr);
    clock.onUpdateTime();  // the tick after the last second
    // One more second would make 360000, a hundred hours. The clock has to stop its timer there
    // and leave the text alone.
    EXPECT_FALSE(tick->isActive());
    EXPECT_EQ(label->text(), QStringLiteral("99:59:59"));
}

TEST(CourseTime, WaitsAtZeroForAStartAhead) {
    App();
    PWCourseTime clock;
    auto* label = Child<QLabel>(&clock, "timeLabel");
    ASSERT_NE(label, nullptr);
    clock.Start(QDateTime::currentMSecsSinceEpoch() + 90 * 1000);
    QTimer* countdown = TimerWithInterval(clock, false);
    QTimer* tick = TimerWithInterval(clock, true);
    ASSERT_NE(countdown, nullptr);
    ASSERT_NE(tick, nullptr);
    EXPECT_TRUE(countdown->isActive());
    // The countdown is worked out from the current time inside Start, a moment after the test took
    // its own. The two-second margin absorbs that delay, and the upper bound is the full 90
    // seconds.
    EXPECT_GT(countdown->interval(), 88 * 1000);
    EXPECT_LE(countdown->interval(), 90 * 1000);
    EXPECT_FALSE(tick->isActive());
    EXPECT_EQ(label->text(), QStringLiteral("00:00:00"));

    // The class begins: the countdown's firing starts the clock from zero.
    countdown->start(1);
    // Shortening the countdown to 1 ms stands in for the 90-second wait; the tick timer becoming
    // active shows that the class has begun.
    ASSERT_TRUE(WaitFor([&] { return tick->isActive(); }));
    // Keeps the shortened timer from firing again while the label is awaited.
    countdown->stop();
    ASSERT_TRUE(WaitFor([&] { return label->text() != QStringLiteral("00:00:00"); }));
    EXPECT_EQ(label->text(), QStringLiteral("00:00:01"));
}

// ---- network status pop-up ----

TEST(NetStatus, DelayAndLossTakeTheColourOfTheirThreshold) {
    App();
    const QColor good(27, 162, 97), fair(245, 160, 58), poor(255, 65, 60);
    struct Case {
        int value;
        QColor colour;
    };
    // Values on either side of each limit: up to 400 ms is good, 401 to 700 fair, and from 701
    // poor.
    const Case delays[] = {{0, good},   {400, good}, {401, fair},
                           {700, fair}, {701, poor}, {5000, poor}};
    // Loss changes colour after 10 and after 20 percent, with both limits still belonging to the
    // better band.
    const Case losses[] = {{0, good}, {10, good}, {11, fair}, {20, fair}, {21, poor}, {100, poor}};
    PWNetStatusWidget popup;
    popup.show();
    auto* delay = Child<QLabel>(&popup, "labelDelay");
    auto* loss = Child<QLabel>(&popup, "labelLoss");
    ASSERT_TRUE(delay && loss);
    auto shownColour = [](QLabel* label) {
        // A style sheet's colour reaches the palette only when the widget is polished, so without
        // this the previous colour could be read.
        label->ensurePolished();
        return label->palette().color(label->foregroundRole());
    };
    for (const Case& c : delays) {
        SCOPED_TRACE(c.value);
        popup.SetDelay(c.value);
        EXPECT_EQ(delay->text(), QString::number(c.value) + QStringLiteral("ms"));
        EXPECT_EQ(shownColour(delay), c.colour);
    }
    for (const Case& c : losses) {
        SCOPED_TRACE(c.value);
        popup.SetLossRate(c.value);
        EXPECT_EQ(loss->text(), QString::number(c.value) + QStringLiteral("%"));
        EXPECT_EQ(shownColour(loss), c.colour);
    }
    // The captions stay as they were.
    EXPECT_EQ(Child<QLabel>(&popup, "label_7")->text(), Utf8("网络延迟："));
    // Only for the picture: 520 ms falls in the fair band and 3 percent in the good one.
    popup.SetDelay(520);
    popup.SetLossRate(3);
    Child<QLabel>(&popup, "labelStatus")->setText(Utf8("一般"));
    Child<QLabel>(&popup, "labelUsage")->setText(QStringLiteral("35%"));
    Screenshot(&popup, QStringLiteral("net_status"));
}

// ---- title bar ----

class TitleBar : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // Over the dark classroom page, as the student sees it.
        page.setObjectName(QStringLiteral("page"));
        page.setStyleSheet(QStringLiteral("#page{background:rgba(19,22,26,1);}"));
        // As wide and high as the bar itself, so a screenshot of the page holds the bar and its
        // dark background and nothing else.
        page.resize(827, 40);
        bar = std::make_unique<PWRoomTitleBar>(&page);
        bar->setGeometry(0, 0, 827, 40);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    }
    // Must stay the first member: members are initialised in order of declaration, and the QWidget
    // below cannot be constructed before the application exists.
    QApplication& app = App();
    QWidget page;
    // The page is the bar's Qt parent as well. Declared after the page, the bar is deleted first
    // and takes itself off the parent's list, so it is not deleted twice.
    std::unique_ptr<PWRoomTitleBar> bar;
};

TEST_F(TitleBar, ButtonsEmitTheirSignals) {
    struct Case {
        const char* button;
        const char* signal;
    };
    const Case cases[] = {
        {"closeButton", SIGNAL(sigClose())},
        {"minButton", SIGNAL(sigMin())},
        {"helpButton", SIGNAL(sigHelp())},
        {"queryWorkOrderStatus", SIGNAL(sigGetWorkOrderStatus())},
    };
    // The progress button stays hidden until this call, and the loop asserts that each button is
    // visible before clicking it.
    bar->onShowQueryWorkOrderButton();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Fresh spies on all four signals for each button, so a click has to raise its own signal
        // once and none of the others.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const Case& other : cases)
            spies.push_back(std::make_unique<QSignalSpy>(bar.get(), other.signal));
        auto* button = Child<QPushButton>(bar.get(), c.button);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        // Compares addresses, which works because c is a reference into cases; only the clicked
        // button's own entry expects 1.
        for (size_t i = 0; i < spies.size(); ++i)
            EXPECT_EQ(spies[i]->count(), &cases[i] == &c ? 1 : 0) << cases[i].button;
    }
}

TEST_F(TitleBar, EyeProtectionToggleReportsItsStateAndIsSetSilently) {
    QSignalSpy shown(bar.get(), &PWRoomTitleBar::sigShowEyeHelp);
    auto* eye = Child<QPushButton>(bar.get(), "eyehelpMode");
    ASSERT_NE(eye, nullptr);
    EXPECT_FALSE(eye->isChecked());
    QTest::mouseClick(eye, Qt::LeftButton);
    QTest::mouseClick(eye, Qt::LeftButton);
    // The two clicks report true and then false, each being the state after the click.
    ASSERT_EQ(shown.count(), 2);
    EXPECT_TRUE(shown[0][0].toBool());
    EXPECT_FALSE(shown[1][0].toBool());
    bar->SetEyeHelpChecked(true);
    EXPECT_TRUE(eye->isChecked());
    // Still 2: setting the state from code moves the button without sending the signal that a
    // click sends.
    EXPECT_EQ(shown.count(), 2);
}

TEST_F(TitleBar, EnteringAButtonShowsItsToolTip) {
    struct Case {
        const char* button;
        bool eyeChecked;
        const char* tip;
    };
    const Case cases[] = {
        {"helpButton", false, "帮助"},           {"settingButton", false, "设置"},
        {"minButton", false, "最小化"},          {"closeButton", false, "退出教室"},
        {"switchLineButton", false, "切换线路"}, {"eyehelpMode", false, "开启护眼模式"},
        {"eyehelpMode", true, "关闭护眼模式"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tip);
        // Hidden and waited for before each case, because a tip left from the previous button
        // would satisfy the wait for the new one.
        QToolTip::hideText();
        ASSERT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }));
        // Only the eye button's tip depends on this. Unchecked it offers to turn the mode on,
        // checked to turn it off.
        bar->SetEyeHelpChecked(c.eyeChecked);
        auto* button = Child<QWidget>(bar.get(), c.button);
        ASSERT_NE(button, nullptr);
        // Sent by hand so the test does not depend on where the real pointer is. The three
        // positions are relative to the button, the bar and the screen.
        QEnterEvent enter(QPointF(4, 4), button->mapTo(bar.get(), QPoint(4, 4)),
                          button->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(button, &enter);
        ASSERT_TRUE(WaitFor([] { return QToolTip::isVisible(); }));
        EXPECT_EQ(QToolTip::text(), Utf8(c.tip));
    }
    // A tip is global to the application and would otherwise stay up for the next test.
    QToolTip::hideText();
}

TEST_F(TitleBar, PointerOverTheSignalIconAsksForThePopup) {
    QSignalSpy visible(bar.get(), &PWRoomTitleBar::sigNetStatusVisable);
    auto* icon = Child<QLabel>(bar.get(), "netStatus");
    ASSERT_NE(icon, nullptr);
    // Entering and leaving are sent as plain events; the signal must carry true for the first and
    // false for the second.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), icon->mapToGlobal(QPoint(2, 2)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(icon, &enter);
    QApplication::sendEvent(icon, &leave);
    ASSERT_EQ(visible.count(), 2);
    EXPECT_TRUE(visible[0][0].toBool());
    EXPECT_FALSE(visible[1][0].toBool());
    // The page anchors the pop-up and the help form to these.
    EXPECT_EQ(bar->GetNetStatusPos(), icon->pos());
    EXPECT_EQ(bar->GetHelpButtonPos(), Child<QWidget>(bar.get(), "helpButton")->pos());
    EXPECT_GT(bar->GetHelpButtonPos().x(), bar->GetNetStatusPos().x());
}

TEST_F(TitleBar, SignalIconShowsTheLevelAndIgnoresOthers) {
    auto* icon = Child<QLabel>(bar.get(), "netStatus");
    ASSERT_NE(icon, nullptr);
    struct Case {
        int level;
        const char* picture;  // expected after the level; unchanged levels keep the last
    };
    // The order matters: 6 and -1 come right after 3, so an ignored level shows as SignalThree
    // staying in place. The 4 that follows proves that the icon still reacts.
    const Case cases[] = {
        {0, "SignalZero"},  {1, "SignalOne"},    {2, "SignalTwo"},  {3, "SignalThree"},
        {6, "SignalThree"}, {-1, "SignalThree"}, {4, "SignalFour"}, {5, "SignalFive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        bar->onNetStatusChanged(c.level);
        EXPECT_TRUE(icon->styleSheet().contains(
            QStringLiteral(":/Res/%1.png").arg(QLatin1String(c.picture))))
            << icon->styleSheet().toStdString();
        // The picture exists: the icon is not blank.
        const QImage shown = icon->grab().toImage();
        bool painted = false;
        for (int x = 0; x < shown.width() && !painted; ++x)
            for (int y = 0; y < shown.height() && !painted; ++y)
                painted = qAlpha(shown.pixel(x, y)) > 0;
        EXPECT_TRUE(painted);
    }
}

TEST_F(TitleBar, NameClockAndHelpProgressAppearWhenTheRoomSaysSo) {
    auto* name = Child<QLabel>(bar.get(), "courseName");
    auto* progress = Child<QPushButton>(bar.get(), "queryWorkOrderStatus");
    auto* clock = bar->findChild<PWCourseTime*>();
    // The clock is looked up by its type, unlike the label and the button, which go by object
    // name.
    ASSERT_TRUE(name && progress && clock);
    EXPECT_FALSE(name->isVisible());
    EXPECT_FALSE(progress->isVisible());
    EXPECT_FALSE(clock->isVisible());
    Screenshot(&page, QStringLiteral("title_bar_empty"));

    bar->SetCourseName(Utf8("三年级数学"));
    // The class began 42 minutes and 10 seconds ago, so the first tick brings up 00:42:11, which
    // is awaited below.
    bar->ShowTime(QDateTime::currentMSecsSinceEpoch() - (42 * 60 + 10) * 1000);
    bar->onShowQueryWorkOrderButton();
    bar->onNetStatusChanged(3);
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->text(), Utf8("三年级数学"));
    EXPECT_TRUE(clock->isVisible());
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->text(), Utf8("帮助进度"));
    auto* time = Child<QLabel>(clock, "timeLabel");
    ASSERT_TRUE(WaitFor([&] { return time->text() == QStringLiteral("00:42:11"); }));
    Screenshot(&page, QStringLiteral("title_bar"));
}

// ---- settings menu ----

std::vector<PWActionWidget*> RowsOf(const PWSettingMenu& menu) {
    // An action without a PWActionWidget yields a null entry instead of being skipped, so an index
    // here is always the same index in menu.actions().
    std::vector<PWActionWidget*> rows;
    for (QAction* action : menu.actions()) {
        auto* widgetAction = qobject_cast<QWidgetAction*>(action);
        rows.push_back(widgetAction ? qobject_cast<PWActionWidget*>(widgetAction->defaultWidget())
                                    : nullptr);
    }
    return rows;
}

TEST(SettingMenu, HasItsEntriesAndTheVideoModesInOrder) {
    App();
    PWSettingMenu menu;
    const std::vector<const char*> texts = {"麦克风", "扬声器", "摄像头", "重置教室", "视频模式"};
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), static_cast<int>(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        auto* row = RowsOf(menu)[i];
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(Child<QLabel>(row, "textLabel")->text(), Utf8(texts[i]));
        // Rows opening a sub-menu carry the arrow; the reset row does not.
        const bool subMenu = i != 3;
        EXPECT_EQ(actions[i]->menu() != nullptr, subMenu);
        // The menu has not been shown, so isVisible would be false for every row. isHidden tells
        // whether the arrow itself was hidden.
        EXPECT_EQ(!Child<QLabel>(row, "indicatorLabel")->isHidden(), subMenu);
    }
    QMenu* modes = actions[4]->menu();
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes->objectName(), QStringLiteral("videoMode"));
    const QList<QAction*> modeActions = modes->actions();
    ASSERT_EQ(modeActions.size(), 3);
    const char* modeTexts[] = {"清晰", "流畅", "极简"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(modeActions[i]->text(), Utf8(modeTexts[i]));
        EXPECT_TRUE(modeActions[i]->isCheckable());
        // The tool helper's mode is 0 until the room changes it.
        EXPECT_EQ(modeActions[i]->isChecked(), i == 0);
    }
}

TEST(SettingMenu, VideoModeChoiceReachesTheRoomAndHoverShowsTheCurrentMode) {
    roomtest::Room room;
    ZRNativeRoomToolHelper* helper = ZRNativeRoomToolHelper::Instance();
    // The helper is a singleton and its mode outlives a test, so the mode is set to 0 here and put
    // back at the end.
    helper->SetVideoMode(0, true);
    PWSettingMenu menu;
    QMenu* modes = menu.actions()[4]->menu();
    ASSERT_NE(modes, nullptr);
    const QList<QAction*> actions = modes->actions();
    ASSERT_EQ(actions.size(), 3);
    auto checked = [&] {
        std::vector<bool> state;
        for (QAction* a : actions) state.push_back(a->isChecked());
        return state;
    };
    struct Step {
        int choose;  // index of the action triggered
        int mode;    // the room's mode afterwards
    };
    // An action's index is not its mode: index 0 is mode 0, index 1 is mode 2 and index 2 is mode
    // 1. The last step repeats the first to show that the choice also works coming from another
    // state.
    const Step steps[] = {{2, 1}, {1, 2}, {0, 0}, {2, 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.choose);
        actions[s.choose]->trigger();
        EXPECT_EQ(helper->GetVideoMode(), s.mode);
        // Exactly one action may be checked after each choice.
        std::vector<bool> expected(3, false);
        expected[s.choose] = true;
        EXPECT_EQ(checked(), expected);
    }
    // The room changed the mode by itself (a downgrade): hovering the entry shows it again.
    helper->SetVideoMode(2, true);
    // The change made through the helper does not reach the menu yet: the third action, chosen
    // last, is still checked. Hovering the entry reads the mode, and 2 moves the check to index 1.
    EXPECT_EQ(checked(), (std::vector<bool>{false, false, true}));
    menu.actions()[4]->hover();
    EXPECT_EQ(checked(), (std::vector<bool>{false, true, false}));
    modes->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(modes));
    Screenshot(modes, QStringLiteral("video_mode_menu"));
    modes->hide();
    helper->SetVideoMode(0, true);
}

TEST(SettingMenu, OnlyTheRowUnderThePointerIsHighlighted) {
    App();
    // Capture starts before the menu exists, so the enter and leave counts below cover everything
    // the menu's rows log.
    OutputCapture log(OutputCapture::Stream::Stderr);
    PWSettingMenu menu;
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const std::vector<PWActionWidget*> rows = RowsOf(menu);
    const QList<QAction*> actions = menu.actions();
    auto moveTo = [&](QPoint pos) {
        // The move goes to the menu and not to a row, because it is the menu that has to work out
        // which row lies under the pointer. Sending it to a row would bypass that.
        QMouseEvent move(QEvent::MouseMove, pos, menu.mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&menu, &move);
    };
    auto highlighted = [&] {
        std::vector<int> lit;
        for (size_t i = 0; i < rows.size(); ++i) {
            // The highlight is a dynamic property on the row; the loop below checks that the inner
            // widget carries it too.
            if (rows[i]->property("hover").toBool()) lit.push_back(static_cast<int>(i));
        }
        return lit;
    };
    // Each jump skips at least one row, so the old row has to be cleared even when the pointer
    // never crosses the rows in between.
    for (int i : {0, 2, 4, 1, 3}) {
        SCOPED_TRACE(i);
        moveTo(menu.actionGeometry(actions[i]).center());
        EXPECT_EQ(highlighted(), std::vector<int>{i});
        EXPECT_TRUE(Child<QWidget>(rows[i], "widget")->property("hover").toBool());
    }
    // The highlighted row is painted in the highlight blue.
    const QImage shot = rows[3]->grab().toImage();
    // Taken three pixels from the right edge at mid-height. Row 3 is the reset row and has no
    // arrow there, so the pixel shows plain background.
    EXPECT_EQ(QColor(shot.pixel(shot.width() - 3, shot.height() / 2)), QColor(59, 130, 255));
    Screenshot(&menu, QStringLiteral("setting_menu"));

    // Moving within the row changes nothing and logs nothing.
    const int enters = log.Count("PWActionWidget::mouseEnterEvent");
    const int leaves = log.Count("PWActionWidget::mouseLeaveEvent");
    // Five rows were entered and four left, since the last one, row 3, is still under the pointer.
    EXPECT_EQ(enters, 5);
    EXPECT_EQ(leaves, 4);
    moveTo(menu.actionGeometry(actions[3]).center() + QPoint(3, 1));
    EXPECT_EQ(highlighted(), std::vector<int>{3});
    EXPECT_EQ(log.Count("PWActionWidget::mouseEnterEvent"), enters);
    EXPECT_EQ(log.Count("PWActionWidget::mouseLeaveEvent"), leaves);

    // Outside every row nothing stays lit.
    moveTo(QPoint(-5, -5));
    EXPECT_TRUE(highlighted().empty());
    menu.hide();
}

TEST(SettingMenu, DeviceMenusListTheRoomsDevicesAtEachShowing) {
    App();
    PWSettingMenu menu;
    // Every call is a new showing: it pops the menu up, reads the first three sub-menus while it
    // is open and hides it again. Each device becomes one string of name, id and type, such as
    // "Test camera cam-1 1".
    auto shownDevices = [&] {
        menu.popup(QPoint(0, 0));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&menu));
        std::vector<std::vector<std::string>> names(3);
        for (int i = 0; i < 3; ++i) {
            for (QAction* action : menu.actions()[i]->menu()->actions()) {
                auto* device = qobject_cast<PWSettingAction*>(action);
                // A fatal assertion needs a function returning void, and this lambda returns the
                // names, so a wrong action is recorded and then skipped.
                EXPECT_NE(device, nullptr);
                if (!device) continue;
                EXPECT_EQ(device->objectName(), QStringLiteral("PWSettingAction"));
                names[i].push_back(device->text().toStdString() + " " + device->GetDeviceId() +
                                   " " + std::to_string(device->GetDeviceType()));
            }
        }
        menu.hide();
        return names;
    };
    // Without a room: empty sub-menus.
    for (const auto& list : shownDevices()) EXPECT_TRUE(list.empty());
    {
        // In a room, the live kit's devices of each kind.
        roomtest::Room room(roomtest::Room::kEntered);
        ASSERT_NE(room.Kit(), nullptr);
        // Discards the calls the kit recorded before this point, so the next Take holds only those
        // made by the showing.
        room.Kit()->Take();
        const auto names = shownDevices();
        // The sub-menus run microphone, speaker, camera with device types 1, 2 and 0, so a row's
        // index is not its device type. The kit is asked in type order instead, as checked next.
        EXPECT_EQ(names,
                  (std::vector<std::vector<std::string>>{
                      {"Test camera cam-1 1"}, {"Test camera cam-2 2"}, {"Test camera cam-0 0"}}));
        // Refilled at the showing: cameras, microphones, speakers.
        EXPECT_EQ(
            room.Kit()->Take(),
            (std::vector<std::string>{"GetDeviceList(0)", "GetDeviceList(1)", "GetDeviceList(2)"}));
        QMenu* cameras = menu.actions()[2]->menu();
        cameras->popup(QPoint(170, 64));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(cameras));
        Screenshot(cameras, QStringLiteral("setting_menu_cameras"));
        cameras->hide();
        // Choosing a device hands it to the kit.
        menu.actions()[1]->menu()->actions()[0]->trigger();
        // cam-2 is the only entry of the speaker sub-menu, and choosing it must cause this single
        // call and no other.
        EXPECT_EQ(room.Kit()->Take(), std::vector<std::string>{"SetDevice(cam-2)"});
    }
    // The room has gone: the next showing refills them empty again.
    for (const auto& list : shownDevices()) EXPECT_TRUE(list.empty());
}

// ---- line menu ----

// The line addresses come from the settings, read when the tool helper is first used.
struct LineSettings {
    // The order of the members matters: path is written into folder, and env takes its value from
    // path. On destruction the variable is restored before the file disappears.
    testsupport::TempDir folder;
    std::string path = folder.write("ketu.ini",
                                    "pwroom.line1=http://127.0.0.1:1/line-one\n"
                                    "pwroom.line2=http://127.0.0.1:1/line-two\n"
                                    "pwroom.line4=http://127.0.0.1:1/line-four\n");
    testsupport::ScopedEnv env{"KETU_SETTINGS_FILE", path};
};

TEST(SwitchLineMenu, OpensOnTheCurrentLineAndSwitchesToTheChoice) {
    App();
    LineSettings settings;
    ZRNativeRoomToolHelper* helper = ZRNativeRoomToolHelper::Instance();
    helper->SwitchLine(4);
    ASSERT_EQ(helper->GetLine(), 4);
    PWSwitchLineMenu menu;
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), 3);
    const char* texts[] = {"线路1", "线路2", "线路4"};
    const int lines[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(actions[i]->text(), Utf8(texts[i]));
        EXPECT_EQ(actions[i]->data().toInt(), lines[i]);
        EXPECT_EQ(actions[i]->isChecked(), lines[i] == 4);
    }
    Screenshot(&menu, QStringLiteral("line_menu"));

    actions[1]->trigger();
    EXPECT_EQ(helper->GetLine(), 2);
    EXPECT_EQ(helper->GetLineAddress(), "http://127.0.0.1:1/line-two");
    EXPECT_TRUE(actions[1]->isChecked());
    // The menu stays open during the switch, so the check mark has to move at once and not only at
    // the next showing.
    EXPECT_FALSE(actions[2]->isChecked());
    actions[0]->trigger();
    EXPECT_EQ(helper->GetLine(), 1);
    menu.hide();
}

// ---- eye protection ----

TEST(EyeHelp, TintsWhatLiesBelowAndLetsTheMouseThrough) {
    App();
    QWidget below;
    below.resize(641, 388);
    below.setStyleSheet(QStringLiteral("background:white;"));
    // A child of below and declared after it, so it is destroyed first and the parent does not
    // delete it again.
    PWEyeHelpWidget overlay(&below);
    EXPECT_TRUE(overlay.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(overlay.windowType(), Qt::Tool);
    overlay.setWindowFlags(Qt::Widget);  // painted as a child so the grab holds both
    overlay.setGeometry(0, 0, 641, 388);
    // Showing the parent also shows its child widgets, so the overlay has to be made an ordinary
    // child before this line to appear in the grab.
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    const QImage shot = below.grab().toImage();
    // #f8f400 at 0.18 over white.
    const QColor mid = shot.pixelColor(320, 200);
    // White keeps 0.82 of 255, which is 209.1, and the tint adds 0.18 of its own channel. Red is
    // 209.1 + 44.6, about 254; green 209.1 + 43.9, about 253; blue gets nothing added and stays at
    // 209. The tolerances allow for rounding.
    EXPECT_NEAR(mid.red(), 254, 1);
    EXPECT_NEAR(mid.green(), 253, 1);
    EXPECT_NEAR(mid.blue(), 209, 2);
    Screenshot(&below, QStringLiteral("eye_help"));
}

}  // namespace
