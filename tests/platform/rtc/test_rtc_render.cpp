// Video drawn into native windows of an X server (Xvfb), and stopped by a null window.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "RtcTestUtil.h"
#include "rtc/IRtcEngine.h"
#include "rtc/RtcTesting.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/Wait.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace agora::rtc;
namespace rtct = agora::rtc::testing;
using testsupport::RecordedEvents;
using testsupport::RecordingHandler;

namespace {

constexpr uid_t kPeerUid = 200;

struct Rgb {
    unsigned r, g, b;
};

// One X server for the test program, and a connection of the test's own.
class XServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start(
            {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}));
        std::string number;
        ASSERT_TRUE(server_.ReadLine(number, std::chrono::seconds(30)));
        display_ = std::make_unique<testsupport::ScopedEnv>("DISPLAY", ":" + number);
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
    }

    enum class Background { Black, Unset };
    // A mapped top-level window; with Background::Unset it has none, as toolkits make theirs.
    Window NewWindow(int x, int width = 280, int height = 210,
                     Background background = Background::Black) {
        const int screen = DefaultScreen(x_);
        XSetWindowAttributes attributes;
        unsigned long mask = CWBackPixel;
        attributes.background_pixel = BlackPixel(x_, screen);
        if (background == Background::Unset) {
            attributes.background_pixmap = 0L;  // None
            mask = CWBackPixmap;
        }
        const Window w =
            XCreateWindow(x_, RootWindow(x_, screen), x, 0, width, height, 0, CopyFromParent,
                          InputOutput, CopyFromParent, mask, &attributes);
        XMapWindow(x_, w);
        XSync(x_, False);
        return w;
    }

    // The engine's local preview drawn into w.
    static bool PreviewIn(IRtcEngine* engine, Window w) {
        VideoCanvas canvas;
        canvas.view = reinterpret_cast<view_t>(w);
        return engine->setupLocalVideo(canvas) == 0 && engine->startPreview() == 0;
    }

    Rgb Pixel(Window w, int x, int y) {
        XImage* image = XGetImage(x_, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return {0, 0, 0};
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {unsigned((p >> 16) & 0xff), unsigned((p >> 8) & 0xff), unsigned(p & 0xff)};
    }

    // The test picture's white and yellow bars, its top left corner at (left, top) of the
    // window (the sink centres it unscaled).
    bool ShowsTestPicture(Window w, int left = 0, int top = 0) {
        const Rgb white = Pixel(w, left + 10, top + 10), yellow = Pixel(w, left + 50, top + 10);
        return white.r > 180 && white.g > 180 && white.b > 180 && yellow.r > 150 &&
               yellow.g > 150 && yellow.b < 90;
    }

    bool IsBlack(Window w) {
        const Rgb p = Pixel(w, 10, 10);
        return p.r + p.g + p.b == 0;
    }

    // Blanks the window, lets the video run on for a while (counted in pictures of the tap),
    // and tells whether the window stayed blank.
    bool StaysBlank(IRtcEngine* engine, uid_t tapUid, Window w) {
        XClearWindow(x_, w);
        XSync(x_, False);
        rtct::VideoTap tap;
        if (!rtct::videoTap(engine, tapUid, 0, 0, &tap)) return false;
        const uint64_t start = tap.frames;
        if (!testsupport::WaitUntil([&] {
                return rtct::videoTap(engine, tapUid, 0, 0, &tap) && tap.frames >= start + 20;
            }))
            return false;
        return IsBlack(w);
    }

    testsupport::ChildProcess server_;
    std::unique_ptr<testsupport::ScopedEnv> display_;
    Display* x_ = nullptr;
};

struct EngineDeleter {
    void operator()(IRtcEngine* e) const {
        if (e) e->release(true);
    }
};

TEST_F(XServer, LocalPreviewIsDrawnIntoTheWindowUntilTheWindowIsTakenAway) {
    RecordingHandler handler;
    std::unique_ptr<IRtcEngine, EngineDeleter> engine(testsupport::StartEngine(handler));
    ASSERT_TRUE(engine);
    const Window w = NewWindow(0);
    EXPECT_TRUE(IsBlack(w));
    ASSERT_TRUE(PreviewIn(engine.get(), w));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ShowsTestPicture(w); }));

    // Local rendering off by parameter, then on again.
    ASSERT_EQ(testsupport::SetParameters(engine.get(), "{\"che.video.local.render\":false}"), 0);
    EXPECT_TRUE(StaysBlank(engine.get(), 0, w));
    ASSERT_EQ(testsupport::SetParameters(engine.get(), "{\"che.video.local.render\":true}"), 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ShowsTestPicture(w); }));

    ASSERT_EQ(engine->setupLocalVideo(VideoCanvas()), 0);
    EXPECT_TRUE(StaysBlank(engine.get(), 0, w));
}

// Toolkits make their windows without a background, so the X server keeps whatever a closed
// pop-up left there; the sink only ever redraws the picture, never its letterbox.
TEST_F(XServer, WhatACoveringWindowLeftOnTheLetterboxIsClearedToBlack) {
    RecordingHandler handler;
    std::unique_ptr<IRtcEngine, EngineDeleter> engine(testsupport::StartEngine(handler));
    ASSERT_TRUE(engine);
    const int screen = DefaultScreen(x_);
    const Window w = NewWindow(0, 400, 150, Background::Unset);
    ASSERT_TRUE(PreviewIn(engine.get(), w));
    // The sink centres the 280-pixel picture unscaled, 60 pixels in from the left.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ShowsTestPicture(w, 60, 0); }));

    GC gc = XCreateGC(x_, w, 0, nullptr);
    XSetForeground(x_, gc, WhitePixel(x_, screen));
    XFillRectangle(x_, w, gc, 0, 0, 40, 40);
    XFreeGC(x_, gc);
    XSync(x_, False);
    ASSERT_EQ(255u, Pixel(w, 5, 5).g);
    XClearArea(x_, w, 0, 0, 40, 40, False);
    XSync(x_, False);
    const Rgb cleared = Pixel(w, 5, 5);
    EXPECT_EQ(0u, cleared.r + cleared.g + cleared.b);
}

// Toolkits lay their windows out after handing them over: the picture follows the new size.
TEST_F(XServer, APictureFollowsItsWindowWhenTheWindowIsResized) {
    RecordingHandler handler;
    std::unique_ptr<IRtcEngine, EngineDeleter> engine(testsupport::StartEngine(handler));
    ASSERT_TRUE(engine);
    const Window w = NewWindow(0, 100, 40);
    ASSERT_TRUE(PreviewIn(engine.get(), w));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !IsBlack(w); }));
    XResizeWindow(x_, w, 400, 300);
    XSync(x_, False);
    // Centred in 400 x 300.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ShowsTestPicture(w, 60, 45); }));
}

TEST_F(XServer, RemoteVideoIsDrawnIntoItsWindow) {
    testsupport::RuntimeEnvironment env;
    RecordingHandler handler;
    std::unique_ptr<IRtcEngine, EngineDeleter> engine(testsupport::StartEngine(handler));
    ASSERT_TRUE(engine);
    const Window w = NewWindow(300);
    VideoCanvas canvas;
    canvas.view = reinterpret_cast<view_t>(w);
    canvas.uid = kPeerUid;
    // Set up before the participant is there: drawn once it arrives.
    ASSERT_EQ(engine->setupRemoteVideo(canvas), 0);
    ASSERT_EQ(engine->joinChannel(nullptr, "render", nullptr, 100), 0);
    testsupport::PeerProcess peer("render", kPeerUid);
    ASSERT_TRUE(peer.started());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ShowsTestPicture(w); }));

    canvas.view = nullptr;
    ASSERT_EQ(engine->setupRemoteVideo(canvas), 0);
    EXPECT_TRUE(StaysBlank(engine.get(), kPeerUid, w));
    canvas.uid = 0;
    EXPECT_EQ(engine->setupRemoteVideo(canvas), ERR_INVALID_ARGUMENT);
}

}  // namespace

// The classroom's whole use of an engine, round after round in one process, with a participant
// publishing both its streams: each engine is released while the pictures of both windows flow,
// after leaving or straight away, from the thread that made it or another one. A streaming
// thread left running into a released engine shows as a use after free under ASan, or as a
// corrupted heap later in the rounds.
TEST_F(XServer, EnginesReleasedWhilePicturesFlowLeaveNoStreamingBehind) {
    testsupport::RuntimeEnvironment env;
    testsupport::PeerProcess peer("rooms", kPeerUid, {"--dual-stream"});
    ASSERT_TRUE(peer.started());
    const Window local = NewWindow(0), remote = NewWindow(300);
    const struct {
        bool leaveFirst;
        bool otherThread;
        bool waitForPictures;  // or released as soon as the participant is there
    } rounds[] = {{true, false, true},  {false, false, true},  {true, true, true},
                  {false, true, true},  {false, false, false}, {false, true, false},
                  {true, false, false}, {false, false, true}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(::testing::Message()
                     << "leave first " << round.leaveFirst << ", other thread " << round.otherThread
                     << ", pictures " << round.waitForPictures);
        RecordingHandler handler;
        IRtcEngine* engine = createRtcEngine();
        ASSERT_NE(engine, nullptr);
        RtcEngineContext context;
        context.eventHandler = &handler;
        ASSERT_EQ(engine->initialize(context), 0);
        EXPECT_EQ(engine->setChannelProfile(1), 0);
        EXPECT_EQ(engine->setClientRole(1), 0);
        EXPECT_EQ(engine->enableAudio(), 0);
        EXPECT_EQ(engine->enableVideo(), 0);
        EXPECT_EQ(testsupport::SetObject(engine, "che.audio.volume_indication",
                                         "{\"interval\":200,\"smooth\":3,\"vad\":0}"),
                  0);
        EXPECT_EQ(
            testsupport::SetParameters(
                engine, "{\"rtc.dual_stream_mode\":true,\"che.video.enableLowBitRateStream\":1}"),
            0);
        void* v = nullptr;
        ASSERT_EQ(engine->queryInterface(AGORA_IID_VIDEO_DEVICE_MANAGER, &v), 0);
        auto* videoDevices = static_cast<IVideoDeviceManager*>(v);
        EXPECT_EQ(engine->enableVideo(), 0);
        IDeviceCollection* cameras = videoDevices->enumerateVideoDevices();
        ASSERT_NE(cameras, nullptr);
        EXPECT_GT(cameras->getCount(), 0);
        cameras->release();
        videoDevices->release();
        VideoEncoderConfiguration config;
        config.dimensions = {280, 210};
        config.frameRate = 15;
        config.bitrate = 190;
        EXPECT_EQ(engine->setVideoEncoderConfiguration(config), 0);
        EXPECT_EQ(testsupport::SetParameters(
                      engine,
                      "{\"che.video.lowBitRateStreamParameter\":{\"width\":160,\"height\":"
                      "120,\"frameRate\":15,\"bitRate\":65}}"),
                  0);
        ASSERT_TRUE(PreviewIn(engine, local));
        ASSERT_EQ(engine->joinChannel(nullptr, "rooms", nullptr, 100), 0);
        ASSERT_TRUE(handler.WaitFor([](const RecordedEvents& e) {
            return std::find(e.joined.begin(), e.joined.end(), kPeerUid) != e.joined.end();
        }));
        VideoCanvas canvas;
        canvas.view = reinterpret_cast<view_t>(remote);
        canvas.uid = kPeerUid;
        ASSERT_EQ(engine->setupRemoteVideo(canvas), 0);
        rtct::VideoTap tap;
        if (round.waitForPictures) {
            EXPECT_TRUE(testsupport::WaitUntil(
                [&] { return rtct::videoTap(engine, kPeerUid, 0, 0, &tap) && tap.frames >= 3; }));
        }
        if (round.leaveFirst) {
            canvas.view = nullptr;
            canvas.uid = 0;
            EXPECT_EQ(engine->setupLocalVideo(canvas), 0);
            EXPECT_EQ(engine->stopPreview(), 0);
            EXPECT_EQ(engine->leaveChannel(), 0);
        }
        if (round.otherThread)
            std::thread([engine] { engine->release(true); }).join();
        else
            engine->release(true);
    }
}
