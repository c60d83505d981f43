/*
 * Shows small marks for a room user's switched-off microphone, camera and mouse. SetUid ties the
 * panel to one user, after which OnCommand turns that user's commands into marks shown or hidden.
 * The labels' visibility is the only record of the device state here, and an event filter on them
 * adds the hover tips.
 */
#include "liveroom/ZRNRoomVideoUserDevicePanel.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolTip>
#include <QVBoxLayout>

#include "ZRNRoomTileResources.h"
#include "liveroom/ZRBaseCommand.h"
#include "liveroom/ZRNativeRoomContext.h"

namespace {

// The object name doubles as the style selector, so the picture applies to this label alone:
// "labelMic" gives a rule that starts with "#labelMic{border-image".
QLabel* Mark(QWidget* parent, const char* name, const char* picture) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFixedSize(24, 24);
    label->setStyleSheet(QStringLiteral("#%1{border-image:url(%2);}")
                             .arg(QLatin1String(name), QLatin1String(picture)));
    return label;
}

}  // namespace

ZRNRoomVideoUserDevicePanel::ZRNRoomVideoUserDevicePanel(QWidget* parent) : QWidget(parent) {
    roomtiles::InitResources();
    setObjectName(QStringLiteral("ZRNRoomVideoUserDevicePanel"));
    resize(400, 32);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_topWidget = new QWidget(this);
    m_topWidget->setObjectName(QStringLiteral("topWidget"));
    layout->addWidget(m_topWidget);
    auto* row = new QHBoxLayout(m_topWidget);
    const QMargins margins = row->contentsMargins();
    row->setContentsMargins(margins.left(), 0, margins.right(), 0);
    m_labelMic = Mark(m_topWidget, "labelMic", ":/Res/mic_sclose_normal.png");
    m_labelCamera = Mark(m_topWidget, "labelCamera", ":/Res/camera_sclose_normal.png");
    m_labelMouse = Mark(m_topWidget, "labelMouse", ":/Res/mouse_sclose_normal.png");
    for (QLabel* label : {m_labelMic, m_labelCamera, m_labelMouse}) {
        row->addWidget(label);
        label->hide();
        // Enter events go to the labels, not to the panel, so the tips need a filter on each
        // label.
        label->installEventFilter(this);
    }
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

void ZRNRoomVideoUserDevicePanel::SetUid(uint32_t uid) {
    m_uid = uid;
    // Anyone but the teacher starts with the mouse mark on; a ZRMouseCommand that reports the
    // mouse enabled takes it off.
    if (ZRNativeRoomContext::Instance()->IsNotTeacher(uid)) m_labelMouse->show();
}

void ZRNRoomVideoUserDevicePanel::OnCommand(const ZRBaseCommand& command) {
    if (command.GetUid() != m_uid) return;
    // Two command types drive the camera mark, and the latest one wins. In a mute command media
    // type 3 means the camera and any other value falls to the microphone; the room facade sends 2
    // for it.
    if (const auto* muted = dynamic_cast<const ZRLKVideoMutedCommand*>(&command)) {
        m_labelCamera->setVisible(muted->IsMuted());
    } else if (const auto* mute = dynamic_cast<const ZRLiveKitMuteCommand*>(&command)) {
        (mute->GetMediaType() == 3 ? m_labelCamera : m_labelMic)->setVisible(mute->IsMute());
    } else if (const auto* mouse = dynamic_cast<const ZRMouseCommand*>(&command)) {
        m_labelMouse->setVisible(mouse->IsMouseDisabled());
    }
}

bool ZRNRoomVideoUserDevicePanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter) {
        const QPoint at = static_cast<QEnterEvent*>(event)->globalPos();
        if (watched == m_labelMic) {
            QToolTip::showText(at, QStringLiteral("麦克风被禁用"), this);
        } else if (watched == m_labelMouse) {
            QToolTip::showText(at, QStringLiteral("鼠标被禁用"), this);
        } else if (watched == m_labelCamera) {
            QToolTip::showText(at, QStringLiteral("摄像头被禁用"), this);
        }
    }
    return false;
}
