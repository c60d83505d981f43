// A frameless tool window that fades in, stays, optionally fades out, slides to a target
// position meanwhile, and then hides itself: the base of the classroom's tips and toasts.
#pragma once

#include <QColor>
#include <QPoint>
#include <QWidget>

class QGraphicsOpacityEffect;
class QPauseAnimation;
class QPropertyAnimation;
class QSequentialAnimationGroup;

class AutoDisappearWidget : public QWidget {
    Q_OBJECT

public:
    AutoDisappearWidget(QWidget* parent, bool autoHide);

    // Start and end of the slide.
    void SetMove(QPoint from, QPoint to);
    // Shows the widget and runs the sequence from the start; a widget whose sequence still
    // runs only slides again.
    void ShowAnimated();

signals:
    void hideWidget();

protected:
    void paintEvent(QPaintEvent* event) override;

    QSequentialAnimationGroup* m_sequence;  // fade-in, stay, fade-out when hiding by itself
    QPropertyAnimation* m_fadeIn;
    QPropertyAnimation* m_fadeOut;
    QPauseAnimation* m_stay;
    QPropertyAnimation* m_slide;  // the widget's own "pos"
    int m_fadeDuration = 400;
    int m_stayDuration = 5000;
    QGraphicsOpacityEffect* m_opacity;
    QColor m_background{0, 0, 0};
    bool m_autoHide;

private slots:
    void animationFinished();
};
