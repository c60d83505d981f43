// The room the native classroom entered: identity, own user, teacher, ordered students, video
// line; and the award records of the page's card events. Used on the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PwCommon/Json.h"

struct ZRJSUser;
struct ZRJSVideoLine;

struct ZRRoomUser {
    enum Role { kTeacher = 1, kStudent = 2 };

    int role = 0;
    uint32_t uid = 0;
    int seatNo = 0;
    int position = 0;  // 0 teacher, 1..n students in list order
    std::string name;  // UTF-8
};

class ZRRoomInfo {
public:
    ZRRoomInfo() = default;

    // Reads the "enterNativeRoom" object; a null value leaves the defaults. A value of the wrong
    // kind throws the JSON library's logic error.
    void ParseRoomInfo(const Json::Value& value);
    void Parse(const Json::Value& value) { ParseRoomInfo(value); }

    // Role 1 replaces the teacher; any other role appends a student unless its uid is present.
    void AddRoomUser(const ZRJSUser& user);
    // Moves the own user to the front of the students (positions are kept).
    void SetSelfFirst(bool selfFirst);

    std::shared_ptr<ZRRoomUser> FindRoomUser(uint32_t uid) const;
    std::vector<ZRRoomUser> GetUsersTeacherFirst() const;
    // Teacher and students, ascending.
    std::vector<uint32_t> GetAllUids() const;
    // The video line's "sdkType" is exactly "TENCENT".
    bool IsTencentLine() const;

    int GetAutoClass() const { return m_autoClass; }
    const std::string& GetRoomId() const { return m_roomId; }
    const std::string& GetTitle() const { return m_title; }
    int GetRole() const { return m_role; }
    int GetUserId() const { return m_userId; }
    const std::string& GetUserName() const { return m_userName; }
    int64_t GetStartTime() const { return m_startTime; }
    const ZRRoomUser& GetTeacher() const { return m_teacher; }
    const std::vector<ZRRoomUser>& GetStudents() const { return m_students; }
    std::shared_ptr<ZRJSVideoLine> GetVideoLine() const { return m_videoLine; }
    bool IsSelfFirst() const { return m_selfFirst; }

private:
    static ZRRoomUser ReadUser(const Json::Value& value, int role, int position);
    void OrderStudents();
    void ApplySelfFirst();

    int m_autoClass = 0;
    std::string m_roomId;
    std::string m_title;
    int m_role = 0;
    int m_userId = 0;
    std::string m_userName;
    int64_t m_startTime = 0;
    ZRRoomUser m_teacher;
    std::vector<ZRRoomUser> m_students;
    std::shared_ptr<ZRJSVideoLine> m_videoLine;
    bool m_selfFirst = false;
};

struct ZRCardItem {
    int count = 0;
    int score = 0;
    int cardId = 0;
};

// One user's awards ("initCard", "sendCard").
class ZRUserCardInfo {
public:
    ZRUserCardInfo() = default;
    // The fresh record the award panel makes for a user: total 0, card id 1, no cards.
    static std::shared_ptr<ZRUserCardInfo> MakeFresh(int uid);

    // A null value gives zeros. A value of the wrong kind throws the JSON library's logic error.
    void ParseUserCards(const Json::Value& value);

    int uid = 0;
    int totalPoint = 0;
    int cardId = 0;
    std::vector<ZRCardItem> cardList;
};
