// The live kit against the real media engine: the parameter texts of every operation in order,
// the capture-error timer, devices, and the callbacks of a second participant in its own
// process reaching the kit's receiver on the GUI thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "LiveKitTestUtil.h"
#include "RtcTestUtil.h"
#include "WavFile.h"
#include "liveroom/CAgoraCameraModel.h"
#include "liveroom/ZRAgoraEventHandler.h"
#include "liveroom/ZRAgoraLiveKit.h"
#include "liveroom/ZRLiveKitQosHelper.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRNativeRoomToolHelper.h"
#include "rtc/RtcTesting.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/OutputCapture.h"
#include "testsupport/TempDir.h"
#include "widgets/PWNetStatusWidget.h"

namespace {

using namespace agora::rtc;
using agora::rtc::testing::ParameterCall;
using testsupport::EventReceiver;
using testsupport::LiveKitProcess;
using testsupport::ReceivedEvent;
namespace rtct = agora::rtc::testing;

constexpr uint32_t kOwnUid = 4711;
constexpr uint32_t kPeerUid = 900;

// Puts each call on a line of its own, so that one string comparison checks content, number and
// order, and a failure prints readable text. A setInt of "3" under che.audio.game_stop_effect
// becomes "setInt [che.audio.game_stop_effect] 3".
std::string Describe(const std::vector<ParameterCall>& calls) {
    std::string text;
    for (const auto& c : calls) text += c.method + " [" + c.key + "] " + c.value + "\n";
    return text;
}

// A kit after Init, with the parameter record emptied.
class LiveKitTest : public ::testing::Test {
protected:
    // The process object comes first because the kit's timer and queued events need the
    // application. The record is emptied after Init, so a test sees just the calls it causes
    // itself.
    void SetUp() override {
        LiveKitProcess::Get();
        kit = std::make_unique<ZRAgoraLiveKit>(kOwnUid, channel);
        kit->Init("", "");
        rtct::clearParameterCalls();
    }
    // The operation test calls this between its rows as well, so it has to leave the fixture ready
    // for another SetUp.
    void TearDown() override { kit.reset(); }

    // Declared before the kit and therefore destroyed after it.
    testsupport::RuntimeEnvironment env;  // the engine's channel folders
    // The process id keeps two runs of this program on one machine out of each other's channel.
    std::string channel = "livekit-" + std::to_string(getpid());
    std::unique_ptr<ZRAgoraLiveKit> kit;
};

TEST(LiveKitInit, SendsTheChannelSettingsInOrder) {
    LiveKitProcess::Get();
    testsupport::RuntimeEnvironment env;
    // Emptied before the kit is built, unlike in the fixture, so that calls made by the
    // constructor and by Init are both in the record compared below.
    rtct::clearParameterCalls();
    ZRAgoraLiveKit kit(kOwnUid, "init-room");
    kit.Init("", "");
    const std::vector<ParameterCall> expected{
        {"setParameters", "",
         "{\"rtc.video.web_h264_interop_enable\":true,\"che.video.web_h264_interop_enable\":"
         "true}"},
        {"setObject", "che.audio.volume_indication", "{\"interval\":200,\"smooth\":3,\"vad\":0}"},
        {"setParameters", "",
         "{\"rtc.video.prefer_frame_rate\":true,\"che.video.prefer_frame_rate\":true}"},
        {"setParameters", "",
         "{\"rtc.dual_stream_mode\":true,\"che.video.enableLowBitRateStream\":1}"},
    };
    EXPECT_EQ(Describe(rtct::parameterCalls()), Describe(expected));
    EXPECT_FALSE(kit.GetSdkVersion().empty());
    EXPECT_EQ(kit.GetSdkVersion(), getRtcSdkVersion(nullptr));
}

TEST(LiveKitInit, AnEmptyAppIdTakesTheDefault) {
    // A given id wins, then the one in the settings, then the built-in one. The file is rewritten
    // for each row, so an id remembered from the first row would fail the third. The last row
    // shows that a given id is used as it stands, whatever its form.
    LiveKitProcess& process = LiveKitProcess::Get();
    struct Case {
        const char* settings;
        const char* given;
        const char* used;
    } cases[] = {
        {"", "", "3d71c0b8e2964f5a9b07d13c8e6f2a45"},
        {"", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
        {"liveroom.default_app_id=feedfacefeedfacefeedfacefeedface\n", "",
         "feedfacefeedfacefeedfacefeedface"},
        {"liveroom.default_app_id=feedfacefeedfacefeedfacefeedface\n", "given", "given"},
    };
    for (const auto& c : cases) {
        process.WriteSettings(c.settings);
        EXPECT_EQ(ZRAgoraLiveKit::EffectiveAppId(c.given), c.used) << c.settings << c.given;
    }
    // The settings file is shared by the whole program, so the last row's id must not stay behind
    // for later tests.
    process.WriteSettings("");
}

// One row: what the kit is asked, and the parameter calls that must come of it, in order.
struct OperationCase {
    const char* name;
    std::function<void(ZRAgoraLiveKit&, const std::string& audioFile)> run;
    // A function rather than a fixed list, because the converted path is known only once the test
    // has written its sound file.
    std::function<std::vector<ParameterCall>(const std::string& convertedAudioFile)> expected;
};

const char kMuteAudio[] = "{\"rtc.audio.mute_me\":true,\"che.audio.mute_me\":true}";
const char kUnmuteAudio[] = "{\"rtc.audio.mute_me\":false,\"che.audio.mute_me\":false}";
// The two keys run in opposite directions: muting sets mute_me to true and local.send to false.
const char kMuteVideo[] = "{\"rtc.video.mute_me\":true,\"che.video.local.send\":false}";
const char kUnmuteVideo[] = "{\"rtc.video.mute_me\":false,\"che.video.local.send\":true}";
const char kCaptureOff[] =
    "{\"rtc.video.capture\":false,\"che.video.local.capture\":false,\"che.video.local.render\":"
    "false,\"che.video.local.send\":false}";
const char kCaptureOn[] =
    "{\"rtc.video.capture\":true,\"che.video.local.capture\":true,\"che.video.local.render\":"
    "true,\"che.video.local.send\":true}";
// Names no existing file, so the path cannot be converted and has to come back as it was given.
const char kMissingFile[] = "/no/such/folder/bgm.mp3";

// The rows rely on starting from a new kit with capture on. Muting video switches capture off
// first and unmuting switches it on first, but a capture text is sent only when that state
// changes.
std::vector<OperationCase> OperationCases() {
    using V = std::vector<ParameterCall>;
    return {
        {"mute both twice: capture off once, both mute texts twice",
         [](ZRAgoraLiveKit& k, const std::string&) {
             // The expected result is -1 although the texts are sent, so a caller cannot read
             // success or failure from it.
             EXPECT_EQ(k.MuteLocalStream(1, true), -1);
             EXPECT_EQ(k.MuteLocalStream(1, true), -1);
         },
         [](const std::string&) {
             // Five calls, not six: the first mute turns capture off, and the second finds it off
             // and sends just the two mute texts.
             return V{{"setParameters", "", kMuteAudio},
                      {"setParameters", "", kCaptureOff},
                      {"setParameters", "", kMuteVideo},
                      {"setParameters", "", kMuteAudio},
                      {"setParameters", "", kMuteVideo}};
         }},
        {"audio only",
         [](ZRAgoraLiveKit& k, const std::string&) {
             // Type 2 touches audio alone, so neither a video text nor a capture text may appear
             // in the record.
             k.MuteLocalStream(2, true);
             k.MuteLocalStream(2, false);
         },
         [](const std::string&) {
             return V{{"setParameters", "", kMuteAudio}, {"setParameters", "", kUnmuteAudio}};
         }},
        {"video by any other type, capture back on at unmute",
         [](ZRAgoraLiveKit& k, const std::string&) {
             k.MuteLocalStream(3, false);  // capture is on already
             // Types 0 and 7 must act as type 3 does. This call turns capture off and the next one
             // turns it back on, each ahead of its mute or unmute text.
             k.MuteLocalStream(0, true);
             k.MuteLocalStream(7, false);
         },
         [](const std::string&) {
             return V{{"setParameters", "", kUnmuteVideo},
                      {"setParameters", "", kCaptureOff},
                      {"setParameters", "", kMuteVideo},
                      {"setParameters", "", kCaptureOn},
                      {"setParameters", "", kUnmuteVideo}};
         }},
        {"remote streams",
         [](ZRAgoraLiveKit& k, const std::string&) {
             // Type 1 covers both streams and sends audio before video; type 2 sends audio alone
             // and type 3 video alone.
             EXPECT_EQ(k.MuteRemoteStream(42, 1, true), -1);
             EXPECT_EQ(k.MuteRemoteStream(42, 2, false), -1);
             // The largest 32-bit uid: formatted as a signed number it would appear as -1 and the
             // row would fail.
             EXPECT_EQ(k.MuteRemoteStream(4294967295u, 3, true), -1);
         },
         [](const std::string&) {
             return V{{"setObject", "rtc.audio.mute_peer", "{\"uid\":42,\"mute\":true}"},
                      {"setObject", "rtc.video.mute_peer", "{\"uid\":42,\"mute\":true}"},
                      {"setObject", "rtc.audio.mute_peer", "{\"uid\":42,\"mute\":false}"},
                      {"setObject", "rtc.video.mute_peer", "{\"uid\":4294967295,\"mute\":true}"}};
         }},
        {"remote stream type: high is 0, low is 1",
         [](ZRAgoraLiveKit& k, const std::string&) {
             k.SetRemoteVideoStreamType(true, 42);
             k.SetRemoteVideoStreamType(false, 42);
         },
         [](const std::string&) {
             // The comparison is exact, so the blank after the comma between the two objects
             // belongs to the text that the kit must send.
             return V{{"setParameters", "",
                       "{\"rtc.video.set_remote_video_stream\":{\"uid\":42,\"stream\":0}, "
                       "\"che.video.setstream\":{\"uid\":42,\"stream\":0}}"},
                      {"setParameters", "",
                       "{\"rtc.video.set_remote_video_stream\":{\"uid\":42,\"stream\":1}, "
                       "\"che.video.setstream\":{\"uid\":42,\"stream\":1}}"}};
         }},
        {"playout of an empty path sends nothing",
         [](ZRAgoraLiveKit& k, const std::string&) { k.StartAudioPlayout("", true, 500); },
         [](const std::string&) { return V{}; }},
        {"playout of a file: converted path, then the position",
         [](ZRAgoraLiveKit& k, const std::string& file) { k.StartAudioPlayout(file, true, 1500); },
         [](const std::string& converted) {
             // The flag goes into loopback, while replace and cycle are fixed. The position is no
             // part of the start object; it follows as a call of its own, here 1500.
             return V{{"convertPath", "", converted},
                      {"setObject", "che.audio.start_file_as_playout",
                       "{\"filePath\":\"" + converted +
                           "\",\"loopback\":true,\"replace\":false,\"cycle\":1}"},
                      {"setInt", "che.audio.mixing.file.position", "1500"}};
         }},
        {"playout of a missing file: the position alone",
         [](ZRAgoraLiveKit& k, const std::string&) { k.StartAudioPlayout(kMissingFile, false, 7); },
         [](const std::string&) {
             // Without a converted file there is no start call, yet the position is still sent.
             // The conversion is recorded with the path as given.
             return V{{"convertPath", "", kMissingFile},
                      {"setInt", "che.audio.mixing.file.position", "7"}};
         }},
        {"pause, resume, stop",
         [](ZRAgoraLiveKit& k, const std::string&) {
             k.PauseAudioPlayout();
             k.ResumeAudioPlayout();
             k.StopAudioPlayout();
         },
         [](const std::string&) {
             return V{{"setBool", "che.audio.pause_file_as_playout", "true"},
                      {"setBool", "che.audio.pause_file_as_playout", "false"},
                      {"setBool", "che.audio.stop_file_as_playout", "true"}};
         }},
        {"effects: converted path, a missing one unchanged; stop one, stop all",
         [](ZRAgoraLiveKit& k, const std::string& file) {
             k.PlayEffect(3, file, 2, true);
             k.PlayEffect(4, kMissingFile, -1, false);
             k.StopEffect(3);
             k.StopAllEffects();
         },
         [](const std::string& converted) {
             // The flag becomes send2far as 1 or 0, and the loop count is passed through, -1
             // included. Unlike playout, an effect whose file is missing is still sent, with its
             // path unchanged. Pitch and pan are compared as text, so their six decimals matter.
             return V{{"convertPath", "", converted},
                      {"setObject", "che.audio.game_play_effect",
                       "{\"soundId\":3,\"filePath\":\"" + converted +
                           "\",\"loopCount\":2, \"pitch\":1.000000,\"pan\":0.000000,\"gain\":100, "
                           "\"send2far\":1, \"startPos\":0}"},
                      {"convertPath", "", kMissingFile},
                      {"setObject", "che.audio.game_play_effect",
                       std::string("{\"soundId\":4,\"filePath\":\"") + kMissingFile +
                           "\",\"loopCount\":-1, \"pitch\":1.000000,\"pan\":0.000000,\"gain\":100, "
                           "\"send2far\":0, \"startPos\":0}"},
                      {"setInt", "che.audio.game_stop_effect", "3"},
                      {"setBool", "che.audio.game_stop_all_effects", "true"}};
         }},
        {"preview: the low stream's preset",
         [](ZRAgoraLiveKit& k, const std::string&) { EXPECT_EQ(k.StartPreview(0, 0), 0); },
         [](const std::string&) {
             return V{{"setParameters", "",
                       "{\"che.video.lowBitRateStreamParameter\":{\"width\":160,\"height\":120,"
                       "\"frameRate\":15,\"bitRate\":65}}"}};
         }},
    };
}

TEST_F(LiveKitTest, EveryOperationSendsItsTextsInOrder) {
    testsupport::TempDir files;
    const std::string wav = files.file("bgm.wav");
    ASSERT_TRUE(testsupport::WriteSquareWav(wav, 48000, 0.5, 0.3, 440));
    // The record holds the resolved path, which differs from the one passed in when the temporary
    // folder is reached through a symbolic link.
    const std::string converted = std::filesystem::canonical(wav).string();
    for (const auto& c : OperationCases()) {
        SCOPED_TRACE(c.name);
        // Each row gets a new kit, since a capture state left by one row would change what the
        // next one sends. SetUp also empties the record, so the rows do not add up.
        TearDown();
        SetUp();
        c.run(*kit, wav);
        EXPECT_EQ(Describe(rtct::parameterCalls()), Describe(c.expected(converted)));
    }
}

TEST(LiveKitFormatters, CutALongTextAt511AndStillSendIt) {
    LiveKitProcess::Get();
    testsupport::RuntimeEnvironment env;
    IRtcEngine* engine = createRtcEngine();
    testsupport::RecordingHandler handler;
    RtcEngineContext context;
    context.eventHandler = &handler;
    ASSERT_EQ(engine->initialize(context), 0);
    // 600 characters lie well past the limit. The other text fills it exactly with 511, so that
    // whatever is formatted after it must be lost.
    const std::string longText(600, 'x');
    const std::string exact(511, 'y');
    rtct::clearParameterCalls();
    rtct::withParameters(engine, [&](IRtcEngineParameter* p) {
        // Neither is JSON: the engine refuses them, and says so.
        EXPECT_NE(SetParameters(p, "%s", longText.c_str()), 0);
        // The formatted text would be 512 characters long; the digit 5 is the last of them and
        // falls off, which leaves the 511 letters.
        EXPECT_NE(SetParameterObject(p, "k", "%s%d", exact.c_str(), 5), 0);
        return 0;
    });
    const auto calls = rtct::parameterCalls();
    // Calls the engine refuses are recorded too. The size is asserted because the next lines index
    // into the list.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].value, std::string(511, 'x'));
    EXPECT_EQ(calls[1].key, "k");
    EXPECT_EQ(calls[1].value, exact);
    // Without a parameter object both helpers return -7 rather than use the null pointer.
    EXPECT_EQ(SetParameters(nullptr, "{}"), -7);
    EXPECT_EQ(SetParameterObject(nullptr, "k", "{}"), -7);
    // The argument asks for a synchronous release, so that the engine has finished with the
    // handler, a local of this test, before it goes out of scope.
    engine->release(true);
}

TEST(LiveKitBase, EveryOperationKeepsItsDefaultAndTouchesNoEngine) {
    LiveKitProcess::Get();
    rtct::clearParameterCalls();
    ZRBaseLiveKit kit(5, "base-room");
    EXPECT_EQ(kit.GetUid(), 5u);
    EXPECT_EQ(kit.GetChannelName(), "base-room");
    kit.Init("app", "token");
    EXPECT_EQ(kit.GetSdkVersion(), "");
    // A braced list is evaluated from left to right, so Destroy really runs last.
    const int results[] = {kit.StartPreview(1, 0),
                           kit.JoinChannel(5),
                           kit.LeaveChannel(),
                           kit.SetupRemoteVideo(1, 6),
                           kit.EnableAudio(true),
                           kit.EnableVideo(true),
                           kit.MuteLocalStream(1, true),
                           kit.MuteRemoteStream(6, 1, true),
                           kit.Destroy()};
    for (int r : results) EXPECT_EQ(r, -1);
    // These return nothing to compare. That they do nothing to an engine shows in the parameter
    // record, which must still be empty at the end.
    kit.StartAudioPlayout("/tmp/x.mp3", true, 0);
    kit.PauseAudioPlayout();
    kit.ResumeAudioPlayout();
    kit.StopAudioPlayout();
    kit.PlayEffect(1, "/tmp/x.mp3", 1, true);
    kit.StopEffect(1);
    kit.StopAllEffects();
    kit.Reserved(1);
    kit.SetRemoteVideoStreamType(true, 6);
    EXPECT_TRUE(kit.GetDeviceList(0).empty());
    // The same device is accepted by the real kit in the device test below; the base class refuses
    // it.
    EXPECT_FALSE(kit.SetDevice({"test:camera", "Test camera", 0}));
    EXPECT_TRUE(rtct::parameterCalls().empty());
}

// --- The capture-error timer ---------------------------------------------------------------

QTimer* CaptureErrorTimer(ZRAgoraLiveKit& kit) {
    // Finds the timer by object name among the kit's children, so the name is part of what these
    // tests depend on. The result is null before the first preview and again once the timer has
    // been deleted.
    return kit.findChild<QTimer*>(QStringLiteral("captureErrorTimer"));
}

TEST_F(LiveKitTest, EachPreviewStartsAFreshCaptureErrorPeriod) {
    ASSERT_EQ(CaptureErrorTimer(*kit), nullptr);
    ASSERT_EQ(kit->StartPreview(0, 0), 0);
    // A QPointer becomes null when its object is deleted, which is how the test can tell a
    // replaced timer from one merely restarted. A plain pointer would dangle after the second
    // preview.
    QPointer<QTimer> first = CaptureErrorTimer(*kit);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isSingleShot());
    EXPECT_TRUE(first->isActive());
    // Milliseconds, so a camera has 50 seconds to deliver its first picture.
    EXPECT_EQ(first->interval(), 50000);
    ASSERT_EQ(kit->StartPreview(0, 0), 0);
    EXPECT_TRUE(first.isNull());  // replaced, not left running
    QTimer* second = CaptureErrorTimer(*kit);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isActive());
    // A new period of 50000 ms has just begun; the bound leaves 5 seconds for a slow machine.
    EXPECT_GT(second->remainingTime(), 45000);
}

TEST_F(LiveKitTest, TheFirstCameraPictureStopsTheTimer) {
    EventReceiver receiver(kit.get());
    ASSERT_EQ(kit->StartPreview(0, 0), 0);
    QPointer<QTimer> timer = CaptureErrorTimer(*kit);
    ASSERT_NE(timer, nullptr);
    // The picture gets the timer deleted, not just stopped, so a null pointer marks its arrival.
    // The event loop runs during the wait.
    EXPECT_TRUE(testsupport::WaitWithEvents([&] { return timer.isNull(); }));
    EXPECT_EQ(receiver.Count(ZRLiveKitEvent::kCameraCaptureError), 0);
}

TEST_F(LiveKitTest, ATimerThatRunsOutReportsACaptureError) {
    EventReceiver receiver(kit.get());
    ASSERT_EQ(kit->EnableVideo(false), 0);  // no camera, so no picture stops the timer
    // The result is not checked, because what matters here is that the timer is started even with
    // video disabled.
    kit->StartPreview(0, 0);
    QTimer* timer = CaptureErrorTimer(*kit);
    ASSERT_NE(timer, nullptr);
    // Restarts the kit's own timer with an interval of 1 ms. Its connections stay as they are, so
    // the kit's real timeout path runs without the 50-second wait.
    timer->start(1);  // the period run out at once
    ReceivedEvent event;
    ASSERT_TRUE(receiver.WaitFor(
        [](const ReceivedEvent& e) { return e.type == ZRLiveKitEvent::kCameraCaptureError; },
        &event));
    EXPECT_EQ(event.uid, 0u);
    EXPECT_TRUE(event.onGuiThread);
}

TEST_F(LiveKitTest, DestroyReleasesTheEngineOnceWithItsLogLines) {
    testsupport::OutputCapture err(testsupport::OutputCapture::Stream::Stderr);
    EXPECT_EQ(kit->Destroy(), 0);
    EXPECT_EQ(kit->Destroy(), 0);
    kit.reset();  // nothing left to release
    err.Restore();
    // The line break in the search text keeps the numbered lines out of this count. Both explicit
    // calls log their entry, while the destructor adds nothing because no engine is held any more.
    // The numbered lines come once, from the call that did the release.
    EXPECT_EQ(err.Count("ZRAgoraLiveKit::Destroy()\n"), 2) << err.Text();
    EXPECT_EQ(err.Count("ZRAgoraLiveKit::Destroy() 1"), 1);
    EXPECT_EQ(err.Count("ZRAgoraLiveKit::Destroy() 2"), 1);
}

TEST_F(LiveKitTest, DestructionReleasesAHeldEngineAsDestroyDoes) {
    testsupport::OutputCapture err(testsupport::OutputCapture::Stream::Stderr);
    kit.reset();
    err.Restore();
    // Here the engine is still held at destruction, so the destructor goes through the same
    // release and logs the entry line once.
    EXPECT_EQ(err.Count("ZRAgoraLiveKit::Destroy()\n"), 1) << err.Text();
    EXPECT_EQ(err.Count("ZRAgoraLiveKit::Destroy() 2"), 1);
}

// --- Devices -------------------------------------------------------------------------------

bool Holds(const std::vector<ZRDeviceInfo>& list, const std::string& id, const std::string& name,
           int type) {
    // The tests look for one entry instead of comparing whole lists, since the machine's real
    // devices may be listed next to the test ones.
    for (const auto& d : list)
        if (d.id == id && d.name == name && d.type == type) return true;
    return false;
}

TEST_F(LiveKitTest, ListsAndSelectsTheTestDevicesOfEachKind) {
    EXPECT_TRUE(Holds(kit->GetDeviceList(0), "test:camera", "Test camera", 0));
    EXPECT_TRUE(Holds(kit->GetDeviceList(1), "test:microphone", "Test microphone", 1));
    EXPECT_TRUE(Holds(kit->GetDeviceList(2), "test:speaker", "Test speaker", 2));
    // Kinds outside 0 to 2 give an empty list, not an error.
    EXPECT_TRUE(kit->GetDeviceList(3).empty());
    EXPECT_TRUE(kit->GetDeviceList(-1).empty());
    for (int type = 0; type < 3; ++type) {
        const auto list = kit->GetDeviceList(type);
        // The strict comparison asks for ascending ids without duplicates. Starting at 1 lets a
        // list with a single entry pass.
        for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].id, list[i].id);
    }
    EXPECT_TRUE(kit->SetDevice({"test:camera", "Test camera", 0}));
    EXPECT_TRUE(kit->SetDevice({"test:microphone", "Test microphone", 1}));
    EXPECT_TRUE(kit->SetDevice({"test:speaker", "Test speaker", 2}));
    // The id exists, but the type decides which kind of device is selected, and 3 is none of them.
    EXPECT_FALSE(kit->SetDevice({"test:camera", "Test camera", 3}));
}

TEST_F(LiveKitTest, AnUnknownCameraIsRefusedAndLogged) {
    testsupport::OutputCapture err(testsupport::OutputCapture::Stream::Stderr);
    EXPECT_FALSE(kit->SetDevice({"v4l2:/dev/no-such-camera", "", 0}));
    EXPECT_FALSE(kit->SetDevice({"alsa:no-such-microphone", "", 1}));
    EXPECT_FALSE(kit->SetDevice({"alsa:no-such-speaker", "", 2}));
    err.Restore();
    // The message says that switching the camera failed and names the id. It must appear once; the
    // refused microphone and speaker are checked by their return value alone.
    EXPECT_EQ(err.Count("切换摄像头失败, 摄像头ID: v4l2:/dev/no-such-camera"), 1) << err.Text();
}

TEST(CameraModel, VirtualCameras) {
    struct Case {
        const char* name;
        AgoraDeviceMap cameras;
        // An empty string here stands for the map's end iterator, meaning that no such camera was
        // found.
        const char* firstVirtual;  // id, "" for none
        const char* firstReal;
    } cases[] = {
        {"none", {}, "", ""},
        {"real only", {{"v4l2:/dev/video0", "USB Camera"}}, "", "v4l2:/dev/video0"},
        {"by name", {{"a", "ManyCam Virtual Webcam"}, {"b", "Integrated Camera"}}, "a", "b"},
        {"by id", {{"CyberLink-1", "Webcam"}, {"z", "HD Camera"}}, "CyberLink-1", "z"},
        {"all virtual",
         {{"1", "PerfectCam"}, {"2", "ManyCam"}, {"3", "CyberLink YouCam"}},
         "1",
         ""},
        {"case matters", {{"1", "manycam"}, {"2", "PERFECTCAM"}}, "", "1"},
        {"real first in id order",
         {{"c", "ManyCam"}, {"b", "Camera B"}, {"a", "Camera A"}},
         "c",
         "a"},
    };
    // A camera counts as virtual when a known product word occurs in its name or, as in "by id",
    // in its id. Case counts, so "manycam" is taken for a real camera. The map is ordered by id,
    // which is why "a" is the first real one in the last row although it was listed last.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The iterators point into the row's own map, so they are compared with that map's end and
        // must not outlive it.
        const auto v = CAgoraCameraModel::FirstVirtualCamera(c.cameras);
        const auto r = CAgoraCameraModel::FirstRealCamera(c.cameras);
        EXPECT_EQ(v == c.cameras.end() ? "" : v->first, c.firstVirtual);
        EXPECT_EQ(r == c.cameras.end() ? "" : r->first, c.firstReal);
    }
}

// The device check's preview on the engine itself: the preview runs while the test is on.
TEST(CameraModel, DeviceTestRunsThePreviewUntilEnded) {
    LiveKitProcess::Get();
    testsupport::RuntimeEnvironment env;
    testsupport::ScopedEnv noDisplay("DISPLAY", std::nullopt);  // nothing drawn, still previewed
    testsupport::RecordingHandler handler;
    IRtcEngine* engine = testsupport::StartEngine(handler);
    ASSERT_NE(engine, nullptr);
    {
        // The inner block destroys the model before the engine it was given is released.
        CAgoraCameraModel model;
        ASSERT_TRUE(model.Init(engine));
        EXPECT_TRUE(model.GetDeviceList().count("test:camera"));
        // A zero second argument is refused when starting and must leave the test off; ending
        // further down accepts it.
        EXPECT_FALSE(model.StartDeviceTest(true, 0));
        EXPECT_FALSE(model.IsDeviceTesting());
        ASSERT_TRUE(model.StartDeviceTest(true, 0x2a));
        EXPECT_TRUE(model.IsDeviceTesting());
        rtct::VideoTap tap;
        // Three frames rather than one show that the preview keeps running.
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] { return rtct::videoTap(engine, 0, 1, 1, &tap) && tap.frames >= 3; }));
        EXPECT_TRUE(handler.WaitFor([](const auto& e) { return e.cameraReady > 0; }));
        EXPECT_TRUE(model.StartDeviceTest(false, 0));
        EXPECT_FALSE(model.IsDeviceTesting());
    }
    engine->release(true);
}

// --- Callbacks of a real second participant ------------------------------------------------

TEST_F(LiveKitTest, AParticipantsEventsReachTheReceiverOnTheGuiThread) {
    EventReceiver receiver(kit.get());
    ASSERT_EQ(kit->JoinChannel(kOwnUid), 0);
    // Started only after the receiver is connected and the kit has asked to join, so the events of
    // its arrival have somewhere to go.
    testsupport::PeerProcess peer(channel, kPeerUid, {"--role", "teacher"});
    ASSERT_TRUE(peer.started());

    auto typeFor = [](int type, uint32_t uid) {
        // Captures by value, because the returned function outlives this call and its parameters.
        return [=](const ReceivedEvent& e) { return e.type == type && e.uid == uid; };
    };
    auto flagFor = [](int type, bool muted) {
        return [=](const ReceivedEvent& e) {
            auto it = e.muteFlags.find(kPeerUid);
            // The map must hold the peer and nobody else, so an event that also carried flags of
            // other users would not match.
            return e.type == type && e.muteFlags.size() == 1 && it != e.muteFlags.end() &&
                   it->second == muted;
        };
    };
    ASSERT_TRUE(receiver.WaitFor(typeFor(ZRLiveKitEvent::kUserJoined, kPeerUid)));
    // The peer's tone and the own test microphone, at the interval the kit asked for.
    EXPECT_TRUE(receiver.WaitFor([](const ReceivedEvent& e) {
        // Volumes are keyed by uid, and 0 stands for the local user. Both entries must be in one
        // and the same event, with the peer's above zero.
        auto peer = e.volumes.find(kPeerUid);
        return e.type == ZRLiveKitEvent::kVolumeIndication && peer != e.volumes.end() &&
               peer->second > 0 && e.volumes.count(0);
    }));
    ASSERT_TRUE(peer.Send("mute-audio"));
    EXPECT_TRUE(receiver.WaitFor(flagFor(ZRLiveKitEvent::kRemoteAudioMuted, true)));
    ASSERT_TRUE(peer.Send("mute-video"));
    EXPECT_TRUE(receiver.WaitFor(flagFor(ZRLiveKitEvent::kRemoteVideoMuted, true)));
    ASSERT_TRUE(peer.Send("unmute-video"));
    // Each wait searches from the first event again, so the flag's value is part of the match;
    // otherwise the earlier mute event would satisfy this wait.
    EXPECT_TRUE(receiver.WaitFor(flagFor(ZRLiveKitEvent::kRemoteVideoMuted, false)));
    ASSERT_TRUE(peer.Send("leave"));
    EXPECT_TRUE(receiver.WaitFor(typeFor(ZRLiveKitEvent::kUserOffline, kPeerUid)));

    // Looks at everything received, including events that no wait asked for.
    for (const auto& e : receiver.events()) {
        EXPECT_TRUE(e.onGuiThread) << e.type;
        EXPECT_TRUE(e.payload.isNull()) << e.type;
        if (e.type == ZRLiveKitEvent::kUserJoined || e.type == ZRLiveKitEvent::kUserOffline) {
            EXPECT_TRUE(e.volumes.empty() && e.muteFlags.empty());
        }
    }
    EXPECT_EQ(kit->LeaveChannel(), 0);
}

// The teacher's real streams in the quality report, and the join event, at a collector.
TEST_F(LiveKitTest, TheTeachersStatisticsReachTheCollector) {
    auto collector = testsupport::LocalHttpServer::Start();
    ASSERT_NE(collector, nullptr);
    // The first line of a key wins, so this address takes precedence over the loopback default
    // that WriteSettings appends after it.
    LiveKitProcess::Get().WriteSettings("qos.collector_url=" + collector->baseUrl() + "\n");
    ZRNativeRoomContext::Instance()->m_teacherUid = kPeerUid;
    // A kit made now, with the collector known and its own helpers.
    kit.reset();
    // The old kit is already gone at this point. Assignment alone would construct the new kit
    // while the old one still existed.
    kit = std::make_unique<ZRAgoraLiveKit>(kOwnUid, channel);
    kit->Init("", "");
    auto posts = [&](const std::string& needle) {
        int n = 0;
        // The comparisons bind more tightly than the addition, so a request adds 1 when both path
        // and text match and 0 otherwise.
        for (const auto& r : collector->Requests())
            n += r.path == "/api/v1/es/agora" && r.body.find(needle) != std::string::npos;
        return n;
    };
    ASSERT_EQ(kit->JoinChannel(kOwnUid), 0);
    // Asks for exactly one post, so this is not met while two join reports are there.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return posts("AGORA_JOIN_CHANNEL_SUCCESS") == 1; }));
    testsupport::PeerProcess peer(channel, kPeerUid, {"--role", "teacher"});
    ASSERT_TRUE(peer.started());
    auto helper = ZRAgoraEventHandler::Instance()->LiveKitQosHelper();
    ASSERT_NE(helper, nullptr);
    // Statistics come every 2 s; report until the teacher's audio and a video sample with a
    // decoded picture have come (the first video figures may precede the first picture).
    Json::Value trace, audio, video;
    EXPECT_TRUE(testsupport::WaitWithEvents(
        [&] {
            // Audio and video may come in different payloads. Both samples are therefore kept
            // across polls, while trace is overwritten and ends up as the last payload, whose
            // channel and version are checked below.
            trace = helper->TakeTracePayload();
            // The membership test matters: indexing a missing key yields null, which would wipe
            // out an audio sample kept from an earlier poll.
            if (trace.isMember("agora_audioState")) audio = trace["agora_audioState"][0];
            // A missing list reads as null and is iterated zero times. Samples of width 0 are
            // passed over, since they carry no decoded picture yet.
            for (const Json::Value& sample : trace["agora_videoState"])
                if (sample["w"].asInt() > 0) video = sample;
            return !audio.isNull() && !video.isNull();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(audio["uid"].asUInt(), kPeerUid) << audio;
    EXPECT_EQ(video["uid"].asUInt(), kPeerUid) << video;
    EXPECT_GT(video["h"].asInt(), 0) << video;
    EXPECT_EQ(trace["agora_channel_id"], channel);
    EXPECT_EQ(trace["agora_sdk_version"], getRtcSdkVersion(nullptr));
    // The teacher's uid and the settings belong to the whole process, so both are put back for the
    // tests that follow.
    ZRNativeRoomContext::Instance()->m_teacherUid = 0;
    LiveKitProcess::Get().WriteSettings("");
}

TEST_F(LiveKitTest, AnIndicationWithoutSpeakersStillReports) {
    EventReceiver receiver(kit.get());
    // A null array with a count of zero must still produce an event, with an empty volume map.
    kit->onAudioVolumeIndication(nullptr, 0, 0);
    const agora::rtc::AudioVolumeInfo speakers[] = {{0, 30}, {77, 255}, {12, 0}};
    // Of the three entries two are announced, so uid 12 must not turn up. The total of 140 does
    // not appear among the volumes either.
    kit->onAudioVolumeIndication(speakers, 2, 140);  // only the count given counts
    ASSERT_TRUE(testsupport::WaitWithEvents([&] { return receiver.events().size() == 2; }));
    EXPECT_EQ(receiver.events()[0].type, ZRLiveKitEvent::kVolumeIndication);
    EXPECT_TRUE(receiver.events()[0].volumes.empty());
    const std::map<uint32_t, int> expected{{0, 30}, {77, 255}};
    EXPECT_EQ(receiver.events()[1].volumes, expected);
}

// Statistics on an engine thread become the title bar's status values on the GUI thread.
TEST_F(LiveKitTest, StatisticsReachTheNetworkPopUp) {
    PWNetStatusWidget popup;
    // The pop-up is reached through a process-wide pointer, which must be cleared again before
    // this local object is destroyed.
    ZRNativeRoomToolHelper::Instance()->m_netStatus = &popup;
    std::vector<int> levels;
    QObject::connect(&popup, &PWNetStatusWidget::netStatusChanged,
                     [&](int level) { levels.push_back(level); });
    std::thread engineThread([&] {
        // The four transmit qualities should arrive as the levels 0, 5, 0 and -1, in this order.
        for (int tx : {0, 1, 6, 7}) kit->onNetworkQuality(kPeerUid, tx, 1);
        RtcStats stats;
        stats.cpuTotalUsage = 74.5;  // halves up
        kit->onRtcStats(stats);
        RemoteAudioStats audio;
        audio.uid = kPeerUid;
        audio.networkTransportDelay = 123;
        audio.audioLossRate = 7;
        kit->onRemoteAudioStats(audio);
    });
    engineThread.join();
    // A missing label gives a text that fails the comparison, instead of a null pointer being
    // followed.
    auto text = [&](const char* name) {
        QLabel* label = popup.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text().toStdString() : std::string("no label");
    };
    // The loss value comes from the last callback made. Qt delivers posted events of equal
    // priority in posting order, so the earlier values should be in place once it shows.
    EXPECT_TRUE(testsupport::WaitWithEvents([&] { return text("labelLoss") == "7%"; }));
    ZRNativeRoomToolHelper::Instance()->m_netStatus = nullptr;
    EXPECT_EQ(levels, (std::vector<int>{0, 5, 0, -1}));
    EXPECT_EQ(text("labelUsage"), "75%");
    EXPECT_EQ(text("labelDelay"), "123ms");
}

// Kits come and go (each replaces the helpers) while an engine thread feeds statistics: a helper
// in use stays alive, and the last reference going on that thread stops no timer there.
TEST(LiveKitHandler, HelpersOutliveTheCallbacksThatUseThem) {
    LiveKitProcess::Get();
    ZRNativeRoomContext::Instance()->m_teacherUid = kPeerUid;
    ZRAgoraEventHandler* handler = ZRAgoraEventHandler::Instance();
    testsupport::OutputCapture err(testsupport::OutputCapture::Stream::Stderr);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // Plays the part of the engine: it calls the shared handler directly, without pause, while the
    // main thread creates and destroys kits.
    std::thread engineThread([&] {
        RemoteAudioStats audio;
        audio.uid = kPeerUid;
        RemoteVideoStats video;
        video.uid = kPeerUid;
        while (!stop) {
            handler->onNetworkQuality(0, 1, 2);
            handler->onRemoteAudioStats(audio);
            handler->onRemoteVideoStats(video);
            handler->SetSdkVersion("v");
            ++rounds;
        }
    });
    for (int i = 0; i < 40; ++i) {
        // Read before the kit is built, so the wait below asks for a round finished since then and
        // the feeding thread keeps pace with the changing helpers.
        const int before = rounds;
        ZRAgoraLiveKit kit(kOwnUid + uint32_t(i), "churn");
        testsupport::WaitUntil([&] { return rounds > before; });
        QCoreApplication::processEvents();
    }
    stop = true;
    engineThread.join();
    // Without a running event loop, processEvents leaves deferred deletions pending. They are run
    // here while the capture is still on, so that a warning from one of them is counted too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    err.Restore();
    EXPECT_EQ(err.Count("Timers cannot be stopped from another thread"), 0) << err.Text();
    // Wider than the check before it: Qt begins many of its warnings about timers and connections
    // with this class name.
    EXPECT_EQ(err.Count("QObject::"), 0) << err.Text();
    // With the last kit gone, the handler must not hold on to a helper.
    EXPECT_EQ(handler->LiveKitQosHelper(), nullptr);
    ZRNativeRoomContext::Instance()->m_teacherUid = 0;
}

TEST(LiveKitCallbacks, NetworkLevelOfATransmitQuality) {
    // For positive values the rows fit 6 - tx: 2 gives 4, 6 gives 0 and 7 gives -1. Zero and
    // negative values give 0 instead of following that sum.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 5}, {2, 4}, {5, 1}, {6, 0}, {7, -1}, {-3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ZRAgoraLiveKit::NetStatusLevel(c.first), c.second) << "tx " << c.first;
}

}  // namespace
