/*
 * Keeps the full text of a label apart from the text on display, so that UpdateElidedText can
 * shorten it for one width and later restore it for a wider one.
 */
#include "widgets/PWElidedLabel.h"

#include <QFontMetrics>

PWElidedLabel::PWElidedLabel(QWidget* parent, Qt::WindowFlags flags) : QLabel(parent, flags) {}

PWElidedLabel::~PWElidedLabel() = default;

void PWElidedLabel::setText(const QString& text) {
    m_fullText = text;
    QLabel::setText(text);
}

void PWElidedLabel::UpdateElidedText(int width) {
    const QFontMetrics metrics(font());
    if (metrics.horizontalAdvance(m_fullText) <= width) {
        QLabel::setText(m_fullText);
        setToolTip(QString());
        return;
    }
    const QString elided = metrics.elidedText(m_fullText, Qt::ElideRight, width);
    // Goes to the base setText because the override would replace m_fullText with the shortened
    // text.
    QLabel::setText(elided);
    setToolTip(elided == m_fullText ? QString() : m_fullText.left(1024));
}
