// The classroom's tips and toasts on the offscreen platform: their animations, the tip queue
// with the choice it reports, the toast stack and what both look like.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPauseAnimation>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSequentialAnimationGroup>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "testsupport/BrowserTestEnvironment.h"
#include "widgets/MessageTips.h"
#include "widgets/MessageToast.h"
#include "widgets/PWTipsManager.h"
#include "widgets/PWToastManager.h"

namespace {

using namespace std::chrono_literals;

// Created by the first fixture that is set up and then kept to the end of the process, so it
// outlives every page and widget of the tests.
QApplication& App() {
    static int argc = 1;
    static char name[] = "test_client_tips";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Some waits run on real timers. The first tip of the queue test needs 400 + 100 + 400 ms, far
// below this limit.
bool WaitFor(const std::function<bool()>& condition) {
    return testsupport::WaitWithEvents(condition, 20s);
}

QSequentialAnimationGroup* SequenceOf(const QWidget* widget) {
    return widget->findChild<QSequentialAnimationGroup*>();
}

// The fades are property animations among the widget's descendants too, so the type alone is not
// enough. They act on the opacity effect, while the slide acts on the widget itself and its "pos".
QPropertyAnimation* SlideOf(const QWidget* widget) {
    for (auto* a : widget->findChildren<QPropertyAnimation*>()) {
        if (a->targetObject() == widget && a->propertyName() == "pos") return a;
    }
    return nullptr;
}

// Runs the widget's sequence to its end at once, as its timers would.
void RunOut(QWidget* widget) {
    QSequentialAnimationGroup* sequence = SequenceOf(widget);
    ASSERT_NE(sequence, nullptr);
    // Moving the time of a stopped group would not finish it, so nothing would be hidden or
    // reported. The widget has to be on show before it can run out.
    ASSERT_EQ(sequence->state(), QAbstractAnimation::Running);
    // Reaching the end stops the group within this call, so the widget is hidden when it returns.
    // The managers delete the widget later, from the event loop.
    sequence->setCurrentTime(sequence->totalDuration());
}

// Past the fade-in, into the stay.
void FadeIn(QWidget* widget) {
    QSequentialAnimationGroup* sequence = SequenceOf(widget);
    ASSERT_NE(sequence, nullptr);
    // 400 ms is the length of the fade-in, so the effect is fully opaque and the pause is the
    // current step. Pictures taken before that would show blended colours.
    sequence->setCurrentTime(400);
}

class TipsToasts : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        page = std::make_unique<QWidget>();
        // The managers place their widgets by the page's width: toasts are centred on x 320.
        page->resize(640, 400);
        page->show();
    }
    // Managers created in a test body are destroyed before the fixture, so they are gone before
    // the page they point to.
    std::unique_ptr<QWidget> page;
};

void ExpectFade(QAbstractAnimation* animation, const QObject* effect, double from, double to) {
    // The cast gives null for a pause, which catches a sequence whose steps are in the wrong
    // order.
    auto* fade = qobject_cast<QPropertyAnimation*>(animation);
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->targetObject(), effect);
    EXPECT_EQ(fade->propertyName(), "opacity");
    EXPECT_EQ(fade->duration(), 400);
    EXPECT_DOUBLE_EQ(fade->startValue().toDouble(), from);
    EXPECT_DOUBLE_EQ(fade->endValue().toDouble(), to);
    EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::Linear);
}

TEST_F(TipsToasts, AnimationsFadeStayAndSlide) {
    struct Case {
        const char* what;
        std::function<QWidget*(QWidget*)> make;
        int stayMs;
        bool fadesOut;
    };
    // A false second argument leaves out the fade-out, so that tip has two steps lasting 400 +
    // 10000 ms. The tip with true lasts 400 + 3000 + 400, and a toast, whose stay is not a
    // parameter, 400 + 5000 + 400.
    const Case cases[] = {
        {"tip", [](QWidget* p) { return new MessageTips(p, true, 2, "t", "q", 3000); }, 3000, true},
        {"tip staying", [](QWidget* p) { return new MessageTips(p, false, 2, "t", "q", 10000); },
         10000, false},
        {"toast", [](QWidget* p) { return new MessageToast(p, 3, "t"); }, 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The page is the widget's parent, but the widget is deleted at the end of each round and
        // so leaves the page's child list before the page goes.
        std::unique_ptr<QWidget> widget(c.make(page.get()));
        EXPECT_TRUE(widget->windowFlags().testFlag(Qt::Tool));
        EXPECT_TRUE(widget->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(widget->testAttribute(Qt::WA_TranslucentBackground));
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        // Starts fully transparent, so that showing the widget does not flash it before the
        // fade-in begins.
        EXPECT_DOUBLE_EQ(effect->opacity(), 0.0);

        QSequentialAnimationGroup* sequence = SequenceOf(widget.get());
        ASSERT_NE(sequence, nullptr);
        // Asserted, because the steps are fetched by index below.
        ASSERT_EQ(sequence->animationCount(), c.fadesOut ? 3 : 2);
        ExpectFade(sequence->animationAt(0), effect, 0, 1);
        auto* stay = qobject_cast<QPauseAnimation*>(sequence->animationAt(1));
        ASSERT_NE(stay, nullptr);
        EXPECT_EQ(stay->duration(), c.stayMs);
        if (c.fadesOut) ExpectFade(sequence->animationAt(2), effect, 1, 0);
        EXPECT_EQ(sequence->totalDuration(), 400 + c.stayMs + (c.fadesOut ? 400 : 0));

        QPropertyAnimation* slide = SlideOf(widget.get());
        ASSERT_NE(slide, nullptr);
        EXPECT_EQ(slide->duration(), 500);
        EXPECT_EQ(slide->easingCurve().type(), QEasingCurve::Linear);

        // Shown: fading in while sliding; it ends hidden and says so.
        auto* base = static_cast<AutoDisappearWidget*>(widget.get());
        int hidden = 0;
        QObject::connect(base, &AutoDisappearWidget::hideWidget, [&] { ++hidden; });
        // The path has to be set before ShowAnimated, which starts the slide and the sequence
        // together.
        base->SetMove(QPoint(10, 0), QPoint(10, 37));
        base->ShowAnimated();
        EXPECT_TRUE(widget->isVisible());
        EXPECT_EQ(sequence->state(), QAbstractAnimation::Running);
        EXPECT_EQ(sequence->currentAnimation(), sequence->animationAt(0));
        EXPECT_EQ(slide->state(), QAbstractAnimation::Running);
        // Waits for the real 500 ms slide. The sequence runs on meanwhile, so some opacity must
        // have built up by the end of it.
        ASSERT_TRUE(WaitFor([&] { return widget->pos() == QPoint(10, 37); }));
        EXPECT_GT(effect->opacity(), 0.0);
        // The middle of the stay: 400 + 1500 = 1900 ms for the first tip. The fade-in is over and
        // the fade-out has not begun.
        sequence->setCurrentTime(400 + c.stayMs / 2);
        EXPECT_EQ(sequence->currentAnimation(), stay);
        EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
        sequence->setCurrentTime(sequence->totalDuration());
        EXPECT_FALSE(widget->isVisible());
        EXPECT_EQ(hidden, 1);
        // Without a fade-out the opacity is still 1 at the end, so it is hiding the widget, not
        // transparency, that takes it off the screen.
        EXPECT_DOUBLE_EQ(effect->opacity(), c.fadesOut ? 0.0 : 1.0);
    }
}

TEST_F(TipsToasts, TipFormFollowsItsKindAndButtons) {
    struct Case {
        int kind;
        QString icon;
        QString left;
        QString right;
        int width;
    };
    // Each button with a text adds 88 pixels, its own 80 and 8 more, to the basic 304. Kinds 0 and
    // 7 have no icon, and the width does not change with the icon.
    const Case cases[] = {
        {2, ":/Res/Tips_warning.png", "", "", 304},
        {3, ":/Res/Tips_right.png", "稍后", "", 304 + 88},
        {0, "", "", "立即重连", 304 + 88},
        {7, "", "取消", "确定", 304 + 2 * 88},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A new manager for each case, so its tip is the only one in the queue and is shown at
        // once.
        PWTipsManager tips(page.get());
        tips.ShowTips(c.kind, "网络不稳定", c.left, c.right, "q", 3000);
        ASSERT_EQ(tips.Queue().size(), 1);
        MessageTips* tip = tips.Queue().first();
        EXPECT_EQ(tip->parentWidget(), page.get());
        EXPECT_EQ(tip->size(), QSize(c.width, 56));
        auto* text = tip->findChild<QLabel*>("centerTipLabel");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), "网络不稳定");
        EXPECT_EQ(text->width(), 236);
        auto* left = tip->findChild<QPushButton*>("leftButton");
        auto* right = tip->findChild<QPushButton*>("rightButton");
        // Both buttons exist in every tip; an empty text hides the button instead of leaving it
        // out.
        ASSERT_TRUE(left && right);
        EXPECT_EQ(left->isVisible(), !c.left.isEmpty());
        EXPECT_EQ(right->isVisible(), !c.right.isEmpty());
        EXPECT_EQ(left->text(), c.left);
        EXPECT_EQ(right->text(), c.right);
        EXPECT_EQ(left->size(), QSize(80, 32));
        // The icon is recognised as the label that is not the text, since a tip is expected to
        // have just these two.
        QLabel* icon = nullptr;
        for (auto* label : tip->findChildren<QLabel*>()) {
            if (label != text) icon = label;
        }
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->isVisible(), !c.icon.isEmpty());
        if (!c.icon.isEmpty()) {
            const QImage expected = QPixmap(c.icon).toImage();
            // Without this check a missing resource would go unnoticed: a null image equals the
            // null image of a label that shows nothing.
            ASSERT_FALSE(expected.isNull()) << c.icon.toStdString();
            EXPECT_EQ(icon->pixmap(Qt::ReturnByValue).toImage(), expected);
        }
    }
}

// The choices the manager reported, in order.
struct Choices {
    // The tip's id, and true for the left button or for a tip that ran out, false for the right
    // button.
    std::vector<std::pair<QString, bool>> list;
    // The connected lambda keeps this object's address, so a Choices must not be copied or moved,
    // and the manager must report nothing once it is gone.
    explicit Choices(PWTipsManager& tips) {
        QObject::connect(&tips, &PWTipsManager::tipsButtonClicked,
                         [this](const QString& id, bool left) { list.emplace_back(id, left); });
    }
};

TEST_F(TipsToasts, TipsShowOneAtATimeAndReportTheChoice) {
    PWTipsManager tips(page.get());
    Choices choices(tips);
    // The first one runs out on its own timers.
    tips.ShowTips(2, "first", "", "", "tip-1", 100);
    // A stay of a minute keeps the timers out of it, so these two can end only through their
    // buttons.
    tips.ShowTips(0, "second", "左", "右", "tip-2", 60000);
    tips.ShowTips(3, "third", "左", "右", "tip-3", 60000);
    ASSERT_EQ(tips.Queue().size(), 3);
    // QPointers turn null when the tips are destroyed, which lets the test watch objects that the
    // manager deletes.
    QPointer<MessageTips> first = tips.Queue().at(0);
    QPointer<MessageTips> second = tips.Queue().at(1);
    QPointer<MessageTips> third = tips.Queue().at(2);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(second->isVisible());
    // The slide starts one whole tip width left of the page's edge, so the tip comes in from
    // outside.
    EXPECT_EQ(SlideOf(first)->startValue().toPoint(), QPoint(-304, 37));
    EXPECT_EQ(SlideOf(first)->endValue().toPoint(), QPoint(0, 37));
    // Destroyed only after the signal that reports it has returned.
    std::vector<bool> firstAlive;
    QObject::connect(&tips, &PWTipsManager::tipsButtonClicked,
                     [&] { firstAlive.push_back(!first.isNull()); });

    ASSERT_TRUE(WaitFor([&] { return !choices.list.empty(); }));
    // A tip that runs out is reported like a click on the left button, even when it has no
    // buttons.
    EXPECT_EQ(choices.list, (std::vector<std::pair<QString, bool>>{{"tip-1", true}}));
    EXPECT_EQ(firstAlive, std::vector<bool>{true});
    ASSERT_TRUE(WaitFor([&] { return first.isNull(); }));
    ASSERT_EQ(tips.Queue().size(), 2);
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(third->isVisible());
    EXPECT_EQ(SlideOf(second)->startValue().toPoint(), QPoint(-second->width(), 37));
    EXPECT_EQ(SlideOf(second)->endValue().toPoint(), QPoint(0, 37));
    ASSERT_TRUE(WaitFor([&] { return second->pos() == QPoint(0, 37); }));

    // A button stops the tip at once.
    second->findChild<QPushButton*>("rightButton")->click();
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(SequenceOf(second)->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(choices.list.back(), std::make_pair(QString("tip-2"), false));
    EXPECT_TRUE(third->isVisible());
    third->findChild<QPushButton*>("leftButton")->click();
    EXPECT_EQ(choices.list.back(), std::make_pair(QString("tip-3"), true));
    // The queue is empty at once, while the objects themselves live on until the event loop
    // deletes them.
    EXPECT_TRUE(tips.Queue().isEmpty());
    ASSERT_TRUE(WaitFor([&] { return second.isNull() && third.isNull(); }));
    // Counted again after all tips are destroyed: a stopped sequence or a deletion must not report
    // a second time.
    EXPECT_EQ(choices.list.size(), 3u);
}

TEST_F(TipsToasts, ToastsStackThreeAtATime) {
    PWToastManager toasts(page.get());
    std::vector<QPointer<MessageToast>> t;
    for (int i = 0; i < 5; ++i) {
        toasts.ShowToast(0, QStringLiteral("toast %1").arg(i));
        // The newest toast is at the back of the list. The copies in t keep their index when the
        // manager's list shrinks.
        t.emplace_back(toasts.Toasts().back());
    }
    // Both halves are rounded down separately, so for odd toast widths this is not the same as
    // (640 - width) / 2.
    auto x = [&](int i) { return 640 / 2 - t[i]->width() / 2; };
    // Slide start and end of each shown toast, by index into t.
    auto expectSlot = [&](int i, int fromY, int toY) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(t[i].isNull());
        EXPECT_TRUE(t[i]->isVisible());
        EXPECT_EQ(SlideOf(t[i])->startValue().toPoint(), QPoint(x(i), fromY));
        EXPECT_EQ(SlideOf(t[i])->endValue().toPoint(), QPoint(x(i), toY));
    };
    // The newest of the three on show is at the top and enters from y 0. The older ones each slide
    // from the slot above into their own, 37 to 83 and 83 to 128, while the fourth and fifth wait
    // unseen.
    expectSlot(2, 0, 37);
    expectSlot(1, 37, 83);
    expectSlot(0, 83, 128);
    EXPECT_FALSE(t[3]->isVisible());
    EXPECT_FALSE(t[4]->isVisible());
    ASSERT_TRUE(WaitFor([&] { return t[0]->pos() == QPoint(x(0), 128); }));

    // The oldest goes (after its own signal): the fourth comes into view at the top.
    RunOut(t[0]);
    ASSERT_TRUE(WaitFor([&] { return t[0].isNull(); }));
    expectSlot(3, 0, 37);
    expectSlot(2, 37, 83);
    expectSlot(1, 83, 128);
    EXPECT_FALSE(t[4]->isVisible());

    RunOut(t[1]);
    ASSERT_TRUE(WaitFor([&] { return t[1].isNull(); }));
    expectSlot(4, 0, 37);
    expectSlot(3, 37, 83);
    expectSlot(2, 83, 128);
    // The slide must be over before the next toast goes; only then does a stopped slide further
    // down prove that no new one was started.
    ASSERT_TRUE(WaitFor([&] { return SlideOf(t[3])->state() == QAbstractAnimation::Stopped; }));
    EXPECT_EQ(t[3]->pos(), QPoint(x(3), 83));

    // With two left, the one that stays does not move.
    RunOut(t[2]);
    ASSERT_TRUE(WaitFor([&] { return t[2].isNull(); }));
    ASSERT_EQ(toasts.Toasts().size(), 2);
    EXPECT_EQ(SlideOf(t[3])->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(t[3]->pos(), QPoint(x(3), 83));
    RunOut(t[3]);
    ASSERT_TRUE(WaitFor([&] { return t[3].isNull(); }));
    EXPECT_EQ(toasts.Toasts().size(), 1);
    // The last toast keeps the top slot it came in on, even when it is alone.
    EXPECT_EQ(t[4]->pos(), QPoint(x(4), 37));
    EXPECT_EQ(SlideOf(t[4])->endValue().toPoint(), QPoint(x(4), 37));
}

TEST_F(TipsToasts, ToastWidthColourAndIconFollowTextAndKind) {
    struct Case {
        int kind;
        QColor background;
        QString icon;
    };
    const Case cases[] = {
        {3, QColor(27, 162, 97), ":/Res/Toast_right.png"},
        {2, QColor(245, 160, 58), ":/Res/Toast_warning.png"},
        {1, QColor(0, 0, 0), ""},
    };
    const QString text = QString::fromUtf8("老师已开启全员静音");
    // Must match the toast's own font, because the expected width is measured with it. If the
    // family is not installed, both sides fall back alike.
    QFont font(QStringLiteral("Microsoft Yahei"));
    font.setPixelSize(13);
    const int w = QFontMetrics(font).horizontalAdvance(text);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        MessageToast toast(page.get(), c.kind, text);
        // The toast is as wide as its text plus 52 pixels, with or without an icon.
        EXPECT_EQ(toast.size(), QSize(w + 52, 40));
        auto* label = toast.findChild<QLabel*>("centerTipLabel");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->width(), w);
        toast.SetMove(QPoint(0, 0), QPoint(0, 37));
        toast.ShowAnimated();
        FadeIn(&toast);
        const QImage shot = toast.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // Close to the top right corner, where neither the text nor the icon reaches, so the pixel
        // is pure background.
        EXPECT_EQ(shot.pixelColor(shot.width() - 3, 3), c.background);
        QLabel* icon = nullptr;
        for (auto* l : toast.findChildren<QLabel*>()) {
            if (l != label) icon = l;
        }
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->isVisible(), !c.icon.isEmpty());
        if (!c.icon.isEmpty()) {
            EXPECT_EQ(icon->pixmap(Qt::ReturnByValue).toImage(), QPixmap(c.icon).toImage());
        }
    }
}

TEST_F(TipsToasts, WithoutAPageTheyAreTheirOwnWindowsAndGoWithTheirManager) {
    // A plain QObject and not a widget, so there is no page to be a parent or to give a width.
    QObject owner;
    auto* tips = new PWTipsManager(&owner);
    auto* toasts = new PWToastManager(&owner);
    tips->ShowTips(2, "a", "", "", "a", 60000);
    tips->ShowTips(2, "b", "", "", "b", 60000);
    // One more than can be on show, so the last one is still waiting when its manager is deleted.
    for (int i = 0; i < 4; ++i) toasts->ShowToast(3, "t");
    QPointer<MessageTips> tip = tips->Queue().first();
    QPointer<MessageToast> waiting = toasts->Toasts().last();
    EXPECT_EQ(tip->parentWidget(), nullptr);
    EXPECT_EQ(waiting->parentWidget(), nullptr);
    // Centred on no width at all.
    MessageToast* first = toasts->Toasts().first();
    // With a page width of 0 the formula leaves minus half the toast's width. The first of the
    // three shown is the oldest and so sits in the lowest slot, at 128.
    EXPECT_EQ(SlideOf(first)->endValue().toPoint(), QPoint(-(first->width() / 2), 128));
    delete tips;
    delete toasts;
    // Checked without running the event loop, so the managers have to delete their parentless
    // widgets at once, the waiting toast included.
    EXPECT_TRUE(tip.isNull());
    EXPECT_TRUE(waiting.isNull());
}

// Pictures for a person to look at: a tip, and three stacked toasts over a page.
TEST_F(TipsToasts, PicturesOfATipAndAToastStack) {
    QDir().mkpath(QStringLiteral(TIPS_ARTIFACTS));
    PWTipsManager tips(page.get());
    tips.ShowTips(2, "网络连接不稳定，请检查网络", "稍后", "重新连接", "tip", 60000);
    MessageTips* tip = tips.Queue().first();
    FadeIn(tip);
    const QImage tipShot = tip->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(tipShot.size(), QSize(304 + 2 * 88, 56));
    // Far enough from the left edge to miss a rounded corner, and above the text.
    EXPECT_EQ(tipShot.pixelColor(60, 2), QColor(0, 0, 0));
    EXPECT_TRUE(tipShot.save(QStringLiteral(TIPS_ARTIFACTS "/tips_tip.png")));

    PWToastManager toasts(page.get());
    toasts.ShowToast(3, "上台成功");
    toasts.ShowToast(2, "网络不佳");
    toasts.ShowToast(0, "老师已开启全员静音");
    QImage stack(640, 180, QImage::Format_ARGB32);
    // A dark backdrop that differs from the black toast as well, so its outline can be seen in the
    // picture.
    stack.fill(QColor(19, 22, 26));
    QPainter painter(&stack);
    for (MessageToast* toast : toasts.Toasts()) {
        // Each toast is drawn at its current position, so its slide has to be finished first.
        ASSERT_TRUE(WaitFor([&] { return toast->pos() == SlideOf(toast)->endValue().toPoint(); }));
        FadeIn(toast);
        painter.drawImage(toast->pos(), toast->grab().toImage());
    }
    painter.end();
    // Top to bottom: newest to oldest, centred.
    const QList<MessageToast*>& list = toasts.Toasts();
    // Each probe is 3 pixels below the top of a slot. Toasts are 40 high and the slots 46 and 45
    // apart, so they do not overlap and every colour belongs to one toast.
    EXPECT_EQ(stack.pixelColor(320, 37 + 3), QColor(0, 0, 0));
    EXPECT_EQ(stack.pixelColor(320, 83 + 3), QColor(245, 160, 58));
    EXPECT_EQ(stack.pixelColor(320, 128 + 3), QColor(27, 162, 97));
    EXPECT_EQ(list.at(0)->pos().x() + list.at(0)->width() / 2, 320);
    EXPECT_TRUE(stack.save(QStringLiteral(TIPS_ARTIFACTS "/tips_toasts.png")));
}

}  // namespace
