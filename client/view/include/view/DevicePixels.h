// Logical to device pixels: each value times the ratio, truncated.
#pragma once

#include <QRect>

namespace view {

inline QRect ScaleToDevice(const QRect& rect, qreal ratio) {
    return QRect(static_cast<int>(rect.x() * ratio), static_cast<int>(rect.y() * ratio),
                 static_cast<int>(rect.width() * ratio), static_cast<int>(rect.height() * ratio));
}

}  // namespace view
