/*
 * Hosts the bare surface the video engine draws into, as a frameless tool window that the frame
 * widget moves and resizes along with itself.
 */
#include "liveroom/ZRNRoomVideoWidget.h"

#include <QHBoxLayout>
#include <QPaintEvent>

ZRNRoomVideoWidget::ZRNRoomVideoWidget(QWidget* frame) : QWidget(frame) {
    setObjectName(QStringLiteral("ZRNRoomVideoWidget"));
    resize(400, 300);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_videoWidget = new QWidget(this);
    m_videoWidget->setObjectName(QStringLiteral("videoWidget"));
    m_videoWidget->setStyleSheet(
        QStringLiteral("#videoWidget{background-color:rgb(68, 68, 104);}"));
    layout->addWidget(m_videoWidget);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // The engine draws into the surface; Qt never repaints it.
    m_videoWidget->setUpdatesEnabled(false);
}

// Draws nothing and skips the base class, leaving the pixels to the surface that fills the window.
void ZRNRoomVideoWidget::paintEvent(QPaintEvent* event) {
    event->ignore();
}
