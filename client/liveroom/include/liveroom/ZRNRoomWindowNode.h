// Builds one user's video tile on the classroom page and hands it every room command. The tile's
// widgets are children of the page and die with it, not with the node.
#pragma once

#include <QRect>
#include <cstdint>

class PWPlayApngWidget;
class QWidget;
class ZRBaseCommand;
class ZRNRoomContainerWidget;
class ZRNRoomVideoFrameWidget;
class ZRNroomUserAndDeviceWidget;

class ZRNRoomWindowNode {
public:
    ZRNRoomWindowNode(QWidget* parent, uint32_t uid, const QRect& seatRect);

    // Online and move commands of this uid, the award animation; then the tile's widgets.
    void OnCommand(const ZRBaseCommand& command);

    // The native window the user's video is drawn into.
    uintptr_t GetVideoWindowId() const;

    ZRNRoomContainerWidget* GetContainer() const { return m_container; }
    ZRNRoomVideoFrameWidget* GetFrame() const { return m_frame; }
    ZRNroomUserAndDeviceWidget* GetFooter() const { return m_footer; }
    PWPlayApngWidget* GetAwardPlayer() const { return m_awardPlayer; }

private:
    uint32_t m_uid;
    QRect m_rect;
    ZRNRoomContainerWidget* m_container = nullptr;   // not owned
    ZRNRoomVideoFrameWidget* m_frame = nullptr;      // not owned
    ZRNroomUserAndDeviceWidget* m_footer = nullptr;  // not owned; own, teacher or not six-seat
    PWPlayApngWidget* m_awardPlayer = nullptr;       // not owned; own tile only
};
