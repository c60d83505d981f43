// The kit's widgets on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/ChildProcess.h"
#include "widgets/CDialogBase.h"
#include "widgets/CGroupPushButton.h"
#include "widgets/FramelessKit.h"
#include "widgets/WindowHandler.h"

namespace {

using framekit::HitRegion;
using namespace std::chrono_literals;

// Built on the first call and shared by the tests after it, since a process may hold one
// QApplication at a time. The argument count and array are static because QApplication keeps
// referring to them for as long as it lives.
QApplication& App() {
    static int argc = 1;
    static char name[] = "test_client_framekit";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Runs the event loop until the condition holds.
bool WaitUntil(const std::function<bool()>& condition) {
    return testsupport::WaitWithEvents(condition, 10s);
}

class Framekit : public ::testing::Test {
protected:
    // No widget may be created before the application object exists, so it is ensured ahead of
    // every test body.
    void SetUp() override { App(); }
};

// A frameless window as the client builds one: root layout, caption with the balance layout,
// the title and the button layout, then the content.
class KitWindow : public CDialogBase {
public:
    // The order matters: the layouts and the content are built first, and the handler receives
    // them finished at the end. The shadow, the buttons and the balance spacing are then its work.
    KitWindow(QWidget* parent, Qt::WindowFlags flags, bool shadow, int attachFlags,
              bool allowClose = false)
        : CDialogBase(parent), allowClose_(allowClose) {
        // Added to the flags the base class has set, not put in their place.
        setWindowFlags(windowFlags() | flags);
        // The size without a shadow. With one, the handler adds 5 pixels on each side, which makes
        // 412 x 230.
        resize(402, 220);
        auto* root = new QVBoxLayout(this);
        root->setContentsMargins(1, 1, 1, 1);
        root->setSpacing(0);
        auto* caption = new QWidget(this);
        caption->setObjectName(QStringLiteral("caption"));
        caption->setFixedHeight(35);
        title = new QHBoxLayout(caption);
        title->setContentsMargins(15, 0, 14, 0);
        // Left empty here, like the button layout. The handler fills this one with a spacer when
        // kBalanceSpacing is passed, and the other with the system buttons the window flags ask
        // for.
        balance = new QHBoxLayout;
        buttons = new QHBoxLayout;
        buttons->setSpacing(29);
        title->addLayout(balance);
        label = new QLabel(QStringLiteral("KetuLumaro"), caption);
        title->addWidget(label);
        // Takes the free width, so the system buttons end up at the right of the caption.
        title->addStretch();
        title->addLayout(buttons);
        root->addWidget(caption);
        auto* line = new QWidget(this);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background-color: rgb(238, 238, 238);"));
        root->addWidget(line);
        auto* content = new QVBoxLayout;
        content->setContentsMargins(35, 20, 35, 20);
        auto* text = new QLabel(QStringLiteral("A new version is ready to install."), this);
        text->setStyleSheet(QStringLiteral("font:bold 14pt;color:#4C4848;"));
        content->addWidget(text);
        content->addStretch();
        auto* row = new QHBoxLayout;
        row->addStretch();
        later = new QPushButton(QStringLiteral("Later"), this);
        later->setObjectName(QStringLiteral("btnLater"));
        later->setFixedSize(104, 30);
        update = new QPushButton(QStringLiteral("Update now"), this);
        update->setObjectName(QStringLiteral("btnUpdate"));
        update->setFixedSize(104, 30);
        row->addWidget(later);
        row->addSpacing(20);
        row->addWidget(update);
        row->addStretch();
        content->addLayout(row);
        root->addLayout(content);
        // The id selector outranks the plain QPushButton rule, so only the update button gets the
        // orange border that the screenshot test looks for.
        setStyleSheet(QStringLiteral(
            "QPushButton{background:transparent;border:1px solid #000000;border-radius:3px;"
            "font:13px;}QPushButton#btnUpdate{border-color:#f96831;color:#f96831;}"));
        // Comes after the content buttons on purpose: nothing in this class sets their focus
        // policy, yet the flags test expects NoFocus on them as well as on the system buttons.
        handler = new WindowHandler(this, root, title, balance, buttons, shadow);
        handler->Attach(attachFlags, false);
        // The two buttons end the dialog with QDialog::Rejected (0) and QDialog::Accepted (1), the
        // results the exec and close tests read.
        connect(later, &QPushButton::clicked, this, &QDialog::reject);
        connect(update, &QPushButton::clicked, this, &QDialog::accept);
    }
    // Decides only about closes that come from the system. The program's own close() and Escape
    // work whatever this returns.
    bool AllowSystemClose() override { return allowClose_; }

    QHBoxLayout* title;
    QHBoxLayout* balance;
    QHBoxLayout* buttons;
    QLabel* label;
    QPushButton* later;
    QPushButton* update;
    WindowHandler* handler;

protected:
    // Uses the handler without a check. That holds because a window is painted only once it is
    // shown, and the constructor has set the handler by then.
    void paintEvent(QPaintEvent*) override { handler->PaintShadow(); }

private:
    bool allowClose_;
};

TEST_F(Framekit, NinePatchKeepsCornersAndStretchesTheRest) {
    // 30 x 30 source: a colour per piece with 10-pixel corners, one marker pixel near each
    // outer corner.
    QImage source(30, 30, QImage::Format_ARGB32);
    const QColor colours[3][3] = {{Qt::red, Qt::green, Qt::blue},
                                  {Qt::yellow, Qt::cyan, Qt::magenta},
                                  {Qt::white, Qt::gray, Qt::black}};
    // Integer division picks the piece: x 28, y 5 gives row 0, column 2, which is blue.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) source.setPixelColor(x, y, colours[y / 10][x / 10]);
    // A single pixel survives unchanged only if the corner is copied one to one. The second marker
    // is 2 pixels from the source's far edges (30 - 28), so in a 100 x 60 target it must land on
    // 98, 58.
    source.setPixelColor(1, 1, Qt::darkRed);
    source.setPixelColor(28, 28, Qt::darkBlue);
    QPixmap target(100, 60);
    ASSERT_TRUE(DrawNinePatch(QPixmap::fromImage(source), QSize(10, 10), QSize(10, 10), target));
    const QImage out = target.toImage();
    EXPECT_EQ(out.pixelColor(1, 1), QColor(Qt::darkRed));
    EXPECT_EQ(out.pixelColor(98, 58), QColor(Qt::darkBlue));
    struct Probe {
        int x, y, row, column;
    };
    // The probes sit on both sides of the seams. With 10-pixel corners the middle spans x 10 to 89
    // and y 10 to 49, so 9 and 10, or 89 and 90, must already show different pieces.
    const Probe probes[] = {
        {0, 0, 0, 0},   {9, 9, 0, 0},   {10, 0, 0, 1},  {89, 9, 0, 1},  {90, 0, 0, 2},
        {99, 9, 0, 2},  {0, 10, 1, 0},  {9, 49, 1, 0},  {50, 30, 1, 1}, {10, 10, 1, 1},
        {89, 49, 1, 1}, {90, 10, 1, 2}, {99, 49, 1, 2}, {0, 50, 2, 0},  {9, 59, 2, 0},
        {10, 50, 2, 1}, {89, 59, 2, 1}, {90, 55, 2, 2},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(out.pixelColor(p.x, p.y), colours[p.row][p.column]) << p.x << "," << p.y;
    }

    // The target is cleared first: a transparent source leaves it transparent.
    QImage clear(30, 30, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    // Filled with red so that leftovers would show: a transparent source merely painted over it
    // would leave the red in place, with alpha 255.
    QPixmap painted(40, 40);
    painted.fill(Qt::red);
    ASSERT_TRUE(DrawNinePatch(QPixmap::fromImage(clear), QSize(10, 10), QSize(10, 10), painted));
    EXPECT_EQ(painted.toImage().pixelColor(20, 20).alpha(), 0);

    // A null source and a target without width are both refused with false instead of being drawn.
    QPixmap empty;
    QPixmap zeroWide(0, 10);
    EXPECT_FALSE(DrawNinePatch(empty, QSize(10, 10), QSize(10, 10), target));
    EXPECT_FALSE(DrawNinePatch(QPixmap::fromImage(source), QSize(10, 10), QSize(10, 10), zeroWide));
}

TEST_F(Framekit, EveryImageExistsAtBothResolutions) {
    // Called before the first image is loaded, since a resource path finds only what has been
    // registered by then.
    framekit::InitResources();
    for (const char* base :
         {"btn_minimum", "btn_maximum", "btn_restore", "btn_mainclose", "btn_close"}) {
        // The suffixes of the normal, hover and pressed images, as the image button test assigns
        // them.
        for (const char* state : {"_n", "_h", "_s"}) {
            const QString name = QString::fromLatin1(base) + QString::fromLatin1(state);
            const QPixmap normal(QStringLiteral(":/imgs/") + name);
            const QPixmap doubled(QStringLiteral(":/imgs-2/") + name);
            ASSERT_FALSE(normal.isNull()) << qPrintable(name);
            ASSERT_FALSE(doubled.isNull()) << qPrintable(name);
            // Twice the pixels in each direction: 24 becomes 48, and the close glyph's 9 becomes
            // 18.
            EXPECT_EQ(doubled.size(), normal.size() * 2) << qPrintable(name);
            EXPECT_EQ(normal.width(), QString::fromLatin1(base) == "btn_close" ? 9 : 24);
        }
    }
    // Unlike the glyphs, the shadow image has the same 30 x 30 size in both folders.
    EXPECT_EQ(QPixmap(QStringLiteral(":/imgs/pw_shadow")).size(), QSize(30, 30));
    EXPECT_EQ(QPixmap(QStringLiteral(":/imgs-2/pw_shadow")).size(), QSize(30, 30));
    EXPECT_FALSE(QIcon(QStringLiteral(":/icon/orbelle")).isNull());
    // Holds at a scale factor of 1, which this process is expected to run with. Other factors are
    // tried in child processes by the next test.
    EXPECT_EQ(ImagePath(QStringLiteral("btn_close_n")), QStringLiteral(":/imgs/btn_close_n"));
}

// Qt reads QT_SCALE_FACTOR while the application object starts up, so the factor of this process
// can no longer change. Each case therefore runs the probe program in a fresh process and compares
// the line it prints.
TEST_F(Framekit, ScaleFactorAndImageFolderFollowTheScreen) {
    struct Case {
        const char* factor;
        const char* line;
    };
    // The unshown value must equal the shown one, so the factor is already right before the window
    // appears. The last case has a factor that differs from 1 in the seventh decimal and still
    // uses the normal folder.
    const Case cases[] = {
        {"1", "scale 1.0000000 unshown 1.0000000 path :/imgs/btn_close_n"},
        {"2", "scale 2.0000000 unshown 2.0000000 path :/imgs-2/btn_close_n"},
        {"1.0000005", "scale 1.0000005 unshown 1.0000005 path :/imgs/btn_close_n"},
    };
    for (const Case& c : cases) {
        // Set in this process because the child inherits its environment, and removed again as
        // soon as the child has started, so that it does not reach later ones.
        qputenv("QT_SCALE_FACTOR", c.factor);
        testsupport::ChildProcess probe;
        ASSERT_TRUE(probe.Start({FRAMEKIT_SCALE_PROBE}));
        qunsetenv("QT_SCALE_FACTOR");
        std::string line;
        ASSERT_TRUE(probe.ReadLine(line, 30s)) << c.factor;
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(probe.Wait(30s), 0);
    }
}

TEST_F(Framekit, SystemButtonsFollowTheWindowFlags) {
    KitWindow dialog(
        nullptr,
        Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint,
        false, framekit::kBalanceSpacing | framekit::kResizable);
    WindowHandler& h = *dialog.handler;
    // Three hints give four buttons, because the maximise hint brings both the maximise and the
    // restore button.
    ASSERT_TRUE(h.GetMinButton() && h.GetMaxButton() && h.GetRestoreButton() && h.GetCloseButton());
    EXPECT_EQ(h.GetMinButton()->size(), QSize(24, 24));
    EXPECT_EQ(h.GetCloseButton()->size(), QSize(9, 9));
    EXPECT_EQ(h.GetCloseButton()->CurrentImage(), QStringLiteral(":/imgs/btn_close_n"));
    EXPECT_EQ(h.GetMaxButton()->CurrentImage(), QStringLiteral(":/imgs/btn_maximum_n"));
    // Maximise and restore are a pair that takes turns. While the window is not maximised, restore
    // is disabled and hidden, but it still counts as an item of the layout below.
    EXPECT_FALSE(h.GetRestoreButton()->isEnabled());
    EXPECT_EQ(dialog.buttons->count(), 4);
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::Tool);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowTitleHint);
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << qPrintable(b->objectName());
    // The balance layout got a spacing as wide as the buttons.
    ASSERT_EQ(dialog.balance->count(), 1);
    ASSERT_TRUE(dialog.balance->itemAt(0)->spacerItem());
    EXPECT_EQ(dialog.balance->itemAt(0)->spacerItem()->sizeHint().width(),
              dialog.buttons->sizeHint().width());

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(h.GetMaxButton()->isVisible());
    EXPECT_FALSE(h.GetRestoreButton()->isVisible());
    dialog.showMaximized();
    // The new window state is waited for through the event loop, and the buttons are looked at
    // only after it has arrived.
    ASSERT_TRUE(WaitUntil([&] { return dialog.isMaximized(); }));
    EXPECT_FALSE(h.GetMaxButton()->isVisible());
    EXPECT_TRUE(h.GetRestoreButton()->isVisible());
    // A frameless window must not spread over the whole screen when maximised; it has to stay
    // within the area left free by panels and docks.
    EXPECT_TRUE(dialog.screen()->availableGeometry().contains(dialog.geometry()));
    dialog.showNormal();
    ASSERT_TRUE(WaitUntil([&] { return !dialog.isMaximized(); }));
    EXPECT_TRUE(h.GetMaxButton()->isVisible());
    EXPECT_FALSE(h.GetRestoreButton()->isVisible());

    // Without the hints there are no buttons.
    KitWindow bare(nullptr, Qt::WindowFlags(), false, 0);
    // The constructor has already attached the handler once with the old flags, so after the close
    // hint is removed Attach has to run again for the buttons to follow.
    bare.setWindowFlags(bare.windowFlags() & ~Qt::WindowCloseButtonHint);
    bare.handler->Attach(0, false);
    EXPECT_EQ(bare.handler->GetCloseButton(), nullptr);
    EXPECT_EQ(bare.handler->GetMinButton(), nullptr);
}

TEST_F(Framekit, ButtonsUnderTheCursorTakeTheirClicks) {
    KitWindow dialog(nullptr, Qt::WindowCloseButtonHint, false, framekit::kResizable);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    WindowHandler& h = *dialog.handler;
    CGroupPushButton* close = h.GetCloseButton();
    // RegionAt works with screen positions, so every point here is mapped from its widget first.
    const QPoint overClose = close->mapToGlobal(close->rect().center());
    // The button lies inside the caption's height but answers NoRegion, which keeps its clicks
    // apart from dragging the window. The title label in the same row does count as Caption.
    EXPECT_EQ(h.RegionAt(overClose), HitRegion::NoRegion);
    EXPECT_EQ(h.RegionAt(dialog.label->mapToGlobal(dialog.label->rect().center())),
              HitRegion::Caption);
    EXPECT_EQ(h.RegionAt(dialog.mapToGlobal(QPoint(200, 100))), HitRegion::Client);
    // 2 pixels from both edges is inside the 8-pixel band of each, which makes it a corner.
    EXPECT_EQ(h.RegionAt(dialog.mapToGlobal(QPoint(2, 2))), HitRegion::TopLeft);

    QSignalSpy closed(&h, &WindowHandler::closeClicked);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);

    // A move over an edge gives the resize cursor, over the content the arrow.
    QTest::mouseMove(&dialog, QPoint(200, dialog.height() - 2));
    EXPECT_TRUE(WaitUntil([&] { return dialog.cursor().shape() == Qt::SizeVerCursor; }));
    QTest::mouseMove(&dialog, QPoint(200, 100));
    EXPECT_TRUE(WaitUntil([&] { return dialog.cursor().shape() == Qt::ArrowCursor; }));
}

TEST_F(Framekit, ImageButtonPaintsTheImageOfItsState) {
    QWidget parent;
    parent.resize(100, 100);
    // Declared after its parent, so it is destroyed first and takes itself off the parent's child
    // list. In the reverse order the parent would delete an object that lives on the stack.
    CGroupPushButton button(&parent);
    button.setFixedSize(24, 24);
    button.SetNormalImage(QStringLiteral(":/imgs/btn_maximum_n"));
    button.SetHoverImage(QStringLiteral(":/imgs/btn_maximum_h"));
    button.SetPressedImage(QStringLiteral(":/imgs/btn_maximum_s"));
    // CurrentImage reports the path chosen for the state whether or not it loads, so a missing
    // file separates choosing an image from painting it.
    button.SetFocusImage(QStringLiteral(":/imgs/no_such_image"));
    button.setFocusPolicy(Qt::NoFocus);  // as the kit sets it; focus comes by events below
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    EXPECT_TRUE(button.testAttribute(Qt::WA_MouseTracking));
    EXPECT_EQ(button.CurrentImage(), QStringLiteral(":/imgs/btn_maximum_n"));
    // (7, 12) is on the square's left side, (12, 12) inside it, (1, 1) in the clear corner.
    const QImage normal = button.grab().toImage();
    EXPECT_NE(normal.pixelColor(7, 12), normal.pixelColor(1, 1));
    EXPECT_EQ(normal.pixelColor(12, 12), normal.pixelColor(1, 1));

    // Sent straight to the button, so the hover state does not depend on where the platform's
    // pointer is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.CurrentImage(), QStringLiteral(":/imgs/btn_maximum_h"));
    // Pressed wins over hover. No leave event follows the release, so the button goes back to its
    // hover image and not to the normal one.
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_EQ(button.CurrentImage(), QStringLiteral(":/imgs/btn_maximum_s"));
    // The pressed image, with its darker round background, is the one on screen.
    const QImage pressed = button.grab().toImage();
    EXPECT_LT(pressed.pixelColor(12, 12).lightness(), normal.pixelColor(12, 12).lightness());
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(button.CurrentImage(), QStringLiteral(":/imgs/btn_maximum_h"));
    // Hiding also drops the hover state, although no leave event was sent. Otherwise the button
    // would come back looking hovered.
    button.SetButtonHidden(true);
    EXPECT_TRUE(button.isHidden());
    EXPECT_EQ(button.CurrentImage(), QStringLiteral(":/imgs/btn_maximum_n"));
    button.SetButtonHidden(false);

    QFocusEvent focusIn(QEvent::FocusIn);
    QApplication::sendEvent(&button, &focusIn);
    EXPECT_EQ(button.CurrentImage(), QStringLiteral(":/imgs/no_such_image"));
    // A path that loads nothing paints nothing: the glyph is gone.
    const QImage nothing = button.grab().toImage();
    EXPECT_EQ(nothing.pixelColor(7, 12), normal.pixelColor(1, 1));
    EXPECT_EQ(nothing.pixelColor(12, 12), normal.pixelColor(12, 12));
    // Disabling wins over the focus the button still has from the event above, so the normal image
    // returns.
    button.setEnabled(false);
    EXPECT_EQ(button.CurrentImage(), QStringLiteral(":/imgs/btn_maximum_n"));
}

TEST_F(Framekit, WindowsAreCentredOnTheirParentOrTheScreen) {
    QWidget parent;
    // The odd width makes the rounding count: with a frame 1001 wide, (1001 - 402) / 2 is 299, not
    // 299.5.
    parent.setGeometry(100, 80, 1001, 700);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    KitWindow child(&parent, Qt::WindowCloseButtonHint, false, 0);
    const QRect frame = parent.frameGeometry();
    const QPoint expected((frame.width() - child.width()) / 2 + frame.left(),
                          (frame.height() - child.height()) / 2 + frame.top());
    // The child is never shown, so its position must come from being built and attached, not from
    // being shown. The wait allows for it to be set from the event loop.
    EXPECT_TRUE(WaitUntil([&] { return child.pos() == expected; }));

    KitWindow alone(nullptr, Qt::WindowCloseButtonHint, true, 0);
    EXPECT_EQ(alone.size(), QSize(412, 230));  // grown by the shadow
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The shadow's growth has to come before the centring: the offsets are halves of what 412 x
    // 230 leaves free, not 402 x 220.
    EXPECT_TRUE(WaitUntil([&] {
        return alone.pos() == QPoint((screen.width() - 412) / 2 + screen.left(),
                                     (screen.height() - 230) / 2 + screen.top());
    }));
}

TEST_F(Framekit, SystemCloseIsSwallowedUnlessAllowed) {
    struct Case {
        const char* what;
        bool allow;
        // Tells the two kinds of close apart: Alt+F4 and a close of the native window count as the
        // system's, while QWidget::close and Escape are the program's or the user's own way out.
        std::function<void(QDialog&)> request;
        bool closes;
    };
    const Case cases[] = {
        {"Alt+F4", false, [](QDialog& d) { QTest::keyClick(&d, Qt::Key_F4, Qt::AltModifier); },
         false},
        {"Alt+F4, allowed", true,
         [](QDialog& d) { QTest::keyClick(&d, Qt::Key_F4, Qt::AltModifier); }, true},
        {"window manager's close", false, [](QDialog& d) { d.windowHandle()->close(); }, false},
        {"window manager's close, allowed", true, [](QDialog& d) { d.windowHandle()->close(); },
         true},
        {"F4 alone", false, [](QDialog& d) { QTest::keyClick(&d, Qt::Key_F4); }, false},
        {"the program's own close", false, [](QDialog& d) { d.close(); }, true},
        {"Escape", false, [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, true},
    };
    for (const Case& c : cases) {
        KitWindow dialog(nullptr, Qt::WindowCloseButtonHint, true, 0, c.allow);
        // A value that is neither Rejected nor Accepted, so it is still there if the finished
        // signal never came.
        int result = -1;
        QObject::connect(&dialog, &QDialog::finished, [&](int r) { result = r; });
        // Unlike exec(), open() returns at once, which lets the request be made from here.
        dialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog)) << c.what;
        c.request(dialog);
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog.isVisible(), !c.closes) << c.what;
        // A close that goes through ends as Rejected, which is 0. A swallowed one must leave the
        // dialog visible and report no result at all.
        EXPECT_EQ(result, c.closes ? 0 : -1) << c.what;
    }
}

TEST_F(Framekit, ExecCentresOnTheScreenAndReturnsTheResult) {
    KitWindow dialog(nullptr, Qt::WindowCloseButtonHint, true, 0);
    // Moves the dialog away from the centre it may have been given when built, so that the
    // position found below is the work of exec().
    dialog.move(0, 0);
    QPoint centre;
    // exec() blocks, so the position is read and the button clicked from a timer that fires inside
    // its event loop, when the dialog is already up.
    QTimer::singleShot(0, &dialog, [&] {
        centre = dialog.frameGeometry().center();
        QTest::mouseClick(dialog.update, Qt::LeftButton);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // One pixel is allowed because QRect::center() rounds down, for the window and for the screen
    // separately.
    EXPECT_LE((centre - screenCentre).manhattanLength(), 1);
}

TEST_F(Framekit, DialogScreenshot) {
    KitWindow dialog(nullptr, Qt::WindowCloseButtonHint, true, 0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QImage shot = dialog.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // QImage::save does not create directories, so the folder has to be there first.
    QDir().mkpath(QStringLiteral(FRAMEKIT_ARTIFACTS));
    EXPECT_TRUE(shot.save(QStringLiteral(FRAMEKIT_ARTIFACTS "/framekit_dialog.png")));
    // Stops here on a mismatch, because the pixel positions below are the widget's own coordinates
    // and assume one image pixel for each.
    ASSERT_EQ(shot.size(), dialog.size());
    // The shadow darkens towards the body across its 5-pixel band, on both sides; the body is
    // white.
    const int middle = shot.height() / 2;
    const int right = shot.width() - 1;
    EXPECT_GT(shot.pixelColor(0, middle).alpha(), 0);
    EXPECT_LT(shot.pixelColor(0, middle).alpha(), shot.pixelColor(4, middle).alpha());
    EXPECT_LT(shot.pixelColor(4, middle).alpha(), 128);
    EXPECT_EQ(shot.pixelColor(0, middle).alpha(), shot.pixelColor(right, middle).alpha());
    EXPECT_EQ(shot.pixelColor(4, middle).alpha(), shot.pixelColor(right - 4, middle).alpha());
    EXPECT_EQ(shot.pixelColor(200, 100), QColor(Qt::white));
    // The update button's orange border is there.
    const QPoint border = dialog.update->mapTo(&dialog, QPoint(50, 0));
    const QColor orange = shot.pixelColor(border);
    // The border colour #f96831 has red 249 and blue 49; the limits leave room for blending.
    EXPECT_GT(orange.red(), 200);
    EXPECT_LT(orange.blue(), 100);
}

}  // namespace
