/*
 * Maps a message kind to its icons and background colour, and builds the labels that tips and
 * toasts share. A kind other than warning or success yields an empty icon path, which ShowIcon
 * takes as a sign to leave the label hidden.
 */
#include "widgets/MessageKinds.h"

#include <QLabel>
#include <QPixmap>

namespace messagekind {

QString TipIcon(int kind) {
    if (kind == kWarning) return QStringLiteral(":/Res/Tips_warning.png");
    if (kind == kSuccess) return QStringLiteral(":/Res/Tips_right.png");
    return QString();
}

QString ToastIcon(int kind) {
    if (kind == kWarning) return QStringLiteral(":/Res/Toast_warning.png");
    if (kind == kSuccess) return QStringLiteral(":/Res/Toast_right.png");
    return QString();
}

QColor ToastBackground(int kind) {
    if (kind == kWarning) return QColor(245, 160, 58);
    if (kind == kSuccess) return QColor(27, 162, 97);
    // Other kinds get black.
    return QColor(0, 0, 0);
}

QLabel* MakeIconLabel(QWidget* parent, QSize size) {
    auto* label = new QLabel(parent);
    label->setFixedSize(size);
    label->setAlignment(Qt::AlignCenter);
    label->hide();
    return label;
}

QLabel* MakeTextLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // The style sheet selects by this name, so the two must change together.
    label->setObjectName(QStringLiteral("centerTipLabel"));
    label->setStyleSheet(QStringLiteral("#centerTipLabel{color:#FFFFFF;}"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// The result tells the caller whether the kind has an icon; the path itself isn't checked, so a
// picture that fails to load still returns true.
bool ShowIcon(QLabel* label, const QString& picture) {
    if (picture.isEmpty()) return false;
    label->setPixmap(QPixmap(picture));
    label->show();
    return true;
}

}  // namespace messagekind
