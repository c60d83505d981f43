// A media quality event of the classroom: the common members of its payload.
#pragma once

#include <json/json.h>

#include <string>

#include "PwQos/QosManager.h"

class ZRRTCQosEvent : public ZRPW::ZRPWQosBaseEvent {
public:
    explicit ZRRTCQosEvent(const std::string& subEvent);
    ~ZRRTCQosEvent() override;

    // Adds the user, room and client members to a copy of params and stores it as compact
    // JSON. True.
    virtual bool FillEventParams(const Json::Value& params);
};
