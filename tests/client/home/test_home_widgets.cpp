// The home page's pieces that need no browser: the navigation decision, the title bar, the
// entry overlay and its animation, the message box and the base page state, on the offscreen
// platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <memory>
#include <vector>

#include "GifWriter.h"
#include "bridge/ZRJSEvents.h"
#include "home/HomeNavigation.h"
#include "home/HomeResources.h"
#include "home/PWEnterRoomLoading.h"
#include "home/PWHomeTitleBar.h"
#include "home/PWMessageBox.h"
#include "home/ZRBaseState.h"
#include "testsupport/BrowserTestEnvironment.h"

namespace {

using namespace std::chrono_literals;

// The browser library is linked in (through the page bridge) and loads QtWebEngine, whose
// clean-up needs the application to go before the process exit does.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(
    new testsupport::BrowserTestEnvironment("test_client_home_widgets", ""));

// Dereferences qApp, which is null until a QApplication has been constructed, so this may be
// called from a running test but not from a static initialiser.
QApplication& App() {
    return *qApp;
}

class HomeWidgets : public ::testing::Test {
protected:
    // Only evaluates the application reference and creates nothing, so the tests of this fixture
    // share one application and whatever state it carries.
    void SetUp() override { App(); }
};

// HOME_ARTIFACTS has to be a string literal, because it is joined to the file name pattern at
// compile time. The picture is for people to look at: it is compared with nothing, and a failed
// save is reported without ending the test.
void SaveShot(QWidget* widget, const QString& name) {
    QDir().mkpath(QStringLiteral(HOME_ARTIFACTS));
    const QString path = QStringLiteral(HOME_ARTIFACTS "/%1.png").arg(name);
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

// --- Navigation ------------------------------------------------------------------------------

struct NavigationCase {
    // The first two fields are the inputs, the last three the decision expected for them.
    const char* url;
    bool hasToken;
    bool readCookies;
    bool cancel;
    bool report;
};

// The rows show the three answers varying separately. Cookies are read only without a token, and
// only for the list, learning centre and "/home" addresses. Cancelling depends on the
// "1v6Classroom" spelling and not on the token. One address can ask for both, as
// "/home/1v6Classroom/enter" does without a token.
TEST(HomeNavigation, DecidesFromTheUrlAndTheToken) {
    const NavigationCase cases[] = {
        {"http://s/ovalon/lessonlist", false, true, false, true},
        {"http://s/ovalon/lessonlist", true, false, false, true},
        {"http://s/ovalon/learncenter?x=1", false, true, false, true},
        {"http://s/home", false, true, false, true},
        {"http://s/homework", false, true, false, true},  // any "/home" in the text
        {"http://s/Home", false, false, false, true},     // case matters
        {"http://s/ovalon/LessonList", false, false, false, true},
        {"http://s/login", false, false, false, true},
        {"http://s/device-check", false, false, false, true},
        {"http://s/1v6Classroom/enter?PWClassroom_id=1", false, false, true, true},
        {"http://s/1v6Classroom/enter?PWClassroom_id=1", true, false, true, true},
        {"http://s/home/1v6Classroom/enter", false, true, true, true},
        {"http://s/1v6classroom/enter", false, false, false, true},
        // Developer tools load and are reported nowhere, entry link or not.
        {"devtools://devtools/1v6Classroom/enter", true, false, false, false},
        {"devtools://devtools/bundled/inspector.html", false, false, false, false},
        {"devtools://devtools/home", false, true, false, false},  // the cookies come first
        {"", false, false, false, true},
    };
    for (const NavigationCase& c : cases) {
        // Several rows share an address and differ only in the token, so the trace names both.
        SCOPED_TRACE(std::string(c.url) + (c.hasToken ? " with token" : " without token"));
        const HomeNavigation d = DecideHomeNavigation(QString::fromUtf8(c.url), c.hasToken);
        EXPECT_EQ(c.readCookies, d.readCookies);
        EXPECT_EQ(c.cancel, d.cancel);
        EXPECT_EQ(c.report, d.report);
    }
    // The query string does not get in the way of the match, but the hyphen is required.
    EXPECT_TRUE(IsDeviceCheckPage(QStringLiteral("http://s/device-check?a=1")));
    EXPECT_FALSE(IsDeviceCheckPage(QStringLiteral("http://s/devicecheck")));
}

// --- Title bar ------------------------------------------------------------------------------

struct TitleButton {
    // The object name finds the button, the tip is UTF-8 text, and the stem is the part of the
    // image name before the state suffix.
    const char* name;
    const char* tip;
    const char* stem;
    bool shown;
};

// The shown column is the state of a fresh bar: restore is visible and maximise hidden. The click
// test below relies on that start when it presses restore first.
const TitleButton kTitleButtons[] = {
    {"preButton", "后退", "prev", true},         {"nextButton", "前进", "next", true},
    {"refreshButton", "刷新", "refresh", false}, {"homeButton", "主页", "home", false},
    {"minButton", "最小化", "minimum", true},    {"maxButton", "最大化", "maximum", false},
    {"restoreButton", "还原", "restore", true},  {"closeButton", "关闭", "main_close", true},
};

// Searches the whole child tree by object name and gives null when nothing matches. Only the first
// title bar test checks for that, the other uses dereference the result directly.
QPushButton* ButtonOf(QWidget& bar, const char* name) {
    return bar.findChild<QPushButton*>(QLatin1String(name));
}

TEST_F(HomeWidgets, TitleBarShowsItsButtonsWithTheirImagesAndTips) {
    PWHomeTitleBar bar;
    // A child reports itself visible only once its window is shown, so the visibility checks below
    // would all see false without this.
    bar.show();
    for (const TitleButton& b : kTitleButtons) {
        SCOPED_TRACE(b.name);
        QPushButton* button = ButtonOf(bar, b.name);
        ASSERT_NE(nullptr, button);
        EXPECT_EQ(b.shown, button->isVisible());
        EXPECT_EQ(QString::fromUtf8(b.tip), button->toolTip());
        EXPECT_EQ(QSize(24, 24), button->size());
        EXPECT_TRUE(button->text().isEmpty());
        // Each stem stands for three images, for example ":/Res/prev_n.png", ":/Res/prev_h.png"
        // and ":/Res/prev_s.png", and the style sheet must name all of them.
        for (const char* state : {"_n", "_h", "_s"}) {
            const QString image = QStringLiteral(":/Res/%1%2.png").arg(b.stem, state);
            EXPECT_TRUE(button->styleSheet().contains(image)) << image.toStdString();
            // A path that cannot be loaded gives a null image of size 0 x 0, so the size check
            // also proves that the resource exists.
            EXPECT_EQ(QSize(24, 24), QImage(image).size()) << image.toStdString();
        }
    }
    QPushButton* clear = ButtonOf(bar, "clearCacheButton");
    ASSERT_NE(nullptr, clear);
    EXPECT_TRUE(clear->isVisible());
    EXPECT_EQ(QStringLiteral("清理缓存"), clear->text());
    EXPECT_TRUE(clear->isFlat());
    EXPECT_EQ(24, clear->height());
    EXPECT_TRUE(ButtonOf(bar, "restoreButton")
                    ->styleSheet()
                    .contains("disabled{border-image:url(:/Res/restore_s.png)"));

    // Back, forward, clear cache, minimise and close sit left to right in that order.
    auto x = [&](const char* name) { return ButtonOf(bar, name)->mapTo(&bar, QPoint()).x(); };
    // The positions are mapped into the bar's own coordinates, so they stay comparable even if the
    // buttons sit in nested containers.
    EXPECT_LT(x("preButton"), x("nextButton"));
    EXPECT_LT(x("nextButton"), x("clearCacheButton"));
    EXPECT_LT(x("clearCacheButton"), x("minButton"));
    EXPECT_LT(x("minButton"), x("restoreButton"));
    EXPECT_LT(x("restoreButton"), x("closeButton"));
    // A fixed size keeps the saved picture comparable between runs. It comes after the position
    // checks, which use the bar's own initial size.
    bar.resize(931, 38);
    SaveShot(&bar, QStringLiteral("title_bar"));
}

TEST_F(HomeWidgets, EachTitleBarButtonEmitsItsSignal) {
    PWHomeTitleBar bar;
    bar.show();
    struct Click {
        const char* button;
        QSignalSpy* spy;
    };
    QSignalSpy prev(&bar, &PWHomeTitleBar::sigPrev), next(&bar, &PWHomeTitleBar::sigNext),
        refresh(&bar, &PWHomeTitleBar::sigRefresh), home(&bar, &PWHomeTitleBar::sigHome),
        min(&bar, &PWHomeTitleBar::sigMin), max(&bar, &PWHomeTitleBar::sigMax),
        restore(&bar, &PWHomeTitleBar::sigRestore), close(&bar, &PWHomeTitleBar::sigClose),
        clear(&bar, &PWHomeTitleBar::sigClearCache);
    // Every click is checked against all nine spies, so a button wired to a second signal fails as
    // surely as one wired to none.
    QSignalSpy* all[] = {&prev, &next, &refresh, &home, &min, &max, &restore, &close, &clear};
    // Maximise and restore are left out because a click on either changes which of the two is
    // visible. They are tested by themselves below.
    const Click clicks[] = {
        {"preButton", &prev},         {"nextButton", &next}, {"refreshButton", &refresh},
        {"homeButton", &home},        {"minButton", &min},   {"closeButton", &close},
        {"clearCacheButton", &clear},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.button);
        // A programmatic click is ignored by a disabled button but not by a hidden one, so the
        // hidden refresh and home buttons can be tested too.
        ButtonOf(bar, c.button)->click();
        for (QSignalSpy* spy : all) EXPECT_EQ(spy == c.spy ? 1 : 0, spy->count());
        // Without the reset, the count of one button would still stand when the next is clicked
        // and the expected zeros would fail.
        for (QSignalSpy* spy : all) spy->clear();
    }

    // Restore and maximise take turns.
    QPushButton* maxButton = ButtonOf(bar, "maxButton");
    QPushButton* restoreButton = ButtonOf(bar, "restoreButton");
    restoreButton->click();
    EXPECT_EQ(1, restore.count());
    EXPECT_FALSE(restoreButton->isVisible());
    EXPECT_TRUE(maxButton->isVisible());
    maxButton->click();
    EXPECT_EQ(1, max.count());
    EXPECT_TRUE(restoreButton->isVisible());
    EXPECT_FALSE(maxButton->isVisible());
    for (QSignalSpy* spy : {&prev, &next, &refresh, &home, &min, &close, &clear})
        EXPECT_EQ(0, spy->count());

    bar.SetRestoreEnabled(false);
    EXPECT_FALSE(restoreButton->isEnabled());
    // The button is visible again here, so only its disabled state stops the click. The count
    // stays at the 1 left by the earlier press.
    restoreButton->click();
    EXPECT_EQ(1, restore.count());
    bar.SetRestoreEnabled(true);
    EXPECT_TRUE(restoreButton->isEnabled());
}

// --- The entry animation ----------------------------------------------------------------------

// Every frame of a movie as ARGB images, read through Qt's own GIF reader.
std::vector<QImage> ReadFrames(QMovie& movie) {
    std::vector<QImage> frames;
    for (int i = 0; i < movie.frameCount(); ++i) {
        // A frame that cannot be decoded ends the loop, leaving fewer images than frameCount
        // promised. Callers therefore check the size before they index.
        if (!movie.jumpToFrame(i)) break;
        // One common pixel format lets frames be compared directly, whatever format the reader
        // chose.
        frames.push_back(movie.currentImage().convertToFormat(QImage::Format_ARGB32));
    }
    return frames;
}

TEST_F(HomeWidgets, GifWriterRoundTripsEveryPixelOfEveryFrame) {
    // Noise in 200 colours over 160 x 120: far more codes than one LZW table holds, so the
    // stream clears and widens its codes many times; a transparent square in each frame.
    QRandomGenerator random(42);
    std::vector<QRgb> palette;
    // The red part is the index itself, so all 200 colours differ. Entry 40, for example, is (40,
    // 215, 24), since 280 % 256 is 24.
    for (int i = 0; i < 200; ++i) palette.push_back(qRgb(i, 255 - i, (i * 7) % 256));
    std::vector<QImage> frames;
    for (int f = 0; f < 3; ++f) {
        QImage image(160, 120, QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // The 30 x 30 square moves 20 pixels per frame: x 10 to 39, then 30 to 59, then 50
                // to 79. Columns 40 to 59 are thus opaque in frame 0 and transparent in frame 1,
                // which fails if the old frame shows through.
                const bool clear = x >= 10 + f * 20 && x < 40 + f * 20 && y >= 10 && y < 40;
                // Alpha 100 is partly transparent on purpose, as the format only knows on and off.
                // Frame 1 draws from three colours alone, so a small colour set is tested between
                // two large ones.
                image.setPixel(
                    x, y,
                    clear ? qRgba(9, 9, 9, 100)
                          : palette[random.bounded(static_cast<int>(f == 1 ? 3 : palette.size()))]);
            }
        }
        frames.push_back(image);
    }
    QByteArray gif = gifwriter::EncodeAnimation(frames, 7);
    ASSERT_FALSE(gif.isEmpty());
    EXPECT_TRUE(gif.startsWith("GIF89a"));
    EXPECT_TRUE(gif.contains("NETSCAPE2.0"));
    // The buffer reads from the array by pointer and the movie reads from the buffer, so they must
    // be declared in this order and outlive the reading.
    QBuffer buffer(&gif);
    QMovie movie(&buffer, "gif");
    ASSERT_TRUE(movie.isValid());
    ASSERT_EQ(3, movie.frameCount());
    const std::vector<QImage> decoded = ReadFrames(movie);
    ASSERT_EQ(3u, decoded.size());
    // The delay of 7 passed to the encoder is in hundredths of a second, the movie reports
    // milliseconds.
    EXPECT_EQ(70, movie.nextFrameDelay());
    for (int f = 0; f < 3; ++f) {
        int wrong = 0;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x) {
                const QRgb want = frames[f].pixel(x, y);
                const QRgb got = decoded[f].pixel(x, y);
                // Below alpha 128 a pixel must come back fully transparent and its colour is not
                // compared. From 128 up the whole value must match.
                const bool ok = qAlpha(want) < 128 ? qAlpha(got) == 0 : got == want;
                if (!ok) ++wrong;
            }
        }
        // Counting first gives one message per frame instead of up to 19200.
        EXPECT_EQ(0, wrong) << "frame " << f;
    }
}

TEST_F(HomeWidgets, GifWriterRefusesWhatItCannotWrite) {
    EXPECT_TRUE(gifwriter::EncodeAnimation({}, 5).isEmpty());
    QImage a(4, 4, QImage::Format_ARGB32);
    a.fill(Qt::red);
    QImage b(5, 4, QImage::Format_ARGB32);
    b.fill(Qt::red);
    // Frames of different sizes, here 4 x 4 and 5 x 4, are refused as a whole.
    EXPECT_TRUE(gifwriter::EncodeAnimation({a, b}, 5).isEmpty());
    QImage many(16, 16, QImage::Format_ARGB32);
    // Fills the 16 x 16 image with 256 different opaque reds, one per pixel: i = 17 lands at (1,
    // 1). That is refused although no pixel is transparent.
    for (int i = 0; i < 256; ++i) many.setPixel(i % 16, i / 16, qRgb(i, 0, 0));
    EXPECT_TRUE(gifwriter::EncodeAnimation({many}, 5).isEmpty());
    many.setPixel(0, 0, qRgba(0, 0, 0, 0));  // 255 opaque colours fit beside transparency
    EXPECT_FALSE(gifwriter::EncodeAnimation({many}, 5).isEmpty());
}

TEST_F(HomeWidgets, EntryOverlayPlaysTheAnimationOverADarkenedPage) {
    home::InitResources();
    QMovie resource(QStringLiteral(":/Res/loading.gif"));
    ASSERT_TRUE(resource.isValid());
    EXPECT_EQ(12, resource.frameCount());
    const std::vector<QImage> frames = ReadFrames(resource);
    ASSERT_EQ(12u, frames.size());
    for (const QImage& frame : frames) EXPECT_EQ(QSize(111, 96), frame.size());
    EXPECT_NE(frames[0], frames[1]);  // the bright dot moves

    QWidget page;
    page.resize(400, 300);
    PWEnterRoomLoading overlay(&page);
    // Nothing here resizes the overlay, so it must have taken the page's size when it was
    // constructed.
    EXPECT_EQ(QSize(400, 300), overlay.size());
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(overlay.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(QStringLiteral("Dialog"), overlay.windowTitle());
    auto* label = overlay.findChild<QLabel*>(QStringLiteral("loading"));
    ASSERT_NE(nullptr, label);
    EXPECT_EQ(QSize(111, 96), label->size());
    ASSERT_NE(nullptr, label->movie());
    // The movie already runs before the overlay has been shown.
    EXPECT_EQ(QMovie::Running, label->movie()->state());
    auto* text = overlay.findChild<QLabel*>(QStringLiteral("label_2"));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(QStringLiteral("正在进入教室..."), text->text());

    // Runs modally until accepted; the movie goes on meanwhile.
    const int start = label->movie()->currentFrameNumber();
    bool moved = false;
    QTimer poll;
    // The callback runs inside the event loop of exec. It waits for the frame number to change,
    // which proves that the modal loop does not stall the movie, then takes the picture and ends
    // the loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (label->movie()->currentFrameNumber() != start) {
            moved = true;
            const QImage shot = overlay.grab().toImage();
            // Near the corner, away from the label, the grab holds only the overlay's own fill:
            // black at alpha 150.
            EXPECT_EQ(qRgba(0, 0, 0, 150), shot.pixel(2, 2));
            SaveShot(&overlay, QStringLiteral("enter_room_loading"));
            overlay.accept();
        }
    });
    poll.start(5);
    // If the movie never moves, the dialog is rejected after 30 seconds, so the test fails instead
    // of hanging.
    QTimer::singleShot(30000, &overlay, &QDialog::reject);
    EXPECT_EQ(QDialog::Accepted, overlay.exec());
    EXPECT_TRUE(moved);
}

// --- Message box -----------------------------------------------------------------------------

TEST(MessageBoxLines, CountsPartLinesAsWholeOnes) {
    struct Case {
        int text;
        int edit;
        int lines;
    };
    // The quotient is rounded up: 2921 over 292 is just past ten and gives 11, while 292 over 292
    // stays at 1. No text at all gives 0 lines.
    const Case cases[] = {{2920, 292, 10}, {2921, 292, 11}, {0, 292, 0},   {1, 292, 1},
                          {291, 292, 1},   {292, 292, 1},   {293, 292, 2}, {584, 292, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.lines, PWMessageBox::LineCount(c.text, c.edit)) << c.text << " / " << c.edit;
    }
}

// A text of a single repeated character whose width leaves the wanted remainder modulo ten.
QString TextWithRemainder(const QFontMetrics& metrics, int remainder) {
    // Glyph widths depend on the installed font. A character 10 pixels wide, for example, could
    // never leave a remainder of 1, so several are tried.
    for (QChar c : QStringLiteral("ilmMW0x")) {
        for (int n = 10; n < 400; ++n) {
            const QString text(n, c);
            const int w = metrics.horizontalAdvance(text);
            // The lower limit keeps a tenth of the width at two pixels or more, since the caller
            // uses that as the width of the edit.
            if (w > 20 && w % 10 == remainder) return text;
        }
    }
    // An empty result means no candidate fitted, and the caller asserts against it.
    return QString();
}

TEST_F(HomeWidgets, MessageBoxTextEditGrowsByLines) {
    PWMessageBox box;
    auto* edit = box.findChild<QTextEdit*>(QStringLiteral("textEdit"));
    ASSERT_NE(nullptr, edit);
    EXPECT_EQ(292, edit->width());
    EXPECT_EQ(320, box.width());
    // The style sheet's font is applied when the widget is polished. Metrics taken earlier could
    // belong to another font than the one the box measures with.
    edit->ensurePolished();
    const QFontMetrics metrics(edit->font());
    EXPECT_EQ(15, edit->font().pixelSize());

    // A text exactly ten edit widths wide takes ten lines, one pixel more eleven.
    struct Case {
        int remainder;  // of the text's width modulo ten
        int lines;
    };
    for (const Case& c : {Case{0, 10}, Case{1, 11}}) {
        const QString text = TextWithRemainder(metrics, c.remainder);
        ASSERT_FALSE(text.isEmpty());
        // The division drops the remainder. A text of 120 pixels gives a width of 12 and exactly
        // ten lines, one of 121 also gives 12 but needs an eleventh.
        edit->setFixedWidth(metrics.horizontalAdvance(text) / 10);
        box.SetText(text);
        EXPECT_EQ(metrics.lineSpacing() * c.lines + 10, edit->height()) << c.remainder;
        EXPECT_EQ(text, edit->toPlainText());
    }

    // Undoes the narrow width left by the loop, so the short message fits on one line again.
    edit->setFixedWidth(292);
    box.SetText(QStringLiteral("[ -4 ] 获取token失败"));
    EXPECT_EQ(metrics.lineSpacing() + 10, edit->height());
}

TEST_F(HomeWidgets, MessageBoxButtonsSignalAndClose) {
    struct Case {
        const char* button;
        bool left;
    };
    for (const Case& c : {Case{"leftButton", true}, Case{"rightButton", false}}) {
        SCOPED_TRACE(c.button);
        PWMessageBox box;
        box.SetLeftButtonText(QStringLiteral("取消"));
        box.SetRightButtonText(QStringLiteral("确定"));
        box.SetText(QStringLiteral("确定要退出吗？"));
        EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(Qt::Tool, box.windowFlags() & Qt::WindowType_Mask);
        QSignalSpy left(&box, &PWMessageBox::leftButtonClicked);
        QSignalSpy right(&box, &PWMessageBox::rightButtonClicked);
        auto* button = box.findChild<QPushButton*>(QLatin1String(c.button));
        ASSERT_NE(nullptr, button);
        EXPECT_EQ(32, button->height());
        // The zero timer fires only when an event loop runs, which here is the one inside exec.
        // The click therefore reaches a visible box and is what lets exec return.
        QTimer::singleShot(0, button, [&] {
            EXPECT_TRUE(box.isVisible());
            if (c.left) SaveShot(&box, QStringLiteral("message_box_two_buttons"));
            button->click();
        });
        // A stale result must not come through. Both buttons end with 0, so a caller learns the
        // choice from the signals and not from the return value.
        box.setResult(7);
        EXPECT_EQ(0, box.exec());
        EXPECT_FALSE(box.isVisible());
        EXPECT_EQ(c.left ? 1 : 0, left.count());
        EXPECT_EQ(c.left ? 0 : 1, right.count());
    }

    PWMessageBox box;
    auto* left = box.findChild<QPushButton*>(QStringLiteral("leftButton"));
    auto* right = box.findChild<QPushButton*>(QStringLiteral("rightButton"));
    EXPECT_TRUE(left->text().isEmpty());
    EXPECT_TRUE(right->text().isEmpty());
    // Hides only the left button. The right one remains, so the box can still be closed.
    box.ShowButton(false);
    box.show();
    EXPECT_FALSE(left->isVisible());
    EXPECT_TRUE(right->isVisible());
    // Takes effect at once on a box that is already open.
    box.ShowButton(true);
    EXPECT_TRUE(left->isVisible());
    // The box's own dark fill over the window colour, under the text.
    const QImage shot = box.grab().toImage();
    const QColor under = box.palette().color(QPalette::Window);
    const QColor got = shot.pixelColor(2, 2);
    // Source-over blending at alpha 230, where 25 is the rest of 255. A fill of 19 over 240 gives
    // (4370 + 6000) / 255, or 40. The tolerance of 2 below allows for rounding in the painter.
    auto blend = [](int fill, int back) { return (fill * 230 + back * 25) / 255; };
    EXPECT_NEAR(blend(19, under.red()), got.red(), 2);
    EXPECT_NEAR(blend(22, under.green()), got.green(), 2);
    EXPECT_NEAR(blend(26, under.blue()), got.blue(), 2);
}

// --- Base page state ---------------------------------------------------------------------------

class CountingState : public ZRBaseState {
public:
    using ZRBaseState::ZRBaseState;
    // Replaces the leaving action with a counter, so the tests can see when the base class calls
    // it without a view being needed.
    void OnLeave() override { ++leaves; }
    int leaves = 0;
};

TEST(BaseState, ReturnToListLeavesAndEveryEventGetsTheEmptyReply) {
    CountingState state(nullptr, "http://s/ovalon/lessonlist");
    EXPECT_EQ("http://s/ovalon/lessonlist", state.GetUrl());
    EXPECT_EQ(nullptr, state.GetView());
    EXPECT_FALSE(state.IsRetained());
    ZRJSBackEvent back(&state);
    ZRJSQVLoginOutEvent other(&state);
    ZRJSCameraListEvent cameras(&state);
    // A null and an empty QString compare equal, so these checks accept either as the reply.
    EXPECT_EQ(QString(), state.OnJSEvent(&other));
    EXPECT_EQ(QString(), state.OnJSEvent(&cameras));
    EXPECT_EQ(0, state.leaves);
    // Through the event as the page bridge asks it.
    EXPECT_EQ(QString(), back.Handle(QStringLiteral("q1"), QString(), QString()));
    // Handle passed the event on to the state, which left once and still gave the empty reply.
    EXPECT_EQ(1, state.leaves);
    // Leaving is not limited to one time: a direct call runs the hook again.
    state.Leave();
    EXPECT_EQ(2, state.leaves);
    // Entering and exiting the state are separate from leaving the page and must not run the hook.
    state.OnEnterState();
    state.OnExitState();
    EXPECT_EQ(2, state.leaves);
}

}  // namespace
