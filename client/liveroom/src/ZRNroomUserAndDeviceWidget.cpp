/*
 * Builds a frameless, translucent tool window with a user's device marks at the top and the info
 * panel at the bottom. An expanding spacer keeps the two apart when the window is resized. Both
 * panels are given the same uid and later receive the same commands, the info panel first.
 */
#include "liveroom/ZRNroomUserAndDeviceWidget.h"

#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "ZRNWindowShape.h"
#include "liveroom/ZRNRoomVideoUserDevicePanel.h"
#include "liveroom/ZRNRoomVideoUserInfoPanel.h"

ZRNroomUserAndDeviceWidget::ZRNroomUserAndDeviceWidget(QWidget* overlay, uint32_t uid)
    : QWidget(overlay), m_uid(uid) {
    setObjectName(QStringLiteral("ZRNroomUserAndDeviceWidget"));
    resize(400, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 8);
    m_deviceStatus = new ZRNRoomVideoUserDevicePanel(this);
    m_deviceStatus->setObjectName(QStringLiteral("deviceStatus"));
    layout->addWidget(m_deviceStatus);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_userInfo = new ZRNRoomVideoUserInfoPanel(this);
    m_userInfo->setObjectName(QStringLiteral("userInfo"));
    layout->addWidget(m_userInfo);

    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    for (QWidget* panel :
         {static_cast<QWidget*>(m_deviceStatus), static_cast<QWidget*>(m_userInfo)}) {
        // Qt::Tool includes the Qt::Window bit, so clearing it turns a panel that made itself a
        // separate window back into a child the layout can place.
        panel->setWindowFlags(panel->windowFlags() & ~Qt::Tool);
        panel->setAttribute(Qt::WA_TranslucentBackground, false);
    }
    m_deviceStatus->SetUid(uid);
    m_userInfo->SetUid(uid);
    // Comes last because it takes the device panel's labels. It gets three single labels but the
    // whole info panel.
    new ZRNWindowShape(
        this, std::vector<QWidget*>{m_deviceStatus->LabelMic(), m_deviceStatus->LabelCamera(),
                                    m_deviceStatus->LabelMouse(), m_userInfo});
}

void ZRNroomUserAndDeviceWidget::OnCommand(const ZRBaseCommand& command) {
    m_userInfo->OnCommand(command);
    m_deviceStatus->OnCommand(command);
}
