/*
 * Paints a pale yellow tint over its whole area as a frameless window that stays on top and takes
 * no mouse events.
 */
#include "widgets/PWEyeHelpWidget.h"

#include <QColor>
#include <QPainter>

PWEyeHelpWidget::PWEyeHelpWidget(QWidget* parent) : QWidget(parent) {
    resize(641, 388);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

PWEyeHelpWidget::~PWEyeHelpWidget() = default;

void PWEyeHelpWidget::paintEvent(QPaintEvent*) {
    QColor tint(QStringLiteral("#f8f400"));
    // An alpha of 0.18 is about 46 of 255, so what lies beneath stays readable.
    tint.setAlphaF(0.18);
    QPainter painter(this);
    painter.setBrush(QBrush(tint, Qt::SolidPattern));
    painter.drawRect(rect());
}
