// What the room tests share: a live kit that records every operation it is asked for, a facade
// that brings it, a classroom page on the current platform, and page events built from JSON.
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "bridge/ZRJSBridgeBaseEvent.h"
#include "liveroom/ZRBaseLiveKit.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRNativeRoomFacade.h"
#include "liveroom/ZRNativeRoomLayout.h"
#include "liveroom/ZRNativeRoomToolHelper.h"
#include "liveroom/ZRRoomInfo.h"
#include "liveroom/ZRUserManager.h"
#include "testsupport/BrowserTestEnvironment.h"

namespace roomtest {

// The operations in order, as text: "MuteRemoteStream(1002,1,1)"; a native view is "v", none "0".
class RecordingKit : public ZRBaseLiveKit {
public:
    using ZRBaseLiveKit::ZRBaseLiveKit;

    void Init(const std::string& appId, const std::string& token) override;
    int StartPreview(uintptr_t view, int unused) override;
    int JoinChannel(uint32_t uid) override;
    int LeaveChannel() override;
    int SetupRemoteVideo(uintptr_t view, uint32_t uid) override;
    int MuteLocalStream(int mediaType, bool mute) override;
    int MuteRemoteStream(uint32_t uid, int mediaType, bool mute) override;
    void StartAudioPlayout(const std::string& filePath, bool loopback, int startPosition) override;
    void PauseAudioPlayout() override;
    void StopAudioPlayout() override;
    void PlayEffect(int soundId, const std::string& filePath, int loopCount,
                    bool sendToFarEnd) override;
    void StopEffect(int soundId) override;
    void StopAllEffects() override;
    void SetRemoteVideoStreamType(bool high, uint32_t uid) override;
    std::vector<ZRDeviceInfo> GetDeviceList(int deviceType) override;
    bool SetDevice(const ZRDeviceInfo& device) override;

    // The calls since the last Take.
    std::vector<std::string> Take();
    // Native views given for a uid, in order.
    std::vector<uintptr_t> views;

private:
    void Add(std::string call) { m_calls.push_back(std::move(call)); }
    std::vector<std::string> m_calls;
};

class RecordingFacade : public ZRNativeRoomFacade {
public:
    using ZRNativeRoomFacade::ZRNativeRoomFacade;
    std::shared_ptr<RecordingKit> kit;
    int kitsMade = 0;

protected:
    std::shared_ptr<ZRBaseLiveKit> CreateLiveKit(uint32_t uid,
                                                 const std::string& channelName) override;
};

// Hands page events to the facade as the classroom page does.
class FacadeListener : public ZRJSEventHandler {
public:
    explicit FacadeListener(ZRNativeRoomFacade* facade) : m_facade(facade) {}
    QString OnJSEvent(ZRJSBridgeBaseEvent* event) override { return m_facade->OnJSEvent(event); }

private:
    ZRNativeRoomFacade* m_facade;
};

// What the classroom page sets up around its room: the page widget, the six-seat layout of a
// 1920 x 1080 page, a facade on both, and the room context and tool helper pointed at them;
// all of it undone when the object goes.
template <class Facade>
class RoomOnPage {
public:
    explicit RoomOnPage(QSize pageSize = QSize(1920, 1080), bool sixSeat = true)
        : page(std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint)),
          layout(std::make_shared<ZRNDisguiseLayout>(6, 32)) {
        page->setGeometry(QRect(QPoint(0, 0), pageSize));
        page->show();
        layout->DoLayout(0, 0, 1919, 1079);
        facade = std::make_unique<Facade>(page.get(), layout);
        listener = std::make_unique<FacadeListener>(facade.get());
        ZRNativeRoomContext* context = ZRNativeRoomContext::Instance();
        context->m_facade = facade.get();
        context->m_layout = layout.get();
        context->SetSixSeat(sixSeat);
        ZRNativeRoomToolHelper::Instance()->m_facade = facade.get();
    }
    ~RoomOnPage() {
        ZRNativeRoomContext* context = ZRNativeRoomContext::Instance();
        context->m_facade = nullptr;
        context->m_layout = nullptr;
        context->m_bridge.reset();
        context->m_teacherUid = 0;
        ZRNativeRoomToolHelper::Instance()->m_facade = nullptr;
        facade.reset();
        page.reset();
        ZRUserManager::Instance()->SetUid(0);
    }

    std::unique_ptr<QWidget> page;
    std::shared_ptr<ZRNativeRoomLayout> layout;
    std::unique_ptr<Facade> facade;
    std::unique_ptr<FacadeListener> listener;
};

// One application for the program with the browser library configured, started and released
// around it, for the tests that open real pages.
class BrowserLibraryEnvironment : public testsupport::BrowserTestEnvironment {
public:
    explicit BrowserLibraryEnvironment(const char* programName)
        : BrowserTestEnvironment(programName, "") {}

protected:
    void ConfigureEngine() override;
    void Started() override;
    void Stopping() override;
};

// The page's query: the event reads its fields from the JSON text and asks its listener.
QString SendPageEvent(ZRJSBridgeBaseEvent& event, const std::string& json);

// A room as "enterNativeRoom" describes it.
std::shared_ptr<ZRRoomInfo> RoomFromJson(const std::string& json);

// Teacher 9; students 1001 (own), 1002 and 1003 in that order.
std::string ClassroomJson(const std::vector<uint32_t>& students = {1001, 1002, 1003},
                          const char* sdkType = "AGORA");

}  // namespace roomtest
