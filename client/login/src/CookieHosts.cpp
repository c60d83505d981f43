/*
 * Collects the classroom hosts from the browser and deployment settings and turns a host into the
 * URL and the domain its cookies need. The list is read from the settings anew on each build, in a
 * fixed order, and duplicates are kept. Its first six places belong to the three lines and the
 * three services; the comma-separated private and test hosts follow.
 */
#include "login/CookieHosts.h"

#include "PwCommon/StringUtil.h"
#include "browser/ZRCefAppHelper.h"
#include "ketu/os/settings.h"

namespace {

// Deployment values; the defaults are the demo school's loopback names.
struct ServiceUrl {
    const char* key;
    const char* fallback;
};
constexpr ServiceUrl kServiceUrls[] = {
    {"cookie.web_service_url", "http://127.0.0.1"},
    {"cookie.web_preview_url", "http://127.0.0.2"},
    {"cookie.replay_service_url", "http://127.0.0.3"},
};
constexpr const char* kPrivateHostsKey = "cookie.private_hosts";
constexpr const char* kPrivateHosts = "127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7";
constexpr const char* kTestHostsKey = "cookie.test_hosts";
constexpr const char* kTestHosts =
    "localhost,school.localhost,preview.localhost,replay.localhost,test.localhost";

void AppendListSetting(const char* key, const char* fallback, std::vector<std::string>* hosts) {
    std::vector<std::string> parts;
    ZRPW::StringUtil::SplitStringA(ketu::os::GetSetting(key, fallback), ',', parts, 0);
    for (std::string& part : parts) {
        const std::string host = ZRPW::StringUtil::Trim(part);
        // An entry with nothing but blanks is dropped, so a stray comma in the setting adds no
        // host.
        if (host.find_first_not_of(' ') != std::string::npos) hosts->push_back(host);
    }
}

}  // namespace

std::vector<std::string> BuildCookieHostList() {
    std::vector<std::string> hosts;
    for (const char* key : {"pwroom.line1", "pwroom.line2", "pwroom.line4"}) {
        std::string line;
        ZRCefAppHelper::Instance()->GetCefSetting(0, key, line);
        // Added even when empty, which keeps the later places fixed; whoever walks the list has to
        // skip empty entries.
        hosts.push_back(ZRPW::StringUtil::Url2Domain(line));
    }
    for (const ServiceUrl& service : kServiceUrls) {
        hosts.push_back(
            ZRPW::StringUtil::Url2Domain(ketu::os::GetSetting(service.key, service.fallback)));
    }
    AppendListSetting(kPrivateHostsKey, kPrivateHosts, &hosts);
    AppendListSetting(kTestHostsKey, kTestHosts, &hosts);
    return hosts;
}

std::string CookieHostUrl(const std::string& host) {
    return "http://" + host;
}

std::string CookieDomainOf(const std::string& host) {
    // "[v6]:port" keeps its brackets off; "name:port" and "a.b.c.d:port" lose the port.
    if (!host.empty() && host.front() == '[') {
        // For "[::1]:8080" the bracket closes at 4, and the 3 characters from 1 give "::1".
        // Without a closing bracket the host stays as it is.
        const size_t close = host.find(']');
        return close == std::string::npos ? host : host.substr(1, close - 1);
    }
    const size_t colon = host.find(':');
    // A second colon means a bare IPv6 address such as "::1", which has no port to cut.
    // "localhost:8080" has its one colon at 9 and becomes "localhost".
    if (colon == std::string::npos || host.find(':', colon + 1) != std::string::npos) return host;
    return host.substr(0, colon);
}
