/*
 * Rebuilds the window's mask from the rectangles of its parts, once on construction and then
 * whenever the event filter sees the window or a part show, hide, move or resize.
 */
#include "ZRNWindowShape.h"

#include <QEvent>
#include <QRegion>

ZRNWindowShape::ZRNWindowShape(QWidget* window, std::vector<QWidget*> parts)
    : QObject(window), m_window(window) {
    window->installEventFilter(this);
    for (QWidget* part : parts) {
        m_parts.emplace_back(part);
        part->installEventFilter(this);
    }
    Update();
}

void ZRNWindowShape::Update() {
    QRegion shape;
    for (const QPointer<QWidget>& part : m_parts) {
        // isVisibleTo ignores whether the window itself is shown, so the mask is right before the
        // first show. A destroyed part leaves a null QPointer and is skipped.
        if (!part || !part->isVisibleTo(m_window)) continue;
        shape += QRect(part->mapTo(m_window, QPoint(0, 0)), part->size());
    }
    // An empty region would clear the shape and show the whole window: keep one point outside.
    m_window->setMask(shape.isEmpty() ? QRegion(-1, -1, 1, 1) : shape);
}

bool ZRNWindowShape::eventFilter(QObject* /*watched*/, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            Update();
            break;
        default:
            break;
    }
    return false;
}
