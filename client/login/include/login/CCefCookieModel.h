// Reads the sign-in cookies of a page through the browser library, takes the student's tokens
// out of them and has the library copy the page's cookies to every classroom host. Owned by the
// home page, which registers it as a message filter; lives on the GUI thread.
#pragma once

#include <QObject>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/ZRMsgFilter.h"

class CCefCookieModel : public QObject, public ZRMsgFilter {
    Q_OBJECT

public:
    CCefCookieModel() = default;
    ~CCefCookieModel() override = default;

    // Cookie messages (21 and 23 to 26).
    bool Accept(int type) override;
    // Takes only the cookies of the URL last asked for (library thread).
    bool HandleMessage(std::shared_ptr<ZRMessageRef> message) override;

    void BuildHostList();
    const std::vector<std::string>& GetHostList() const { return m_hosts; }

    // Any thread: asks the library for the cookies of url (message 16).
    void ReadCookies(const std::string& url);
    // Copies the cookies of url to "http://" + each host but url itself (message 19).
    void CopyCookiesToHosts(const std::string& url);

public slots:
    void OnCookieReaded();

private:
    int Tag() const;

    std::mutex m_mutex;  // the requested URL and the cookie text
    std::string m_requestedUrl;
    std::string m_cookieText;
    std::vector<std::string> m_hosts;
};
