/*
 * The arithmetic behind a frameless window, kept free of widgets: inputs are points, rectangles
 * and flags, and results are plain values. A cursor position is first classified as a region, and
 * that region then maps to a cursor shape or to the edges for a system resize. The remaining
 * functions place a window on a screen and choose the picture folder for a pixel ratio.
 */
#include "widgets/FrameGeometry.h"

#include <QString>
#include <cstdlib>

namespace framekit {

HitRegion HitTest(const QPoint& cursor, const QRect& frame, int attachFlags, int titleBottom,
                  bool shadow) {
    // Edges are tested before the caption, so the top strip of a resizable window resizes instead
    // of dragging. The reach counts on both sides of each edge, and corners need two edges within
    // reach.
    if (attachFlags & kResizable) {
        const bool left = std::abs(cursor.x() - frame.left()) <= kEdgeReach;
        // left + width is one past QRect::right(), the true outer border.
        const bool right = std::abs(cursor.x() - (frame.left() + frame.width())) <= kEdgeReach;
        const bool top = std::abs(cursor.y() - frame.top()) <= kEdgeReach;
        const bool bottom = std::abs(cursor.y() - (frame.top() + frame.height())) <= kEdgeReach;
        if (top) {
            if (left) return HitRegion::TopLeft;
            if (right) return HitRegion::TopRight;
            return HitRegion::Top;
        }
        if (bottom) {
            if (left) return HitRegion::BottomLeft;
            if (right) return HitRegion::BottomRight;
            return HitRegion::Bottom;
        }
        if (left) return HitRegion::Left;
        if (right) return HitRegion::Right;
    }
    // A negative titleBottom means there is no caption to drag by.
    if (titleBottom < 0) return HitRegion::Client;
    const int y = cursor.y() - frame.top();
    // The shadow margin pushes the title down by 5. With titleBottom 40 and a shadow, y = 44 is
    // still caption and y = 45 is client.
    return y < titleBottom + (shadow ? 5 : 0) ? HitRegion::Caption : HitRegion::Client;
}

Qt::CursorShape CursorFor(HitRegion region) {
    switch (region) {
        case HitRegion::Top:
        case HitRegion::Bottom:
            return Qt::SizeVerCursor;
        case HitRegion::Left:
        case HitRegion::Right:
            return Qt::SizeHorCursor;
        case HitRegion::TopLeft:
        case HitRegion::BottomRight:
            return Qt::SizeFDiagCursor;
        case HitRegion::TopRight:
        case HitRegion::BottomLeft:
            return Qt::SizeBDiagCursor;
        default:
            return Qt::ArrowCursor;
    }
}

Qt::Edges EdgesFor(HitRegion region) {
    switch (region) {
        case HitRegion::Left:
            return Qt::LeftEdge;
        case HitRegion::Right:
            return Qt::RightEdge;
        case HitRegion::Top:
            return Qt::TopEdge;
        case HitRegion::Bottom:
            return Qt::BottomEdge;
        case HitRegion::TopLeft:
            return Qt::TopEdge | Qt::LeftEdge;
        case HitRegion::TopRight:
            return Qt::TopEdge | Qt::RightEdge;
        case HitRegion::BottomLeft:
            return Qt::BottomEdge | Qt::LeftEdge;
        case HitRegion::BottomRight:
            return Qt::BottomEdge | Qt::RightEdge;
        default:
            return Qt::Edges();
    }
}

QPoint CentredIn(const QRect& reference, const QSize& size) {
    // An 800 x 600 window in a 1920 x 1040 area at the origin lands at (560, 220). A window larger
    // than the area gets a negative offset and overhangs on both sides.
    return QPoint((reference.width() - size.width()) / 2 + reference.left(),
                  (reference.height() - size.height()) / 2 + reference.top());
}

QRect MaximisedIn(const QRect& workArea, const QRect& current) {
    // A rectangle already inside the work area is kept as it is; one that sticks out anywhere is
    // replaced by the whole area.
    return workArea.contains(current) ? current : workArea;
}

QString ImagePathFor(double devicePixelRatio, const QString& name) {
    // Any ratio above 1, such as 1.25, takes the "imgs-2" folder; the small tolerance absorbs
    // floating-point noise around 1.
    const bool doubled = devicePixelRatio - 1.0 > 0.000001;
    return QStringLiteral(":/%1/%2").arg(
        doubled ? QStringLiteral("imgs-2") : QStringLiteral("imgs"), name);
}

}  // namespace framekit
