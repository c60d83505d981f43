// Lets tiles, nodes and widgets reach the room without holding it: the facade, the page's layout
// and page bridge, the teacher and the classroom. One process-wide object; the page fills and
// clears the fields on entry and teardown. GUI thread only.
#pragma once

#include <QRect>
#include <cstdint>
#include <memory>
#include <string>

class CefJSBridge;
class ZRNativeRoomFacade;
class ZRNativeRoomLayout;
struct ZRRoomUser;

class ZRNativeRoomContext {
public:
    static ZRNativeRoomContext* Instance();

    // From the facade's room description; none without facade or user.
    std::shared_ptr<ZRRoomUser> FindRoomUser(uint32_t uid) const;
    bool IsTeacherUid(uint32_t uid) const { return uid == m_teacherUid; }
    bool IsNotTeacher(uint32_t uid) const { return uid != m_teacherUid; }
    // The seat rectangle of the user's node; the empty rectangle without facade or node.
    QRect GetUserRect(uint32_t uid) const;
    // 0 without facade or user.
    int GetUserRole(uint32_t uid) const;
    // Runs bridge.<name>(json) in the page; nothing without page bridge.
    void SendJSEvent(const std::string& name, const std::string& json) const;
    // The layout's board; the empty rectangle without layout.
    QRect GetBoardRect() const;

    void SetSixSeat(bool sixSeat) { m_sixSeat = sixSeat; }
    bool IsSixSeat() const { return m_sixSeat; }

    ZRNativeRoomFacade* m_facade = nullptr;  // not owned
    ZRNativeRoomLayout* m_layout = nullptr;  // not owned
    std::shared_ptr<CefJSBridge> m_bridge;
    uint32_t m_teacherUid = 0;
    std::string m_classroomId;
    bool m_sixSeat = false;
};
