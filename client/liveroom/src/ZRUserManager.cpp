/*
 * Holds the signed-in user's uid and token for the whole process, with the token behind a mutex
 * and handed out as a copy.
 */
#include "liveroom/ZRUserManager.h"

#include <QMutexLocker>

#include "PwQos/QosManager.h"

ZRUserManager* ZRUserManager::Instance() {
    static ZRUserManager instance;
    return &instance;
}

std::string ZRUserManager::GetToken() const {
    QMutexLocker lock(&m_tokenMutex);
    return m_token;
}

void ZRUserManager::SetToken(const std::string& token) {
    {
        QMutexLocker lock(&m_tokenMutex);
        m_token = token;
    }
    // Outside the lock: the quality manager takes its own.
    ZRPW::ZRPWQosManager::Instance().ConfigAuthToken(token);
}

void ZRUserManager::Clear() {
    {
        QMutexLocker lock(&m_tokenMutex);
        m_token.clear();
    }
    // Uid and token are cleared separately, so another thread may briefly see one without the
    // other.
    m_uid.store(0);
}
