// A media quality event of the engine, for the collector's "agora" index.
#pragma once

#include "liveroom/ZRRTCQosEvent.h"

class ZRAgoraQosEvent : public ZRRTCQosEvent {
public:
    explicit ZRAgoraQosEvent(const std::string& subEvent);

    std::string UploadUrl() override;
    std::string BulkUploadUrl() override;
    bool IsRealtime() override;
    bool FillEventParams(const Json::Value& params) override;

    // The collector's base (setting "qos.collector_url").
    static std::string CollectorBase();
};

extern const char kAgoraRealtimeTrace[];
extern const char kAgoraJoinChannelSuccess[];
