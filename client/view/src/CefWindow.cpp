/*
 * A frameless native window that signals after each expose and resize, once the base class has
 * handled the event, so receivers read the new geometry.
 */
#include "view/CefWindow.h"

CefWindow::CefWindow(QWindow* parent) : QWindow(parent) {
    setFlags(Qt::FramelessWindowHint);
}

CefWindow::~CefWindow() {
    destroy();
}

void CefWindow::exposeEvent(QExposeEvent* event) {
    QWindow::exposeEvent(event);
    emit signalResize();
}

void CefWindow::resizeEvent(QResizeEvent* event) {
    QWindow::resizeEvent(event);
    emit signalResize();
}
