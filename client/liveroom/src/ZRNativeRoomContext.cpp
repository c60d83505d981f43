/*
 * Gives the room's widgets one shared place to ask about users, seats and the board, and to send
 * events to the page. It forwards to the facade, layout and bridge it points to; while one of them
 * is not set, lookups give an empty value and events are dropped.
 */
#include "liveroom/ZRNativeRoomContext.h"

#include <QDebug>

#include "bridge/CefJSBridge.h"
#include "liveroom/ZRNativeRoomFacade.h"
#include "liveroom/ZRNativeRoomLayout.h"
#include "liveroom/ZRNativeRoomNode.h"
#include "liveroom/ZRRoomInfo.h"

ZRNativeRoomContext* ZRNativeRoomContext::Instance() {
    static ZRNativeRoomContext context;
    return &context;
}

std::shared_ptr<ZRRoomUser> ZRNativeRoomContext::FindRoomUser(uint32_t uid) const {
    return m_facade ? m_facade->FindRoomUser(uid) : nullptr;
}

QRect ZRNativeRoomContext::GetUserRect(uint32_t uid) const {
    if (!m_facade) return QRect();
    const auto node = m_facade->FindNode(uid);
    return node ? node->GetSeatRect() : QRect();
}

int ZRNativeRoomContext::GetUserRole(uint32_t uid) const {
    const auto user = FindRoomUser(uid);
    // 0 stands for an unknown user as well as for a record whose role is 0.
    return user ? user->role : 0;
}

void ZRNativeRoomContext::SendJSEvent(const std::string& name, const std::string& json) const {
    if (!m_bridge) return;
    qDebug().noquote() << "ZRNativeRoomContext::SendJSEvent" << QString::fromStdString(json);
    m_bridge->CallPageFunction(name, json);
}

QRect ZRNativeRoomContext::GetBoardRect() const {
    return m_layout ? m_layout->GetBoardRect() : QRect();
}
