/*
 * Keeps the room's teacher, students and video line, and reads a user's cards. ParseRoomInfo fills
 * the room from the page's JSON and AddRoomUser adds later arrivals; both finish by ordering the
 * students. Ordering sorts them if the class asks for it, numbers them from 1, and only then moves
 * the own user to the front if wanted. The teacher is kept apart at position 0, and the lookups
 * return copies.
 */
#include "liveroom/ZRRoomInfo.h"

#include <algorithm>

#include "pagedata/ZRJSPageData.h"
#include "pagedata/ZRJSRecords.h"

ZRRoomUser ZRRoomInfo::ReadUser(const Json::Value& value, int role, int position) {
    ZRRoomUser user;
    user.uid = static_cast<uint32_t>(GetJsonInt(value, "id"));
    user.seatNo = GetJsonInt(value, "seatNo");
    user.name = value["username"].asString();
    user.role = role;
    user.position = position;
    return user;
}

void ZRRoomInfo::ParseRoomInfo(const Json::Value& value) {
    if (value.isNull()) return;
    m_autoClass = value["isAutoClass"].asInt();
    m_roomId = value["roomid"].asString();
    m_title = value["title"].asString();
    m_userId = GetJsonInt(value, "userid");
    m_role = GetJsonInt(value, "role");
    m_userName = value["username"].asString();
    m_startTime = value["startTime"].asInt64();
    m_teacher = ReadUser(value["teacher"], ZRRoomUser::kTeacher, 0);
    const Json::Value& students = value["students"];
    // Without an array the earlier students stay and are merely ordered again.
    if (students.isArray()) {
        m_students.clear();
        for (Json::ArrayIndex i = 0; i < students.size(); ++i)
            m_students.push_back(ReadUser(students[i], ZRRoomUser::kStudent, int(i) + 1));
    }
    // Needs m_autoClass and m_userId, so both are read before this point. It also overwrites the
    // positions given while reading.
    OrderStudents();
    m_videoLine = std::make_shared<ZRJSVideoLine>(value["videoLine"]);
}

void ZRRoomInfo::AddRoomUser(const ZRJSUser& page) {
    ZRRoomUser user;
    user.role = page.role;
    user.uid = static_cast<uint32_t>(page.uid);
    user.seatNo = page.seatNo;
    user.name = page.username;
    if (user.role == ZRRoomUser::kTeacher) {
        user.position = 0;
        m_teacher = user;
        return;
    }
    // The uid identifies a student: a second entry with the same uid is ignored, even if its name
    // or seat differs. A teacher, by contrast, is replaced above.
    const bool present = std::any_of(m_students.begin(), m_students.end(),
                                     [&](const ZRRoomUser& s) { return s.uid == user.uid; });
    if (present) return;
    m_students.push_back(user);
    OrderStudents();
}

void ZRRoomInfo::SetSelfFirst(bool selfFirst) {
    m_selfFirst = selfFirst;
    ApplySelfFirst();
}

void ZRRoomInfo::OrderStudents() {
    if (m_autoClass != 0) {
        // Stable, so students with equal seat numbers keep their order. Seats A 3, B 1, C 2 become
        // B, C, A with positions 1, 2, 3; if A is the own user, the list then reads A, B, C with
        // positions 3, 1, 2.
        std::stable_sort(
            m_students.begin(), m_students.end(),
            [](const ZRRoomUser& a, const ZRRoomUser& b) { return a.seatNo < b.seatNo; });
    }
    for (size_t i = 0; i < m_students.size(); ++i) m_students[i].position = int(i) + 1;
    ApplySelfFirst();
}

void ZRRoomInfo::ApplySelfFirst() {
    if (!m_selfFirst) return;
    const uint32_t own = static_cast<uint32_t>(m_userId);
    auto it = std::find_if(m_students.begin(), m_students.end(),
                           [&](const ZRRoomUser& s) { return s.uid == own; });
    if (it == m_students.end()) return;
    // Rotating instead of swapping keeps the others in order. Positions are left alone, so list
    // index and position may differ from here on.
    std::rotate(m_students.begin(), it, it + 1);
}

std::shared_ptr<ZRRoomUser> ZRRoomInfo::FindRoomUser(uint32_t uid) const {
    // The result is a copy: changing it does not change the room, and it does not follow later
    // updates.
    if (m_teacher.uid == uid) return std::make_shared<ZRRoomUser>(m_teacher);
    for (const ZRRoomUser& s : m_students) {
        if (s.uid == uid) return std::make_shared<ZRRoomUser>(s);
    }
    return nullptr;
}

std::vector<ZRRoomUser> ZRRoomInfo::GetUsersTeacherFirst() const {
    std::vector<ZRRoomUser> users;
    users.reserve(m_students.size() + 1);
    users.push_back(m_teacher);
    users.insert(users.end(), m_students.begin(), m_students.end());
    return users;
}

std::vector<uint32_t> ZRRoomInfo::GetAllUids() const {
    std::vector<uint32_t> uids;
    uids.reserve(m_students.size() + 1);
    uids.push_back(m_teacher.uid);
    for (const ZRRoomUser& s : m_students) uids.push_back(s.uid);
    // Ascending by uid, so the result does not depend on seats or on who is listed first.
    std::sort(uids.begin(), uids.end());
    return uids;
}

bool ZRRoomInfo::IsTencentLine() const {
    return m_videoLine && m_videoLine->sdkType == "TENCENT";
}

std::shared_ptr<ZRUserCardInfo> ZRUserCardInfo::MakeFresh(int uid) {
    auto info = std::make_shared<ZRUserCardInfo>();
    info->uid = uid;
    info->totalPoint = 0;
    info->cardId = 1;
    return info;
}

void ZRUserCardInfo::ParseUserCards(const Json::Value& value) {
    if (value.isNull()) return;
    uid = GetJsonInt(value, "uid");
    totalPoint = value["totalPoint"].asInt();
    const Json::Value& card = value["cardId"];
    cardId = card.isNull() ? 0 : card.asInt();
    const Json::Value& list = value["cardList"];
    // Uid, points and card id are already taken over by now; only the list is left out.
    if (!list.isArray()) return;
    for (const Json::Value& element : list) {
        ZRCardItem item;
        item.cardId = element["id"].asInt();
        item.score = element["score"].asInt();
        item.count = element["count"].asInt();
        cardList.push_back(item);
    }
}
