// libcurl's process-wide initialisation, shared by every user of libcurl inside PwCommon.
#pragma once

namespace ZRPW {

// Runs curl_global_init(CURL_GLOBAL_ALL) exactly once per process, also when the first callers
// arrive on several threads at once. True when that initialisation succeeded.
bool EnsureCurlGlobalInit();

}  // namespace ZRPW
