/*
 * Moves a sign-in made in the browser into the client and on to the other classroom hosts.
 * ReadCookies posts a request for a URL's cookies; HandleMessage takes the answer and queues
 * OnCookieReaded, which hands the tokens to the login helper and the user manager and then has the
 * browser copy the cookies. The requested URL and the answer text are shared by these steps under
 * m_mutex. BuildHostList must run before an answer is processed, or there is no host to copy to.
 */
#include "login/CCefCookieModel.h"

#include <QMetaObject>
#include <cstdint>

#include "browser/ZRCefAppHelper.h"
#include "browser/ZRMessageRef.h"
#include "browser/ZRMessageTypes.h"
#include "liveroom/ZRUserManager.h"
#include "login/CookieHosts.h"
#include "login/CookieText.h"
#include "login/ZRLoginQVHelper.h"

bool CCefCookieModel::Accept(int type) {
    return type == kMsgCookies || (type >= kMsgCookieEvent23 && type <= kMsgCookieEvent26);
}

bool CCefCookieModel::HandleMessage(std::shared_ptr<ZRMessageRef> message) {
    if (!message || message->GetType() != kMsgCookies) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An answer for a URL other than the latest requested one is refused and leaves the stored
        // text alone.
        if (m_requestedUrl != message->GetName()) return false;
        m_cookieText = message->GetData();
    }
    QMetaObject::invokeMethod(this, "OnCookieReaded", Qt::QueuedConnection);
    return true;
}

void CCefCookieModel::BuildHostList() {
    m_hosts.clear();
    m_hosts = BuildCookieHostList();
}

int CCefCookieModel::Tag() const {
    // The answer echoes it; only the low bits of the address fit.
    return static_cast<int>(reinterpret_cast<uintptr_t>(this));
}

void CCefCookieModel::ReadCookies(const std::string& url) {
    {
        // Recorded before the request is posted, so that even an immediate answer finds the URL it
        // is compared with.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requestedUrl = url;
    }
    ZRCefAppHelper::Instance()->PostMessage(
        ZRMessageRef::Create(kMsgGetCookies, url, "", 0, Tag()));
}

void CCefCookieModel::CopyCookiesToHosts(const std::string& url) {
    for (const std::string& host : m_hosts) {
        if (host.empty()) continue;  // an unset line: "http://" names no host
        const std::string target = CookieHostUrl(host);
        if (target == url) continue;
        ZRCefAppHelper::Instance()->PostMessage(
            ZRMessageRef::Create(kMsgCopyCookies, url, target, 0, Tag()));
    }
}

void CCefCookieModel::OnCookieReaded() {
    std::string text;
    std::string url;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        text = m_cookieText;
        url = m_requestedUrl;
    }
    std::vector<CookieToken> tokens;
    // Text that is no JSON array also ends the copying; an empty array does not.
    if (!ReadTokenCookies(text, &tokens)) return;
    for (const CookieToken& token : tokens) {
        if (token.kind == CookieToken::SignIn) {
            ZRLoginQVHelper::Instance()->PostSaveToken(token.value);
        } else {
            ZRUserManager::Instance()->SetToken(token.value);
        }
    }
    CopyCookiesToHosts(url);
}
