/*
 * Shows tips one at a time, in the order they were requested. ShowTips queues a tip and starts it
 * if nothing else is waiting. A button click or a timeout leads to Finish, which removes the tip,
 * starts the next and reports the choice.
 */
#include "widgets/PWTipsManager.h"

#include <QPoint>
#include <QWidget>

#include "widgets/MessageTips.h"

namespace {
constexpr int kTipTop = 37;
}

PWTipsManager::PWTipsManager(QObject* parent) : QObject(parent) {}

PWTipsManager::~PWTipsManager() {
    const QList<MessageTips*> tips = m_queue;
    // Emptied before the deletes, so the queue never holds pointers to deleted tips.
    m_queue.clear();
    qDeleteAll(tips);
}

void PWTipsManager::ShowTips(int kind, QString text, QString leftText, QString rightText,
                             QString tipQueryId, int durationMs) {
    auto* tip =
        new MessageTips(qobject_cast<QWidget*>(parent()), true, kind, text, tipQueryId, durationMs);
    if (!leftText.isEmpty()) {
        tip->SetLeftButtonText(leftText);
        tip->SetLeftButtonVisible(true);
        connect(tip, &MessageTips::leftButtonClicked, this, &PWTipsManager::onLeftButtonClicked);
    }
    if (!rightText.isEmpty()) {
        tip->SetRightButtonText(rightText);
        tip->SetRightButtonVisible(true);
        connect(tip, &MessageTips::rightButtonClicked, this, &PWTipsManager::onRightButtonClicked);
    }
    connect(tip, &AutoDisappearWidget::hideWidget, this, &PWTipsManager::onTipsFinished);
    m_queue.append(tip);
    // A size of one means no other tip is on screen. Otherwise Finish starts this one in its turn.
    if (m_queue.size() == 1) ShowNext();
}

void PWTipsManager::ShowNext() {
    if (m_queue.isEmpty()) return;
    MessageTips* tip = m_queue.first();
    // Slides in from just beyond the left edge: a tip 300 wide moves from x = -300 to 0.
    tip->SetMove(QPoint(-tip->width(), kTipTop), QPoint(0, kTipTop));
    tip->ShowAnimated();
}

void PWTipsManager::Finish(const QString& tipQueryId, bool leftBtn) {
    if (auto* tip = qobject_cast<MessageTips*>(sender())) {
        m_queue.removeAll(tip);
        // The tip is still emitting the signal that led here, so deleting it at once would be
        // unsafe.
        tip->deleteLater();
    }
    if (!m_queue.isEmpty()) ShowNext();
    emit tipsButtonClicked(tipQueryId, leftBtn);
}

void PWTipsManager::onLeftButtonClicked(QString tipQueryId) {
    Finish(tipQueryId, true);
}

void PWTipsManager::onRightButtonClicked(QString tipQueryId) {
    Finish(tipQueryId, false);
}

void PWTipsManager::onTipsFinished() {
    // A tip that ran out counts as the left choice.
    auto* tip = qobject_cast<MessageTips*>(sender());
    Finish(tip ? tip->TipQueryId() : QString(), true);
}
