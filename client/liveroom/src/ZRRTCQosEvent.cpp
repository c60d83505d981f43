/*
 * Turns an event's own parameters into one line of JSON, adding the user, classroom, client and
 * time fields that the rest of the event's data is read against. The finished text is handed to
 * the base class through SetEventParams.
 */
#include "liveroom/ZRRTCQosEvent.h"

#include "browser/ZRCefAppHelper.h"
#include "liveroom/ZRLiveKitQosHelper.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRUserManager.h"

ZRRTCQosEvent::ZRRTCQosEvent(const std::string& subEvent) : ZRPWQosBaseEvent(subEvent) {}

ZRRTCQosEvent::~ZRRTCQosEvent() = default;

bool ZRRTCQosEvent::FillEventParams(const Json::Value& params) {
    // Works on a copy, so the caller's value stays unchanged. Anything but an object is dropped,
    // and the fields below replace caller fields of the same name.
    Json::Value payload = params.isObject() ? params : Json::Value(Json::objectValue);
    payload["user_id"] = Json::UInt(ZRUserManager::Instance()->GetUid());
    payload["user_type"] = "student";
    payload["sub_event"] = SubEvent();
    payload["event_id"] = EventId();
    payload["classroom_id"] = ZRNativeRoomContext::Instance()->m_classroomId;
    payload["video_mode"] = "LiveBroadcasting";
    payload["device"] = "";
    payload["os"] = "";
    std::string version;
    ZRCefAppHelper::Instance()->GetCefSetting(0, "version", version);
    payload["plenox_app_version"] = version;
    payload["client_type"] = "Windows";
    payload["event_time"] = Json::Int64(QosEventTime());
    Json::StreamWriterBuilder writer;
    // An empty indentation keeps the record on one line; the newline added below ends it.
    writer["indentation"] = "";
    SetEventParams(Json::writeString(writer, payload) + "\n");
    return true;
}
