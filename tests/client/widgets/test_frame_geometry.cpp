// The kit's geometry rules as pure functions.
#include <gtest/gtest.h>

#include <QString>

#include "widgets/FrameGeometry.h"

namespace {

using framekit::HitRegion;
using framekit::kResizable;

// HitTest takes a screen position and answers with one region. The edge bands are tried before the
// title: a cursor 3 pixels in from the top and left lies in both the corner and the caption and
// gives TopLeft, while at 8 pixels it is past the bands and falls through to Caption.
TEST(FrameGeometry, HitTestTable) {
    // The origin is off zero so that screen positions and offsets cannot be mixed up unnoticed.
    // The far edges are x + width and y + height, so 500 and 400, where QRect::right() and
    // bottom() would give 499 and 399.
    const QRect frame(100, 100, 400, 300);  // right edge at x 500, bottom at y 400
    struct Case {
        const char* what;
        QPoint cursor;
        int flags;
        // An offset from the frame's top, not a screen position, and -1 while there is no title.
        // With the shadow the caption reaches 5 further: y 139 is 39 down and inside 35 + 5, y 140
        // is 40 down and outside.
        int titleBottom;
        bool shadow;
        HitRegion region;
    };
    const Case cases[] = {
        {"3 from top and left", {103, 103}, kResizable, 35, false, HitRegion::TopLeft},
        {"8 from top and left: caption", {108, 108}, kResizable, 35, false, HitRegion::Caption},
        {"8 from top and left, no title", {108, 108}, kResizable, -1, false, HitRegion::Client},
        {"top edge", {300, 100}, kResizable, 35, false, HitRegion::Top},
        {"top edge, not resizable", {300, 100}, 0, 35, false, HitRegion::Caption},
        {"top right", {497, 106}, kResizable, 35, false, HitRegion::TopRight},
        {"bottom left", {107, 393}, kResizable, 35, false, HitRegion::BottomLeft},
        {"bottom right", {500, 400}, kResizable, 35, false, HitRegion::BottomRight},
        {"bottom", {300, 396}, kResizable, 35, false, HitRegion::Bottom},
        {"left at 7", {107, 250}, kResizable, 35, false, HitRegion::Left},
        {"left at 8 is inside", {108, 250}, kResizable, 35, false, HitRegion::Client},
        {"outside the left edge", {95, 250}, kResizable, 35, false, HitRegion::Left},
        {"right", {493, 250}, kResizable, 35, false, HitRegion::Right},
        {"bottom edge, not resizable", {300, 400}, 0, 35, false, HitRegion::Client},
        {"the balance flag alone",
         {103, 103},
         framekit::kBalanceSpacing,
         35,
         false,
         HitRegion::Caption},
        {"below the title", {300, 138}, kResizable, 35, false, HitRegion::Client},
        {"below the title within the shadow", {300, 139}, kResizable, 35, true, HitRegion::Caption},
        {"below the title and the shadow", {300, 140}, kResizable, 35, true, HitRegion::Client},
        {"title not laid out", {300, 120}, 0, -1, true, HitRegion::Client},
        {"title of height 0", {300, 100}, 0, 0, false, HitRegion::Client},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framekit::HitTest(c.cursor, frame, c.flags, c.titleBottom, c.shadow), c.region)
            << c.what;
    }
}

TEST(FrameGeometry, CursorsAndEdgesOfTheRegions) {
    struct Case {
        HitRegion region;
        Qt::CursorShape cursor;
        Qt::Edges edges;
    };
    // Opposite corners share a diagonal cursor but not their edges. Regions that do not resize
    // give the arrow and an empty edge set.
    const Case cases[] = {
        {HitRegion::Top, Qt::SizeVerCursor, Qt::TopEdge},
        {HitRegion::Bottom, Qt::SizeVerCursor, Qt::BottomEdge},
        {HitRegion::Left, Qt::SizeHorCursor, Qt::LeftEdge},
        {HitRegion::Right, Qt::SizeHorCursor, Qt::RightEdge},
        {HitRegion::TopLeft, Qt::SizeFDiagCursor, Qt::TopEdge | Qt::LeftEdge},
        {HitRegion::BottomRight, Qt::SizeFDiagCursor, Qt::BottomEdge | Qt::RightEdge},
        {HitRegion::TopRight, Qt::SizeBDiagCursor, Qt::TopEdge | Qt::RightEdge},
        {HitRegion::BottomLeft, Qt::SizeBDiagCursor, Qt::BottomEdge | Qt::LeftEdge},
        {HitRegion::Caption, Qt::ArrowCursor, Qt::Edges()},
        {HitRegion::Client, Qt::ArrowCursor, Qt::Edges()},
        {HitRegion::NoRegion, Qt::ArrowCursor, Qt::Edges()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framekit::CursorFor(c.region), c.cursor) << static_cast<int>(c.region);
        EXPECT_EQ(framekit::EdgesFor(c.region), c.edges) << static_cast<int>(c.region);
    }
}

TEST(FrameGeometry, CentringAndTheMaximisedRectangle) {
    // Halves are rounded down: (801 - 400) / 2 + 10 is 210, and (600 - 301) / 2 + 20 is 149 + 20.
    EXPECT_EQ(framekit::CentredIn(QRect(10, 20, 801, 600), QSize(400, 301)), QPoint(210, 169));
    // A window larger than its area is still centred, not clamped, so the position goes negative:
    // (300 - 400) / 2 is -50.
    EXPECT_EQ(framekit::CentredIn(QRect(0, 0, 300, 200), QSize(400, 300)), QPoint(-50, -50));
    const QRect work(0, 0, 1920, 1040);
    // A window that covers the work area, even one hanging 8 pixels over each side, is cut to it.
    // The 1600 x 900 one below is smaller and stays as it is.
    EXPECT_EQ(framekit::MaximisedIn(work, QRect(0, 0, 1920, 1080)), work);
    EXPECT_EQ(framekit::MaximisedIn(work, QRect(-8, -8, 1936, 1056)), work);
    EXPECT_EQ(framekit::MaximisedIn(work, QRect(0, 0, 1920, 1040)), work);
    EXPECT_EQ(framekit::MaximisedIn(work, QRect(0, 0, 1600, 900)), QRect(0, 0, 1600, 900));
}

TEST(FrameGeometry, HighDpiImageFolder) {
    struct Case {
        double ratio;
        const char* path;
    };
    // The ratio has to exceed 1 by about a millionth before the second folder is used, so rounding
    // noise such as 1.0000005 keeps the normal images. Ratios below 1 keep them too.
    const Case cases[] = {
        {1.0, ":/imgs/pw_shadow"},         {1.0000005, ":/imgs/pw_shadow"},
        {1.0000011, ":/imgs-2/pw_shadow"}, {1.25, ":/imgs-2/pw_shadow"},
        {2.0, ":/imgs-2/pw_shadow"},       {0.5, ":/imgs/pw_shadow"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framekit::ImagePathFor(c.ratio, QStringLiteral("pw_shadow")).toStdString(),
                  c.path)
            << c.ratio;
    }
}

}  // namespace
