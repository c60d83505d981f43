// Page queries: the bridge's split and every page event's parser, fed the same way the bridge
// feeds them. A JSON value of the wrong kind may throw Json::LogicError (the bridge answers
// -100); anything else escaping, or any memory fault, is a finding.
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/CefJSBridge.h"
#include "bridge/ZRJSEvents.h"
#include "liveroom/ZRRoomInfo.h"

namespace {

using Factory = std::function<std::shared_ptr<ZRJSBridgeBaseEvent>(ZRJSEventHandler*)>;

template <class E>
Factory Make() {
    return [](ZRJSEventHandler* l) { return std::make_shared<E>(l); };
}

// Every parsing event ("getVersion" reads a setting and parses nothing).
const std::vector<Factory>& Events() {
    static const std::vector<Factory> events = {
        Make<ZRJSEnterNativeRoomEvent>(), Make<ZRJSEnterRoomEvent>(),
        Make<ZRJSAddStudentEvent>(),      Make<ZRJSChangeTeacherEvent>(),
        Make<ZRJSForceExitRoomEvent>(),   Make<ZRJSRoomStatusNotifyEvent>(),
        Make<ZRJSCacheAudiosEvent>(),     Make<ZRJSClientConfirmEvent>(),
        Make<ZRJSClientTipsEvent>(),      Make<ZRJSClientToastEvent>(),
        Make<ZRJSCameraEvent>(),          Make<ZRJSMicrophoneEvent>(),
        Make<ZRJSMoveCameraEvent>(),      Make<ZRJSResetCameraEvent>(),
        Make<ZRJSUserOnlineEvent>(),      Make<ZRJSMixAudioEvent>(),
        Make<ZRJSMultiAudioEvent>(),      Make<ZRJSInitCardEvent>(),
        Make<ZRJSSendCardEvent>(),        Make<ZRJSSignalDataSyncEvent>(),
        Make<ZRJDeviceLimitEvent>(),      Make<ZRCameraMoveStatusEvent>(),
        Make<ZRJSMuteAudioEvent>(),       Make<ZRJSSelectCameraEvent>(),
        Make<ZRJSTestDeviceEvent>(),      Make<ZRJSAppEnvEvent>(),
        Make<ZRJSQVLoginOutEvent>(),
    };
    return events;
}

// Reads what the listeners of these events read, so that the fields are touched.
class ReadingListener : public ZRJSEventHandler {
public:
    QString OnJSEvent(ZRJSBridgeBaseEvent* event) override {
        if (auto* room = dynamic_cast<ZRJSEnterNativeRoomEvent*>(event)) {
            if (auto info = room->GetRoomInfo()) {
                info->SetSelfFirst(true);
                for (uint32_t uid : info->GetAllUids()) info->FindRoomUser(uid);
                info->GetUsersTeacherFirst();
                info->IsTencentLine();
                m_room = info;
            }
        } else if (auto* enter = dynamic_cast<ZRJSEnterRoomEvent*>(event)) {
            if (m_room) {
                for (const ZRJSUser& user : enter->GetUsers()) m_room->AddRoomUser(user);
            }
        } else if (auto* add = dynamic_cast<ZRJSAddStudentEvent*>(event)) {
            if (m_room && add->GetUser()) m_room->AddRoomUser(*add->GetUser());
        }
        return event->GetName();
    }

private:
    std::shared_ptr<ZRRoomInfo> m_room;
};

void DropDebugLines(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

}  // namespace

// The user record logs a debug line per user; at fuzzing speed that is all the time spent.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(&DropDebugLines);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& events = Events();
    ReadingListener listener;
    const std::shared_ptr<ZRJSBridgeBaseEvent> room = events[0](&listener);
    const std::shared_ptr<ZRJSBridgeBaseEvent> event = events[data[0] % events.size()](&listener);

    // Up to three queries separated by NUL bytes: events keep state between queries.
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> queries;
    size_t start = 0;
    while (queries.size() < 3) {
        const size_t end = text.find('\0', start);
        queries.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }

    for (size_t i = 0; i < queries.size(); ++i) {
        const QString query = QString::fromUtf8(queries[i].data(), int(queries[i].size()));
        QString name, rest;
        CefJSBridge::SplitRequest(query, &name, &rest);
        if (name.size() + rest.size() + (rest.isEmpty() && name == query ? 0 : 1) != query.size())
            __builtin_trap();
        // The first query may enter a room, so that later users are added to it.
        ZRJSBridgeBaseEvent* target = (i == 0 && (data[0] & 0x80)) ? room.get() : event.get();
        try {
            target->Handle(QStringLiteral("1_1_%1").arg(i), query, query);
        } catch (const Json::LogicError&) {
            // A value of the wrong kind: the bridge answers this query with -100.
        }
    }
    return 0;
}
