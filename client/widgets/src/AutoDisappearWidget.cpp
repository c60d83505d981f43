/*
 * Gives a frameless tool window a timed life. An opacity effect is driven by a sequence of
 * fade-in, pause and, with auto-hide, fade-out, while a separate animation slides the window
 * between two positions. When the sequence finishes, the window hides itself and emits hideWidget.
 * Subclasses share the sequence, the pause and the background colour, and set them before the
 * window is shown.
 */
#include "widgets/AutoDisappearWidget.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

namespace {
constexpr int kSlideMs = 500;
}

AutoDisappearWidget::AutoDisappearWidget(QWidget* parent, bool autoHide)
    : QWidget(parent), m_autoHide(autoHide) {
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);

    m_opacity = new QGraphicsOpacityEffect(this);
    m_opacity->setOpacity(0);
    setGraphicsEffect(m_opacity);

    m_sequence = new QSequentialAnimationGroup(this);
    m_fadeIn = new QPropertyAnimation(m_opacity, "opacity");
    m_fadeIn->setStartValue(0.0);
    m_fadeIn->setEndValue(1.0);
    m_fadeIn->setDuration(m_fadeDuration);
    m_fadeIn->setEasingCurve(QEasingCurve::Linear);
    m_fadeOut = new QPropertyAnimation(m_opacity, "opacity");
    m_fadeOut->setStartValue(1.0);
    m_fadeOut->setEndValue(0.0);
    m_fadeOut->setDuration(m_fadeDuration);
    m_fadeOut->setEasingCurve(QEasingCurve::Linear);

    m_sequence->addAnimation(m_fadeIn);
    m_stay = m_sequence->addPause(m_stayDuration);
    if (m_autoHide) {
        m_sequence->addAnimation(m_fadeOut);
    } else {
        // Kept for a later fade; the sequence does not own it.
        m_fadeOut->setParent(this);
    }

    m_slide = new QPropertyAnimation(this, "pos", this);
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::Linear);

    connect(m_sequence, &QAbstractAnimation::finished, this,
            &AutoDisappearWidget::animationFinished);
}

void AutoDisappearWidget::SetMove(QPoint from, QPoint to) {
    // Both points are in the coordinates of pos(), which for a top-level window means the screen.
    // Set them before ShowAnimated, which starts the slide.
    m_slide->setStartValue(from);
    m_slide->setEndValue(to);
}

void AutoDisappearWidget::ShowAnimated() {
    show();
    // A call during a running fade leaves its timing alone, so repeated calls don't make the
    // window flicker back to transparent.
    if (m_sequence->state() == QAbstractAnimation::Stopped) {
        m_opacity->setOpacity(0);
        m_sequence->start();
    }
    // start() does nothing on a running animation, so the slide is stopped first to replay it from
    // its start point.
    m_slide->stop();
    m_slide->start();
}

void AutoDisappearWidget::animationFinished() {
    hide();
    emit hideWidget();
}

void AutoDisappearWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Qt::transparent);
    painter.drawRect(rect());
    painter.fillRect(rect(), m_background);
}
