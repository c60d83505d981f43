/*
 * Estimates the server's clock by adding the local time elapsed since the last server answer to
 * that answer; before the first one, Now falls back to the local clock.
 */
#include "roomservice/ZRPWTimeNow.h"

#include "PwCommon/FileHelper.h"
#include "roomservice/PWNetworkRequest.h"

ZRPWTimeNow& ZRPWTimeNow::Instance() {
    static ZRPWTimeNow instance;
    return instance;
}

ZRPWTimeNow::ZRPWTimeNow() {
    PWNetworkRequest& requests = PWNetworkRequest::Instance();
    // Connected before the request, so that an answer cannot arrive unheard.
    connect(&requests, &PWNetworkRequest::serverTime, this, &ZRPWTimeNow::onGetServerTime);
    requests.getServerTime();
}

int64_t ZRPWTimeNow::Now() const {
    const int64_t local = ZRPW::CTimeHelper::GetCurrentTimeStamp();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_serverTime == 0) return local;
    // With 5000 received at local 2000, a call at local 2300 gives 5300.
    return m_serverTime + (local - m_localStamp);
}

void ZRPWTimeNow::onGetServerTime(int64_t sTime) {
    if (sTime != 0) {
        const int64_t local = ZRPW::CTimeHelper::GetCurrentTimeStamp();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_serverTime = sTime;
        m_localStamp = local;
        return;
    }
    // Retries are counted on the GUI thread only.
    if (m_retries > 0) {
        --m_retries;
        PWNetworkRequest::Instance().getServerTime();
    }
}
