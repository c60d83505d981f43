// The classroom hosts that get the sign-in cookies: the three classroom lines of the browser
// settings, then the deployment's service, private and test hosts (settings, see README).
#pragma once

#include <string>
#include <vector>

// In order: the host part of "pwroom.line1", "pwroom.line2", "pwroom.line4" (empty when unset),
// of the classroom web service, its preview twin and the class-replay service, then the private
// addresses and the test host names as they are. A host may carry a port ("name:port").
std::vector<std::string> BuildCookieHostList();

// "http://" + host: the URL under which the browser library keeps a host's cookies.
std::string CookieHostUrl(const std::string& host);

// The host without a port: what a cookie's domain may hold.
std::string CookieDomainOf(const std::string& host);
