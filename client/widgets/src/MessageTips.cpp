/*
 * A fixed-height tip with an optional icon, wrapped text and up to two buttons, shown with the
 * fades of its base class. The buttons start hidden, and the window widens or narrows as they are
 * shown or hidden. A click ends the animation, hides the tip and emits a signal carrying the query
 * id given at construction, so the receiver can tell which tip was answered.
 */
#include "widgets/MessageTips.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPauseAnimation>
#include <QPixmap>
#include <QPushButton>
#include <QSequentialAnimationGroup>

#include "widgets/FramelessKit.h"
#include "widgets/MessageKinds.h"

namespace {

// Icon 48 + spacing 8 + text 236 + right margin 12 = 304. Hidden buttons take neither room nor
// spacing in the layout.
constexpr int kWidth = 304;
constexpr int kHeight = 56;
constexpr int kTextWidth = 236;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 32;

QPushButton* MakeButton(QWidget* parent, const char* name, const char* style) {
    auto* button = new QPushButton(parent);
    // The name must match the "#..." selector in the style passed with it.
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(kButtonWidth, kButtonHeight);
    button->setStyleSheet(QLatin1String(style));
    button->hide();
    return button;
}

}  // namespace

MessageTips::MessageTips(QWidget* parent, bool autoHide, int kind, QString text, QString tipQueryId,
                         int durationMs)
    : AutoDisappearWidget(parent, autoHide),
      m_kind(kind),
      m_text(std::move(text)),
      m_tipQueryId(std::move(tipQueryId)),
      m_duration(durationMs) {
    framekit::InitResources();
    setFixedSize(kWidth, kHeight);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // Replaces the pause length the base constructor put into the sequence; the fades keep theirs.
    m_stay->setDuration(m_duration);

    m_iconLabel = messagekind::MakeIconLabel(this, QSize(48, kHeight));
    m_textLabel = messagekind::MakeTextLabel(this);
    m_textLabel->setFixedWidth(kTextWidth);
    m_textLabel->setWordWrap(true);
    m_textLabel->setText(m_text);

    m_leftButton = MakeButton(this, "leftButton",
                              "#leftButton{background:rgba(206,212,220,1); border:none;"
                              "font-size:13px;font-family:Microsoft Yahei;color:#000000}");
    m_rightButton = MakeButton(this, "rightButton",
                               "#rightButton{background:#FF3B82FF; border:none;"
                               "font-size:13px;font-family:Microsoft Yahei;color:#FFFFFF}");

    m_layout = new QHBoxLayout(this);
    m_layout->addWidget(m_iconLabel);
    m_layout->addWidget(m_textLabel);
    m_layout->addWidget(m_leftButton);
    m_layout->addWidget(m_rightButton);
    m_layout->setSpacing(8);
    m_layout->setContentsMargins(0, 0, 12, 0);

    messagekind::ShowIcon(m_iconLabel, messagekind::TipIcon(m_kind));

    connect(m_leftButton, &QPushButton::clicked, this, &MessageTips::onLeftButtonClicked);
    connect(m_rightButton, &QPushButton::clicked, this, &MessageTips::onRightButtonClicked);
}

void MessageTips::SetLeftButtonText(QString text) {
    m_leftButton->setText(text);
}

void MessageTips::SetRightButtonText(QString text) {
    m_rightButton->setText(text);
}

void MessageTips::SetLeftButtonVisible(bool show) {
    SetButtonVisible(m_leftButton, show);
}

void MessageTips::SetRightButtonVisible(bool show) {
    SetButtonVisible(m_rightButton, show);
}

void MessageTips::SetButtonVisible(QPushButton* button, bool show) {
    button->setVisible(show);
    // A button costs its own 80 pixels plus one spacing of 8, so showing one takes the tip from
    // 304 to 392 and showing both to 480. The change is relative to the current width, so calls
    // for one button should alternate between show and hide, starting with show.
    const int change = m_layout->spacing() + button->width();
    setFixedWidth(show ? width() + change : width() - change);
}

void MessageTips::StopNow() {
    // Stopping midway doesn't emit finished, so a click doesn't lead to hideWidget.
    if (m_sequence->state() == QAbstractAnimation::Running) m_sequence->stop();
    // A fade may have been cut off halfway; ShowAnimated sets the opacity back to 0 before the
    // next run.
    m_opacity->setOpacity(1);
    hide();
}

void MessageTips::onLeftButtonClicked() {
    // Hidden before the signal goes out, so a directly connected slot already finds the tip gone.
    StopNow();
    emit leftButtonClicked(m_tipQueryId);
}

void MessageTips::onRightButtonClicked() {
    StopNow();
    emit rightButtonClicked(m_tipQueryId);
}
