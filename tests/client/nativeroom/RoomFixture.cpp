/*
 * Records what a room asks of its live kit as lines of text, and builds the rooms and page events
 * that make it ask. RecordingFacade supplies a RecordingKit when the room wants a kit; each
 * operation on it appends one line through Add, and Take hands the lines over and starts a new
 * list. JSON text enters either as a page event, through SendPageEvent, or as a parsed room,
 * through RoomFromJson. The environment's hooks configure, start and release the browser library
 * around the tests.
 */
#include "RoomFixture.h"

#include <QApplication>
#include <sstream>

#include "browser/ZRCefAppHelper.h"
#include "pagedata/ZRJSPageData.h"

namespace roomtest {

namespace {

// Handles differ from run to run, so the text tells just whether there was one. Tests that need
// the handle itself look in views.
std::string View(uintptr_t view) {
    return view ? "v" : "0";
}

}  // namespace

void RecordingKit::Init(const std::string& appId, const std::string& token) {
    Add("Init(" + appId + "," + token + ")");
}

int RecordingKit::StartPreview(uintptr_t view, int unused) {
    views.push_back(view);
    Add("StartPreview(" + View(view) + "," + std::to_string(unused) + ")");
    return 0;
}

int RecordingKit::JoinChannel(uint32_t uid) {
    Add("JoinChannel(" + std::to_string(uid) + ")");
    return 7;
}

int RecordingKit::LeaveChannel() {
    Add("LeaveChannel()");
    return 0;
}

int RecordingKit::SetupRemoteVideo(uintptr_t view, uint32_t uid) {
    // A null view takes the picture away from a user. Leaving it out keeps the positions in views
    // equal to the order in which surfaces were handed over.
    if (view) views.push_back(view);
    Add("SetupRemoteVideo(" + View(view) + "," + std::to_string(uid) + ")");
    return 0;
}

int RecordingKit::MuteLocalStream(int mediaType, bool mute) {
    // to_string turns a bool into 1 or 0, so closing the camera reads "MuteLocalStream(3,1)".
    Add("MuteLocalStream(" + std::to_string(mediaType) + "," + std::to_string(mute) + ")");
    return 0;
}

int RecordingKit::MuteRemoteStream(uint32_t uid, int mediaType, bool mute) {
    Add("MuteRemoteStream(" + std::to_string(uid) + "," + std::to_string(mediaType) + "," +
        std::to_string(mute) + ")");
    return 0;
}

void RecordingKit::StartAudioPlayout(const std::string& filePath, bool loopback,
                                     int startPosition) {
    Add("StartAudioPlayout(" + filePath + "," + std::to_string(loopback) + "," +
        std::to_string(startPosition) + ")");
}

void RecordingKit::PauseAudioPlayout() {
    Add("PauseAudioPlayout()");
}

void RecordingKit::StopAudioPlayout() {
    Add("StopAudioPlayout()");
}

void RecordingKit::PlayEffect(int soundId, const std::string& filePath, int loopCount,
                              bool sendToFarEnd) {
    Add("PlayEffect(" + std::to_string(soundId) + "," + filePath + "," + std::to_string(loopCount) +
        "," + std::to_string(sendToFarEnd) + ")");
}

void RecordingKit::StopEffect(int soundId) {
    Add("StopEffect(" + std::to_string(soundId) + ")");
}

void RecordingKit::StopAllEffects() {
    Add("StopAllEffects()");
}

void RecordingKit::SetRemoteVideoStreamType(bool high, uint32_t uid) {
    Add("SetRemoteVideoStreamType(" + std::to_string(high) + "," + std::to_string(uid) + ")");
}

std::vector<ZRDeviceInfo> RecordingKit::GetDeviceList(int deviceType) {
    Add("GetDeviceList(" + std::to_string(deviceType) + ")");
    ZRDeviceInfo device;
    // The id carries the type asked for, so "cam-2" shows that type 2 reached the kit.
    device.id = "cam-" + std::to_string(deviceType);
    device.name = "Test camera";
    device.type = deviceType;
    return {device};
}

bool RecordingKit::SetDevice(const ZRDeviceInfo& device) {
    Add("SetDevice(" + device.id + ")");
    return true;
}

// Swapping empties the record, so each call returns what happened since the one before. The views
// are kept. Nothing locks the list, so recording and taking belong on the same thread.
std::vector<std::string> RecordingKit::Take() {
    std::vector<std::string> calls;
    calls.swap(m_calls);
    return calls;
}

std::shared_ptr<ZRBaseLiveKit> RecordingFacade::CreateLiveKit(uint32_t uid,
                                                              const std::string& channelName) {
    ++kitsMade;
    // The facade keeps its own typed handle beside the one it returns, which lets a test read the
    // record. A second creation would replace it, and kitsMade would show that.
    kit = std::make_shared<RecordingKit>(uid, channelName);
    return kit;
}

QString SendPageEvent(ZRJSBridgeBaseEvent& event, const std::string& json) {
    // fromStdString reads the bytes as UTF-8, which the Chinese user names need.
    const QString text = QString::fromStdString(json);
    return event.Handle(QStringLiteral("q1"), text, text);
}

std::shared_ptr<ZRRoomInfo> RoomFromJson(const std::string& json) {
    Json::Value root;
    // Text that does not parse gives a null room.
    if (!ZRJSParseJson(json, &root)) return nullptr;
    auto room = std::make_shared<ZRRoomInfo>();
    room->ParseRoomInfo(root);
    return room;
}

// The own user stays 1001 whatever list is passed, so a list without 1001 describes a room where
// the own user is not among the students.
std::string ClassroomJson(const std::vector<uint32_t>& students, const char* sdkType) {
    std::ostringstream out;
    out << R"({"roomid":"room-7","userid":1001,"role":2,"username":"me",)"
        << R"("teacher":{"id":9,"username":"王老师"},"students":[)";
    for (size_t i = 0; i < students.size(); ++i) {
        // The comma goes before each student but the first, which leaves an empty list valid JSON.
        out << (i ? "," : "") << R"({"id":)" << students[i] << R"(,"username":"学生)" << students[i]
            << R"("})";
    }
    out << R"(],"videoLine":{"sdkType":")" << sdkType
        << R"(","appid":"app-1","agoraToken":"tok-1"}})";
    return out.str();
}

void BrowserLibraryEnvironment::ConfigureEngine() {
    // A failed ASSERT returns from this function at once, which is why the hook has to return
    // void.
    ASSERT_EQ(0, ZRCefAppHelper::Instance()->AppConfig());
}

void BrowserLibraryEnvironment::Started() {
    // Closing the test's windows must not end the event loops the tests run.
    QApplication::setQuitOnLastWindowClosed(false);
    ZRCefAppHelper::Instance()->Start();
}

void BrowserLibraryEnvironment::Stopping() {
    ZRCefAppHelper::Instance()->Release();
}

}  // namespace roomtest
