// The kinds of tips and toasts, their pictures, and the labels both are made of.
#pragma once

#include <QColor>
#include <QSize>
#include <QString>

class QLabel;
class QWidget;

namespace messagekind {

constexpr int kWarning = 2;
constexpr int kSuccess = 3;

// Empty for a plain kind.
QString TipIcon(int kind);
QString ToastIcon(int kind);
// Black for a plain kind.
QColor ToastBackground(int kind);

// The icon's place, hidden until ShowIcon gives it a picture.
QLabel* MakeIconLabel(QWidget* parent, QSize size);
// White text, left and vertically centred (object name "centerTipLabel").
QLabel* MakeTextLabel(QWidget* parent);
// Shows the picture; false (label left hidden) when there is none.
bool ShowIcon(QLabel* label, const QString& picture);

}  // namespace messagekind
