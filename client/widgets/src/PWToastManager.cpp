/*
 * Stacks up to three toasts in the parent page, the newest on top. ShowToast appends to m_toasts,
 * Layout slides the first three entries into place, and later ones wait unseen until
 * onToastFinished makes room.
 */
#include "widgets/PWToastManager.h"

#include <QPoint>
#include <QWidget>

#include "widgets/MessageToast.h"

namespace {
constexpr int kVisible = 3;
}

PWToastManager::PWToastManager(QObject* parent) : QObject(parent) {}

PWToastManager::~PWToastManager() {
    const QList<MessageToast*> toasts = m_toasts;
    m_toasts.clear();
    qDeleteAll(toasts);
}

void PWToastManager::ShowToast(int kind, QString text) {
    auto* toast = new MessageToast(qobject_cast<QWidget*>(parent()), kind, text);
    // Queued: the toast goes after its own signal has returned.
    connect(toast, &AutoDisappearWidget::hideWidget, this, &PWToastManager::onToastFinished,
            Qt::QueuedConnection);
    m_toasts.append(toast);
    // A fourth toast is only stored, so the three on screen do not replay their animation.
    if (m_toasts.size() <= kVisible) Layout();
}

void PWToastManager::Layout() {
    const int n = m_toasts.size();
    if (n >= 3) {
        // Each slot starts where the one above it ends, so a new toast pushes the older ones down.
        MoveToast(2, 0, 37);
        MoveToast(1, 37, 83);
        MoveToast(0, 83, 128);
    } else if (n == 2) {
        MoveToast(1, 0, 37);
        MoveToast(0, 37, 83);
    } else if (n == 1) {
        MoveToast(0, 0, 37);
    }
}

void PWToastManager::MoveToast(int index, int fromY, int toY) {
    if (index < 0 || index >= m_toasts.size()) return;
    MessageToast* toast = m_toasts.at(index);
    const auto* page = qobject_cast<QWidget*>(parent());
    const int x = (page ? page->width() : 0) / 2 - toast->width() / 2;
    toast->SetMove(QPoint(x, fromY), QPoint(x, toY));
    toast->ShowAnimated();
}

void PWToastManager::onToastFinished() {
    auto* toast = qobject_cast<MessageToast*>(sender());
    if (!toast) return;
    m_toasts.removeAll(toast);
    toast->deleteLater();
    // Three or more left means one was waiting, and it now enters at index 2. With fewer, the rest
    // stay put.
    if (m_toasts.size() >= kVisible) Layout();
}
