/*
 * Builds the widgets for one user's seat in a room and feeds them commands. The constructor puts a
 * container, a video frame and, for some users, a footer on the same rectangle. OnCommand first
 * applies online, move and star commands for its own uid, then hands the command on to the widgets
 * whoever it is for.
 */
#include "liveroom/ZRNRoomWindowNode.h"

#include <QDebug>

#include "liveroom/ZRBaseCommand.h"
#include "liveroom/ZRNRoomContainerWidget.h"
#include "liveroom/ZRNRoomVideoFrameWidget.h"
#include "liveroom/ZRNRoomVideoUserInfoWidget.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRNroomUserAndDeviceWidget.h"
#include "liveroom/ZRRoomInfo.h"
#include "liveroom/ZRUserManager.h"
#include "widgets/PWPlayApngWidget.h"

ZRNRoomWindowNode::ZRNRoomWindowNode(QWidget* parent, uint32_t uid, const QRect& seatRect)
    : m_uid(uid), m_rect(seatRect) {
    m_container = new ZRNRoomContainerWidget(parent, uid);
    m_container->setGeometry(seatRect);
    m_container->show();

    m_frame = new ZRNRoomVideoFrameWidget(parent, uid, seatRect);
    m_frame->setGeometry(seatRect);
    const bool isSelf = uid == ZRUserManager::Instance()->GetUid();
    // Other users' frames appear when the live kit sees them online.
    m_frame->setVisible(isSelf);

    ZRNativeRoomContext* context = ZRNativeRoomContext::Instance();
    // Other students in a six-seat room get no footer, so m_footer has to be checked before use.
    if (context->IsTeacherUid(uid) || !context->IsSixSeat() || isSelf) {
        // A child of the frame's overlay, so the frame can raise it together with the overlay.
        m_footer = new ZRNroomUserAndDeviceWidget(m_frame->GetUserInfoWidget(), uid);
        m_footer->setGeometry(seatRect);
        m_footer->show();
        if (isSelf) {
            m_awardPlayer = new PWPlayApngWidget(parent);
            m_awardPlayer->setGeometry(seatRect);
        }
    }
    qDebug() << "FrameWidgetRect:" << seatRect << uid;
}

uintptr_t ZRNRoomWindowNode::GetVideoWindowId() const {
    return m_frame->GetVideoWindowId();
}

void ZRNRoomWindowNode::OnCommand(const ZRBaseCommand& command) {
    if (command.GetUid() == m_uid) {
        if (const auto* online = dynamic_cast<const ZRLiveKitOnlineCommand*>(&command)) {
            m_frame->setVisible(online->IsOnline());
        } else if (const auto* move = dynamic_cast<const ZRMovePosCommand*>(&command)) {
            // The frame's move and resize events carry the video window and the overlay along.
            m_frame->setGeometry(move->GetRect());
        } else if (const auto* star = dynamic_cast<const ZRSendStarCommand*>(&command)) {
            // The player is made only in the local user's node, and a card plays only for an
            // award, not for a plain update of the points.
            if (m_awardPlayer && star->IsAward() && star->GetCardInfo()) {
                m_awardPlayer->PlayCard(star->GetCardInfo()->cardId);
            }
        }
    }
    // Commands for other uids go through as well: the frame reacts to the video mode without
    // comparing the command's uid.
    m_frame->OnCommand(command);
    m_container->OnCommand(command);
    if (m_footer) m_footer->OnCommand(command);
}
