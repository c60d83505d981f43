// The abstract quality event: every event object owns its own record.
#include "PwCommon/StringUtil.h"
#include "PwQos/QosManager.h"

namespace ZRPW {

ZRPWQosBaseEvent::ZRPWQosBaseEvent(const std::string& subEvent) : m_info(new ZRPWQosInfo) {
    m_info->eventId = StringUtil::GetGuid();
    m_info->subEvent = subEvent;
}

ZRPWQosBaseEvent::ZRPWQosBaseEvent(const ZRPWQosBaseEvent& other)
    : m_info(new ZRPWQosInfo(*other.m_info)) {}

ZRPWQosBaseEvent& ZRPWQosBaseEvent::operator=(const ZRPWQosBaseEvent& other) {
    if (this != &other) {
        // Copy first, so a failed copy leaves this event as it was.
        ZRPWQosInfo* copy = new ZRPWQosInfo(*other.m_info);
        delete m_info;
        m_info = copy;
    }
    return *this;
}

ZRPWQosBaseEvent::~ZRPWQosBaseEvent() {
    delete m_info;
}

void ZRPWQosBaseEvent::SetEventParams(const std::string& params) {
    m_info->url = UploadUrl();
    m_info->bulkUrl = BulkUploadUrl();
    m_info->realtime = IsRealtime();
    m_info->params = params;
}

std::string ZRPWQosBaseEvent::EventId() {
    return m_info->eventId;
}

std::string ZRPWQosBaseEvent::SubEvent() {
    return m_info->subEvent;
}

ZRPWQosInfo ZRPWQosBaseEvent::GetQosInfo() {
    return *m_info;
}

}  // namespace ZRPW
