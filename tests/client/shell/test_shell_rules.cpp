// The main window's size and drag rules, the start-up choices and the detached start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <fstream>
#include <string>

#include "shell/MainWindowGeometry.h"
#include "shell/StartupSteps.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

namespace {

// One row of the minimum-size table. Both sizes are in logical pixels, so at scale 2 a width of
// 1280 stands for 2560 physical pixels.
struct MinimumCase {
    const char* name;
    QSize available;
    double scale;
    QSize expected;
};

// The rows pin both the choice of a size by width and the handling of height. At scale 1 a width
// from 1280 up to 1919 gives 1280 x 740, and the height is cut to the available one: 1366 x 728
// gives 1280 x 728. The smallest row is the exception, since 1024 x 560 still gives a height of
// 600.
TEST(MainWindowGeometry, MinimumSizeFollowsTheTable) {
    // For other scales both the width limits and the resulting sizes are divided by the scale and
    // truncated. At 1.5 the 1280 limit becomes 853.33, so 853 still counts as that row and gives
    // 853 x 493. Scaling 853 up instead would give 1279.5 and land in the smallest row. Likewise
    // 1594 / 1.5 = 1062.67 gives 1062.
    const MinimumCase cases[] = {
        {"1920 at scale 1", {1920, 1040}, 1.0, {1594, 940}},
        {"1920 with a low available height", {1920, 900}, 1.0, {1594, 900}},
        {"1366x768 gives the available height", {1366, 728}, 1.0, {1280, 728}},
        {"1280 exactly is the 1280 row", {1280, 1024}, 1.0, {1280, 740}},
        {"just below 1280", {1279, 1024}, 1.0, {1024, 600}},
        {"small screen keeps 600 even when lower", {1024, 560}, 1.0, {1024, 600}},
        {"1921 is above 1920", {1921, 1200}, 1.0, {1920, 1080}},
        {"2559 is below 2560", {2559, 1400}, 1.0, {1920, 1080}},
        {"2560 exactly", {2560, 1400}, 1.0, {2048, 1152}},
        {"wider than 2560, low", {3840, 1000}, 1.0, {2048, 1000}},
        {"scale 2: 1280 logical is the top row", {1280, 700}, 2.0, {1024, 576}},
        {"scale 2: 960 logical is the 1920 row", {960, 540}, 2.0, {797, 470}},
        {"scale 2: 700 logical", {700, 400}, 2.0, {640, 370}},
        {"scale 2: below 640 logical", {639, 400}, 2.0, {512, 300}},
        {"scale 1.5 truncates 1920/1.5", {1280, 800}, 1.5, {1062, 626}},
        {"scale 1.5: 853 is the 1280 row", {853, 800}, 1.5, {853, 493}},
        {"scale 1.5: 852 is the smallest row", {852, 800}, 1.5, {682, 400}},
        {"scale 0 counts as 1", {1920, 1040}, 0.0, {1594, 940}},
    };
    for (const MinimumCase& c : cases) {
        // The row's name is printed on failure, because the loop would otherwise not tell which
        // row broke.
        EXPECT_EQ(shell::MinimumWindowSize(c.available, c.scale), c.expected) << c.name;
    }
}

// A proposed top-left corner for the window and whether the move may go ahead.
struct DragCase {
    const char* name;
    QPoint topLeft;
    bool allowed;
};

TEST(MainWindowGeometry, DragKeepsFiftyPixelsOnTheAvailableArea) {
    // Available area 0,0 .. 1919,1039 (right/bottom 1919/1039), window 800 x 600, drag distance
    // 10: allowed top-left from (-750, -550) to (1869, 989).
    const QRect available(0, 0, 1920, 1040);
    // The limits come from this size: at x = -750 the right edge is at -750 + 800 = 50. On the
    // other side only the top-left corner counts, so 1919 - 50 = 1869 holds for windows of any
    // width.
    const QSize window(800, 600);
    // Each limit is tested with its last allowed value and the next one beyond it, while the other
    // coordinate stays well inside, so that a failure points to one edge. The drag distance is
    // compared with the sum of the absolute coordinates and must be exceeded: 6 + 4 = 10 is
    // refused, 6 + 5 = 11 is allowed.
    const DragCase cases[] = {
        {"inside", {100, 100}, true},
        {"left limit", {-750, 100}, true},
        {"past the left limit", {-751, 100}, false},
        {"top limit", {100, -550}, true},
        {"past the top limit", {100, -551}, false},
        {"right limit", {1869, 100}, true},
        {"past the right limit", {1870, 100}, false},
        {"bottom limit", {100, 989}, true},
        {"past the bottom limit", {100, 990}, false},
        {"within the drag distance of the origin", {6, 4}, false},
        {"just beyond the drag distance", {6, 5}, true},
        {"negative coordinates count by their size", {-6, -5}, true},
    };
    for (const DragCase& c : cases) {
        EXPECT_EQ(shell::DragMoveAllowed(c.topLeft, window, available, 10), c.allowed) << c.name;
    }
}

TEST(MainWindowGeometry, DragLimitsFollowAnAvailableAreaOffTheOrigin) {
    // A second screen's available area to the right, starting below a panel.
    const QRect available(1920, 30, 1280, 994);  // right 3199, bottom 1023
    // With this size the corner may go from (1920 - 350, 30 - 250) = (1570, -220) to (3199 - 50,
    // 1023 - 50) = (3149, 973). Limits computed from a width and height alone, without the area's
    // own origin, would fail here.
    const QSize window(400, 300);
    EXPECT_TRUE(shell::DragMoveAllowed({1920 - 350, 30 - 250}, window, available, 10));
    EXPECT_FALSE(shell::DragMoveAllowed({1920 - 351, 100}, window, available, 10));
    EXPECT_FALSE(shell::DragMoveAllowed({2000, 30 - 251}, window, available, 10));
    EXPECT_TRUE(shell::DragMoveAllowed({3149, 973}, window, available, 10));
    EXPECT_FALSE(shell::DragMoveAllowed({3150, 973}, window, available, 10));
}

// Only an empty argument and the exact switch fall back to the default URL. Any other text is
// taken as the URL without a check of its form, which is why the differently cased switch comes
// back unchanged.
TEST(StartupSteps, StartUrlComesFromTheArgumentUnlessItIsTheClearCacheSwitch) {
    struct Case {
        const char* argument;
        const char* expected;
    } const cases[] = {
        {"", "http://school/home"},
        {"--clearcache", "http://school/home"},
        {"--ClearCache", "--ClearCache"},  // the switch is case-sensitive
        {"http://other/page", "http://other/page"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::ChooseStartUrl(c.argument, "http://school/home"), c.expected)
            << c.argument;
    }
}

TEST(StartupSteps, StartArgumentIsTheFirstArgumentAsLatin1) {
    // The arguments are writable arrays because argv holds plain char pointers, which string
    // literals do not convert to. Each list ends in a null pointer, as a real argv does.
    char program[] = "KetuLumaro";
    char clear[] = "--clearcache";
    char latin1[] = "http://h/\xe9";
    char* none[] = {program, nullptr};
    char* one[] = {program, clear, nullptr};
    char* accented[] = {program, latin1, nullptr};
    // With the program name alone there is no first argument and the result is empty. The
    // comparison does not tell a null QString from an empty one.
    EXPECT_EQ(shell::StartArgument(1, none), QString());
    EXPECT_EQ(shell::StartArgument(2, one), QString("--clearcache"));
    // The single byte E9 is "é" in Latin-1 and is not valid UTF-8 on its own, so reading the
    // argument as UTF-8 would lose the character. The expected text spells the same letter in
    // UTF-8.
    EXPECT_EQ(shell::StartArgument(2, accented), QString::fromUtf8("http://h/\xc3\xa9"));
}

// The answer is compared as a whole and without regard to case, so a longer word that merely
// begins with "ati" does not count.
TEST(StartupSteps, SoftwareOpenGLOnlyForTheAtiAnswer) {
    EXPECT_TRUE(shell::WantsSoftwareOpenGL("ati"));
    EXPECT_TRUE(shell::WantsSoftwareOpenGL("ATI"));
    EXPECT_FALSE(shell::WantsSoftwareOpenGL("intel"));
    EXPECT_FALSE(shell::WantsSoftwareOpenGL("atiradeon"));
    EXPECT_FALSE(shell::WantsSoftwareOpenGL(""));
}

// The two bits are read independently: 1 asks for the restart and 2 adds the cache switch, so 3
// gives both.
TEST(StartupSteps, RestartFlagsGiveTheRestartAndItsArguments) {
    struct Case {
        int flags;
        bool restart;
        QStringList arguments;
    } const cases[] = {
        {0, false, {}},
        {1, true, {}},
        {3, true, {"--clearcache"}},
        {2, false, {"--clearcache"}},  // the cache bit alone restarts nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::RestartRequested(c.flags), c.restart) << c.flags;
        EXPECT_EQ(shell::RestartArguments(c.flags), c.arguments) << c.flags;
    }
}

TEST(StartupSteps, LogPorterLivesBesideTheProgram) {
    EXPECT_EQ(shell::LogPorterPath("/opt/ketu/bin"), QString("/opt/ketu/bin/LogPorter"));
}

TEST(StartupSteps, StartLogPorterFailsWithoutTheProgram) {
    // The directory is fresh and holds no LogPorter, so the start itself must report the failure.
    testsupport::TempDir dir;
    EXPECT_FALSE(shell::StartLogPorter(QString::fromStdString(dir.path())));
}

// The reporter beside the program runs detached, and the client, its parent, reaps it when it
// ends: a zombie would keep its /proc entry.
TEST(StartupSteps, StartLogPorterRunsTheProgramBesideAndLeavesNoZombie) {
    testsupport::TempDir dir;
    const std::string out = dir.file("out");
    // The script writes its process id and argument count to a temporary name and then renames it.
    // The rename shows the file only when complete, so the reader below cannot pick up half a
    // process id.
    const std::string program =
        dir.write("LogPorter", "#!/bin/sh\necho \"$$ $#\" > '" + out + ".tmp' && mv '" + out +
                                   ".tmp' '" + out + "'\n");
    // The kernel runs a script only if its execute bit is set.
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    ASSERT_TRUE(shell::StartLogPorter(QString::fromStdString(dir.path())));
    std::string pid;
    std::string count;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::ifstream in(out);
        // This is true only when both words were read. A file that does not exist yet fails the
        // same way, and the wait tries again.
        return bool(in >> pid >> count);
    }));
    EXPECT_EQ(count, "0");  // no arguments
    const std::string entry = "/proc/" + pid;
    EXPECT_TRUE(testsupport::WaitUntil([&] { return access(entry.c_str(), F_OK) != 0; }));
}

}  // namespace
