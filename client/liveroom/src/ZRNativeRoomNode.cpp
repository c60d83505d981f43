/*
 * Holds one user's window, stream and page nodes together. The constructor makes the window before
 * the stream node, which needs the window's video id. Starting and stopping concern the stream
 * alone, while commands go to the window first and then to the stream.
 */
#include "liveroom/ZRNativeRoomNode.h"

#include "liveroom/ZRNLiveKitNode.h"
#include "liveroom/ZRNRoomWindowNode.h"
#include "liveroom/ZRUserManager.h"

ZRNativeRoomNode::ZRNativeRoomNode(QWidget* parent, ZRBaseLiveKit* liveKit, const ZRRoomUser& user,
                                   const QRect& seatRect)
    : m_user(user), m_seatRect(seatRect), m_liveKit(liveKit), m_parent(parent) {
    m_pageNode = std::make_shared<ZRNJSTransmitNode>(user.uid);
    m_windowNode = std::make_shared<ZRNRoomWindowNode>(parent, user.uid, seatRect);
    const uintptr_t view = m_windowNode->GetVideoWindowId();
    // Decided once, here: the manager must already hold the own uid, or the own user gets a remote
    // node.
    if (user.uid == ZRUserManager::Instance()->GetUid()) {
        m_liveKitNode = std::make_shared<ZRNLocalLiveKitNode>(liveKit, view, user.uid);
    } else {
        m_liveKitNode = std::make_shared<ZRNRemoteLiveKitNode>(liveKit, view, user.uid);
    }
}

ZRNativeRoomNode::~ZRNativeRoomNode() = default;

int ZRNativeRoomNode::StartLiveKit() {
    return m_liveKitNode->Start();
}

void ZRNativeRoomNode::StopLiveKit() {
    m_liveKitNode->Stop();
}

void ZRNativeRoomNode::OnCommand(const ZRBaseCommand& command) {
    m_windowNode->OnCommand(command);
    m_liveKitNode->OnCommand(command);
}
