// The translucent tool window over a tile's video: name row and volume bar.
#pragma once

#include <QWidget>
#include <cstdint>

class PWVolumeIndicator;
class ZRBaseCommand;
class ZRNRoomVideoUserInfoPanel;

class ZRNRoomVideoUserInfoWidget : public QWidget {
    Q_OBJECT

public:
    explicit ZRNRoomVideoUserInfoWidget(QWidget* videoWindow);

    void SetUid(uint32_t uid);
    void OnCommand(const ZRBaseCommand& command);

    ZRNRoomVideoUserInfoPanel* GetUserInfoPanel() const { return m_userInfoPanel; }
    PWVolumeIndicator* GetVolumeIndicator() const { return m_volumeIndicator; }

protected:
    // Keeps the window counted as mapped, so its children paint while it floats over video.
    bool event(QEvent* event) override;

private:
    QWidget* m_widget;
    ZRNRoomVideoUserInfoPanel* m_userInfoPanel;
    PWVolumeIndicator* m_volumeIndicator;
};
