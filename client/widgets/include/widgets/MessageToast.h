// A toast of the classroom: a small coloured label with an optional icon that hides by itself.
#pragma once

#include <QString>

#include "widgets/AutoDisappearWidget.h"

class QHBoxLayout;
class QLabel;

class MessageToast : public AutoDisappearWidget {
    Q_OBJECT

public:
    // kind: 2 warning (orange), 3 success (green), other values plain black.
    MessageToast(QWidget* parent, int kind, QString text);

private:
    QLabel* m_textLabel;
    QLabel* m_iconLabel;
    QHBoxLayout* m_layout;
    int m_kind;
    QString m_text;
};
