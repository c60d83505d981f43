/*
 * A push button drawn entirely from pictures. The mouse and focus handlers keep three flags, down,
 * hovered and focused, and request a repaint; painting then picks one picture from those flags and
 * stretches it over the button. The base handlers still run, so clicks and focus work as in a
 * plain QPushButton.
 */
#include "widgets/CGroupPushButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "widgets/FramelessKit.h"

CGroupPushButton::CGroupPushButton(QWidget* parent) : QPushButton(parent) {
    framekit::InitResources();
    setAttribute(Qt::WA_MouseTracking);
}

void CGroupPushButton::SetNormalImage(const QString& path) {
    normal_ = path;
    update();
}

void CGroupPushButton::SetHoverImage(const QString& path) {
    hover_ = path;
    update();
}

void CGroupPushButton::SetPressedImage(const QString& path) {
    pressed_ = path;
    update();
}

void CGroupPushButton::SetFocusImage(const QString& path) {
    focus_ = path;
    update();
}

void CGroupPushButton::SetButtonHidden(bool hidden) {
    // A hidden button may not receive its leave event, so the flag is cleared here to keep it from
    // reappearing in its hover picture.
    hovered_ = false;
    update();
    setHidden(hidden);
}

QString CGroupPushButton::CurrentImage() const {
    // The order is the priority: disabled beats pressed, pressed beats hover, and hover beats
    // focus.
    if (!isEnabled()) return normal_;
    if (down_) return pressed_;
    if (hovered_) return hover_;
    if (focused_) return focus_;
    return normal_;
}

void CGroupPushButton::paintEvent(QPaintEvent*) {
    const QPixmap pixmap(CurrentImage());
    // The base paintEvent isn't called, so a missing picture leaves the button blank.
    if (pixmap.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), pixmap);
}

void CGroupPushButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        down_ = true;
        update();
    }
    QPushButton::mousePressEvent(event);
}

void CGroupPushButton::mouseReleaseEvent(QMouseEvent* event) {
    // On release, buttons() holds the buttons still down. Releasing the right one while the left
    // is held therefore keeps the pressed picture.
    if (!(event->buttons() & Qt::LeftButton)) {
        down_ = false;
        update();
    }
    QPushButton::mouseReleaseEvent(event);
}

void CGroupPushButton::enterEvent(QEvent* event) {
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
}

void CGroupPushButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
}

void CGroupPushButton::focusInEvent(QFocusEvent* event) {
    focused_ = true;
    update();
    QPushButton::focusInEvent(event);
}

void CGroupPushButton::focusOutEvent(QFocusEvent* event) {
    focused_ = false;
    update();
    QPushButton::focusOutEvent(event);
}
