/*
 * Gives Agora events their upload addresses and their names for the QoS manager. The collector's
 * base address is read from the settings each time a URL is asked for, with a built-in one when
 * the setting is empty. FillEventParams adds the names and leaves the rest to ZRRTCQosEvent.
 */
#include "liveroom/ZRAgoraQosEvent.h"

#include "browser/ZRCefAppHelper.h"

const char kAgoraRealtimeTrace[] = "AGORA_REALTIME_TRACE";
const char kAgoraJoinChannelSuccess[] = "AGORA_JOIN_CHANNEL_SUCCESS";

namespace {

const char kCollectorSetting[] = "qos.collector_url";
const char kDefaultCollector[] = "https://qos.ketulumaro.com";

}  // namespace

ZRAgoraQosEvent::ZRAgoraQosEvent(const std::string& subEvent) : ZRRTCQosEvent(subEvent) {}

std::string ZRAgoraQosEvent::CollectorBase() {
    std::string base;
    ZRCefAppHelper::Instance()->GetCefSetting(0, kCollectorSetting, base);
    return base.empty() ? kDefaultCollector : base;
}

std::string ZRAgoraQosEvent::UploadUrl() {
    return CollectorBase() + "/api/v1/es/agora";
}

std::string ZRAgoraQosEvent::BulkUploadUrl() {
    return CollectorBase() + "/api/v1/es/agora/bulk";
}

// True for the heartbeat's trace, false for the join event.
bool ZRAgoraQosEvent::IsRealtime() {
    return SubEvent() == kAgoraRealtimeTrace;
}

bool ZRAgoraQosEvent::FillEventParams(const Json::Value& params) {
    // Works on a copy, so the caller's value stays as it was. Anything but an object, such as
    // null, is replaced by an empty one, since members cannot be set on an array or a number.
    Json::Value payload = params.isObject() ? params : Json::Value(Json::objectValue);
    payload["event"] = "AGORA";
    payload["event_type"] = "AGORA";
    return ZRRTCQosEvent::FillEventParams(payload);
}
