/*
 * Computes where a title, a 4:3 board and a column of cells beside it go in a given rectangle.
 * DoLayout searches for a margin, derives the sizes from it and stores the rectangles. The getters
 * only read the stored cells and give a null rectangle for one that does not exist, as before the
 * first layout.
 */
#include "liveroom/ZRNativeRoomLayout.h"

#include <QtGlobal>

namespace {

constexpr double kGap = 15.0;  // between cells, and the board's distance to the column
constexpr double kChromeBelow = 63.0;

QRect Corners(double left, double top, double right, double bottom) {
    QRect r;
    r.setCoords(qRound(left), qRound(top), qRound(right), qRound(bottom));
    return r;
}

}  // namespace

ZRNDisguiseLayout::ZRNDisguiseLayout(int seatCount, int titleHeight)
    : m_seatCount(seatCount), m_titleHeight(titleHeight) {}

void ZRNDisguiseLayout::DoLayout(int left, int top, int right, int bottom) {
    const double width = double(right) - left + 1;
    const double title = m_titleHeight;
    double margin = 20;
    double previousSlack = 0;
    double height = 0;
    double column = 0;
    double board = 0;
    double slack = 0;
    // The margin grows until board and column fit side by side, or shrinks while there is room,
    // never below 4 and never back once it had to grow.
    for (;;) {
        height = (double(bottom) - top - title - kChromeBelow) - 2 * margin;
        column = (height - 30) * 0.35 * 4 / 3;
        board = height * 4 / 3;
        slack = (width - column - board - kGap) / 2;
        if (slack < 0) {
            margin += 2;
            previousSlack = slack;
            continue;
        }
        // For 0, 0, 1279, 719 and a title of 40, margin 20 gives height 576 and slack about 121;
        // the margin then falls to 4, where height is 608 and slack about 92.
        if (slack == 0 || previousSlack < 0 || margin < 6) break;
        margin -= 2;
    }
    const double y0 = title + 32 + margin;

    m_titleRect.setCoords(0, 0, int(width), m_titleHeight);
    m_boardRect = Corners(left + slack, y0, left + slack + board, y0 + height);

    m_cells.clear();
    const double cellLeft = width - slack - column;
    const double cellRight = width - slack;
    double y = y0;
    for (int i = 0; i < m_seatCount + 2; ++i) {
        // Two shares of 0.35 and one of 0.3 split the height less two gaps, so the third cell ends
        // level with the board.
        const double cellHeight = (i == 2 ? 0.3 : 0.35) * (height - 30);
        const double cellTop = y;
        y += cellHeight;
        m_cells.push_back(Corners(cellLeft, cellTop, cellRight, y));
        y += kGap;
        if (i == 2) y = bottom + kGap;  // further seats wait below the page
    }
}

QRect ZRNDisguiseLayout::GetCornerRect() {
    return m_cells.empty() ? QRect() : m_cells[0];
}

QRect ZRNDisguiseLayout::GetSeatRect(int index) {
    // Cell 2 is the extra one, so seats 0, 1 and 2 are cells 1, 3 and 4.
    const int cell = index == 0 ? 1 : index + 2;
    if (index < 0 || cell >= int(m_cells.size())) return QRect();
    return m_cells[size_t(cell)];
}

QRect ZRNDisguiseLayout::GetExtraRect() {
    return m_cells.size() < 3 ? QRect() : m_cells[2];
}
