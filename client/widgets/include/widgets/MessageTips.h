// A tip of the classroom: a dark bar with an optional icon, a text and up to two buttons.
#pragma once

#include <QString>

#include "widgets/AutoDisappearWidget.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

class MessageTips : public AutoDisappearWidget {
    Q_OBJECT

public:
    // kind: 2 warning, 3 success, other values plain. durationMs: how long the tip stays.
    MessageTips(QWidget* parent, bool autoHide, int kind, QString text, QString tipQueryId,
                int durationMs);

    void SetLeftButtonText(QString text);
    void SetRightButtonText(QString text);
    // Showing a button widens the tip by the button and the spacing; hiding narrows it.
    void SetLeftButtonVisible(bool show);
    void SetRightButtonVisible(bool show);

    QString TipQueryId() const { return m_tipQueryId; }

signals:
    void leftButtonClicked(QString tipQueryId);
    void rightButtonClicked(QString tipQueryId);

private slots:
    void onLeftButtonClicked();
    void onRightButtonClicked();

private:
    void SetButtonVisible(QPushButton* button, bool show);
    // Stops the sequence where it is and hides the tip at once.
    void StopNow();

    QLabel* m_textLabel;
    QLabel* m_iconLabel;
    QPushButton* m_leftButton;
    QPushButton* m_rightButton;
    QHBoxLayout* m_layout;
    int m_kind;
    QString m_text;
    QString m_tipQueryId;
    int m_duration;
};
