// libcurl reached through dlopen, so that a process loads it (and its TLS, LDAP, SSH ...
// libraries) only when it makes its first HTTP request. For our own libraries only.
#pragma once

#include <curl/curl.h>

#include "PwCommon/PwCommonExport.h"

namespace ZRPW {

// The libcurl entry points our libraries use.
struct CurlLibrary {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    curl_mime* (*mime_init)(CURL*);
    void (*mime_free)(curl_mime*);
    curl_mimepart* (*mime_addpart)(curl_mime*);
    CURLcode (*mime_name)(curl_mimepart*, const char*);
    CURLcode (*mime_data)(curl_mimepart*, const char*, size_t);
    CURLcode (*mime_filedata)(curl_mimepart*, const char*);
    CURLSH* (*share_init)();
    CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
    CURLSHcode (*share_cleanup)(CURLSH*);
};

// Loads libcurl.so.4 and runs its global initialisation at the first call (once per process,
// also when the first callers arrive on several threads at once). nullptr when the library or
// one of its functions is missing, or the initialisation failed; the reason went to stderr.
PWCOMMON_EXPORT const CurlLibrary* Curl();

}  // namespace ZRPW
