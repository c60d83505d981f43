/*
 * A modal dialog base that centres itself on its parent's screen and refuses to be closed by the
 * window system unless a subclass overrides AllowSystemClose. Alt+F4 arriving as a key press goes
 * through the same permission.
 */
#include "widgets/CDialogBase.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>

CDialogBase::CDialogBase(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::Tool), parent_(parent) {}

bool CDialogBase::AllowSystemClose() {
    return false;
}

int CDialogBase::exec() {
    const QScreen* screen = nullptr;
    if (parent_) {
        const QWidget* top = parent_->window();
        if (top->windowHandle()) screen = top->windowHandle()->screen();
        // A parent without a native window has no screen handle yet, so its centre point decides;
        // the primary screen is the last resort.
        if (!screen) screen = QGuiApplication::screenAt(top->geometry().center());
    }
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    return QDialog::exec();
}

void CDialogBase::closeEvent(QCloseEvent* event) {
    // Spontaneous events come from the window system; a close() made by the program isn't
    // spontaneous and passes.
    if (event->spontaneous() && !AllowSystemClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CDialogBase::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::AltModifier) {
        event->accept();
        if (AllowSystemClose()) close();
        return;
    }
    QDialog::keyPressEvent(event);
}
