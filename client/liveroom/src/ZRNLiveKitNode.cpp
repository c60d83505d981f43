/*
 * Connects one user's tile to the live kit. The local node starts the preview and joins the
 * channel; a remote node binds its view and decides which of its user's streams are received. Room
 * commands come in through OnCommand, which tells them apart by dynamic_cast and ignores the kinds
 * it does not handle. Without a live kit the nodes do nothing and Start returns -1.
 */
#include "liveroom/ZRNLiveKitNode.h"

#include "PwCommon/FileHelper.h"
#include "liveroom/ZRBaseCommand.h"
#include "liveroom/ZRBaseLiveKit.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRRoomInfo.h"
#include "liveroom/ZRUserManager.h"

namespace {

bool IsTeacher(uint32_t uid) {
    return ZRNativeRoomContext::Instance()->IsTeacherUid(uid);
}

// The centre of the rectangle lies on the board, its edges included.
bool CentreOnBoard(const QRect& rect) {
    return ZRNativeRoomContext::Instance()->GetBoardRect().contains(rect.center());
}

}  // namespace

bool ZRNBaseLiveKitNode::IsSelf() const {
    return m_uid == ZRUserManager::Instance()->GetUid();
}

int ZRNLocalLiveKitNode::Start() {
    if (!m_liveKit) return -1;
    // The join follows whatever the preview returns; callers see the result of JoinChannel alone.
    m_liveKit->StartPreview(m_view, 0);
    return m_liveKit->JoinChannel(m_uid);
}

void ZRNLocalLiveKitNode::Stop() {
    if (m_liveKit) m_liveKit->LeaveChannel();
}

void ZRNLocalLiveKitNode::OnCommand(const ZRBaseCommand& command) {
    if (!m_liveKit || command.GetUid() != m_uid) return;
    if (const auto* mute = dynamic_cast<const ZRLiveKitMuteCommand*>(&command)) {
        m_liveKit->MuteLocalStream(mute->GetMediaType(), mute->IsMute());
    } else if (const auto* star = dynamic_cast<const ZRSendStarCommand*>(&command)) {
        if (!star->IsAward() || !star->GetCardInfo()) return;
        const int card = star->GetCardInfo()->cardId;
        // Cards 6 and 7 play the bad sound, any other card the good one. The last argument keeps
        // the effect from being sent to the far end.
        const char* sound = card == 6 || card == 7 ? "BadCard.mp3" : "GoodCard.mp3";
        m_liveKit->PlayEffect(0, ZRPW::CPathHelper::GetExeDir() + "/Resources/" + sound, 0, false);
    }
}

int ZRNRemoteLiveKitNode::Start() {
    if (!m_liveKit) return -1;
    const int result = m_liveKit->SetupRemoteVideo(m_view, m_uid);
    // Anyone but the teacher starts muted, until ApplyStreamRule finds the tile on the board.
    if (!IsTeacher(m_uid)) m_liveKit->MuteRemoteStream(m_uid, ZRBaseLiveKit::kAudioAndVideo, true);
    return result;
}

void ZRNRemoteLiveKitNode::Stop() {
    if (m_liveKit) m_liveKit->SetupRemoteVideo(0, m_uid);
}

// The caller must have checked m_liveKit. Off the board both streams are muted; on it,
// m_videoLimited narrows the unmuting to audio.
void ZRNRemoteLiveKitNode::ApplyStreamRule() {
    if (m_onBoard) {
        m_liveKit->MuteRemoteStream(
            m_uid, m_videoLimited ? ZRBaseLiveKit::kAudioOnly : ZRBaseLiveKit::kAudioAndVideo,
            false);
    } else {
        m_liveKit->MuteRemoteStream(m_uid, ZRBaseLiveKit::kAudioAndVideo, true);
    }
}

void ZRNRemoteLiveKitNode::OnCommand(const ZRBaseCommand& command) {
    if (!m_liveKit) return;
    const bool teacher = IsTeacher(m_uid);
    // A mode command applies to a remote node whatever uid it carries, while a move command below
    // counts only for the node of its own user.
    if (const auto* mode = dynamic_cast<const ZRVideoModelCommand*>(&command)) {
        const int m = mode->GetVideoMode();
        if (!teacher) {
            m_videoLimited = m == 1;
            ApplyStreamRule();
        }
        // Mode 2 asks for the low stream and any mode other than 1 and 2 for the high one. Mode 1
        // asks for the teacher's low stream and leaves the stream choice for other users alone.
        if (m != 1) {
            m_liveKit->SetRemoteVideoStreamType(m != 2, m_uid);
        } else if (teacher) {
            m_liveKit->SetRemoteVideoStreamType(false, m_uid);
        }
    } else if (const auto* move = dynamic_cast<const ZRMovePosCommand*>(&command)) {
        if (move->GetUid() != m_uid || teacher) return;
        m_onBoard = CentreOnBoard(move->GetRect());
        ApplyStreamRule();
    }
}
