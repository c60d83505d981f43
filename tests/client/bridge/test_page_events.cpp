// The page event vocabulary: one table of page inputs for every event, and the value readers.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/ZRJSEvents.h"
#include "ketu/os/codepage.h"
#include "liveroom/ZRRoomInfo.h"
#include "pagedata/ZRJSPageData.h"

namespace {

// Parses the text for a test. A parse failure marks the test as failed but does not stop it, and
// the text is printed to show which input was bad.
Json::Value Parse(const std::string& text) {
    Json::Value root;
    EXPECT_TRUE(ZRJSParseJson(text, &root)) << text;
    return root;
}

// --- GetJsonInt, RoundHalfUp, rectangles ------------------------------------------------------

struct JsonIntCase {
    // The document to parse; the test reads its "uid" member, which may be absent.
    const char* json;
    int expected;
};

// Numbers and texts follow different rules. A number counts only when it is a whole value within
// int, so 5.0 gives 5 while 3.5 and 4294967296 give 0. A text is read up to the first character
// that is no digit, after optional blanks and a sign, so "  -42z" gives -42, and a text beyond the
// range of int stops at INT_MAX or INT_MIN.
TEST(PageDataTest, GetJsonIntReadsNumbersAndLeadingDigits) {
    const std::vector<JsonIntCase> cases = {
        {R"({"uid": 12345})", 12345},
        {R"({"uid": "12345"})", 12345},
        {R"({"uid": "12345abc"})", 12345},
        {R"({"uid": "  -42z"})", -42},
        {R"({"uid": "+7"})", 7},
        {R"({"uid": "abc"})", 0},
        {R"({"uid": ""})", 0},
        {R"({"uid": true})", 0},
        {R"({"uid": 3.5})", 0},
        {R"({"uid": 5.0})", 5},
        {R"({"uid": -17})", -17},
        {R"({"uid": null})", 0},
        {R"({"uid": [1]})", 0},
        {R"({"uid": {"a": 1}})", 0},
        {R"({"other": 1})", 0},
        {R"({"uid": 4294967296})", 0},           // no int
        {R"({"uid": "99999999999"})", INT_MAX},  // saturates instead of overflowing
        {R"({"uid": "-99999999999"})", INT_MIN},
    };
    for (const JsonIntCase& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(GetJsonInt(Parse(c.json), "uid"), c.expected);
    }
    // A default Json::Value is null. It reads as 0 like a missing member, unlike the other
    // non-objects in the next test, which throw.
    EXPECT_EQ(GetJsonInt(Json::Value(), "uid"), 0);
}

// An array, a number and a text as root must raise Json::LogicError rather than yield 0, so a
// caller can tell a wrong document from a missing member. Parse() has to accept bare scalars such
// as 5 for this test to reach GetJsonInt.
TEST(PageDataTest, GetJsonIntOnANonObjectIsALogicError) {
    for (const char* json : {"[1, 2]", "5", R"("text")"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(GetJsonInt(Parse(json), "uid"), Json::LogicError);
    }
}

// The expected values equal floor(x + 0.5): -2.5 becomes floor(-2.0) = -2 and -2.6 becomes
// floor(-2.1) = -3. Values outside the range of int, infinity included, are clamped, and NaN gives
// 0, because converting such a double to int directly is undefined in C++.
TEST(PageDataTest, RoundHalfUpRoundsHalvesTowardsPositiveInfinity) {
    const std::vector<std::pair<double, int>> cases = {
        {0.0, 0},
        {2.5, 3},
        {-2.5, -2},
        {-2.6, -3},
        {-2.4, -2},
        {10.5, 11},
        {-0.5, 0},
        {-0.6, -1},
        {0.49, 0},
        {-3.0, -3},
        {1e300, INT_MAX},
        {-1e300, INT_MIN},
        {2147483647.4, INT_MAX},
        {std::numeric_limits<double>::infinity(), INT_MAX},
        {std::nan(""), 0},
    };
    for (const auto& [x, expected] : cases) {
        SCOPED_TRACE(x);
        EXPECT_EQ(RoundHalfUp(x), expected);
    }
}

// Position and size are rounded separately, then right = left + width - 1 and bottom = top +
// height - 1. For x 10.5 and width 100 that is 11 + 100 - 1 = 110. For y 2.4 and height 2.5 it is
// 2 + 3 - 1 = 4. Missing members count as 0, which puts the far edge one before the near one.
TEST(PageDataTest, RectanglesAreInclusiveFromRoundedValues) {
    struct RectCase {
        const char* json;
        int left, top, right, bottom;
    };
    const std::vector<RectCase> cases = {
        {R"({"x": 10.5, "width": 100})", 11, 0, 110, -1},
        {R"({"x": -0.5, "y": 2.4, "width": 3, "height": 2.5})", 0, 2, 2, 4},
        {R"({"x": 5})", 5, 0, 4, -1},  // no width: right = left - 1
        {R"({"x": 2147483000, "width": 1e12})", 2147483000, 0, INT_MAX, -1},
    };
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.json);
        const QRect r = ZRJSReadRect(Parse(c.json), "x", "y", "width", "height");
        EXPECT_EQ(r.left(), c.left);
        EXPECT_EQ(r.top(), c.top);
        // In the last row the width is far beyond int, so adding it to 2147483000 must end at
        // INT_MAX instead of wrapping to a negative edge.
        EXPECT_EQ(r.right(), c.right);
        EXPECT_EQ(r.bottom(), c.bottom);
    }
    // A coordinate given as text is a fault here, even "10", whereas GetJsonInt would read the
    // same text as 10.
    EXPECT_THROW(ZRJSReadRect(Parse(R"({"x": "10"})"), "x", "y", "width", "height"),
                 Json::LogicError);
}

// --- The events -------------------------------------------------------------------------------

class RecordingListener : public ZRJSEventHandler {
public:
    // The answer contains the query id that the event holds during the call. The table test
    // compares it with the id passed to Handle, which shows both that the id was stored before the
    // listener ran and that the listener's answer was returned unchanged.
    QString OnJSEvent(ZRJSBridgeBaseEvent* event) override {
        ++calls;
        lastName = event->GetName();
        return QStringLiteral("answer:") + event->GetQueryId();
    }
    // Counts the calls, so a test can show that a request which failed while being read did not
    // reach the listener.
    int calls = 0;
    QString lastName;
};

using Factory = std::function<std::shared_ptr<ZRJSBridgeBaseEvent>(ZRJSEventHandler*)>;

// Returns a factory that hides the concrete class E behind the common base pointer, so that events
// of different classes fit into one map. The listener is passed in when the factory is called, so
// each test chooses its own, or none.
template <class E>
Factory Make() {
    return [](ZRJSEventHandler* l) { return std::make_shared<E>(l); };
}

// Maps each page name to the factory of the class that must answer to it. The map is built on the
// first call and then shared, so the returned reference stays valid. A new event class needs an
// entry here before a case in Cases() can name it.
const std::map<std::string, Factory>& Vocabulary() {
    static const std::map<std::string, Factory> events = {
        {"QVLoginOut", Make<ZRJSQVLoginOutEvent>()},
        {"getVersion", Make<ZRJSQVVersionEvent>()},
        {"getAppEnv", Make<ZRJSAppEnvEvent>()},
        {"returnToList", Make<ZRJSBackEvent>()},
        {"showHelp", Make<ZRJSShowHelpEvent>()},
        {"restartChooseEpPoint", Make<ZRJSReChooseEPEvent>()},
        {"cameraList", Make<ZRJSCameraListEvent>()},
        {"enterNativeRoom", Make<ZRJSEnterNativeRoomEvent>()},
        {"enterRoom", Make<ZRJSEnterRoomEvent>()},
        {"addStudent", Make<ZRJSAddStudentEvent>()},
        {"changeTeacherVideo", Make<ZRJSChangeTeacherEvent>()},
        {"forceExitRoom", Make<ZRJSForceExitRoomEvent>()},
        {"classroomStatusUpdated", Make<ZRJSRoomStatusNotifyEvent>()},
        {"sendAudiosToClient", Make<ZRJSCacheAudiosEvent>()},
        {"clientConfirm", Make<ZRJSClientConfirmEvent>()},
        {"clientTips", Make<ZRJSClientTipsEvent>()},
        {"clientToast", Make<ZRJSClientToastEvent>()},
        {"camera", Make<ZRJSCameraEvent>()},
        {"microphone", Make<ZRJSMicrophoneEvent>()},
        {"moveCamera", Make<ZRJSMoveCameraEvent>()},
        {"resetCamera", Make<ZRJSResetCameraEvent>()},
        {"updateOnlineUserList", Make<ZRJSUserOnlineEvent>()},
        {"mixAudio", Make<ZRJSMixAudioEvent>()},
        {"multiAudio", Make<ZRJSMultiAudioEvent>()},
        {"initCard", Make<ZRJSInitCardEvent>()},
        {"sendCard", Make<ZRJSSendCardEvent>()},
        {"classroomToClient", Make<ZRJSSignalDataSyncEvent>()},
        {"downGrading", Make<ZRJDeviceLimitEvent>()},
        {"cameraMoveStatus", Make<ZRCameraMoveStatusEvent>()},
        {"muteRemoteAudio", Make<ZRJSMuteAudioEvent>()},
        {"selectCamera", Make<ZRJSSelectCameraEvent>()},
        {"testDevice", Make<ZRJSTestDeviceEvent>()},
    };
    return events;
}

TEST(PageEventTest, EveryClassAnswersToItsOwnName) {
    std::set<QString> names;
    for (const auto& [name, make] : Vocabulary()) {
        // No listener is needed, because the names and the retain flag are read without handling a
        // request.
        const auto event = make(nullptr);
        EXPECT_EQ(event->GetName().toStdString(), name);
        // clientToast is the one event in the table whose IsRetain() is true; for all the others
        // it must be false.
        EXPECT_EQ(event->IsRetain(), name == "clientToast") << name;
        names.insert(event->GetName());
    }
    // The count must grow with the table. It also catches a name entered twice, because a map
    // initialiser silently drops the second entry with an equal key.
    EXPECT_EQ(names.size(), 32u);
}

// The outcome of a case's final request. The requests before it must be answered normally in
// either case.
enum class Last { Answered, Throws };

// One row of the table test: a sequence of requests sent to a single event object, then a look at
// the state it is left in. Using several requests shows which fields are replaced, kept, emptied
// or appended to from one query to the next.
struct EventCase {
    // Printed with any failure of the row, so it should say which behaviour the row is about.
    const char* label;
    // Key into Vocabulary(); the lookup uses at(), which throws for a name that is not in the map.
    const char* event;
    std::vector<std::string> requests;  // handled in order; `last` is the last one's outcome
    Last last;
    // Runs after the last request, also when that request threw, to inspect what was stored before
    // the fault. It may be null when the outcome alone is the point.
    std::function<void(ZRJSBridgeBaseEvent*)> check;
};

// E has to be the class that Vocabulary() makes for the row's event, since the checks use the
// returned pointer directly. A mismatch is reported here first.
template <class E>
E* As(ZRJSBridgeBaseEvent* e) {
    E* typed = dynamic_cast<E*>(e);
    EXPECT_NE(typed, nullptr);
    return typed;
}

// The edges are inclusive, as QRect defines them: a width of 10 starting at 1 has its right edge
// at 10, not 11.
void ExpectRect(const QRect& r, int left, int top, int right, int bottom) {
    EXPECT_EQ(r.left(), left);
    EXPECT_EQ(r.top(), top);
    EXPECT_EQ(r.right(), right);
    EXPECT_EQ(r.bottom(), bottom);
}

// Recognised by content, since the requests are stored as std::string. The word itself is not sent
// to the event.
const char kDeep[] = "deep";  // marker: the request is built by the test

// The rows are independent of each other, because the table test makes a new event for each.
// Within a row, later requests act on the state left by the earlier ones.
std::vector<EventCase> Cases() {
    return {
        {"no data event stores the query id",
         "returnToList",
         {"", R"({"ignored":1})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* e) { EXPECT_EQ(e->GetQueryId(), QString("q1")); }},
        {"enterRoom reads every field",
         "enterRoom",
         {R"({"ox":0,"oy":0,"owidth":200,"oheight":100,"x":10.5,"y":2,"width":100,
              "height":50,"uid":"42","role":2,"channel":"c-1",
              "videoLine":{"sdkType":"AGORA","appid":"app","agoraToken":"tok"},
              "users":[{"uid":1,"role":"2","username":"amy","microphone":true,"camera":1,
                        "seatNo":"3","x":1,"y":1,"width":10,"height":10},null]})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             auto* e = As<ZRJSEnterRoomEvent>(base);
             // The members ox, oy, owidth and oheight make the outer rectangle: 0 + 200 - 1 = 199
             // and 0 + 100 - 1 = 99.
             ExpectRect(e->GetOuterRect(), 0, 0, 199, 99);
             // x 10.5 rounds to 11, so the right edge is 11 + 100 - 1 = 110; the bottom is 2 + 50
             // - 1 = 51.
             ExpectRect(e->GetVideoRect(), 11, 2, 110, 51);
             // The page sends this id as the text "42" and the first user's id as the number 1;
             // both forms must be understood.
             EXPECT_EQ(e->GetUid(), 42);
             EXPECT_EQ(e->GetRole(), 2);
             EXPECT_EQ(e->GetChannel(), "c-1");
             ASSERT_TRUE(e->GetVideoLine());
             EXPECT_EQ(e->GetVideoLine()->sdkType, "AGORA");
             EXPECT_EQ(e->GetVideoLine()->agoraToken, "tok");
             // A member missing from the request reads as an empty text and is no fault.
             EXPECT_EQ(e->GetVideoLine()->tencentSig, "");
             ASSERT_EQ(e->GetUsers().size(), 2u);
             const ZRJSUser& u = e->GetUsers()[0];
             EXPECT_EQ(u.uid, 1);
             EXPECT_EQ(u.role, 2);
             EXPECT_EQ(u.username, "amy");
             EXPECT_TRUE(u.microphone);
             // The flag was sent as the number 1, which counts as true just like the JSON true of
             // the microphone.
             EXPECT_TRUE(u.camera);
             EXPECT_EQ(u.seatNo, 3);
             ExpectRect(u.videoRect, 1, 1, 10, 10);
             // The user has no members for an outer rectangle. The result 0, 0, -1, -1 is also
             // what a default QRect holds, so it counts as null in Qt.
             ExpectRect(u.outerRect, 0, 0, -1, -1);
             EXPECT_EQ(e->GetUsers()[1].uid, 0);  // a null element is still added
         }},
        {"enterRoom appends users across queries",
         "enterRoom",
         {R"({"users":[{"uid":1},{"uid":2}]})", R"({"users":[{"uid":3},{"uid":4}]})",
          R"({"users":{"uid":5}})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             auto* e = As<ZRJSEnterRoomEvent>(base);
             // The first two queries add two users each. In the third, "users" is an object
             // instead of an array and adds nothing, so the total is 2 + 2 + 0 = 4.
             ASSERT_EQ(e->GetUsers().size(), 4u);
             EXPECT_EQ(e->GetUsers()[3].uid, 4);
         }},
        {"enterRoom user that is no object",
         "enterRoom",
         {R"({"channel":"kept","users":[7]})"},
         Last::Throws,
         [](ZRJSBridgeBaseEvent* base) {
             // The fault comes in the middle of reading. Fields read earlier keep their new values
             // and nothing is rolled back, while the faulty user is not added to the list.
             auto* e = As<ZRJSEnterRoomEvent>(base);
             EXPECT_EQ(e->GetChannel(), "kept");  // read before the fault
             EXPECT_TRUE(e->GetUsers().empty());
         }},
        {"addStudent replaces the held user",
         "addStudent",
         {R"({"uid":1,"username":"a"})", R"({"uid":"77","username":"b","seatNo":4})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             // The event holds one user and the second query takes the place of the first, in
             // contrast to enterRoom, where users pile up.
             auto user = As<ZRJSAddStudentEvent>(base)->GetUser();
             ASSERT_TRUE(user);
             EXPECT_EQ(user->uid, 77);
             EXPECT_EQ(user->username, "b");
             EXPECT_EQ(user->seatNo, 4);
         }},
        {"changeTeacherVideo flag of the wrong kind",
         "changeTeacherVideo",
         {R"({"uid":3,"camera":"on"})"},
         Last::Throws,
         [](ZRJSBridgeBaseEvent* base) {
             // The uid is valid but the camera flag is a text, which throws. No user may be left
             // behind, so a half-read one does not become visible through GetUser().
             EXPECT_FALSE(As<ZRJSChangeTeacherEvent>(base)->GetUser());
         }},
        {"forceExitRoom flags",
         "forceExitRoom",
         {R"({"exitRoom":true,"alert":0})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             auto* e = As<ZRJSForceExitRoomEvent>(base);
             EXPECT_TRUE(e->GetExitRoom());
             // The number 0 is accepted as false. A text in the place of a flag throws, as the
             // next row shows.
             EXPECT_FALSE(e->GetAlert());
         }},
        {"forceExitRoom text where a flag is read",
         "forceExitRoom",
         {R"({"exitRoom":"yes"})"},
         Last::Throws,
         nullptr},
        {"classroomStatusUpdated action",
         "classroomStatusUpdated",
         {R"({"action":"kickoff"})", "{not json", "null"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             // Neither the unparsable text nor the JSON null replaces the action of the first
             // request, and both are still answered through the listener.
             EXPECT_EQ(As<ZRJSRoomStatusNotifyEvent>(base)->GetAction(), "kickoff");
         }},
        {"classroomStatusUpdated array where a text is read",
         "classroomStatusUpdated",
         {R"({"action":["refresh"]})"},
         Last::Throws,
         nullptr},
        {"sendAudiosToClient skips null elements",
         "sendAudiosToClient",
         {R"([{"src":"a.mp3"},null,{"src":"b.mp3"}])"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             // A null element leaves no trace here, whereas enterRoom, camera and
             // updateOnlineUserList add an entry with zero values for it.
             EXPECT_EQ(As<ZRJSCacheAudiosEvent>(base)->GetSources(),
                       (std::vector<std::string>{"a.mp3", "b.mp3"}));
         }},
        {"sendAudiosToClient object empties the list",
         "sendAudiosToClient",
         {R"([{"src":"a.mp3"}])", R"({"src":"x.mp3"})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             // The second request parses but its root is no array. The list is emptied before
             // elements are read, so the source of the first request is gone and "x.mp3" is not
             // picked up.
             EXPECT_TRUE(As<ZRJSCacheAudiosEvent>(base)->GetSources().empty());
         }},
        {"sendAudiosToClient element that is no object",
         "sendAudiosToClient",
         {R"([{"src":"a.mp3"},3])"},
         Last::Throws,
         [](ZRJSBridgeBaseEvent* base) {
             // Sources are added one by one while reading, so the one before the faulty element 3
             // remains in the list after the throw.
             EXPECT_EQ(As<ZRJSCacheAudiosEvent>(base)->GetSources(),
                       (std::vector<std::string>{"a.mp3"}));
         }},
        {"clientConfirm texts in the local code page",
         "clientConfirm",
         {R"({"text":"确定","button":["张三","ok"]})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             // The request reaches the event as Unicode, and the stored texts must be in the
             // active code page, which the fixture sets to GBK. The expected bytes are written as
             // escapes, two for each Chinese character, so the comparison does not depend on the
             // encoding of this source. ASCII such as "ok" is the same in both.
             auto* e = As<ZRJSClientConfirmEvent>(base);
             EXPECT_EQ(e->GetText(), "\xC8\xB7\xB6\xA8");
             EXPECT_EQ(e->GetButtons(), (std::vector<std::string>{"\xD5\xC5\xC8\xFD", "ok"}));
         }},
        {"clientConfirm: empty keeps, unparsable empties the buttons",
         "clientConfirm",
         {R"({"text":"t","button":["a","b"]})", "", "{broken"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             auto* e = As<ZRJSClientConfirmEvent>(base);
             // The text survives both later requests, while the buttons are gone after the one
             // that does not parse. The two fields therefore do not share one rule, and
             // clientToast treats its buttons differently again.
             EXPECT_EQ(e->GetText(), "t");
             EXPECT_TRUE(e->GetButtons().empty());
         }},
        {"clientTips kinds",
         "clientTips",
         {R"({"text":"x","type":"checked"})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) { EXPECT_EQ(As<ZRJSClientTipsEvent>(base)->GetKind(), 5); }},
        {"clientTips unknown type is kind 1",
         "clientTips",
         {R"({"type":"error"})", R"({"type":"fatal"})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) { EXPECT_EQ(As<ZRJSClientTipsEvent>(base)->GetKind(), 1); }},
        {"clientToast fields",
         "clientToast",
         {R"({"duration":3,"title":"T","text":"x","type":"card","button":["ok","no"]})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             // Kind numbers belong to the event class: 5 stands for "card" here but for "checked"
             // in clientTips, and an unknown type gives 0 here but 1 there.
             auto* e = As<ZRJSClientToastEvent>(base);
             EXPECT_EQ(e->GetDuration(), 3);
             EXPECT_EQ(e->GetTitle(), "T");
             EXPECT_EQ(e->GetText(), "x");
             EXPECT_EQ(e->GetKind(), 5);
             EXPECT_EQ(e->GetButtons().size(), 2u);
         }},
        {"clientToast unparsable keeps buttons, unknown type is kind 0",
         "clientToast",
         {R"({"type":"refresh","button":["a"]})", "{", R"({"type":"toast","button":["b"]})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             auto* e = As<ZRJSClientToastEvent>(base);
             // "refresh" was stored by the first request, but an unknown type falls back to 0
             // instead of keeping the earlier kind.
             EXPECT_EQ(e->GetKind(), 0);
             // The buttons of the third request replace those of the first; appending would have
             // given "a" and "b".
             EXPECT_EQ(e->GetButtons(), (std::vector<std::string>{"b"}));
         }},
        {"clientToast keeps buttons when the text does not parse",
         "clientToast",
         {R"({"type":"downGrad","button":["a"]})", "[1,"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             // The last request breaks off inside an array. Kind and buttons must both stay as the
             // first request set them, where clientConfirm would have emptied its buttons.
             auto* e = As<ZRJSClientToastEvent>(base);
             EXPECT_EQ(e->GetKind(), 2);
             EXPECT_EQ(e->GetButtons(), (std::vector<std::string>{"a"}));
         }},
        {"camera device actions",
         "camera",
         {R"([{"uid":"3","role":2,"action":"close"},{"uid":4,"action":"open"},null])"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             // A reference into the event, valid here because the test holds the event until the
             // check has returned.
             const auto& a = As<ZRJSCameraEvent>(base)->GetActions();
             ASSERT_EQ(a.size(), 3u);
             EXPECT_EQ(a[0].uid, 3);
             EXPECT_EQ(a[0].role, 2);
             EXPECT_TRUE(a[0].closed);
             EXPECT_FALSE(a[1].closed);
             // The null element is kept as an entry with uid 0, so positions in the list still
             // match those in the request.
             EXPECT_EQ(a[2].uid, 0);
         }},
        {"microphone list is emptied first",
         "microphone",
         {R"([{"uid":1,"action":"close"}])", R"([{"uid":2,"action":"Close"}])"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             // A list from an earlier query does not linger: two queries with one element each
             // leave one entry, not two.
             const auto& a = As<ZRJSMicrophoneEvent>(base)->GetActions();
             ASSERT_EQ(a.size(), 1u);
             EXPECT_EQ(a[0].uid, 2);
             EXPECT_FALSE(a[0].closed);  // exactly "close"
         }},
        {"microphone element that is no object",
         "microphone",
         {R"(["close"])"},
         Last::Throws,
         nullptr},
        {"moveCamera unknown action keeps the code",
         "moveCamera",
         {R"({"action":"jump"})", R"({"action":"moving","uid":5,"x":1,"width":2})",
          R"({"action":"jump","uid":6})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             auto* e = As<ZRJSMoveCameraEvent>(base);
             // The codes run 0, 1, 1: the first "jump" leaves the initial code, "moving" sets 1,
             // and the second "jump" does not change it. The action text and the uid do follow the
             // last request, so GetAction() and GetActionCode() can disagree after an unknown
             // action.
             EXPECT_EQ(e->GetActionCode(), 1);
             EXPECT_EQ(e->GetAction(), "jump");
             EXPECT_EQ(e->GetUid(), 6);
             // The rectangle is read anew on each query. The last request has no coordinates, so
             // the one from the "moving" request does not remain.
             ExpectRect(e->GetVideoRect(), 0, 0, -1, -1);
         }},
        {"moveCamera first unknown action is start",
         "moveCamera",
         {R"({"action":"jump"})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             // With no earlier query to keep a code from, an unknown action leaves the code at 0.
             EXPECT_EQ(As<ZRJSMoveCameraEvent>(base)->GetActionCode(), 0);
         }},
        {"resetCamera",
         "resetCamera",
         {R"({"all":1,"uid":"8","role":1})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             auto* e = As<ZRJSResetCameraEvent>(base);
             // The flag was sent as the number 1 and the uid below as the text "8"; neither is a
             // fault.
             EXPECT_TRUE(e->GetAll());
             EXPECT_EQ(e->GetUid(), 8);
             EXPECT_EQ(e->GetRole(), 1);
         }},
        {"updateOnlineUserList",
         "updateOnlineUserList",
         {R"([{"uid":1,"role":2,"online":true},null])"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             const auto& s = As<ZRJSUserOnlineEvent>(base)->GetStates();
             ASSERT_EQ(s.size(), 2u);
             EXPECT_TRUE(s[0].online);
             // The null element becomes an entry with uid 0 and offline, so the list keeps the
             // length of the request.
             EXPECT_EQ(s[1].uid, 0);
             EXPECT_FALSE(s[1].online);
         }},
        {"mixAudio",
         "mixAudio",
         {R"({"audio_id":"a1","src":"s.mp3","action":"play","time":30,"isRemotePlay":true})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             auto* e = As<ZRJSMixAudioEvent>(base);
             EXPECT_EQ(e->GetAudioId(), "a1");
             EXPECT_EQ(e->GetSource(), "s.mp3");
             EXPECT_EQ(e->GetAction(), "play");
             // The time has to be a JSON number; the next row sends the same value as text and
             // fails.
             EXPECT_EQ(e->GetTime(), 30);
             EXPECT_TRUE(e->GetRemotePlay());
         }},
        {"mixAudio text where an int is read",
         "mixAudio",
         {R"({"audio_id":"a","time":"30"})"},
         Last::Throws,
         [](ZRJSBridgeBaseEvent* base) {
             // Unlike a uid, the time is not read from text, so "30" throws. The audio id was
             // stored before that and stays.
             EXPECT_EQ(As<ZRJSMixAudioEvent>(base)->GetAudioId(), "a");
         }},
        {"multiAudio",
         "multiAudio",
         {R"({"audio_id":7,"src":"m","action":"stop","loop":2})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             auto* e = As<ZRJSMultiAudioEvent>(base);
             // The audio id is an int for this event, while mixAudio holds it as text such as
             // "a1".
             EXPECT_EQ(e->GetAudioId(), 7);
             EXPECT_EQ(e->GetLoop(), 2);
             // isRemotePlay is missing from the request and a missing flag reads as false.
             EXPECT_FALSE(e->GetRemotePlay());
         }},
        {"initCard records",
         "initCard",
         {R"([{"uid":"9","totalPoint":5,"cardId":3,
               "cardList":[{"id":6,"score":-1,"count":1},null]},{"uid":2,"cardId":null}])"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             const auto& cards = As<ZRJSInitCardEvent>(base)->GetCards();
             // The two outer elements give two records. Inside the first, the null in "cardList"
             // is kept too, as an entry with zero values.
             ASSERT_EQ(cards.size(), 2u);
             EXPECT_EQ(cards[0]->uid, 9);
             EXPECT_EQ(cards[0]->totalPoint, 5);
             EXPECT_EQ(cards[0]->cardId, 3);
             ASSERT_EQ(cards[0]->cardList.size(), 2u);
             EXPECT_EQ(cards[0]->cardList[0].count, 1);
             EXPECT_EQ(cards[0]->cardList[0].score, -1);
             // The member named "id" in the request is stored as cardId of the list entry.
             EXPECT_EQ(cards[0]->cardList[0].cardId, 6);
             EXPECT_EQ(cards[0]->cardList[1].cardId, 0);
             // An explicit null for the card id reads as 0, the same as a missing member.
             EXPECT_EQ(cards[1]->cardId, 0);
         }},
        {"sendCard reads the data member",
         "sendCard",
         {R"({"data":[{"uid":1},{"uid":2}]})", R"({"data":[{"uid":3}]})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             // The records sit under "data", not at the root as for initCard. The second query
             // replaces the first, so one record is left of the three sent in all.
             const auto& cards = As<ZRJSSendCardEvent>(base)->GetCards();
             ASSERT_EQ(cards.size(), 1u);
             EXPECT_EQ(cards[0]->uid, 3);
         }},
        {"classroomToClient micro",
         "classroomToClient",
         {R"({"type":"micro","data":[{"uid":"5","mute":1},{"uid":6,"mute":"0"}]})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             auto* e = As<ZRJSSignalDataSyncEvent>(base);
             EXPECT_EQ(e->GetKind(), 1);
             ASSERT_EQ(e->GetItems().size(), 2u);
             // The mute member may be a number or a text: 1 is read as true and "0" as false, not
             // as true merely for being a text that is not empty.
             EXPECT_EQ(e->GetItems()[0].uid, 5);
             EXPECT_TRUE(e->GetItems()[0].mute);
             EXPECT_FALSE(e->GetItems()[1].mute);
         }},
        {"classroomToClient other type keeps the data whole",
         "classroomToClient",
         {R"({"type":"mouse","data":[{"uid":2,"mute":"1"}]})",
          R"({"type":"board","data":{"page":3}})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             // Two queries of different type run in a row. The "board" data is an object and is
             // handed on unread through GetData(), while the item list is touched by neither the
             // change of type nor the new data.
             auto* e = As<ZRJSSignalDataSyncEvent>(base);
             EXPECT_EQ(e->GetKind(), 4);
             EXPECT_EQ(e->GetData()["page"].asInt(), 3);
             ASSERT_EQ(e->GetItems().size(), 1u);  // items of the mouse query stay
             EXPECT_TRUE(e->GetItems()[0].mute);
         }},
        {"downGrading flags follow the stored action",
         "downGrading",
         {R"({"action":"close"})", "not json"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             // The second request does not parse, so the stored "close" remains and the flags
             // still answer from it.
             auto* e = As<ZRJDeviceLimitEvent>(base);
             EXPECT_EQ(e->GetAction(), "close");
             EXPECT_TRUE(e->IsClosed());
             EXPECT_FALSE(e->IsOther());
         }},
        {"downGrading other action",
         "downGrading",
         {R"({"action":"half"})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             auto* e = As<ZRJDeviceLimitEvent>(base);
             EXPECT_FALSE(e->IsClosed());
             // "half" is not the closing action, so it falls into the remaining group rather than
             // being refused.
             EXPECT_TRUE(e->IsOther());
         }},
        {"cameraMoveStatus",
         "cameraMoveStatus",
         {R"({"type":true,"msg":"busy"})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             auto* e = As<ZRCameraMoveStatusEvent>(base);
             // Here "type" is a flag, although other events, such as clientTips and testDevice,
             // read a text under the same member name.
             EXPECT_TRUE(e->GetType());
             EXPECT_EQ(e->GetMessage(), "busy");
         }},
        {"muteRemoteAudio anything but open mutes",
         "muteRemoteAudio",
         {R"([{"uid":1,"mute":"close"},{"uid":2,"mute":"open"},{"uid":3}])"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             const auto& m = As<ZRJSMuteAudioEvent>(base)->GetMutes();
             ASSERT_EQ(m.size(), 3u);
             EXPECT_TRUE(m[0].muted);
             EXPECT_FALSE(m[1].muted);
             // The third element has no mute member at all and is still muted. The default is
             // silence, so a page must send exactly "open" to let a user be heard.
             EXPECT_TRUE(m[2].muted);
         }},
        {"selectCamera",
         "selectCamera",
         {R"({"deviceId":"/dev/video0"})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             EXPECT_EQ(As<ZRJSSelectCameraEvent>(base)->GetDeviceId(), "/dev/video0");
         }},
        {"testDevice rectangle only from an object",
         "testDevice",
         {R"({"type":"camera","action":"start","data":{"x":1.5,"y":2,"width":3,"height":4}})",
          R"({"type":"mic","action":"stop","data":5})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             auto* e = As<ZRJSTestDeviceEvent>(base);
             EXPECT_EQ(e->GetType(), "mic");
             // Type and action come from the second request, but its data is the number 5, so the
             // rectangle of the first stays: x 1.5 rounds to 2, the right edge is 2 + 3 - 1 = 4
             // and the bottom 2 + 4 - 1 = 5.
             ExpectRect(e->GetRect(), 2, 2, 4, 5);
         }},
        {"enterNativeRoom builds a room description",
         "enterNativeRoom",
         {R"({"roomid":"r1","userid":"7","teacher":{"id":1},"students":[{"id":7}],
              "videoLine":{"sdkType":"TENCENT"}})"},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             auto info = As<ZRJSEnterNativeRoomEvent>(base)->GetRoomInfo();
             ASSERT_TRUE(info);
             EXPECT_EQ(info->GetRoomId(), "r1");
             // The user id was sent as the text "7" and is stored as a number.
             EXPECT_EQ(info->GetUserId(), 7);
             EXPECT_TRUE(info->IsTencentLine());
         }},
        {"enterNativeRoom fault keeps the earlier description",
         "enterNativeRoom",
         {R"({"roomid":"r1"})", R"({"roomid":"r2","startTime":"soon"})"},
         Last::Throws,
         [](ZRJSBridgeBaseEvent* base) {
             // The second request is a valid object whose start time has the wrong kind. The held
             // description must still be "r1", so a new one may take its place only after it was
             // read completely.
             auto info = As<ZRJSEnterNativeRoomEvent>(base)->GetRoomInfo();
             ASSERT_TRUE(info);
             EXPECT_EQ(info->GetRoomId(), "r1");
         }},
        {"nesting beyond the reader's limit does not parse",
         "camera",
         {R"([{"uid":1}])", kDeep},
         Last::Answered,
         [](ZRJSBridgeBaseEvent* base) {
             // The deep request must neither throw nor overflow the stack, but end like any text
             // that does not parse. The entry of the first request is gone, because the list is
             // emptied even then.
             EXPECT_TRUE(As<ZRJSCameraEvent>(base)->GetActions().empty());
         }},
    };
}

// Runs the table under a fixed code page, so the expected bytes of the clientConfirm row do not
// depend on the machine's own setting.
class PageEventTableTest : public ::testing::Test {
protected:
    void SetUp() override { ketu::os::SetActiveCodePage("GBK"); }
    // The code page is not part of the fixture object and would otherwise stay GBK for tests that
    // run later in the same process.
    void TearDown() override { ketu::os::SetActiveCodePage(""); }
};

TEST_F(PageEventTableTest, EachInputSetsTheFieldsOrFailsAsTheEventSays) {
    for (const EventCase& c : Cases()) {
        SCOPED_TRACE(c.label);
        // Listener and event are new for each row, so call counts start at 0. The listener is
        // declared first and thus outlives the event that points to it.
        RecordingListener listener;
        const auto event = Vocabulary().at(c.event)(&listener);
        for (size_t i = 0; i < c.requests.size(); ++i) {
            const bool last = i + 1 == c.requests.size();
            // The ids are q0, q1 and so on. They differ within a row, so an event still holding
            // the id of an earlier request would give the wrong answer.
            const QString id = QStringLiteral("q%1").arg(i);
            // The marker turns into 5000 opening and 5000 closing brackets: well-formed JSON that
            // is refused for its depth alone.
            const QString request = c.requests[i] == kDeep ? QString(5000, '[') + QString(5000, ']')
                                                           : QString::fromStdString(c.requests[i]);
            if (last && c.last == Last::Throws) {
                EXPECT_THROW(event->Handle(id, request, request), Json::LogicError);
                // The i requests before this one made one call each, and the failing request must
                // add none: reading has to finish before the listener is told.
                EXPECT_EQ(listener.calls, int(i)) << "the listener was called after the fault";
            } else {
                EXPECT_EQ(event->Handle(id, request, request), "answer:" + id);
                EXPECT_EQ(listener.calls, int(i) + 1);
                EXPECT_EQ(listener.lastName, QString(c.event));
            }
        }
        // Reached after a throw as well, which lets rows with Last::Throws state what was kept.
        if (c.check) c.check(event.get());
    }
}

// Without a listener the answer is an empty string, but the request is still read and its id
// stored. The third argument is empty, so the kind 2 for "error" must have come from the second.
TEST(PageEventTest, EventWithoutListenerAnswersEmpty) {
    ZRJSClientTipsEvent event(nullptr);
    EXPECT_EQ(event.Handle("id", R"({"type":"error"})", ""), QString());
    EXPECT_EQ(event.GetKind(), 2);
    EXPECT_EQ(event.GetQueryId(), QString("id"));
}

// This event answers on its own: the listener is not called, the request data has no influence,
// and the query id is not stored. The text is compared whole, with its member order and closing
// line break, since the page receives exactly this string.
TEST(PageEventTest, AppEnvAnswersTheVersionRecordByItself) {
    RecordingListener listener;
    ZRJSAppEnvEvent event(&listener);
    const QString expected = "{\"vc\":133385,\"vn\":\"1.12.0\",\"vs\":\"1.12.0\"}\n";
    EXPECT_EQ(event.Handle("a", "", ""), expected);
    EXPECT_EQ(event.Handle("b", R"({"x":1})", R"({"x":1})"), expected);
    EXPECT_EQ(listener.calls, 0);
    EXPECT_EQ(event.GetQueryId(), QString());
}

}  // namespace
