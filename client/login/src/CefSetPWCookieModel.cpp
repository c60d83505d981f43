/*
 * Posts one browser message for each non-empty host to set or delete the classroom cookies,
 * walking a host list that the constructor fills once, so a setting changed later does not alter
 * it.
 */
#include "login/CefSetPWCookieModel.h"

#include "browser/ZRCefAppHelper.h"
#include "browser/ZRMessageRef.h"
#include "browser/ZRMessageTypes.h"
#include "login/CookieHosts.h"
#include "login/CookieText.h"

CefSetPWCookieModel::CefSetPWCookieModel() : m_hosts(BuildCookieHostList()) {}

void CefSetPWCookieModel::SetCookies(const std::string& token) {
    for (const std::string& host : m_hosts) {
        if (host.empty()) continue;
        // A cookie's domain holds no port; the URL keeps it.
        ZRCefAppHelper::Instance()->PostMessage(
            ZRMessageRef::Create(kMsgSetCookies, CookieHostUrl(host),
                                 ClassroomCookiesJson(token, CookieDomainOf(host))));
    }
}

void CefSetPWCookieModel::DeleteCookies() {
    const std::string names = ClassroomCookieNamesJson();
    for (const std::string& host : m_hosts) {
        if (host.empty()) continue;
        ZRCefAppHelper::Instance()->PostMessage(
            ZRMessageRef::Create(kMsgDeleteCookies, CookieHostUrl(host), names));
    }
}
