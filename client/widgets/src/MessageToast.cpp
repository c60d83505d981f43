/*
 * A single-line toast that hides itself and is exactly as wide as its text needs. The constructor
 * measures the text, fixes the widths and picks the icon and background for the kind; showing and
 * fading come from the base class.
 */
#include "widgets/MessageToast.h"

#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

#include "widgets/FramelessKit.h"
#include "widgets/MessageKinds.h"

namespace {
constexpr int kHeight = 40;
// Margins 12 + icon 18 + spacing 10 + margin 12 around the text.
constexpr int kChrome = 52;
}  // namespace

MessageToast::MessageToast(QWidget* parent, int kind, QString text)
    : AutoDisappearWidget(parent, true), m_kind(kind), m_text(std::move(text)) {
    framekit::InitResources();
    setFixedHeight(kHeight);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);

    m_iconLabel = messagekind::MakeIconLabel(this, QSize(18, kHeight));
    m_textLabel = messagekind::MakeTextLabel(this);
    QFont font(QStringLiteral("Microsoft Yahei"));
    font.setPixelSize(13);
    // Set before the text is measured below, since the width depends on this font.
    m_textLabel->setFont(font);

    m_layout = new QHBoxLayout(this);
    m_layout->addWidget(m_iconLabel);
    m_layout->addWidget(m_textLabel, 0, Qt::AlignVCenter);
    m_layout->setSpacing(10);
    m_layout->setContentsMargins(12, 0, 12, 0);

    const int textWidth = m_textLabel->fontMetrics().horizontalAdvance(m_text);
    // A text 100 pixels wide gives a 152 pixel toast.
    setFixedWidth(textWidth + kChrome);
    m_textLabel->setFixedWidth(textWidth);
    m_textLabel->setText(m_text);

    // Kinds without an icon keep the base class's background colour. Their width still includes
    // the icon's 18 pixels and its spacing.
    if (messagekind::ShowIcon(m_iconLabel, messagekind::ToastIcon(m_kind))) {
        m_background = messagekind::ToastBackground(m_kind);
        update();
    }
}
