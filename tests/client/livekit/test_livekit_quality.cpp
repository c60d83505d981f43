// The quality reports: trace events posted to a collector on loopback with their members and the
// token header, the join event, the system-quality event handed to the kit's receiver, the
// sampling rules. The call counters of the samples are process-wide, so only this program's
// tests touch them, each counting from where the previous one left them.
#include <gtest/gtest.h>

#include <QMetaObject>
#include <memory>
#include <sstream>
#include <string>

#include "LiveKitTestUtil.h"
#include "liveroom/ZRAgoraEventHandler.h"
#include "liveroom/ZRAgoraLiveKit.h"
#include "liveroom/ZRAgoraQosEvent.h"
#include "liveroom/ZRLiveKitQosHelper.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRSysQualityHelper.h"
#include "liveroom/ZRUserManager.h"
#include "roomservice/ZRPWTimeNow.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/LocalHttpServer.h"

namespace {

using testsupport::EventReceiver;
using testsupport::LiveKitProcess;
using testsupport::LocalHttpServer;
using testsupport::ReceivedEvent;
using testsupport::RecordedRequest;

// The signed-in user of these tests. Samples tagged kTeacherUid are the remote ones that a trace
// keeps, and those tagged kClassmateUid show that other uids are dropped.
constexpr uint32_t kStudentUid = 4711;
constexpr uint32_t kTeacherUid = 900;
constexpr uint32_t kClassmateUid = 901;
constexpr int64_t kServerTime = 1000000000000;  // far from the local clock
// One hour above kServerTime, that is 1000003600000 ms. An event time between the two bounds can
// only come from the service's clock, as long as the program runs for less than an hour.
constexpr int64_t kLatestServerTime = kServerTime + 3600 * 1000;

// Tells the two clocks apart by size alone: a present-day local time in milliseconds lies far
// above the bound, so a smaller value means that the service's answer has been taken over.
bool ServiceTimeKnown() {
    return ZRPWTimeNow::Instance().Now() < kLatestServerTime;
}
const char kToken[] = "Bearer q0s-t0ken";
const char kTracePath[] = "/api/v1/es/agora";

// The collector and the service clock on one server, the room and the user as the classroom
// sets them.
class Collector {
public:
    // One instance for the whole program, built by the first test that asks. The server and its
    // list of requests therefore outlive each test, and seen_ goes on counting from one test to
    // the next.
    static Collector& Get() {
        static Collector collector;
        return collector;
    }
    LocalHttpServer& server() { return *server_; }
    // Settings of the program, with the heartbeat given.
    void Configure(int heartbeatMs) {
        // Both service addresses point to the one loopback server. The version written here comes
        // back in the posts as plenox_app_version.
        LiveKitProcess::Get().WriteSettings(
            "pwstudent=" + server_->baseUrl() + "\nqos.collector_url=" + server_->baseUrl() +
            "\nversion=3.2.1\nqos.heartbeat_ms=" + std::to_string(heartbeatMs) + "\n");
    }
    // The next post to the collector after those seen so far, as JSON.
    bool NextPost(Json::Value* body, RecordedRequest* request = nullptr) {
        // Posts stay in the server's list, so several that arrive together are handed out one per
        // call, in list order. False means that no further post came within the wait.
        const bool arrived = testsupport::WaitWithEvents([&] { return Posts().size() > seen_; });
        if (!arrived) return false;
        // seen_ is an index into the filtered list, which holds only while the server's requests
        // are not cleared. It moves on before the body is parsed, so a post that is no JSON object
        // still counts as taken and the next call gets the one after it.
        const RecordedRequest r = Posts()[seen_++];
        if (request) *request = r;
        Json::CharReaderBuilder reader;
        std::string errors;
        std::istringstream in(r.body);
        return Json::parseFromStream(reader, in, body, &errors) && body->isObject();
    }
    size_t PostsSeen() const { return seen_; }
    // Filters by path because the server-time request goes to the same server; counted in, it
    // would shift the index that seen_ holds.
    std::vector<RecordedRequest> Posts() {
        std::vector<RecordedRequest> posts;
        for (const auto& r : server_->Requests())
            if (r.path == kTracePath) posts.push_back(r);
        return posts;
    }

private:
    // The routes are set before the settings name this server and before the clock is first asked,
    // so that the wait at the end can see the service's time.
    Collector() : server_(LocalHttpServer::Start()) {
        server_->SetRoute(kTracePath, testsupport::JsonRoute("{\"code\":0}"));
        server_->SetRoute("/api/v1/common/utils/servertime",
                          testsupport::JsonRoute("{\"code\":0,\"data\":{\"serverTime\":" +
                                                 std::to_string(kServerTime) + "}}"));
        // Ten minutes between heartbeats, far longer than a test takes, so no timer adds a post
        // between those that a test expects.
        Configure(600000);
        // Uid and token are process-wide and turn up in the posts: the uid as user_id, the token
        // as the Authorization header.
        ZRUserManager::Instance()->SetUid(kStudentUid);
        ZRUserManager::Instance()->SetToken(kToken);
        ZRNativeRoomContext::Instance()->m_teacherUid = kTeacherUid;
        ZRNativeRoomContext::Instance()->m_classroomId = "room-77";
        // Every event time from here on is the service's.
        ZRPWTimeNow::Instance();
        // The result is not looked at here, because a constructor cannot stop a test; SetUp
        // asserts the same condition before each one.
        testsupport::WaitWithEvents(ServiceTimeKnown);
    }
    std::unique_ptr<LocalHttpServer> server_;
    // Posts already taken, over the tests run so far. It is not reset between tests, since the
    // server keeps the older posts.
    size_t seen_ = 0;
};

// Fixture around the shared Collector. A test has to take the posts it causes with NextPost, or
// the next test would get a leftover as its first post.
class QualityTest : public ::testing::Test {
protected:
    void SetUp() override {
        LiveKitProcess::Get();
        collector = &Collector::Get();
        // With the local clock still in use, the event-time ranges checked below could not hold,
        // so the test ends here.
        ASSERT_TRUE(ServiceTimeKnown());
        collector->Configure(600000);  // heartbeats by hand
    }
    Collector* collector = nullptr;
};

// Checks the thirteen members that the trace and the join event have in common; the join test
// relies on that number when it checks the size of its body.
void ExpectCommonMembers(const Json::Value& body, const char* subEvent) {
    EXPECT_EQ(body["event"], "AGORA");
    EXPECT_EQ(body["event_type"], "AGORA");
    EXPECT_EQ(body["sub_event"], subEvent);
    // Only the length of the id is fixed here. That two posts have different ids is checked by the
    // heartbeat test.
    EXPECT_EQ(body["event_id"].asString().size(), 32u) << body["event_id"];
    // The uid must be sent as a number; a quoted "4711" fails here.
    EXPECT_TRUE(body["user_id"].isIntegral());
    EXPECT_EQ(body["user_id"].asUInt(), kStudentUid);
    EXPECT_EQ(body["user_type"], "student");
    EXPECT_EQ(body["classroom_id"], "room-77");
    EXPECT_EQ(body["video_mode"], "LiveBroadcasting");
    EXPECT_EQ(body["device"], "");
    EXPECT_EQ(body["os"], "");
    EXPECT_EQ(body["plenox_app_version"], "3.2.1");
    EXPECT_EQ(body["client_type"], "Windows");
    // Guards the asInt64 calls below, which throw on text. A fatal check in a helper leaves only
    // the helper, so the calling test still goes on.
    ASSERT_TRUE(body["event_time"].isIntegral());
    EXPECT_GE(body["event_time"].asInt64(), kServerTime);
    EXPECT_LT(body["event_time"].asInt64(), kLatestServerTime);
}

// Builds the expected object with signed 64-bit numbers. The jsoncpp comparison looks at the
// number's type as well as its value, and its reader makes small whole numbers signed, so an
// unsigned 80 would not equal a parsed 80.
Json::Value Sample(std::initializer_list<std::pair<const char*, int64_t>> members) {
    Json::Value object(Json::objectValue);
    for (const auto& m : members) object[m.first] = Json::Int64(m.second);
    return object;
}

TEST_F(QualityTest, ATraceCarriesTheTeachersStreamsTheRatesAndTheToken) {
    ZRLiveKitQosHelper helper(kStudentUid, "channel-9", true);
    helper.SetSdkVersion("4.5.6");
    // The arguments after the uid come back as quality, delay and lost.
    helper.AddRemoteAudioSample(kTeacherUid, 2, 80, 3);
    helper.AddRemoteAudioSample(kClassmateUid, 1, 10, 0);  // a classmate's: ignored
    // The arguments after the uid come back as br, delay, w and h: 190, 70, 280 and 210. The frame
    // rate is not handed in and is reported as 0.
    helper.AddRemoteVideoSample(kTeacherUid, 190, 70, 280, 210);
    helper.AddRemoteVideoSample(kClassmateUid, 65, 5, 160, 120);
    // Rates are replaced, not collected: after (1, 2) and (3, 4) the trace holds 3 for upload and
    // 4 for download.
    helper.SetNetworkRates(1, 2);
    helper.SetNetworkRates(3, 4);
    helper.heartBeat();

    Json::Value body;
    RecordedRequest request;
    ASSERT_TRUE(collector->NextPost(&body, &request));
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Authorization"), kToken);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body.back(), '\n');
    ExpectCommonMembers(body, "AGORA_REALTIME_TRACE");
    EXPECT_EQ(body["agora_channel_id"], "channel-9");
    EXPECT_EQ(body["agora_sdk_version"], "4.5.6");
    EXPECT_EQ(body["agora_network_upload_rate"], 3);
    EXPECT_EQ(body["agora_network_download_rate"], 4);
    // Two samples went in and one is left, the teacher's. The size is asserted before [0] is used,
    // because indexing a non-const jsoncpp array past its end adds a null element instead of
    // failing.
    ASSERT_EQ(body["agora_audioState"].size(), 1u);
    ASSERT_EQ(body["agora_videoState"].size(), 1u);
    Json::Value audio = body["agora_audioState"][0];
    Json::Value video = body["agora_videoState"][0];
    // The sample's time is not known exactly, so it is checked by range and then removed. The rest
    // is compared as a whole object, which also catches a member that should not be there.
    EXPECT_GE(audio["event_time"].asInt64(), kServerTime);
    EXPECT_GE(video["event_time"].asInt64(), kServerTime);
    audio.removeMember("event_time");
    video.removeMember("event_time");
    EXPECT_EQ(audio, Sample({{"uid", kTeacherUid}, {"quality", 2}, {"delay", 80}, {"lost", 3}}));
    EXPECT_EQ(
        video,
        Sample(
            {{"uid", kTeacherUid}, {"delay", 70}, {"w", 280}, {"h", 210}, {"br", 190}, {"fr", 0}}));
    // No local sample was added, so the member is left out altogether and not sent as an empty
    // array.
    EXPECT_FALSE(body.isMember("local_videoState"));

    // The samples went with that trace; the rates stay.
    helper.heartBeat();
    ASSERT_TRUE(collector->NextPost(&body));
    EXPECT_FALSE(body.isMember("agora_audioState"));
    EXPECT_FALSE(body.isMember("agora_videoState"));
    EXPECT_EQ(body["agora_network_upload_rate"], 3);
}

// Lists and rates without data are left out of the trace, while the SDK version is sent even if it
// was never set.
TEST_F(QualityTest, AnEmptyPeriodStillPostsCountersAndIdsOnly) {
    ZRLiveKitQosHelper helper(kStudentUid, "channel-0", true);
    helper.heartBeat();
    Json::Value body;
    ASSERT_TRUE(collector->NextPost(&body));
    ExpectCommonMembers(body, "AGORA_REALTIME_TRACE");
    for (const char* member : {"agora_videoState", "agora_audioState", "local_videoState",
                               "agora_network_upload_rate", "agora_network_download_rate"})
        EXPECT_FALSE(body.isMember(member)) << member;
    EXPECT_EQ(body["agora_channel_id"], "channel-0");
    EXPECT_EQ(body["agora_sdk_version"], "");
}

TEST_F(QualityTest, TheTeachersOwnClientRecordsNoRemoteStreams) {
    ZRLiveKitQosHelper helper(kTeacherUid, "channel-t", true);
    helper.AddRemoteAudioSample(kTeacherUid, 2, 80, 3);
    helper.AddRemoteVideoSample(kTeacherUid, 190, 70, 280, 210);
    // On the teacher's client a student's samples are dropped as well, not just those with the
    // client's own uid.
    helper.AddRemoteAudioSample(kStudentUid, 2, 80, 3);
    helper.heartBeat();
    Json::Value body;
    ASSERT_TRUE(collector->NextPost(&body));
    EXPECT_FALSE(body.isMember("agora_audioState"));
    EXPECT_FALSE(body.isMember("agora_videoState"));
}

// The count of local video calls starts at 0 here because no test above adds such a sample. A test
// placed before this one that does so would change which call is kept.
TEST_F(QualityTest, EveryThirdLocalVideoCallOfTheProcessIsKept) {
    ZRLiveKitQosHelper helper(kStudentUid, "channel-l", true);
    // Five calls: one sample, the third.
    for (int i = 1; i <= 5; ++i) helper.AddLocalVideoSample(100 + i, i);
    helper.heartBeat();
    Json::Value body;
    ASSERT_TRUE(collector->NextPost(&body));
    ASSERT_EQ(body["local_videoState"].size(), 1u) << body;
    // Call i carries 100 + i and i, so 103 and 3 identify the third call.
    EXPECT_EQ(body["local_videoState"][0], Sample({{"sentBr", 103}, {"sentFr", 3}}));
    // The sixth call of the process is the next one kept, whichever helper takes it.
    ZRLiveKitQosHelper other(kStudentUid, "channel-l", true);
    other.AddLocalVideoSample(106, 6);
    other.heartBeat();
    ASSERT_TRUE(collector->NextPost(&body));
    ASSERT_EQ(body["local_videoState"].size(), 1u) << body;
    EXPECT_EQ(body["local_videoState"][0], Sample({{"sentBr", 106}, {"sentFr", 6}}));
}

// That nothing is posted cannot be waited for, so a second, enabled helper posts a marker. Had the
// disabled helper posted before it, NextPost would hand out that trace and the channel id would
// not match.
TEST_F(QualityTest, ADisabledHelperPostsNothing) {
    ZRLiveKitQosHelper off(kStudentUid, "channel-x", false);
    off.AddRemoteAudioSample(kTeacherUid, 2, 80, 3);
    off.heartBeat();
    ZRLiveKitQosHelper on(kStudentUid, "marker", true);
    on.heartBeat();
    Json::Value body;
    ASSERT_TRUE(collector->NextPost(&body));
    EXPECT_EQ(body["agora_channel_id"], "marker");  // the disabled one's never came
}

TEST_F(QualityTest, TheHeartbeatPostsOnItsOwnAtTheConfiguredPeriod) {
    collector->Configure(150);
    // The helper takes its period when it is built, here 150 ms. The settings go back to ten
    // minutes right after that, without slowing this helper.
    ZRLiveKitQosHelper helper(kStudentUid, "channel-timer", true);
    collector->Configure(600000);
    Json::Value first, second;
    ASSERT_TRUE(collector->NextPost(&first));
    ASSERT_TRUE(collector->NextPost(&second));
    EXPECT_EQ(first["agora_channel_id"], "channel-timer");
    // Each beat makes an id of its own, so two posts from the same helper can be told apart.
    EXPECT_NE(first["event_id"], second["event_id"]);
}

TEST_F(QualityTest, AJoinedChannelPostsTheJoinEvent) {
    ZRAgoraLiveKit kit(kStudentUid, "join-room");
    kit.onJoinChannelSuccess("join-room", kStudentUid, 10);  // as the engine reports it
    Json::Value body;
    ASSERT_TRUE(collector->NextPost(&body));
    ExpectCommonMembers(body, "AGORA_JOIN_CHANNEL_SUCCESS");
    // Thirteen is the number of members that ExpectCommonMembers checks, so an additional one,
    // such as a channel id, would fail here.
    EXPECT_EQ(body.size(), 13u) << body;  // nothing but those
}

// Only builds addresses and sends nothing, so it needs neither the fixture nor a reachable host.
TEST(QosEvent, UrlsAndRealtimeFlag) {
    LiveKitProcess::Get().WriteSettings("qos.collector_url=https://collector.example:8443\n");
    ZRAgoraQosEvent trace(kAgoraRealtimeTrace), join(kAgoraJoinChannelSuccess);
    EXPECT_EQ(trace.UploadUrl(), "https://collector.example:8443/api/v1/es/agora");
    EXPECT_EQ(trace.BulkUploadUrl(), "https://collector.example:8443/api/v1/es/agora/bulk");
    EXPECT_TRUE(trace.IsRealtime());
    EXPECT_FALSE(join.IsRealtime());
    LiveKitProcess::Get().WriteSettings("", false);
    // rfind with position 0 tests the start of the text. Only the scheme of the default base is
    // pinned down, not its host.
    EXPECT_EQ(ZRAgoraQosEvent::CollectorBase().rfind("https://", 0), 0u);
    // The collector's address is gone from the settings after this; the fixture's SetUp writes it
    // again for the tests that follow.
    LiveKitProcess::Get().WriteSettings("");
}

// --- The system-quality event --------------------------------------------------------------

TEST_F(QualityTest, TheSystemEventHoldsCpuMemoryAndNetworkByUid) {
    ZRSysQualityHelper helper;
    std::vector<Json::Value> payloads;
    // The slot owns the event it gets and deletes it after copying the payload. Connected without
    // a receiver object, the lambda runs directly in the emitting thread, so payloads is filled
    // without an event loop.
    QObject::connect(&helper, &ZRSysQualityHelper::signal_SysQualityEvent, [&](ZRLiveKitEvent* e) {
        EXPECT_EQ(e->type, ZRLiveKitEvent::kSystemQuality);
        payloads.push_back(e->payload);
        delete e;
    });
    // Of these four calls the third is kept, which is 30.
    for (int cpu : {10, 20, 30, 40}) helper.AddCpuSample(cpu);
    helper.AddNetworkSample(12, 3, 4);
    helper.AddNetworkSample(7, 1, 2);
    helper.AddNetworkSample(7, 5, 6);
    helper.heartBeat();
    // The second beat finds nothing new, as the first one used up the samples. Its event is still
    // sent, with null in place of the lists.
    helper.heartBeat();
    ASSERT_EQ(payloads.size(), 2u);
    // The expected network object: one array per uid, with the uid as text and the entries in the
    // order they were added, so 7 holds (1, 2) and then (5, 6).
    Json::Value network(Json::objectValue);
    for (auto s :
         {std::make_pair("7", std::make_pair(1, 2)), std::make_pair("7", std::make_pair(5, 6)),
          std::make_pair("12", std::make_pair(3, 4))}) {
        Json::Value entry(Json::objectValue);
        entry["txQuality"] = s.second.first;
        entry["rxQuality"] = s.second.second;
        network[s.first].append(entry);
    }
    // The CPU calls of the process so far: 4 here after 0 elsewhere, so the third.
    Json::Value cpu, mem;
    cpu.append(30);
    mem.append(60);
    EXPECT_EQ(payloads[0]["cpu"], cpu) << payloads[0];
    EXPECT_EQ(payloads[0]["mem"], mem);
    EXPECT_EQ(payloads[0]["network"], network);
    // Member names are sorted as text, which puts "12" before "7".
    EXPECT_EQ(payloads[0]["network"].getMemberNames(), (std::vector<std::string>{"12", "7"}));
    for (const char* member : {"cpu", "mem", "network"}) {
        // Asked before the null check, because the non-const [] in that check would create a
        // missing member as null and so hide its absence.
        EXPECT_TRUE(payloads[1].isMember(member)) << member;
        EXPECT_TRUE(payloads[1][member].isNull()) << member;
    }
}

// Statistics as the engine hands them to the kit: through the process-wide handler into the
// kit's helpers, and the system event out through the kit's own signal.
TEST_F(QualityTest, EngineStatisticsReachTheKitsReceiver) {
    ZRAgoraLiveKit kit(kStudentUid, "stats-room");
    EventReceiver receiver(&kit);
    auto helper = ZRAgoraEventHandler::Instance()->SysQualityHelper();
    ASSERT_NE(helper, nullptr);
    agora::rtc::RtcStats stats;
    // Two more CPU calls make the process's sixth (after the four above): 12.5 rounds up.
    stats.cpuTotalUsage = 11.2;
    kit.onRtcStats(stats);
    // The value 11.2 was the fifth call and is dropped; this is the sixth and is kept, rounded to
    // 13. The count needs the four calls of the test above to have run before.
    stats.cpuTotalUsage = 12.5;
    kit.onRtcStats(stats);
    // The engine reports the own user as uid 0. The event files this entry under kStudentUid, and
    // no entry named "0" may appear.
    kit.onNetworkQuality(0, 2, 3);  // the own user
    kit.onNetworkQuality(kTeacherUid, 1, 1);
    // The queued call runs heartBeat in the thread the helper lives in, after whatever was queued
    // to the helper before it.
    QMetaObject::invokeMethod(helper.get(), "heartBeat", Qt::QueuedConnection);
    ReceivedEvent event;
    ASSERT_TRUE(receiver.WaitFor(
        [](const ReceivedEvent& e) { return e.type == ZRLiveKitEvent::kSystemQuality; }, &event));
    EXPECT_TRUE(event.onGuiThread);
    Json::Value cpu(Json::arrayValue);
    cpu.append(13);
    EXPECT_EQ(event.payload["cpu"], cpu) << event.payload;
    EXPECT_EQ(event.payload["network"][std::to_string(kStudentUid)][0]["txQuality"], 2);
    EXPECT_EQ(event.payload["network"][std::to_string(kTeacherUid)][0]["rxQuality"], 1);
    EXPECT_FALSE(event.payload["network"].isMember("0"));

    // The same statistics reach the trace: the latest network report wins.
    kit.onRemoteAudioStats([] {
        // Filled in a lambda that is called on the spot, so that the struct can be passed without
        // a named variable in the test.
        agora::rtc::RemoteAudioStats s;
        s.uid = kTeacherUid;
        s.quality = 1;
        s.networkTransportDelay = 61;
        s.audioLossRate = 2;
        return s;
    }());
    ZRAgoraEventHandler::Instance()->LiveKitQosHelper()->heartBeat();
    Json::Value body;
    ASSERT_TRUE(collector->NextPost(&body));
    EXPECT_EQ(body["agora_channel_id"], "stats-room");
    // The upload rate is the 1 from the teacher's report, which came after the own user's 2.
    EXPECT_EQ(body["agora_network_upload_rate"], 1);
    ASSERT_EQ(body["agora_audioState"].size(), 1u) << body;
    EXPECT_EQ(body["agora_audioState"][0]["delay"], 61);
}

TEST_F(QualityTest, TheLastKitGoneDetachesTheHelpers) {
    {
        ZRAgoraLiveKit first(kStudentUid, "room-a");
        auto helper = ZRAgoraEventHandler::Instance()->LiveKitQosHelper();
        ASSERT_NE(helper, nullptr);
        ZRAgoraLiveKit second(kStudentUid, "room-b");  // the device check's, say
        // The handler has room for one helper of each kind, and the kit built last supplies it.
        EXPECT_NE(ZRAgoraEventHandler::Instance()->LiveKitQosHelper(), helper);
    }
    EXPECT_EQ(ZRAgoraEventHandler::Instance()->LiveKitQosHelper(), nullptr);
    EXPECT_EQ(ZRAgoraEventHandler::Instance()->SysQualityHelper(), nullptr);
    // Statistics without helpers go nowhere.
    ZRAgoraEventHandler::Instance()->onNetworkQuality(0, 1, 1);
    // There is no result to check; the test passes if the handler takes both calls with no helper
    // attached.
    ZRAgoraEventHandler::Instance()->SetSdkVersion("dropped");
}

}  // namespace
