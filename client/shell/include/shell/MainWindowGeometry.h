// The main window's size and drag rules as pure functions of the screen, so they are tested
// without one.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace shell {

// Minimum size for the primary screen's available area (logical pixels) and the window's scale
// factor; every constant of the table is divided by the scale and truncated first. A scale of 0
// or less counts as 1.
QSize MinimumWindowSize(const QSize& available, double scale);

// Whether a drag may put the window's top-left at topLeft: the point is farther from the origin
// than the drag distance (sum of its absolute coordinates) and at least kKeptOnScreen pixels of
// the window stay inside the available area.
constexpr int kKeptOnScreen = 50;
bool DragMoveAllowed(const QPoint& topLeft, const QSize& window, const QRect& available,
                     int startDragDistance);

}  // namespace shell
