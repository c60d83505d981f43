/*
 * Shows one user's audio level as a horizontal bar. OnCommand ignores commands for other users; a
 * mute command fills the bar in the muted colour, and volume commands set its length while the
 * user is not muted. PWVolumeIndicator keeps the mute state, and RenderArea paints the level and
 * colour it was last given.
 */
#include "liveroom/PWVolumeIndicator.h"

#include <QHBoxLayout>
#include <QPainter>

#include "liveroom/ZRBaseCommand.h"

namespace {

const QColor kLevelColour(59, 130, 255);
const QColor kMutedColour(255, 67, 67);

}  // namespace

RenderArea::RenderArea(QWidget* parent) : QWidget(parent), m_color(kLevelColour) {
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(QColor(0, 0, 0, 30)));
    setPalette(palette);
}

void RenderArea::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QRect viewport = painter.viewport();
    painter.setPen(Qt::transparent);
    painter.drawRect(viewport);
    if (m_level != 0.0) {
        // Expects a level from 0 to 1: in a 201 pixel wide area, 0.5 gives int(200 * 0.5) = 100
        // pixels.
        const int width = int((viewport.width() - 1) * m_level);
        painter.fillRect(QRect(viewport.left(), viewport.top(), width, viewport.height()), m_color);
    }
}

PWVolumeIndicator::PWVolumeIndicator(QWidget* parent) : QWidget(parent) {
    m_bar = new RenderArea(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_bar);
}

void PWVolumeIndicator::SetLevel(double level) {
    m_bar->SetColor(kLevelColour);
    m_bar->SetLevel(level);
    m_bar->update();
}

void PWVolumeIndicator::OnCommand(const ZRBaseCommand& command) {
    if (command.GetUid() != m_uid) return;
    if (const auto* mute = dynamic_cast<const ZRLiveKitMuteCommand*>(&command)) {
        if (mute->GetMediaType() != ZRLiveKitMuteCommand::kAudio) return;
        m_audioMuted = mute->IsMute();
        if (m_audioMuted) {
            m_bar->SetLevel(1.0);
            m_bar->SetColor(kMutedColour);
            m_bar->update();
        } else {
            SetLevel(0);
        }
    } else if (const auto* volume = dynamic_cast<const ZRAudioVolumeCommand*>(&command)) {
        // Scales 0 to 255 down to 0 to 1, so 51 gives 0.2. While muted, volumes are dropped, or
        // SetLevel would paint over the muted bar.
        if (!m_audioMuted) SetLevel(volume->GetVolume() / 255.0);
    }
}
