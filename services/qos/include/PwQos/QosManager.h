// Quality-of-service events and the process-wide manager that posts them.
#pragma once

#include <memory>
#include <string>

#include "PwQos/PwQosExport.h"

namespace ZRPW {

// Snapshot of one event, as the manager posts it.
struct PWQOS_EXPORT ZRPWQosInfo {
    std::string eventId;  // GUID made when the event is constructed
    std::string subEvent;
    std::string params;  // JSON text of the payload
    std::string url;
    std::string bulkUrl;  // stored only
    bool realtime = false;
};

class ZRPWQosManager;

class PWQOS_EXPORT ZRPWQosBaseEvent {
public:
    explicit ZRPWQosBaseEvent(const std::string& subEvent);
    ZRPWQosBaseEvent(const ZRPWQosBaseEvent& other);
    ZRPWQosBaseEvent& operator=(const ZRPWQosBaseEvent& other);
    virtual ~ZRPWQosBaseEvent();

    virtual std::string UploadUrl() = 0;
    virtual std::string BulkUploadUrl() = 0;
    virtual bool IsRealtime() = 0;

    // Asks the event for its URLs and realtime flag, then stores the payload.
    void SetEventParams(const std::string& params);

protected:
    std::string EventId();
    std::string SubEvent();

private:
    friend class ZRPWQosManager;
    ZRPWQosInfo GetQosInfo();

    ZRPWQosInfo* m_info;
};

class ZRPWQosManagerImp;

class PWQOS_EXPORT ZRPWQosManager {
public:
    static ZRPWQosManager& Instance();

    void ConfigAuthToken(const std::string& token);
    // Posts a snapshot of the event on a thread of its own and returns at once.
    void RecordEvent(ZRPWQosBaseEvent& event);
    void UploadCacheEvents();

    ZRPWQosManager& operator=(const ZRPWQosManager& other);

private:
    ZRPWQosManager();
    ~ZRPWQosManager();

    std::shared_ptr<ZRPWQosManagerImp> m_imp;
};

}  // namespace ZRPW
