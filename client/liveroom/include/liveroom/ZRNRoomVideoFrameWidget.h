// A tile's native frame over the seat: shows the camera-closed and limited-video pictures and
// carries the frameless video window and overlay, which follow its position, size and visibility.
#pragma once

#include <QWidget>
#include <cstdint>

class QLabel;
class ZRBaseCommand;
class ZRNRoomVideoUserInfoWidget;
class ZRNRoomVideoWidget;

class ZRNRoomVideoFrameWidget : public QWidget {
    Q_OBJECT

public:
    ZRNRoomVideoFrameWidget(QWidget* parent, uint32_t uid, const QRect& seatRect);

    void OnCommand(const ZRBaseCommand& command);
    // Camera-closed before limited before live video.
    void RefreshPicture();
    ZRNRoomVideoUserInfoWidget* GetUserInfoWidget() const { return m_overlay; }
    // The native window of the video surface, the render target of this user's video.
    uintptr_t GetVideoWindowId() const;

    ZRNRoomVideoWidget* GetVideoWindow() const { return m_videoWindow; }
    QLabel* ImageLabel() const { return m_imageLabel; }
    bool IsCameraClosed() const { return m_cameraClosed; }
    bool IsVideoLimited() const { return m_videoLimited; }

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void KeepOverlayOnTop();

    QLabel* m_imageLabel;
    ZRNRoomVideoWidget* m_videoWindow;
    ZRNRoomVideoUserInfoWidget* m_overlay;
    uint32_t m_uid;
    bool m_cameraClosed = false;
    bool m_videoLimited = false;
};
