// The engine: entry points, devices, the parameter record, the preview, and two participants in
// two processes exchanging audio and video over loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "RtcTestUtil.h"
#include "WavFile.h"
#include "rtc/IRtcEngine.h"
#include "rtc/RtcTesting.h"
#include "testsupport/Environment.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

using namespace agora::rtc;
namespace rtct = agora::rtc::testing;
using testsupport::FieldOf;
using testsupport::PeerProcess;
using testsupport::RecordedEvents;
using testsupport::RecordingHandler;

namespace {

// Runs the engine against its test devices and, for calls, against peers in processes of their
// own. Commands go to a peer through PeerProcess and its answers come back as printed lines; what
// this engine notices arrives as events in RecordingHandler, while pictures and sound levels are
// read with videoTap and audioLevel. Since all of this happens asynchronously, the tests mostly
// wait for a condition instead of checking once. RtcChannel brings one engine and one peer into a
// shared channel before each of its tests, and the entry files of that channel lie in the test's
// own runtime folder.
constexpr uid_t kOwnUid = 100;
// JSON parameters, peer commands and entry file names further down spell out 100 and 200 as text,
// so neither constant can be changed alone.
constexpr uid_t kPeerUid = 200;

// Ends the engine through release(true) instead of delete, also when a failed ASSERT leaves the
// test early. Owners declare their handler before the EnginePtr, so the engine is gone before the
// handler it reports to.
struct EngineDeleter {
    void operator()(IRtcEngine* e) const {
        if (e) e->release(true);
    }
};
using EnginePtr = std::unique_ptr<IRtcEngine, EngineDeleter>;

// The test picture: a white bar at the left, a yellow one next to it.
bool LooksLikeTestPicture(const rtct::VideoTap& white, const rtct::VideoTap& yellow) {
    // The limits leave a margin for colours that are not exact: white at 200,200,200 and yellow at
    // 200,200,50 pass. Low blue is what tells the second bar from the first, so a plain white
    // picture fails.
    return white.red > 180 && white.green > 180 && white.blue > 180 && yellow.red > 150 &&
           yellow.green > 150 && yellow.blue < 90;
}

// The test picture in the tap, of the given width when one is given.
bool TapShowsTestPicture(IRtcEngine* engine, uid_t uid, uint64_t minFrames, int width = 0) {
    // The first tap, at pixel 0,0, only serves to learn the picture's size, from which the two
    // sample points follow: at width 280 they are x = 20 and x = 60, at width 160 they are 11 and
    // 34. A tap that gives nothing yields false, so callers can poll while a stream is still
    // starting.
    rtct::VideoTap size, white, yellow;
    if (!rtct::videoTap(engine, uid, 0, 0, &size) || (width && size.width != width)) return false;
    // The middles of the first two of its seven bars.
    return rtct::videoTap(engine, uid, size.width / 14, 10, &white) &&
           rtct::videoTap(engine, uid, size.width * 3 / 14, 10, &yellow) &&
           white.frames >= minFrames && LooksLikeTestPicture(white, yellow);
}

TEST(RtcEngine, BothEntryPointsGiveTheVersion) {
    // The two numbers start out different, so the comparison of the builds below cannot pass if
    // neither call fills its argument.
    int build = 0, engineBuild = -1;
    const std::string version = getRtcSdkVersion(&build);
    EXPECT_FALSE(version.empty());
    EXPECT_STREQ(getRtcSdkVersion(nullptr), version.c_str());
    IRtcEngine* engine = createRtcEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->getVersion(&engineBuild), version);
    EXPECT_EQ(engineBuild, build);
    engine->release(true);
}

struct DeviceList {
    std::vector<std::pair<std::string, std::string>> entries;  // id, name
};

// Takes over the collection and releases it, so the caller must not use it afterwards; null gives
// an empty list. getDevice writes the name before the id, while the pairs store the id first.
DeviceList Read(IDeviceCollection* collection) {
    DeviceList list;
    if (!collection) return list;
    for (int i = 0; i < collection->getCount(); ++i) {
        char name[MAX_DEVICE_ID_LENGTH], id[MAX_DEVICE_ID_LENGTH];
        if (collection->getDevice(i, name, id) == 0) list.entries.emplace_back(id, name);
    }
    char name[MAX_DEVICE_ID_LENGTH], id[MAX_DEVICE_ID_LENGTH];
    // Valid indexes run from 0 to the count less one. Both neighbours of that range must be
    // refused, and in an empty collection this is index 0 itself.
    EXPECT_NE(collection->getDevice(collection->getCount(), name, id), 0);
    EXPECT_NE(collection->getDevice(-1, name, id), 0);
    collection->release();
    return list;
}

TEST(RtcEngine, ListsTheTestDevicesWithStableIds) {
    RecordingHandler handler;
    EnginePtr engine(testsupport::StartEngine(handler));
    ASSERT_TRUE(engine);
    void* v = nullptr;
    void* a = nullptr;
    // Each interface obtained here is released by the test itself, before the engine goes at the
    // end of the scope.
    ASSERT_EQ(engine->queryInterface(AGORA_IID_VIDEO_DEVICE_MANAGER, &v), 0);
    ASSERT_EQ(engine->queryInterface(AGORA_IID_AUDIO_DEVICE_MANAGER, &a), 0);
    auto* video = static_cast<IVideoDeviceManager*>(v);
    auto* audio = static_cast<IAudioDeviceManager*>(a);
    const struct {
        const char* kind;
        std::function<IDeviceCollection*()> list;
        std::function<int(const char*)> select;
        const char* testId;
        const char* testName;
    } kinds[] = {
        {"camera", [&] { return video->enumerateVideoDevices(); },
         [&](const char* id) { return video->setDevice(id); }, "test:camera", "Test camera"},
        {"microphone", [&] { return audio->enumerateRecordingDevices(); },
         [&](const char* id) { return audio->setRecordingDevice(id); }, "test:microphone",
         "Test microphone"},
        {"speaker", [&] { return audio->enumeratePlaybackDevices(); },
         [&](const char* id) { return audio->setPlaybackDevice(id); }, "test:speaker",
         "Test speaker"},
    };
    for (const auto& k : kinds) {
        // Two separate enumerations are compared, because an id is only of use for a later
        // selection if it stays the same from one listing to the next.
        const DeviceList first = Read(k.list());
        const DeviceList again = Read(k.list());
        EXPECT_EQ(first.entries, again.entries) << k.kind;
        const auto test = std::make_pair(std::string(k.testId), std::string(k.testName));
        // The test device is searched for rather than expected alone, so other devices in the list
        // do no harm.
        EXPECT_NE(std::find(first.entries.begin(), first.entries.end(), test), first.entries.end())
            << k.kind;
        EXPECT_EQ(k.select(k.testId), 0) << k.kind;
        EXPECT_NE(k.select("no:such-device"), 0) << k.kind;
    }
    video->release();
    audio->release();
    // Starting from a non-null pointer shows that a failed query resets its output, and does not
    // merely leave it alone.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_NE(engine->queryInterface(99, &none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST(RtcEngine, RecordsEveryParameterCallInOrder) {
    RecordingHandler handler;
    EnginePtr engine(testsupport::StartEngine(handler));
    ASSERT_TRUE(engine);
    testsupport::TempDir dir;
    // The four bytes are no playable sound; convertPath only needs a file that exists.
    const std::string file = dir.write("tone.wav", "RIFF");
    // The record is not tied to one engine. Clearing it after the start keeps earlier calls from
    // shifting the positions compared at the end.
    rtct::clearParameterCalls();
    void* p = nullptr;
    ASSERT_EQ(engine->queryInterface(AGORA_IID_RTC_ENGINE_PARAMETER, &p), 0);
    auto* parameters = static_cast<IRtcEngineParameter*>(p);
    EXPECT_EQ(parameters->setParameters("{\"rtc.audio.mute_me\":true,\"che.audio.mute_me\":true}"),
              0);
    EXPECT_EQ(parameters->setObject("che.audio.volume_indication",
                                    "{\"interval\":200,\"smooth\":3,\"vad\":0}"),
              0);
    EXPECT_EQ(parameters->setBool("che.audio.pause_file_as_playout", true), 0);
    EXPECT_EQ(parameters->setInt("che.audio.game_stop_effect", 7), 0);
    // From here come inputs that must be refused: an object cut off in the middle, an array in
    // place of an object, and arrays nested 200 deep. They still take their places in the record,
    // with their text unchanged.
    EXPECT_NE(parameters->setObject("rtc.audio.mute_peer", "{\"uid\":5,\"mute\":"), 0);
    EXPECT_NE(parameters->setParameters("[1,2]"), 0);
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_NE(parameters->setParameters(deep.c_str()), 0);
    IText* converted = nullptr;
    EXPECT_EQ(parameters->convertPath((dir.path() + "/./tone.wav").c_str(), &converted), 0);
    ASSERT_NE(converted, nullptr);
    char real[PATH_MAX];
    // The expected path comes from realpath as well, so the comparison also holds where the
    // temporary folder is reached through a symbolic link.
    ASSERT_NE(realpath(file.c_str(), real), nullptr);
    EXPECT_STREQ(converted->c_str(), real);
    converted->release();
    // The variable still holds the address of the text released just above, so finding null
    // afterwards proves that the failing call cleared it.
    EXPECT_NE(parameters->convertPath((dir.path() + "/missing.wav").c_str(), &converted), 0);
    EXPECT_EQ(converted, nullptr);
    parameters->release();

    // Each row is method, key and value. Calls without a key have an empty one, and bool and int
    // values are kept as text.
    const std::vector<std::vector<std::string>> expected = {
        {"setParameters", "", "{\"rtc.audio.mute_me\":true,\"che.audio.mute_me\":true}"},
        {"setObject", "che.audio.volume_indication", "{\"interval\":200,\"smooth\":3,\"vad\":0}"},
        {"setBool", "che.audio.pause_file_as_playout", "true"},
        {"setInt", "che.audio.game_stop_effect", "7"},
        {"setObject", "rtc.audio.mute_peer", "{\"uid\":5,\"mute\":"},
        {"setParameters", "", "[1,2]"},
        {"setParameters", "", std::string(200, '[') + std::string(200, ']')},
        {"convertPath", "", dir.path() + "/./tone.wav"},
        {"convertPath", "", dir.path() + "/missing.wav"},
    };
    const auto calls = rtct::parameterCalls();
    // This has to stop the test on a mismatch, because the loop uses the same index for both
    // lists.
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].method, expected[i][0]) << i;
        EXPECT_EQ(calls[i].key, expected[i][1]) << i;
        EXPECT_EQ(calls[i].value, expected[i][2]) << i;
    }
}

TEST(RtcEngine, RefusesBadJoins) {
    testsupport::RuntimeEnvironment env;
    RecordingHandler handler;
    // This engine is created but not initialised, which is the state both of these calls must
    // refuse.
    IRtcEngine* bare = createRtcEngine();
    EXPECT_EQ(bare->joinChannel(nullptr, "c", nullptr, 1), ERR_NOT_INITIALIZED);
    EXPECT_EQ(bare->startPreview(), ERR_NOT_INITIALIZED);
    bare->release(true);

    EnginePtr engine(testsupport::StartEngine(handler));
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->joinChannel(nullptr, "", nullptr, 1), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(engine->joinChannel(nullptr, nullptr, nullptr, 1), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(engine->joinChannel(nullptr, std::string(65, 'c').c_str(), nullptr, 1),
              ERR_INVALID_ARGUMENT);
    ASSERT_EQ(engine->joinChannel(nullptr, "c", nullptr, 1), 0);
    // The second join follows at once, without waiting for the success event, so an engine must
    // already refuse it while the first join may be under way.
    EXPECT_EQ(engine->joinChannel(nullptr, "c", nullptr, 1), ERR_JOIN_CHANNEL_REJECTED);
    EXPECT_TRUE(handler.WaitFor([](const RecordedEvents& e) { return e.joinSuccess == 1; }));
    EXPECT_EQ(engine->leaveChannel(), 0);
}

TEST(RtcEngine, PreviewReportsTheCameraAndItsPictures) {
    RecordingHandler handler;
    EnginePtr engine(testsupport::StartEngine(handler));
    ASSERT_TRUE(engine);
    rtct::VideoTap tap;
    // Uid 0 stands for this engine's own picture, and without a preview there is none to tap.
    EXPECT_FALSE(rtct::videoTap(engine.get(), 0, 0, 0, &tap));
    ASSERT_EQ(engine->startPreview(), 0);
    EXPECT_TRUE(handler.WaitFor([](const RecordedEvents& e) { return e.cameraReady == 1; }));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return TapShowsTestPicture(engine.get(), 0, 15); }));
    ASSERT_TRUE(rtct::videoTap(engine.get(), 0, 0, 0, &tap));
    EXPECT_EQ(tap.width, 280);
    EXPECT_EQ(tap.height, 210);

    // A new configuration changes the captured picture.
    VideoEncoderConfiguration config;
    // Only the size and the bitrate are changed. The new size is waited for, since pictures of the
    // old one can still be passing when the call returns.
    config.dimensions = {160, 120};
    config.bitrate = 65;
    ASSERT_EQ(engine->setVideoEncoderConfiguration(config), 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return rtct::videoTap(engine.get(), 0, 0, 0, &tap) && tap.width == 160 && tap.height == 120;
    }));
    config.dimensions = {0, 120};
    EXPECT_EQ(engine->setVideoEncoderConfiguration(config), ERR_INVALID_ARGUMENT);

    // Capture off: no picture passes any more, though the preview goes on.
    ASSERT_EQ(testsupport::SetParameters(engine.get(), "{\"che.video.local.capture\":false}"), 0);
    ASSERT_TRUE(rtct::videoTap(engine.get(), 0, 0, 0, &tap));
    // The frame count carries on across the switch and does not start again. If it stands at 40
    // here, the wait below ends at frame 56, so at least 16 new pictures must have passed.
    const uint64_t before = tap.frames;
    ASSERT_EQ(testsupport::SetParameters(engine.get(), "{\"che.video.local.capture\":true}"), 0);
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return rtct::videoTap(engine.get(), 0, 0, 0, &tap) && tap.frames > before + 15; }));

    // Another picture for the test camera (the demo tells its participants apart by it).
    ASSERT_EQ(testsupport::SetParameters(engine.get(), "{\"ketu.test.camera_pattern\":\"red\"}"),
              0);
    // The picture is still 160 wide, as the refused configuration changed nothing. Its bars are
    // about 23 pixels wide, so x = 20 lay in the white one, where green and blue were high; the
    // old picture cannot satisfy this.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return rtct::videoTap(engine.get(), 0, 20, 20, &tap) && tap.red > 200 && tap.green < 60 &&
               tap.blue < 60;
    }));
    EXPECT_EQ(testsupport::SetParameters(engine.get(), "{\"ketu.test.camera_pattern\":\"plaid\"}"),
              ERR_INVALID_ARGUMENT);

    EXPECT_EQ(engine->stopPreview(), 0);
    // The tap ends with the preview, and the new start must announce the camera once more, which
    // brings the count of ready events to 2.
    EXPECT_FALSE(rtct::videoTap(engine.get(), 0, 0, 0, &tap));
    ASSERT_EQ(engine->startPreview(), 0);
    EXPECT_TRUE(handler.WaitFor([](const RecordedEvents& e) { return e.cameraReady == 2; }));
}

// An engine of this process and a ketu-rtc-peer in one channel of a fresh runtime folder.
class RtcChannel : public ::testing::Test {
protected:
    // The volume indications are switched on before the join because HeardPeerAbove depends on
    // them. The engine joins first and the peer second, and the test body starts only after this
    // engine has reported the peer. If an ASSERT fails here, the body is skipped but TearDown
    // still runs, so it has to cope with an engine or peer that was never made.
    void SetUp() override {
        channel_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        engine_.reset(testsupport::StartEngine(handler_));
        ASSERT_TRUE(engine_);
        ASSERT_EQ(testsupport::SetObject(engine_.get(), "che.audio.volume_indication",
                                         "{\"interval\":200,\"smooth\":3,\"vad\":0}"),
                  0);
        ASSERT_EQ(engine_->joinChannel(nullptr, channel_.c_str(), nullptr, kOwnUid), 0);
        peer_ = std::make_unique<PeerProcess>(channel_, kPeerUid);
        ASSERT_TRUE(peer_->started());
        ASSERT_TRUE(handler_.WaitFor([](const RecordedEvents& e) {
            return std::count(e.joined.begin(), e.joined.end(), kPeerUid) == 1;
        }));
    }
    void TearDown() override {
        // The peer goes first, while the engine is still there, and both are gone before the
        // runtime folder is.
        peer_.reset();
        engine_.reset();
    }

    // Looks only at the newest reading, so loud ones from before a mute do not count. It waits up
    // to the default 30 seconds of WaitFor.
    bool HeardPeerAbove(unsigned volume) {
        return handler_.WaitFor([volume](const RecordedEvents& e) {
            auto it = e.volumes.find(kPeerUid);
            return it != e.volumes.end() && !it->second.empty() && it->second.back() > volume;
        });
    }

    // Members are destroyed from the last to the first. The environment stands first so that it
    // outlasts everything that uses its folder, and the handler stands before the engine for the
    // same reason.
    testsupport::RuntimeEnvironment env_;
    std::string channel_;
    RecordingHandler handler_;
    EnginePtr engine_;
    std::unique_ptr<PeerProcess> peer_;
};

TEST_F(RtcChannel, VideoAndAudioFlowBothWays) {
    EXPECT_TRUE(
        testsupport::WaitUntil([&] { return TapShowsTestPicture(engine_.get(), kPeerUid, 30); },
                               std::chrono::seconds(30)));
    EXPECT_TRUE(handler_.WaitFor([](const RecordedEvents& e) {
        return !e.firstFrames.empty() && e.firstFrames[0] == std::make_pair(kPeerUid, 280);
    }));
    EXPECT_TRUE(HeardPeerAbove(100));
    // The start value would fail the check below, so the level must really come from the call.
    double level = -700;
    ASSERT_TRUE(rtct::audioLevel(engine_.get(), kPeerUid, &level));
    EXPECT_GT(level, -30.0);

    // The peer sees and hears this engine.
    std::string line;
    ASSERT_TRUE(peer_->WaitLine("first-frame uid=100", &line));
    EXPECT_NE(line.find("size=280x210"), std::string::npos) << line;
    // The command makes the peer print one line about what it receives from uid 100. FieldOf gives
    // -1 for a key that is not in the line, so missing frames fail as well.
    ASSERT_TRUE(peer_->Send("probe=100"));
    ASSERT_TRUE(peer_->WaitLine("probe uid=100", &line));
    EXPECT_GT(FieldOf(line, "frames"), 0) << line;
    EXPECT_GT(FieldOf(line, "level"), -30) << line;
}

TEST_F(RtcChannel, MutingStopsTheStreamAndTellsTheOthers) {
    // Beyond proving that sound arrives, this makes sure that the peer has an entry in volumes,
    // which the at() below needs.
    ASSERT_TRUE(HeardPeerAbove(100));
    ASSERT_TRUE(peer_->Send("mute-audio"));
    EXPECT_TRUE(handler_.WaitFor([](const RecordedEvents& e) {
        return !e.mutedAudio.empty() && e.mutedAudio.back() == std::make_pair(kPeerUid, true);
    }));
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        // Silence is a level below -60, so the start value 0 cannot be mistaken for it.
        double level = 0;
        return rtct::audioLevel(engine_.get(), kPeerUid, &level) && level < -60;
    }));
    EXPECT_TRUE(handler_.WaitFor(
        [](const RecordedEvents& e) { return e.volumes.at(kPeerUid).back() == 0; }));
    ASSERT_TRUE(peer_->Send("unmute-audio"));
    EXPECT_TRUE(handler_.WaitFor([](const RecordedEvents& e) {
        return e.mutedAudio.back() == std::make_pair(kPeerUid, false);
    }));
    // The newest volume was already seen at 0 above, so a reading over 100 must date from after
    // the unmute.
    EXPECT_TRUE(HeardPeerAbove(100));

    ASSERT_TRUE(peer_->Send("mute-video"));
    EXPECT_TRUE(handler_.WaitFor([](const RecordedEvents& e) {
        return !e.mutedVideo.empty() && e.mutedVideo.back() == std::make_pair(kPeerUid, true);
    }));

    // This side mutes itself: the peer is told, and its own volume reads 0.
    ASSERT_EQ(testsupport::SetParameters(engine_.get(),
                                         "{\"rtc.audio.mute_me\":true,\"che.audio.mute_me\":true}"),
              0);
    EXPECT_TRUE(peer_->WaitLine("mute-audio uid=100 muted=1"));
    EXPECT_TRUE(handler_.WaitFor([](const RecordedEvents& e) {
        // Volumes under uid 0 are this engine's own, not those of a participant.
        auto it = e.volumes.find(0);
        return it != e.volumes.end() && !it->second.empty() && it->second.back() == 0;
    }));

    // Muting the peer here silences its stream here only.
    ASSERT_EQ(
        testsupport::SetObject(engine_.get(), "rtc.audio.mute_peer", "{\"uid\":200,\"mute\":true}"),
        0);
    // The peer was audible again after its own unmute, so this silence comes from the mute just
    // set on this side.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        double level = 0;
        return rtct::audioLevel(engine_.get(), kPeerUid, &level) && level < -60;
    }));
}

TEST_F(RtcChannel, LeavingDyingAndFallingSilentGoOffline) {
    // Two more peers join the one from the fixture, so that each way of going offline has its own
    // process and uid.
    PeerProcess killed(channel_, 300);
    ASSERT_TRUE(killed.started());
    PeerProcess stopped(channel_, 400);
    ASSERT_TRUE(stopped.started());
    ASSERT_TRUE(handler_.WaitFor([](const RecordedEvents& e) {
        return std::count(e.joined.begin(), e.joined.end(), 300u) == 1 &&
               std::count(e.joined.begin(), e.joined.end(), 400u) == 1;
    }));

    ASSERT_TRUE(peer_->Send("leave"));
    EXPECT_TRUE(handler_.WaitFor([](const RecordedEvents& e) {
        return std::count(e.offline.begin(), e.offline.end(),
                          std::make_pair(kPeerUid, int(USER_OFFLINE_QUIT))) == 1;
    }));

    // A killed process cannot say that it leaves, so the reason must be DROPPED, where the orderly
    // leave above gave QUIT.
    killed.child().Kill();
    EXPECT_TRUE(handler_.WaitFor(
        [](const RecordedEvents& e) {
            return std::count(e.offline.begin(), e.offline.end(),
                              std::make_pair(300u, int(USER_OFFLINE_DROPPED))) == 1;
        },
        std::chrono::seconds(10)));

    // A participant that is still there but sends nothing is offline after a few seconds,
    // and back when it is heard again.
    ASSERT_EQ(kill(stopped.child().pid(), SIGSTOP), 0);
    EXPECT_TRUE(handler_.WaitFor(
        [](const RecordedEvents& e) {
            return std::count(e.offline.begin(), e.offline.end(),
                              std::make_pair(400u, int(USER_OFFLINE_DROPPED))) == 1;
        },
        std::chrono::seconds(20)));
    ASSERT_EQ(kill(stopped.child().pid(), SIGCONT), 0);
    // The first join of 400 is still in the record, so its return makes the count 2.
    EXPECT_TRUE(handler_.WaitFor([](const RecordedEvents& e) {
        return std::count(e.joined.begin(), e.joined.end(), 400u) == 2;
    }));
}

TEST_F(RtcChannel, StatisticsShowLoopbackAndLoss) {
    ASSERT_TRUE(handler_.WaitFor([](const RecordedEvents& e) {
        int audio = 0, video = 0;
        // Each comparison adds 0 or 1, so the sums count matching reports. Two of each kind are
        // needed, which lets early reports with low rates pass by without failing the test.
        for (const auto& s : e.audioStats) audio += s.uid == kPeerUid && s.audioLossRate == 0;
        for (const auto& s : e.videoStats)
            video += s.uid == kPeerUid && s.width == 280 && s.height == 210 &&
                     s.receivedFrameRate > 5 && s.receivedBitrate > 20;
        return audio >= 2 && video >= 2;
    }));
    // The copy keeps the lists fixed for the checks that follow, while the engine goes on
    // reporting; the reference to the last statistics points into it.
    const RecordedEvents e = handler_.Snapshot();
    for (const auto& s : e.audioStats) EXPECT_EQ(s.audioLossRate, 0);
    for (const auto& s : e.videoStats) EXPECT_EQ(s.packetLossRate, 0);
    ASSERT_FALSE(e.rtcStats.empty());
    const RtcStats& last = e.rtcStats.back();
    EXPECT_GE(last.cpuTotalUsage, 0.0);
    EXPECT_LE(last.cpuTotalUsage, 100.0);
    EXPECT_GT(last.cpuAppUsage, 0.0);
    // The count includes this engine: itself and one peer.
    EXPECT_EQ(last.userCount, 2u);
    EXPECT_GT(last.rxBytes, 0u);
    EXPECT_GT(last.txBytes, 0u);
    // One report with these rates is enough, because those from before the pictures flowed may be
    // lower.
    EXPECT_NE(std::find_if(e.localVideoStats.begin(), e.localVideoStats.end(),
                           [](const LocalVideoStats& s) {
                               return s.sentFrameRate > 5 && s.sentBitrate > 20;
                           }),
              e.localVideoStats.end());
    EXPECT_NE(std::find(e.quality.begin(), e.quality.end(), std::make_tuple(kPeerUid, 0, 1)),
              e.quality.end());

    // A bad network on the peer's side shows as loss here.
    ASSERT_TRUE(peer_->Send("loss=30"));
    // The peer is told to lose 30, but one report of 10 or more will do, since a single interval
    // can fall well short of the set rate.
    EXPECT_TRUE(handler_.WaitFor([](const RecordedEvents& e) {
        for (const auto& s : e.audioStats)
            if (s.uid == kPeerUid && s.audioLossRate >= 10) return true;
        return false;
    }));
    EXPECT_TRUE(handler_.WaitFor([](const RecordedEvents& e) {
        // The third value is the receiving side. It was 1 on the undisturbed network, and larger
        // numbers mean worse quality.
        for (const auto& q : e.quality)
            if (std::get<0>(q) == kPeerUid && std::get<2>(q) >= 4) return true;
        return false;
    }));
}

TEST_F(RtcChannel, VolumeIndicationsComeAtTheAskedInterval) {
    ASSERT_EQ(testsupport::SetObject(engine_.get(), "che.audio.volume_indication",
                                     "{\"interval\":400,\"smooth\":3,\"vad\":0}"),
              0);
    // Indications from here on have the indexes start, start + 1 and so on. The first may still
    // follow the old 200 ms interval and is left out of the measurement.
    size_t start = handler_.Snapshot().indications.size();
    ASSERT_TRUE(handler_.WaitFor(
        [start](const RecordedEvents& e) { return e.indications.size() >= start + 12; }));
    const auto times = handler_.Snapshot().indications;
    // From the second one on the new interval holds: ten intervals take at least 10 x 400 ms.
    const auto span = times[start + 11] - times[start + 1];
    // Ten intervals of 400 ms make 4000 ms, with 100 ms allowed for jitter. At the old interval
    // the span would be about 2000 ms and fail; the wide upper limit leaves room for a busy
    // machine.
    EXPECT_GE(span, std::chrono::milliseconds(3900));
    EXPECT_LT(span, std::chrono::milliseconds(12000));

    ASSERT_EQ(testsupport::SetObject(engine_.get(), "che.audio.volume_indication",
                                     "{\"interval\":0,\"smooth\":3,\"vad\":0}"),
              0);
    // Off: none come any more while the statistics, every 2 s, go on twice.
    const auto before = handler_.Snapshot();
    ASSERT_TRUE(handler_.WaitFor(
        [&](const RecordedEvents& e) { return e.rtcStats.size() >= before.rtcStats.size() + 2; }));
    // One indication may already have been on its way when the call returned. Two further
    // statistics events lie at least 2 s apart, time for about five indications at 400 ms, so a
    // timer still running would exceed this.
    EXPECT_LE(handler_.Snapshot().indications.size(), before.indications.size() + 1);
}

TEST_F(RtcChannel, ALostChannelFolderIsAConnectionLostUntilItIsBack) {
    // The test's name is the channel's name and contains only letters, so it appears unchanged as
    // the folder's name.
    const std::string folder = env_.runtimeDir() + "/ketu/rtc/" + channel_;
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    // This takes both participants' entries away while both processes and their streams go on.
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(handler_.WaitFor([](const RecordedEvents& e) { return e.connectionLost == 1; }));
    // create_directory returns true only if it made the folder, so this also shows that nobody
    // else has put it back yet.
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    // Gives the folder mode 0700, the same as ChannelDirectory uses, whatever the umask made of
    // it.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    EXPECT_TRUE(handler_.WaitFor([](const RecordedEvents& e) { return e.rejoined == 1; }));
    // Both have written their entries again; the peer was never taken for gone.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return std::filesystem::exists(folder + "/100") && std::filesystem::exists(folder + "/200");
    }));
    // The copy is taken after both entries are back, so it covers the whole outage: one loss, and
    // no offline event for the peer although its entry had vanished.
    const RecordedEvents e = handler_.Snapshot();
    EXPECT_TRUE(e.offline.empty());
    EXPECT_EQ(e.connectionLost, 1);
    EXPECT_TRUE(HeardPeerAbove(100));
}

TEST_F(RtcChannel, TheCallGoesOnWhenTheStreamsAreRebuilt) {
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return TapShowsTestPicture(engine_.get(), kPeerUid, 15); }));
    // Video off and on builds this side's streams anew, on new ports.
    ASSERT_EQ(engine_->disableVideo(), 0);
    rtct::VideoTap tap;
    // With video disabled the engine's own picture is gone too, which shows that the old streams
    // were really taken down.
    EXPECT_FALSE(rtct::videoTap(engine_.get(), 0, 0, 0, &tap));
    ASSERT_EQ(engine_->enableVideo(), 0);
    EXPECT_TRUE(
        testsupport::WaitUntil([&] { return TapShowsTestPicture(engine_.get(), kPeerUid, 30); }));
    EXPECT_TRUE(HeardPeerAbove(100));
    // The peer sees the rebuilt stream again.
    std::string line;
    // Every round sends a new probe and reads an answer, because one taken too early would show
    // few or no frames of the rebuilt stream. The last answer is printed if the frames never
    // exceed 15.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            return peer_->Send("probe=100") && peer_->WaitLine("probe uid=100", &line) &&
                   FieldOf(line, "frames") > 15;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(200)))
        << line;
}

TEST(RtcChannelStreams, TheLowStreamIsShownWhenAskedFor) {
    testsupport::RuntimeEnvironment env;
    RecordingHandler handler;
    EnginePtr engine(testsupport::StartEngine(handler));
    ASSERT_TRUE(engine);
    // The fixture is not used here because its peer is started without the option for two streams.
    ASSERT_EQ(engine->joinChannel(nullptr, "streams", nullptr, kOwnUid), 0);
    PeerProcess peer("streams", kPeerUid, {"--dual-stream"});
    ASSERT_TRUE(peer.started());
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return TapShowsTestPicture(engine.get(), kPeerUid, 15, 280); }));
    // Stream 1 is the low one, 160 wide, and stream 0 the full one, 280 wide. The order tries the
    // switch in both directions and ends on the low stream, which the statistics check after the
    // loop expects.
    const struct {
        int stream;
        int width;
    } steps[] = {{1, 160}, {0, 280}, {1, 160}};
    for (const auto& step : steps) {
        const std::string n = std::to_string(step.stream);
        ASSERT_EQ(testsupport::SetParameters(
                      engine.get(),
                      "{\"rtc.video.set_remote_video_stream\":{\"uid\":200,\"stream\":" + n +
                          "}, \"che.video.setstream\":{\"uid\":200,\"stream\":" + n + "}}"),
                  0);
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            return TapShowsTestPicture(engine.get(), kPeerUid, 10, step.width);
        })) << step.stream;
    }
    // Only the newest report is examined. That works because the second peer starts later, so no
    // other participant's video can be in it.
    EXPECT_TRUE(handler.WaitFor([](const RecordedEvents& e) {
        return !e.videoStats.empty() && e.videoStats.back().width == 160 &&
               e.videoStats.back().receivedBitrate > 10;
    }));
    // A participant without a low stream is shown in its only one.
    PeerProcess single("streams", 300);
    ASSERT_TRUE(single.started());
    // The request is made without waiting for this engine to report uid 300 as joined, and must be
    // accepted all the same.
    ASSERT_EQ(testsupport::SetObject(engine.get(), "rtc.video.set_remote_video_stream",
                                     "{\"uid\":300,\"stream\":1}"),
              0);
    EXPECT_TRUE(
        testsupport::WaitUntil([&] { return TapShowsTestPicture(engine.get(), 300, 15, 280); }));
    // Only 0 and 1 name a stream.
    EXPECT_NE(testsupport::SetObject(engine.get(), "rtc.video.set_remote_video_stream",
                                     "{\"uid\":300,\"stream\":2}"),
              0);
}

// The peer's published level as this engine measures it, in dB.
bool PeerLevel(IRtcEngine* engine, const std::function<bool(double)>& holds) {
    // Polls because a command to the peer takes a while to show in the level measured here. The
    // condition sees only levels that audioLevel has delivered.
    return testsupport::WaitUntil([&] {
        double level = 0;
        return rtct::audioLevel(engine, kPeerUid, &level) && holds(level);
    });
}

TEST_F(RtcChannel, PlayoutAndEffectsChangeThePublishedAudio) {
    // The test microphone alone is near -11 dB; with a square wave at 0.7 of full scale mixed in
    // the sum is near -2.5 dB.
    testsupport::TempDir dir;
    const std::string loud = dir.file("loud.wav");
    const std::string blip = dir.file("blip.wav");
    // 30 seconds outlast the waits that need the sound to be playing, while the half second of the
    // other file lets a step see it end.
    ASSERT_TRUE(testsupport::WriteSquareWav(loud, 48000, 30, 0.7, 1000));
    ASSERT_TRUE(testsupport::WriteSquareWav(blip, 48000, 0.5, 0.7, 1000));
    // The ranges do not overlap: a level between -8 and -5 fits neither. The mixed level follows
    // from adding powers: -11 dB is about 0.08 and the square wave 0.7 x 0.7 = 0.49, together 0.57
    // or about -2.5 dB.
    auto plain = [](double db) { return db > -14 && db < -8; };
    auto mixed = [](double db) { return db > -5; };
    ASSERT_TRUE(PeerLevel(engine_.get(), plain));

    // Every step expects the opposite of the one before, so a level left over from the previous
    // step cannot satisfy it. New steps must keep this alternation. The last one sends a probe
    // only because each step needs a command; what counts is that the level falls by itself.
    const struct {
        std::string command;
        std::function<bool(double)> then;
    } steps[] = {
        {"playout=" + loud, mixed},
        {"pause-playout", plain},
        {"resume-playout", mixed},
        {"stop-playout", plain},
        {"effect=3," + loud + ",-1,1", mixed},
        {"stop-effect=3", plain},
        {"effect=4," + loud + ",0,1", mixed},
        {"stop-effects", plain},
        // Half a second once: it ends by itself.
        {"playout=" + blip, mixed},
        {"probe=100", plain},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(peer_->Send(step.command));
        EXPECT_TRUE(PeerLevel(engine_.get(), step.then)) << step.command;
    }
    std::string line;
    // Heard at the peer only: what it publishes stays the microphone.
    ASSERT_TRUE(peer_->Send("playout=" + loud + ",loopback"));
    // The last field is 0 here and 1 in the steps above, where the effect was to be heard in the
    // published sound.
    ASSERT_TRUE(peer_->Send("effect=5," + loud + ",-1,0"));
    ASSERT_TRUE(peer_->Send("probe=100"));
    ASSERT_TRUE(peer_->WaitLine("probe uid=100", &line));
    // One more statistics event gives a wrongly published sound time to show in the level.
    // PeerLevel would not do here: it could succeed at once on a reading from before the sound
    // began, so the level is read a single time afterwards.
    const auto before = handler_.Snapshot().rtcStats.size();
    ASSERT_TRUE(
        handler_.WaitFor([&](const RecordedEvents& e) { return e.rtcStats.size() >= before + 1; }));
    double level = 0;
    ASSERT_TRUE(rtct::audioLevel(engine_.get(), kPeerUid, &level));
    EXPECT_TRUE(plain(level)) << level;
}

}  // namespace
