// One room user's presence in the native classroom: the video tile (window node), the user's
// audio and video in the live kit (live-kit node) and the page node. Made, started and stopped by
// the facade's user placement. GUI thread only.
#pragma once

#include <QRect>
#include <cstdint>
#include <memory>

#include "liveroom/ZRRoomInfo.h"

class QWidget;
class ZRBaseCommand;
class ZRBaseLiveKit;
class ZRNBaseLiveKitNode;
class ZRNRoomWindowNode;

// Page-side counterpart of a user; it passes nothing on.
class ZRNJSTransmitNode {
public:
    explicit ZRNJSTransmitNode(uint32_t uid) : m_uid(uid) {}
    uint32_t GetUid() const { return m_uid; }

private:
    uint32_t m_uid;
};

class ZRNativeRoomNode {
public:
    ZRNativeRoomNode(QWidget* parent, ZRBaseLiveKit* liveKit, const ZRRoomUser& user,
                     const QRect& seatRect);
    ~ZRNativeRoomNode();

    // The live-kit node's Start; its result.
    int StartLiveKit();
    void StopLiveKit();
    // The window node's handling, then the live-kit node's.
    void OnCommand(const ZRBaseCommand& command);

    const QRect& GetSeatRect() const { return m_seatRect; }
    const ZRRoomUser& GetRoomUser() const { return m_user; }
    uint32_t GetUid() const { return m_user.uid; }
    ZRNRoomWindowNode* GetWindowNode() const { return m_windowNode.get(); }
    ZRNBaseLiveKitNode* GetLiveKitNode() const { return m_liveKitNode.get(); }

private:
    ZRRoomUser m_user;
    QRect m_seatRect;
    ZRBaseLiveKit* m_liveKit;  // not owned
    QWidget* m_parent;         // not owned
    std::shared_ptr<ZRNBaseLiveKitNode> m_liveKitNode;
    std::shared_ptr<ZRNRoomWindowNode> m_windowNode;
    std::shared_ptr<ZRNJSTransmitNode> m_pageNode;
};
