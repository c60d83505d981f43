// The award animation on an X server of the test's own (Xvfb), as the student's eyes see it:
// the card shows over the seat while the animation plays, and is gone afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMovie>
#include <memory>
#include <string>

#include "XDisplay.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/Environment.h"
#include "testsupport/TempDir.h"
#include "widgets/PWPlayApngWidget.h"

namespace {

// Brings up the X server, then the environment, then the application. QApplication picks its
// platform plugin and connects to DISPLAY while it is constructed, so the three variables must be
// set before that line.
class ScreenEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        display = testsupport::XDisplay::Start(800, 600);
        ASSERT_TRUE(display) << "Xvfb did not start";
        displayEnv = std::make_unique<testsupport::ScopedEnv>("DISPLAY", display->name());
        platformEnv = std::make_unique<testsupport::ScopedEnv>("QT_QPA_PLATFORM", "xcb");
        glEnv = std::make_unique<testsupport::ScopedEnv>("QT_XCB_GL_INTEGRATION", "none");
        app = std::make_unique<QApplication>(argc, argv);
    }
    // The application goes first because it holds a connection to the X server, and Qt's xcb
    // plugin does not survive losing it.
    void TearDown() override {
        app.reset();
        display.reset();
    }

    static inline std::unique_ptr<testsupport::XDisplay> display;
    std::unique_ptr<testsupport::ScopedEnv> displayEnv, platformEnv, glEnv;
    // QApplication keeps references to argc and argv for its whole life. As members declared
    // before app, they outlive it.
    int argc = 1;
    char name[32] = "test_client_award_screen";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ScreenEnvironment);

QImage Screen(const testsupport::TempDir& folder, const std::string& name) {
    const std::string path = folder.path() + "/" + name + ".png";
    EXPECT_TRUE(ScreenEnvironment::display->Screenshot(path));
    return QImage(QString::fromStdString(path));
}

// The channels sum to at most 765. A dark grey of (40, 40, 40) gives exactly 120 and still counts
// as unlit.
bool Lit(const QColor& c) {
    return c.red() + c.green() + c.blue() > 120;
}

TEST(AwardOnScreen, TheCardShowsOverTheSeatWhilePlaying) {
    ASSERT_TRUE(ScreenEnvironment::display);
    testsupport::TempDir folder;
    const QRect seat(200, 150, 320, 240);
    PWPlayApngWidget player;
    player.setGeometry(seat);
    QMovie* movie = player.GetMovie();
    // Black here proves that whatever lights this pixel later came from the animation.
    ASSERT_TRUE(Screen(folder, "before").pixelColor(seat.center()) == QColor(Qt::black));

    player.PlayCard(2);
    ASSERT_TRUE(movie->isValid());
    // Late in the pass the card stands upright over the middle of the seat.
    const int late = movie->frameCount() * 2 / 3;
    // Pausing inside the frame signal holds one known frame, so the screenshots do not race the
    // animation. With 30 frames, late would be 20.
    QObject::connect(movie, &QMovie::frameChanged, &player, [&](int frame) {
        if (frame == late) movie->setPaused(true);
    });
    ASSERT_TRUE(testsupport::WaitWithEvents([&] { return movie->state() == QMovie::Paused; }));
    QImage shown;
    // A paused movie does not mean the X server already shows the frame, so screenshots repeat
    // until the pixel lights up.
    ASSERT_TRUE(testsupport::WaitWithEvents([&] {
        shown = Screen(folder, "playing");
        return Lit(shown.pixelColor(seat.center()));
    })) << "nothing drawn over the seat";
    // This point, (180, 130), lies outside the seat and must stay dark.
    EXPECT_FALSE(Lit(shown.pixelColor(seat.left() - 20, seat.top() - 20)));
    QDir().mkpath(QStringLiteral(ROOMWIDGETS_ARTIFACTS "/roomwidgets"));
    shown.save(QStringLiteral(ROOMWIDGETS_ARTIFACTS "/roomwidgets/award_on_screen.png"));

    movie->setPaused(false);
    ASSERT_TRUE(testsupport::WaitWithEvents([&] { return !player.isVisible(); }));
    ASSERT_TRUE(testsupport::WaitWithEvents(
        [&] { return !Lit(Screen(folder, "after").pixelColor(seat.center())); }));
}

}  // namespace
