// Page events the room sends, through a real page bridge into a real Chromium page (offscreen):
// every tenth volume indication, the camera error, the system quality and the video mode.
#include <gtest/gtest.h>

#include <QWindow>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "RoomFixture.h"
#include "bridge/CefJSBridge.h"
#include "bridge/ZRJSEvents.h"
#include "browser/ZRCefAppHelper.h"
#include "liveroom/PWVolumeIndicator.h"
#include "liveroom/ZRNRoomVideoFrameWidget.h"
#include "liveroom/ZRNRoomVideoUserInfoWidget.h"
#include "liveroom/ZRNRoomWindowNode.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRNativeRoomLayout.h"
#include "liveroom/ZRNativeRoomNode.h"
#include "liveroom/ZRUserManager.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/QuietBrowserDelegate.h"
#include "testsupport/SeenEvent.h"

namespace {

using roomtest::ClassroomJson;
using roomtest::RecordingFacade;
using roomtest::RoomFromJson;

bool WaitFor(const std::function<bool()>& condition) {
    return testsupport::WaitWithEvents(condition);
}

// The classroom web page's side: each bridge function reports its argument back.
const char kPage[] = R"(<!DOCTYPE html><html><head><script>
function seen(text) { cefQuery({request: 'seen:' + text}); }
function report(name) { return function (arg) { seen(name + ':' + JSON.stringify(arg)); }; }
window.bridge = {
  indicateAudio: report('indicateAudio'),
  error: report('error'),
  classroomSystemQuality: report('classroomSystemQuality'),
  clientToClassroom: report('clientToClassroom'),
  marker: report('marker')
};
window.addEventListener('load', function () {
  cefQuery({request: 'LISTEN_READY'});
  seen('ready');
});
</script></head><body>classroom</body></html>)";

// Ties one native window, one bridge and one recorder of page reports to a single browser. The
// object passes itself to the browser as its delegate, so it has to stay alive while callbacks can
// still arrive.
class PageHost : public testsupport::QuietBrowserDelegate {
public:
    PageHost()
        : bridge(std::make_shared<CefJSBridge>()),
          seen(std::make_shared<testsupport::SeenEvent>()) {
        window.setGeometry(0, 0, 800, 600);
        window.show();
        // The filter and the recorder are in place before Open creates the browser, because the
        // page sends its first queries as soon as it loads.
        ZRCefAppHelper::Instance()->RegisterFilter(bridge);
        bridge->RegisterEvent(seen);
    }
    ~PageHost() {
        // The id is still 0 if no browser was ever created, and then there is nothing to close.
        if (browserId.load() > 0) CefKit_CloseBrowser(browserId.load(), 1);
        ZRCefAppHelper::Instance()->UnregisterFilter(bridge);
    }
    bool Open(const std::string& url) {
        if (CefKit_CreateBrowser(window.winId(), 0, 0, 800, 600, url.c_str(), this) != 0)
            return false;
        // Each wait starts only if the one before succeeded: browser created, page script reported
        // 'ready', bridge holds a listen id. A timeout in any of them makes Open return false.
        return WaitFor([&] { return browserId.load() > 0; }) &&
               WaitFor([&] { return !seen->WithPrefix("ready").empty(); }) &&
               WaitFor([&] { return !bridge->GetListenId().empty(); });
    }
    // Everything the client sent before this has reached the page.
    bool Marker(const std::string& tag) {
        // The argument is pasted in as JavaScript source, so the tag must not contain quotes or
        // backslashes. The tag volumes goes out as 'volumes' and comes back through JSON.stringify
        // as marker:"volumes", which is the prefix awaited below.
        bridge->CallPageFunction("marker", "'" + tag + "'");
        return WaitFor([&] { return !seen->WithPrefix("marker:\"" + tag + "\"").empty(); });
    }

    void OnBrowserCreated(int id) override {
        // The bridge gets its id before browserId is published. Open waits on browserId, so in the
        // other order it could go on while the bridge still had no browser.
        bridge->SetBrowserId(id);
        browserId.store(id);
    }

    QWindow window;
    std::shared_ptr<CefJSBridge> bridge;
    std::shared_ptr<testsupport::SeenEvent> seen;
    std::atomic<int> browserId{0};
};

// Registered during static initialization, before the tests run. GoogleTest owns the environment
// and deletes it, so nothing here may.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(
    new roomtest::BrowserLibraryEnvironment("test_native_room_page_events"));

class PageEventsOut : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body but TearDown still runs, so room_ and host_ may be
    // null there; resetting a null pointer is harmless.
    void SetUp() override {
        server_ = testsupport::LocalHttpServer::Start();
        ASSERT_TRUE(server_);
        testsupport::Route route;
        route.body = kPage;
        route.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        server_->SetRoute("/classroom.html", route);
        host_ = std::make_unique<PageHost>();
        ASSERT_TRUE(host_->Open(server_->baseUrl() + "/classroom.html"));

        room_ = std::make_unique<roomtest::RoomOnPage<RecordingFacade>>();
        facade_ = room_->facade.get();
        ZRNativeRoomContext::Instance()->m_bridge = host_->bridge;
        facade_->OnEnterNativeRoom(RoomFromJson(ClassroomJson({1001, 1002})));
    }
    void TearDown() override {
        // The room goes before the page host whose bridge it uses. From here on facade_ dangles.
        room_.reset();
        host_.reset();
    }

    void Post(int type, std::map<uint32_t, int> volumes = {}, Json::Value payload = {}) {
        auto* event = new ZRLiveKitEvent;
        event->type = type;
        event->volumes = std::move(volumes);
        event->payload = std::move(payload);
        facade_->OnHandleLiveKitEvent(event);
    }
    // The uid must belong to a user in the room, here 1001 or 1002, since every step of the chain
    // is dereferenced.
    RenderArea* Bar(uint32_t uid) const {
        return facade_->FindNode(uid)
            ->GetWindowNode()
            ->GetFrame()
            ->GetUserInfoWidget()
            ->GetVolumeIndicator()
            ->GetBar();
    }

    std::unique_ptr<testsupport::LocalHttpServer> server_;
    std::unique_ptr<PageHost> host_;
    std::unique_ptr<roomtest::RoomOnPage<RecordingFacade>> room_;
    // Not owned: points into room_ and is valid from SetUp until room_ is reset.
    RecordingFacade* facade_ = nullptr;
};

// The process's first volume indications: the counter starts at 0 with the program.
TEST_F(PageEventsOut, EveryTenthVolumeIndicationReachesThePageAllReachTheTiles) {
    // Twelve rounds cover two sends, at i = 0 and i = 10, which gives the volumes 100 and 20, then
    // 110 and 30. The other test posts no volume events, so the order of the two tests does not
    // disturb the counter.
    for (int i = 0; i < 12; ++i) {
        // uid 0 is the own user.
        Post(ZRLiveKitEvent::kVolumeIndication, {{0, 100 + i}, {1002, 20 + i}});
        // The tile is updated in each round, also when the page gets nothing. Volume is scaled by
        // 255, so i = 5 gives 105 / 255 for the own user, 1001.
        EXPECT_DOUBLE_EQ((100 + i) / 255.0, Bar(1001)->GetLevel()) << i;
        EXPECT_DOUBLE_EQ((20 + i) / 255.0, Bar(1002)->GetLevel()) << i;
    }
    Post(ZRLiveKitEvent::kVolumeIndication, {});  // the 13th, and empty: nothing to send
    // Events that must not arrive can only be ruled out once a later call has come through, so the
    // marker precedes the comparison.
    ASSERT_TRUE(host_->Marker("volumes"));
    const std::vector<std::string> expected = {
        R"([{"uid":1001,"volume":100},{"uid":1002,"volume":20}])",
        R"([{"uid":1001,"volume":110},{"uid":1002,"volume":30}])"};
    EXPECT_EQ(expected, host_->seen->WithPrefix("indicateAudio:"));
}

TEST_F(PageEventsOut, CameraErrorSystemQualityAndVideoMode) {
    Post(ZRLiveKitEvent::kCameraCaptureError);
    Json::Value quality;
    quality["cpu"] = 37;
    // Number and string are mixed on purpose of the check below: cpu arrives as 37, memory still
    // as "2048".
    quality["memory"] = "2048";
    Post(ZRLiveKitEvent::kSystemQuality, {}, quality);
    facade_->SetVideoMode(1, true);  // silent: the page asked for it
    facade_->SetVideoMode(2, false);
    // Has no entry in the expected lists below, so an extra report under one of those three
    // prefixes would fail the test.
    Post(ZRLiveKitEvent::kRemoteAudioMuted);
    ASSERT_TRUE(host_->Marker("events"));
    EXPECT_EQ(std::vector<std::string>{R"({"code":-1,"msg":"","type":"camera"})"},
              host_->seen->WithPrefix("error:"));
    // The four flags absent from the payload arrive as 0. The text is compared exactly, so key
    // order counts too.
    EXPECT_EQ(std::vector<std::string>{R"({"cpu":37,"isLowVideo":0,"isOldDevice":0,)"
                                       R"("isWIFI":0,"isWLAN":0,"memory":"2048"})"},
              host_->seen->WithPrefix("classroomSystemQuality:"));
    // A single entry, for mode 2, shows that the silent switch to mode 1 sent nothing.
    EXPECT_EQ(std::vector<std::string>{R"({"type":"videoType","data":{"videoType":2}})"},
              host_->seen->WithPrefix("clientToClassroom:"));
}

}  // namespace
