// A device entry of the settings menu's microphone, speaker and camera sub-menus.
#pragma once

#include <QAction>
#include <string>

class PWSettingAction : public QAction {
    Q_OBJECT

public:
    // type: 0 camera, 1 recording device, 2 playback device.
    PWSettingAction(QString name, std::string deviceId, int type, QObject* parent = nullptr);
    ~PWSettingAction() override;

    const QString& GetDeviceName() const { return m_deviceName; }
    const std::string& GetDeviceId() const { return m_deviceId; }
    int GetDeviceType() const { return m_deviceType; }

public slots:
    void onToggled();

private:
    QString m_deviceName;
    std::string m_deviceId;
    int m_deviceType;
};
