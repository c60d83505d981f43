// Writes or deletes the client's two classroom cookies ("qjx-token", "qjx-type") on every
// classroom host. The host list is built when the object is made.
#pragma once

#include <string>
#include <vector>

class CefSetPWCookieModel {
public:
    CefSetPWCookieModel();

    // Any thread.
    void SetCookies(const std::string& token);
    void DeleteCookies();

    const std::vector<std::string>& GetHostList() const { return m_hosts; }

private:
    std::vector<std::string> m_hosts;
};
