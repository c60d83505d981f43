// The classroom's geometry as a pure function of the page rectangle: six seats and a 32-pixel
// title bar, as the classroom page uses it, over a table of page sizes.
#include <gtest/gtest.h>

#include <QRect>
#include <vector>

#include "liveroom/ZRNativeRoomLayout.h"

// Readable rectangles in failures.
void PrintTo(const QRect& r, std::ostream* out) {
    *out << "(" << r.left() << ", " << r.top() << ", " << r.right() << ", " << r.bottom() << ")";
}

namespace {

// Takes the four edges as QRect stores them, with both ends included, so Corners(0, 0, 1919, 1079)
// is 1920 wide. QRect's own constructor from four numbers would read the last two as a width and a
// height.
QRect Corners(int left, int top, int right, int bottom) {
    QRect r;
    r.setCoords(left, top, right, bottom);
    return r;
}

// Cell and seat numbers differ: seat 0 is cell 1, the award panel takes cell 2, and seat i from 1
// on is cell i + 2. So secondSeat is compared with GetSeatRect(1), and lastSeat with
// GetSeatRect(5), which is cell 7 of 8.
struct PageCase {
    const char* what;
    QRect page;
    QRect board;
    QRect teacher;     // cell 0
    QRect firstSeat;   // cell 1
    QRect extra;       // cell 2, the award panel
    QRect secondSeat;  // cell 3, below the page
    QRect lastSeat;    // cell 7
};

TEST(DisguiseLayout, PageSizesGiveBoardColumnAndSeats) {
    const std::vector<PageCase> cases = {
        {"full HD: the margin shrinks to 4", Corners(0, 0, 1919, 1079), Corners(81, 68, 1382, 1044),
         Corners(1397, 68, 1839, 399), Corners(1397, 414, 1839, 745),
         Corners(1397, 760, 1839, 1044), Corners(1397, 1094, 1839, 1425),
         Corners(1397, 2478, 1839, 2809)},
        {"1366 x 768 laptop", Corners(0, 0, 1365, 767), Corners(85, 68, 970, 732),
         Corners(985, 68, 1281, 290), Corners(985, 305, 1281, 527), Corners(985, 542, 1281, 732),
         Corners(985, 782, 1281, 1004), Corners(985, 1730, 1281, 1952)},
        {"4:3 page: the margin grows to 52", Corners(0, 0, 1023, 767), Corners(0, 116, 758, 684),
         Corners(773, 116, 1024, 304), Corners(773, 319, 1024, 508), Corners(773, 523, 1024, 684),
         Corners(773, 782, 1024, 970), Corners(773, 1595, 1024, 1783)},
        {"800 x 600: grows to 32", Corners(0, 0, 799, 599), Corners(4, 96, 590, 536),
         Corners(605, 96, 797, 240), Corners(605, 255, 797, 398), Corners(605, 413, 797, 536),
         Corners(605, 614, 797, 758), Corners(605, 1248, 797, 1392)},
        {"offset page: the board follows the left edge, the column the width",
         Corners(10, 40, 1929, 1119), Corners(91, 68, 1392, 1044), Corners(1397, 68, 1839, 399),
         Corners(1397, 414, 1839, 745), Corners(1397, 760, 1839, 1044),
         Corners(1397, 1134, 1839, 1465), Corners(1397, 2518, 1839, 2849)},
        {"slack exactly 0 keeps the margin of 20", Corners(0, 0, 405, 360),
         Corners(0, 84, 300, 309), Corners(315, 84, 406, 152), Corners(315, 167, 406, 236),
         Corners(315, 251, 406, 309), Corners(315, 375, 406, 443), Corners(315, 708, 406, 776)},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.what);
        ZRNDisguiseLayout layout(6, 32);
        layout.DoLayout(c.page.left(), c.page.top(), c.page.right(), c.page.bottom());
        // The title bar starts at 0, 0 even for the page at 10, 40, and its right edge is the
        // page's width rather than its last column: 1920 for a page that ends at 1919.
        EXPECT_EQ(Corners(0, 0, c.page.width(), 32), layout.GetTitleRect());
        EXPECT_EQ(c.board, layout.GetBoardRect());
        EXPECT_EQ(c.teacher, layout.GetCornerRect());
        EXPECT_EQ(c.firstSeat, layout.GetSeatRect(0));
        EXPECT_EQ(c.extra, layout.GetExtraRect());
        EXPECT_EQ(c.secondSeat, layout.GetSeatRect(1));
        EXPECT_EQ(c.lastSeat, layout.GetSeatRect(5));
        ASSERT_EQ(8u, layout.GetCells().size());
        // Teacher, first student and award panel fill the board's height exactly; the rest wait
        // below the page.
        EXPECT_EQ(c.board.top(), layout.GetCornerRect().top());
        EXPECT_EQ(c.board.bottom(), layout.GetExtraRect().bottom());
        // On the full HD page the hidden seats start at 1079 + 15 = 1094 and step by 331.1 + 15 =
        // 346.1, so seat 5 begins at 1094 + 4 x 346.1 = 2478.4, which is cut to 2478.
        for (int i = 1; i < 6; ++i) EXPECT_GT(layout.GetSeatRect(i).top(), c.page.bottom()) << i;
    }
}

TEST(DisguiseLayout, SeatsOutsideTheListAndBeforeLayoutAreEmpty) {
    ZRNDisguiseLayout layout(6, 32);
    // Before DoLayout there are no cells to look up, so the getters must fall back to a default
    // QRect. That differs from Corners(0, 0, 0, 0), which is a rectangle of one pixel.
    for (const QRect& r : {layout.GetTitleRect(), layout.GetBoardRect(), layout.GetCornerRect(),
                           layout.GetSeatRect(0), layout.GetExtraRect()}) {
        EXPECT_EQ(QRect(), r);
    }
    layout.DoLayout(0, 0, 1919, 1079);
    EXPECT_EQ(QRect(), layout.GetSeatRect(6));  // cells run from 0 to n + 1
    EXPECT_EQ(QRect(), layout.GetSeatRect(-1));
    EXPECT_NE(QRect(), layout.GetSeatRect(5));

    // With no seats there are still cells 0 and 1, so GetExtraRect looks for a cell 2 that does
    // not exist and gives the empty rectangle. Cell 1 stands where it does with six seats.
    ZRNDisguiseLayout none(0, 32);  // teacher and one seat only: no award panel cell
    none.DoLayout(0, 0, 1919, 1079);
    EXPECT_EQ(2u, none.GetCells().size());
    EXPECT_EQ(QRect(), none.GetExtraRect());
    EXPECT_EQ(Corners(1397, 414, 1839, 745), none.GetSeatRect(0));
}

TEST(DisguiseLayout, ThreeSeatsGiveFiveCellsBelowThePageInSteps) {
    ZRNDisguiseLayout layout(3, 32);
    layout.DoLayout(0, 0, 1919, 1079);
    ASSERT_EQ(5u, layout.GetCells().size());
    // H = 976: a seat is 0.35 x 946 = 331.1 high; the first hidden one starts at B + 15.
    EXPECT_EQ(Corners(1397, 1094, 1839, 1425), layout.GetSeatRect(1));
    // One step further down: 1094 + 346.1 = 1440.1, and the lower edge 1440.1 + 331.1 = 1771.2,
    // both cut to whole pixels.
    EXPECT_EQ(Corners(1397, 1440, 1839, 1771), layout.GetSeatRect(2));
    EXPECT_EQ(QRect(), layout.GetSeatRect(3));
}

TEST(DisguiseLayout, RelayoutReplacesTheCells) {
    ZRNDisguiseLayout layout(6, 32);
    layout.DoLayout(0, 0, 799, 599);
    // The second run has to start from an empty list. Cells added to those of the smaller page
    // would make 16, and the seat getters would go on returning the old places.
    layout.DoLayout(0, 0, 1919, 1079);
    EXPECT_EQ(8u, layout.GetCells().size());
    EXPECT_EQ(Corners(81, 68, 1382, 1044), layout.GetBoardRect());
    EXPECT_EQ(Corners(81, 68, 1382, 1044), layout.GetCenterRect());
}

}  // namespace
