// A tile's translucent footer: device marks on top, a second name row at the bottom.
#pragma once

#include <QWidget>
#include <cstdint>

class ZRBaseCommand;
class ZRNRoomVideoUserDevicePanel;
class ZRNRoomVideoUserInfoPanel;

class ZRNroomUserAndDeviceWidget : public QWidget {
    Q_OBJECT

public:
    ZRNroomUserAndDeviceWidget(QWidget* overlay, uint32_t uid);

    void OnCommand(const ZRBaseCommand& command);

    ZRNRoomVideoUserDevicePanel* GetDeviceStatus() const { return m_deviceStatus; }
    ZRNRoomVideoUserInfoPanel* GetUserInfo() const { return m_userInfo; }

private:
    ZRNRoomVideoUserDevicePanel* m_deviceStatus;
    ZRNRoomVideoUserInfoPanel* m_userInfo;
    uint32_t m_uid;
};
