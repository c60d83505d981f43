// The room model: room description and student order, award records, the signed-in user and the
// room commands.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PwQos/QosManager.h"
#include "liveroom/ZRBaseCommand.h"
#include "liveroom/ZRRoomInfo.h"
#include "liveroom/ZRUserManager.h"
#include "pagedata/ZRJSPageData.h"
#include "pagedata/ZRJSRecords.h"
#include "testsupport/LocalHttpServer.h"

namespace {

// A text that does not parse is recorded as a failure and printed, but the caller still gets a
// value and goes on.
Json::Value Parse(const std::string& text) {
    Json::Value root;
    EXPECT_TRUE(ZRJSParseJson(text, &root)) << text;
    return root;
}

// The part of a student that the order tests compare. Position is the number the room gives out,
// which differs from the seatNo in the JSON.
struct Seat {
    uint32_t uid;
    int position;
};

// Keeps the order of GetStudents, so comparing two lists checks the order and the positions
// together.
std::vector<Seat> Seats(const ZRRoomInfo& info) {
    std::vector<Seat> seats;
    for (const ZRRoomUser& s : info.GetStudents()) seats.push_back({s.uid, s.position});
    return seats;
}

// Lets EXPECT_EQ compare whole vectors of seats. It stands in the namespace of Seat, where the
// lookup by argument type finds it.
bool operator==(const Seat& a, const Seat& b) {
    return a.uid == b.uid && a.position == b.position;
}

// Found by the test library in the same way; a failed comparison then shows 7@2 instead of raw
// bytes.
void PrintTo(const Seat& s, std::ostream* os) {
    *os << s.uid << "@" << s.position;
}

TEST(RoomInfoTest, ParsesEveryField) {
    ZRRoomInfo info;
    // Ids and seat numbers come partly as numbers and partly as text. Both must be read, so the
    // userid "7" becomes 7 and the seatNo "3" becomes 3.
    info.ParseRoomInfo(Parse(R"({
        "isAutoClass": 0, "roomid": "R-9", "title": "Math", "userid": "7", "role": 2,
        "username": "amy", "startTime": 1700000000123,
        "teacher": {"id": "100", "seatNo": 0, "username": "Ms T"},
        "students": [{"id": 7, "seatNo": "3", "username": "amy"}, {"id": 5, "seatNo": 1}],
        "videoLine": {"sdkType": "AGORA", "appid": "app-1"}})"));
    EXPECT_EQ(info.GetAutoClass(), 0);
    EXPECT_EQ(info.GetRoomId(), "R-9");
    EXPECT_EQ(info.GetTitle(), "Math");
    EXPECT_EQ(info.GetUserId(), 7);
    EXPECT_EQ(info.GetRole(), 2);
    EXPECT_EQ(info.GetUserName(), "amy");
    // The start time in milliseconds does not fit into 32 bits, so a narrower field would cut it.
    EXPECT_EQ(info.GetStartTime(), 1700000000123LL);
    EXPECT_EQ(info.GetTeacher().uid, 100u);
    // Neither role nor position is in the JSON. The parser sets role 1 and position 0 for the
    // teacher and role 2 for students.
    EXPECT_EQ(info.GetTeacher().role, 1);
    EXPECT_EQ(info.GetTeacher().position, 0);
    EXPECT_EQ(info.GetTeacher().name, "Ms T");
    ASSERT_EQ(info.GetStudents().size(), 2u);
    EXPECT_EQ(info.GetStudents()[0].role, 2);
    EXPECT_EQ(info.GetStudents()[0].seatNo, 3);
    EXPECT_EQ(info.GetStudents()[0].name, "amy");
    // Asserted because the next line reads through the pointer, which is empty when the JSON has
    // no videoLine.
    ASSERT_TRUE(info.GetVideoLine());
    EXPECT_EQ(info.GetVideoLine()->appid, "app-1");
    EXPECT_FALSE(info.IsTencentLine());
    EXPECT_FALSE(info.IsSelfFirst());
}

// A null description is not an error: the parser returns without throwing, and the fields keep the
// values of a new object.
TEST(RoomInfoTest, NullLeavesTheDefaults) {
    ZRRoomInfo info;
    info.ParseRoomInfo(Json::Value());
    EXPECT_EQ(info.GetRoomId(), "");
    EXPECT_TRUE(info.GetStudents().empty());
    EXPECT_FALSE(info.GetVideoLine());
    EXPECT_FALSE(info.IsTencentLine());
}

TEST(RoomInfoTest, ValueOfTheWrongKindIsALogicError) {
    // A list for a text, a word for a number and numbers for objects: the conversion error of
    // jsoncpp comes out of ParseRoomInfo unchanged, so a caller has to be ready to catch it.
    for (const char* json : {R"({"roomid": ["x"]})", R"({"startTime": "soon"})",
                             R"({"teacher": 5})", R"({"students": [1]})"}) {
        SCOPED_TRACE(json);
        ZRRoomInfo info;
        EXPECT_THROW(info.ParseRoomInfo(Parse(json)), Json::LogicError);
    }
}

TEST(RoomInfoTest, StudentOrder) {
    struct Case {
        const char* label;
        const char* json;
        std::vector<Seat> expected;
    };
    // Positions count from 1 without gaps. In arrival order user 7 gets 1 despite seat 3. In an
    // auto class the list is sorted by seat first, so user 5 with seat 1 gets 1 and user 7 with
    // seat 3 gets 2, not 3.
    const std::vector<Case> cases = {
        {"arrival order",
         R"({"students":[{"id":7,"seatNo":3},{"id":5,"seatNo":1}]})",
         {{7, 1}, {5, 2}}},
        {"auto class sorts by seat",
         R"({"isAutoClass":1,"students":[{"id":7,"seatNo":3},{"id":5,"seatNo":1}]})",
         {{5, 1}, {7, 2}}},
        {"students not an array", R"({"students":{"id":7}})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ZRRoomInfo info;
        info.ParseRoomInfo(Parse(c.json));
        EXPECT_EQ(Seats(info), c.expected);
    }
}

// Moving the own user to the front changes the order of the list only. User 7 arrived second, so
// it stands first and still has position 2.
TEST(RoomInfoTest, SelfFirstMovesTheOwnUserAndKeepsPositions) {
    ZRRoomInfo info;
    info.ParseRoomInfo(Parse(R"({"userid":7,"students":[{"id":5},{"id":7},{"id":9}]})"));
    info.SetSelfFirst(true);
    EXPECT_EQ(Seats(info), (std::vector<Seat>{{7, 2}, {5, 1}, {9, 3}}));
    EXPECT_TRUE(info.IsSelfFirst());

    ZRRoomInfo stranger;
    // The own id 8 is not among the students, so there is nothing to move and the order stays.
    stranger.ParseRoomInfo(Parse(R"({"userid":8,"students":[{"id":5},{"id":7}]})"));
    stranger.SetSelfFirst(true);
    EXPECT_EQ(Seats(stranger), (std::vector<Seat>{{5, 1}, {7, 2}}));
}

TEST(RoomInfoTest, AddRoomUser) {
    ZRRoomInfo info;
    info.ParseRoomInfo(Parse(
        R"({"isAutoClass":1,"teacher":{"id":1},"students":[{"id":5,"seatNo":2,"username":"e"}]})"));

    // An added user has its id under "uid", not under "id" as in the room description. Seat 1
    // sorts before the seat 2 of user 5, and the positions are given out again: 6 gets 1 and 5
    // gets 2.
    ZRJSUser student(Parse(R"({"uid":"6","role":2,"seatNo":1,"username":"f"})"));
    info.AddRoomUser(student);
    EXPECT_EQ(Seats(info), (std::vector<Seat>{{6, 1}, {5, 2}}));

    ZRJSUser again(Parse(R"({"uid":5,"role":2,"seatNo":9,"username":"renamed"})"));
    info.AddRoomUser(again);  // already present: nothing changes, not even the name
    EXPECT_EQ(Seats(info), (std::vector<Seat>{{6, 1}, {5, 2}}));
    EXPECT_EQ(info.FindRoomUser(5)->name, "e");

    // Role 1 replaces the teacher and leaves the list of students alone, so its size stays 2.
    ZRJSUser teacher(Parse(R"({"uid":2,"role":1,"username":"new teacher"})"));
    info.AddRoomUser(teacher);
    EXPECT_EQ(info.GetTeacher().uid, 2u);
    EXPECT_EQ(info.GetTeacher().position, 0);
    EXPECT_EQ(info.GetStudents().size(), 2u);
}

TEST(RoomInfoTest, LookUps) {
    ZRRoomInfo info;
    info.ParseRoomInfo(Parse(R"({"teacher":{"id":50,"username":"T"},
                                 "students":[{"id":30},{"id":10},{"id":70}],
                                 "videoLine":{"sdkType":"TENCENT"}})"));
    ASSERT_TRUE(info.FindRoomUser(50));
    EXPECT_EQ(info.FindRoomUser(50)->role, 1);
    ASSERT_TRUE(info.FindRoomUser(10));
    // User 10 is second in arrival order; outside an auto class the ids play no part in the
    // positions.
    EXPECT_EQ(info.FindRoomUser(10)->position, 2);
    EXPECT_FALSE(info.FindRoomUser(99));
    // A copy: changing it leaves the room alone.
    info.FindRoomUser(30)->name = "changed";
    EXPECT_EQ(info.FindRoomUser(30)->name, "");

    const auto users = info.GetUsersTeacherFirst();
    // The teacher and three students. Behind the teacher the students keep their own order, so 30
    // comes before 10.
    ASSERT_EQ(users.size(), 4u);
    EXPECT_EQ(users[0].uid, 50u);
    EXPECT_EQ(users[1].uid, 30u);
    // Unlike the list above, the uids are sorted by value, with the teacher's 50 in its place
    // among them.
    EXPECT_EQ(info.GetAllUids(), (std::vector<uint32_t>{10, 30, 50, 70}));
    EXPECT_TRUE(info.IsTencentLine());

    ZRRoomInfo lower;
    lower.ParseRoomInfo(Parse(R"({"videoLine":{"sdkType":"tencent"}})"));
    // The name of the line is compared with regard to case: "tencent" does not count.
    EXPECT_FALSE(lower.IsTencentLine());
}

TEST(UserCardInfoTest, Parse) {
    struct Case {
        const char* json;
        int uid, total, cardId;
        size_t cards;
    };
    // Missing members and null read as 0, and a cardList that is not an array gives no cards
    // instead of an error.
    const std::vector<Case> cases = {
        {R"({"uid":"4","totalPoint":12,"cardId":6,"cardList":[{"id":6,"score":-1,"count":1}]})", 4,
         12, 6, 1},
        {R"({"uid":4})", 4, 0, 0, 0},
        {R"({"uid":4,"cardId":null,"cardList":{"id":1}})", 4, 0, 0, 0},
        {"null", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        ZRUserCardInfo info;
        info.ParseUserCards(Parse(c.json));
        EXPECT_EQ(info.uid, c.uid);
        EXPECT_EQ(info.totalPoint, c.total);
        EXPECT_EQ(info.cardId, c.cardId);
        EXPECT_EQ(info.cardList.size(), c.cards);
    }
    ZRUserCardInfo one;
    // A null entry in the list is not skipped. It becomes a card with default values, so the list
    // has two entries and the second has cardId 0.
    one.ParseUserCards(Parse(R"({"cardList":[{"id":6,"score":-1,"count":1},null]})"));
    ASSERT_EQ(one.cardList.size(), 2u);
    EXPECT_EQ(one.cardList[0].count, 1);
    EXPECT_EQ(one.cardList[0].score, -1);
    EXPECT_EQ(one.cardList[0].cardId, 6);
    EXPECT_EQ(one.cardList[1].cardId, 0);

    const auto fresh = ZRUserCardInfo::MakeFresh(9);
    EXPECT_EQ(fresh->uid, 9);
    EXPECT_EQ(fresh->totalPoint, 0);
    // A fresh record starts at card 1, whereas a record parsed without a cardId has 0.
    EXPECT_EQ(fresh->cardId, 1);
    EXPECT_TRUE(fresh->cardList.empty());
}

TEST(RoomCommandTest, ReceiversTellCommandsApartByType) {
    auto cards = std::make_shared<ZRUserCardInfo>();
    cards->uid = 42;
    const ZRSendStarCommand star(cards, true);
    // The last four numbers are two corners, not a corner and a size. QRect counts both corner
    // pixels, so 10 to 109 is 100 wide and 20 to 69 is 50 high.
    const ZRMovePosCommand move(7, 1, 10, 20, 109, 69);
    const ZRVideoModelCommand mode(2);
    const ZRLiveKitMuteCommand mute(8, 2, true);

    const std::vector<const ZRBaseCommand*> commands = {&star, &move, &mode, &mute};
    int stars = 0, moves = 0;
    for (const ZRBaseCommand* c : commands) {
        // The cast gives null for the other command types, so each branch runs only for its own.
        // The two counters show that exactly one object matched each.
        if (auto* s = dynamic_cast<const ZRSendStarCommand*>(c)) {
            ++stars;
            // The command was given no uid of its own; the 42 comes from the card record.
            EXPECT_EQ(s->GetUid(), 42u);
            // Compares pointers: the command shares the record and makes no copy of it.
            EXPECT_EQ(s->GetCardInfo(), cards);
            EXPECT_TRUE(s->IsAward());
        }
        if (auto* m = dynamic_cast<const ZRMovePosCommand*>(c)) {
            ++moves;
            EXPECT_EQ(m->GetRect(), QRect(10, 20, 100, 50));
        }
    }
    EXPECT_EQ(stars, 1);
    EXPECT_EQ(moves, 1);
    // A command for the whole room has no user and reports uid 0.
    EXPECT_EQ(mode.GetUid(), 0u);
    EXPECT_EQ(mode.GetVideoMode(), 2);
    EXPECT_EQ(mute.GetMediaType(), 2);
    EXPECT_TRUE(mute.IsMute());

    // An empty QRect has its left edge at 0 and its right edge at 0 + 0 - 1 = -1, and these values
    // must pass through the command unchanged.
    const ZRMovePosCommand unset(7, 2, QRect());
    EXPECT_EQ(unset.GetRect().left(), 0);
    EXPECT_EQ(unset.GetRect().right(), -1);
    EXPECT_EQ(unset.GetRect().bottom(), -1);
}

// A quality event posted to the local server, to see the token that PwQos holds.
class ProbeQosEvent : public ZRPW::ZRPWQosBaseEvent {
public:
    explicit ProbeQosEvent(std::string url) : ZRPWQosBaseEvent("TEST"), m_url(std::move(url)) {}
    std::string UploadUrl() override { return m_url; }
    std::string BulkUploadUrl() override { return m_url + "/bulk"; }
    bool IsRealtime() override { return true; }

private:
    std::string m_url;
};

TEST(UserManagerTest, TokenReachesTheQualityReportsAndClearEmptiesIt) {
    auto server = testsupport::LocalHttpServer::Start();
    ASSERT_TRUE(server);
    ZRUserManager* users = ZRUserManager::Instance();
    // Nothing has set a role yet, so this fixes the default: a user counts as a student.
    EXPECT_FALSE(users->IsTeacher());
    EXPECT_TRUE(users->IsStudent());

    users->SetToken("tokU-5e6f7a8b");
    EXPECT_EQ(users->GetToken(), "tokU-5e6f7a8b");
    EXPECT_EQ(users->SetUid(77), 0u);
    EXPECT_EQ(users->GetUid(), 77u);

    ProbeQosEvent event(server->baseUrl() + "/qos");
    event.SetEventParams("{}");
    ZRPW::ZRPWQosManager::Instance().RecordEvent(event);
    // The report is sent after RecordEvent returns, so the request is waited for before its
    // headers are read.
    ASSERT_TRUE(server->WaitForRequests(1, std::chrono::seconds(10)));
    // The event was given no token. The header shows that SetToken also handed it on to the
    // quality reports.
    EXPECT_EQ(server->Requests()[0].header("Authorization"), "tokU-5e6f7a8b");

    // The manager is one object for the whole program, so clearing it also keeps this user out of
    // the tests that follow.
    users->Clear();
    EXPECT_EQ(users->GetToken(), "");
    EXPECT_EQ(users->GetUid(), 0u);
}

TEST(UserManagerTest, TokenAndUidAreSafeAcrossThreads) {
    ZRUserManager* users = ZRUserManager::Instance();
    // Equally long tokens that differ in their text, so a mix of old and new characters equals
    // neither of them.
    const std::vector<std::string> tokens = {"tokA-11112222", "tokB-33334444"};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            users->SetToken(tokens[i % 2]);
            users->SetUid(static_cast<uint32_t>(i));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const std::string token = users->GetToken();
        // An empty token is fine, as the reader may run before the first write. The check must not
        // be a fatal one: leaving the test before join would destroy a running thread object,
        // which ends the program.
        EXPECT_TRUE(token.empty() || token == tokens[0] || token == tokens[1]) << "torn token";
        (void)users->GetUid();
    }
    // Joined before Clear, or the writer could set a token again after it.
    writer.join();
    users->Clear();
}

}  // namespace
