// The room facade with its real nodes and tiles on the offscreen platform and a live kit that
// records what it is asked: page events in, commands to nodes, tiles and kit out; users placed
// and replaced; live-kit events turned into commands.
#include <gtest/gtest.h>

#include <QLabel>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PwAudioCache/AudioCacheManager.h"
#include "PwCommon/FileHelper.h"
#include "PwDataBase/DatabaseManager.h"
#include "RoomFixture.h"
#include "bridge/ZRJSEvents.h"
#include "liveroom/PWVolumeIndicator.h"
#include "liveroom/ZRBaseCommand.h"
#include "liveroom/ZRNRoomContainerWidget.h"
#include "liveroom/ZRNRoomVideoFrameWidget.h"
#include "liveroom/ZRNRoomVideoUserDevicePanel.h"
#include "liveroom/ZRNRoomVideoUserInfoPanel.h"
#include "liveroom/ZRNRoomVideoUserInfoWidget.h"
#include "liveroom/ZRNRoomVideoWidget.h"
#include "liveroom/ZRNRoomWindowNode.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRNativeRoomLayout.h"
#include "liveroom/ZRNativeRoomNode.h"
#include "liveroom/ZRNativeRoomToolHelper.h"
#include "liveroom/ZRNroomUserAndDeviceWidget.h"
#include "liveroom/ZRUserManager.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"
#include "widgets/PWStarAndCardsTabWidget.h"

// gtest finds this by the argument's namespace. QRect is a global type, so the function must stay
// outside the unnamed namespace below. The last two numbers are the inclusive right and bottom
// edges: a rectangle at 100, 100 of 300 x 200 prints as (100, 100, 399, 299).
void PrintTo(const QRect& r, std::ostream* out) {
    *out << "(" << r.left() << ", " << r.top() << ", " << r.right() << ", " << r.bottom() << ")";
}

namespace {

using roomtest::ClassroomJson;
using roomtest::FacadeListener;
using roomtest::RecordingFacade;
using roomtest::RoomFromJson;
using roomtest::SendPageEvent;
using Calls = std::vector<std::string>;

// The page bridge brings the browser library and QtWebEngine, whose clean-up needs the
// application to go before the process exit does.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(
    new testsupport::BrowserTestEnvironment("test_native_room_facade", ""));

// Builds a rectangle from inclusive edges, unlike the QRect constructor that takes a width and a
// height. Corners(1302, 500, 1462, 612) is 161 wide and 113 high, and Corners(0, 0, -1, -1) is the
// empty rectangle.
QRect Corners(int left, int top, int right, int bottom) {
    QRect r;
    r.setCoords(left, top, right, bottom);
    return r;
}

// Gives each test a room that nobody has entered yet: no kit and no nodes until Enter is called.
// The usual course is Enter, KitCalls to drop what entering recorded, one action, and KitCalls
// again to compare.
class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The plain pointers below are borrowed from this object and are valid as long as it, and
        // the part they point to, exists.
        room_ = std::make_unique<roomtest::RoomOnPage<RecordingFacade>>();
        page_ = room_->page.get();
        layout_ = room_->layout;
        facade_ = room_->facade.get();
        listener_ = room_->listener.get();
    }
    void TearDown() override { room_.reset(); }

    // Calls the facade directly instead of sending a page event. By default the room has teacher
    // 9, the own user 1001 and classmates 1002 and 1003.
    void Enter(const std::string& json = ClassroomJson()) {
        facade_->OnEnterNativeRoom(RoomFromJson(json));
    }

    // Null when the uid has no node, so tests dereference the result just for users they know to
    // be seated.
    ZRNRoomWindowNode* Tile(uint32_t uid) const {
        const auto node = facade_->FindNode(uid);
        return node ? node->GetWindowNode() : nullptr;
    }

    // Empties the kit's record as it reads it. Before a room is entered there is no kit, and the
    // answer is an empty list.
    Calls KitCalls() { return facade_->kit ? facade_->kit->Take() : Calls(); }

    std::unique_ptr<roomtest::RoomOnPage<RecordingFacade>> room_;
    QWidget* page_ = nullptr;
    std::shared_ptr<ZRNativeRoomLayout> layout_;
    RecordingFacade* facade_ = nullptr;
    FacadeListener* listener_ = nullptr;
};

// Fixes the order of the kit operations on entry, because the expected list is compared as a
// whole: Init first, then the nodes one by one, teacher, own user and classmates.
TEST_F(FacadeTest, EnteringMakesKitNodesAndPanelTeacherFirst) {
    Enter();
    ASSERT_TRUE(facade_->kit);
    EXPECT_EQ(1001u, ZRUserManager::Instance()->GetUid());
    EXPECT_EQ(1001u, facade_->kit->GetUid());
    EXPECT_EQ("room-7", facade_->kit->GetChannelName());
    EXPECT_EQ(9u, ZRNativeRoomContext::Instance()->m_teacherUid);
    // The own user gets a preview and joins the channel; classmates get a surface but start muted.
    // In these calls media type 1 covers sound and picture together, 2 is sound and 3 is the
    // camera, and the last number is 1 for muted.
    const Calls expected = {
        "Init(app-1,tok-1)",
        "SetupRemoteVideo(v,9)",  // the teacher is heard and seen from the start
        "StartPreview(v,0)",          "JoinChannel(1001)",        "SetupRemoteVideo(v,1002)",
        "MuteRemoteStream(1002,1,1)", "SetupRemoteVideo(v,1003)", "MuteRemoteStream(1003,1,1)",
    };
    EXPECT_EQ(expected, KitCalls());

    ASSERT_EQ(4u, facade_->GetNodes().size());
    std::vector<uint32_t> order;
    for (const auto& node : facade_->GetNodes()) order.push_back(node->GetUid());
    EXPECT_EQ((std::vector<uint32_t>{9, 1001, 1002, 1003}), order);
    // The teacher sits in the corner and takes no student seat, so the students' seats count from
    // 0 in the order of the list.
    EXPECT_EQ(layout_->GetCornerRect(), facade_->FindNode(9)->GetSeatRect());
    EXPECT_EQ(layout_->GetSeatRect(0), facade_->FindNode(1001)->GetSeatRect());
    EXPECT_EQ(layout_->GetSeatRect(1), facade_->FindNode(1002)->GetSeatRect());
    EXPECT_EQ(layout_->GetSeatRect(2), facade_->FindNode(1003)->GetSeatRect());
    EXPECT_EQ(layout_->GetSeatRect(1), ZRNativeRoomContext::Instance()->GetUserRect(1002));
    // A uid outside the room gives an empty rectangle here and role 0 below, not a failure.
    EXPECT_EQ(QRect(), ZRNativeRoomContext::Instance()->GetUserRect(4242));
    EXPECT_EQ(ZRRoomUser::kTeacher, ZRNativeRoomContext::Instance()->GetUserRole(9));
    EXPECT_EQ(ZRRoomUser::kStudent, ZRNativeRoomContext::Instance()->GetUserRole(1003));
    EXPECT_EQ(0, ZRNativeRoomContext::Instance()->GetUserRole(4242));

    // Each node renders into its own tile's surface.
    EXPECT_EQ(Tile(9)->GetVideoWindowId(), facade_->kit->views[0]);
    EXPECT_EQ(Tile(1001)->GetVideoWindowId(), facade_->kit->views[1]);

    // The own frame shows at once; the others wait for the live kit; entering announces nobody.
    EXPECT_TRUE(Tile(1001)->GetFrame()->isVisible());
    EXPECT_FALSE(Tile(9)->GetFrame()->isVisible());
    EXPECT_FALSE(Tile(1002)->GetFrame()->isVisible());

    PWStarAndCardsTabWidget* panel = facade_->GetAwardPanel();
    ASSERT_NE(nullptr, panel);
    EXPECT_EQ(page_, panel->parentWidget());
    EXPECT_EQ(layout_->GetExtraRect(), panel->geometry());
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(FacadeTest, SecondEntryAndTencentLineChangeNothing) {
    Enter();
    // A second handle to the first kit, so that a replaced kit would show as a different pointer.
    const auto kit = facade_->kit;
    KitCalls();
    // The list differs from the first on purpose: if the second entry were carried out, 1004 would
    // have a node and 1002 would be gone.
    Enter(ClassroomJson({1001, 1004}));
    EXPECT_EQ(1, facade_->kitsMade);
    EXPECT_EQ(kit, facade_->kit);
    EXPECT_EQ(Calls(), KitCalls());
    EXPECT_EQ(4u, facade_->GetNodes().size());
    EXPECT_EQ(nullptr, facade_->FindNode(1004));

    // Another facade on the same page and layout. The room context still points at the fixture's
    // facade, so this one is asked directly.
    RecordingFacade tencent(page_, layout_);
    tencent.OnEnterNativeRoom(RoomFromJson(ClassroomJson({1001}, "TENCENT")));
    EXPECT_EQ(0, tencent.kitsMade);
    EXPECT_TRUE(tencent.GetNodes().empty());
    EXPECT_EQ(nullptr, tencent.GetAwardPanel());
    EXPECT_EQ(nullptr, tencent.GetRoomInfo());
    // A change of users must not bring nodes into a room that was never set up.
    tencent.OnChangeUsers(RoomFromJson(ClassroomJson({1001}, "TENCENT")));
    EXPECT_TRUE(tencent.GetNodes().empty());
}

TEST_F(FacadeTest, ChangedUsersStopTheLeaverAndSeatTheNewcomerOnline) {
    Enter();
    KitCalls();
    // Copied before the change, because the node that knows this seat is removed by it.
    const QRect seat1003 = facade_->FindNode(1003)->GetSeatRect();
    facade_->OnChangeUsers(RoomFromJson(ClassroomJson({1001, 1002, 1004})));
    // The leaver's surface is taken away before the newcomer gets one. Users 1001 and 1002 are in
    // both lists and cause no call, and the newcomer starts muted like the classmates on entry.
    const Calls expected = {"SetupRemoteVideo(0,1003)", "SetupRemoteVideo(v,1004)",
                            "MuteRemoteStream(1004,1,1)"};
    EXPECT_EQ(expected, KitCalls());
    EXPECT_EQ(nullptr, facade_->FindNode(1003));
    ASSERT_NE(nullptr, facade_->FindNode(1004));
    // Seats of those who stayed are taken: the newcomer gets the seat 1003 left, the first free.
    EXPECT_EQ(seat1003, facade_->FindNode(1004)->GetSeatRect());
    EXPECT_EQ(layout_->GetSeatRect(0), facade_->FindNode(1001)->GetSeatRect());
    // A newcomer is appended to the nodes, even though the seat it gets lies between others or was
    // used before.
    EXPECT_EQ(1004u, facade_->GetNodes().back()->GetUid());
    // Announced online, so its frame is shown at once; those who stayed are unchanged.
    EXPECT_TRUE(Tile(1004)->GetFrame()->isVisible());
    EXPECT_FALSE(Tile(1002)->GetFrame()->isVisible());
}

// Nobody leaves here, so seats 0 to 2 stay taken and seat 3 is the first free one. Counting
// classmates without the own user would give seat 2 instead, which belongs to 1003.
TEST_F(FacadeTest, ALateClassmateTakesTheNextFreeSeatNotTheOwnOne) {
    Enter();
    facade_->OnChangeUsers(RoomFromJson(ClassroomJson({1001, 1002, 1003, 1005})));
    ASSERT_NE(nullptr, facade_->FindNode(1005));
    EXPECT_EQ(layout_->GetSeatRect(3), facade_->FindNode(1005)->GetSeatRect());
    EXPECT_EQ(layout_->GetSeatRect(0), facade_->FindNode(1001)->GetSeatRect());
}

// One page event and what must come of it: kit operations in order, and the tiles' state.
struct PageEventCase {
    const char* what;
    // A function and not a finished event, because the event needs the listener of the room that
    // the loop builds for this row.
    std::function<std::unique_ptr<ZRJSBridgeBaseEvent>(ZRJSEventHandler*)> make;
    std::string json;
    // Compared in full and in order, so an empty list says that the kit must not be touched.
    Calls calls;
    // May be null when the kit operations say all there is to check.
    std::function<void(FacadeTest&)> check;
};

// Wraps the choice of event class in a plain function, so rows for different classes fit into one
// table. Nothing is constructed until the loop calls it.
template <class Event>
std::function<std::unique_ptr<ZRJSBridgeBaseEvent>(ZRJSEventHandler*)> Make() {
    return [](ZRJSEventHandler* l) { return std::make_unique<Event>(l); };
}

// Makes two protected members public. The table's helpers hold a FacadeTest reference, through
// which protected members are out of reach, and cast it to this class; the cast holds because the
// running test is derived from it.
class FacadePageEventTest : public FacadeTest {
public:
    using FacadeTest::layout_;
    using FacadeTest::Tile;
};

TEST_F(FacadePageEventTest, TableOfPageEvents) {
    // The card sounds are expected under the directory of the program, so their paths are put
    // together at run time.
    const std::string exe = ZRPW::CPathHelper::GetExeDir();
    // Walks from the tile to the volume bar without null checks, so the uid has to be one of the
    // four users in the room.
    auto bar = [](FacadeTest& t, uint32_t uid) {
        return static_cast<FacadePageEventTest&>(t)
            .Tile(uid)
            ->GetFrame()
            ->GetUserInfoWidget()
            ->GetVolumeIndicator();
    };
    auto footer = [](FacadeTest& t, uint32_t uid) {
        return static_cast<FacadePageEventTest&>(t).Tile(uid)->GetFooter();
    };
    auto tile = [](FacadeTest& t, uint32_t uid) {
        return static_cast<FacadePageEventTest&>(t).Tile(uid);
    };
    auto layoutOf = [](FacadeTest& t) { return static_cast<FacadePageEventTest&>(t).layout_; };
    // Centre (1382, 556): on the board's right edge.
    const std::string onBoardEdge =
        R"({"uid":1002,"action":"end","x":1302,"y":500,"width":161,"height":113})";

    // Each row is played in a newly entered room, so no row may count on the effect of another.
    // The same kind of event appears with own and foreign uids where the difference matters: the
    // own user's devices reach the kit, another student's do not.
    const std::vector<PageEventCase> cases = {
        {"camera closes the own camera",
         Make<ZRJSCameraEvent>(),
         R"([{"uid":1001,"action":"close"}])",
         {"MuteLocalStream(3,1)"},
         [&](FacadeTest& t) {
             EXPECT_TRUE(tile(t, 1001)->GetFrame()->IsCameraClosed());
             // isHidden asks about the label's own state, while isVisible would also need each
             // parent to be shown. The tiles of remote users start with hidden frames, so the
             // checks on labels use isHidden.
             EXPECT_FALSE(footer(t, 1001)->GetDeviceStatus()->LabelCamera()->isHidden());
         }},
        {"camera of another student: nothing for the kit, its hidden frame keeps live video",
         Make<ZRJSCameraEvent>(),
         R"([{"uid":1002,"action":"close"}])",
         {},
         [&](FacadeTest& t) { EXPECT_FALSE(tile(t, 1002)->GetFrame()->IsCameraClosed()); }},
        {"microphone mutes own audio: red bar",
         Make<ZRJSMicrophoneEvent>(),
         R"([{"uid":1001,"action":"close"},{"uid":1001,"action":"open"},{"uid":1001,"action":"close"}])",
         {"MuteLocalStream(2,1)", "MuteLocalStream(2,0)", "MuteLocalStream(2,1)"},
         [&](FacadeTest& t) {
             // The event carries close, open and close for the same user. The entries are applied
             // in turn, each with its own kit operation, and the last one decides the state seen
             // here.
             EXPECT_TRUE(bar(t, 1001)->IsAudioMuted());
             EXPECT_EQ(1.0, bar(t, 1001)->GetBar()->GetLevel());
             EXPECT_EQ(QColor(255, 67, 67), bar(t, 1001)->GetBar()->GetColor());
         }},
        {"classroomToClient micro",
         Make<ZRJSSignalDataSyncEvent>(),
         R"({"type":"micro","data":[{"uid":1001,"mute":1},{"uid":1002,"mute":1}]})",
         {"MuteLocalStream(2,1)"},
         nullptr},
        {"classroomToClient camera",
         Make<ZRJSSignalDataSyncEvent>(),
         R"({"type":"camera","data":[{"uid":1001,"mute":0}]})",
         {"MuteLocalStream(3,0)"},
         nullptr},
        {"classroomToClient mouse",
         Make<ZRJSSignalDataSyncEvent>(),
         R"({"type":"mouse","data":[{"uid":1001,"mute":0}]})",
         {},
         [&](FacadeTest& t) {
             EXPECT_TRUE(footer(t, 1001)->GetDeviceStatus()->LabelMouse()->isHidden());
         }},
        {"classroomToClient other kinds do nothing",
         Make<ZRJSSignalDataSyncEvent>(),
         R"({"type":"board","data":[{"uid":1001,"mute":1}]})",
         {},
         [&](FacadeTest& t) {
             // The mouse label still stands as it does after entry, and the mute flag of the
             // unknown kind has not reached the microphone.
             EXPECT_FALSE(footer(t, 1001)->GetDeviceStatus()->LabelMouse()->isHidden());
             EXPECT_FALSE(bar(t, 1001)->IsAudioMuted());
         }},
        {"updateOnlineUserList shows the seat online",
         Make<ZRJSUserOnlineEvent>(),
         R"([{"uid":1002,"online":true},{"uid":1003,"online":false}])",
         {},
         [&](FacadeTest& t) {
             // The picture label in the container marks an empty seat: it goes away for the user
             // reported online and stays for the other.
             EXPECT_TRUE(tile(t, 1002)->GetContainer()->ImageLabel()->isHidden());
             EXPECT_FALSE(tile(t, 1003)->GetContainer()->ImageLabel()->isHidden());
         }},
        {"moveCamera onto the board's edge: heard and seen",
         Make<ZRJSMoveCameraEvent>(),
         onBoardEdge,
         {"MuteRemoteStream(1002,1,0)"},
         [&](FacadeTest& t) {
             // The rectangle is taken from the page unchanged: 1302 + 161 - 1 is 1462 and 500 +
             // 113 - 1 is 612.
             EXPECT_EQ(Corners(1302, 500, 1462, 612), tile(t, 1002)->GetFrame()->geometry());
         }},
        {"moveCamera of the teacher moves only the tile",
         Make<ZRJSMoveCameraEvent>(),
         R"({"uid":9,"action":"moving","x":100,"y":100,"width":300,"height":200})",
         {},
         [&](FacadeTest& t) {
             // The teacher is heard from the start, so moving that tile gives the kit nothing to
             // do.
             EXPECT_EQ(QRect(100, 100, 300, 200), tile(t, 9)->GetFrame()->geometry());
         }},
        {"moveCamera of nobody",
         Make<ZRJSMoveCameraEvent>(),
         R"({"uid":4242,"action":"end","x":100,"y":100,"width":300,"height":200})",
         {},
         nullptr},
        {"resetCamera all: every tile back to its seat",
         Make<ZRJSResetCameraEvent>(),
         R"({"all":true})",
         {"MuteRemoteStream(1002,1,1)", "MuteRemoteStream(1003,1,1)"},
         [&](FacadeTest& t) {
             // The tiles return to the seats given on entry. In the calls of this row the
             // classmates are muted again, and the teacher is not.
             EXPECT_EQ(layoutOf(t)->GetCornerRect(), tile(t, 9)->GetFrame()->geometry());
             EXPECT_EQ(layoutOf(t)->GetSeatRect(1), tile(t, 1002)->GetFrame()->geometry());
         }},
        {"resetCamera one",
         Make<ZRJSResetCameraEvent>(),
         R"({"uid":1003})",
         {"MuteRemoteStream(1003,1,1)"},
         nullptr},
        {"initCard sets star counts without award",
         Make<ZRJSInitCardEvent>(),
         R"([{"uid":1001,"totalPoint":5,"cardId":2},{"uid":9,"totalPoint":3}])",
         {},
         [&](FacadeTest& t) {
             // The event also names the teacher, who collects no stars in this check; the entry
             // must simply cause no kit operation.
             EXPECT_EQ("5", footer(t, 1001)->GetUserInfo()->LabelStarCount()->text());
         }},
        {"sendCard with a good card",
         Make<ZRJSSendCardEvent>(),
         R"({"data":[{"uid":1001,"totalPoint":8,"cardId":2}]})",
         {"PlayEffect(0," + exe + "/Resources/GoodCard.mp3,0,0)"},
         [&](FacadeTest& t) {
             EXPECT_EQ("8", footer(t, 1001)->GetUserInfo()->LabelStarCount()->text());
         }},
        {"sendCard with cards 6 and 7 sounds bad; others' cards are silent",
         Make<ZRJSSendCardEvent>(),
         R"({"data":[{"uid":1001,"totalPoint":7,"cardId":6},{"uid":1001,"cardId":7},{"uid":1002,"cardId":6}]})",
         {"PlayEffect(0," + exe + "/Resources/BadCard.mp3,0,0)",
          "PlayEffect(0," + exe + "/Resources/BadCard.mp3,0,0)"},
         nullptr},
        {"mixAudio play uncached plays the address",
         Make<ZRJSMixAudioEvent>(),
         R"({"src":"http://127.0.0.1:9/a.mp3","action":"play","time":1200})",
         {"StartAudioPlayout(http://127.0.0.1:9/a.mp3,1,1200)"},
         nullptr},
        {"mixAudio pause",
         Make<ZRJSMixAudioEvent>(),
         R"({"action":"pause"})",
         {"PauseAudioPlayout()"},
         nullptr},
        {"mixAudio anything else stops",
         Make<ZRJSMixAudioEvent>(),
         R"({"action":"resume"})",
         {"StopAudioPlayout()"},
         nullptr},
        {"mixAudio played remotely is ignored",
         Make<ZRJSMixAudioEvent>(),
         R"({"src":"a.mp3","action":"play","isRemotePlay":true})",
         {},
         nullptr},
        {"multiAudio play",
         Make<ZRJSMultiAudioEvent>(),
         R"({"audio_id":3,"src":"http://127.0.0.1:9/b.mp3","loop":2,"action":"play"})",
         {"PlayEffect(3,http://127.0.0.1:9/b.mp3,2,0)"},
         nullptr},
        {"multiAudio stop one",
         Make<ZRJSMultiAudioEvent>(),
         R"({"audio_id":3,"action":"stop"})",
         {"StopEffect(3)"},
         nullptr},
        {"multiAudio stop id 0 stops all",
         Make<ZRJSMultiAudioEvent>(),
         R"({"audio_id":0,"action":"stop"})",
         {"StopAllEffects()"},
         nullptr},
        {"multiAudio other actions do nothing",
         Make<ZRJSMultiAudioEvent>(),
         R"({"audio_id":3,"action":"pause"})",
         {},
         nullptr},
        {"multiAudio played remotely is ignored",
         Make<ZRJSMultiAudioEvent>(),
         R"({"audio_id":3,"action":"stop","isRemotePlay":true})",
         {},
         nullptr},
        {"downGrading close: minimal video",
         Make<ZRJDeviceLimitEvent>(),
         R"({"action":"close"})",
         {"SetRemoteVideoStreamType(0,9)", "MuteRemoteStream(1002,1,1)",
          "MuteRemoteStream(1003,1,1)"},
         [&](FacadeTest& t) {
             EXPECT_EQ(1, ZRNativeRoomToolHelper::Instance()->GetVideoMode());
             // In this mode the limit falls on the classmates alone. The teacher keeps the picture
             // but in the low stream, and the own user is not affected.
             EXPECT_TRUE(tile(t, 1002)->GetFrame()->IsVideoLimited());
             EXPECT_FALSE(tile(t, 9)->GetFrame()->IsVideoLimited());
             EXPECT_FALSE(tile(t, 1001)->GetFrame()->IsVideoLimited());
         }},
        {"downGrading other: smooth, every remote user low",
         Make<ZRJDeviceLimitEvent>(),
         R"({"action":"smooth"})",
         {"SetRemoteVideoStreamType(0,9)", "MuteRemoteStream(1002,1,1)",
          "SetRemoteVideoStreamType(0,1002)", "MuteRemoteStream(1003,1,1)",
          "SetRemoteVideoStreamType(0,1003)"},
         [&](FacadeTest&) { EXPECT_EQ(2, ZRNativeRoomToolHelper::Instance()->GetVideoMode()); }},
        {"downGrading open: clear, every remote user high",
         Make<ZRJDeviceLimitEvent>(),
         R"({"action":"open"})",
         {"SetRemoteVideoStreamType(1,9)", "MuteRemoteStream(1002,1,1)",
          "SetRemoteVideoStreamType(1,1002)", "MuteRemoteStream(1003,1,1)",
          "SetRemoteVideoStreamType(1,1003)"},
         [&](FacadeTest&) { EXPECT_EQ(0, ZRNativeRoomToolHelper::Instance()->GetVideoMode()); }},
        {"a name outside the table", Make<ZRJSBackEvent>(), R"({"uid":1001})", {}, nullptr},
        {"a name outside the table with data",
         Make<ZRJSMuteAudioEvent>(),
         R"([{"uid":1001,"mute":"close"}])",
         {},
         nullptr},
    };
    for (const PageEventCase& c : cases) {
        // Adds the row's description to each failure below, which would otherwise show just the
        // line in the loop.
        SCOPED_TRACE(c.what);
        // The old room has to go before the new one is made. Its destructor clears the shared room
        // context and tool helper, so with SetUp alone the new room would register itself first
        // and then be wiped out by the old one.
        TearDown();
        SetUp();
        Enter();
        // Drops the operations recorded on entry, so the comparison below sees those of the event
        // alone.
        KitCalls();
        // Built after SetUp, when listener_ points at the new room's listener.
        auto event = c.make(listener_);
        // None of the events in the table has an answer for the page, so the query returns an
        // empty string.
        EXPECT_EQ(QString(), SendPageEvent(*event, c.json));
        EXPECT_EQ(c.calls, KitCalls());
        if (c.check) c.check(*this);
    }
}

// What a classmate's stream may carry depends on two things at once: whether the tile's centre
// lies on the board, and whether video is limited. On the board both sound and picture are open,
// or sound alone under the limit; off the board everything is muted.
TEST_F(FacadeTest, BoardSeatsAreHeardAndLimitedOnesOnlyHeard) {
    Enter();
    ZRJSMoveCameraEvent move(listener_);
    // The centre is at 600 + 150 and 400 + 100, that is (750, 500), well inside the board.
    SendPageEvent(move, R"({"uid":1002,"action":"end","x":600,"y":400,"width":300,"height":200})");
    ZRJDeviceLimitEvent limit(listener_);
    SendPageEvent(limit, R"({"action":"close"})");
    // The first limit event changes the mode and its calls are dropped. The second one repeats it,
    // so the list below shows what is asked for once the mode is already in force.
    KitCalls();
    SendPageEvent(limit, R"({"action":"close"})");
    // On the board with video limited: audio only; off the board: nothing.
    const Calls expected = {"SetRemoteVideoStreamType(0,9)", "MuteRemoteStream(1002,2,0)",
                            "MuteRemoteStream(1003,1,1)"};
    EXPECT_EQ(expected, KitCalls());
    // Just outside the board's right edge (centre 1383).
    SendPageEvent(move, R"({"uid":1002,"action":"end","x":1303,"y":500,"width":161,"height":113})");
    // Leaving the board mutes sound and picture together, although just the sound was open before.
    EXPECT_EQ(Calls{"MuteRemoteStream(1002,1,1)"}, KitCalls());
}

TEST_F(FacadeTest, LiveKitEventsBecomeCommands) {
    Enter();
    KitCalls();
    // Hands an event straight to the facade, without the signal and its queue. The event is made
    // with new and never deleted here, as it passes to the facade with the call.
    auto post = [&](int type, uint32_t uid, std::map<uint32_t, bool> mutes = {}) {
        auto* event = new ZRLiveKitEvent;
        event->type = type;
        event->uid = uid;
        event->muteFlags = std::move(mutes);
        facade_->OnHandleLiveKitEvent(event);
    };
    post(ZRLiveKitEvent::kUserJoined, 1002);
    EXPECT_TRUE(Tile(1002)->GetFrame()->isVisible());
    EXPECT_TRUE(Tile(1002)->GetFrame()->GetVideoWindow()->isVisible());
    // Mute events name their users in the map and leave uid at 0. A single event can hold several
    // users, each with a flag of its own.
    post(ZRLiveKitEvent::kRemoteVideoMuted, 0, {{1002, true}, {1003, false}});
    EXPECT_TRUE(Tile(1002)->GetFrame()->IsCameraClosed());
    EXPECT_FALSE(Tile(1002)->GetFrame()->GetVideoWindow()->isVisible());
    post(ZRLiveKitEvent::kRemoteVideoMuted, 0, {});  // nothing to take: nothing happens
    post(ZRLiveKitEvent::kRemoteAudioMuted, 0, {{1002, false}});
    // The sound flag of the same user is false, and the camera must stay closed: the two kinds of
    // mute do not touch each other.
    EXPECT_TRUE(Tile(1002)->GetFrame()->IsCameraClosed());
    post(ZRLiveKitEvent::kUserOffline, 1002);
    EXPECT_FALSE(Tile(1002)->GetFrame()->isVisible());
    // A type the facade does not know is passed over.
    post(99, 1002);
    // Covers all the events above: they report what the kit has already seen, so they change tiles
    // and ask nothing of the kit in return.
    EXPECT_EQ(Calls(), KitCalls());
}

// Widgets may be used on the GUI thread alone, so an event emitted elsewhere has to wait in the
// facade's queue.
TEST_F(FacadeTest, KitEventsArriveQueuedFromOtherThreads) {
    Enter();
    auto* event = new ZRLiveKitEvent;
    event->type = ZRLiveKitEvent::kUserJoined;
    event->uid = 1003;
    // The join makes sure the event has been posted before the checks run, and keeps the captured
    // references valid while the thread uses them.
    std::thread([&] { emit facade_->kit->signal_EventReceived(event); }).join();
    EXPECT_FALSE(Tile(1003)->GetFrame()->isVisible());  // not yet: queued to the GUI thread
    // Delivers what is queued for the facade without starting an event loop, so the frame must be
    // visible straight afterwards.
    QCoreApplication::sendPostedEvents(facade_);
    EXPECT_TRUE(Tile(1003)->GetFrame()->isVisible());
}

// Under the leak checker: an event still queued when the room closes is freed, not dropped.
TEST_F(FacadeTest, KitEventsStillQueuedWhenTheFacadeGoesAreFreed) {
    Enter();
    // This handle keeps the kit alive past the facade, and lets the reference count be read at the
    // end.
    const auto kit = facade_->kit;
    for (uint32_t uid : {1002u, 1003u}) {
        auto* event = new ZRLiveKitEvent;
        event->type = ZRLiveKitEvent::kUserOffline;
        event->uid = uid;
        // Emitted from another thread so that the event is queued; no event loop runs afterwards,
        // so both events are still waiting when the facade is destroyed.
        std::thread([&] { emit kit->signal_EventReceived(event); }).join();
    }
    // Cleared by hand, since the room object does this in its destructor, which runs later than
    // the reset below. In between, the context would point at a destroyed facade.
    ZRNativeRoomContext::Instance()->m_facade = nullptr;
    room_->facade.reset();
    // One owner is left, the local handle: neither the facade nor a waiting event holds on to the
    // kit.
    EXPECT_EQ(1, kit.use_count());
}

TEST_F(FacadeTest, VideoModeSetsTilesAndDevicesGoThroughTheKit) {
    // Before entry there is no kit to ask, so the list is empty and choosing a device is refused.
    EXPECT_TRUE(facade_->GetDeviceList(ZRDeviceInfo::kCamera).empty());
    EXPECT_FALSE(facade_->SetDevice(ZRDeviceInfo()));
    EXPECT_TRUE(ZRNativeRoomToolHelper::Instance()->GetUsers().empty());
    Enter();
    KitCalls();
    const auto devices = ZRNativeRoomToolHelper::Instance()->GetDeviceList(ZRDeviceInfo::kPlayback);
    ASSERT_EQ(1u, devices.size());
    // The test kit builds the id from the type it was given, so this shows that the playback type,
    // 2, came through helper and facade unchanged.
    EXPECT_EQ("cam-2", devices[0].id);
    ZRDeviceInfo chosen;
    chosen.id = "mic-3";
    EXPECT_TRUE(ZRNativeRoomToolHelper::Instance()->SetDevice(chosen));
    EXPECT_EQ((Calls{"GetDeviceList(2)", "SetDevice(mic-3)"}), KitCalls());

    const auto users = ZRNativeRoomToolHelper::Instance()->GetUsers();
    ASSERT_EQ(4u, users.size());
    // The users come in the order of the nodes, which puts the teacher first.
    EXPECT_EQ(9u, users[0].uid);

    // Mode 1 limits the classmates' video and mode 2 lifts the limit again, although both ask for
    // the low stream when they come from the page.
    facade_->SetVideoMode(1, true);
    EXPECT_TRUE(Tile(1003)->GetFrame()->IsVideoLimited());
    facade_->SetVideoMode(2, true);
    EXPECT_FALSE(Tile(1003)->GetFrame()->IsVideoLimited());
}

TEST_F(FacadeTest, DestroyingTheFacadeStopsEveryNode) {
    Enter();
    // Needed to read the record after the facade, and its own handle to the kit, are gone.
    const auto kit = facade_->kit;
    kit->Take();
    ZRNativeRoomContext::Instance()->m_facade = nullptr;
    room_->facade.reset();
    // The nodes stop in the order in which they were made. Remote users lose their surface, while
    // the own user leaves the channel, which is why the second line differs.
    const Calls expected = {"SetupRemoteVideo(0,9)", "LeaveChannel()", "SetupRemoteVideo(0,1002)",
                            "SetupRemoteVideo(0,1003)"};
    EXPECT_EQ(expected, kit->Take());
    // The facade let go of its kit.
    EXPECT_EQ(1, kit.use_count());
}

TEST_F(FacadeTest, PageAudioPlaysTheCachedCopyWhenThereIsOne) {
    testsupport::TempDir root;
    auto server = testsupport::LocalHttpServer::Start();
    ASSERT_TRUE(server);
    testsupport::Route route;
    // The content does not matter, as nothing is played; the download just needs a body to store.
    route.body = std::string(4096, 'a');
    server->SetRoute("/lesson.mp3", route);
    // The database is opened before the audio cache is set up, both in the same temporary
    // directory.
    ASSERT_TRUE(ZRPW::ZRPWDatabaseManager::Instance().InitDatabase(root.path()));
    ZRPW::PWAudioCacheManager& cache = ZRPW::PWAudioCacheManager::Instance();
    cache.InitAudioCache(root.path());
    const std::string cachedUrl = server->baseUrl() + "/lesson.mp3";
    std::list<std::string> urls{cachedUrl};
    cache.DownloadAudios(urls);
    // The download finishes in the background. An empty path means that there is no copy yet, so
    // the wait ends when the address has a file.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !cache.GetFilePath(cachedUrl).empty(); }));
    const std::string local = cache.GetFilePath(cachedUrl);
    // The expected calls below could not tell the copy from the address if the two were the same
    // text.
    ASSERT_NE(cachedUrl, local);

    Enter();
    KitCalls();
    ZRJSMixAudioEvent mix(listener_);
    SendPageEvent(mix, R"({"src":")" + cachedUrl + R"(","action":"play","time":30})");
    ZRJSMultiAudioEvent multi(listener_);
    SendPageEvent(multi, R"({"audio_id":4,"src":")" + cachedUrl + R"(","loop":1,"action":"play"})");
    // This address was never given to the cache, so the kit must get it as it stands; the server
    // has no route for it and needs none.
    const std::string other = server->baseUrl() + "/not-cached.mp3";
    SendPageEvent(multi, R"({"audio_id":5,"src":")" + other + R"(","loop":0,"action":"play"})");
    // Both audio events look the address up. The start time of 30 and the loop counts of 1 and 0
    // reach the kit unchanged.
    const Calls expected = {"StartAudioPlayout(" + local + ",1,30)",
                            "PlayEffect(4," + local + ",1,0)", "PlayEffect(5," + other + ",0,0)"};
    EXPECT_EQ(expected, KitCalls());
}

// A plain TEST without a room. The context is one object for the whole program, so the first check
// makes sure that earlier rooms have cleared their pointer.
TEST(RoomContext, WithoutFacadeOrLayoutAnswersEmpty) {
    ZRNativeRoomContext* context = ZRNativeRoomContext::Instance();
    ASSERT_EQ(nullptr, context->m_facade);
    EXPECT_EQ(nullptr, context->FindRoomUser(9));
    EXPECT_EQ(Corners(0, 0, -1, -1), context->GetUserRect(9));
    EXPECT_EQ(0, context->GetUserRole(9));
    EXPECT_EQ(Corners(0, 0, -1, -1), context->GetBoardRect());
    // Set by hand, because the comparison with the teacher's uid needs no facade.
    context->m_teacherUid = 9;
    EXPECT_TRUE(context->IsTeacherUid(9));
    EXPECT_TRUE(context->IsNotTeacher(10));
    // Put back to 0, since the context lives on and another test would otherwise start with a
    // teacher.
    context->m_teacherUid = 0;
    context->SendJSEvent("error", "{}");  // no bridge: nothing, and no crash
}

}  // namespace
