// A plain page for the client's tests: its title and a coloured body, nothing else.
#pragma once

#include <string>

#include "testsupport/LocalHttpServer.h"

namespace testsupport {

inline Route PlainPage(const std::string& title) {
    Route route;
    route.body = "<!DOCTYPE html><html><head><title>" + title +
                 "</title></head><body style=\"background:#3b82ff\">" + title + "</body></html>";
    route.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return route;
}

}  // namespace testsupport
