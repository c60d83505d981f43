// The collector POST of one batch body.
#pragma once

#include <string>

#include "ketu/analytics/Record.h"

namespace ketu::analytics {

struct PostResult {
    long status = 0;    // HTTP status; 0 without a response
    std::string reply;  // the reply body (cut at 64 KiB)
    std::string error;  // libcurl's text when the transfer failed
};

// Sets up libcurl (and the TLS library under it) once per process. Done when a client is made:
// the TLS library ends itself in an exit handler, and exit handlers run in reverse order, so
// a client destroyed at exit (a static owner's last flush) still finds it working.
void InitTransportOnce();

// "cacert.pem" beside the running program when it is a file there; empty otherwise.
std::string KitCaBundlePath();

PostResult PostBatchBody(const std::string& url, const std::string& body, KitVersion version,
                         long timeoutMs);

}  // namespace ketu::analytics
