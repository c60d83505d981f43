/*
 * A menu entry for one audio or video device that makes its device the current choice when
 * triggered.
 */
#include "widgets/PWSettingAction.h"

#include "liveroom/ZRNativeRoomToolHelper.h"

// The base class is built first and copies name, so moving it into m_deviceName afterwards is
// fine.
PWSettingAction::PWSettingAction(QString name, std::string deviceId, int type, QObject* parent)
    : QAction(name, parent),
      m_deviceName(std::move(name)),
      m_deviceId(std::move(deviceId)),
      m_deviceType(type) {
    setObjectName(QStringLiteral("PWSettingAction"));
    connect(this, &QAction::triggered, this, &PWSettingAction::onToggled);
}

PWSettingAction::~PWSettingAction() = default;

// Fills in just the id and type of the device; the name is not passed on.
void PWSettingAction::onToggled() {
    ZRDeviceInfo device;
    device.id = m_deviceId;
    device.type = m_deviceType;
    ZRNativeRoomToolHelper::Instance()->SetDevice(device);
}
