// The frameless window's geometry rules, as pure functions of points and rectangles.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

namespace framekit {

enum class HitRegion {
    NoRegion,
    Client,
    Caption,
    Left,
    Right,
    Top,
    TopLeft,
    TopRight,
    Bottom,
    BottomLeft,
    BottomRight,
};

// Attach flags of WindowHandler.
constexpr int kBalanceSpacing = 1;  // a centred title stays centred
constexpr int kResizable = 8;       // resizable by the window edges

// How near an edge counts as on it.
constexpr int kEdgeReach = 7;

// The region of a cursor (global) over a frame (global; its right and bottom edges are the
// first pixels outside it). titleBottom is the bottom of the title layout in widget
// coordinates (below 0 when it has no geometry); the caption reaches 5 pixels lower with the
// shadow.
HitRegion HitTest(const QPoint& cursor, const QRect& frame, int attachFlags, int titleBottom,
                  bool shadow);

// The cursor shape of a region: vertical, horizontal or diagonal arrows on the edges and
// corners, the arrow elsewhere.
Qt::CursorShape CursorFor(HitRegion region);

// The edges a system resize takes for a region; none for the others.
Qt::Edges EdgesFor(HitRegion region);

// Top-left point that centres a size in a reference rectangle (integer division).
QPoint CentredIn(const QRect& reference, const QSize& size);

// A maximised window's rectangle: the current one while it lies in the work area, else the
// work area itself.
QRect MaximisedIn(const QRect& workArea, const QRect& current);

// ":/imgs/<name>" or, for a ratio above 1 by more than 0.000001, ":/imgs-2/<name>".
QString ImagePathFor(double devicePixelRatio, const QString& name);

}  // namespace framekit
