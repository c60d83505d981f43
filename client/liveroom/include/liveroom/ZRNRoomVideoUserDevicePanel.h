// The microphone, camera and mouse marks of a user whose device the class disabled.
#pragma once

#include <QWidget>
#include <cstdint>

class QLabel;
class ZRBaseCommand;

class ZRNRoomVideoUserDevicePanel : public QWidget {
    Q_OBJECT

public:
    explicit ZRNRoomVideoUserDevicePanel(QWidget* parent);

    // A student's mouse starts disabled.
    void SetUid(uint32_t uid);
    void OnCommand(const ZRBaseCommand& command);

    QLabel* LabelMic() const { return m_labelMic; }
    QLabel* LabelCamera() const { return m_labelCamera; }
    QLabel* LabelMouse() const { return m_labelMouse; }

protected:
    // Tool tips of the marks; never consumes the event.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_topWidget;
    QLabel* m_labelMic;
    QLabel* m_labelCamera;
    QLabel* m_labelMouse;
    uint32_t m_uid = 0;
};
