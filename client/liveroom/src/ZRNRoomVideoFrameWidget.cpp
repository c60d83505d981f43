#include "liveroom/ZRNRoomVideoFrameWidget.h"

#include <QLabel>
#include <QMoveEvent>

#include "ZRNRoomTileResources.h"
#include "liveroom/ZRBaseCommand.h"
#include "liveroom/ZRNRoomVideoUserInfoWidget.h"
#include "liveroom/ZRNRoomVideoWidget.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRUserManager.h"

namespace {

// The minimal mode of the video-mode menu.
constexpr int kMinimalVideoMode = 1;

}  // namespace

ZRNRoomVideoFrameWidget::ZRNRoomVideoFrameWidget(QWidget* parent, uint32_t uid,
                                                 const QRect& /*seatRect*/)
    : QWidget(parent), m_uid(uid) {
    roomtiles::InitResources();
    setObjectName(QStringLiteral("ZRNRoomVideoFrameWidget"));
    resize(400, 300);
    setStyleSheet(QStringLiteral("color:rgb(52, 52, 69);"));
    m_imageLabel = roomtiles::AddImageLabel(this);

    // A native child that takes no input; it stays a child of the page. Not WA_PaintOnScreen:
    // on X11 Qt then has no paint engine for it, and an exposed frame (a closed pop-up over a
    // camera-closed picture) would keep what covered it.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_Disabled);
    setWindowFlags(Qt::FramelessWindowHint);

    m_videoWindow = new ZRNRoomVideoWidget(this);
    m_overlay = new ZRNRoomVideoUserInfoWidget(m_videoWindow);
    m_overlay->SetUid(uid);
}

uintptr_t ZRNRoomVideoFrameWidget::GetVideoWindowId() const {
    return uintptr_t(m_videoWindow->GetVideoSurface()->winId());
}

void ZRNRoomVideoFrameWidget::OnCommand(const ZRBaseCommand& command) {
    m_overlay->OnCommand(command);
    if (isVisible() && command.GetUid() == m_uid) {
        if (const auto* muted = dynamic_cast<const ZRLKVideoMutedCommand*>(&command)) {
            m_cameraClosed = muted->IsMuted();
            RefreshPicture();
            return;
        }
        const auto* mute = dynamic_cast<const ZRLiveKitMuteCommand*>(&command);
        if (mute && mute->GetMediaType() == 3) {
            m_cameraClosed = mute->IsMute();
            RefreshPicture();
            return;
        }
    }
    if (const auto* mode = dynamic_cast<const ZRVideoModelCommand*>(&command)) {
        if (m_uid == ZRUserManager::Instance()->GetUid()) return;
        m_videoLimited = mode->GetVideoMode() == kMinimalVideoMode &&
                         ZRNativeRoomContext::Instance()->IsNotTeacher(m_uid);
        RefreshPicture();
    }
}

void ZRNRoomVideoFrameWidget::RefreshPicture() {
    m_imageLabel->hide();
    if (m_cameraClosed) {
        m_imageLabel->show();
        m_videoWindow->hide();
        m_imageLabel->setStyleSheet(
            ZRNativeRoomContext::Instance()->IsTeacherUid(m_uid)
                ? QStringLiteral("#ImageLabel{border-image:url(:/Res/teacher_camera_close.png);}")
                : QStringLiteral("#ImageLabel{border-image:url(:/Res/student_camera_close.png);}"));
    } else if (m_videoLimited) {
        m_imageLabel->show();
        m_videoWindow->hide();
        m_imageLabel->setStyleSheet(
            QStringLiteral("#ImageLabel{border-image:url(:/Res/student_limit_video.png);}"));
    } else {
        m_videoWindow->setVisible(isVisible());
        KeepOverlayOnTop();
    }
}

// X maps a window that shows again on top of the others: the overlay and its footer go back
// above the video window.
void ZRNRoomVideoFrameWidget::KeepOverlayOnTop() {
    if (!m_overlay->isVisible()) return;
    m_overlay->raise();
    for (QWidget* child :
         m_overlay->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() && child->isVisible()) child->raise();
    }
}

// The video window and overlay are windows of their own: they follow the frame by hand.
void ZRNRoomVideoFrameWidget::moveEvent(QMoveEvent* event) {
    const QPoint at = parentWidget() ? parentWidget()->mapToGlobal(event->pos()) : event->pos();
    m_videoWindow->move(at);
    m_overlay->move(at);
    QWidget::moveEvent(event);
}

void ZRNRoomVideoFrameWidget::resizeEvent(QResizeEvent* event) {
    const QSize size = frameGeometry().size();
    m_videoWindow->resize(size);
    m_overlay->resize(size);
    QWidget::resizeEvent(event);
}

void ZRNRoomVideoFrameWidget::showEvent(QShowEvent* event) {
    RefreshPicture();
    m_overlay->setVisible(isVisible());
    KeepOverlayOnTop();
    QWidget::showEvent(event);
}

void ZRNRoomVideoFrameWidget::hideEvent(QHideEvent* event) {
    m_videoWindow->setVisible(isVisible());
    m_overlay->setVisible(isVisible());
    QWidget::hideEvent(event);
}
