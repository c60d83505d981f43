/*
 * Computes the main window's minimum size from a table of screen widths, and decides whether a
 * drag target keeps enough of the window on screen.
 */
#include "shell/MainWindowGeometry.h"

#include <algorithm>

namespace shell {

namespace {

int Scaled(int constant, double scale) {
    return static_cast<int>(constant / scale);
}

}  // namespace

QSize MinimumWindowSize(const QSize& available, double scale) {
    // Written as a negation so that NaN also becomes 1.
    if (!(scale > 0)) scale = 1;
    const int w = available.width();
    const int h = available.height();
    const auto row = [&](int width, int height) {
        return QSize(Scaled(width, scale), std::min(Scaled(height, scale), h));
    };
    if (w >= Scaled(2560, scale)) return row(2048, 1152);
    if (w > Scaled(1920, scale)) return row(1920, 1080);
    // At scale 1.5, 1920 becomes 1280, so an available width of 1280 gives 1062 by 626, if the
    // screen is that high.
    if (w == Scaled(1920, scale)) return row(1594, 940);
    if (w >= Scaled(1280, scale)) return row(1280, 740);
    return QSize(Scaled(1024, scale), Scaled(600, scale));
}

bool DragMoveAllowed(const QPoint& topLeft, const QSize& window, const QRect& available,
                     int startDragDistance) {
    if (topLeft.manhattanLength() <= startDragDistance) return false;
    // For a 1600 by 900 window on a 1920 by 1040 area at the origin, x may run from -1550 to 1869
    // and y from -850 to 989.
    const QRect allowed(
        QPoint(available.left() - window.width() + kKeptOnScreen,
               available.top() - window.height() + kKeptOnScreen),
        QPoint(available.right() - kKeptOnScreen, available.bottom() - kKeptOnScreen));
    return allowed.contains(topLeft);
}

}  // namespace shell
