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

PostResult PostBatchBody(const std::string& url, const std::string& body, KitVersion version,
                         long timeoutMs);

}  // namespace ketu::analytics
